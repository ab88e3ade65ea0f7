/*
 * Works out one analog check's next state under a single mutex, records it in place, and returns
 * it for the caller to report to the host after the lock is released.
 */
#include "record_device/analog_check_state.h"

#include <cstdint>
#include <tuple>

#include "record_device/threshold_rules.h"

namespace vardex {

bool AnalogCheckState::NextThresholdState(
    const std::shared_ptr<const RecordDeviceSettings>& settings, const ThresholdEntry& entry,
    bool upper, float value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Flags are keyed by entry address, so they are valid only for one settings object; new
    // settings drop them all.
    if (flagsOf_ != settings) {
        flags_.clear();
        flagsOf_ = settings;
    }
    // The first visit to an entry starts its flag from the entry's active field.
    bool& flag = flags_.try_emplace(&entry, std::get<kThresholdActive>(entry)).first->second;
    flag = NextAlarmState(flag, upper, value, std::get<kThresholdValue>(entry),
                          std::get<kThresholdRecovery>(entry));
    return flag;
}

bool AnalogCheckState::TakeChangeReport(std::map<std::string, HMQVDevice::BAOSetting>& reports,
                                        const std::string& checkId, const std::string& signalId,
                                        float value, const DeviceClock& clock) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto setting = reports.find(signalId);
    if (setting == reports.end()) {
        const auto inherited = reports.find(checkId);
        // Neither the signal nor its check id has settings, so nothing is reported.
        if (inherited == reports.end()) return false;
        setting = reports.emplace(signalId, inherited->second).first;
    }
    HMQVDevice::BAOSetting& s = setting->second;
    if (!ChangeReportDue(s, value, clock.CalendarSeconds())) return false;
    // The reported value and time are kept, and the next report is judged against them.
    s.lastValue = value;
    s.lastReportTime = static_cast<std::uint32_t>(clock.CalendarSeconds());
    return true;
}

}  // namespace vardex
