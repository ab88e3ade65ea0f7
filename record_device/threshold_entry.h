#pragma once

#include <cstdint>
#include <string>
#include <tuple>

// One analog threshold of one signal: identifier, threshold, recovery
// threshold, alarm-active flag, alarm level. Use the field names below with
// std::get.
using ThresholdEntry = std::tuple<std::string, float, float, bool, std::int32_t>;

enum ThresholdField : std::size_t {
    kThresholdId = 0,
    kThresholdValue = 1,
    kThresholdRecovery = 2,
    kThresholdActive = 3,
    kThresholdLevel = 4,
};
