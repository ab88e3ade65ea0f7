#include "record_device/setting_numbers.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vardex {

std::int32_t AtoiClamped(const std::string& text) {
    // strtoll saturates instead of overflowing; long long is 64-bit on every
    // target, so any int32 overflow is seen before it saturates.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

float AtofClamped(const std::string& text) {
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // A text too large even for double comes back as HUGE_VAL with ERANGE;
    // a literal "inf" comes back the same without it.
    const bool overflowed = errno == ERANGE && std::isinf(value);
    if (overflowed || (std::isfinite(value) && std::fabs(value) > FLT_MAX))
        return std::signbit(value) ? -FLT_MAX : FLT_MAX;
    return static_cast<float>(value);
}

}  // namespace vardex
