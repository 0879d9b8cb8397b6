# Sourced by the jalv host runs (jalv_editor.sh, jalv_takes.sh).
#
# When the script ends, every process it listed in pids is killed and its work folder (work) removed.
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    if [ -n "${work:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# wait_for_editor JALV_LOG: sets window to the editor's window id, waiting at most 60 s for it and then 4 s for
# its first painting; without a window it prints the end of JALV_LOG and returns 1.
wait_for_editor() {
    window=""
    for _ in $(seq 60); do
        window="$(xdotool search --name 'NorvanePlugin' 2>/dev/null | head -1)"
        [ -n "$window" ] && break
        sleep 1
    done
    [ -n "$window" ] || { echo "no editor window"; tail -20 "$1"; return 1; }
    sleep 4
}
