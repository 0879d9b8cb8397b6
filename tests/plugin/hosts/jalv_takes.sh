#!/usr/bin/env bash
# Records takes in jalv.gtk3 (the LV2 host, editor open on a display of its own) while a JACK client
# (jack_framer.c, built here) plays into the plug-in's inputs a value naming each transport frame, and checks where
# each take holds what the host played:
#
#   jalv_takes.sh LV2_BUNDLE HOST_IDEA N OUT_DIR
#
# HOST_IDEA is the nr-host-idea helper (built with the tests): it makes the idea in a private HOME, whose settings
# then say "FollowHostTimeline". Each round clicks the second track and Record with JACK's transport stopped at 0,
# plays the transport for 3 s beside NR_BUSY (4) busy loops, then stops it. JACK (dummy driver, 48 kHz, 512-frame
# cycles, under a name of its own), jalv, the client and the busy loops run on NR_CPUS ("6,7") only, so that the
# driver skips cycles without loading the rest of the machine. Each take, the client's log of each cycle
# (framer.log) and jalv's output are kept in OUT_DIR.
#
# Prints per take where it lies on the idea's timeline, the client's rolling cycles in that round and the host's
# skips among them, and the take's 512-sample pieces: placed exactly when every sample names the frame at its
# place on the timeline (or is silent); a silent piece is one the client never played (a skip) or one it played
# that the take did not get. A manual host run, not part of ctest.
#
# JACK2 runs its clients asynchronously: a client that runs late in a cycle can read the transport of the next
# cycle, so that jalv, now and then beside a burst of skips, reports a position one cycle ahead of the frames the
# client played in the same cycle (the plug-in then holds that block one cycle late, or, when jalv reports the
# same position again in its next cycle, writes over it and leaves the frames before it silent).
set -uo pipefail
bundle="$(cd "${1:?usage: jalv_takes.sh LV2_BUNDLE HOST_IDEA N OUT_DIR}" && pwd)"
host_idea="$(realpath "${2:?}")"
rounds="${3:?}"
mkdir -p "${4:?}"
out="$(cd "$4" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/jalv_session.sh"
uri="https://norvane.app/plugins/norvane"
work="$(mktemp -d)"
server="nrtakes$$"
display=":$((200 + $$ % 500))"
export JACK_DEFAULT_SERVER="$server" DISPLAY="$display"
pin=(taskset -c "${NR_CPUS:-6,7}")

cc -std=c11 -O2 -o "$work/jack_framer" "$here/jack_framer.c" -ljack || exit 1
home="$work/home"
mkdir -p "$home"
(cd "$work" && HOME="$home" timeout 120 "$host_idea" 1 7 noise.wav state.bin >idea.log 2>&1) ||
    { echo "no idea made"; cat "$work/idea.log"; exit 1; }
sed -i 's#</PROPERTIES>#  <VALUE name="IsInitialLaunch" val="0"/>\n  <VALUE name="FollowHostTimeline" val="1"/>\n</PROPERTIES>#' \
    "$home/.config/Norvane/Norvane.settings"
