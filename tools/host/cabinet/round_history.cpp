/*
 * Keeps a cabinet's round account. AddRound feeds the tally, the recent rounds and the last round
 * together. Unstore later amends that same round in each of them.
 */
#include "tools/host/cabinet/round_history.h"

namespace vardex::host {

void RoundHistory::AddRound(const RoundMark& mark, const std::string& reason) {
    tally_.Add(mark.outcome, mark.seconds);
    recent_.push_back(mark);
    if (recent_.size() > kRecent) recent_.pop_front();
    last_ = LastRound{mark.round, mark.outcome, reason, mark.seconds, mark.ended};
    // NotStored counts too: its record was published even though the history could not keep it.
    if (mark.outcome == RoundOutcome::Completed || mark.outcome == RoundOutcome::NotStored)
        lastCompleted_ = mark.ended;
}

void RoundHistory::Unstore(unsigned long round, const std::string& reason) {
    tally_.Unstore();
    // The round may already have left the recent window; then only the tally changes, along with
    // last_ if it is still the last round.
    for (RoundMark& mark : recent_)
        if (mark.round == round && mark.outcome == RoundOutcome::Completed)
            mark.outcome = RoundOutcome::NotStored;
    if (last_ && last_->round == round && last_->outcome == RoundOutcome::Completed) {
        last_->outcome = RoundOutcome::NotStored;
        last_->reason = reason;
    }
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
        case RoundOutcome::Unfinished: return "unfinished";
        case RoundOutcome::HeldOff: break;
    }
    return "held off";
}

}  // namespace vardex::host
