/*
 * Reads the operating mode from the "appSetting" object, giving nothing when that object or its
 * "b_mode" member is absent.
 */
#include "record_device/operating_mode.h"

#include "record_device/setting_numbers.h"

namespace vardex {

std::optional<std::int32_t> ReadOperatingMode(const Json::Value& config) {
    const Json::Value& appSetting = config["appSetting"];
    if (!appSetting.isObject()) return std::nullopt;
    const Json::Value& mode = appSetting["b_mode"];
    if (mode.isNull()) return std::nullopt;
    // asString turns a number into its text, so numbers and numeric texts both go through atoi's
    // clamped reading.
    return AtoiClamped(mode.asString());
}

}  // namespace vardex
