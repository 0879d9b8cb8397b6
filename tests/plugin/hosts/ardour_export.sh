#!/usr/bin/env bash
# Exports a one-track Ardour session through the plug-in's VST3 build (or its LV2 build), headless (ardour7-lua,
# dummy backend), and measures where the idea lies in each export.
#
#   VST3_PATH=<folder holding NorvanePlugin.vst3> HOST_IDEA=<nr-host-idea> \
#       bash tests/plugin/hosts/ardour_export.sh [RUNS] [EXPORTS_PER_RUN] [WORK_DIR]
#   ARDOUR_EXPORT_FORMAT=LV2 LV2_PATH=<folder holding NorvanePlugin.lv2> HOST_IDEA=<nr-host-idea> \
#       bash tests/plugin/hosts/ardour_export.sh [RUNS] [EXPORTS_PER_RUN] [WORK_DIR]
#
# Makes a private HOME with an idea whose one take is seeded noise (nr-host-idea, built with the tests), a session
# whose track plays the plug-in holding that idea, then RUNS Ardour processes (30) that each load the session and
# export it EXPORTS_PER_RUN times (1; 4 s from the session's start). Prints each finished export's offset of the
# take (export sample minus take sample: 0 is sample-exact, negative is early), a count of the offsets and a count
# of the exports whose samples are identical to the bit (by a digest of their samples).
# ardour7-lua 7.3 itself often dies of a corrupted heap while it exports or closes, with or without this plug-in
# (a session with Ardour's own delay plug-in does too): an export it did not say it finished is kept aside in
# unfinished/ and not measured, and one export per process loses the fewest. ARDOUR_EXPORT_BLOCK sets the
# engine's block size (1024).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
runs="${1:-30}"
per_run="${2:-1}"
work="${3:-$(mktemp -d /tmp/nr-ardour-export-XXXXXX)}"
: "${HOST_IDEA:?set HOST_IDEA to the nr-host-idea helper}"
format="${ARDOUR_EXPORT_FORMAT:-VST3}"
if [ "$format" = LV2 ]; then
    : "${LV2_PATH:?set LV2_PATH to the folder holding NorvanePlugin.lv2}"
    bundle="$LV2_PATH/NorvanePlugin.lv2"
else
    : "${VST3_PATH:?set VST3_PATH to the folder holding NorvanePlugin.vst3}"
    bundle="$VST3_PATH/NorvanePlugin.vst3"
fi
[ -d "$bundle" ] || { echo "no $bundle" >&2; exit 2; }

mkdir -p "$work/home" "$work/out" "$work/unfinished"
export HOME="$work/home" ARDOUR_EXPORT_DIR="$work" ARDOUR_EXPORT_FORMAT="$format"
unset DISPLAY # headless: nothing may need an X server
if [ "$format" = LV2 ]; then
    export LV2_PATH
else
    export VST3_PATH
    # Ardour reads VST3 plug-ins from its scanner's cache only; the scanner needs Ardour's libraries.
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$bundle"
fi

(cd "$work" && timeout 120 "$HOST_IDEA" 6 1234 noise.wav state.bin > idea.log 2>&1) ||
    { tail -5 "$work/idea.log" >&2; exit 1; }
ARDOUR_EXPORT_STEP=make timeout 300 ardour7-lua "$here/ardour_export_session.lua" > "$work/make.log" 2>&1 ||
    { tail -20 "$work/make.log" >&2; exit 1; }
if [ "$format" = LV2 ]; then
    python3 "$here/ardour_export.py" lv2state "$work/s" "$work/state.bin"
else
    python3 "$here/ardour_export.py" state "$work/s/s.ardour" "$work/state.bin"
fi

for run in $(seq 1 "$runs"); do
    ARDOUR_EXPORT_STEP=export ARDOUR_EXPORT_COUNT="$per_run" ARDOUR_EXPORT_SAMPLES=192000 \
        ARDOUR_EXPORT_OUT="$work/out" ARDOUR_EXPORT_TAG="r$run" \
        timeout 600 ardour7-lua "$here/ardour_export_session.lua" > "$work/export-$run.log" 2>&1 ||
        echo "run $run: ardour7-lua failed ($(grep -h -m1 'corrupt\|free()\|Fatal' "$work/export-$run.log" ||
            echo 'see the log')), see $work/export-$run.log" >&2
    # Only an export that Ardour said it finished is measured; the one a crash cut short is kept aside.
    for wav in "$work"/out/"r$run"-*.wav; do
        [ -e "$wav" ] || continue
        i="${wav##*-}"
        grep -qE "^export[[:space:]]+${i%.wav}[[:space:]]+true" "$work/export-$run.log" || mv "$wav" "$work/unfinished/"
    done
done
finished=("$work"/out/*.wav)
[ -e "${finished[0]}" ] || { echo "no export finished" >&2; exit 1; }
python3 "$here/ardour_export.py" measure "$work/noise.wav" "${finished[@]}" | tee "$work/offsets.txt"
echo "processes: $runs; exports finished: $(wc -l < "$work/offsets.txt"), cut short by a crash:" \
    "$(ls "$work/unfinished" | wc -l); by offset:"
awk '{print $3}' "$work/offsets.txt" | sort | uniq -c
echo "by samples (exports identical to the bit share a digest):"
awk '{print $7, "offset", $3}' "$work/offsets.txt" | sort | uniq -c | sort -rn
echo "work folder: $work"
