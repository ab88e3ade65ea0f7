/*
 * Takes records from polling threads and writes them in batches on one thread of its own through
 * HistoryStore::SaveAll, then tells each record's callback what became of it. Queue appends under
 * mutex_. Write waits for records and gathers up to kBatchRecords for up to kGatherWait, cut short
 * by a Flush, the end or a full batch. It then moves the batch's callbacks into writing_ and
 * stores with the lock released. Flush and Abandon wait on written_ until queue_, writing_ and
 * telling_ are all empty; once ending_ is set, no record is taken.
 */
#include "tools/host/history/history_writer.h"

#include <algorithm>
#include <utility>

namespace vardex::host {

HistoryWriter::HistoryWriter(HistoryStore& store, std::size_t queueRecords)
    : store_(store), queueRecords_(queueRecords), thread_([this] { Write(); }) {}

StoreResult HistoryWriter::Ended() const {
    return StoreResult{false,
                       "history " + store_.Name() +
                           ": cannot store the record: the host ended before it was written"};
}

// ending_ is set under the lock so that Write's predicate sees it. Write still takes batches until
// the queue is empty, so join returns only after every queued record was written and told.
HistoryWriter::~HistoryWriter() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::optional<StoreResult> HistoryWriter::Queue(HistoryStore::Pending record, Done done) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // After Abandon or destruction every record is refused with the same text Abandon gives.
        if (ending_) return Ended();
        // Only records the writer has not yet taken count: a batch being written frees its places
        // at once. With queueRecords 0, every record is refused.
        if (queue_.size() >= queueRecords_) {
            ++totals_.refused;
            return StoreResult{false, "history " + store_.Name() + ": cannot store the record: " +
                                          std::to_string(queue_.size()) +
                                          " records already wait to be written (the disk, or "
                                          "another process holding the database locked, holds "
                                          "them up)"};
        }
        queue_.push_back(Item{std::move(record), std::move(done)});
    }
    wake_.notify_one();
    // nullopt means taken: the result comes later, through done, on the writer's thread.
    return std::nullopt;
}

std::size_t HistoryWriter::Flush(std::chrono::steady_clock::duration wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // While flushing_ is above 0 the writer skips its gathering wait; notify_all wakes it if it is
    // waiting there now.
    ++flushing_;
    wake_.notify_all();
    written_.wait_for(lock, wait,
                      [&] { return queue_.empty() && writing_.empty() && telling_ == 0; });
    --flushing_;
    // 0 when all were told; for example, 3 still queued plus a batch of 500 being written returns
    // 503.
    return queue_.size() + writing_.size() + telling_;
}

void HistoryWriter::Abandon() {
    std::vector<Done> left;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        for (Item& item : queue_) left.push_back(std::move(item.done));
        queue_.clear();
    }
    wake_.notify_all();
    // Stop comes after ending_ is set, so once SaveAll returns the writer finds an empty queue
    // with ending_ and leaves its loop.
    store_.Stop();
    const StoreResult notStored = Ended();
    // Called without mutex_, so a callback may call Queue or Written without blocking on it.
    for (const Done& done : left)
        if (done) done(notStored);
    // Told by the writer's thread as its transaction ended: saying them not
    // stored now could be untrue a moment later.
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [&] { return writing_.empty() && telling_ == 0; });
}

HistoryWriter::Totals HistoryWriter::Written() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return totals_;
}

void HistoryWriter::Write() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // With ending_ set and records still queued, the loop goes on writing them; it returns
        // only once the queue is empty.
        wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) return;
        // A lone record waits up to 200 ms for others; 500 gathered, a Flush or the end stops the
        // wait early.
        wake_.wait_for(lock, kGatherWait,
                       [&] { return ending_ || flushing_ > 0 || queue_.size() >= kBatchRecords; });
        std::vector<HistoryStore::Pending> records;
        // Records beyond 500 stay queued for the next pass.
        const std::size_t take = std::min(queue_.size(), kBatchRecords);
        records.reserve(take);
        for (std::size_t i = 0; i < take; ++i) {
            records.push_back(std::move(queue_.front().record));
            // writing_ keeps the callbacks in the records' order, so told[i] matches results[i]
            // from SaveAll.
            writing_.push_back(std::move(queue_.front().done));
            queue_.pop_front();
        }
        // Unlocked while storing, so Queue, Flush and Written are not held up by the disk or
        // another process's lock.
        lock.unlock();

        const auto started = std::chrono::steady_clock::now();
        const std::vector<StoreResult> results = store_.SaveAll(records);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        lock.lock();
        // writing_ is emptied and telling_ set in the same locked step, so Flush never sees the
        // batch as done before its callbacks ran.
        std::vector<Done> told = std::exchange(writing_, {});
        totals_.records += static_cast<std::size_t>(std::count_if(
            results.begin(), results.end(), [](const StoreResult& r) { return r.stored; }));
        ++totals_.batches;
        totals_.seconds += seconds;
        telling_ = told.size();
        lock.unlock();
        // Callbacks run without the lock; telling_ keeps Flush and Abandon waiting until they
        // return.
        for (std::size_t i = 0; i < told.size(); ++i)
            if (told[i]) told[i](results[i]);
        lock.lock();
        telling_ = 0;
        // Wakes Flush and Abandon, which check their predicates again.
        written_.notify_all();
    }
}

}  // namespace vardex::host
