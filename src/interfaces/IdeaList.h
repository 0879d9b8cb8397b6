#pragma once

#include "interfaces/IdeaInfo.h"
#include "interfaces/ListedIdea.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nr
{

/** A list of ideas read for display: compact records whose texts lie in blocks the list keeps (owners), so
    that a whole library's list is a few blocks rather than several allocations per idea. Moving the list keeps
    every view valid; copying it shares the blocks. */
struct IdeaList
{
    std::vector<ListedIdea> ideas;
    /** Whatever holds the texts the records view (opaque: text blocks, or the records they were made from). */
    std::vector<std::shared_ptr<const void>> owners;

    std::size_t size() const { return ideas.size(); }
    bool empty() const { return ideas.empty(); }

    /** Appends views of these records, which the list then keeps. */
    void Append(std::vector<IdeaInfo> records)
    {
        auto held = std::make_shared<std::pair<std::vector<IdeaInfo>, std::string>>(std::move(records), std::string());
        std::string& packed = held->second;
        std::vector<std::size_t> ends;
        ends.reserve(held->first.size());
        for (const auto& info : held->first)
        {
            for (const auto& tag : info.tags)
                ListedIdea::AppendTag(packed, tag);
            ends.push_back(packed.size());
        }
        ideas.reserve(ideas.size() + held->first.size());
        std::size_t from = 0;
        for (std::size_t i = 0; i < held->first.size(); ++i)
        {
            ideas.push_back(ListedIdea::Of(held->first[i], std::string_view(packed).substr(from, ends[i] - from)));
            from = ends[i];
        }
        owners.push_back(std::move(held));
    }
};

} // namespace nr
