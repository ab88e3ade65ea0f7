/*
 * Stores records in one SQLite table, which the constructor opens or creates along with the table
 * itself. Each later call prepares its own statement on that connection, and Statement finalizes
 * it when it leaves scope, even when Fail throws. Save stamps each row with the local time to the
 * second. Newest returns the row with the highest id, and Count counts the rows. Every SQLite
 * failure goes through Fail, which throws with the file, or "(in memory)", and SQLite's message
 * for the connection.
 */
#include "tools/host/history_store.h"

#include <sqlite3.h>

#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace vardex::host {
namespace {

// Deleter for Statement, so a prepared statement is finalized on every way out of a method,
// including the exception Fail throws after a failed step.
struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

}  // namespace

void HistoryStore::Close::operator()(sqlite3* db) const { sqlite3_close(db); }

void HistoryStore::Fail(const std::string& what) const {
    throw std::runtime_error("history " + (path_.empty() ? std::string("(in memory)") : path_) + ": " + what +
                             ": " + sqlite3_errmsg(db_.get()));
}

HistoryStore::HistoryStore(const std::string& path) : path_(path) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Handed to db_ before the result is checked, because sqlite3_open_v2 usually returns a handle
    // even when it fails. Fail reads its message from that handle, and db_'s deleter then closes
    // it.
    db_.reset(db);
    if (opened != SQLITE_OK) Fail("cannot open");
    const char* schema =
        "CREATE TABLE IF NOT EXISTS records ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " time TEXT NOT NULL,"
        " data_id INTEGER NOT NULL,"
        " record BLOB NOT NULL)";
    // IF NOT EXISTS lets an existing history file be opened again with its rows kept. Newest
    // orders by id, so ids must rise with each insert, and AUTOINCREMENT guarantees that.
    if (sqlite3_exec(db_.get(), schema, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("cannot create its table");
}

void HistoryStore::Save(std::uint32_t dataId, const unsigned char* bytes, unsigned int length) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "INSERT INTO records (time, data_id, record) VALUES (?, ?, ?)", -1, &raw,
                           nullptr) != SQLITE_OK)
        Fail("cannot store a record");
    const Statement insert(raw);
    // ISO extended form with whole seconds, such as 2026-12-13T08:20:01, which is the layout the
    // StoredTimeRange bounds are written in.
    const std::string time =
        boost::posix_time::to_iso_extended_string(boost::posix_time::second_clock::local_time());
    // SQLITE_TRANSIENT makes SQLite copy the text and the bytes when they are bound, so neither
    // time nor the caller's buffer has to outlive the step.
    sqlite3_bind_text(insert.get(), 1, time.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 2, dataId);
    sqlite3_bind_blob(insert.get(), 3, bytes, static_cast<int>(length), SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) Fail("cannot store a record");
}

std::optional<std::vector<unsigned char>> HistoryStore::Newest() const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "SELECT record FROM records ORDER BY id DESC LIMIT 1", -1, &raw, nullptr) !=
        SQLITE_OK)
        Fail("cannot read");
    const Statement select(raw);
    const int step = sqlite3_step(select.get());
    // No row means an empty history, which gives no record rather than an error.
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) Fail("cannot read");
    // Copied into the vector before select is finalized, because the column pointer is only valid
    // until then. A zero-length record gives a null pointer and length 0, which builds an empty
    // vector.
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(select.get(), 0));
    const int length = sqlite3_column_bytes(select.get(), 0);
    return std::vector<unsigned char>(bytes, bytes + length);
}

std::size_t HistoryStore::Count() const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "SELECT COUNT(*) FROM records", -1, &raw, nullptr) != SQLITE_OK)
        Fail("cannot read");
    const Statement count(raw);
    if (sqlite3_step(count.get()) != SQLITE_ROW) Fail("cannot read");
    // COUNT(*) always yields exactly one row, so anything other than SQLITE_ROW is a real failure.
    return static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
}

}  // namespace vardex::host
