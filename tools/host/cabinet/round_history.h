#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "tools/host/cabinet/round_tally.h"

namespace vardex::host {

// What the status page and the metrics tell of the rounds beyond the
// cabinet's state: the recent rounds for the plot, the rounds by outcome,
// the round times as a histogram, the history's writes. Fed by the polling
// thread; copied whole for the server's threads.
struct RoundMark {
    unsigned long round = 0;
    RoundOutcome outcome = RoundOutcome::HeldOff;
    double seconds = 0;
    std::chrono::system_clock::time_point ended{};
};

inline constexpr std::size_t kOutcomeCount = 4;  // RoundOutcome's values

class RoundHistory {
public:
    // The plot's rounds.
    static constexpr std::size_t kRecent = 60;

    void AddRound(const RoundMark& mark);
    // One SaveDeviceHistory each: stored or not.
    void AddHistoryWrites(std::size_t stored, std::size_t notStored);

    const std::deque<RoundMark>& Recent() const { return recent_; }
    std::size_t Rounds(RoundOutcome outcome) const {
        return byOutcome_[static_cast<std::size_t>(outcome)];
    }
    // Rounds that took at most kRoundSecondsBuckets[i], cumulative.
    std::size_t AtMost(std::size_t bucket) const { return buckets_[bucket]; }
    std::size_t RoundCount() const { return rounds_; }
    double SecondsSum() const { return secondsSum_; }
    std::size_t HistoryStored() const { return stored_; }
    std::size_t HistoryNotStored() const { return notStored_; }
    // The end of the last round that published a record.
    std::optional<std::chrono::system_clock::time_point> LastCompleted() const {
        return lastCompleted_;
    }

private:
    std::deque<RoundMark> recent_;
    std::array<std::size_t, kOutcomeCount> byOutcome_{};
    std::array<std::size_t, kRoundSecondsBuckets.size()> buckets_{};
    std::size_t rounds_ = 0;
    double secondsSum_ = 0;
    std::size_t stored_ = 0;
    std::size_t notStored_ = 0;
    std::optional<std::chrono::system_clock::time_point> lastCompleted_;
};

// "completed", "not stored", "failed", "held off".
const char* OutcomeText(RoundOutcome outcome);

}  // namespace vardex::host
