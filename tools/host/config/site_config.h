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

// A cabinet as the site file gives it, what is wrong with its entry said
// rather than thrown, so that --check goes on to the other cabinets.
struct SiteEntry {
    SiteCabinet cabinet;  // its setting is not read here (ReadHostDeviceSetting)
    bool configRead = false;  // cabinet.device holds its configuration, a JSON object
    std::vector<std::string> problems;  // its entry or configuration file, one line each
    std::string workdirProblem;  // "\"workdir\" x is not a directory"; empty: fine
};

// The cabinets of a site file, each with its problems. Throws
// std::runtime_error, one line naming the file, for what leaves no cabinet
// to check: the file cannot be read or is not a JSON object, "cabinets" is
// not a list or is empty, a cabinet is not an object or has no usable
// "name", a name is given twice.
std::vector<SiteEntry> ReadSiteEntries(const std::string& path);

// A site file: {"cabinets": [{"name": "row-a", "device": {...}, "workdir":
// "dir-a"}, ...]}, "config": "path" instead of "device". Paths are taken
// relative to the site file's directory; "workdir" defaults to it. Every
// cabinet must name a peer: a site polls each of them. Throws
// std::runtime_error, one line naming the file and, where it is one
// cabinet's fault, the cabinet.
std::vector<SiteCabinet> ReadSite(const std::string& path);

}  // namespace vardex::host
