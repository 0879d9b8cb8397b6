#!/usr/bin/env bash
# Runs jalv.gtk3 (the LV2 host with a desktop window) on a display of its own (Xvfb, twm) with the plug-in's
# editor open on an idea that the host's state names, and drives it as a user would:
#
#   jalv_editor.sh in-use LV2_BUNDLE HOME_WITH_IDEA STATE_BASE64 PLUGIN_INSTANCE OUT_DIR
#       another process (nr-plugin-instance) holds the idea first; screenshots of the editor with its banner,
#       before and after a click on the banner's button, go to OUT_DIR. NR_CLICKS="X,Y X,Y ..." clicks those places
#       of the editor's window in turn (the Account page's Username field: 383,211; the banner's OK: 706,96);
#       NR_TYPE="text" types that text after the first click, as keys pressed on the keyboard.
#   jalv_editor.sh record LV2_BUNDLE HOME_WITH_IDEA STATE_BASE64 N OUT_DIR
#       N takes on the idea's second track: Record clicked with JACK's transport stopped at 0, the transport
#       played for 3 s beside a busy loop on every core (NR_BUSY=K: K loops, 0 for none), then stopped; prints
#       each take's length (the plug-in's log) and how long after the click it ended, against the frame JACK's
#       transport stopped at. NR_MOVE_DRAG="X,Y" first drags the tracks from there 100 pixels to the left and
#       lets go, as a user who puts the idea somewhere else than where the host stands (the second track: 600,286).
#       NR_PLAY_FROM=FRAME locates JACK's transport to FRAME and starts it in one go, as a host that starts playing
#       elsewhere than it stood while the take waited; a whole take then holds the stop frame less FRAME.
#
# HOME_WITH_IDEA's settings should have "IsInitialLaunch" 0 (else the editor shows its welcome page) and, for
# takes placed where the host plays, "FollowHostTimeline" 1. Click places are those of the editor at its
# default size (768 x 725, jalv's menu included). JACK runs with its dummy driver (48 kHz, 512-frame cycles)
# under a name of its own. A manual host run, not part of ctest.
set -uo pipefail
source "$(dirname "$0")/jalv_session.sh"
mode="${1:?usage: jalv_editor.sh in-use|record LV2_BUNDLE HOME STATE ...}"
bundle="$(cd "${2:?}" && pwd)"
home="$(cd "${3:?}" && pwd)"
state="${4:?}"
uri="https://norvane.app/plugins/norvane"
work="$(mktemp -d)"
server="nred$$"
display=":$((200 + $$ % 500))"
export JACK_DEFAULT_SERVER="$server" DISPLAY="$display"

. "$(dirname "$0")/jalv_state.sh"
install_bundle_and_state "$bundle" "$home" "$work" "$uri" "$state"

Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
# twm's default places a new window by hand: it grabs the server and waits for a click, and every other client
# (jalv's, the plug-in's, xdotool) waits with it. Placed at random, nothing waits.
printf 'RandomPlacement\nUsePPosition "on"\n' >"$work/twmrc"
twm -f "$work/twmrc" >/dev/null 2>&1 &
pids+=($!)
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jack.log" 2>&1 &
pids+=($!)
sleep 2

# Answers within 5 s, or the display no longer answers its clients.
x_alive() { timeout 5 xwininfo -root >/dev/null 2>&1; }

start_jalv() {
    env HOME="$home" jalv.gtk3 --jack-name nred -l "$work/state" "$uri" >"$work/jalv.log" 2>&1 &
    jalv_pid=$!
    pids+=("$jalv_pid")
    wait_for_editor "$work/jalv.log" || return 1
    x_alive || { echo "the display stopped answering"; return 1; }
    echo "editor window $window: $(xdotool getwindowgeometry "$window" | tr '\n' ' ')"
}

shot() { import -window root "$1" 2>/dev/null; }

quit_jalv() {
    xdotool windowclose "$window" 2>/dev/null || kill "$jalv_pid"
    for _ in $(seq 30); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 1; done
    kill "$jalv_pid" 2>/dev/null
    wait "$jalv_pid" 2>/dev/null
}

