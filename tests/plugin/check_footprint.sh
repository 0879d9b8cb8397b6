#!/usr/bin/env bash
# What building and running the plug-in leave behind. JUCE's LV2 helper (run at every build: it makes an
# editor to describe the bundle) must leave the builder's home as it was; a host's instances, from their
# creation to their deletion, keep their files inside the user's own folders and put nothing into the
# machine-wide temporary folders. The host is pluginval, on both bundles, editor included.
#
#   check_footprint.sh BUILD_DIR LV2_HELPER
#
# Runs in a private mount namespace whose /tmp and /var/tmp start empty: every file found there afterwards
# came from this run, whatever else the machine does meanwhile. Exits 77 (skipped) where no such namespace can
# be made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: check_footprint.sh BUILD_DIR LV2_HELPER}" && pwd)"
helper="${2:?usage: check_footprint.sh BUILD_DIR LV2_HELPER}"

if [ -z "${NR_FOOTPRINT_INSIDE:-}" ]; then
    if ! unshare -rm true 2>/dev/null; then
        echo "check_footprint: no private mount namespace can be made here; skipped"
        exit 77
    fi
    # pluginval is built (or found) with the real home, before the namespace hides nothing it needs; the same
    # one as scripts/validate-plugin's.
    pluginval="$(bash "$root/scripts/pluginval" | tail -n 1)"
    exec unshare -rm env NR_FOOTPRINT_INSIDE=1 NR_PLUGINVAL="$pluginval" bash "$0" "$@"
fi

# A build (or pluginval) inside /tmp or /var/tmp, as in a clone made with mktemp, stays reachable: those folders
# are first bound, in this namespace only, onto empty system folders outside them.
remap() {
    local path="$1"
    case "$path" in
        /tmp/*) echo "$kept_tmp${path#/tmp}" ;;
        /var/tmp/*) echo "$kept_var_tmp${path#/var/tmp}" ;;
        *) echo "$path" ;;
    esac
}
kept_tmp="" kept_var_tmp=""
for place in /mnt /srv /media /opt; do
    [ -d "$place" ] || continue
    if [ -z "$kept_tmp" ]; then
        kept_tmp="$place"
    elif [ -z "$kept_var_tmp" ]; then
        kept_var_tmp="$place"
    fi
done
if [ -z "$kept_var_tmp" ]; then
    echo "check_footprint: no folder to keep /tmp and /var/tmp reachable in; skipped"
    exit 77
fi
# Recursive binds: a plain bind fails while another test has a folder of /tmp mounted (a small tmpfs standing
# for a full disk), since that mount is locked to this namespace.
mount --rbind /tmp "$kept_tmp"
mount --rbind /var/tmp "$kept_var_tmp"
build="$(remap "$build")"
helper="$(remap "$helper")"
NR_PLUGINVAL="$(remap "$NR_PLUGINVAL")"
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /var/tmp
work="$build/plugin-footprint"
rm -rf "$work"
mkdir -p "$work"

artefacts="$(find "$build/src/plugin" -type d -name NorvanePlugin_artefacts -print -quit)"
vst3="$(find "$artefacts" -type d -name 'NorvanePlugin.vst3' -print -quit)"
lv2="$(find "$artefacts" -type d -name 'NorvanePlugin.lv2' -print -quit)"
uri="$(sed -n 's/^<\(https:[^>]*\)>$/\1/p' "$lv2/manifest.ttl" | head -n 1)"

preload=""
# Read whole before searching: grep -q leaving early would fail the pipe under pipefail, and the plug-in would
# then be started without the sanitizers' run-time it needs.
libraries="$(ldd "$vst3/Contents/x86_64-linux/NorvanePlugin.so")"
if grep -q libasan <<<"$libraries"; then
    preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
fi
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Every file and folder below a place, one per line, relative to it.
listing() { (cd "$1" && find . -mindepth 1 | sort); }
fail=0
expect_empty() {
    local what="$1" text="$2"
    if [ -n "$text" ]; then
        echo "check_footprint: $what:"
        echo "$text" | sed 's/^/    /'
        fail=1
    fi
}

# A home of its own, with the desktop's per-user folders inside it: a caller's XDG_CACHE_HOME (or another) under
# /tmp would otherwise take the desktop libraries' caches there, and the check would blame the plug-in.
private_home() {
    export HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_CACHE_HOME="$1/.cache" XDG_DATA_HOME="$1/.local/share" \
        XDG_STATE_HOME="$1/.local/state"
}

# 1. A build's description step, with a home of its own and no display.
mkdir -p "$work/home-build" "$work/bundle"
cp "$lv2/libNorvanePlugin.so" "$work/bundle/"
(private_home "$work/home-build" &&
    DISPLAY= LD_PRELOAD="$preload" "$helper" "$work/bundle/libNorvanePlugin.so" >/dev/null)
[ -f "$work/bundle/dsp.ttl" ] || { echo "check_footprint: the LV2 helper wrote no description"; exit 1; }
expect_empty "the build wrote into the builder's home" "$(listing "$work/home-build")"
expect_empty "the build wrote into /tmp" "$(listing /tmp)"
expect_empty "the build wrote into /var/tmp" "$(listing /var/tmp)"

# 2. Instances in a host, from creation to deletion, on both bundles, editor included.
home="$work/home-life"
mkdir -p "$home/.lv2"
cp -r "$lv2" "$home/.lv2/"
for target in "$vst3" "$uri"; do
    (private_home "$home" && LD_PRELOAD="$preload" xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$NR_PLUGINVAL" --strictness-level 5 --sample-rates 48000 --block-sizes 512 --timeout-ms 120000 \
        --validate "$target" >"$work/pluginval.log" 2>&1) ||
        { tail -n 30 "$work/pluginval.log"; echo "check_footprint: pluginval failed on $target"; exit 1; }
done
# Ours lies in the data folder and the ideas folder. The host keeps its settings in a folder of its own, and
# GLib its cache of the desktop's settings (JUCE asks the desktop whether it is dark).
ours='\.config/Norvane(/.*)?|Documents|Documents/Norvane Ideas(/.*)?'
theirs='\.lv2(/.*)?|\.config|\.config/pluginval.*|\.cache|\.cache/dconf(/.*)?'
expect_empty "an instance's life left files outside the user's folders" \
    "$(listing "$home" | grep -v -E "^\./($ours|$theirs)\$" || true)"
# The virtual display's own leftovers are the X server's.
expect_empty "an instance's life left files in /tmp" \
    "$(listing /tmp | grep -v -E '^\./(\.X11-unix|\.X11-unix/X[0-9]+|\.X[0-9]+-lock|xvfb-run\..*)$' || true)"
expect_empty "an instance's life left files in /var/tmp" "$(listing /var/tmp)"
if [ ! -f "$home/.config/Norvane/Norvane.settings.lock" ]; then
    echo "check_footprint: no settings lock beside the settings"
    fail=1
fi

[ "$fail" -eq 0 ] && echo "check_footprint: nothing left outside the user's folders"
exit "$fail"
