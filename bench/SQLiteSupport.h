// SQLite helpers the benchmarks share: a result code checked, a prepared statement finalised
// when it goes, and the feed items written into a table in one transaction.
#pragma once

#include "bench/FeedItems.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace bench_support {

inline void Check(int rc, sqlite3* db, int expected = SQLITE_OK)
{
    if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + (db ? sqlite3_errmsg(db) : "error"));
}

struct Statement {
    Statement(sqlite3* db, const std::string& sql) : Db(db)
    {
        Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &S, nullptr), db);
    }
    ~Statement() { sqlite3_finalize(S); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3* Db;
    sqlite3_stmt* S = nullptr;
};

// Every item into the table (of the item table's columns) through one prepared statement with
// new bindings per row, in one transaction.
inline void InsertItems(sqlite3* db, const std::string& table)
{
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    {
        Statement insert(db, "INSERT INTO " + table +
                                 " (FeedId, Title, Link, Description, Stamp, [Read]) VALUES (?, ?, ?, ?, ?, ?)");
        for (const feed_bench::Item& item : feed_bench::Items()) {
            sqlite3_bind_int(insert.S, 1, item.FeedId);
            sqlite3_bind_text(insert.S, 2, item.Title.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert.S, 3, item.Link.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert.S, 4, item.Description.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert.S, 5, item.Stamp.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert.S, 6, &item.Read, 1, SQLITE_STATIC);
            Check(sqlite3_step(insert.S), db, SQLITE_DONE);
            sqlite3_reset(insert.S);
        }
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

} // namespace bench_support
