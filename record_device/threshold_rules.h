#pragma once

#include <cstdint>
#include <string>

#include "host/hmq_v_device.h"

namespace vardex {

// The alarm state of one threshold after a new value. An inactive alarm is
// raised at or beyond the threshold; an active one clears at or beyond the
// recovery threshold (the hysteresis band between them keeps it raised).
// NaN compares false everywhere, so it neither raises nor clears.
inline bool NextAlarmState(bool active, bool upper, float value, float threshold, float recovery) {
    if (!active) return upper ? value >= threshold : value <= threshold;
    return upper ? !(value <= recovery) : !(value >= recovery);
}

// A float as the host's texts carry it: nine significant digits
// (30 -> "30", 0.1 -> "0.100000001").
std::string FloatText(float value);

// "当前值<value>高于阈值:<threshold>" (upper) or "...低于阈值:..." (lower).
std::string ThresholdMessage(bool upper, float value, float threshold);

// Whether a value is due for a change report under its settings, at
// calendar time `now` (seconds since 1970). Value bounds are strict and in
// single precision; the period is compared in whole seconds.
bool ChangeReportDue(const HMQVDevice::BAOSetting& setting, float value, std::int64_t now);

}  // namespace vardex
