/*
 * Stores records in an SQLite file or, when the path is empty, in memory as a ring of the newest
 * memoryRecords_ records. The constructor creates or extends the table and proves with a probe
 * that it can write. Save and SaveAll write under mutex_, and Attempt retries while the database
 * is locked. Between retries the Busy handler waits until the next step or until Stop wakes it.
 * After Stop no further write is started, and each StoreResult says why a record was not stored.
 */
#include "tools/host/history/history_store.h"

#include <sqlite3.h>

#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace vardex::host {

void HistoryStore::Close::operator()(sqlite3* db) const { sqlite3_close(db); }

void HistoryStore::Finalize::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

std::string HistoryStore::Name() const {
    return path_.empty() ? std::string("the in-memory history") : path_;
}

void HistoryStore::Fail(const std::string& what) const {
    throw std::runtime_error("history " + Name() + ": " + what + ": " + sqlite3_errmsg(db_.get()));
}

HistoryStore::HistoryStore(const std::string& path, std::size_t memoryRecords)
    : path_(path), memoryRecords_(memoryRecords) {
    // An empty path opens no database; every call then uses the in-memory ring.
    if (path.empty()) return;
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before the check so the handle is closed on failure and Fail can read its message.
    db_.reset(db);
    if (opened != SQLITE_OK) Fail("cannot open");
    // Busy is given this store, so Stop can cut short a wait for the lock.
    sqlite3_busy_handler(db_.get(), &HistoryStore::Busy, this);
    // SQLite opens a file it may not write read-only, without a word.
    if (sqlite3_db_readonly(db_.get(), "main") == 1)
        throw std::runtime_error("history " + path + ": cannot be opened for writing");
    const char* schema =
        "CREATE TABLE IF NOT EXISTS records ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " time TEXT NOT NULL,"
        " data_id INTEGER NOT NULL,"
        " record BLOB NOT NULL,"
        " cabinet TEXT)";
    // IF NOT EXISTS keeps an existing table and its rows; RequireColumns then checks what that
    // table holds.
    if (sqlite3_exec(db_.get(), schema, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail("cannot create its table");
    RequireColumns();
    // A write that is taken back: an existing database in a directory where
    // the journal cannot be made, or on a full disk, fails here and not at
    // the first record. It leaves the records table alone.
    const char* probe =
        "BEGIN IMMEDIATE;"
        " CREATE TABLE vardex_host_write_probe (x);"
        " ROLLBACK";
    if (sqlite3_exec(db_.get(), probe, nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string reason = sqlite3_errmsg(db_.get());
        // Ends any transaction the failed probe left open; reason was taken first because this
        // call may replace SQLite's message.
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw std::runtime_error("history " + Name() + ": cannot be written: " + reason);
    }
}

int HistoryStore::Busy(void* store, int count) {
    auto& self = *static_cast<HistoryStore*>(store);
    // After kBusyWait / kBusyStep calls SQLite gives up with SQLITE_BUSY, so one statement waits
    // about kBusyWait in all.
    if (count >= kBusyWait / kBusyStep) return 0;
    std::unique_lock<std::mutex> lock(self.busyMutex_);
    // Each call waits one kBusyStep, cut short by Stop. Returning 1 asks SQLite to try again; once
    // stopped, 0 makes it give up at once.
    return self.busyWake_.wait_for(lock, kBusyStep, [&] { return self.stopped_.load(); }) ? 0 : 1;
}

void HistoryStore::Stop() {
    {
        // stopped_ is set under busyMutex_ so that a waiter cannot check it and then miss the
        // notify.
        const std::lock_guard<std::mutex> lock(busyMutex_);
        stopped_ = true;
    }
    busyWake_.notify_all();
}

void HistoryStore::RequireColumns() const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "SELECT name FROM pragma_table_info('records') ORDER BY cid",
                           -1, &raw, nullptr) != SQLITE_OK)
        Fail("cannot read its table");
    const Statement columns(raw);
    std::string found;
    // Joins the column names in table order, for example "id, time, data_id, record".
    while (sqlite3_step(columns.get()) == SQLITE_ROW)
        found += (found.empty() ? "" : ", ") +
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0)));
    const std::string before = "id, time, data_id, record";
    const std::string wanted = before + ", cabinet";
    // Exactly these four columns in this order is a history without cabinets. It gains the column,
    // and its rows keep NULL there.
    if (found == before) {
        // Written by a host of one cabinet before cabinets had names: its
        // rows stay that cabinet's (NULL).
        if (sqlite3_exec(db_.get(), "ALTER TABLE records ADD COLUMN cabinet TEXT", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            Fail("cannot add the cabinet column");
        return;
    }
    // Any other set or order of columns is refused before anything is written.
    if (found != wanted)
        throw std::runtime_error("history " + Name() + ": its records table has the columns " +
                                 found + ", not " + wanted +
                                 ": it is not a vardex-host history (give another file)");
}

int HistoryStore::Insert(std::uint32_t dataId, const std::string& cabinet,
                         const unsigned char* bytes, unsigned int length, std::string& reason) {
    int result = SQLITE_OK;
    // Prepared on the first insert and reused. If preparing fails, insert_ stays empty and the
    // next call tries again.
    if (!insert_) {
        sqlite3_stmt* raw = nullptr;
        result = sqlite3_prepare_v2(
            db_.get(), "INSERT INTO records (time, data_id, record, cabinet) VALUES (?, ?, ?, ?)",
            -1, &raw, nullptr);
        insert_.reset(raw);
    }
    if (result == SQLITE_OK) {
        sqlite3_stmt* const insert = insert_.get();
        // Local time to the second, in ISO form with "T" between date and time: the one fixed
        // shape HistoryReader compares as text.
        const std::string time = boost::posix_time::to_iso_extended_string(
            boost::posix_time::second_clock::local_time());
        sqlite3_bind_text(insert, 1, time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, dataId);
        sqlite3_bind_blob(insert, 3, bytes, static_cast<int>(length), SQLITE_TRANSIENT);
        // An empty cabinet is stored as NULL, which is what Newest matches for an empty cabinet.
        if (cabinet.empty())
            sqlite3_bind_null(insert, 4);
        else
            sqlite3_bind_text(insert, 4, cabinet.c_str(), -1, SQLITE_TRANSIENT);
        result = sqlite3_step(insert);
        // SQLITE_DONE is success for an INSERT and is reported as SQLITE_OK, like the other paths.
        if (result == SQLITE_DONE) result = SQLITE_OK;
        if (result != SQLITE_OK) reason = sqlite3_errmsg(db_.get());
        // Ready for the next record, also after a failed step.
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        return result;
    }
    reason = sqlite3_errmsg(db_.get());
    return result;
}

StoreResult HistoryStore::Attempt(const std::function<int(std::string&)>& write) {
    std::string reason;
    int result = SQLITE_OK;
    bool tried = false;
    // stopped_ is checked before each try, so no new write starts after Stop. Only SQLITE_BUSY and
    // SQLITE_LOCKED are retried; any other failure ends the loop.
    for (int attempt = 1; attempt <= kAttempts && !stopped_; ++attempt) {
        tried = true;
        result = write(reason);
        if (result != SQLITE_BUSY && result != SQLITE_LOCKED) break;
    }
    // Committed before the stop, or while it came: stored all the same.
    if (tried && result == SQLITE_OK) return StoreResult{true, {}};
    // Also reached when Stop came before the first try; reason is then empty and left out.
    if (stopped_)
        return StoreResult{false, "history " + Name() +
                                      ": cannot store the record: the host ended before it was "
                                      "written" +
                                      (reason.empty() ? std::string() : " (" + reason + ")")};
    const bool busy = result == SQLITE_BUSY || result == SQLITE_LOCKED;
    // The wait named is kAttempts times kBusyWait, read as milliseconds, in whole seconds.
    return StoreResult{
        false, "history " + Name() + ": cannot store the record: " + reason +
                   (busy ? " (waited " + std::to_string(kAttempts * kBusyWait.count() / 1000) +
                               " s for the lock)"
                         : "")};
}

StoreResult HistoryStore::SaveInMemory(std::uint32_t dataId, const std::string& cabinet,
                                       const unsigned char* bytes, unsigned int length) {
    if (stopped_)
        return StoreResult{false, "history " + Name() +
                                      ": cannot store the record: the host ended before it was "
                                      "written"};
    // The row number advances even when nothing is kept, so rows stay numbered as if every record
    // were stored.
    const long long row = ++memoryRows_;
    // With memoryRecords_ 0 no record is kept, yet each is reported stored.
    if (memoryRecords_ == 0) return StoreResult{true, {}};
    // The oldest record's room is the newest's.
    MemoryRecord record;
    // When the ring is full the front, the oldest, leaves before the new one joins, so it never
    // holds more than memoryRecords_.
    if (memory_.size() >= memoryRecords_) {
        record = std::move(memory_.front());
        memory_.pop_front();
    }
    record.row = row;
    record.dataId = dataId;
    record.cabinet = cabinet;
    record.bytes.assign(bytes, bytes + length);
    memory_.push_back(std::move(record));
    return StoreResult{true, {}};
}

StoreResult HistoryStore::Save(std::uint32_t dataId, const std::string& cabinet,
                               const unsigned char* bytes, unsigned int length) {
    // One lock covers memory and file alike, so concurrent Save calls are taken one at a time.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) return SaveInMemory(dataId, cabinet, bytes, length);
    const StoreResult result = Attempt(
        [&](std::string& reason) { return Insert(dataId, cabinet, bytes, length, reason); });
    return result;
}

std::vector<StoreResult> HistoryStore::SaveAll(const std::vector<Pending>& records) {
    // In memory each record is kept on its own: no transaction to share.
    if (records.size() == 1 || path_.empty()) return SaveEach(records);
    {
        // The lock lives in its own scope because SaveEach calls Save, which takes mutex_ again;
        // it must be released first.
        const std::lock_guard<std::mutex> lock(mutex_);
        // last keeps the code of the final try, so after Attempt this code can tell a lock timeout
        // from another failure.
        int last = SQLITE_OK;
        const StoreResult all = Attempt([&](std::string& reason) {
            // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here, before
            // any insert.
            if (sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
                reason = sqlite3_errmsg(db_.get());
                return last = sqlite3_errcode(db_.get());
            }
            int result = SQLITE_OK;
            for (const Pending& record : records)
                if ((result = Insert(record.dataId, record.cabinet, record.bytes.data(),
                                     static_cast<unsigned int>(record.bytes.size()), reason)) !=
                    SQLITE_OK)
                    break;
            if (result == SQLITE_OK && (result = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr,
                                                              nullptr)) != SQLITE_OK)
                reason = sqlite3_errmsg(db_.get());
            // Nothing of a transaction that failed stays: the records are
            // tried again, or one by one.
            if (result != SQLITE_OK) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            return last = result;
        });
        // A lock held past the wait holds every record alike: no use in
        // waiting for it once per record; after a stop none is tried.
        if (all.stored || last == SQLITE_BUSY || last == SQLITE_LOCKED || stopped_)
            return std::vector<StoreResult>(records.size(), all);
    }
    return SaveEach(records);
}

