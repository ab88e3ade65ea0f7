#pragma once

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "record_device/analog_check_id.h"
#include "record_device/log_line.h"
#include "record_device/record_bytes.h"
#include "record_device/uni_data_device.h"

// The steps run in a fixed order: the record is published before any check
// and stored in history after all of them. An exception from any callee
// leaves at that step; completion.service names the host service it came
// from. The record published and stored is the completion's own copy, and
// the settings are those current when it started, so neither changes under
// the host's calls, whatever the host calls in the meantime.
template <typename Data, typename Base, int PublishedDataId>
void UniDataDevice<Data, Base, PublishedDataId>::Complete(Completion& completion) {
    static_assert(sizeof(Data::stamp) == std::tuple_size<ttime>::value,
                  "the record carries the host's stamp");
    const boost::posix_time::ptime now = clock_->LocalTime();
    const std::chrono::steady_clock::time_point steadyNow = clock_->SteadyTime();
    const ttime stamp = get_ttime(now);
    std::memcpy(vardex::RecordBytes(completion.record) + offsetof(Data, stamp), stamp.data(),
                stamp.size());
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (!this->dataReady_) this->dataReady_ = true;
        this->lastUpdate_ = now;
        lastCompletion_ = steadyNow;
        // Stamped where it lies, unless a newer record has replaced it.
        if (completion.generation == recordGeneration_)
            std::memcpy(vardex::RecordBytes(data_) + offsetof(Data, stamp), stamp.data(),
                        stamp.size());
        completion.settings = settings_;
    }
    completing_ = &completion;
    struct Done {
        const Completion*& completing;
        ~Done() { completing = nullptr; }
    } done{completing_};
    const RecordDeviceSettings& settings = *completion.settings;

    completion.service = "SendSP";
    HMQVDevice::SendSP(PublishedDataId, vardex::RecordBytes(completion.record), sizeof(Data),
                       false);
    completion.service = "Reset";
    this->Reset();

    this->alarmSerial_ = 1;
    this->alarmChanged_ = false;
    completion.service = "CheckThresholdBool";
    RunCheckThreshold();

    if (settings.b_mode_ == 1) {
        completion.service = "GenJsonData";
        GenJsonData();
        for (const auto& [name, signal] : settings.aiSignalMap_) {
            const std::string& signalId = signal.first;
            if (signalId.size() < vardex::kAnalogIdMinLength) {
                vardex::LogLine("AI " + name + " not checked: signal id \"" + signalId +
                                "\" is shorter than " + std::to_string(vardex::kAnalogIdMinLength) +
                                " characters");
                continue;
            }
            const std::string checkId = vardex::AnalogCheckId(signalId);
            // A value that is not a number (text, a boolean, an object) is
            // skipped, as in mode 5: converting it would throw after the
            // record was published, and the round would never be stored.
            const Json::Value& current = values_[name];
            if (!current.isNumeric()) continue;
            const float value = current.asFloat();
            completion.service = "CheckThreshold";
            HMQVDevice::CheckThreshold(checkId, signal.second, value, 1);
            completion.service = "CheckAOReport";
            CheckAOReport(checkId, signalId, value);
        }
    } else if (settings.b_mode_ == 5) {
        completion.service = "GenJsonData";
        GenJsonData();
        completion.service = "CheckThresholdBool";
        CheckSignalThresholdMap(settings.upThresholdMap_, true);
        CheckSignalThresholdMap(settings.up2ThresholdMap_, true);
        CheckSignalThresholdMap(settings.lowThresholdMap_, false);
        CheckSignalThresholdMap(settings.low2ThresholdMap_, false);
    }

    vardex::LogLine("rvSize is " + std::to_string(this->ruleValues_.size()));
    completion.service = "DoBatchCheckThreshold";
    const bool changed = HMQVDevice::DoBatchCheckThreshold(this->ruleValues_);
    this->alarmChanged_ = this->alarmChanged_ || changed;
    completion.service = "SaveDeviceHistory";
    HMQVDevice::SaveDeviceHistory(vardex::RecordBytes(completion.record), sizeof(Data));
    this->ruleValues_.clear();
}
