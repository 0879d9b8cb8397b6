/*
 * Supplies the database tests with sample records, a throwaway library file and a second way into
 * that file. StoreFixture owns the folder and opens stores on it, MakeIdea fills records that go
 * through such a store, and RawDb runs plain SQL on the same file beside it.
 */
#pragma once

#include "database/CIdeaDatabase.h"

#include "TestSupport.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace nr::test
{

/** A complete record; fields derived from n so records differ in every column. */
inline IdeaInfo MakeIdea(const std::string& uuid, const std::string& name, std::set<std::string> tags = {}, int n = 1)
{
    IdeaInfo i;
    i.uuid = uuid;
    // The file name follows the uuid, so two records clash on it only when a test sets it by hand.
    i.filename = uuid + ".nr";
    i.name = name;
    i.notes = "notes " + std::to_string(n);
    i.color = 0x00102030 + n;
    i.track_count = 4;
    i.duration = 10.0 + n;
    i.tempo = 90.0 + n;
    i.time_sig_top = 4;
    i.time_sig_bottom = 4;
    i.mod_time = 1700000000000LL + n;
    i.creation_time = 1600000000000LL + n;
    i.icon = "icon" + std::to_string(n) + ".png";
    i.times_saved = n;
    i.tags = std::move(tags);
    return i;
}

/** Reads through a connection of its own, as another program would. */
class RawDb
{
public:
    explicit RawDb(const juce::File& file)
    {
        sqlite3_open_v2(file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE, nullptr);
    }
    // Closing a null handle does nothing.
    ~RawDb() { sqlite3_close(db); }
    // A copy would close the same handle twice.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    /** First column of every row, as text; "<error>" when the statement fails. */
    std::vector<std::string> Column(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        // A failed prepare leaves stmt null, so there is nothing to finalize on this path.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return {"<error>"};
        int rc = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            // The text is copied at once because SQLite's pointer is valid only until the next
            // step.
            out.emplace_back(t != nullptr ? t : "<null>");
        }
        sqlite3_finalize(stmt);
        // Rows read before the failure stay in the result, with the marker after them.
        if (rc != SQLITE_DONE)
            out.emplace_back("<error>");
        return out;
    }
    std::string One(const std::string& sql)
    {
        auto c = Column(sql);
        return c.empty() ? "<none>" : c.front();
    }
    bool Exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3* Get() { return db; }

private:
    sqlite3* db = nullptr;
};

/** A library file of its own in a fresh folder. */
class StoreFixture
{
public:
    StoreFixture() : file(dir / "norvane.db") {}
    std::unique_ptr<NRDatabase::CIdeaDatabase> Open()
    {
        return std::make_unique<NRDatabase::CIdeaDatabase>(file.getFullPathName().toStdString());
    }

    // Must stay declared before file, whose initializer builds its path from it.
    TempFolder dir;
    juce::File file;
};

inline std::vector<std::string> Names(const std::vector<IdeaInfo>& ideas)
{
    std::vector<std::string> names;
    for (const auto& i : ideas)
        names.push_back(i.name);
    return names;
}

} // namespace nr::test
