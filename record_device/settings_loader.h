#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

#include "record_device/device_log.h"
#include "record_device/record_device_settings.h"
#include "record_device/shared_names.h"

namespace vardex {

// What settings loading reads besides the configuration: the host base's
// data id, device type and mode-3 level and value maps, and the alarm
// names the process shares (null when the device has none); and where its
// lines go.
struct SettingsSources {
    const DeviceLog& log;
    std::uint32_t dataId;
    const std::string& deviceType;
    const SharedNames* alarmNames;
    const std::map<std::string, int>& levels;
    const std::map<std::string, float>& values;
};

// Settings loading builds the next settings from a copy of the current ones
// in two steps; making them current is the device's.

// The operating mode of "appSetting"/"b_mode" into next, said in a line;
// nothing when the configuration has none. Throws as the JSON library does,
// before next changes.
void LoadOperatingMode(const Json::Value& config, std::uint32_t dataId, const DeviceLog& log,
                       RecordDeviceSettings& next);

// The maps of next's mode (1: the signal file, 3: signal maps, 5: threshold
// maps; any other: none). Errors of the INI reader, the property tree and
// the JSON library leave at once; what was stored before them stays in next.
void LoadModeSettings(const Json::Value& config, const SettingsSources& sources,
                      RecordDeviceSettings& next);

}  // namespace vardex