std::vector<StoreResult> HistoryStore::SaveEach(const std::vector<Pending>& records) {
    std::vector<StoreResult> results;
    results.reserve(records.size());
    for (const Pending& record : records)
        results.push_back(Save(record.dataId, record.cabinet, record.bytes.data(),
                               static_cast<unsigned int>(record.bytes.size())));
    return results;
}

std::optional<StoredRecord> HistoryStore::Newest(std::uint32_t dataId,
                                                 const std::string& cabinet) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) {
        // Searched from the newest back. In memory only row and bytes are filled in.
        for (auto it = memory_.rbegin(); it != memory_.rend(); ++it)
            if (it->dataId == dataId && it->cabinet == cabinet) {
                StoredRecord stored;
                stored.row = it->row;
                stored.bytes = it->bytes;
                return stored;
            }
        return std::nullopt;
    }
    sqlite3_stmt* raw = nullptr;
    // "cabinet IS ?" also matches NULL: an empty cabinet leaves ?2 unbound, so it is NULL and
    // finds the rows written without a cabinet.
    if (sqlite3_prepare_v2(db_.get(),
                           "SELECT id, record FROM records WHERE data_id = ? AND cabinet IS ?"
                           " ORDER BY id DESC LIMIT 1",
                           -1, &raw, nullptr) != SQLITE_OK)
        Fail("cannot read");
    const Statement select(raw);
    sqlite3_bind_int64(select.get(), 1, dataId);
    if (!cabinet.empty()) sqlite3_bind_text(select.get(), 2, cabinet.c_str(), -1, SQLITE_TRANSIENT);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) Fail("cannot read");
    StoredRecord stored;
    stored.row = sqlite3_column_int64(select.get(), 0);
    ReadRecordColumn(select.get(), 1, stored);
    return stored;
}

std::size_t HistoryStore::Count() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // In memory this counts the records kept, at most memoryRecords_, not every record saved.
    if (path_.empty()) return memory_.size();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "SELECT COUNT(*) FROM records", -1, &raw, nullptr) !=
        SQLITE_OK)
        Fail("cannot read");
    const Statement count(raw);
    if (sqlite3_step(count.get()) != SQLITE_ROW) Fail("cannot read");
    return static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
}

}  // namespace vardex::host
