#include "gui/look/FallbackTypeface.h"

namespace nr
{

namespace
{

/** Calls run(text of the run, second face?) for each stretch of characters drawn by one face, in order. */
template <typename Run>
void ForEachRun(FallbackTypeface& typeface, juce::Typeface& first, const juce::String& text, Run&& run)
{
    auto start = text.getCharPointer();
    bool startSecond = false;
    int length = 0;
    for (auto t = text.getCharPointer(); !t.isEmpty();)
    {
        const bool second = &typeface.FaceFor(*t) != &first;
        if (length > 0 && second != startSecond)
        {
            run(juce::String(start, static_cast<size_t>(length)), startSecond);
            start = t;
            length = 0;
        }
        startSecond = second;
        ++length;
        ++t;
    }
    if (length > 0)
        run(juce::String(start, static_cast<size_t>(length)), startSecond);
}

} // namespace

FallbackTypeface::FallbackTypeface(Face first, FaceLoader fallback)
    : juce::Typeface(first.typeface->getName(), first.typeface->getStyle()), primary(std::move(first)),
      loader(std::move(fallback))
{
}

const FallbackTypeface::Face* FallbackTypeface::Second()
{
    std::call_once(loaded, [this] {
        if (loader)
            second.store(loader());
    });
    return second.load();
}

juce::Typeface& FallbackTypeface::FaceFor(juce::juce_wchar character)
{
    // Controls and white space are the first face's: only a visible character it lacks looks elsewhere.
    if (character < 0x80 || primary.characters.Contains(character))
        return *primary.typeface;
    const Face* other = Second();
    if (other != nullptr && other->typeface != nullptr && other->characters.Contains(character))
        return *other->typeface;
    return *primary.typeface;
}

juce::Typeface& FallbackTypeface::FaceAt(bool secondFace)
{
    // Only characters the loaded second face has are given to it.
    return secondFace ? *second.load()->typeface : *primary.typeface;
}

float FallbackTypeface::getStringWidth(const juce::String& text)
{
    float width = 0.0f;
    ForEachRun(*this, *primary.typeface, text,
               [&](const juce::String& run, bool secondFace) { width += FaceAt(secondFace).getStringWidth(run); });
    return width;
}

void FallbackTypeface::getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs,
                                         juce::Array<float>& xOffsets)
{
    xOffsets.add(0.0f);
    float x = 0.0f;
    ForEachRun(*this, *primary.typeface, text, [&](const juce::String& run, bool secondFace) {
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        FaceAt(secondFace).getGlyphPositions(run, runGlyphs, runOffsets);
        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            glyphs.add(secondFace ? (runGlyphs[i] | kSecondFace) : runGlyphs[i]);
            xOffsets.add(x + runOffsets[i + 1]);
        }
        x += runOffsets.getLast();
    });
}

juce::Typeface& FallbackTypeface::FaceOfGlyph(int glyphNumber, int& faceGlyph)
{
    const bool secondFace = (glyphNumber & kSecondFace) != 0 && second != nullptr;
    faceGlyph = glyphNumber & ~kSecondFace;
    return FaceAt(secondFace);
}

bool FallbackTypeface::getOutlineForGlyph(int glyphNumber, juce::Path& path)
{
    int faceGlyph = 0;
    return FaceOfGlyph(glyphNumber, faceGlyph).getOutlineForGlyph(faceGlyph, path);
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                                        float fontHeight)
{
    int faceGlyph = 0;
    return FaceOfGlyph(glyphNumber, faceGlyph).getEdgeTableForGlyph(faceGlyph, transform, fontHeight);
}

} // namespace nr
