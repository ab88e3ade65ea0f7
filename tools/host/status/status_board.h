#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/host/cabinet/cabinet_state.h"
#include "tools/host/cabinet/round_history.h"

namespace vardex::host {

// What the host says of itself and of one cabinet on the status page.
struct HostFacts {
    std::string peer;  // "192.0.2.10:502"; empty: none configured
    double intervalSeconds = 0;
    std::uint32_t dataId = 0;
    std::chrono::system_clock::time_point started{};
    std::string cabinet;  // its name in the site file; empty: the one cabinet of --config
};

// One alarm point as the last round left it: what differs between cabinets
// and rounds. Its name, register and unit are the alarm table's.
struct PointReading {
    std::string signalId;  // empty: not configured
    PointState state = PointState::Unknown;
    std::uint16_t value = 0;
};

// Everything the page, /api/status and /metrics show, as one consistent
// copy. A site holds one per cabinet: the points are kept as readings, a
// quarter of what the cabinet's own state takes for them.
struct StatusView {
    unsigned long version = 0;  // counts the views published
    HostFacts host;
    CabinetSnapshot cabinet;  // without its points: see readings
    std::vector<PointReading> readings;  // all 570, in table order
    RoundHistory rounds;  // the last round, the recent ones, the counts

    // Point index as the cabinet's state has it.
    PointStatus Point(std::size_t index) const;
};

// One cabinet's place that the polling thread and the server's threads
// share: the polling thread publishes a new view after each round, the
// server's threads take the current one. Either holds the lock only to swap or copy
// a pointer, so a slow client never holds up a round.
class StatusBoard {
public:
    explicit StatusBoard(const HostFacts& host);

    void Publish(const CabinetSnapshot& cabinet, const RoundHistory& rounds);
    // The rounds changed, the cabinet did not: the history writer told how
    // a record went. The publishers of one board take turns: this one
    // builds on the view current when it starts.
    void PublishRounds(const RoundHistory& rounds);
    std::shared_ptr<const StatusView> Current() const;

private:
    const HostFacts host_;
    mutable std::mutex mutex_;
    std::shared_ptr<const StatusView> current_;
};

}  // namespace vardex::host
