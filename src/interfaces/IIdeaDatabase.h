#pragma once

#include "interfaces/IdeaInfo.h"
#include "interfaces/NRTypes.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace NRDatabase
{

/** The SQLite store of the idea library: one connection, its schema and the idea and tag queries.
    Codes: 0 success, 1 failure; lists and sets given as out-arguments are appended to, never cleared.
    Every value reaches SQLite as a bound parameter. */
struct IIdeaDatabase
{
    virtual ~IIdeaDatabase() = default;

    /** 0 with the stored schema version; 1 without a connection or without the version row. The time
        output is always 0. */
    [[nodiscard]] virtual nr::Result GetDatabaseInfo(int& schemaVersion, std::int64_t& time) = 0;

    /** Destroys the store (closes the connection). */
    virtual void Release() = 0;

    /** Writes the row keyed by uuid (a stored uuid is updated in place) and its tags, in one transaction.
        1 when a unique column other than the uuid clashes with another idea. */
    [[nodiscard]] virtual nr::Result InsertIdea(const nr::IdeaInfo& info, bool lookUpFirst) = 0;

    /** InsertIdea for every record, in one transaction. 1 for an empty list; 1 when a record clashed with
        another idea (that record is skipped, the others are kept); 1 with nothing written when the store
        itself failed. */
    [[nodiscard]] virtual nr::Result InsertIdeas(const std::vector<nr::IdeaInfo>& infos) = 0;

    /** 0 when the delete ran, even when no row had that uuid. */
    [[nodiscard]] virtual nr::Result DeleteIdea(const std::string& uuid) = 0;

    /** Rewrites the row of info.uuid and its tags in one transaction; 1 when no row changed (unknown uuid,
        or the file name of another idea). */
    [[nodiscard]] virtual nr::Result UpdateIdea(const nr::IdeaInfo& info) = 0;

    /** 0 with every idea (possibly none), 1 when the library could not be read. The text is not used. */
    [[nodiscard]] virtual nr::Result SelectAllIdeas(std::vector<nr::IdeaInfo>& out, int sortOrder,
                                                    const std::string& unused) = 0;

    /** 0 found (every stored column set, the tags added to out's set, the file flags untouched), 1 not found
        (out unchanged), 11 when the library could not be read. */
    [[nodiscard]] virtual nr::Result SelectIdeaByUuid(const std::string& uuid, nr::IdeaInfo& out) = 0;

    /** Ideas with a tag containing text (LIKE). 0, or 1 when the library could not be read. */
    [[nodiscard]] virtual nr::Result SearchIdeasByTag(const std::string& text, std::vector<nr::IdeaInfo>& out) = 0;

    /** Ideas whose name or a tag contains text (LIKE); an idea found only through tags carries only the
        matching tags. 0, or 1 when the library could not be read. */
    [[nodiscard]] virtual nr::Result SearchIdeas(const std::string& text, int sortOrder,
                                                 std::vector<nr::IdeaInfo>& out) = 0;

    [[nodiscard]] virtual nr::Result SelectAllTags(std::set<std::string>& out) = 0;
    [[nodiscard]] virtual nr::Result SelectTagsLike(const std::string& text, std::set<std::string>& out) = 0;
};

} // namespace NRDatabase
