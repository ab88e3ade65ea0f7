#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace vardex::soak {

enum class FaultKind {
    None,  // a healthy peer
    Refused,  // the peer refuses the connection
    Exception,  // Modbus exception answer at one request
    Close,  // the peer closes the connection instead of answering one request
    Malformed,  // an answer one register short at one request
    Stall,  // no answer from one request on: the 0.5 s response timeout
    Slow,  // one answer sent one byte per millisecond: the round still completes
};

constexpr int kFaultKindCount = 7;

std::string FaultName(FaultKind kind);

// Whether a round under this fault completes and publishes.
constexpr bool Publishes(FaultKind kind) {
    return kind == FaultKind::None || kind == FaultKind::Slow;
}

struct PlannedFault {
    FaultKind kind = FaultKind::None;
    int request = 0;  // 1-59, the request that misbehaves; 0 for None and Refused
};

// The fault of each round, drawn from a seeded generator, so that a run can
// be repeated exactly. Shares per 10,000 rounds: exception, close and
// malformed 500 each, refused 300, stall 60, slow 40; the rest healthy.
// Stalls are kept rare: each costs the library's 0.5 s response timeout.
class FaultPlan {
public:
    explicit FaultPlan(std::uint32_t seed) : random_(seed) {}

    PlannedFault Next();

    std::mt19937& Random() { return random_; }

private:
    std::mt19937 random_;
};

}  // namespace vardex::soak
