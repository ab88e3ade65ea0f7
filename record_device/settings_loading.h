#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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

// Settings loading. The signal file is read and parsed without
// recordMutex_; each write of the settings members happens under it, so a
// round in progress finishes with the settings it started with. Errors of
// the INI reader, the property tree and the JSON library leave at once,
// keeping what was stored before them, and the host base then does not see
// the configuration.
template <typename Data, typename Base, int PublishedId>
int UniDataDevice<Data, Base, PublishedId>::InitSetting(const Json::Value& config) {
    const std::uint32_t id = this->DataId();
    {
        const std::lock_guard<std::recursive_mutex> lock(recordMutex_);
        StoreLE32(RecordBytes(data_) + offsetof(Data, dataId), id);
    }

    std::int32_t mode;
    if (const std::optional<std::int32_t> configured = ReadOperatingMode(config)) {
        mode = *configured;
        {
            const std::lock_guard<std::recursive_mutex> lock(recordMutex_);
            b_mode_ = mode;
        }
        LogLine("InitSetting " + std::to_string(id) + " b_mode_:" + std::to_string(mode));
    } else {
        const std::lock_guard<std::recursive_mutex> lock(recordMutex_);
        mode = b_mode_;
    }

    switch (mode) {
    case 1:
        LoadSignalFile(id);
        break;
    case 3: {
        const std::lock_guard<std::recursive_mutex> lock(recordMutex_);
        LoadSignalMapSetting(config, id, signalIdMap_, signalNameMap_, this->levelMap_,
                             this->valueMap_);
        break;
    }
    case 5: {
        const std::lock_guard<std::recursive_mutex> lock(recordMutex_);
        LoadThresholdSettings(config, upThresholdMap_, up2ThresholdMap_, lowThresholdMap_,
                              low2ThresholdMap_);
        break;
    }
    default:
        break;
    }
    return this->HMQVDevice::InitSetting(config);
}

template <typename Data, typename Base, int PublishedId>
void UniDataDevice<Data, Base, PublishedId>::LoadSignalFile(std::uint32_t dataId) {
    const std::string path = FindSignalFile(dataId, this->DeviceType());
    LogLine("parse ini/yaml filename:" + path);
    if (path.empty()) return;

    // The tree is built in place: a property tree has no move constructor,
    // and a copy of a full signal file costs more than storing it.
    const bool ini = IsIniSignalFile(path);
    const boost::property_tree::ptree file = ini ? ReadSignalFile(path) : boost::property_tree::ptree();

    const std::lock_guard<std::recursive_mutex> lock(recordMutex_);
    if (ini) StoreSignalSections(file, aiSignalMap_, alarmSignalIdMap_, alarmSignalIdMapVersion_);
    LogAiSignals(dataId, aiSignalMap_);
}
