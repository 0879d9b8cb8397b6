#pragma once

#include "interfaces/IdeaInfo.h"
#include "interfaces/IdeaList.h"
#include "interfaces/NRTypes.h"
#include "interfaces/ResultCodes.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace NRDatabase
{

/** The SQLite store of the idea library: one connection, its schema and the idea and tag queries.
    Codes: kResult_Success, or kResult_Error for a failure; lists and sets given as out-arguments are
    appended to, never cleared.
    Every value reaches SQLite as a bound parameter. */
struct IIdeaDatabase
{
    virtual ~IIdeaDatabase() = default;

    /** kResult_Success with the stored schema version; kResult_Error without a connection or without the
        version row. The time output is always 0. */
    [[nodiscard]] virtual nr::Result GetDatabaseInfo(int& schemaVersion, std::int64_t& time) = 0;

    /** Destroys the store (closes the connection). */
    virtual void Release() = 0;

    /** Writes the row keyed by uuid (a stored uuid is updated in place) and its tags, in one transaction.
        kResult_Error when a unique column other than the uuid clashes with another idea. */
    [[nodiscard]] virtual nr::Result InsertIdea(const nr::IdeaInfo& info, bool lookUpFirst) = 0;

    /** InsertIdea for every record, in one transaction. kResult_Error for an empty list, when a record
        clashed with another idea (that record is skipped, the others are kept), and with nothing written
        when the store itself failed. */
    [[nodiscard]] virtual nr::Result InsertIdeas(const std::vector<nr::IdeaInfo>& infos) = 0;

    /** kResult_Success when the delete ran, even when no row had that uuid. */
    [[nodiscard]] virtual nr::Result DeleteIdea(const std::string& uuid) = 0;

    /** Rewrites the row of info.uuid and its tags in one transaction; kResult_Error when no row changed
        (unknown uuid, or the file name of another idea). */
    [[nodiscard]] virtual nr::Result UpdateIdea(const nr::IdeaInfo& info) = 0;

    /** kResult_Success with every idea (possibly none), kResult_Error when the library could not be read.
        The text is not used. */
    [[nodiscard]] virtual nr::Result SelectAllIdeas(std::vector<nr::IdeaInfo>& out, int sortOrder,
                                                    const std::string& unused) = 0;

    /** kResult_Success when found (every stored column set, the tags added to out's set, the file flags
        untouched), kResult_Error when not found (out unchanged), kResult_NotReadable when the library could
        not be read. */
    [[nodiscard]] virtual nr::Result SelectIdeaByUuid(const std::string& uuid, nr::IdeaInfo& out) = 0;

    /** Ideas with a tag containing text (LIKE). kResult_Error when the library could not be read. */
    [[nodiscard]] virtual nr::Result SearchIdeasByTag(const std::string& text, std::vector<nr::IdeaInfo>& out) = 0;

    /** Ideas whose name or a tag contains text (LIKE); an idea found only through tags carries only the
        matching tags. kResult_Error when the library could not be read. */
    [[nodiscard]] virtual nr::Result SearchIdeas(const std::string& text, int sortOrder,
                                                 std::vector<nr::IdeaInfo>& out) = 0;

    /** The first count ideas of the list SelectAllIdeas (empty text) or SearchIdeas gives in sortOrder (1-10),
        with the same tags, read without the rest. kResult_NotImpl for any other order, or when the store cannot;
        kResult_Error when the library could not be read (nothing appended). */
    [[nodiscard]] virtual nr::Result SelectFirstIdeas(std::vector<nr::IdeaInfo>& out, int sortOrder,
                                                      const std::string& text, std::size_t count)
    {
        (void)out, (void)sortOrder, (void)text, (void)count;
        return nr::kResult_NotImpl;
    }

    /** The whole list SelectAllIdeas (empty text) or SearchIdeas gives, appended to out as compact records, read
        straight from the statement. kResult_NotImpl when the store cannot (the caller reads the records instead);
        kResult_Error when the library could not be read (nothing appended). */
    [[nodiscard]] virtual nr::Result SelectIdeaList(nr::IdeaList& out, int sortOrder, const std::string& text)
    {
        (void)out, (void)sortOrder, (void)text;
        return nr::kResult_NotImpl;
    }

    /** The writes of one reconciliation in one transaction: each record of updates rewritten as UpdateIdea
        does, the records of inserts written as InsertIdeas does, the rows of deletes deleted; the tags no
        idea uses are collected once, after the rewrites and inserts. A write that fails (a clash with another
        idea) is skipped and the others kept: kResult_Incomplete then. kResult_Error with nothing written when
        the transaction itself fails or the inserts as a whole failed. written receives (appended) the uuid of every row
       rewritten, inserted or deleted. */
    [[nodiscard]] virtual nr::Result WriteReconciliation(const std::vector<nr::IdeaInfo>& updates,
                                                         const std::vector<nr::IdeaInfo>& inserts,
                                                         const std::vector<std::string>& deletes,
                                                         std::vector<std::string>& written) = 0;

    /** Where a library file that could not be read as one was moved when the store made a new one in its
        place (at its opening); empty when none was. */
    virtual std::string GetSetAsidePath() const { return {}; }
    /** The library file when it was left unopened, as it is, because a newer version wrote it in a form this
        one cannot use; empty when it was opened (or could not be for another reason). */
    virtual std::string GetNewerLibraryPath() const { return {}; }

    /** A text that changes with every write any connection (any process) commits to the library file, and with
        the file itself (a library set aside and made anew); empty when the store cannot tell (a library in
        memory, one that cannot be read now). Two equal texts mean no write came between them. */
    virtual std::string GetChangeStamp() { return {}; }

    [[nodiscard]] virtual nr::Result SelectAllTags(std::set<std::string>& out) = 0;
    [[nodiscard]] virtual nr::Result SelectTagsLike(const std::string& text, std::set<std::string>& out) = 0;
};

} // namespace NRDatabase
