/*
 * Reads a history database without writing to it. The constructor opens the file and prepares
 * queries that return no rows, to check that a records table with the needed columns exists and
 * whether it has a cabinet column. Every later query adapts when that column is absent. Failures
 * throw runtime_error through Fail with the file and SQLite's message.
 */
#include "tools/host/history/history_reader.h"

#include <sqlite3.h>

#include <stdexcept>

#include "tools/host/history/history_store.h"

namespace vardex::host {
namespace {

// A deleter, so a prepared statement is finalized when its Statement leaves scope, also when Fail
// throws.
struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

}  // namespace

void HistoryReader::Close::operator()(sqlite3* db) const { sqlite3_close(db); }

void HistoryReader::Fail(const std::string& what) const {
    throw std::runtime_error("history " + path_ + ": " + what + ": " + sqlite3_errmsg(db_.get()));
}

HistoryReader::HistoryReader(const std::string& path) : path_(path) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // The handle is owned before the result is checked: SQLite may return one on failure, and Fail
    // reads its message from it.
    db_.reset(db);
    if (opened != SQLITE_OK) Fail("cannot open");
    // Waits on a locked database as long as a writer would, with kBusyWait read as milliseconds.
    sqlite3_busy_timeout(db_.get(), static_cast<int>(HistoryStore::kBusyWait.count()));
    sqlite3_stmt* raw = nullptr;
    // LIMIT 0 checks that the table and columns exist without reading a row.
    if (sqlite3_prepare_v2(db_.get(), "SELECT id, time, data_id, record FROM records LIMIT 0", -1,
                           &raw, nullptr) != SQLITE_OK)
        Fail("not a history of records");
    sqlite3_finalize(raw);
    raw = nullptr;
    // A failed prepare here is no error: it only means the history has no cabinet column.
    cabinetColumn_ = sqlite3_prepare_v2(db_.get(), "SELECT cabinet FROM records LIMIT 0", -1, &raw,
                                        nullptr) == SQLITE_OK;
    sqlite3_finalize(raw);
}

bool HistoryReader::HasCabinets() const {
    if (!cabinetColumn_) return false;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(),
                           "SELECT EXISTS (SELECT 1 FROM records WHERE cabinet IS NOT NULL)", -1,
                           &raw, nullptr) != SQLITE_OK)
        Fail("cannot read");
    const Statement exists(raw);
    if (sqlite3_step(exists.get()) != SQLITE_ROW) Fail("cannot read");
    // EXISTS yields 0 or 1.
    return sqlite3_column_int(exists.get(), 0) != 0;
}

std::vector<std::string> HistoryReader::Cabinets() const {
    std::vector<std::string> names;
    if (!cabinetColumn_) return names;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(),
                           "SELECT DISTINCT cabinet FROM records WHERE cabinet IS NOT NULL"
                           " ORDER BY cabinet",
                           -1, &raw, nullptr) != SQLITE_OK)
        Fail("cannot read");
    const Statement select(raw);
    for (int step; (step = sqlite3_step(select.get())) != SQLITE_DONE;) {
        if (step != SQLITE_ROW) Fail("cannot read");
        // A NULL text is skipped, though the WHERE clause already leaves out NULL names.
        if (const unsigned char* name = sqlite3_column_text(select.get(), 0))
            names.emplace_back(reinterpret_cast<const char*>(name));
    }
    return names;
}

std::size_t HistoryReader::Read(const std::string& from, const std::string& to,
                                std::optional<std::uint32_t> dataId, const std::string& cabinet,
                                const std::function<bool(const StoredRecord&)>& each) const {
    // Times compare as text: the history writes them in one fixed shape.
    // The upper bound compares the stored time cut to the bound's length.
    sqlite3_stmt* raw = nullptr;
    // Without the column the query selects NULL in its place, so every record's cabinet stays
    // empty. The filter NULL = ?4 is then never true, so asking for a named cabinet gives no rows.
    const std::string column = cabinetColumn_ ? "cabinet" : "NULL";
    // An empty from or to drops that bound. The lower bound compares whole strings, so a shorter
    // from sorts before every time that starts with it. The upper bound cuts the stored time to
    // the length of to, so a to given only as a day keeps every time of that day.
    const std::string sql = "SELECT id, time, data_id, record, " + column +
                            " FROM records"
                            " WHERE (?1 = '' OR time >= ?1)"
                            " AND (?2 = '' OR substr(time, 1, length(?2)) <= ?2)"
                            " AND (?3 IS NULL OR data_id = ?3)"
                            " AND (?4 = '' OR " +
                            column +
                            " = ?4)"
                            " ORDER BY id";
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        Fail("cannot read");
    const Statement select(raw);
    sqlite3_bind_text(select.get(), 1, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(select.get(), 2, to.c_str(), -1, SQLITE_TRANSIENT);
    // Left unbound, ?3 is NULL and every data id passes. It is bound as a 64-bit integer so that
    // no uint32 value turns negative.
    if (dataId) sqlite3_bind_int64(select.get(), 3, *dataId);
    sqlite3_bind_text(select.get(), 4, cabinet.c_str(), -1, SQLITE_TRANSIENT);
    std::size_t given = 0;
    for (;;) {
        const int step = sqlite3_step(select.get());
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) Fail("cannot read");
        StoredRecord record;
        record.row = sqlite3_column_int64(select.get(), 0);
        if (const unsigned char* time = sqlite3_column_text(select.get(), 1))
            record.time = reinterpret_cast<const char*>(time);
        record.dataId = static_cast<std::uint32_t>(sqlite3_column_int64(select.get(), 2));
        ReadRecordColumn(select.get(), 3, record);
        if (const unsigned char* name = sqlite3_column_text(select.get(), 4))
            record.cabinet = reinterpret_cast<const char*>(name);
        // Counted before each is called, so the row on which each returns false is included in the
        // result.
        ++given;
        if (!each(record)) break;
    }
    return given;
}

}  // namespace vardex::host
