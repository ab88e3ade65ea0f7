// The completer alone, with a test fixture as its owner completing plain
// numbers: order, who completes what, where failures go, how much one call
// does.
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "record_device/completer.h"

namespace {

constexpr std::size_t kMaxWaiting = 3;
constexpr std::size_t kMaxOthers = 4;

class completer;
using Completer = vardex::Completer<int, completer, kMaxWaiting, kMaxOthers>;
using Outcome = Completer::Outcome;

// Records are numbers; completing one appends it to `completed`, after
// running what `during` holds for it. The fixture is the completer's owner.
class completer : public ::testing::Test {
public:
    void Complete(int& record) {
        if (during) during(record);
        if (record < 0) throw std::runtime_error("fails " + std::to_string(record));
        completed.push_back(record);
    }

    void HandedOverFailed(const int& record, std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            failures.emplace_back(record, e.what());
        }
    }

protected:
    Outcome Bring(int record, bool refuseWhenFull = false) {
        return completer_.Bring([record] { return record; }, refuseWhenFull);
    }

    std::vector<int> completed;
    std::vector<std::pair<int, std::string>> failures;  // handed-over ones
    std::function<void(int)> during;
    Completer completer_{*this};
};

TEST_F(completer, a_record_brought_while_none_runs_is_completed_by_its_bringer) {
    EXPECT_EQ(Bring(1), Outcome::Completed);
    EXPECT_EQ(Bring(2), Outcome::Completed);
    EXPECT_EQ(completed, (std::vector<int>{1, 2}));
}

TEST_F(completer, a_record_brought_from_inside_a_completion_is_handed_over_and_completed_next) {
    std::vector<Outcome> inner;
    during = [&](int record) {
        if (record != 1) return;
        EXPECT_TRUE(completer_.RunningHere());
        inner.push_back(Bring(2));
        inner.push_back(Bring(3));
        EXPECT_TRUE(completed.empty()) << "nothing completes inside another completion";
    };
    EXPECT_EQ(Bring(1), Outcome::Completed);
    EXPECT_EQ(inner, (std::vector<Outcome>{Outcome::HandedOver, Outcome::HandedOver}));
    EXPECT_EQ(completed, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(completer_.RunningHere());
}

TEST_F(completer, another_thread_hands_over_without_waiting_for_the_running_completion) {
    std::promise<void> otherReturned;
    std::future<void> returned = otherReturned.get_future();
    Outcome other{};
    bool runningThere = true;
    during = [&](int record) {
        if (record != 1) return;
        std::thread thread([&] {
            runningThere = completer_.RunningHere();
            other = Bring(2);
            otherReturned.set_value();
        });
        // Bring on the other thread returns while this completion still runs.
        EXPECT_EQ(returned.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        thread.join();
    };
    EXPECT_EQ(Bring(1), Outcome::Completed);
    EXPECT_EQ(other, Outcome::HandedOver);
    EXPECT_FALSE(runningThere);
    EXPECT_EQ(completed, (std::vector<int>{1, 2}));
}

TEST_F(completer, each_failure_goes_to_whoever_answers_for_the_record) {
    during = [&](int record) {
        if (record == 1) {
            Bring(-2);  // handed over: fails without a caller
            Bring(3);
        }
    };
    EXPECT_NO_THROW(Bring(1));
    EXPECT_EQ(completed, (std::vector<int>{1, 3}));
    EXPECT_EQ(failures, (std::vector<std::pair<int, std::string>>{{-2, "fails -2"}}));

    // The bringer's own failure reaches it, and nobody else hears of it.
    during = nullptr;
    try {
        Bring(-4);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "fails -4");
    }
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(Bring(5), Outcome::Completed) << "the completer is free again";
}

TEST_F(completer, records_behind_a_failed_own_record_wait_for_the_next_call) {
    during = [&](int record) {
        if (record == -1) {
            Bring(2);
            Bring(3);
        }
    };
    EXPECT_THROW(Bring(-1), std::runtime_error);
    EXPECT_TRUE(completed.empty());
    during = nullptr;
    completer_.CompleteWaiting();
    EXPECT_EQ(completed, (std::vector<int>{2, 3}));
}

TEST_F(completer, a_call_completes_at_most_its_bound_of_other_records_in_order) {
    // Ten records arrive while record 1 completes; its bringer completes
    // its own and kMaxOthers more, the next call the same again.
    during = [&](int record) {
        if (record == 1)
            for (int next = 2; next <= 11; ++next) Bring(next);
    };
    Bring(1);
    EXPECT_EQ(completed, (std::vector<int>{1, 2, 3, 4, 5}));
    during = nullptr;
    completer_.CompleteWaiting();
    EXPECT_EQ(completed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A new record comes after those still waiting: they go first, within
    // the bound, and the call's own record is always done.
    EXPECT_EQ(Bring(12), Outcome::Completed);
    EXPECT_EQ(completed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(completer, a_full_backlog_refuses_only_while_a_completion_runs_elsewhere) {
    std::vector<Outcome> inner;
    bool made = false;
    during = [&](int record) {
        if (record != 1) return;
        for (int next = 2; next <= 5; ++next) inner.push_back(Bring(next, true));
        inner.push_back(completer_.Bring(
            [&made] {
                made = true;
                return 6;
            },
            true));
        EXPECT_TRUE(completer_.Full());
        inner.push_back(Bring(7, false));  // not refusable: always taken
    };
    Bring(1);
    EXPECT_EQ(inner,
              (std::vector<Outcome>{Outcome::HandedOver, Outcome::HandedOver, Outcome::HandedOver,
                                    Outcome::Refused, Outcome::Refused, Outcome::HandedOver}));
    EXPECT_FALSE(made) << "a refused record is not made";
    EXPECT_EQ(completed, (std::vector<int>{1, 2, 3, 4, 7}));
    EXPECT_FALSE(completer_.Full());
}

TEST_F(completer, with_none_running_a_full_backlog_is_completed_by_the_next_bringer) {
    during = [&](int record) {
        if (record == -1)
            for (int next = 2; next <= 4; ++next) Bring(next);
    };
    EXPECT_THROW(Bring(-1), std::runtime_error);
    EXPECT_TRUE(completer_.Full());
    during = nullptr;
    EXPECT_EQ(Bring(5, true), Outcome::Completed);
    EXPECT_EQ(completed, (std::vector<int>{2, 3, 4, 5}));
}

TEST_F(completer, many_threads_bring_records_and_each_is_completed_once_in_order_of_arrival) {
    // The order of arrival is the order make() ran in, under the lock.
    std::vector<int> arrived;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int record = t * kEach + i;
                completer_.Bring(
                    [&arrived, record] {
                        arrived.push_back(record);
                        return record;
                    },
                    false);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    completer_.CompleteWaiting();
    while (completed.size() < arrived.size()) {
        const std::size_t before = completed.size();
        completer_.CompleteWaiting();
        ASSERT_GT(completed.size(), before);
    }
    EXPECT_EQ(completed, arrived);
}

}  // namespace
