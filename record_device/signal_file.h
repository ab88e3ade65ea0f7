#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "record_device/alarm_signal_id_map.h"
#include "record_device/device_log.h"
#include "record_device/shared_names.h"

namespace vardex {

// The signal file of mode 1: an INI file under ./ini/ or ./ini/telvora/
// whose sections "AI" and "ALARM" give the analog signals to check and the
// signal id of each digital alarm.

using AiSignalMap = std::map<std::string, std::pair<std::string, std::string>>;

// The paths tried, in order: per directory the data id before the device
// type, per stem ".yaml" before ".ini", "./ini/" before "./ini/telvora/".
std::vector<std::string> SignalFileCandidates(std::uint32_t dataId, const std::string& deviceType);

// The first candidate that exists, or "" when none does. Says in log when
// none does.
std::string FindSignalFile(std::uint32_t dataId, const std::string& deviceType,
                           const DeviceLog& log);

// Whether the chosen file is one we can load. A ".yaml" file wins the
// search over the ".ini" of the same stem, but no YAML layout is defined, so
// it loads nothing.
bool IsIniSignalFile(const std::string& path);

// Reads the whole file. Throws boost::property_tree::ini_parser_error
// naming the file and line.
boost::property_tree::ptree ReadSignalFile(const std::string& path);

// Stores section "AI" into aiSignals, then section "ALARM" into alarmIds,
// logging each alarm id to log. A missing section throws boost::property_tree::ptree_bad_path;
// "ALARM" is taken only after "AI" has been stored. Keys already present and not in the file keep
// their entries. Alarm names that sharedNames (may be null) holds are not copied into alarmIds.
void StoreSignalSections(const boost::property_tree::ptree& file, AiSignalMap& aiSignals,
                         AlarmSignalIdMap& alarmIds, const SharedNames* sharedNames,
                         const DeviceLog& log);

// The closing dump: "AI <data id>", then one line per analog signal.
void LogAiSignals(std::uint32_t dataId, const AiSignalMap& aiSignals, const DeviceLog& log);

}  // namespace vardex
