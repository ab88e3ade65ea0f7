#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

#include "record_device/device_log.h"

namespace vardex {

// Mode 3: per-signal names and composite ids from "thresholdSetting".
//
// For each entry object, in member-name order, stores its "SignalName" in
// signalNames and "<NMAlarmID>;<ID>;<SignalNumber>;" in signalIds under the
// member name, and logs the entry with the host's level and value for that
// name (0 for a name they lack; neither is changed), in log. Missing
// parts are left empty and logged. Existing keys not in the settings stay.
// Throws Json::LogicError for a field that is an object or an array, and for
// a non-empty array as "thresholdSetting"; entries stored before stay.
void LoadSignalMapSetting(const Json::Value& config, std::uint32_t dataId, const DeviceLog& log,
                          std::map<std::string, std::string>& signalIds,
                          std::map<std::string, std::string>& signalNames,
                          const std::map<std::string, int>& levels,
                          const std::map<std::string, float>& values);

}  // namespace vardex
