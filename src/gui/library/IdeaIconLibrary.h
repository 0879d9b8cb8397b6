#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

/** The sixteen idea icons, decoded once per process. Icon names are what documents and the library store,
    so they never change; each picture is a black glyph whose alpha channel is drawn as a mask. */
class IdeaIconLibrary
{
public:
    /** The icon shown for an empty or unknown name. */
    static constexpr const char* kDefaultIconName = "01-music.png";

    /** The process-wide library; the first call decodes the pictures (message thread). */
    static IdeaIconLibrary& GetInstance();

    /** The picture of the icon: the default icon's for an empty or unknown name; null only when even that one
        is missing. The image belongs to the library and lives until exit. */
    const juce::Image* GetIcon(const std::string& name) const;

    /** The picture scaled once to side x side pixels (stretched, high quality) and kept for later calls:
        tiles draw it without resampling on every paint. Null for a null picture or a side below 1. Message
        thread only. */
    const juce::Image* GetScaledIcon(const juce::Image* icon, int side);

    /** (icon name, picture) in the library's order, which is the names' order. */
    std::vector<std::pair<std::string, const juce::Image*>> GetIconNames() const;

private:
    IdeaIconLibrary();
    void LoadIcons();

    std::map<std::string, juce::Image> icons;
    std::map<std::pair<const juce::Image*, int>, juce::Image> scaledIcons;
};
