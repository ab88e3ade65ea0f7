#pragma once

#include <cstddef>
#include <string>

namespace vardex::host {

// How one call of RefreshStatus ended, as the host sees it.
enum class RoundOutcome {
    Completed,  // a record was published and stored (or waits for its transaction)
    NotStored,  // a record was published, but the history could not store it
    Failed,  // the plugin said why, or the call threw
    HeldOff,  // nothing published and no reason: no peer, or the busy flag
    Unfinished,  // a stop left the call before it returned
};

inline constexpr std::size_t kOutcomeCount = 5;  // RoundOutcome's values

// What a round did, as the host saw it when the round ended.
struct RoundFacts {
    bool left = false;  // a stop left the call: nothing else counts
    bool returned = true;  // RefreshStatus returned; false: it threw
    std::string thrown;  // what it threw
    unsigned published = 0;  // records the device published in the round
    // The history's answers for the round's records so far.
    unsigned stored = 0;
    unsigned notStored = 0;
    unsigned queued = 0;  // handed to the history writer, no answer yet
    std::string storeFailure;  // why the last record not stored was not
    std::string pluginReason;  // the device's "round failed: " reason; empty: none
    bool peer = true;  // the configuration names a peer
};

// The round's outcome, once and for all (unless its queued record turns
// out not stored: then it is amended to NotStored).
struct RoundVerdict {
    RoundOutcome outcome = RoundOutcome::HeldOff;
    std::string reason;  // why, when not completed; a not stored record's reason
    bool fromPlugin = false;  // the reason is the plugin's own line
    bool queued = false;  // completed, its record waiting for its transaction
    // A record was published: the round reached the cabinet.
    bool Published() const {
        return outcome == RoundOutcome::Completed || outcome == RoundOutcome::NotStored;
    }
};

// Decides a round from what it did: a stop, the device's answer, the
// history's answer, the plugin's reason, the peer.
RoundVerdict DecideRound(const RoundFacts& facts);

// The reason of a round left by a stop.
extern const std::string kLeftUnfinished;

}  // namespace vardex::host
