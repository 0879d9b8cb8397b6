#pragma once

#include "gui/look/TrueTypeCharacterMap.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <mutex>
#include <vector>

namespace nr
{

/** A typeface with further faces for the characters the first has no glyph for (Chinese, Japanese or Korean
    names in our thin Latin face, say): each run of characters is measured and drawn by the first face, in
    order, that has them, so a text never shows empty boxes where an installed face could draw it. The metrics
    (ascent, descent, hinting) are the first face's; glyphs of every face share its baseline.
    The further faces are loaded on first need by the given loader (it may give none: then the first face
    draws everything, empty boxes included). Safe to use from any thread that paints. */
class FallbackTypeface : public juce::Typeface
{
public:
    struct Face
    {
        juce::Typeface::Ptr typeface;
        TrueTypeCharacterMap characters;
    };
    /** The faces to try after the first, in order; they must outlive the typeface. Called at most once. */
    using FaceLoader = std::function<std::vector<const Face*>()>;

    FallbackTypeface(Face primary, FaceLoader fallbacks);

    float getAscent() const override { return primary.typeface->getAscent(); }
    float getDescent() const override { return primary.typeface->getDescent(); }
    float getHeightToPointsFactor() const override { return primary.typeface->getHeightToPointsFactor(); }
    float getStringWidth(const juce::String& text) override;
    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph(int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                          float fontHeight) override;

private:
    /** Glyph numbers of every face are their characters (21 bits); the bits from this one up hold the face's
        place (0 the first face, n the n-th further face). */
    static constexpr int kFaceShift = 24;
    static constexpr int kCharacterMask = (1 << kFaceShift) - 1;

    /** The place of the face that draws the character (0 for the first face). */
    int FaceIndexFor(juce::juce_wchar character);
    const std::vector<const Face*>& Fallbacks();
    juce::Typeface& FaceAt(int index);
    juce::Typeface& FaceOfGlyph(int glyphNumber, int& faceGlyph);
    /** Calls run(text of the run, face index) for each stretch of characters drawn by one face, in order. */
    void ForEachRun(const juce::String& text, const std::function<void(const juce::String&, int)>& run);

    Face primary;
    FaceLoader loader;
    std::once_flag loaded;
    std::vector<const Face*> fallbacks; // written once, inside the once-call, before any reader sees it
};

} // namespace nr
