#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "host/device_setting.h"

namespace vardex::host {

// One cabinet of a site file.
struct SiteCabinet {
    std::string name;  // unique within the site, never empty
    Json::Value device;  // the device configuration, as a --config file holds it
    std::string configPath;  // the "config" file it came from; empty: inline "device"
    std::string workdir;  // where InitSetting runs (the signal file is searched in ./ini/)
    HostDeviceSetting setting;
    unsigned number = 1;  // the device number handed to Init: its place in the list, from 1
};

// A site file: {"cabinets": [{"name": "row-a", "device": {...}, "workdir":
// "dir-a"}, ...]}, "config": "path" instead of "device". Paths are taken
// relative to the site file's directory; "workdir" defaults to it. Every
// cabinet must name a peer: a site polls each of them. Throws
// std::runtime_error, one line naming the file and, where it is one
// cabinet's fault, the cabinet.
std::vector<SiteCabinet> ReadSite(const std::string& path);

}  // namespace vardex::host
