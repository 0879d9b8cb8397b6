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
# input to its exit) is measured. Of a jalv still running NR_JALV_HANG_SECONDS (20) after its input ended, the
# stacks of all its threads (gdb), their states and wait channels, and the JACK server's, are kept in
# /tmp/jalv-hang-PID-RUN.txt; one still running NR_JALV_TIMEOUT (120) s after is looked at again, killed and
# counted as a hang. Aborts (an unwind that met code that may not throw: "terminate called") and other deaths by
# a signal or a sanitizer report are counted apart, each log kept.
# Under load the thread interleavings at quit vary more: NR_JALV_CPUS (e.g. "6") runs JACK, jalv and
# NR_JALV_BUSY (0) busy loops on those cores only, so that they compete without loading the rest of the machine.
set -uo pipefail
bundle="$(cd "${1:?usage: jalv_quit.sh LV2_BUNDLE HOME STATE [N]}" && pwd)"
home="$(cd "${2:?}" && pwd)"
state="${3:?}"
runs="${4:-100}"
uri="https://norvane.app/plugins/norvane"

work="$(mktemp -d)"
server="nrjalv$$"
busy_pids=()
cleanup() {
    [ "${#busy_pids[@]}" -gt 0 ] && kill "${busy_pids[@]}" 2>/dev/null
    [ -n "${jalv_pid:-}" ] && kill -KILL "$jalv_pid" 2>/dev/null
    [ -n "${jack_pid:-}" ] && kill "$jack_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/jalv_state.sh"
install_bundle_and_state "$bundle" "$home" "$work" "$uri" "$state"

preload=""
# Read whole before it is searched: under pipefail, a grep -q that stops at its first match can leave ldd
# killed by a broken pipe, and the run-times would then silently not be preloaded.
deps="$(ldd "$bundle/libNorvanePlugin.so")"
if grep -q libasan <<<"$deps"; then
    preload="$(awk '/libasan|libubsan/ {print $3}' <<<"$deps" | tr '\n' ' ')"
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

pin=()
[ -n "${NR_JALV_CPUS:-}" ] && pin=(taskset -c "$NR_JALV_CPUS")
# Each busy loop ends by itself after an hour, should the driver be killed before its clean-up.
for _ in $(seq 1 "${NR_JALV_BUSY:-0}"); do
    "${pin[@]}" timeout 3600 bash -c 'while :; do :; done' &
    busy_pids+=($!)
done
JACK_DEFAULT_SERVER="$server" "${pin[@]}" jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 \
    >"$work/jack.log" 2>&1 &
jack_pid=$!
sleep 2

crashes=0
aborts=0
hangs=0
slowest_ms=0
total_ms=0
ended=0
opened=0
destroyed=0
plugin_log="$home/.config/Norvane/Logs/norvane.log"
logged=0
[ -f "$plugin_log" ] && logged="$(wc -l <"$plugin_log")"
seconds="${NR_JALV_RUN_SECONDS:-4}"
hang_seconds="${NR_JALV_HANG_SECONDS:-20}"
timeout_seconds="${NR_JALV_TIMEOUT:-120}"
# Every thread of a hung jalv: its stack, its state and what it waits in.
keep_hung() {
    local pid="$1"
    for task in /proc/"$pid"/task/*; do
        echo "task ${task##*/}: $(cat "$task/comm") wchan=$(cat "$task/wchan") stat: $(cat "$task/stat")"
    done
    echo
    timeout 120 gdb -p "$pid" -batch -ex 'set pagination off' -ex 'info threads' -ex 'thread apply all bt' 2>&1
}
for i in $(seq 1 "$runs"); do
    log="$work/run.log"
    # Console jalv quits at the end of its input ("Exiting..."), as when the user types Ctrl-D.
    started="$(date +%s%N)"
    (sleep "$seconds") | env HOME="$home" JACK_DEFAULT_SERVER="$server" LD_PRELOAD="$preload" \
        ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:handle_abort=1:verify_asan_link_order=0" \
        UBSAN_OPTIONS="print_stacktrace=1" "${pin[@]}" jalv -n "nr$i" -l "$work/state" "$uri" >"$log" 2>&1 &
    jalv_pid=$! # env runs jalv in its own process
    sleep "$seconds"
    # A first look at a slow quit, a second one before it is killed as hung.
    looks=0
    hung=0
    until ! kill -0 "$jalv_pid" 2>/dev/null; do
        waited_ms=$((($(date +%s%N) - started) / 1000000 - seconds * 1000))
        if [ "$looks" -eq 0 ] && [ "$waited_ms" -gt $((hang_seconds * 1000)) ]; then
            looks=1
            echo "== ${hang_seconds} s after the input ended" >"/tmp/jalv-hang-$$-$i.txt"
            keep_hung "$jalv_pid" >>"/tmp/jalv-hang-$$-$i.txt"
            # jalv closing its client waits for the server's answers: the server's threads as well.
            echo "== the JACK server" >>"/tmp/jalv-hang-$$-$i.txt"
            keep_hung "$jack_pid" >>"/tmp/jalv-hang-$$-$i.txt"
        elif [ "$waited_ms" -gt $((timeout_seconds * 1000)) ]; then
            hung=1
            echo "== ${timeout_seconds} s after the input ended" >>"/tmp/jalv-hang-$$-$i.txt"
            keep_hung "$jalv_pid" >>"/tmp/jalv-hang-$$-$i.txt"
            cat "$log" >>"/tmp/jalv-hang-$$-$i.txt"
            kill -KILL "$jalv_pid"
            break
        fi
        sleep 0.05
    done
    wait "$jalv_pid"
    rc=$?
    quit_ms=$((($(date +%s%N) - started) / 1000000 - seconds * 1000))
    # The plug-in's log (its settings turn it on) tells whether the idea opened and the controller was destroyed.
    if [ -f "$plugin_log" ]; then
        tail -n "+$((logged + 1))" "$plugin_log" >"$work/plugin.log"
        logged="$(wc -l <"$plugin_log")"
        grep -q "CreateOrLoadModel (loading=1)" "$work/plugin.log" && opened=$((opened + 1))
        grep -q "Destroying controller" "$work/plugin.log" && destroyed=$((destroyed + 1))
    fi
    grep -q "Exiting" "$log" || echo "run $i: jalv did not say it was exiting"
    if [ "$hung" -eq 1 ]; then
        hangs=$((hangs + 1))
        echo "run $i: hung, killed ${timeout_seconds} s after its input ended (stacks in /tmp/jalv-hang-$$-$i.txt)"
        continue
    fi
    [ "$looks" -eq 1 ] &&
        echo "run $i: quit after $quit_ms ms (stacks at ${hang_seconds} s in /tmp/jalv-hang-$$-$i.txt)"
    [ "$quit_ms" -gt "$slowest_ms" ] && slowest_ms="$quit_ms"
    total_ms=$((total_ms + quit_ms))
    ended=$((ended + 1))
    # An unwind that met code that may not throw ends in std::terminate; any other death is counted apart.
    if grep -q "terminate called" "$log"; then
        aborts=$((aborts + 1))
        cp "$log" "/tmp/jalv-abort-$$-$i.log"
        echo "run $i: aborted, rc $rc (log kept in /tmp/jalv-abort-$$-$i.log)"
    elif [ "$rc" -ge 128 ] || grep -q "ERROR: AddressSanitizer\|runtime error\|ThreadSanitizer" "$log"; then
        crashes=$((crashes + 1))
        cp "$log" "/tmp/jalv-crash-$$-$i.log"
        echo "run $i: rc $rc (log kept in /tmp/jalv-crash-$$-$i.log)"
    fi
done
echo "jalv quits: $runs (the idea opened in $opened, the controller destroyed in $destroyed)," \
    "aborts: $aborts, other crashes: $crashes, hangs: $hangs"
[ "$ended" -gt 0 ] && echo "quit time of the $ended that ended: mean $((total_ms / ended)) ms, slowest $slowest_ms ms"
[ "$crashes" -eq 0 ] && [ "$aborts" -eq 0 ] && [ "$hangs" -eq 0 ]
