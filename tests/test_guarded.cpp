// A guarded value: reachable only through Lock(), whose result holds the
// lock for as long as it lives.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "record_device/guarded.h"

namespace {

TEST(guarded, the_value_is_reached_only_while_the_lock_is_held) {
    vardex::Guarded<std::string> text("before");
    EXPECT_TRUE(text.Free());
    {
        const auto locked = text.Lock();
        EXPECT_FALSE(text.Free()) << "held by what Lock() gave";
        *locked = "after";
    }
    EXPECT_TRUE(text.Free());
    const vardex::Guarded<std::string>& reader = text;
    EXPECT_EQ(*reader.Lock(), "after");
}

TEST(guarded, writers_on_two_threads_take_turns) {
    vardex::Guarded<long> count(0);
    const auto add = [&count] {
        for (int i = 0; i < 10000; ++i) ++*count.Lock();
    };
    std::thread other(add);
    add();
    other.join();
    EXPECT_EQ(*count.Lock(), 20000);
}

}  // namespace
