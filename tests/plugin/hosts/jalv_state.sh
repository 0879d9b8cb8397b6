# Sourced by the jalv host scripts: installs the LV2 bundle into HOME's .lv2 folder and writes the preset
# folder WORK/state whose state names the idea (the plug-in's state string, base64) for jalv's --preset.
#
#   install_bundle_and_state BUNDLE HOME WORK URI STATE
install_bundle_and_state() {
    local bundle="$1" home="$2" work="$3" uri="$4" state="$5"
    mkdir -p "$home/.lv2" "$work/state"
    rm -rf "$home/.lv2/NorvanePlugin.lv2"
    cp -r "$bundle" "$home/.lv2/"
    cat >"$work/state/manifest.ttl" <<EOT
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$uri> ; rdfs:seeAlso <state.ttl> .
EOT
    cat >"$work/state/state.ttl" <<EOT
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <$uri> ;
    state:state [ <$uri:StateString> "$state" ] .
EOT
}
