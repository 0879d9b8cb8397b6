#!/usr/bin/env bash
# An instance that a host makes, prepares, runs and deletes without an editor never connects to an X server,
# in either format: with DISPLAY unset, naming a display where nothing listens, or naming a running one. With an editor, on a display of its
# own (Xvfb), the editor still opens inside the host's window, paints, takes a new size and goes when closed.
#
#   check_x_connection.sh PROBE VST3_LIBRARY LV2_LIBRARY
#
# PROBE is nr-plugin-x-probe (tests/helpers), the host that counts its process's X connection attempts.
set -uo pipefail
probe="${1:?usage: check_x_connection.sh PROBE VST3_LIBRARY LV2_LIBRARY}"
vst3="${2:?}"
lv2="${3:?}"
lv2_bundle="$(dirname "$lv2")"
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

# Display numbers that no server uses: one for a virtual display of this test's own, one left without a server.
number=$((300 + $$ % 400))
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
silent=$((number + 1))
while [ -e "/tmp/.X11-unix/X$silent" ] || [ -e "/tmp/.X$silent-lock" ]; do silent=$((silent + 1)); done
Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$number" ] && break
    sleep 0.1
done
[ -e "/tmp/.X11-unix/X$number" ] || { cat "$work/xvfb.log"; echo "check_x_connection: Xvfb did not start"; exit 1; }

fail=0
# run NAME EXPECTED_LINE... -- PROBE_ARGUMENTS: runs the probe and checks that each expected line (an extended
# regular expression for a whole line) is among its output's.
run() {
    local name="$1"
    shift
    local expected=()
    while [ "$1" != "--" ]; do
        expected+=("$1")
        shift
    done
    shift
    local output code
    output="$(timeout 120 "$@" 2>"$work/stderr")"
    code=$?
    echo "$name (exit $code):"
    echo "$output" | sed 's/^/    /'
    if [ "$code" -ne 0 ]; then
        tail -n 20 "$work/stderr" | sed 's/^/    stderr: /'
        fail=1
    fi
    for line in "${expected[@]}"; do
        if ! grep -q -x -E "$line" <<<"$output"; then
            echo "    expected a line: $line"
            fail=1
        fi
    done
}

none='X connections without an editor: 0'
for display in unset ":$silent" ":$number"; do
    case "$display" in
    unset) environment=(env -u DISPLAY) label="DISPLAY unset" ;;
    ":$silent") environment=(env DISPLAY="$display") label="DISPLAY=$display, where nothing listens" ;;
    *) environment=(env DISPLAY="$display") label="DISPLAY=$display, a running Xvfb" ;;
    esac
    run "VST3 without an editor, $label" "$none" -- "${environment[@]}" "$probe" vst3 "$vst3"
    run "LV2 without an editor, $label" "$none" -- "${environment[@]}" "$probe" lv2 "$lv2" "$lv2_bundle"
done

# The editor: shown at a size of its own with more than a few colours, bigger after the host's resize, and no
# window of the plug-in left after it closes.
shown='editor: [0-9]{3,}x[0-9]{3,}, ([4-9]|[0-9]{2,}) colours'
resized='resized: [0-9]{3,}x[0-9]{3,}, [0-9]+ colours'
closed='closed: 0 windows left'
run "VST3 with its editor" "$none" "$shown" "$resized" "$closed" -- \
    env DISPLAY=":$number" "$probe" vst3 "$vst3" editor
run "LV2 with its editor" "$none" "$shown" "$resized" "$closed" -- \
    env DISPLAY=":$number" "$probe" lv2 "$lv2" "$lv2_bundle" editor

[ "$fail" -eq 0 ] && echo "check_x_connection: no X connection without an editor; the editor opens with one"
exit "$fail"
