/*
 * Makes several faces act as one typeface. Each character is mapped to a face index: 0 for the
 * primary, then the loaded fallbacks, then faces the finder supplied. Text is cut into runs of one
 * face and measured by that face, and the glyph numbers handed out carry the index in their upper
 * bits, so that the outline calls can find the face again. Indexes therefore must not change once
 * given out.
 */
#include "gui/look/FallbackTypeface.h"

namespace nr
{

FallbackTypeface::FallbackTypeface(Face first, FaceLoader fallbackFaces, FaceFinder faceFinder)
    : juce::Typeface(first.typeface->getName(), first.typeface->getStyle()), primary(std::move(first)),
      loader(std::move(fallbackFaces)), finder(std::move(faceFinder))
{
}

const std::vector<const FallbackTypeface::Face*>& FallbackTypeface::Fallbacks()
{
    // The list is filled once and not changed afterwards, so callers on several threads can read
    // it without a lock. Null entries are dropped here because FaceAt dereferences without
    // checking.
    std::call_once(loaded,
                   [this]
                   {
                       if (!loader)
                           return;
                       for (const Face* face : loader())
                           if (face != nullptr && face->typeface != nullptr)
                               fallbacks.push_back(face);
                   });
    return fallbacks;
}

int FallbackTypeface::FaceIndexFor(juce::juce_wchar character)
{
    // Controls and white space are the first face's: only a visible character it lacks looks elsewhere.
    if (character < 0x80 || primary.characters.Contains(character))
        return 0;
    const auto& others = Fallbacks();
    for (size_t i = 0; i < others.size(); ++i)
        if (others[i]->characters.Contains(character))
            return static_cast<int>(i) + 1;
    return FoundFaceIndexFor(character);
}

int FallbackTypeface::FoundFaceIndexFor(juce::juce_wchar character)
{
    if (!finder)
        return 0;
    // The finder runs under this lock, so it must not come back into this lookup. Fallbacks() has
    // to have run before, as the index below builds on the size of its list.
    const std::lock_guard<std::mutex> lock(finding);
    if (const auto known = foundFor.find(character); known != foundFor.end())
        return known->second;
    int index = 0;
    const Face* face = finder(character);
    if (face != nullptr && face->typeface != nullptr)
    {
        const int count = foundCount.load(std::memory_order_relaxed);
        int at = 0;
        while (at < count && found[static_cast<size_t>(at)].load(std::memory_order_relaxed) != face)
            ++at;
        if (at == count && count < kMaxFoundFaces)
        {
            // The slot is filled before the count is raised, so a reader in FaceAt that sees the
            // new count without the lock also sees the face.
            found[static_cast<size_t>(at)].store(face, std::memory_order_release);
            foundCount.store(count + 1, std::memory_order_release);
        }
        // True for a reused or newly stored face. With two fallbacks the first found face gets
        // index 3; when the table is full, the index stays 0 and the primary face is used.
        if (at < foundCount.load(std::memory_order_relaxed))
            index = static_cast<int>(fallbacks.size()) + 1 + at;
    }
    // Misses are remembered too, so the finder is asked once per character.
    foundFor.emplace(character, index);
    return index;
}

juce::Typeface& FallbackTypeface::FaceAt(int index)
{
    // Only characters a further face has are given to it.
    const auto& others = Fallbacks();
    const int loadedCount = static_cast<int>(others.size());
    if (index > 0 && index <= loadedCount)
        return *others[static_cast<size_t>(index - 1)]->typeface;
    const int at = index - loadedCount - 1;
    if (at >= 0 && at < foundCount.load(std::memory_order_acquire))
        return *found[static_cast<size_t>(at)].load(std::memory_order_acquire)->typeface;
    return *primary.typeface;
}

void FallbackTypeface::ForEachRun(const juce::String& text, const std::function<void(const juce::String&, int)>& run)
{
    auto start = text.getCharPointer();
    int startFace = 0;
    int length = 0;
    for (auto t = text.getCharPointer(); !t.isEmpty();)
    {
        const int face = FaceIndexFor(*t);
        // A run is handed out when the face changes: faces 0, 0, 2, 0 give three runs, of lengths
        // 2, 1 and 1. The last one is left for the check after the loop.
        if (length > 0 && face != startFace)
        {
            run(juce::String(start, static_cast<size_t>(length)), startFace);
            start = t;
            length = 0;
        }
        startFace = face;
        ++length;
        ++t;
    }
    if (length > 0)
        run(juce::String(start, static_cast<size_t>(length)), startFace);
}

float FallbackTypeface::getStringWidth(const juce::String& text)
{
    float width = 0.0f;
    ForEachRun(text, [&](const juce::String& run, int face) { width += FaceAt(face).getStringWidth(run); });
    return width;
}

void FallbackTypeface::getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs,
                                         juce::Array<float>& xOffsets)
{
    xOffsets.add(0.0f);
    float x = 0.0f;
    ForEachRun(text,
               [&](const juce::String& run, int face)
               {
                   juce::Array<int> runGlyphs;
                   juce::Array<float> runOffsets;
                   FaceAt(face).getGlyphPositions(run, runGlyphs, runOffsets);
                   for (int i = 0; i < runGlyphs.size(); ++i)
                   {
                       glyphs.add(face == 0 ? runGlyphs[i] : (runGlyphs[i] & kCharacterMask) | (face << kFaceShift));
                       // Each run's offsets start with their own zero, hence i + 1. Runs with
                       // offsets 0, 5, 12 and 0, 6 combine to 0, 5, 12, 18, one entry more than
                       // there are glyphs.
                       xOffsets.add(x + runOffsets[i + 1]);
                   }
                   x += runOffsets.getLast();
               });
}

juce::Typeface& FallbackTypeface::FaceOfGlyph(int glyphNumber, int& faceGlyph)
{
    // Undoes the packing of getGlyphPositions, which needs kCharacterMask to cover just the bits
    // below kFaceShift. Primary glyphs were left unpacked, so a negative number also goes back to
    // the primary face unchanged.
    const bool further = glyphNumber > kCharacterMask;
    faceGlyph = further ? glyphNumber & kCharacterMask : glyphNumber;
    return FaceAt(further ? glyphNumber >> kFaceShift : 0);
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
