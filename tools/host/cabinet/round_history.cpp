#include "tools/host/cabinet/round_history.h"

namespace vardex::host {

void RoundHistory::AddRound(const RoundMark& mark) {
    recent_.push_back(mark);
    if (recent_.size() > kRecent) recent_.pop_front();
    ++byOutcome_[static_cast<std::size_t>(mark.outcome)];
    for (std::size_t i = 0; i < kRoundSecondsBuckets.size(); ++i)
        if (mark.seconds <= kRoundSecondsBuckets[i]) ++buckets_[i];
    ++rounds_;
    secondsSum_ += mark.seconds;
    if (mark.outcome == RoundOutcome::Completed || mark.outcome == RoundOutcome::NotStored)
        lastCompleted_ = mark.ended;
}

void RoundHistory::AddHistoryWrites(std::size_t stored, std::size_t notStored) {
    stored_ += stored;
    notStored_ += notStored;
}

const char* OutcomeText(RoundOutcome outcome) {
    switch (outcome) {
        case RoundOutcome::Completed: return "completed";
        case RoundOutcome::NotStored: return "not stored";
        case RoundOutcome::Failed: return "failed";
        case RoundOutcome::HeldOff: break;
    }
    return "held off";
}

}  // namespace vardex::host
