#pragma once

#include "gui/look/TrueTypeCharacterMap.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace nr
{

/** A typeface with further faces for the characters the first has no glyph for (Chinese, Japanese or Korean
    names in our thin Latin face, say): each run of characters is measured and drawn by the first face, in
    order, that has them, so a text never shows empty boxes where an installed face could draw it: the faces
    given first, then for a character none of them has, the face a finder gives (an installed font the
    system's font configuration names). The metrics
    (ascent, descent, hinting) are the first face's; glyphs of every face share its baseline.
    The further faces are loaded on first need by the given loader (it may give none, and there may be no
    finder: then the first face draws what they lack, empty boxes included). Safe to use from any thread that
    paints. */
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
    /** A face for a character none of the faces before has (null when no installed font has it), asked once per
        character; it may give one face for many characters, and the faces it gives must outlive the typeface. */
    using FaceFinder = std::function<const Face*(juce::juce_wchar)>;

    FallbackTypeface(Face primary, FaceLoader fallbacks, FaceFinder finder = {});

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
        place (0 the first face, n the n-th further face: the loaded ones, then the found ones). */
    static constexpr int kFaceShift = 24;
    static constexpr int kCharacterMask = (1 << kFaceShift) - 1;
    /** At most this many faces are found; a character that would need another is drawn by the first face. */
    static constexpr int kMaxFoundFaces = 32;

    /** The place of the face that draws the character (0 for the first face). */
    int FaceIndexFor(juce::juce_wchar character);
    const std::vector<const Face*>& Fallbacks();
    juce::Typeface& FaceAt(int index);
    juce::Typeface& FaceOfGlyph(int glyphNumber, int& faceGlyph);
    /** Calls run(text of the run, face index) for each stretch of characters drawn by one face, in order. */
    void ForEachRun(const juce::String& text, const std::function<void(const juce::String&, int)>& run);

    /** The place of the face the finder gives for a character none of the loaded faces has (0 for none). */
    int FoundFaceIndexFor(juce::juce_wchar character);

    Face primary;
    FaceLoader loader;
    FaceFinder finder;
    std::once_flag loaded;
    std::vector<const Face*> fallbacks; // written once, inside the once-call, before any reader sees it
    std::mutex finding;                 // over foundFor and the adding of a found face
    std::unordered_map<juce::juce_wchar, int> foundFor;
    // A found face is published before its place is handed out: a reader of a place finds its face.
    std::array<std::atomic<const Face*>, kMaxFoundFaces> found{};
    std::atomic<int> foundCount{0};
};

} // namespace nr
