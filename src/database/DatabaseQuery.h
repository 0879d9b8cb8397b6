#pragma once

#include "database/DatabaseHandle.h"
#include "database/DbValue.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace NRDatabase
{

/** Column numbers of the idea and tag queries. */
enum ColumnId
{
    kColumn_IdeasId = 1,
    kColumn_IdeasUuid = 2,
    kColumn_IdeasFilename = 3,
    kColumn_IdeasName = 4,
    kColumn_IdeasNotes = 5,
    kColumn_IdeasColor = 6,
    kColumn_IdeasTrackCount = 7,
    kColumn_IdeasDuration = 8,
    kColumn_IdeasTempo = 9,
    kColumn_IdeasTimeSigTop = 10,
    kColumn_IdeasTimeSigBottom = 11,
    kColumn_IdeasModTime = 12,
    kColumn_IdeasCreationTime = 13,
    kColumn_IdeasIcon = 14,
    kColumn_IdeasTimesSaved = 15,
    kColumn_TagsId = 16,
    kColumn_TagsName = 17,
    kColumn_IdeasTagsIdeaId = 18,
    kColumn_IdeasTagsTagId = 19
};

enum TableId
{
    kTable_Ideas = 0,
    kTable_Tags = 1,
    kTable_IdeasTags = 2
};

/** Column text of a ColumnId; empty for any other number. */
std::string ColumnName(int columnId);
/** ColumnId of a table and column pair; 0 when the pair is not listed. */
int ColumnIdOf(const std::string& table, const std::string& column);
/** "ideas", "tags", "ideas_tags" for 0, 1, 2; empty otherwise. */
std::string TableName(int tableId);

struct WhereTerm
{
    std::string column;
    DbValue value;
    std::string table;
    bool like = false;   // LIKE instead of =; the value keeps its wildcards
    bool orWith = false; // joined to the previous condition with OR; ignored on the first
};

struct ColumnRef
{
    std::string table;
    std::string column;
};

struct JoinTerm
{
    enum Kind
    {
        kInner = 0,
        kLeft = 1,
        kRight = 2,
        kFull = 3
    };
    std::string leftTable, leftColumn, rightTable, rightColumn;
    int kind = kLeft;
    std::vector<ColumnRef> columns; // listed by the select after its own columns
};

struct OrderTerm
{
    std::string column; // qualified: table.column
    bool descending = false;
    bool nocase = false;
};

using DbRow = std::vector<DbValue>;
using DbRows = std::vector<DbRow>;
using ColumnValues = std::vector<std::pair<std::string, DbValue>>;

/** Statement text with "?" where each value goes, and the values in the order of their placeholders. */
struct BoundStatement
{
    std::string text;
    std::vector<DbValue> params;
};

/** How an insert treats a row that clashes with a stored one. */
enum class InsertConflict
{
    Ignore,       // INSERT OR IGNORE: the stored row stays
    UpdateByFirst // the stored row with the same first column is updated in place; any other clash fails
};

// Statement composition (no database work).
BoundStatement ComposeSelect(const std::string& table, const std::vector<std::string>& columns,
                             const std::vector<WhereTerm>* where, const std::vector<JoinTerm>* joins,
                             const std::vector<OrderTerm>* orders, bool distinct);
/** Appends " WHERE " and the conditions, qualified with their table. */
void BuildWhere(BoundStatement& statement, const std::vector<WhereTerm>& where);
/** Appends " ORDER BY " and the keys; nothing for no keys. */
void BuildOrderBy(BoundStatement& statement, const std::vector<OrderTerm>& orders);
/** Empty text for an empty row list. */
BoundStatement ComposeInsert(const std::string& table, const std::vector<std::string>& columns, const DbRows& rows,
                             InsertConflict conflict);
BoundStatement ComposeUpdate(const std::string& table, const ColumnValues& values, const std::vector<WhereTerm>* where);
BoundStatement ComposeDelete(const std::string& table, const std::vector<WhereTerm>* where);

enum class SelectOutcome
{
    Rows,   // ran and returned at least one row
    NoRows, // ran and returned nothing
    Failed  // could not be prepared or run (busy past the retries, not a database, ...)
};

// Statement execution. A busy database file is retried: after SQLITE_BUSY the step is repeated every
// 250 ms, at most 10 times. Every statement is finalised before these return.
/** The row a select has stepped to, valid only inside the row callback of RunSelectEach. */
class SelectRow
{
public:
    explicit SelectRow(sqlite3_stmt* statement) : stmt(statement) {}
    int ColumnCount() const;
    /** The cell as RunSelect stores it: integers as 64-bit, reals as doubles, text (and NULL as empty text). */
    DbValue Cell(int column) const;
    /** The cell converted as Cell(column).ToInt(), ToUnsigned(), ToInt64(), ToDouble() and TakeText() would
        convert it, read straight from SQLite when the stored kind needs no conversion. */
    std::int32_t Int(int column) const;
    std::uint32_t Unsigned(int column) const;
    std::int64_t Int64(int column) const;
    double Double(int column) const;
    std::string Text(int column) const;
    /** Text(column) without a copy: a view of SQLite's own bytes (valid until the next step) when the cell is
        stored as text, otherwise the converted text put in spare. */
    std::string_view TextView(int column, std::string& spare) const;

private:
    sqlite3_stmt* stmt;
};

/** Steps a select and hands each row to onRow as SQLite produces it, copying nothing (readers that build
    their own records need no row table). onRow returns false to stop early. */
SelectOutcome RunSelectEach(const DatabaseHandle* handle, const BoundStatement& statement,
                            const std::function<bool(const SelectRow&)>& onRow);
/** Reads the rows of a select; with maxRows above 0 it stops stepping after that many (for existence and
    first-row look-ups, which need not walk the rest of the result). */
SelectOutcome RunSelect(const DatabaseHandle* handle, const BoundStatement& statement, DbRows& rows,
                        std::size_t maxRows = 0);
/** True when the statement completed; changes receives the rows it changed. */
bool RunChange(const DatabaseHandle* handle, const BoundStatement& statement, int* changes = nullptr);

SelectOutcome BuildSelect(const DatabaseHandle* handle, const std::string& table,
                          const std::vector<std::string>& columns, const std::vector<WhereTerm>* where,
                          const std::vector<JoinTerm>* joins, const std::vector<OrderTerm>* orders, DbRows& rows,
                          bool distinct, std::size_t maxRows = 0);
/** False for an empty row list. Rows are split over several statements when they need more parameters
    than SQLite takes in one. */
bool BuildInsert(const DatabaseHandle* handle, const std::string& table, const std::vector<std::string>& columns,
                 const DbRows& rows, InsertConflict conflict);
bool BuildUpdate(const DatabaseHandle* handle, const std::string& table, const ColumnValues& values,
                 const std::vector<WhereTerm>* where, int* changes = nullptr);
bool BuildDelete(const DatabaseHandle* handle, const std::string& table, const std::vector<WhereTerm>* where);

/** One write transaction (BEGIN IMMEDIATE, so the write lock is taken, with the busy retry, before any
    statement runs). Rolled back unless Commit succeeded. The store serialises its operations, so no
    other statement joins it. Begun inside another transaction, it is a savepoint of that one: its commit
    keeps its writes for the enclosing commit, its rollback undoes only them. */
class Transaction
{
public:
    explicit Transaction(const DatabaseHandle* handle);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool IsActive() const { return active; }
    /** False (and rolled back) when the commit failed. */
    [[nodiscard]] bool Commit();
    void Rollback();

private:
    const DatabaseHandle* handle;
    bool active = false;
    bool nested = false;
};

/** A query on one table with its conditions; used once, on the stack of one store operation. */
class CBaseDatabaseQuery
{
public:
    CBaseDatabaseQuery(const DatabaseHandle* handle, std::string table);
    virtual ~CBaseDatabaseQuery() = default;

    /** Appends a condition on column (a ColumnId) of the query's own table. */
    void AddWhere(int columnId, DbValue value, bool like = false, bool orWith = false);

protected:
    const DatabaseHandle* handle;
    std::string table;
    std::vector<WhereTerm> where;
};

} // namespace NRDatabase

namespace nr
{
struct IdeaInfo;
}

namespace NRDatabase
{

class CBaseSelectQuery : public CBaseDatabaseQuery
{
public:
    using CBaseDatabaseQuery::CBaseDatabaseQuery;
    ~CBaseSelectQuery() override = default;

    /** 0 a record was produced, 21 the rows are used up, 1 the query failed or found nothing
        (HasFailed tells which). The statement runs on the first call. */
    virtual unsigned Next(nr::IdeaInfo& out) = 0;

    /** True when the statement could not be run or read: an error, not an empty result. */
    bool HasFailed() const { return failed; }

    /** Adds a sort key; columns 1-15 belong to ideas, the others to tags. */
    void AddOrderBy(int columnId, bool descending, bool nocase);
    /** The key of a SortOrder code, then the uuid for ideas with equal keys; any other code adds none. */
    void SetSortOrder(int sortOrder);

protected:
    bool distinct = false;
    bool ran = false;
    bool failed = false;
    std::vector<JoinTerm> joins;
    std::vector<OrderTerm> orders;
};

} // namespace NRDatabase
