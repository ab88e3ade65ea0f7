/*
 * Tracks one open round and the closed rounds whose records still wait for the history writer, all
 * under one mutex. Tell counts the writer's answers that arrive while the round runs. Close merges
 * them into the facts before DecideRound. Answers after Close can still amend a completed round
 * through awaiting_. Leave records a round cut short by a stop, after which Close finds it gone.
 */
#include "tools/host/cabinet/round_record.h"

#include <algorithm>
#include <utility>

namespace vardex::host {
namespace {

RoundVerdict Left() {
    RoundFacts facts;
    facts.left = true;
    return DecideRound(facts);
}

}  // namespace

void RoundRecord::Open(unsigned long round) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Opening the open round again keeps the answers already told for it.
    if (open_.round == round) return;
    open_ = OpenRound{};
    open_.round = round;
    open_.started = std::chrono::steady_clock::now();
}

RoundVerdict RoundRecord::Close(unsigned long round, RoundFacts facts, double seconds,
                                WallTime ended) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Leave has already recorded this round, so nothing is added again.
    if (round == 0 || open_.round != round) return Left();
    // The writer's answers so far were counted as they came; they decide
    // the round with the records stored at once.
    const unsigned told = open_.stored + open_.notStored;
    // Only the facts' own counts are added here: Tell added each early answer as it came.
    history_.AddHistoryWrites(facts.stored, facts.notStored);
    facts.stored += open_.stored;
    facts.notStored += open_.notStored;
    // Early answers were for records the facts still count as queued: queued 3 with 1 told leaves
    // 2, and the min keeps the unsigned count from wrapping.
    facts.queued -= std::min(facts.queued, told);
    if (!open_.failure.empty()) facts.storeFailure = open_.failure;
    open_ = OpenRound{};

    const RoundVerdict verdict = DecideRound(facts);
    history_.AddRound(RoundMark{round, verdict.outcome, seconds, ended}, verdict.reason);
    if (facts.queued > 0)
        awaiting_[round] = Awaiting{facts.queued, verdict.outcome != RoundOutcome::Completed};
    return verdict;
}

RoundRecord::Told RoundRecord::Tell(unsigned long round, bool stored, const std::string& failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    history_.AddHistoryWrites(stored ? 1 : 0, stored ? 0 : 1);
    Told told;
    if (round != 0 && round == open_.round) {
        ++(stored ? open_.stored : open_.notStored);
        if (!stored) open_.failure = failure;
        told.early = true;
        return told;
    }
    const auto waiting = awaiting_.find(round);
    if (waiting == awaiting_.end()) return told;
    if (!stored && !waiting->second.settled) {
        history_.Unstore(round, failure);
        waiting->second.settled = true;
        told.amended = true;
    }
    // Completed with 2 queued: a stored answer leaves 1, then a failed one amends the round and
    // the entry is erased.
    if (--waiting->second.records == 0) awaiting_.erase(waiting);
    return told;
}

void RoundRecord::AddHistoryWrites(std::size_t stored, std::size_t notStored) {
    const std::lock_guard<std::mutex> lock(mutex_);
    history_.AddHistoryWrites(stored, notStored);
}

unsigned long RoundRecord::Leave() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const unsigned long round = std::exchange(open_.round, 0);
    if (round == 0) return 0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - open_.started).count();
    const RoundVerdict verdict = Left();
    history_.AddRound(RoundMark{round, verdict.outcome, seconds, std::chrono::system_clock::now()},
                      verdict.reason);
    return round;
}

RoundHistory RoundRecord::History() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return history_;
}

RoundTally RoundRecord::Tally() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return history_.Tally();
}

}  // namespace vardex::host
