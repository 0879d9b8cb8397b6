#!/usr/bin/env bash
# What LV2 hosts read about the plug-in, as lilv reads it (lv2info): the author's e-mail as a mail address, the
# plug-in's class, a named preset, and the release and version it is.
#
#   check_lv2_description.sh LV2_BUNDLE
set -euo pipefail
bundle="$(cd "${1:?usage: check_lv2_description.sh LV2_BUNDLE}" && pwd)"
uri="$(sed -n 's/^<\(https:[^>]*\)>$/\1/p' "$bundle/manifest.ttl" | head -n 1)"
# The classes are defined by LV2's core bundle, which lilv must see as well to name one.
info="$(LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info "$uri")"
fail=0
expect() {
    local what="$1" pattern="$2"
    if ! grep -q -E "$pattern" <<<"$info"; then
        echo "check_lv2_description: $what: no line matches '$pattern'"
        fail=1
    fi
}
expect "author e-mail" '^[[:space:]]*Author Email:[[:space:]]+mailto:plugins@norvane\.app$'
expect "class" '^[[:space:]]*Class:[[:space:]]+Utility Plugin$'
expect "preset" '^[[:space:]]+Default$'
# lv2info does not show the release; it is in the description as the revision of the plug-in's release.
grep -q 'doap:revision "1\.0\.0"' "$bundle/dsp.ttl" || { echo "check_lv2_description: no release 1.0.0"; fail=1; }
# Its version in LV2's two parts (the major version being the URI's): release 1.0.0 is version 1.0, not 0.0.
grep -q 'lv2:minorVersion 1 ;' "$bundle/dsp.ttl" && grep -q 'lv2:microVersion 0 ;' "$bundle/dsp.ttl" ||
    { echo "check_lv2_description: not LV2 version 1.0"; grep -E 'lv2:(minor|micro)Version' "$bundle/dsp.ttl"; fail=1; }
if [ "$fail" -ne 0 ]; then
    echo "$info" | head -n 30
    exit 1
fi
echo "check_lv2_description: e-mail, class, preset and release as they should be"
