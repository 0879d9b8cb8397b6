#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace nr
{

/** Texts copied into a few large blocks, each advised for large pages (AdviseLargePages): the texts of a whole
    library's list are then a handful of allocations and page faults instead of one allocation per text. A copied
    text stays where it is as long as the arena lives (moving the arena keeps it). Not for the audio thread. */
class TextArena
{
public:
    TextArena() = default;
    ~TextArena();
    /** The texts move with their blocks; the arena moved from is left empty, so that a later copy into it
        takes a block of its own. */
    TextArena(TextArena&& o) noexcept { *this = std::move(o); }
    TextArena& operator=(TextArena&& o) noexcept
    {
        if (this != &o)
        {
            blocks = std::move(o.blocks);
            o.blocks.clear();
            next = std::exchange(o.next, nullptr);
            left = std::exchange(o.left, 0);
            used = std::exchange(o.used, 0);
        }
        return *this;
    }
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    /** A copy of text in the arena (an empty text takes no room). */
    std::string_view Copy(std::string_view text);
    /** Bytes handed out so far. */
    std::size_t Used() const { return used; }

    /** The size of a block: whole large pages. */
    static constexpr std::size_t kBlockBytes = std::size_t(4) << 20;

private:
    struct Free
    {
        void operator()(char* block) const;
    };
    std::vector<std::unique_ptr<char, Free>> blocks;
    char* next = nullptr; // room left in the last block
    std::size_t left = 0;
    std::size_t used = 0;
};

} // namespace nr
