#pragma once

#include <cstddef>
#include <string>

namespace vardex {

// Mode-1 analog ids name their alarm by two fixed characters: the fourth
// becomes '6' and the ninth '1'. Ids shorter than that cannot be checked.
constexpr std::size_t kAnalogIdMinLength = 9;

inline std::string AnalogCheckId(const std::string& signalId) {
    std::string checkId = signalId;
    checkId[3] = '6';
    checkId[8] = '1';
    return checkId;
}

}  // namespace vardex
