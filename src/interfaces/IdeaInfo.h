#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace nr
{

/** Order codes of the idea lists. 1-5 ascending, 6-10 the same keys descending; names compare without
    regard to case. Any other code leaves the order to SQLite. */
using SortOrder = int;
constexpr SortOrder kSortOrder_None = 0;
constexpr SortOrder kSortOrder_NameAscending = 1;
constexpr SortOrder kSortOrder_ModifiedAscending = 2;
constexpr SortOrder kSortOrder_CreatedAscending = 3;
constexpr SortOrder kSortOrder_TempoAscending = 4;
constexpr SortOrder kSortOrder_DurationAscending = 5;
constexpr SortOrder kSortOrder_NameDescending = 6;
constexpr SortOrder kSortOrder_ModifiedDescending = 7;
constexpr SortOrder kSortOrder_CreatedDescending = 8;
constexpr SortOrder kSortOrder_TempoDescending = 9;
constexpr SortOrder kSortOrder_DurationDescending = 10;

/** The library's summary of one idea, copied by value between the database, the controller and the
    screens. Texts are UTF-8. The two file flags are never stored; the library fills them from the
    files on disk whenever it hands records out. */
struct IdeaInfo
{
    std::int32_t id = -1; // row id in the library; -1 for a record not read from it
    std::string uuid;     // 32 lower-case hexadecimal digits
    std::string filename; // document file name, e.g. the uuid followed by ".nr"
    std::string name;
    std::string notes;
    std::int32_t color = 0; // red bits 0-7, green 8-15, blue 16-23
    std::uint32_t track_count = 0;
    double duration = 0.0; // seconds
    double tempo = 0.0;    // beats per minute
    std::int32_t time_sig_top = 0;
    std::int32_t time_sig_bottom = 0;
    bool is_local = false;          // the document exists in the ideas folder
    bool has_cloud_state = false;   // a cloud-state file exists in the ideas cache folder
    std::int64_t mod_time = 0;      // milliseconds since 1970
    std::int64_t creation_time = 0; // milliseconds since 1970
    std::string icon;
    std::int32_t times_saved = 0;
    std::set<std::string> tags; // ordered byte by byte

    /** Compares every stored field; id and the two file flags take no part. Doubles compare as
        doubles, so a NaN equals nothing. */
    bool operator==(const IdeaInfo& o) const
    {
        return uuid == o.uuid && name == o.name && filename == o.filename && notes == o.notes && color == o.color &&
               track_count == o.track_count && duration == o.duration && tempo == o.tempo &&
               time_sig_top == o.time_sig_top && time_sig_bottom == o.time_sig_bottom && mod_time == o.mod_time &&
               creation_time == o.creation_time && times_saved == o.times_saved && icon == o.icon && tags == o.tags;
    }
    bool operator!=(const IdeaInfo& o) const { return !(*this == o); }
};

} // namespace nr
