#pragma once

#include <juce_core/juce_core.h>

namespace nr::test
{

/** The temporary folder the test run uses as HOME; JUCE derives the user's data and documents
    folders from it, so nothing touches the real user's files. */
juce::File TestHome();

/** A fresh, empty folder below the test HOME, removed when the object dies. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const juce::File& Get() const { return folder; }
    juce::File operator/(const juce::String& name) const { return folder.getChildFile(name); }

private:
    juce::File folder;
};

} // namespace nr::test
