#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/history/history_store.h"

namespace vardex::host {

// A site's records on their way into the history file: the polling
// threads hand each record over and go on at once; one thread of its own
// writes whatever has arrived meanwhile in one transaction. A slow disk or
// another process holding the database locked then holds up this thread,
// never a cabinet's round: the records wait, up to kQueueRecords of them
// (about 20 s of a thousand cabinets every 10 s), and each is said stored
// only once its transaction committed.
class HistoryWriter {
public:
    static constexpr std::size_t kQueueRecords = 2000;
    static constexpr std::size_t kBatchRecords = 500;
    // How long the first record of a transaction waits for others: a
    // thousand cabinets every 10 s send a hundred a second, each commit
    // waits for the disk.
    static constexpr std::chrono::milliseconds kGatherWait{200};
    // Told, on the writer's thread, once the record's transaction ended.
    using Done = std::function<void(const StoreResult&)>;

    explicit HistoryWriter(HistoryStore& store, std::size_t queueRecords = kQueueRecords);
    // Writes what is queued, then ends its thread.
    ~HistoryWriter();

    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Queues a record; done is told how storing it went. A full queue takes
    // nothing: the record is not stored, and the result says why.
    std::optional<StoreResult> Queue(HistoryStore::Pending record, Done done);
    // Waits until every record queued so far is written and told, or the
    // wait is over. Returns how many are still waiting.
    std::size_t Flush(std::chrono::steady_clock::duration wait);
    // The host ends now: the records still queued are told they are not
    // stored, and nothing more is written. The transaction going on gives
    // up waiting for another process's lock (HistoryStore::Stop) and is
    // waited for, so that each of its records is told what became of it:
    // stored only if it committed.
    void Abandon();

    // What the writing took: records stored, transactions, seconds inside them.
    struct Totals {
        std::size_t records = 0;  // stored
        std::size_t batches = 0;  // one transaction each, unless one failed
        double seconds = 0;
        std::size_t refused = 0;  // records not taken: the queue was full
    };
    Totals Written() const;

private:
    struct Item {
        HistoryStore::Pending record;
        Done done;
    };
    void Write();
    StoreResult Ended() const;

    HistoryStore& store_;
    const std::size_t queueRecords_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the writer: records arrived, or the end
    std::condition_variable written_;  // Flush: a batch was told
    std::deque<Item> queue_;
    std::vector<Done> writing_;  // the batch being written: its records not yet told
    std::size_t telling_ = 0;  // records of a written batch being told
    bool ending_ = false;
    std::size_t flushing_ = 0;  // Flush calls waiting: no gathering then
    Totals totals_;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace vardex::host
