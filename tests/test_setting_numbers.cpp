// Numbers written as text in the settings: atoi's and atof's readings for
// every text that fits, the type's limits for the rest.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "record_device/setting_numbers.h"

namespace {

// The limits that out-of-range texts clamp to, in place of what atoi would give for them.
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// Reading stops at the first character that is not a decimal digit, so "3.9" gives 3 and "0x10"
// gives 0, and a blank between sign and digits gives 0. Leading zeros do not count towards
// overflow: thirty digits ending in 17 still read 17.
TEST(setting_numbers, integers_read_like_atoi_and_clamp_to_32_bits) {
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"5", 5},
        {"-7", -7},
        {"+12", 12},
        {"  \t42", 42},
        {"3x", 3},
        {"3.9", 3},
        {"0x10", 0},
        {"", 0},
        {"abc", 0},
        {"true", 0},
        {"- 5", 0},
        {"2147483647", kIntMax},
        {"-2147483648", kIntMin},
        {"2147483648", kIntMax},
        {"-2147483649", kIntMin},
        {"99999999999", kIntMax},
        {"-99999999999999999999999", kIntMin},
        {"000000000000000000000000000017", 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(vardex::AtoiClamped(c.text), c.expected);
    }
}

// Read as atof reads, hex floats included ("0x1p4" is 16). A finite value too large for float
// clamps to plus or minus FLT_MAX, even 1e999, which overflows double, while written infinities
// stay infinite and 1e-999 underflows to 0.
TEST(setting_numbers, reals_read_like_atof_and_clamp_to_float) {
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        {"63.5", 63.5f},
        {"-0.25", -0.25f},
        {"  1e3", 1000.0f},
        {"12abc", 12.0f},
        {"", 0.0f},
        {"high", 0.0f},
        {"0x1p4", 16.0f},
        {"3.4028234663852886e38", FLT_MAX},
        {"1e39", FLT_MAX},
        {"-1e39", -FLT_MAX},
        {"1e300", FLT_MAX},
        {"1e999", FLT_MAX},
        {"-1e999", -FLT_MAX},
        {"inf", std::numeric_limits<float>::infinity()},
        {"-infinity", -std::numeric_limits<float>::infinity()},
        {"1e-999", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(vardex::AtofClamped(c.text), c.expected);
    }
    // NaN never compares equal, even to itself, so it is checked apart from the table.
    EXPECT_TRUE(std::isnan(vardex::AtofClamped("nan")));
}

}  // namespace
