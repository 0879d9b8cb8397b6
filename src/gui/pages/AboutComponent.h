#pragma once

#include "gui/pages/InformationPage.h"

/** The acknowledgements: the libraries and the typeface the program ships with their licences, the team,
    and the program's version drawn beside "Close". */
class AboutComponent : public InformationPage
{
public:
    AboutComponent();

    /** "1.0.1" in the standalone program, "1.0.0" in the plug-in. */
    const juce::String& GetVersion() const { return version; }

    void paint(juce::Graphics&) override;

private:
    juce::String version;
};
