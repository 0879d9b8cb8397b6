# Run after JUCE's LV2 helper has written the bundle's description, for what the helper does not say right:
# the author's e-mail as a mail address (the helper writes the bare address, which readers resolve as a file
# name beside the description) and the plug-in's class (the helper names none).
#   cmake -DBUNDLE=<folder of the .lv2 bundle> -DURI=<plug-in URI> -DEMAIL=<address> -P Lv2Description.cmake
file(READ "${BUNDLE}/dsp.ttl" text)
string(REPLACE "foaf:mbox <${EMAIL}>" "foaf:mbox <mailto:${EMAIL}>" text "${text}")
# Turtle allows further statements about the same plug-in.
string(APPEND text "\n<${URI}>\n\ta lv2:UtilityPlugin .\n")
file(WRITE "${BUNDLE}/dsp.ttl" "${text}")
