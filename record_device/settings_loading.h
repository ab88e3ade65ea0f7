#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/property_tree/ptree.hpp>
#include <json/value.h>

#include "host/hmq_v_device.h"
#include "record_device/log_line.h"
#include "record_device/operating_mode.h"
#include "record_device/record_bytes.h"
#include "record_device/signal_file.h"
#include "record_device/signal_map_setting.h"
#include "record_device/threshold_setting_reader.h"
#include "record_device/uni_data_device.h"

// Settings loading. A load builds the complete new settings (mode and maps)
// from a copy of the current ones without holding anything a completion
// needs, then makes them current in one step: a completion in progress
// finishes with the settings it started with, one started later sees all of
// the new ones. Errors of the INI reader, the property tree and the JSON
// library leave at once; what was stored before them is made current, and
// the host base then does not see the configuration.
//
// Two loads at once: the settings become current in the order in which the
// loads go on to the host base, each right before its call with nothing
// between the two steps (the settings replaced are released after the
// host's call). The host base's own handling cannot be ordered beyond
// that: a lock held across the host's call would deadlock a host that
// loads settings again from inside it.
template <typename Data, typename Base, int PublishedDataId>
int UniDataDevice<Data, Base, PublishedDataId>::InitSetting(const Json::Value& config) {
    const std::uint32_t id = this->DataId();
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        vardex::StoreLE32(vardex::RecordBytes(data_) + offsetof(Data, dataId), id);
    }
    // The settings replaced, released after the host's call.
    std::shared_ptr<const RecordDeviceSettings> replaced;
    {
        const std::lock_guard<std::mutex> load(loadMutex_);
        const std::optional<std::int32_t> mode = vardex::ReadOperatingMode(config);
        RecordDeviceSettings next = *CurrentSettings();
        if (mode) {
            next.b_mode_ = *mode;
            vardex::LogLine("InitSetting " + std::to_string(id) +
                            " b_mode_:" + std::to_string(*mode));
        }
        try {
            switch (next.b_mode_) {
                case 1: LoadSignalFile(id, next); break;
                case 3:
                    vardex::LoadSignalMapSetting(config, id, next.signalIdMap_, next.signalNameMap_,
                                                 this->levelMap_, this->valueMap_);
                    break;
                case 5:
                    vardex::LoadThresholdSettings(config, next.upThresholdMap_,
                                                  next.up2ThresholdMap_, next.lowThresholdMap_,
                                                  next.low2ThresholdMap_);
                    break;
                default: break;
            }
        } catch (...) {
            MakeCurrent(std::make_shared<const RecordDeviceSettings>(std::move(next)));
            throw;
        }
        replaced = MakeCurrent(std::make_shared<const RecordDeviceSettings>(std::move(next)));
    }
    return this->HMQVDevice::InitSetting(config);
}

template <typename Data, typename Base, int PublishedDataId>
void UniDataDevice<Data, Base, PublishedDataId>::LoadSignalFile(std::uint32_t dataId,
                                                                RecordDeviceSettings& settings) {
    const std::string path = vardex::FindSignalFile(dataId, this->DeviceType());
    vardex::LogLine("parse ini/yaml filename:" + path);
    if (path.empty()) return;
    if (vardex::IsIniSignalFile(path)) {
        // The tree is built in place: a property tree has no move
        // constructor, and a copy of a full signal file costs more than
        // storing it.
        const boost::property_tree::ptree file = vardex::ReadSignalFile(path);
        vardex::StoreSignalSections(file, settings.aiSignalMap_, settings.alarmSignalIdMap_,
                                    alarmNames_);
    }
    vardex::LogAiSignals(dataId, settings.aiSignalMap_);
}

template <typename Data, typename Base, int PublishedDataId>
std::shared_ptr<const RecordDeviceSettings>
UniDataDevice<Data, Base, PublishedDataId>::CurrentSettings() const {
    const std::lock_guard<std::mutex> state(stateMutex_);
    return settings_;
}

// The settings replaced go back to the caller, to be released outside the
// lock: the last completion holding them may still be running.
template <typename Data, typename Base, int PublishedDataId>
std::shared_ptr<const RecordDeviceSettings> UniDataDevice<Data, Base, PublishedDataId>::MakeCurrent(
    std::shared_ptr<const RecordDeviceSettings> settings) {
    const std::lock_guard<std::mutex> state(stateMutex_);
    settings_.swap(settings);
    return settings;
}

template <typename Data, typename Base, int PublishedDataId>
void UniDataDevice<Data, Base, PublishedDataId>::EditSettings(
    const std::function<void(RecordDeviceSettings&)>& edit) {
    const std::lock_guard<std::mutex> load(loadMutex_);
    RecordDeviceSettings next = *CurrentSettings();
    edit(next);
    MakeCurrent(std::make_shared<const RecordDeviceSettings>(std::move(next)));
}
