#!/usr/bin/env bash
# The built plug-ins export their bindings' entry points and nothing of ours or JUCE's (which could bind to a
# host's own copy of the same names).
set -euo pipefail
vst3="$1"
lv2="$2"
fail=0
exports() { nm -D --defined-only "$1" | awk '{print $3}'; }
vst3_exports="$(exports "$vst3")"
lv2_exports="$(exports "$lv2")"
for symbol in GetPluginFactory ModuleEntry ModuleExit; do
    grep -qx "$symbol" <<<"$vst3_exports" || { echo "VST3 lacks $symbol"; fail=1; }
done
for symbol in lv2_descriptor lv2ui_descriptor; do
    grep -qx "$symbol" <<<"$lv2_exports" || { echo "LV2 lacks $symbol"; fail=1; }
done
# JUCE's own LV2 entry point, renamed under ours, stays inside the library.
if grep -qx "juce_lv2_client_descriptor" <<<"$lv2_exports"; then
    echo "LV2 exports JUCE's renamed entry point"
    fail=1
fi
for library in "$vst3" "$lv2"; do
    leaked="$(exports "$library" | grep -E '^_ZN(2nr|4juce)' | head -n 5 || true)"
    if [ -n "$leaked" ]; then
        echo "$library exports internal names, e.g.:"
        echo "$leaked"
        fail=1
    fi
done
[ "$fail" -eq 0 ] && echo "entry points exported, internals hidden"
exit "$fail"
