/*
 * Turns table names, columns, conditions and sort keys into SQL text with placeholders, then
 * prepares, binds, steps and finalises it on the store's SQLite connection. The Compose functions
 * touch no database, and the Build functions pass their output to RunSelect or RunChange, so text
 * and values travel together in one BoundStatement. Selects and changes share Prepare and the busy
 * retry. StopWatch lets a background job end a long select, and Transaction sends its own BEGIN,
 * SAVEPOINT and COMMIT through RunChange. The query base classes gather conditions and sort keys
 * for derived queries to run.
 */
#include "database/DatabaseQuery.h"

#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/Debug.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace NRDatabase
{

namespace
{

// The strings are literals with static lifetime, so entries can hold plain pointers and the table
// can be constexpr.
struct ColumnEntry
{
    int id;
    const char* table;
    const char* column;
};

// Both lookups below scan this list from the top. Column names repeat between tables ("id" and
// "name" are in ideas and in tags), so going from text to number needs the table as well. A
// ColumnId without an entry here has no text.
constexpr ColumnEntry kColumns[] = {
    {kColumn_IdeasId, "ideas", "id"},
    {kColumn_IdeasUuid, "ideas", "uuid"},
    {kColumn_IdeasFilename, "ideas", "filename"},
    {kColumn_IdeasName, "ideas", "name"},
    {kColumn_IdeasNotes, "ideas", "notes"},
    {kColumn_IdeasColor, "ideas", "color"},
    {kColumn_IdeasTrackCount, "ideas", "track_count"},
    {kColumn_IdeasDuration, "ideas", "duration"},
    {kColumn_IdeasTempo, "ideas", "tempo"},
    {kColumn_IdeasTimeSigTop, "ideas", "time_sig_top"},
    {kColumn_IdeasTimeSigBottom, "ideas", "time_sig_bottom"},
    {kColumn_IdeasModTime, "ideas", "mod_time"},
    {kColumn_IdeasCreationTime, "ideas", "creation_time"},
    {kColumn_IdeasIcon, "ideas", "icon"},
    {kColumn_IdeasTimesSaved, "ideas", "times_saved"},
    {kColumn_TagsId, "tags", "id"},
    {kColumn_TagsName, "tags", "name"},
    {kColumn_IdeasTagsIdeaId, "ideas_tags", "idea_id"},
    {kColumn_IdeasTagsTagId, "ideas_tags", "tag_id"},
};

// With kBusyWait this bounds the sleeping at 10 * 250 ms = 2.5 s for one statement, on top of the
// time the steps themselves take.
constexpr int kBusyWaits = 10;
constexpr auto kBusyWait = std::chrono::milliseconds(250);

// sqlite3_errmsg describes the latest failed call on the connection, so callers log before they
// finalise the statement or run another one.
void LogFailure(const char* where, sqlite3* db, const std::string& sql)
{
    std::ostringstream s;
    s << "NRDatabase::" << where << ": " << (db != nullptr ? sqlite3_errmsg(db) : "no connection") << " in \"" << sql
      << "\"";
    nr::dbg_message(s);
}

// Fills the placeholders from left to right, so params must be in the order the "?" marks were
// written. Stops at the first value SQLite refuses; Prepare then discards the statement.
bool BindAll(sqlite3_stmt* stmt, const std::vector<DbValue>& params)
{
    // SQLite numbers placeholders from 1, not 0.
    int index = 1;
    for (const DbValue& v : params)
    {
        int rc = SQLITE_OK;
        switch (v.GetKind())
        {
        case DbValue::kInt32:
            rc = sqlite3_bind_int(stmt, index, v.ToInt());
            break;
        case DbValue::kUInt32:
            // Goes through 64 bits because SQLite integers are signed: 4294967295 bound as a
            // 32-bit int would be stored as -1.
            rc = sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v.ToUnsigned()));
            break;
        case DbValue::kDouble:
            rc = sqlite3_bind_double(stmt, index, v.DoubleValue());
            break;
        case DbValue::kInt64:
            rc = sqlite3_bind_int64(stmt, index, v.ToInt64());
            break;
        case DbValue::kText:
            // The explicit length keeps text with embedded zero bytes whole, and SQLITE_TRANSIENT
            // makes SQLite take its own copy, so the DbValue need not outlive the bind.
            rc = sqlite3_bind_text64(stmt, index, v.TextValue().data(), v.TextValue().size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        if (rc != SQLITE_OK)
            return false;
        ++index;
    }
    return true;
}

/** Prepares and binds; null on failure (logged). */
sqlite3_stmt* Prepare(const DatabaseHandle* handle, const BoundStatement& statement, const char* where)
{
    // Returns without logging. The empty text check is what turns an insert composed from no rows
    // into a plain failure.
    if (handle == nullptr || handle->connection == nullptr || statement.text.empty())
        return nullptr;
    sqlite3_stmt* stmt = nullptr;
    // SQLite reports success with a null statement when the text holds nothing to run, so stmt is
    // tested separately, and before BindAll uses it.
    if (sqlite3_prepare_v2(handle->connection, statement.text.c_str(), -1, &stmt, nullptr) != SQLITE_OK ||
        stmt == nullptr || !BindAll(stmt, statement.params))
    {
        LogFailure(where, handle->connection, statement.text);
        // Finalising null does nothing, so this one path serves a failed prepare as well as a
        // failed bind.
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

/** Steps, repeating while the file is busy: at most 10 waits of 250 ms (blocks the calling thread), none once the
    job it runs in was asked to stop. */
int StepWithBusyRetry(sqlite3_stmt* stmt)
{
    int rc = sqlite3_step(stmt);
    // Results other than SQLITE_BUSY leave at once. The stop is looked at before each wait, so a
    // request made during a sleep takes effect after that sleep and one more step.
    for (int waits = 0; rc == SQLITE_BUSY && waits < kBusyWaits && !nr::BackgroundJob::CurrentShouldStop(); ++waits)
    {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + kBusyWait);
        rc = sqlite3_step(stmt);
    }
    return rc;
}

// Goes by the type stored in this cell, not the column's declared type, since SQLite lets rows of
// one column differ.
DbValue ReadCell(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column))
    {
    case SQLITE_INTEGER:
        return DbValue(static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return DbValue(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
    {
        // The text is fetched before its length: the first call may convert the cell to UTF-8, and
        // sqlite3_column_bytes then counts the converted bytes.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const int bytes = sqlite3_column_bytes(stmt, column);
        return DbValue(std::string(text != nullptr ? text : "", static_cast<std::size_t>(bytes)));
    }
    case SQLITE_NULL:
        // A reader therefore cannot tell NULL from stored empty text.
        return DbValue(std::string());
    default: // BLOB: never written by this program
        return DbValue(std::int32_t(0));
    }
}

// Writes the terms without parentheses, and SQL binds AND tighter than OR: terms a, b with orWith,
// and c give "a OR b AND c", read as a OR (b AND c). With useOr false, orWith is ignored and the
// terms are joined by AND.
void AppendConditions(BoundStatement& s, const std::vector<WhereTerm>& where, bool qualified, bool useOr)
{
    for (std::size_t i = 0; i < where.size(); ++i)
    {
        const WhereTerm& t = where[i];
        if (i > 0)
            s.text += (useOr && t.orWith) ? " OR " : " AND ";
        if (qualified)
            s.text += t.table + ".";
        s.text += t.column + (t.like ? " LIKE ?" : " = ?");
        // Pushed in the same pass that writes the "?", which keeps values and placeholders in
        // step.
        s.params.push_back(t.value);
    }
}

} // namespace

std::string ColumnName(int columnId)
{
    for (const auto& c : kColumns)
        if (c.id == columnId)
            return c.column;
    return {};
}

// Column numbers start at 1, so 0 cannot be mistaken for a listed column.
int ColumnIdOf(const std::string& table, const std::string& column)
{
    for (const auto& c : kColumns)
        if (table == c.table && column == c.column)
            return c.id;
    return 0;
}

std::string TableName(int tableId)
{
    switch (tableId)
    {
    case kTable_Ideas:
        return "ideas";
    case kTable_Tags:
        return "tags";
    case kTable_IdeasTags:
        return "ideas_tags";
    default:
        return {};
    }
}

// Selecting uuid from ideas with one condition on name gives "SELECT ideas.uuid FROM ideas WHERE
// ideas.name = ?;". Table and column names go into the text unquoted, so they must be plain
// identifiers; condition values are bound. The null pointers for where, joins and orders mean
// none.
BoundStatement ComposeSelect(const std::string& table, const std::vector<std::string>& columns,
                             const std::vector<WhereTerm>* where, const std::vector<JoinTerm>* joins,
                             const std::vector<OrderTerm>* orders, bool distinct)
{
    BoundStatement s;
    s.text = "SELECT ";
    if (distinct)
        s.text += "DISTINCT ";
    // The joins' own column lists are used only when columns is not empty; otherwise "*" already
    // returns the columns of the joined tables too.
    if (!columns.empty())
    {
        for (const auto& c : columns)
            s.text += table + "." + c + ",";
        if (joins != nullptr)
            for (const auto& j : *joins)
                for (const auto& ref : j.columns)
                    s.text += ref.table + "." + ref.column + ",";
        // Overwrites the comma left by the last column with the space that FROM needs.
        s.text.back() = ' ';
    }
    else
    {
        s.text += "* ";
    }
    s.text += "FROM " + table;
    if (joins != nullptr && !joins->empty())
    {
        s.text += " ";
        // Indexed by JoinTerm::Kind, so the order must match that enum. A kind outside 0 to 3
        // leaves a bare JOIN, which SQLite treats as an inner join.
        static const char* const kKinds[] = {"INNER ", "LEFT ", "RIGHT ", "FULL "};
        for (const auto& j : *joins)
        {
            if (j.kind >= 0 && j.kind <= 3)
                s.text += kKinds[j.kind];
            s.text += "JOIN " + j.rightTable + " ON " + j.leftTable + "." + j.leftColumn + " == " + j.rightTable + "." +
                      j.rightColumn + " ";
        }
        // Drops the last join's trailing space, because the WHERE and ORDER BY parts start with
        // their own.
        s.text.pop_back();
    }
    if (where != nullptr && !where->empty())
        BuildWhere(s, *where);
    if (orders != nullptr)
        BuildOrderBy(s, *orders);
    s.text += ";";
    return s;
}

// Keys rank in list order. A name key followed by a uuid key gives " ORDER BY ideas.name COLLATE
// NOCASE ASC,ideas.uuid ASC".
void BuildOrderBy(BoundStatement& statement, const std::vector<OrderTerm>& orders)
{
    if (orders.empty())
        return;
    statement.text += " ORDER BY ";
    for (const auto& o : orders)
        statement.text += o.column + " " + (o.nocase ? "COLLATE NOCASE " : "") + (o.descending ? "DESC" : "ASC") + ",";
    statement.text.pop_back();
}

// Needs at least one term, since the keyword is written regardless; ComposeSelect checks this
// first.
void BuildWhere(BoundStatement& statement, const std::vector<WhereTerm>& where)
{
    statement.text += " WHERE ";
    AppendConditions(statement, where, true, true);
}

namespace
{

/** The insert of rows [first, last): BuildInsert composes its statements over slices of the caller's rows. */
BoundStatement ComposeInsertRange(const std::string& table, const std::vector<std::string>& columns,
                                  DbRows::const_iterator first, DbRows::const_iterator last, InsertConflict conflict)
{
    BoundStatement s;
    // The empty statement returned here is refused by Prepare, so nothing reaches the database.
    if (first == last || columns.empty())
        return s;
    s.text = std::string(conflict == InsertConflict::Ignore ? "INSERT OR IGNORE INTO " : "INSERT INTO ") + table + " (";
    for (const auto& c : columns)
        s.text += c + ",";
    s.text.back() = ')';
    s.text += " VALUES ";
    // Two rows of two columns become "(?,?), (?,?)". A row must have as many cells as there are
    // columns, or SQLite rejects the whole statement.
    for (auto row = first; row != last; ++row)
    {
        s.text += "(";
        for (const auto& v : *row)
        {
            s.text += "?,";
            s.params.push_back(v);
        }
        if (s.text.back() == ',')
            s.text.pop_back();
        s.text += "), ";
    }
    // Cuts the ", " after the last row.
    s.text.resize(s.text.size() - 2);
    if (conflict == InsertConflict::UpdateByFirst)
    {
        // Keyed by the first column: a stored row with that key is updated in place (its id and links stay);
        // a clash on any other unique column fails the statement instead of deleting the other row.
        s.text += " ON CONFLICT(" + columns.front() + ") DO UPDATE SET ";
        // Starts at 1 because the first column is the key that matched and is already equal.
        // "excluded" is SQLite's name for the row that could not be inserted. The ON CONFLICT
        // clause needs a unique index or primary key on that first column.
        for (std::size_t i = 1; i < columns.size(); ++i)
            s.text += columns[i] + " = excluded." + columns[i] + ",";
        s.text.pop_back();
    }
    s.text += ";";
    return s;
}

} // namespace

// Puts all rows in one statement without regard to SQLite's parameter limit; BuildInsert does the
// splitting.
BoundStatement ComposeInsert(const std::string& table, const std::vector<std::string>& columns, const DbRows& rows,
                             InsertConflict conflict)
{
    return ComposeInsertRange(table, columns, rows.begin(), rows.end(), conflict);
}

// Setting name and tempo for one uuid gives "UPDATE OR IGNORE ideas SET name = ?,tempo = ? WHERE
// uuid = ?;", with the new values bound before the condition's. A row whose new values would break
// a unique constraint is skipped and the statement still succeeds, so only the change count shows
// it. A null where updates the whole table.
BoundStatement ComposeUpdate(const std::string& table, const ColumnValues& values, const std::vector<WhereTerm>* where)
{
    BoundStatement s;
    s.text = "UPDATE OR IGNORE " + table + " SET ";
    for (const auto& [column, value] : values)
    {
        s.text += column + " = ?,";
        s.params.push_back(value);
    }
    if (s.text.back() == ',')
        s.text.pop_back();
    if (where != nullptr)
    {
        s.text += " WHERE ";
        AppendConditions(s, *where, false, false);
    }
    s.text += ";";
    return s;
}

// A null or empty where deletes every row of the table.
BoundStatement ComposeDelete(const std::string& table, const std::vector<WhereTerm>* where)
{
    BoundStatement s;
    s.text = "DELETE FROM " + table;
    if (where != nullptr && !where->empty())
    {
        s.text += " WHERE ";
        AppendConditions(s, *where, false, false);
    }
    s.text += ";";
    return s;
}

int SelectRow::ColumnCount() const
{
    return sqlite3_column_count(stmt);
}

DbValue SelectRow::Cell(int column) const
{
    return ReadCell(stmt, column);
}

std::int32_t SelectRow::Int(int column) const
{
    // Keeps the low 32 bits instead of clamping: a stored 4294967295 reads as -1.
    if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(sqlite3_column_int64(stmt, column)));
    return Cell(column).ToInt();
}

std::uint32_t SelectRow::Unsigned(int column) const
{
    // The same narrowing as Int, read as unsigned: a stored -1 gives 4294967295.
    if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER)
        return static_cast<std::uint32_t>(sqlite3_column_int64(stmt, column));
    return Cell(column).ToUnsigned();
}

