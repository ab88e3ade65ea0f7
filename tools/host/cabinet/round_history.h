#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "tools/host/cabinet/round_outcome.h"
#include "tools/host/cabinet/round_tally.h"

namespace vardex::host {

// One round in the plot of the recent rounds.
struct RoundMark {
    unsigned long round = 0;
    RoundOutcome outcome = RoundOutcome::HeldOff;
    double seconds = 0;
    std::chrono::system_clock::time_point ended{};
};

// The last round, with its reason.
struct LastRound {
    unsigned long round = 0;
    RoundOutcome outcome = RoundOutcome::HeldOff;
    std::string reason;
    double seconds = 0;
    std::chrono::system_clock::time_point ended{};
};

// A cabinet's rounds as the host decided them: the tally by outcome and
// time (the summary's), the last round, the recent rounds for the plot, the
// history's writes. The summary, the status page and the metrics all read
// this one account: a round amended to not stored is amended in each part.
// A plain value: RoundRecord keeps a cabinet's, and the status page a copy.
class RoundHistory {
public:
    // The plot's rounds.
    static constexpr std::size_t kRecent = 60;

    void AddRound(const RoundMark& mark, const std::string& reason = {});
    // The round, counted completed, whose record turned out not stored.
    void Unstore(unsigned long round, const std::string& reason);
    // One SaveDeviceHistory each: stored or not.
    void AddHistoryWrites(std::size_t stored, std::size_t notStored);

    const RoundTally& Tally() const { return tally_; }
    const std::deque<RoundMark>& Recent() const { return recent_; }
    const std::optional<LastRound>& Last() const { return last_; }
    std::size_t Rounds(RoundOutcome outcome) const { return tally_.Count(outcome); }
    // Rounds that took at most kRoundSecondsBuckets[i], cumulative.
    std::size_t AtMost(std::size_t bucket) const { return tally_.AtMost(bucket); }
    // The rounds that ended, whatever their outcome.
    std::size_t RoundCount() const { return tally_.Timed(); }
    double SecondsSum() const { return tally_.SecondsSum(); }
    std::size_t HistoryStored() const { return stored_; }
    std::size_t HistoryNotStored() const { return notStored_; }
    // The end of the last round that published a record.
    std::optional<std::chrono::system_clock::time_point> LastCompleted() const {
        return lastCompleted_;
    }

private:
    RoundTally tally_;
    std::deque<RoundMark> recent_;
    std::optional<LastRound> last_;
    std::size_t stored_ = 0;
    std::size_t notStored_ = 0;
    std::optional<std::chrono::system_clock::time_point> lastCompleted_;
};

// "completed", "not stored", "failed", "held off", "unfinished".
const char* OutcomeText(RoundOutcome outcome);

}  // namespace vardex::host
