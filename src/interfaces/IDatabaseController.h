#pragma once

#include "interfaces/IdeaInfo.h"
#include "interfaces/IdeaList.h"
#include "interfaces/NRTypes.h"
#include "interfaces/PathList.h"
#include "interfaces/ResultCodes.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace nr
{

/** One changed row of the library, as its listeners hear of it. */
struct IdeaRowChange
{
    std::string uuid;
    bool removed = false; // the row is gone (or was never there); otherwise it was written
    IdeaInfo record;      // when written: the stored row with its tags and file flags, as GetIdeaByUuid reads it
};

/** The idea library as the rest of the program sees it. Called from the message thread and from the
    controller's worker threads; listeners are told on the thread that made the change.
    Codes: kResult_Success; kResult_Error (also: the library file could not be opened or read);
    kResult_Param for a record or JSON that cannot name an idea; kResult_Interface without a store;
    kResult_NotFound for not found / not local. */
class IDatabaseController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The library may have changed anywhere (more rows at once than are told one by one): a listener
            reads what it shows again. Called on the thread that changed it (may be a
            worker thread). */
        virtual void IdeaDatabaseChanged() = 0;
        /** These rows changed; each is given in its state after the change. Changes are told one at a time,
            in the order they were made, so the last word on a row is its current state. Called on the thread
            that changed them. By default the same as IdeaDatabaseChanged. */
        virtual void IdeaRowsChanged(const std::vector<IdeaRowChange>& changes)
        {
            (void)changes;
            IdeaDatabaseChanged();
        }
    };

    /** Makes the library mirror the given idea metadata JSON texts: new uuids are added, changed ones
        rewritten, ideas missing from the set deleted (an empty set empties the library), all in one
        transaction. Texts that do not parse to an object with a "UUID" are skipped (also invalid UTF-8 and
        absurd nesting); a text without "Name" or "FileName" never rewrites a stored row. A row that cannot be
        written is skipped, named in the log, and the others are written: kResult_Incomplete then. Notifies on
        a change and on the first call, with the rows it changed (none when nothing changed): a listener reads
        the library itself when it comes. */
    [[nodiscard]] virtual Result ReconcileWithJsonList(const std::set<std::string>& jsonTexts) = 0;

    /** ReconcileWithJsonList over the texts of these idea metadata files (full paths); a file that cannot be read
        is left out, as a text that does not parse is. The library may skip reading a file it has read unchanged
        before. */
    [[nodiscard]] virtual Result ReconcileWithJsonFiles(const PathList& jsonPaths)
    {
        std::set<std::string> texts;
        for (const auto& path : jsonPaths)
        {
            juce::MemoryBlock bytes;
            if (juce::File(juce::String::fromUTF8(path.c_str())).loadFileAsData(bytes))
            {
                std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
                while (!text.empty() && text.back() == '\0')
                    text.pop_back();
                texts.insert(std::move(text));
            }
        }
        return ReconcileWithJsonList(texts);
    }

    /** Writes the idea's row and tags in one transaction, keyed by uuid; notifies on success. A record that
        would take another idea's file name is refused with 1, a record without a uuid with 4. */
    [[nodiscard]] virtual Result AddOrUpdate(const IdeaInfo& info) = 0;

    /** AddOrUpdate of the record read from one idea metadata JSON object; kResult_Param when it is not an object with
        a non-empty "UUID". */
    [[nodiscard]] virtual Result AddOrUpdateFromJson(const juce::var& json) = 0;

    /** 9 when the record is not local (nothing written); otherwise the result of AddOrUpdate. */
    [[nodiscard]] virtual Result AddIdea(const IdeaInfo& info) = 0;

    /** 0 found (the stored columns set; the tags are added to out's set, so pass a record without tags),
        1 not found (out left as it was apart from the file flags), 11 the library could not be read. The file
        flags of out are filled in every case. */
    [[nodiscard]] virtual Result GetIdeaByUuid(const std::string& uuid, IdeaInfo& out) = 0;

    /** 0 when the delete ran (also for an unknown uuid); notifies then. */
    [[nodiscard]] virtual Result DeleteIdeaByUuid(const std::string& uuid) = 0;

    /** Appends the ideas in the given order (SortOrder codes; ideas with equal keys in uuid order); with a
        search text only those whose name or a tag contains it (LIKE: ASCII case ignored, "%" and "_" are
        wildcards). 0 also for an empty library; 1 when the library could not be read, and when the read runs
        in a background job that is asked to stop (it then ends early; nothing is appended). */
    [[nodiscard]] virtual Result GetIdeas(std::vector<IdeaInfo>& out, SortOrder sortOrder,
                                          const std::string& searchText) = 0;

    /** The first count ideas GetIdeas would list, in its order, with its tags and file flags, read without the
        rest (fewer when the list is shorter). kResult_NotImpl when this library cannot read a first part, or
        not in that order: the caller then reads the whole list. */
    [[nodiscard]] virtual Result GetFirstIdeas(std::vector<IdeaInfo>& out, SortOrder sortOrder,
                                               const std::string& searchText, std::size_t count)
    {
        (void)out, (void)sortOrder, (void)searchText, (void)count;
        return kResult_NotImpl;
    }

    /** For a caller that looks the files up itself, and only for the records it shows: GetIdeas (count 0) or
        GetFirstIdeas (count > 0). filesLookedUp tells whether the file flags were filled; a library that can
        skip those look-ups (a check per record) leaves both flags false. */
    [[nodiscard]] virtual Result GetIdeaRows(std::vector<IdeaInfo>& out, SortOrder sortOrder,
                                             const std::string& searchText, std::size_t count, bool& filesLookedUp)
    {
        filesLookedUp = true;
        return count == 0 ? GetIdeas(out, sortOrder, searchText) : GetFirstIdeas(out, sortOrder, searchText, count);
    }

    /** GetIdeaRows appended to a compact list, for a caller that keeps a whole library's list: the same records in
        the same order, with filesLookedUp as GetIdeaRows gives it. Nothing is appended on a failure. By default
        the records GetIdeaRows reads are kept by the list. */
    [[nodiscard]] virtual Result GetIdeaList(IdeaList& out, SortOrder sortOrder, const std::string& searchText,
                                             std::size_t count, bool& filesLookedUp)
    {
        std::vector<IdeaInfo> records;
        const Result result = GetIdeaRows(records, sortOrder, searchText, count, filesLookedUp);
        if (result == kResult_Success)
            out.Append(std::move(records));
        return result;
    }

    /** True when GetIdeas with searchText would list the record; its tags are then cut to the ones that list
        carries (only those containing the text, unless the name does). Matched as GetIdeas matches; an
        empty text lists every record unchanged. Any thread; reads nothing. */
    [[nodiscard]] virtual bool MatchesSearch(IdeaInfo& record, const std::string& searchText) = 0;

    /** Always true: names need not be unique. */
    virtual bool IsNameAvailable(const std::string& name) = 0;

    /** Inserts every tag name of the library into out; kResult_Error when the library could not be read. */
    [[nodiscard]] virtual Result GetAllTags(std::set<std::string>& out) = 0;

    /** Where the library file was moved, once: when it could not be read as a library at its opening and a new,
        empty one took its place (the next reconciliation refills it). Empty afterwards, and when it was read. */
    virtual std::string TakeSetAsideLibrary() { return {}; }
    /** The library file, once, when it was left unopened because a newer version wrote it in a form this one
        cannot use (the library is then unavailable). Empty afterwards, and when it was opened. */
    virtual std::string TakeNewerLibrary() { return {}; }

    /** Register on the message thread; a listener removes itself before it is destroyed. */
    virtual void AddListener(Listener* listener) = 0;
    virtual void RemoveListener(Listener* listener) = 0;

    virtual ~IDatabaseController() = default;
};

} // namespace nr
