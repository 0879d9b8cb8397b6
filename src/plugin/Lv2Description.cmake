# Run after JUCE's LV2 helper has written the bundle's description, for what the helper does not say right:
# the author's e-mail as a mail address (the helper writes the bare address, which readers resolve as a file
# name beside the description), the plug-in's class (the helper names none) and its version. LV2 versions have
# two parts (the major version is the URI's): the helper takes the last two of ours, so that release 1.0.0
# read as version 0.0, which hosts take for an unreleased plug-in. Ours are major.minor.patch: LV2's minor and
# micro version get our major and minor (1.0.0 is LV2 version 1.0); the release keeps all three.
#   cmake -DBUNDLE=<folder of the .lv2 bundle> -DURI=<plug-in URI> -DEMAIL=<address> -DVERSION=<x.y.z>
#         -P Lv2Description.cmake
file(READ "${BUNDLE}/dsp.ttl" text)
string(REPLACE "foaf:mbox <${EMAIL}>" "foaf:mbox <mailto:${EMAIL}>" text "${text}")
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
string(REGEX REPLACE "lv2:minorVersion [0-9]+ ;" "lv2:minorVersion ${major} ;" text "${text}")
string(REGEX REPLACE "lv2:microVersion [0-9]+ ;" "lv2:microVersion ${minor} ;" text "${text}")
# Turtle allows further statements about the same plug-in.
string(APPEND text "\n<${URI}>\n\ta lv2:UtilityPlugin .\n")
file(WRITE "${BUNDLE}/dsp.ttl" "${text}")
