#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nr
{

/** An ordered set of full paths, each once, in order of text comparison (byte by byte, as std::string
    compares them). Kept compactly: the part every path begins with (a folder) once, the rest of each path as a
    place in one text block. The 100,000 paths of a large ideas cache take under a megabyte beside a block the
    maker already holds, where a set of strings takes two allocations a path. Copied by value between threads;
    not shared. */
class PathList
{
public:
    PathList() = default;

    /** The paths of a set, in its order. */
    PathList(const std::set<std::string>& paths) // NOLINT(google-explicit-constructor): a set is such a list
    {
        places.reserve(paths.size());
        for (const auto& path : paths)
            (void)Append(path);
    }

    /** An empty list whose paths begin with prefix, the rest of each placed in block (see Add). */
    explicit PathList(std::string prefix, std::string block = {}) : prefix(std::move(prefix)), block(std::move(block))
    {
    }

    /** Room for count paths more. */
    void Reserve(std::size_t count) { places.reserve(places.size() + count); }

    /** Adds the path Prefix() + tail at the end; false (nothing added) unless it comes after the last path, or
        when the block would outgrow what a place can name. */
    bool Append(std::string_view tail)
    {
        if (block.size() > kLongest || tail.size() > kLongest - block.size() || !After(tail))
            return false;
        places.push_back({static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(tail.size())});
        block.append(tail);
        return true;
    }

    /** Adds the path Prefix() + the block's length bytes at at; false (nothing added) when they lie outside the
        block or the path does not come after the last. */
    bool Add(std::size_t at, std::size_t length)
    {
        if (at > block.size() || length > block.size() - at || block.size() > kLongest)
            return false;
        const std::string_view tail(block.data() + at, length);
        if (!After(tail))
            return false;
        places.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(length)});
        return true;
    }

    std::size_t Size() const { return places.size(); }
    bool IsEmpty() const { return places.empty(); }
    const std::string& Prefix() const { return prefix; }
    /** The path at i without the prefix. */
    std::string_view Tail(std::size_t i) const
    {
        return std::string_view(block.data() + places[i].at, places[i].length);
    }
    /** The full path at i. */
    std::string Path(std::size_t i) const
    {
        std::string path;
        PathInto(i, path);
        return path;
    }
    /** The full path at i into out, whose room is reused: a walk over the list allocates once. */
    void PathInto(std::size_t i, std::string& out) const
    {
        const std::string_view tail = Tail(i);
        out.reserve(prefix.size() + tail.size());
        out.assign(prefix).append(tail);
    }
    /** Whether the full path is listed. */
    bool Contains(std::string_view path) const
    {
        if (path.substr(0, prefix.size()) != prefix)
            return false;
        const std::string_view tail = path.substr(prefix.size());
        std::size_t low = 0, high = places.size();
        while (low < high)
        {
            const std::size_t middle = low + (high - low) / 2;
            if (Tail(middle) < tail)
                low = middle + 1;
            else
                high = middle;
        }
        return low < places.size() && Tail(low) == tail;
    }

    /** Full paths, in order. */
    class Iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        Iterator(const PathList& list, std::size_t at) : list(&list), at(at) {}
        std::string operator*() const { return list->Path(at); }
        Iterator& operator++()
        {
            ++at;
            return *this;
        }
        bool operator==(const Iterator& o) const { return at == o.at && list == o.list; }
        bool operator!=(const Iterator& o) const { return !(*this == o); }

    private:
        const PathList* list;
        std::size_t at;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, places.size()); }

private:
    struct Place
    {
        std::uint32_t at = 0;
        std::uint32_t length = 0;
    };
    static constexpr std::size_t kLongest = std::numeric_limits<std::uint32_t>::max();

    /** Whether a path of this tail would come after the last one. */
    bool After(std::string_view tail) const { return places.empty() || Tail(places.size() - 1) < tail; }

    std::string prefix;
    std::string block;
    std::vector<Place> places;
};

} // namespace nr
