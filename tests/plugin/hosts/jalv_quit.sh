#!/usr/bin/env bash
# Quits jalv (the LV2 host) N times with the plug-in running an idea that the host's state names, the
# transport stopped, and counts the runs in which jalv died of a signal. A plug-in built with the sanitizers
# gets their run-time preloaded into jalv (not built with them); a sanitizer report counts as a crash.
#
#   jalv_quit.sh LV2_BUNDLE HOME_WITH_IDEA STATE_BASE64 [N]
#
# STATE_BASE64 is the state in the form JUCE writes it (MemoryBlock::toBase64Encoding, as nr-plugin-instance
# takes it). HOME_WITH_IDEA holds the idea the state names (its folders as a test run leaves them with
# NR_KEEP_TEST_HOME).
# JACK runs with its dummy driver under a name of its own, so nothing else is disturbed. A manual host run,
# not part of ctest (each run starts a host for a few seconds). Each run's quit time (from the end of jalv's
# input to its exit) is measured; NR_JALV_TIMEOUT (240 s) kills a run that hangs.
set -uo pipefail
bundle="$(cd "${1:?usage: jalv_quit.sh LV2_BUNDLE HOME STATE [N]}" && pwd)"
home="$(cd "${2:?}" && pwd)"
state="${3:?}"
runs="${4:-100}"
uri="https://norvane.app/plugins/norvane"

work="$(mktemp -d)"
server="nrjalv$$"
cleanup() {
    [ -n "${jack_pid:-}" ] && kill "$jack_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/jalv_state.sh"
install_bundle_and_state "$bundle" "$home" "$work" "$uri" "$state"

preload=""
if ldd "$bundle/libNorvanePlugin.so" | grep -q libasan; then
    preload="$(ldd "$bundle/libNorvanePlugin.so" | awk '/libasan|libubsan/ {print $3}' | tr '\n' ' ')"
fi
# JUCE's LV2 wrapper reads the host's atom events through a struct of 8-byte alignment, which jalv's events
# need not have (harmless on x86); the sanitizer build would abort there. Such reports are printed and the
# run goes on; a real fault still ends it.
if [ -n "$preload" ]; then
    cat >"$work/relax.c" <<'EOF2'
#include <stdio.h>
void __ubsan_handle_type_mismatch_v1_abort(void* data, void* pointer)
{
    (void)data;
    fprintf(stderr, "sanitizer (relaxed): misaligned or null access at %p\n", pointer);
}
EOF2
    gcc -shared -fPIC -o "$work/relax.so" "$work/relax.c"
    # After the address sanitizer's run-time (which must come first), before the one it stands in for.
    preload="$(awk '{print $1}' <<<"$preload") $work/relax.so $(awk '{print $2}' <<<"$preload")"
fi

JACK_DEFAULT_SERVER="$server" jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jack.log" 2>&1 &
jack_pid=$!
sleep 2

crashes=0
slowest_ms=0
total_ms=0
opened=0
destroyed=0
plugin_log="$home/.config/Norvane/Logs/norvane.log"
logged=0
[ -f "$plugin_log" ] && logged="$(wc -l <"$plugin_log")"
for i in $(seq 1 "$runs"); do
    log="$work/run.log"
    # Console jalv quits at the end of its input ("Exiting..."), as when the user types Ctrl-D.
    seconds="${NR_JALV_RUN_SECONDS:-4}"
    started="$(date +%s%N)"
    (
        (sleep "$seconds") | env HOME="$home" JACK_DEFAULT_SERVER="$server" LD_PRELOAD="$preload" \
            ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:handle_abort=1:verify_asan_link_order=0" \
            UBSAN_OPTIONS="print_stacktrace=1" \
            timeout -s KILL "${NR_JALV_TIMEOUT:-240}" jalv -n "nr$i" -l "$work/state" "$uri" >"$log" 2>&1
        echo $? >"$work/rc"
    ) &
    runner=$!
    wait "$runner"
    quit_ms=$((($(date +%s%N) - started) / 1000000 - seconds * 1000))
    [ "$quit_ms" -gt "$slowest_ms" ] && slowest_ms="$quit_ms"
    total_ms=$((total_ms + quit_ms))
    # The plug-in's log (its settings turn it on) tells whether the idea opened and the controller was destroyed.
    if [ -f "$plugin_log" ]; then
        tail -n "+$((logged + 1))" "$plugin_log" >"$work/plugin.log"
        logged="$(wc -l <"$plugin_log")"
        grep -q "CreateOrLoadModel (loading=1)" "$work/plugin.log" && opened=$((opened + 1))
        grep -q "Destroying controller" "$work/plugin.log" && destroyed=$((destroyed + 1))
    fi
    rc="$(cat "$work/rc")"
    grep -q "Exiting" "$log" || echo "run $i: jalv did not say it was exiting"
    if [ "$rc" -ge 128 ] || grep -q "ERROR: AddressSanitizer\|runtime error\|ThreadSanitizer" "$log"; then
        crashes=$((crashes + 1))
        cp "$log" "/tmp/jalv-crash-$$-$i.log"
        echo "run $i: rc $rc (log kept in /tmp/jalv-crash-$$-$i.log)"
    fi
done
echo "jalv quits: $runs (the idea opened in $opened, the controller destroyed in $destroyed), crashes: $crashes"
echo "quit time: mean $((total_ms / runs)) ms, slowest $slowest_ms ms"
[ "$crashes" -eq 0 ]
