#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace vardex::host {

// Upper bounds (seconds) of the round-time buckets, +Inf aside: a round
// against a healthy peer takes milliseconds, one that waits on a timeout
// 0.5 s per request. The summary's median and the status page's histogram
// read the same buckets.
inline constexpr std::array<double, 12> kRoundSecondsBuckets{
    {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30}};

// How one call of RefreshStatus ended, as the host sees it.
enum class RoundOutcome {
    Completed,  // a record was published and stored
    NotStored,  // a record was published, but the history could not store it
    Failed,  // the plugin said why, or the call threw
    HeldOff,  // nothing published and no reason: no peer, or the busy flag
};

// The rounds of a run: how many of each outcome and how long they took,
// for the summary at the end. Its size stays the same however long the run:
// the first kExactRounds round times are kept for an exact median, after
// that only how many fell into each bucket of kRoundSecondsBuckets.
class RoundTally {
public:
    static constexpr std::size_t kExactRounds = 100;

    void Add(RoundOutcome outcome, double seconds);
    // A round counted completed whose record turned out not stored.
    void Unstore();

    std::size_t Rounds() const { return rounds_; }
    // Rounds that published a record, stored or not.
    std::size_t Completed() const { return completed_ + notStored_; }
    std::size_t NotStored() const { return notStored_; }
    // Rounds that published nothing, held off included.
    std::size_t Failed() const { return failed_ + heldOff_; }
    // Every round published and stored its record.
    bool AllStored() const { return completed_ == rounds_; }

    // "3 rounds: 2 completed, 1 failed; round time median 0.004 s, max
    // 0.503 s", with the records not stored when there are any. Beyond
    // kExactRounds rounds the median is its bucket's bound: "median at most
    // 0.25 s" (or the maximum, when that is smaller), "median over 30.0 s"
    // above the last bucket.
    std::string Text() const;

private:
    std::string MedianText() const;

    std::size_t completed_ = 0;
    std::size_t notStored_ = 0;
    std::size_t failed_ = 0;
    std::size_t heldOff_ = 0;
    std::size_t rounds_ = 0;
    double max_ = 0;
    std::vector<double> exact_;  // the round times while there are at most kExactRounds
    std::array<std::size_t, kRoundSecondsBuckets.size() + 1> buckets_{};  // the last: +Inf
};

// Seconds as the host's lines show them: three decimals below 10 s,
// whole-tenth above.
std::string SecondsText(double seconds);

double Median(std::vector<double> values);

}  // namespace vardex::host
