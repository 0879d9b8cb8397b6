#pragma once

#include "gui/look/TrueTypeCharacterMap.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace nr
{

/** A typeface with a second face for the characters the first has no glyph for (Chinese, Japanese or Korean
    names in our thin Latin face, say): each run of characters is measured and drawn by the face that has
    them, so a text never shows empty boxes where another installed face could draw it. The metrics (ascent,
    descent, hinting) are the first face's; glyphs of both faces share its baseline.
    The second face is loaded on first need by the given loader (it may return null: then the first face
    draws everything, empty boxes included). Safe to use from any thread that paints. */
class FallbackTypeface : public juce::Typeface
{
public:
    struct Face
    {
        juce::Typeface::Ptr typeface;
        TrueTypeCharacterMap characters;
    };
    using FaceLoader = std::function<const Face*()>;

    FallbackTypeface(Face primary, FaceLoader fallback);

    /** The face that draws the character: the first when it has the glyph or the second does not. */
    juce::Typeface& FaceFor(juce::juce_wchar character);

    float getAscent() const override { return primary.typeface->getAscent(); }
    float getDescent() const override { return primary.typeface->getDescent(); }
    float getHeightToPointsFactor() const override { return primary.typeface->getHeightToPointsFactor(); }
    float getStringWidth(const juce::String& text) override;
    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph(int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                          float fontHeight) override;

private:
    /** Glyph numbers of both faces are their characters; this bit marks those of the second face. */
    static constexpr int kSecondFace = 0x40000000;

    const Face* Second();
    juce::Typeface& FaceAt(bool secondFace);
    juce::Typeface& FaceOfGlyph(int glyphNumber, int& faceGlyph);

    Face primary;
    FaceLoader loader;
    std::once_flag loaded;
    std::atomic<const Face*> second{nullptr}; // written once, inside the once-call
};

} // namespace nr
