#include "gui/look/SystemFontFinder.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace nr
{

std::string SystemFontFinder::FileFor(juce::juce_wchar character)
{
    // fontconfig's default configuration is built on first use and may be rebuilt by a call; one call at a time.
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    static const bool ready = []
    {
    // The configuration fontconfig loads here lives as long as the process, and it links parts of it by
    // offsets rather than pointers: LeakSanitizer would take those parts for leaks at exit.
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        const bool loaded = FcInit() == FcTrue;
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        return loaded;
    }();
    if (character <= 0 || !ready)
        return {};

    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    std::string path;
    if (pattern != nullptr && wanted != nullptr && FcCharSetAddChar(wanted, static_cast<FcChar32>(character)) &&
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted) && FcPatternAddBool(pattern, FC_SCALABLE, FcTrue) &&
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern))
    {
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Every installed font, best first for a sans-serif text holding the character.
        FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
        for (int i = 0; fonts != nullptr && i < fonts->nfont && path.empty(); ++i)
        {
            FcPattern* font = fonts->fonts[i];
            FcCharSet* has = nullptr;
            FcBool outline = FcFalse;
            FcBool colour = FcFalse;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) == FcResultMatch &&
                FcCharSetHasChar(has, static_cast<FcChar32>(character)) &&
                FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && outline == FcTrue &&
                !(FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour == FcTrue) &&
                // A collection's later faces cannot be loaded from the file's bytes alone: its first face only.
                !(FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index != 0) &&
                FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
                path = reinterpret_cast<const char*>(file);
        }
        if (fonts != nullptr)
            FcFontSetDestroy(fonts);
    }
    if (wanted != nullptr)
        FcCharSetDestroy(wanted);
    if (pattern != nullptr)
        FcPatternDestroy(pattern);
    return path;
}

} // namespace nr
