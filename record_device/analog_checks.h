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

template <typename Data, typename Base, int DataId>
void UniDataDevice<Data, Base, DataId>::CheckSignalThresholdMap(
    std::map<std::string, ThresholdEntry>& thresholds, bool upper) {
    for (auto& [name, entry] : thresholds) {
        const Json::Value* current = values_.find(name.data(), name.data() + name.size());
        if (current == nullptr || !current->isNumeric()) continue;
        const float value = current->asFloat();
        const float threshold = std::get<kThresholdValue>(entry);
        bool active = false;
        {
            const std::lock_guard<std::mutex> check(checkMutex_);
            bool& flag = std::get<kThresholdActive>(entry);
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

template <typename Data, typename Base, int DataId>
int UniDataDevice<Data, Base, DataId>::CheckAOReport(const std::string& checkId,
                                                     const std::string& signalId, float value) {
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
