#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vardex::host {

// How one call of RefreshStatus ended, as the host sees it.
enum class RoundOutcome {
    Completed,  // a record was published and stored
    NotStored,  // a record was published, but the history could not store it
    Failed,  // the plugin said why, or the call threw
    HeldOff,  // nothing published and no reason: no peer, or the busy flag
};

// The rounds of a run: how many of each outcome and how long they took,
// for the summary at the end.
class RoundTally {
public:
    void Add(RoundOutcome outcome, double seconds);

    std::size_t Rounds() const { return seconds_.size(); }
    // Rounds that published a record, stored or not.
    std::size_t Completed() const { return completed_ + notStored_; }
    std::size_t NotStored() const { return notStored_; }
    // Rounds that published nothing, held off included.
    std::size_t Failed() const { return failed_ + heldOff_; }
    // Every round published and stored its record.
    bool AllStored() const { return completed_ == seconds_.size(); }

    // "3 rounds: 2 completed, 1 failed; round time median 0.004 s, max
    // 0.503 s", with the records not stored when there are any.
    std::string Text() const;

private:
    std::size_t completed_ = 0;
    std::size_t notStored_ = 0;
    std::size_t failed_ = 0;
    std::size_t heldOff_ = 0;
    std::vector<double> seconds_;
};

// Seconds as the host's lines show them: three decimals below 10 s,
// whole-tenth above.
std::string SecondsText(double seconds);

double Median(std::vector<double> values);

}  // namespace vardex::host
