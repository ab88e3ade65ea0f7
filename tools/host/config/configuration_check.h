#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <json/value.h>

#include "host/device_setting.h"

namespace vardex::host {

// --check's look at the configuration's own members, one line each, every
// line starting with "<path>: ": a warning for each member that neither the
// device nor this host reads, at every depth, with the closest name that is
// read; then the operating mode in use and where it comes from (a mode left
// at its default is said so), or the error that "b_mode" cannot be read.
struct ConfigurationCheck {
    std::string text;
    std::optional<std::int32_t> mode;  // none: "b_mode" cannot be read (InitSetting throws)
};
ConfigurationCheck CheckConfiguration(const Json::Value& config, const std::string& path);

// --check's look at what this host reads of a configuration, as lines
// without a lead ("polled at 192.0.2.10:502 ..."), and whether the cabinet
// can be polled: a "peer" or "dataId" the host refuses (with the value
// given and the closest name of a misspelt member), or no "peer" at all,
// is an error; otherwise the address and port polled, a port left at its
// default said so. The address is never filled in.
struct HostSettingCheck {
    std::string lines;
    std::string problem;  // a few words for the verdict ("no \"peer\""); empty: it can be polled
    std::optional<HostDeviceSetting> setting;  // none: refused
    std::optional<std::uint32_t> dataId;  // none: "dataId" refused (a "peer" refused leaves it)
};
HostSettingCheck CheckHostSetting(const Json::Value& config);

// One line per unit, "<file>: 空调#3: 0 of 83 alarm points configured",
// from the alarm ids the signal file gives (alarm name to id).
std::string ConfiguredPerUnitText(const std::map<std::string, std::string>& alarmIds,
                                  const std::string& file);

}  // namespace vardex::host
