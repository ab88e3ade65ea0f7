#pragma once

#include <map>
#include <string>

#include <json/value.h>

namespace vardex::host {

// --check's look at the configuration, one line each, every line starting
// with "<path>: ": the operating mode in use and where it comes from (a
// mode left at its default is said so), then a warning for each member that
// neither the device nor this host reads, with the closest name that is
// read. Members are looked for at the top, in "appSetting" and in "peer".
// The mode must be readable (the caller has checked it).
std::string ConfigurationText(const Json::Value& config, const std::string& path);

// One line per unit, "<file>: 空调#3: 0 of 83 alarm points configured",
// from the alarm ids the signal file gives (alarm name to id).
std::string ConfiguredPerUnitText(const std::map<std::string, std::string>& alarmIds,
                                  const std::string& file);

}  // namespace vardex::host
