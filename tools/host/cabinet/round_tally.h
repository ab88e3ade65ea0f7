#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/host/cabinet/round_outcome.h"

namespace vardex::host {

// Upper bounds (seconds) of the round-time buckets, +Inf aside: a round
// against a healthy peer takes milliseconds, one that waits on a timeout
// 0.5 s per request. The summary's median and the status page's histogram
// read the same buckets.
inline constexpr std::array<double, 12> kRoundSecondsBuckets{
    {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30}};

// The rounds of a run: how many of each outcome and how long they took,
// for the summary at the end, the status page and the metrics. Its size
// stays the same however long the run: the first kExactRounds round times
// are kept for an exact median, after that only how many fell into each
// bucket of kRoundSecondsBuckets. A round left unfinished is counted, but
// has no time.
class RoundTally {
public:
    static constexpr std::size_t kExactRounds = 100;

    void Add(RoundOutcome outcome, double seconds);
    // A round counted completed whose record turned out not stored.
    void Unstore();

    // Every round that started, unfinished ones included.
    std::size_t Rounds() const { return rounds_; }
    std::size_t Count(RoundOutcome outcome) const {
        return byOutcome_[static_cast<std::size_t>(outcome)];
    }
    // Rounds that published a record, stored or not.
    std::size_t Completed() const {
        return Count(RoundOutcome::Completed) + Count(RoundOutcome::NotStored);
    }
    std::size_t NotStored() const { return Count(RoundOutcome::NotStored); }
    // Rounds that published nothing, held off included.
    std::size_t Failed() const {
        return Count(RoundOutcome::Failed) + Count(RoundOutcome::HeldOff);
    }
    std::size_t Unfinished() const { return Count(RoundOutcome::Unfinished); }
    // Every round published and stored its record.
    bool AllStored() const { return Count(RoundOutcome::Completed) == rounds_; }

    // The rounds that ended, each with its time.
    std::size_t Timed() const { return rounds_ - Unfinished(); }
    // Rounds that took at most kRoundSecondsBuckets[bucket], cumulative.
    std::size_t AtMost(std::size_t bucket) const;
    double SecondsSum() const { return secondsSum_; }

    // "3 rounds: 2 completed, 1 failed; round time median 0.004 s, max
    // 0.503 s", with the records not stored and the round left unfinished
    // when there are any. Beyond
    // kExactRounds rounds the median is its bucket's bound: "median at most
    // 0.25 s" (or the maximum, when that is smaller), "median over 30.0 s"
    // above the last bucket.
    std::string Text() const;

private:
    std::string MedianText() const;

    std::array<std::size_t, kOutcomeCount> byOutcome_{};
    std::size_t rounds_ = 0;
    double max_ = 0;
    double secondsSum_ = 0;
    std::vector<double> exact_;  // the round times while there are at most kExactRounds
    std::array<std::size_t, kRoundSecondsBuckets.size() + 1> buckets_{};  // the last: +Inf
};

// Seconds as the host's lines show them: three decimals below 10 s,
// whole-tenth above.
std::string SecondsText(double seconds);

double Median(std::vector<double> values);

}  // namespace vardex::host
