#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "tools/host/cabinet/round_history.h"
#include "tools/host/cabinet/round_outcome.h"

namespace vardex::host {

// Each round's outcome of one cabinet, decided once and kept in one place:
// the round line, the events, the summary, the status page and the metrics
// all read it. A round whose record waits for the history writer is counted
// completed, and amended to not stored when the writer tells so later.
// Safe from any thread: the polling thread opens and closes rounds, the
// writer's thread tells how each record went, the signal thread leaves the
// round a stop cuts short.
class RoundRecord {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // The round begins: what the history tells of it before it closes
    // counts among its facts.
    void Open(unsigned long round);
    // The round ended: decided from facts, with the history's answers told
    // since it opened. A round no longer open (a stop left it) is left as
    // it is, and comes back Unfinished.
    RoundVerdict Close(unsigned long round, RoundFacts facts, double seconds, WallTime ended);

    // How telling went: whether the round was still open (its line is
    // still to come, and says it), and whether it was amended.
    struct Told {
        bool early = false;
        bool amended = false;  // a round counted completed is now not stored
    };
    // The history's answer for a record of round (0: of no round).
    Told Tell(unsigned long round, bool stored, const std::string& failure);

    // Records stored, or not, at once outside any round (a cached record
    // the device published as it loaded).
    void AddHistoryWrites(std::size_t stored, std::size_t notStored);

    // A stop left the open round in the plugin: it counts as started and
    // unfinished. Returns its number; 0 when no round was open.
    unsigned long Leave();

    RoundHistory History() const;
    RoundTally Tally() const;

private:
    struct OpenRound {
        unsigned long round = 0;  // 0: none
        std::chrono::steady_clock::time_point started{};
        unsigned stored = 0;  // the history's answers told while it ran
        unsigned notStored = 0;
        std::string failure;
    };
    // A closed round whose records still wait for the writer's answer.
    struct Awaiting {
        unsigned records = 0;
        bool settled = false;  // not completed, or already amended
    };

    mutable std::mutex mutex_;
    RoundHistory history_;
    OpenRound open_;
    std::map<unsigned long, Awaiting> awaiting_;  // bounded by the writer's queue
};

}  // namespace vardex::host
