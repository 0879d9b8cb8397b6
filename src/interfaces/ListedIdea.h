#pragma once

#include "interfaces/IdeaInfo.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace nr
{

/** One idea of a list read for display: the fields of IdeaInfo with its texts as views into memory the list
    owns (see IdeaList), so that 100,000 ideas make no allocation per text. The tags are one packed text: each
    tag as its length (four bytes, native order) followed by its bytes, in byte order without repeats, as
    IdeaInfo's set holds them. Texts are UTF-8. */
struct ListedIdea
{
    std::string_view uuid;
    std::string_view filename;
    std::string_view name;
    std::string_view notes;
    std::string_view icon;
    std::string_view tags; // packed, see above
    std::int64_t mod_time = 0;
    std::int64_t creation_time = 0;
    double duration = 0.0;
    double tempo = 0.0;
    std::int32_t id = -1;
    std::int32_t color = 0;
    std::uint32_t track_count = 0;
    std::int32_t time_sig_top = 0;
    std::int32_t time_sig_bottom = 0;
    std::int32_t times_saved = 0;
    bool is_local = false;
    bool has_cloud_state = false;

    /** Appends one tag to a packed text. */
    static void AppendTag(std::string& packed, std::string_view tag)
    {
        const auto length = static_cast<std::uint32_t>(tag.size());
        char bytes[sizeof length];
        std::memcpy(bytes, &length, sizeof length);
        packed.append(bytes, sizeof length);
        packed.append(tag.data(), tag.size());
    }
    /** The packed text of a tag set (already in byte order). */
    static std::string PackTags(const std::set<std::string>& tags)
    {
        std::string packed;
        for (const auto& tag : tags)
            AppendTag(packed, tag);
        return packed;
    }
    /** Calls f with each tag of a packed text, in order. */
    template <typename F> static void ForEachTag(std::string_view packed, F&& f)
    {
        std::uint32_t length = 0;
        while (packed.size() >= sizeof length)
        {
            std::memcpy(&length, packed.data(), sizeof length);
            packed.remove_prefix(sizeof length);
            const std::string_view tag = packed.substr(0, length);
            packed.remove_prefix(tag.size());
            f(tag);
        }
    }
    std::set<std::string> TagSet() const
    {
        std::set<std::string> out;
        ForEachTag(tags, [&out](std::string_view tag) { out.emplace_hint(out.end(), tag); });
        return out;
    }

    /** The view of a record; its tags must be packed by the caller (PackTags) and outlive the view, as the
        record must. */
    static ListedIdea Of(const IdeaInfo& info, std::string_view packedTags)
    {
        ListedIdea v;
        v.uuid = info.uuid;
        v.filename = info.filename;
        v.name = info.name;
        v.notes = info.notes;
        v.icon = info.icon;
        v.tags = packedTags;
        v.mod_time = info.mod_time;
        v.creation_time = info.creation_time;
        v.duration = info.duration;
        v.tempo = info.tempo;
        v.id = info.id;
        v.color = info.color;
        v.track_count = info.track_count;
        v.time_sig_top = info.time_sig_top;
        v.time_sig_bottom = info.time_sig_bottom;
        v.times_saved = info.times_saved;
        v.is_local = info.is_local;
        v.has_cloud_state = info.has_cloud_state;
        return v;
    }

    /** A record of its own, with the same fields. */
    IdeaInfo ToInfo() const
    {
        IdeaInfo info;
        info.id = id;
        info.uuid = uuid;
        info.filename = filename;
        info.name = name;
        info.notes = notes;
        info.color = color;
        info.track_count = track_count;
        info.duration = duration;
        info.tempo = tempo;
        info.time_sig_top = time_sig_top;
        info.time_sig_bottom = time_sig_bottom;
        info.is_local = is_local;
        info.has_cloud_state = has_cloud_state;
        info.mod_time = mod_time;
        info.creation_time = creation_time;
        info.icon = icon;
        info.times_saved = times_saved;
        info.tags = TagSet();
        return info;
    }

    /** As IdeaInfo's: every stored field; id and the two file flags take no part. */
    bool operator==(const ListedIdea& o) const
    {
        return uuid == o.uuid && name == o.name && filename == o.filename && notes == o.notes && color == o.color &&
               track_count == o.track_count && duration == o.duration && tempo == o.tempo &&
               time_sig_top == o.time_sig_top && time_sig_bottom == o.time_sig_bottom && mod_time == o.mod_time &&
               creation_time == o.creation_time && times_saved == o.times_saved && icon == o.icon && tags == o.tags;
    }
    bool operator!=(const ListedIdea& o) const { return !(*this == o); }
};

} // namespace nr