case "$mode" in
in-use)
    instance="${5:?}"
    out="${6:?}"
    mkdir -p "$out"
    env HOME="$home" "$instance" "$state" >"$work/instance.log" 2>&1 &
    holder=$!
    pids+=("$holder")
    for _ in $(seq 30); do grep -q 'open\|refused' "$work/instance.log" && break; sleep 1; done
    echo "the other process: $(cat "$work/instance.log")"
    start_jalv || exit 1
    shot "$out/in-use-banner.png"
    echo "screenshot: $out/in-use-banner.png (click targets are chosen from it)"
    if [ -n "${NR_CLICKS:-}" ]; then
        n=0
        for xy in $NR_CLICKS; do
            n=$((n + 1))
            xdotool mousemove --window "$window" ${xy/,/ }
            sleep 0.3
            xdotool click 1
            if [ "$n" -eq 1 ] && [ -n "${NR_TYPE:-}" ]; then
                sleep 0.5
                xdotool type --delay 50 "$NR_TYPE"
            fi
            sleep 2
            x_alive || { echo "the display stopped answering after click $n"; exit 1; }
            shot "$out/in-use-after-click-$n.png"
        done
    fi
    quit_jalv
    ;;
record)
    takes="${5:?}"
    out="${6:?}"
    mkdir -p "$out"
    # The plug-in's log: jalv's output, or the log file in HOME when the settings turn debug logging on.
    log_file="$home/.config/Norvane/Logs/norvane.log"
    log_from=$(($(cat "$log_file" 2>/dev/null | wc -l) + 1))
    start_jalv || exit 1
    xdotool mousemove --window "$window" 48 49 click 1 # the tracks view
    sleep 2
    shot "$out/record-editor.png"
    for i in $(seq 1 "$takes"); do
        echo "locate 0" | jack_transport >/dev/null 2>&1
        sleep 0.5
        xdotool mousemove --window "$window" 160 286 click 1 # the second track
        sleep 0.7
        if [ -n "${NR_MOVE_DRAG:-}" ]; then
            # The user drags the tracks to the left by 100 pixels, slowly, and lets go: the idea moves on.
            xdotool mousemove --window "$window" ${NR_MOVE_DRAG/,/ } mousedown 1
            for _ in $(seq 10); do xdotool mousemove_relative -- -10 0; sleep 0.03; done
            sleep 0.2
            xdotool mouseup 1
            sleep 0.7
        fi
        xdotool mousemove --window "$window" 675 666 click 1 # Record
        sleep 1
        busy=()
        for _ in $(seq "${NR_BUSY:-$(nproc)}"); do
            timeout 5 sh -c 'while :; do :; done' &
            busy+=($!)
        done
        {
            [ -n "${NR_PLAY_FROM:-}" ] && echo "locate $NR_PLAY_FROM"
            echo play; sleep 3; echo stop; sleep 0.3; echo quit
        } | jack_transport >/dev/null 2>&1
        [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
        sleep 0.3
        echo "take $i: the host stopped at frame" \
            "$(timeout -s KILL 1 jack_showtime 2>&1 | tail -1 | sed -n 's/^frame = \([0-9]*\).*/\1/p')"
        sleep 1.5
    done
    shot "$out/record-after.png"
    # Each take's length and how long after its start it stopped (3 s of play start about 1 s after the click).
    { cat "$work/jalv.log"; tail -n "+$log_from" "$log_file" 2>/dev/null; } | grep -a 'take started\|take stopped' |
        awk '{split($2, a, ":"); t = a[2] * 60 + a[3]; if ($0 ~ /started/) s = t;
              else printf "take stopped %.2f s after the click: %s samples\n", t - s, $(NF - 1)}'
    quit_jalv
    ;;
esac
echo "jalv log tail:"; tail -5 "$work/jalv.log"
cp "$work/jalv.log" "$out/jalv.log" # the plug-in's log of the run, kept with the screenshots
