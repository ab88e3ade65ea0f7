#pragma once

#include <cstdint>
#include <optional>

#include <json/value.h>

namespace vardex {

// The operating mode that the configuration sets: "b_mode" inside the
// "appSetting" object, a number or the text of one, read as atoi reads it
// (clamped to 32 bits; a text without leading digits, or a boolean, is 0).
// Nothing when "appSetting" is not an object or has no "b_mode". Throws
// Json::LogicError when "b_mode" is an object or an array.
std::optional<std::int32_t> ReadOperatingMode(const Json::Value& config);

}  // namespace vardex
