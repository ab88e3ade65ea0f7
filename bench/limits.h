#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_device.h"
#include "host/hmq_v_device.h"

namespace vardex::bench {

// Alarm flags the benchmarks' peer raises: a round reports raised and
// clear points.
constexpr std::uint16_t kRaisedAlarms[] = {1695, 1909, 2702, 3463};

// The goal for the heap one device holds, after its settings and after its
// first round, with every alarm point configured: a host keeps hundreds of
// devices in one process on a 32-bit ARM box. Measured on amd64, where
// pointers and strings are larger than there.
constexpr std::int64_t kDeviceHeapGoalBytes = 48 * 1024;

// The limit of a round: the same 59 requests with libmodbus alone, on a
// fresh connection, nothing kept. False when any step fails.
bool BareRound(const PeerEndpoint& peer);

// The limit of the alarm table's walk: one host call per alarm point, with
// the arguments the device passes, built beforehand.
class BareChecks {
public:
    BareChecks();
    // Reports every point once through the host's services: 570 calls.
    void Report(HMQVDevice& host) const;
    std::size_t Size() const { return checks_.size(); }

private:
    struct Check {
        std::string signalId;
        std::string name;
        bool raised;
    };
    std::vector<Check> checks_;
};

}  // namespace vardex::bench
