/*
 * Names the soak's fault kinds and draws each round's fault from a seeded generator by walking a
 * table of shares per 10,000.
 */
#include "tools/soak/fault_plan.h"

#include "device/register_map.h"

namespace vardex::soak {
namespace {

struct Share {
    FaultKind kind;
    int per10000;
};

// The shares add up to 1900, so the remaining 8100 draws in 10,000 leave the round healthy.
constexpr Share kShares[] = {
    {FaultKind::Exception, 500}, {FaultKind::Close, 500}, {FaultKind::Malformed, 500},
    {FaultKind::Refused, 300},   {FaultKind::Stall, 60},  {FaultKind::Slow, 40},
};

}  // namespace

std::string FaultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::None: return "none";
        case FaultKind::Refused: return "refused";
        case FaultKind::Exception: return "exception";
        case FaultKind::Close: return "close";
        case FaultKind::Malformed: return "malformed";
        case FaultKind::Stall: return "stall";
        case FaultKind::Slow: return "slow";
    }
    return "?";
}

PlannedFault FaultPlan::Next() {
    std::uniform_int_distribution<int> draw(0, 9999);
    std::uniform_int_distribution<int> request(1, static_cast<int>(kRequestCount));
    // A draw of 1200 passes exception (700 left) and close (200 left) and lands in malformed,
    // whose request is then drawn from 1 to kRequestCount; refused needs no request and draws
    // none.
    int at = draw(random_);
    for (const Share& share : kShares) {
        if (at < share.per10000) {
            if (share.kind == FaultKind::Refused) return {share.kind, 0};
            return {share.kind, request(random_)};
        }
        at -= share.per10000;
    }
    return {};
}

}  // namespace vardex::soak
