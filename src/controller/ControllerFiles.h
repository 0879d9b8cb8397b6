#pragma once

#include "foundation/basics/JuceText.h"
#include "foundation/basics/Singleton.h"
#include "foundation/settings/AppConfig.h"

#include <juce_core/juce_core.h>

#include <string>

namespace nr
{

/** A path of ours as a file; a path that is not absolute names no file (JUCE would take it relative to the
    working folder). */
inline juce::File ToFile(const std::string& path)
{
    const auto text = ToJuceString(path);
    return juce::File::isAbsolutePath(text) ? juce::File(text) : juce::File();
}

} // namespace nr
