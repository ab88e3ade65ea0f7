#pragma once

#include <cstddef>
#include <cstring>
#include <iostream>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "record_device/record_bytes.h"
#include "record_device/uni_data_device.h"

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

// The steps run in a fixed order: the record is published before any check
// and stored in history after all of them. An exception from any callee
// leaves at that step; the locks are released on the way out.
template <typename Data, typename Base, int DataId>
void UniDataDevice<Data, Base, DataId>::RoundDone() {
    static_assert(sizeof(Data::stamp) == std::tuple_size<ttime>::value, "the record carries the host's stamp");
    const std::lock_guard<std::recursive_mutex> record(recordMutex_);

    if (!this->dataReady_) this->dataReady_ = true;
    this->lastUpdate_ = boost::posix_time::second_clock::local_time();
    const ttime stamp = get_ttime(this->lastUpdate_);
    std::memcpy(RecordBytes(data_) + offsetof(Data, stamp), stamp.data(), stamp.size());

    HMQVDevice::SendSP(DataId, RecordBytes(data_), sizeof(Data), false);
    this->Reset();

    this->alarmSerial_ = 1;
    this->alarmChanged_ = false;
    RunCheckThreshold();

    if (b_mode_ == 1) {
        GenJsonData();
        const std::lock_guard<std::mutex> check(checkMutex_);
        for (const auto& [name, signal] : aiSignalMap_) {
            const std::string& signalId = signal.first;
            if (signalId.size() < vardex::kAnalogIdMinLength) {
                std::cout << "AI " << name << " not checked: signal id \"" << signalId
                          << "\" is shorter than " << vardex::kAnalogIdMinLength << " characters"
                          << std::endl;
                continue;
            }
            const std::string checkId = vardex::AnalogCheckId(signalId);
            const Json::Value& current = values_[name];
            if (current.isNull()) continue;
            const float value = current.asFloat();
            HMQVDevice::CheckThreshold(checkId, signal.second, value, 1);
            CheckAOReport(checkId, signalId, value);
        }
    } else if (b_mode_ == 5) {
        GenJsonData();
        const std::lock_guard<std::mutex> check(checkMutex_);
        CheckSignalThresholdMap(upThresholdMap_, true);
        CheckSignalThresholdMap(up2ThresholdMap_, true);
        CheckSignalThresholdMap(lowThresholdMap_, false);
        CheckSignalThresholdMap(low2ThresholdMap_, false);
    }

    std::cout << "rvSize is " << this->ruleValues_.size() << std::endl;
    const bool changed = HMQVDevice::DoBatchCheckThreshold(this->ruleValues_);
    this->alarmChanged_ = this->alarmChanged_ || changed;
    HMQVDevice::SaveDeviceHistory(RecordBytes(data_), sizeof(Data));
    this->ruleValues_.clear();
}
