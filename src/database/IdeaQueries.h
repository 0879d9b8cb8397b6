#pragma once

#include "database/DatabaseQuery.h"

#include "interfaces/IdeaInfo.h"
#include "interfaces/IdeaList.h"
#include "interfaces/NRTypes.h"

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace NRDatabase
{

/** Reads idea records with their tags: ideas LEFT JOIN ideas_tags LEFT JOIN tags, one record per idea
    merged from its rows. */
class CIdeaSelect : public CBaseSelectQuery
{
public:
    explicit CIdeaSelect(const DatabaseHandle* handle);
    ~CIdeaSelect() override = default;

    /** Fills out with the next idea; its tags are added to out.tags (not cleared first).
        0 a record, 21 no more records, 1 failure or no rows at all. */
    unsigned Next(nr::IdeaInfo& out) override;
    /** Appends every (remaining) record to out, built in place from the rows as SQLite steps them.
        0 when the query ran (also with no rows), 1 when it failed. */
    unsigned ReadAll(std::vector<nr::IdeaInfo>& out);
    /** The records ReadAll would append, as compact records: their texts copied from the statement into one
        text arena the list then keeps, the tags packed in byte order. Once per select. 0 when the query ran,
        1 when it failed (nothing appended). */
    unsigned ReadList(nr::IdeaList& out);

    /** Appends the first count records of the list this select gives in its sort order (SetSortOrder), read
        without the rest: the ideas' rows up to count (an index per order makes that a short walk), then
        their tags. With a search text, only the ideas whose name or a tag contains it (LIKE), each with the
        tags MatchesIdeaSearch leaves, as SearchIdeas lists them. Ignores the select's conditions.
        0, or 1 when the library could not be read (nothing appended). */
    unsigned ReadFirst(std::vector<nr::IdeaInfo>& out, std::size_t count, const std::string& searchText);

    /** Condition tags.name LIKE pattern. */
    void AddTagFilter(const std::string& pattern, bool orWith = false);

private:
    void AddJoins();
    /** Runs the statement, appending one record per idea id to out; false when the query failed. */
    bool Run(std::vector<nr::IdeaInfo>& out);
    /** Steps the statement, one record per idea id in order of first appearance, numbered from firstPosition:
        reserve(rows) before, when the whole table is read; add(row) at an idea's first row (it is the next
        position); tag(position, row) at every row of that idea. False when the query failed or was stopped. */
    bool Step(std::size_t firstPosition, const std::function<void(std::size_t)>& reserve,
              const std::function<void(const SelectRow&)>& add,
              const std::function<void(std::size_t, const SelectRow&)>& tag);
    /** Sets the record's field of columnId from the row's cell in column. */
    static void ApplyColumn(nr::IdeaInfo& info, int columnId, const SelectRow& row, int column);

    std::vector<int> columnIds; // ColumnId of each idea column, in select order
    std::vector<nr::IdeaInfo> records;
    std::size_t next = 0;
};

/** Reads tag names. */
class CTagSelect : public CBaseDatabaseQuery
{
public:
    explicit CTagSelect(const DatabaseHandle* handle);
    ~CTagSelect() override = default;

    /** 0 a name, 21 no more names, 1 failure or no rows at all. */
    unsigned Next(std::string* out);
    bool HasFailed() const { return failed; }

private:
    bool ran = false;
    bool distinct = false;
    bool failed = false;
    std::vector<std::string> columns;
    DbRows rows;
    std::size_t next = 0;
};

/** Writes idea rows and their tag links. Each operation runs in one transaction: either the row and all its
    links are written, or nothing. */
class CIdeaInsert : public CBaseDatabaseQuery
{
public:
    explicit CIdeaInsert(const DatabaseHandle* handle);
    ~CIdeaInsert() override = default;

    [[nodiscard]] nr::Result InsertOne(const nr::IdeaInfo& info, bool lookUpFirst);
    /** written, when given, receives one flag per record: whether its row was written. Without
        collectGarbage the tags no idea uses stay for the caller to collect. */
    [[nodiscard]] nr::Result InsertMany(const std::vector<nr::IdeaInfo>& infos, std::vector<bool>* written = nullptr,
                                        bool collectGarbage = true);
    [[nodiscard]] nr::Result Update(const nr::IdeaInfo& info, bool collectGarbage = true);

    /** Replaces the links of the idea with uuid by the given tags (tags made when missing, matched without
        regard to case), then removes tags no idea uses when collectGarbage. Runs inside the caller's
        transaction. 0, or 1 when a tag or link could not be written. */
    [[nodiscard]] nr::Result WriteTags(const std::string& uuid, const std::set<std::string>& tags,
                                       bool collectGarbage = true);

    /** Deletes the tags no idea uses. */
    void CollectUnusedTags();

    /** The fourteen written columns, uuid first. */
    static const std::vector<std::string>& WrittenColumns();
    static DbRow RowOf(const nr::IdeaInfo& info);
};

class CIdeaDelete : public CBaseDatabaseQuery
{
public:
    explicit CIdeaDelete(const DatabaseHandle* handle);
    ~CIdeaDelete() override = default;

    /** Deletes the row of uuid (its links go with it). 0 when the statement ran, also for no row. */
    [[nodiscard]] nr::Result Delete(const std::string& uuid);
};

/** True when an idea search for text lists the record: its name or one of its tags is LIKE "%" + text + "%"
    (ASCII case ignored, "%" and "_" wildcards), as SearchIdeas matches them. The record's tags are then cut
    to the ones that search reads with it: all of them when the name matches, else only the matching ones.
    An empty text lists every record unchanged. Reads no database. */
bool MatchesIdeaSearch(nr::IdeaInfo& record, const std::string& text);

} // namespace NRDatabase
