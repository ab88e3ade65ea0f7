#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <json/value.h>

#include "record_device/threshold_rules.h"
#include "record_device/uni_data_device.h"

// Both checks work out a signal's new state under checkMutex_ and tell the
// host after releasing it: the host may call back into the device from its
// service, on this thread or another.

// The flags live apart from the settings, which do not change once current.
// Settings made current start over from the flags they were loaded with
// (false), as a reload rebuilds the maps.
template <typename Data, typename Base, int PublishedDataId>
bool& UniDataDevice<Data, Base, PublishedDataId>::ThresholdAlarmFlag(const Completion& completion,
                                                                     const ThresholdEntry& entry) {
    if (alarmFlagsOf_ != completion.settings) {
        alarmFlags_.clear();
        alarmFlagsOf_ = completion.settings;
    }
    return alarmFlags_.try_emplace(&entry, std::get<kThresholdActive>(entry)).first->second;
}

template <typename Data, typename Base, int PublishedDataId>
void UniDataDevice<Data, Base, PublishedDataId>::CheckSignalThresholdMap(
    const std::map<std::string, ThresholdEntry>& thresholds, bool upper) {
    const Completion& completion = CurrentCompletion();
    for (const auto& [name, entry] : thresholds) {
        const Json::Value* current = values_.find(name.data(), name.data() + name.size());
        if (current == nullptr || !current->isNumeric()) continue;
        const float value = current->asFloat();
        const float threshold = std::get<kThresholdValue>(entry);
        bool active = false;
        {
            const std::lock_guard<std::mutex> check(checkMutex_);
            bool& flag = ThresholdAlarmFlag(completion, entry);
            flag = vardex::NextAlarmState(flag, upper, value, threshold,
                                          std::get<kThresholdRecovery>(entry));
            active = flag;
        }
        const std::string message =
            active ? vardex::ThresholdMessage(upper, value, threshold) : std::string();
        HMQVDevice::CheckThresholdBool(std::get<kThresholdLevel>(entry), name,
                                       std::get<kThresholdId>(entry), vardex::FloatText(value),
                                       message, active, 1);
    }
}

template <typename Data, typename Base, int PublishedDataId>
int UniDataDevice<Data, Base, PublishedDataId>::CheckAOReport(const std::string& checkId,
                                                              const std::string& signalId,
                                                              float value) {
    {
        const std::lock_guard<std::mutex> check(checkMutex_);
        auto& settings = this->aoSettings_;
        auto setting = settings.find(signalId);
        if (setting == settings.end()) {
            // A signal reports under the settings of its check id until it
            // has settings of its own: the first report copies them,
            // history included.
            const auto inherited = settings.find(checkId);
            if (inherited == settings.end()) return 0;
            setting = settings.emplace(signalId, inherited->second).first;
        }
        HMQVDevice::BAOSetting& s = setting->second;
        if (!vardex::ChangeReportDue(s, value, clock_->CalendarSeconds())) return 0;
        s.lastValue = value;
        s.lastReportTime = static_cast<std::uint32_t>(clock_->CalendarSeconds());
    }
    HMQVDevice::CheckAOReport(signalId, value);
    return 1;
}
