#!/usr/bin/env bash
# Reopens a one-track Ardour session whose plug-in (VST3 build, headless ardour7-lua, dummy backend) names an idea
# whose folder is not there, RUNS times, each run in three steps:
#   1. the idea's folder moved away; the session loaded, saved and closed;
#   2. the session loaded with the folder still away, the folder put back while it runs, saved and closed;
#   3. the session loaded again (the folder there), saved and closed.
# After each step it prints the idea the saved session names (Name, Uuid, FileName) and whether the plug-in
# opened the idea in that step (the controller's "CreateOrLoadModel (loading=1)" log line), then counts them.
#
#   VST3_PATH=<folder holding NorvanePlugin.vst3> HOST_IDEA=<nr-host-idea> \
#       bash tests/plugin/hosts/ardour_missing_idea.sh [RUNS] [WORK_DIR]
#
# A manual host run, not part of ctest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
runs="${1:-5}"
work="${2:-$(mktemp -d /tmp/nr-ardour-missing-XXXXXX)}"
: "${VST3_PATH:?set VST3_PATH to the folder holding NorvanePlugin.vst3}"
: "${HOST_IDEA:?set HOST_IDEA to the nr-host-idea helper}"
bundle="$VST3_PATH/NorvanePlugin.vst3"
[ -d "$bundle" ] || { echo "no $bundle" >&2; exit 2; }

mkdir -p "$work/home"
export HOME="$work/home" VST3_PATH ARDOUR_EXPORT_DIR="$work"
unset DISPLAY
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$bundle"
(cd "$work" && timeout 120 "$HOST_IDEA" 4 99 noise.wav state.bin > idea.log 2>&1) || { tail -5 "$work/idea.log" >&2; exit 1; }
ideas="$HOME/Documents/Norvane Ideas"
uuid="$(basename "$(ls -d "$ideas"/*/ | head -1)")"
echo "idea $uuid"

step() { # NAME: runs the "save" step, logs to WORK/NAME.log, prints what the session names and whether it opened
    local name="$1"
    ARDOUR_EXPORT_STEP=save timeout 300 ardour7-lua "$here/ardour_export_session.lua" > "$work/$name.log" 2>&1 ||
        echo "$name: ardour7-lua failed, see $work/$name.log" >&2
    local opened=no
    grep -q "CreateOrLoadModel (loading=1)" "$work/$name.log" && opened=yes
    echo "$name: $(python3 "$here/ardour_export.py" idea "$work/s/s.ardour") opened=$opened"
}

for run in $(seq 1 "$runs"); do
    rm -rf "$work/s"
    ARDOUR_EXPORT_STEP=make timeout 300 ardour7-lua "$here/ardour_export_session.lua" > "$work/make.log" 2>&1 ||
        { tail -20 "$work/make.log" >&2; exit 1; }
    python3 "$here/ardour_export.py" state "$work/s/s.ardour" "$work/state.bin"
    mv "$ideas/$uuid" "$work/away"
    step "r$run-missing"
    # The folder comes back while the session runs (as a sync or a mount brings it).
    ( for _ in $(seq 1 300); do
          grep -q "not here" "$work/r$run-back.log" 2>/dev/null && break
          sleep 0.1
      done
      mv "$work/away" "$ideas/$uuid" ) &
    mover=$!
    ARDOUR_SAVE_WAIT_MS=4000 step "r$run-back"
    wait "$mover"
    [ -d "$ideas/$uuid" ] || mv "$work/away" "$ideas/$uuid"
    step "r$run-reopened"
done | tee "$work/results.txt"
echo "counts (step: names the idea / opened it):"
for s in missing back reopened; do
    total=$(grep -c "^r[0-9]*-$s:" "$work/results.txt" || true)
    named=$(grep "^r[0-9]*-$s:" "$work/results.txt" | grep -c "Uuid=\"$uuid\"" || true)
    opened=$(grep "^r[0-9]*-$s:" "$work/results.txt" | grep -c "opened=yes" || true)
    echo "  $s: $named of $total name it, $opened of $total opened it"
done
echo "work folder: $work"
