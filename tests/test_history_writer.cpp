// The history writer of a site: handing a record over never waits for the
// database; records wait, go in together, and are said stored only once
// committed; a full queue and a host that ends are said.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// A history file, and another process's connection to it.
class history_writer : public ::testing::Test {
protected:
    const TempDir dir_;
    const std::string path_ = dir_.File("site.db");
    HistoryStore store_{path_};
    Database other_{path_};
};

// Handing records over while another process holds the database locked:
// none waits; they go in together once it is free, each said stored only
// once committed; a full queue is said, never silent.
TEST_F(history_writer, queues_behind_a_lock_and_says_stored_only_once_committed) {
    Database reader(path_);
    std::mutex mutex;
    std::vector<StoreResult> told;
    std::vector<long long> rowsWhenTold;
    std::vector<StoreResult> refused;
    {
        HistoryWriter writer(store_, 4);
        other_.Exec("BEGIN IMMEDIATE");
        for (unsigned char n = 1; n <= 10; ++n) {
            const std::optional<StoreResult> full =
                writer.Queue(HistoryStore::Pending{5156, "row-" + std::to_string(n), {n}},
                             [&](const StoreResult& result) {
                                 const long long rows = reader.Exec("SELECT COUNT(*) FROM records");
                                 const std::lock_guard<std::mutex> lock(mutex);
                                 told.push_back(result);
                                 rowsWhenTold.push_back(rows);
                             });
            if (full) refused.push_back(*full);
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            EXPECT_TRUE(told.empty()) << "said before the locked database took anything";
        }
        ASSERT_FALSE(refused.empty()) << "ten records fit a queue of four and one being written";
        for (const StoreResult& result : refused) {
            EXPECT_FALSE(result.stored);
            EXPECT_NE(result.failure.find("records already wait to be written"), std::string::npos)
                << result.failure;
        }
        other_.Exec("ROLLBACK");
        EXPECT_EQ(writer.Flush(std::chrono::seconds(20)), 0u);
        const HistoryWriter::Totals totals = writer.Written();
        EXPECT_EQ(totals.records, 10 - refused.size());
        EXPECT_EQ(totals.refused, refused.size());
        EXPECT_LT(totals.batches, totals.records) << "the records waiting went in together";
    }
    ASSERT_EQ(told.size(), 10 - refused.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_TRUE(told[i].stored) << told[i].failure;
        EXPECT_GE(rowsWhenTold[i], static_cast<long long>(i + 1)) << "said stored before commit";
    }
    EXPECT_EQ(store_.Count(), told.size());
}

TEST_F(history_writer, a_host_ending_says_the_records_not_written_not_stored) {
    std::vector<StoreResult> told;
    {
        HistoryWriter writer(store_);
        other_.Exec("BEGIN IMMEDIATE");
        for (unsigned char n = 1; n <= 5; ++n)
            EXPECT_FALSE(writer
                             .Queue(HistoryStore::Pending{5156, "row-a", {n}},
                                    [&](const StoreResult& result) { told.push_back(result); })
                             .has_value());
        EXPECT_EQ(writer.Flush(std::chrono::milliseconds(200)), 5u);
        writer.Abandon();
        ASSERT_EQ(told.size(), 5u);
        for (const StoreResult& result : told) {
            EXPECT_FALSE(result.stored);
            EXPECT_NE(result.failure.find("the host ended before it was written"),
                      std::string::npos)
                << result.failure;
        }
        other_.Exec("ROLLBACK");
    }
    EXPECT_EQ(told.size(), 5u) << "told once each";
}

}  // namespace