# The state string in the form JUCE's LV2 client reads: the size, a dot and JUCE's base64.
state="$(python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
value = int.from_bytes(data, "little")
print(str(len(data)) + "." + "".join(table[(value >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)))
' "$work/state.bin")"
. "$here/jalv_state.sh"
install_bundle_and_state "$bundle" "$home" "$work" "$uri" "$state"
audio="$(dirname "$(ls "$home"/Documents/Norvane\ Ideas/*/*.nr)")/Audio"

"${pin[@]}" Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
printf 'RandomPlacement\nUsePPosition "on"\n' >"$work/twmrc" # see jalv_editor.sh
"${pin[@]}" twm -f "$work/twmrc" >/dev/null 2>&1 &
pids+=($!)
"${pin[@]}" jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jack.log" 2>&1 &
pids+=($!)
sleep 2
"${pin[@]}" "$work/jack_framer" "$out/framer.log" &
framer_pid=$!
pids+=("$framer_pid")
env HOME="$home" "${pin[@]}" jalv.gtk3 --jack-name nrtakes -l "$work/state" "$uri" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=("$jalv_pid")
wait_for_editor "$work/jalv.log" || exit 1
jack_connect framer:out_1 nrtakes:audio_in_1 && jack_connect framer:out_2 nrtakes:audio_in_2 ||
    { echo "cannot connect the client to jalv"; jack_lsp; exit 1; }
xdotool mousemove --window "$window" 48 49 click 1 # the tracks view
sleep 2
: >"$out/rounds.txt"
touch "$work/mark"
for i in $(seq 1 "$rounds"); do
    echo "locate 0" | jack_transport >/dev/null 2>&1
    sleep 0.5
    from=$(wc -l <"$out/framer.log")
    xdotool mousemove --window "$window" 160 286 click 1 # the second track
    sleep 0.7
    xdotool mousemove --window "$window" 675 666 click 1 # Record
    sleep 1
    busy=()
    for _ in $(seq "${NR_BUSY:-4}"); do
        "${pin[@]}" timeout 5 sh -c 'while :; do :; done' &
        busy+=($!)
    done
    { echo play; sleep 3; echo stop; sleep 0.3; echo quit; } | jack_transport >/dev/null 2>&1 &
    transport=$!
    sleep 2
    # The take's journal names where it lies on the idea's timeline; the idea's next save removes it.
    mkdir -p "$out/take-$i"
    find "$audio" -newer "$work/mark" -name '*.nrtake' -exec cp {} "$out/take-$i/" \;
    wait "$transport"
    [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
    sleep 2
    echo "$i $from $(wc -l <"$out/framer.log")" >>"$out/rounds.txt"
    # A later take on the track may replace this one's file: each is kept as it stopped.
    find "$audio" -newer "$work/mark" \( -name '*.flac' -o -name '*.nrtake' \) -exec cp {} "$out/take-$i/" \;
    touch "$work/mark"
done
xdotool windowclose "$window" 2>/dev/null || kill "$jalv_pid"
for _ in $(seq 30); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 1; done
kill "$framer_pid"
wait "$framer_pid" 2>/dev/null
cp "$work/jalv.log" "$out/jalv.log"
echo "jack xruns: $(grep -ci xrun "$work/jack.log")"

python3 - "$out" <<'EOP'
import array, glob, json, os, subprocess, sys, wave

out = sys.argv[1]
M = 16000  # the client's values repeat every M frames


def off(value, frame):
    """How far the frame a sample names lies from the frame at its place (0: in place)."""
    d = (value - 1 - frame) % M
    return d - M if d >= M // 2 else d


cycles = [tuple(map(int, line.split())) for line in open(os.path.join(out, "framer.log"))]
counts = {"takes": 0, "exact": 0, "skips": 0, "skips exact": 0}
for line in open(os.path.join(out, "rounds.txt")):
    r, a, b = map(int, line.split())
    rolled = [frame for _, state, frame in cycles[a:b] if state == 1]  # JackTransportRolling
    played = {f // 512 for f in rolled}
    skips = sum(1 for x, y in zip(rolled, rolled[1:]) if y != x + 512)
    flacs = [f for f in glob.glob(os.path.join(out, f"take-{r}", "*.flac")) if os.path.getsize(f) > 0]
    if not flacs:
        print(f"round {r}: no take (or an empty one); the client rolled {len(rolled)} cycles")
        continue
    journals = glob.glob(flacs[0] + ".nrtake")
    start = json.load(open(journals[0]))["Start"] if journals else -1
    if start < 0:
        print(f"round {r}: a take without a journal naming its start")
        continue
    subprocess.run(["flac", "-s", "-d", "-f", "-o", flacs[0] + ".wav", flacs[0]], check=True)
    w = wave.open(flacs[0] + ".wav")
    raw = array.array("h")
    raw.frombytes(w.readframes(w.getnframes()))
    take = raw[:: w.getnchannels()]
    misplaced, lost, skipped = [], 0, 0
    for p in range(0, len(take), 512):
        piece = take[p : p + 512]
        if not any(piece):
            if (start + p) // 512 in played:
                lost += 1
            else:
                skipped += 1
            continue
        moved = {off(v, start + p + i) for i, v in enumerate(piece) if v}
        if moved != {0}:
            misplaced.append((start + p, sorted(moved)))
    counts["takes"] += 1
    counts["exact"] += not misplaced
    counts["skips"] += skips > 0
    counts["skips exact"] += skips > 0 and not misplaced
    first, last = (rolled[0], rolled[-1] + 512) if rolled else (None, None)
    print(f"round {r}: take {start}..{start + len(take)}, the client rolled {first}..{last} with {skips} skips; "
          f"{len(misplaced)} pieces misplaced, silent: {skipped} not played, {lost} played")
    for at, moved in misplaced:
        print(f"    the piece at {at} holds frames {moved[0]:+d} from its place")
print(f"takes placed exactly: {counts['exact']} of {counts['takes']}; "
      f"with skips: {counts['skips exact']} of {counts['skips']}")
EOP