std::int64_t SelectRow::Int64(int column) const
{
    if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER)
        return sqlite3_column_int64(stmt, column);
    return Cell(column).ToInt64();
}

double SelectRow::Double(int column) const
{
    // A whole number may be stored as an integer, and then takes the converting path below.
    if (sqlite3_column_type(stmt, column) == SQLITE_FLOAT)
        return sqlite3_column_double(stmt, column);
    return Cell(column).ToDouble();
}

// The view may point into spare, so spare must outlive it and stay unchanged while the view is in
// use.
std::string_view SelectRow::TextView(int column, std::string& spare) const
{
    if (sqlite3_column_type(stmt, column) == SQLITE_TEXT)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        if (text != nullptr)
            return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    spare = Text(column);
    return spare;
}

std::string SelectRow::Text(int column) const
{
    if (sqlite3_column_type(stmt, column) == SQLITE_TEXT)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return std::string(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    return Cell(column).TakeText();
}

namespace
{

/** How many of SQLite's steps a select of a job runs between two looks at the job's stop: well under a
    millisecond's work. */
constexpr int kStepsBetweenStopChecks = 1000;

/** While a select runs in a job, SQLite looks at the job's stop every few of its steps and ends the select
    (SQLITE_INTERRUPT) once it is asked: the sort of a whole library before its first row stops as soon as the rows
    after it. Selects nest on one thread (a row's reader may run another): the outermost one watches. A select
    inside a write transaction is not watched: a write, once begun, ends as it would have. */
class StopWatch
{
public:
    explicit StopWatch(sqlite3* db) : connection(db), job(nr::BackgroundJob::Current())
    {
        // sqlite3_get_autocommit returns 0 while a transaction is open. When any of these
        // conditions holds, installed stays false and the destructor leaves the handler alone.
        if (connection == nullptr || job == nullptr || watching || sqlite3_get_autocommit(connection) == 0)
            return;
        watching = true;
        installed = true;
        // A connection has a single progress handler, so a nested select that installed its own
        // would replace the outer one, then remove it on leaving. The const_cast only meets
        // SQLite's void* signature; Asked restores the const.
        sqlite3_progress_handler(connection, kStepsBetweenStopChecks, &Asked,
                                 const_cast<void*>(static_cast<const void*>(job)));
    }
    ~StopWatch()
    {
        if (!installed)
            return;
        sqlite3_progress_handler(connection, 0, nullptr, nullptr);
        watching = false;
    }
    // A copy would carry installed along and remove the handler while the select is still running.
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

    /** True when the select ended because its job was asked to stop. */
    bool Stopped(int rc) const { return rc == SQLITE_INTERRUPT && job != nullptr && job->ShouldStop(); }

private:
    static int Asked(void* job) { return static_cast<const nr::BackgroundJob*>(job)->ShouldStop() ? 1 : 0; }

    sqlite3* const connection;
    // Set even when this watch installed nothing, so a nested select ended by the outer watch's
    // handler is still recognised by Stopped.
    const nr::BackgroundJob* const job;
    bool installed = false;
    // One flag per thread, because nesting is a matter of one thread's call stack.
    static thread_local bool watching;
};

thread_local bool StopWatch::watching = false;

} // namespace

SelectOutcome RunSelectEach(const DatabaseHandle* handle, const BoundStatement& statement,
                            const std::function<bool(const SelectRow&)>& onRow)
{
    sqlite3_stmt* stmt = Prepare(handle, statement, "RunSelect");
    if (stmt == nullptr)
        return SelectOutcome::Failed;
    // Must exist before the first step, where SQLite does any sorting, and it stays until the
    // function returns.
    const StopWatch stop(handle->connection);
    int rc = StepWithBusyRetry(stmt);
    SelectOutcome outcome = rc == SQLITE_ROW ? SelectOutcome::Rows : SelectOutcome::NoRows;
    const SelectRow row(stmt);
    while (rc == SQLITE_ROW)
    {
        if (!onRow(row))
        {
            // Stopping early counts as a complete read: the outcome stays Rows and nothing is
            // logged.
            rc = SQLITE_DONE;
            break;
        }
        // Only the first step has the busy retry. A busy result here ends the select as Failed,
        // since rows already handed out cannot be taken back.
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE)
    {
        // Rows handed out before the failure stay with the reader, but the result is not complete: report it (a
        // select its job stopped is no failure of the library).
        if (!stop.Stopped(rc))
            LogFailure("RunSelect", handle->connection, statement.text);
        outcome = SelectOutcome::Failed;
    }
    sqlite3_finalize(stmt);
    return outcome;
}

// Appends to rows without clearing it, and rows read before a failure remain there, so the outcome
// must be checked before they are used.
SelectOutcome RunSelect(const DatabaseHandle* handle, const BoundStatement& statement, DbRows& rows,
                        std::size_t maxRows)
{
    std::size_t read = 0;
    return RunSelectEach(handle, statement,
                         [&](const SelectRow& row)
                         {
                             const int count = row.ColumnCount();
                             DbRow cells;
                             cells.reserve(static_cast<std::size_t>(count));
                             for (int c = 0; c < count; ++c)
                                 cells.push_back(row.Cell(c));
                             rows.push_back(std::move(cells));
                             // With maxRows 1 the first row makes read 1, 1 < 1 is false, and
                             // stepping stops. With 0 the counter is not touched.
                             return maxRows == 0 || ++read < maxRows;
                         });
}

bool RunChange(const DatabaseHandle* handle, const BoundStatement& statement, int* changes)
{
    sqlite3_stmt* stmt = Prepare(handle, statement, "RunChange");
    // Returns before changes is written, so the caller's variable keeps its earlier value.
    if (stmt == nullptr)
        return false;
    const int rc = StepWithBusyRetry(stmt);
    // A statement that yields a row stops at SQLITE_ROW and counts as failed; this is for
    // statements without results.
    const bool done = rc == SQLITE_DONE;
    if (!done)
        LogFailure("RunChange", handle->connection, statement.text);
    if (changes != nullptr)
        *changes = done ? sqlite3_changes(handle->connection) : 0;
    sqlite3_finalize(stmt);
    return done;
}

SelectOutcome BuildSelect(const DatabaseHandle* handle, const std::string& table,
                          const std::vector<std::string>& columns, const std::vector<WhereTerm>* where,
                          const std::vector<JoinTerm>* joins, const std::vector<OrderTerm>* orders, DbRows& rows,
                          bool distinct, std::size_t maxRows)
{
    return RunSelect(handle, ComposeSelect(table, columns, where, joins, orders, distinct), rows, maxRows);
}

bool BuildInsert(const DatabaseHandle* handle, const std::string& table, const std::vector<std::string>& columns,
                 const DbRows& rows, InsertConflict conflict)
{
    if (rows.empty() || columns.empty() || handle == nullptr || handle->connection == nullptr)
        return false;
    // Passing -1 reads the limit without changing it.
    const int maxParams = sqlite3_limit(handle->connection, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // With a limit of 999 and 4 columns, 249 rows fit, so 600 rows go out as 249, 249 and 102. The
    // minimum of 1 keeps the loop advancing when there are more columns than parameters allowed.
    const std::size_t perStatement = std::max<std::size_t>(1, static_cast<std::size_t>(maxParams) / columns.size());
    for (std::size_t first = 0; first < rows.size(); first += perStatement)
    {
        const std::size_t last = std::min(rows.size(), first + perStatement);
        const BoundStatement statement =
            ComposeInsertRange(table, columns, rows.begin() + static_cast<std::ptrdiff_t>(first),
                               rows.begin() + static_cast<std::ptrdiff_t>(last), conflict);
        // Slices already run stay written, so a caller that needs all rows or none wraps this in a
        // Transaction.
        if (!RunChange(handle, statement))
            return false;
    }
    return true;
}

// True also when no row matched; changes is then 0.
bool BuildUpdate(const DatabaseHandle* handle, const std::string& table, const ColumnValues& values,
                 const std::vector<WhereTerm>* where, int* changes)
{
    return RunChange(handle, ComposeUpdate(table, values, where), changes);
}

bool BuildDelete(const DatabaseHandle* handle, const std::string& table, const std::vector<WhereTerm>* where)
{
    return RunChange(handle, ComposeDelete(table, where));
}

Transaction::Transaction(const DatabaseHandle* h) : handle(h)
{
    // Inside a transaction already (a batch of writes), this one is a savepoint of it.
    nested = handle != nullptr && handle->connection != nullptr && sqlite3_get_autocommit(handle->connection) == 0;
    // If the lock cannot be had, active stays false: Commit then returns false and Rollback does
    // nothing, so callers test IsActive before writing. The fixed savepoint name can nest, because
    // SQLite picks the most recent one of that name, provided inner transactions end first.
    active = RunChange(handle, BoundStatement{nested ? "SAVEPOINT nr_write;" : "BEGIN IMMEDIATE;", {}});
}

Transaction::~Transaction()
{
    // Does nothing after a successful Commit or an earlier Rollback, as both clear active.
    Rollback();
}

bool Transaction::Commit()
{
    if (!active)
        return false;
    if (RunChange(handle, BoundStatement{nested ? "RELEASE nr_write;" : "COMMIT;", {}}))
    {
        active = false;
        return true;
    }
    // A COMMIT that failed because the file was busy leaves the transaction open, and it would
    // otherwise swallow later writes.
    Rollback();
    return false;
}

void Transaction::Rollback()
{
    if (!active)
        return;
    // Cleared first, so the destructor does not try again whatever the statements below return.
    active = false;
    // A failed COMMIT may already have ended the transaction; then there is nothing to roll back.
    if (handle == nullptr || handle->connection == nullptr || sqlite3_get_autocommit(handle->connection) != 0)
        return;
    // ROLLBACK TO undoes the writes but keeps the savepoint on SQLite's stack; the RELEASE after
    // it removes it.
    if (nested)
    {
        // Undoes this part only; the enclosing transaction goes on.
        (void)RunChange(handle, BoundStatement{"ROLLBACK TO nr_write;", {}});
        (void)RunChange(handle, BoundStatement{"RELEASE nr_write;", {}});
    }
    else
        (void)RunChange(handle, BoundStatement{"ROLLBACK;", {}});
}

// The handle is borrowed and must outlive the query.
CBaseDatabaseQuery::CBaseDatabaseQuery(const DatabaseHandle* h, std::string t) : handle(h), table(std::move(t)) {}

// The id must belong to this query's table: its name is prefixed with that table whatever the id,
// and an unlisted id gives an empty name that SQLite rejects.
void CBaseDatabaseQuery::AddWhere(int columnId, DbValue value, bool like, bool orWith)
{
    where.push_back(WhereTerm{ColumnName(columnId), std::move(value), table, like, orWith});
}

void CBaseSelectQuery::AddOrderBy(int columnId, bool descending, bool nocase)
{
    // Relies on the enum keeping the ideas columns below kColumn_TagsId.
    const std::string owner = columnId < kColumn_TagsId ? "ideas" : "tags";
    orders.push_back(OrderTerm{owner + "." + ColumnName(columnId), descending, nocase});
}

void CBaseSelectQuery::SetSortOrder(int sortOrder)
{
    if (sortOrder < 1 || sortOrder > 10)
        return;
    // The order of these keys defines the codes: 1 to 5 sort ascending, 6 to 10 repeat the same
    // keys descending.
    static const int kKeys[] = {kColumn_IdeasName, kColumn_IdeasModTime, kColumn_IdeasCreationTime, kColumn_IdeasTempo,
                                kColumn_IdeasDuration};
    // Code 7 gives (7 - 1) % 5 = 1, the modification time, and 7 > 5 makes it descending. Case is
    // ignored only for the name. Keys added before this call rank ahead of it.
    const int key = kKeys[(sortOrder - 1) % 5];
    AddOrderBy(key, sortOrder > 5, key == kColumn_IdeasName);
    // Ideas with equal keys come in uuid order, so the order of a list never depends on how SQLite met the
    // rows, and a screen can place one changed idea where a new query would put it.
    AddOrderBy(kColumn_IdeasUuid, false, false);
}

} // namespace NRDatabase
