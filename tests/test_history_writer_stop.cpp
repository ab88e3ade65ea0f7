// The history writer of a site stopped while another process holds the
// database locked: the wait for the lock ends at once, and every record is
// said stored exactly when its row is in the database.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/history_database.h"
#include "tests/support/temp_dir.h"
#include "tools/host/history/history_store.h"
#include "tools/host/history/history_writer.h"

namespace {

using vardex::host::HistoryStore;
using vardex::host::HistoryWriter;
using vardex::host::StoreResult;
using vardex::testing::Database;
using vardex::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* kEnded = "the host ended before it was written";

class history_writer_stop : public ::testing::Test {
protected:
    // Each record its own cabinet, so that its row can be found.
    void Queue(HistoryWriter& writer, const std::string& cabinet) {
        const std::optional<StoreResult> refused =
            writer.Queue(HistoryStore::Pending{5156, cabinet, {1, 2, 3}},
                         [this, cabinet](const StoreResult& result) {
                             const std::lock_guard<std::mutex> lock(mutex_);
                             EXPECT_EQ(told_.count(cabinet), 0u) << cabinet << " told twice";
                             told_[cabinet] = result;
                         });
        EXPECT_FALSE(refused.has_value()) << refused->failure;
    }
    std::map<std::string, StoreResult> Told() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return told_;
    }

    const TempDir dir_;
    const std::string path_ = dir_.File("site.db");
    HistoryStore store_{path_};
    Database other_{path_};

private:
    std::mutex mutex_;
    std::map<std::string, StoreResult> told_;
};

// The records that went in before the lock are said stored; those waiting
// behind it, one transaction of them already waiting for the lock, are
// said not stored once the stop returns, and stay out of the database when
// the lock is gone.
TEST_F(history_writer_stop, a_stop_behind_a_lock_says_stored_exactly_what_committed) {
    const std::vector<std::string> before = {"row-a", "row-b", "row-c"};
    const std::vector<std::string> behind = {"row-d", "row-e", "row-f", "row-g", "row-h"};
    {
        HistoryWriter writer(store_);
        for (const std::string& cabinet : before) Queue(writer, cabinet);
        ASSERT_EQ(writer.Flush(std::chrono::seconds(20)), 0u);

        other_.Exec("BEGIN IMMEDIATE");
        for (const std::string& cabinet : behind) Queue(writer, cabinet);
        // Long enough for the writer to take them into a transaction,
        // which then waits for the lock.
        EXPECT_EQ(writer.Flush(std::chrono::milliseconds(300)), behind.size());
        const Clock::time_point stopped = Clock::now();
        writer.Abandon();
        EXPECT_LT(Clock::now() - stopped, HistoryStore::kBusyWait)
            << "the stop waited for the lock to time out";
        EXPECT_EQ(Told().size(), before.size() + behind.size()) << "each told before the stop ends";
        // The lock gone before the writer ends: nothing more goes in.
        other_.Exec("ROLLBACK");
        EXPECT_EQ(writer.Written().records, before.size());
    }
    const std::map<std::string, StoreResult> told = Told();
    ASSERT_EQ(told.size(), before.size() + behind.size());
    for (const auto& [cabinet, result] : told) {
        const long long rows =
            other_.Exec("SELECT COUNT(*) FROM records WHERE cabinet = '" + cabinet + "'");
        EXPECT_EQ(rows, result.stored ? 1 : 0) << cabinet << ": " << result.failure;
        if (!result.stored) {
            EXPECT_NE(result.failure.find(kEnded), std::string::npos) << result.failure;
        }
    }
    for (const std::string& cabinet : before) EXPECT_TRUE(told.at(cabinet).stored) << cabinet;
    EXPECT_EQ(store_.Count(), before.size());
}

// The store itself, as a host of one cabinet or the writer uses it: a
// store waiting for another process's lock gives up when stopped, and its
// record is not in the database after.
TEST_F(history_writer_stop, a_store_waiting_for_the_lock_gives_up_when_stopped) {
    other_.Exec("BEGIN IMMEDIATE");
    const unsigned char bytes[] = {7};
    std::future<StoreResult> saving = std::async(
        std::launch::async, [&] { return store_.Save(5156, "row-a", bytes, sizeof bytes); });
    EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "stored past another process's lock";
    const Clock::time_point stopped = Clock::now();
    store_.Stop();
    const StoreResult result = saving.get();
    EXPECT_LT(Clock::now() - stopped, HistoryStore::kBusyWait);
    EXPECT_FALSE(result.stored);
    EXPECT_NE(result.failure.find(kEnded), std::string::npos) << result.failure;
    other_.Exec("ROLLBACK");

    const StoreResult after = store_.Save(5156, "row-b", bytes, sizeof bytes);
    EXPECT_FALSE(after.stored) << "stored after the stop";
    EXPECT_NE(after.failure.find(kEnded), std::string::npos) << after.failure;
    EXPECT_EQ(store_.Count(), 0u);
}

}  // namespace
