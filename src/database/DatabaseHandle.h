#pragma once

struct sqlite3;

namespace NRDatabase
{

/** Holds the store's one SQLite connection. Queries are handed this record and read the connection
    through it, so a store whose open failed makes every query fail cleanly (null connection). */
struct DatabaseHandle
{
    sqlite3* connection = nullptr;
};

} // namespace NRDatabase
