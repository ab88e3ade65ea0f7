#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/history/memory_history.h"
#include "tools/host/history/stored_record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vardex::host {

// Whether one record was stored, and SQLite's reason when it was not.
struct StoreResult {
    bool stored = false;
    std::string failure;
};

// The host's history of stored records, in an SQLite database: one row per
// record (local time, data id, bytes, cabinet), newest last. The cabinet is
// the site's name for it, NULL for the one cabinet of a --config host; a
// database written before cabinets had names gains the column, its rows
// NULL. An empty path keeps the newest kMemoryRecords records in memory
// only, of all cabinets together, numbered as rows of a file would be: a
// site of a thousand cabinets keeps as many as a host of one. Safe from
// any thread.
//
// Another process reading the database (sqlite3 on the command line) locks
// it for a moment: a store then waits for the lock, up to kBusyWait, and
// tries again once more before it gives up. Stop() ends that wait at once.
class HistoryStore {
public:
    static constexpr std::size_t kMemoryRecords = kMemoryHistoryRecords;
    static constexpr std::chrono::milliseconds kBusyWait{5000};
    static constexpr int kAttempts = 2;
    // How often a store waiting for the lock tries it again.
    static constexpr std::chrono::milliseconds kBusyStep{20};

    // Opens or creates the database and makes sure it can be written: a
    // file that cannot be written now would lose every record later, and so
    // would a records table made by something else, with other columns.
    // Throws std::runtime_error naming the file and SQLite's reason.
    explicit HistoryStore(const std::string& path, std::size_t memoryRecords = kMemoryRecords);

    // Never throws: the device calls it in the middle of its round. An
    // empty cabinet stores NULL.
    StoreResult Save(std::uint32_t dataId, const std::string& cabinet, const unsigned char* bytes,
                     unsigned int length);
    // Records stored together in one transaction, as a writer of many
    // cabinets' records does: one commit, and one wait for the disk, for
    // them all. When the transaction fails, each is tried in one of its
    // own, so that one bad record costs no other. A result for each, in
    // order; a record is stored only once its transaction committed.
    struct Pending {
        std::uint32_t dataId = 0;
        std::string cabinet;
        std::vector<unsigned char> bytes;
    };
    std::vector<StoreResult> SaveAll(const std::vector<Pending>& records);
    // The newest row of the device with this data id and cabinet (empty:
    // NULL): a history file may be shared by hosts of several devices.
    std::optional<StoredRecord> Newest(std::uint32_t dataId, const std::string& cabinet) const;
    std::size_t Count() const;

    // The host ends: nothing more is written. A store waiting for another
    // process's lock gives up now instead of after kBusyWait, its
    // transaction rolled back, so its records are not stored, and says
    // "the host ended before it was written"; so does every store after.
    // From any thread, also while another is storing.
    void Stop();

    // "history.db", or "the in-memory history".
    std::string Name() const;

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;
    [[noreturn]] void Fail(const std::string& what) const;
    // SQLite's busy handler: waits kBusyStep and tries again, up to
    // kBusyWait, unless the store stopped.
    static int Busy(void* store, int count);
    // Adds the cabinet column to a table written without it.
    void RequireColumns() const;
    // SQLITE_OK, or SQLite's result code with reason set.
    // The retries on a lock, and the text of a failure.
    StoreResult Attempt(const std::function<int(std::string&)>& write);
    int Insert(std::uint32_t dataId, const std::string& cabinet, const unsigned char* bytes,
               unsigned int length, std::string& reason);

    // Without a file: the newest records, oldest first. Nobody reads them
    // but --restore; SQLite in memory cost as much as the device's round.
    struct MemoryRecord {
        long long row = 0;
        std::uint32_t dataId = 0;
        std::string cabinet;
        std::vector<unsigned char> bytes;
    };
    // Each record in a transaction of its own.
    std::vector<StoreResult> SaveEach(const std::vector<Pending>& records);
    StoreResult SaveInMemory(std::uint32_t dataId, const std::string& cabinet,
                             const unsigned char* bytes, unsigned int length);

    std::string path_;
    std::size_t memoryRecords_;
    std::deque<MemoryRecord> memory_;  // guarded by mutex_
    long long memoryRows_ = 0;  // rows stored in memory so far: the newest row's id
    std::unique_ptr<sqlite3, Close> db_;
    // Prepared once: a site stores a hundred records a second, and parsing
    // the statement again cost as much as storing the record. Declared
    // after db_, so they are finalized before it closes.
    Statement insert_;
    mutable std::mutex mutex_;  // one statement at a time: the threads of a site share it
    // Stop(): taken without mutex_, which the store waiting for the lock holds.
    std::atomic<bool> stopped_{false};
    std::mutex busyMutex_;
    std::condition_variable busyWake_;
};

}  // namespace vardex::host
