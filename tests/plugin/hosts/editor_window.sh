# Sourced by the jalv scripts: the plug-in's editor window, once jalv.gtk3 has put it on the display.
#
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
