#include "foundation/basics/TextArena.h"

#include "foundation/basics/LargePages.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace nr
{

namespace
{
// Blocks begin on a large page, so that every whole 2 MB of them can be one.
constexpr std::align_val_t kBlockAlignment{std::size_t(2) << 20};
} // namespace

void TextArena::Free::operator()(char* block) const
{
    ::operator delete(block, kBlockAlignment);
}

TextArena::~TextArena() = default;

std::string_view TextArena::Copy(std::string_view text)
{
    if (text.empty())
        return {};
    if (text.size() > left)
    {
        // A text longer than a block gets a block of its own size; the rest of the last block is left unused.
        const std::size_t bytes = std::max(kBlockBytes, text.size());
        char* block = static_cast<char*>(::operator new(bytes, kBlockAlignment));
        blocks.emplace_back(block);
        AdviseLargePages(block, bytes);
        next = block;
        left = bytes;
    }
    std::memcpy(next, text.data(), text.size());
    const std::string_view copy(next, text.size());
    next += text.size();
    left -= text.size();
    used += text.size();
    return copy;
}

} // namespace nr
