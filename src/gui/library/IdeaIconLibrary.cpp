/*
 * Keeps the idea icons in a map from stored name to picture, filled once when the single instance
 * is created. A second map collects scaled copies as they are asked for. Callers get plain
 * pointers into both maps, which works because entries are never removed and a std::map does not
 * move its elements when it grows.
 */
#include "gui/library/IdeaIconLibrary.h"

#include "gui/look/LookResources.h"

namespace
{

struct IconEntry
{
    const char* name;
    const char* resource;
};

// The names are the map's keys, and their two-digit prefixes make alphabetical order match
// numerical order: without the zero, "10" would come before "2".
constexpr IconEntry kIcons[] = {
    {"01-music.png", "music_png"},
    {"02-sun.png", "suno_png"},
    {"03-bolt.png", "bolt_png"},
    {"04-snowflake-o.png", "snowflakeo_png"},
    {"05-beer.png", "beer_png"},
    {"06-glass.png", "glass_png"},
    {"07-coffee.png", "coffee_png"},
    {"08-gift.png", "gift_png"},
    {"09-smile-o.png", "smileo_png"},
    {"10-meh-o.png", "meho_png"},
    {"11-frown-o.png", "frowno_png"},
    {"12-heart.png", "heart_png"},
    {"13-thumbs-up.png", "thumbsup_png"},
    {"14-hand-peace-o.png", "handpeaceo_png"},
    {"15-hand-spock-o.png", "handspocko_png"},
    {"16-diamond.png", "diamond_png"},
};

} // namespace

IdeaIconLibrary& IdeaIconLibrary::GetInstance()
{
    static IdeaIconLibrary library;
    return library;
}

IdeaIconLibrary::IdeaIconLibrary()
{
    LoadIcons();
}

void IdeaIconLibrary::LoadIcons()
{
    for (const auto& entry : kIcons)
    {
        // A picture that cannot be loaded gets no entry, so GetIcon answers its name with the
        // default icon.
        juce::Image image = nr::LoadResourceImage(entry.resource);
        if (image.isValid())
            icons[entry.name] = image;
    }
}

const juce::Image* IdeaIconLibrary::GetIcon(const std::string& name) const
{
    auto found = icons.find(name.empty() ? std::string(kDefaultIconName) : name);
    if (found == icons.end())
        found = icons.find(kDefaultIconName);
    return found != icons.end() ? &found->second : nullptr;
}

std::vector<std::pair<std::string, const juce::Image*>> IdeaIconLibrary::GetIconNames() const
{
    std::vector<std::pair<std::string, const juce::Image*>> names;
    names.reserve(icons.size());
    for (const auto& [name, image] : icons)
        names.emplace_back(name, &image);
    return names;
}

const juce::Image* IdeaIconLibrary::GetScaledIcon(const juce::Image* icon, int side)
{
    if (icon == nullptr || !icon->isValid() || side < 1)
        return nullptr;
    // The picture's address is part of the key, so each icon has one copy per side length.
    const auto key = std::make_pair(icon, side);
    auto found = scaledIcons.find(key);
    if (found == scaledIcons.end())
        found = scaledIcons.emplace(key, icon->rescaled(side, side, juce::Graphics::highResamplingQuality)).first;
    return &found->second;
}
