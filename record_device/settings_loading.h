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
template <typename Data, typename Base, int DataId>
int UniDataDevice<Data, Base, DataId>::InitSetting(const Json::Value& config) {
    const std::uint32_t id = this->DataId();
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        vardex::StoreLE32(vardex::RecordBytes(data_) + offsetof(Data, dataId), id);
    }
    {
        const std::lock_guard<std::mutex> load(loadMutex_);
        const std::optional<std::int32_t> mode = vardex::ReadOperatingMode(config);
        RecordDeviceSettings next = CopyOfCurrentSettings();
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
            MakeCurrent(std::move(next));
            throw;
        }
        MakeCurrent(std::move(next));
    }
    return this->HMQVDevice::InitSetting(config);
}

template <typename Data, typename Base, int DataId>
void UniDataDevice<Data, Base, DataId>::LoadSignalFile(std::uint32_t dataId,
                                                       RecordDeviceSettings& settings) {
    const std::string path = vardex::FindSignalFile(dataId, this->DeviceType());
    vardex::LogLine("parse ini/yaml filename:" + path);
    if (path.empty()) return;
    if (vardex::IsIniSignalFile(path)) {
        // The tree is built in place: a property tree has no move
        // constructor, and a copy of a full signal file costs more than
        // storing it.
        const boost::property_tree::ptree file = vardex::ReadSignalFile(path);
        vardex::StoreSignalSections(file, settings.aiSignalMap_, settings.alarmSignalIdMap_);
    }
    vardex::LogAiSignals(dataId, settings.aiSignalMap_);
}

template <typename Data, typename Base, int DataId>
std::shared_ptr<const RecordDeviceSettings> UniDataDevice<Data, Base, DataId>::CurrentSettings()
    const {
    const std::lock_guard<std::mutex> state(stateMutex_);
    return settings_;
}

// The threshold entries' alarm flags may be changing under a completion:
// they are copied under the lock that guards them.
template <typename Data, typename Base, int DataId>
RecordDeviceSettings UniDataDevice<Data, Base, DataId>::CopyOfCurrentSettings() const {
    const std::shared_ptr<const RecordDeviceSettings> current = CurrentSettings();
    const std::lock_guard<std::mutex> check(checkMutex_);
    return *current;
}

// The settings replaced are released after the lock: the last completion
// holding them may still be running.
template <typename Data, typename Base, int DataId>
void UniDataDevice<Data, Base, DataId>::MakeCurrent(RecordDeviceSettings settings) {
    std::shared_ptr<const RecordDeviceSettings> made =
        std::make_shared<const RecordDeviceSettings>(std::move(settings));
    const std::lock_guard<std::mutex> state(stateMutex_);
    settings_.swap(made);
}

template <typename Data, typename Base, int DataId>
void UniDataDevice<Data, Base, DataId>::EditSettings(
    const std::function<void(RecordDeviceSettings&)>& edit) {
    const std::lock_guard<std::mutex> load(loadMutex_);
    RecordDeviceSettings next = CopyOfCurrentSettings();
    edit(next);
    MakeCurrent(std::move(next));
}
