// The history store in the test's own process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/host/history/history_store.h"

namespace {

// Without --history the records stay in memory, and only the newest of them.
TEST(history_store, keeps_a_bounded_number_of_records_in_memory) {
    vardex::host::HistoryStore store("", 3);
    for (unsigned char n = 1; n <= 5; ++n) EXPECT_TRUE(store.Save(5156, "", &n, 1).stored);
    EXPECT_EQ(store.Count(), 3u);
    const auto newest = store.Newest(5156, "");
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->bytes, std::vector<unsigned char>{5});
    EXPECT_FALSE(store.Newest(5157, "").has_value());
}

}  // namespace
