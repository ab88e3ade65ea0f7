/*
 * Turns a round's facts into one outcome and its reason, each test taking precedence over those
 * after it.
 */
#include "tools/host/cabinet/round_outcome.h"

namespace vardex::host {

const std::string kLeftUnfinished = "nothing more of it is published or stored";

RoundVerdict DecideRound(const RoundFacts& facts) {
    RoundVerdict verdict;
    if (facts.left) {
        verdict.outcome = RoundOutcome::Unfinished;
        verdict.reason = kLeftUnfinished;
    } else if (!facts.returned) {
        verdict.outcome = RoundOutcome::Failed;
        verdict.reason = "RefreshStatus threw: " + facts.thrown;
    } else if (facts.published > 0) {
        verdict.outcome = facts.notStored > 0 ? RoundOutcome::NotStored : RoundOutcome::Completed;
        verdict.reason = facts.notStored > 0 ? facts.storeFailure : std::string();
        verdict.queued = facts.notStored == 0 && facts.queued > 0;
    } else if (!facts.pluginReason.empty()) {
        verdict.outcome = RoundOutcome::Failed;
        verdict.reason = facts.pluginReason;
        verdict.fromPlugin = true;
    } else {
        verdict.outcome = RoundOutcome::HeldOff;
        verdict.reason =
            facts.peer
                ? "the plugin polled nothing and gave no reason: its busy flag holds polling "
                  "off until the last completed round is 61 s old (after control command "
                  "320, or a round whose completion failed)"
                : "the configuration names no peer, so the device does not poll";
    }
    return verdict;
}

}  // namespace vardex::host
