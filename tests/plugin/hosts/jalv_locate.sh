#!/usr/bin/env bash
# Locates JACK's transport while it rolls, with jalv (the LV2 host) running the plug-in on an idea that the
# host's state names and that follows the host's timeline (its settings say so), records the plug-in's output
# and prints the silent stretches (of 64 samples or more) between its first and its last sound, one per locate
# when a locate leaves any. The idea's take should sound throughout (a steady signal from 0 s).
#
#   jalv_locate.sh LV2_BUNDLE HOME_WITH_IDEA STATE_BASE64 "FRAME FRAME ..."
#
# JACK runs with its dummy driver (48 kHz, NR_JACK_PERIOD-frame cycles: 512 unless set) under a name of its own. A manual host run, not
# part of ctest. A locate while JACK rolls passes through its Starting state, in which jalv tells the plug-in
# that the host stands: a cycle of silence at every locate is the host's.
set -uo pipefail
bundle="$(cd "${1:?usage: jalv_locate.sh LV2_BUNDLE HOME STATE FRAMES}" && pwd)"
home="$(cd "${2:?}" && pwd)"
state="${3:?}"
frames="${4:?}"
uri="https://norvane.app/plugins/norvane"
work="$(mktemp -d)"
server="nrloc$$"
export JACK_DEFAULT_SERVER="$server"
cleanup() {
    [ -n "${jalv_pid:-}" ] && kill "$jalv_pid" 2>/dev/null
    [ -n "${jack_pid:-}" ] && kill "$jack_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/jalv_state.sh"
install_bundle_and_state "$bundle" "$home" "$work" "$uri" "$state"

jackd --no-realtime -n "$server" -d dummy -r 48000 -p "${NR_JACK_PERIOD:-512}" >"$work/jack.log" 2>&1 &
jack_pid=$!
sleep 2
count=$(wc -w <<<"$frames")
seconds=$((count * 2 + 6))
(sleep $((seconds + 10))) | env HOME="$home" timeout $((seconds + 30)) jalv -n nrloc -l "$work/state" "$uri" \
    >"$work/jalv.log" 2>&1 &
jalv_pid=$!
sleep 5
jack_rec -f "$work/out.wav" -d "$seconds" nrloc:audio_out_1 >/dev/null 2>&1 &
rec_pid=$!
sleep 1
{
    echo "locate 0"; sleep 0.5; echo play; sleep 2
    for t in $frames; do echo "locate $t"; sleep 2; done
    echo stop; sleep 0.5; echo quit
} | jack_transport >/dev/null 2>&1
wait "$rec_pid"
echo "jack xruns: $(grep -ci xrun "$work/jack.log")"
python3 - "$work/out.wav" <<'EOP'
import array, sys, wave
w = wave.open(sys.argv[1])
n, ch, width = w.getnframes(), w.getnchannels(), w.getsampwidth()
a = array.array('h' if width == 2 else 'i')
a.frombytes(w.readframes(n))
x = [abs(a[i * ch]) for i in range(n)]
threshold = 0.005 * (32767 if width == 2 else 2**31 - 1)
loud = [i for i in range(0, n - 64, 64) if max(x[i:i + 64]) > threshold]
runs, start = [], None
for i in range(loud[0], loud[-1], 64) if loud else []:
    if max(x[i:i + 64]) <= threshold:
        start = i if start is None else start
    elif start is not None:
        runs.append(i - start)
        start = None
print("silent stretches after the start, in samples, in order:", runs)
EOP
