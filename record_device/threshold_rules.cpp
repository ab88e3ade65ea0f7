#include "record_device/threshold_rules.h"

#include <algorithm>
#include <cmath>

#include <boost/lexical_cast.hpp>

namespace vardex {

std::string FloatText(float value) { return boost::lexical_cast<std::string>(value); }

std::string ThresholdMessage(bool upper, float value, float threshold) {
    return "当前值" + FloatText(value) + (upper ? "高于阈值:" : "低于阈值:") + FloatText(threshold);
}

bool ChangeReportDue(const HMQVDevice::BAOSetting& setting, float value, std::int64_t now) {
    const float last = setting.lastValue;
    if (setting.absEnabled) {
        if (value > last + setting.absDelta || value < last - setting.absDelta) return true;
    }
    if (setting.pctEnabled) {
        // Multiply first, divide by 100 last, all in single precision. The
        // band lies around the last value whatever its sign: below zero the
        // larger factor gives the lower bound.
        const float grown = last * (setting.pctDelta + 100.0f) / 100.0f;
        const float shrunk = last * (100.0f - setting.pctDelta) / 100.0f;
        const float upperBound = std::max(grown, shrunk);
        const float lowerBound = std::min(grown, shrunk);
        if (value > upperBound || value < lowerBound) return true;
    }
    if (setting.periodEnabled) {
        // Whole seconds in 64-bit integers: a float of today's clock only
        // moves in steps of 128 seconds. The period itself may be fractional
        // and is compared exactly; a NaN period is never due.
        const std::int64_t elapsed = now - static_cast<std::int64_t>(setting.lastReportTime);
        const double period = static_cast<double>(setting.periodMinutes) * 60.0;
        if (static_cast<double>(elapsed) > period) return true;
    }
    return false;
}

}  // namespace vardex
