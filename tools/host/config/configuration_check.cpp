#include "tools/host/config/configuration_check.h"

#include <algorithm>
#include <vector>

#include "record_device/operating_mode.h"
#include "tools/common/name_suggestions.h"
#include "tools/host/cabinet/cabinet_state.h"

namespace vardex::host {
namespace {

// The members read, by the object they sit in: the device reads
// "appSetting" and "thresholdSetting" (host/device_setting.h names what
// this host reads: "peer" and "dataId").
struct KnownMembers {
    const char* object;  // empty: the top level
    std::vector<std::string> names;
};

const std::vector<KnownMembers>& Known() {
    static const std::vector<KnownMembers> known = {
        {"", {"appSetting", "thresholdSetting", "peer", "dataId"}},
        {"appSetting", {"b_mode"}},
        {"peer", {"address", "port"}},
    };
    return known;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

void UnknownMembers(const Json::Value& object, const KnownMembers& known, const std::string& file,
                    std::string& text) {
    if (!object.isObject()) return;
    for (const std::string& name : object.getMemberNames()) {
        if (std::find(known.names.begin(), known.names.end(), name) != known.names.end()) continue;
        const std::string where =
            *known.object == '\0' ? std::string("member ") : Quoted(known.object) + " member ";
        text += file + ": warning: " + where + Quoted(name) +
                " is read by neither the device nor this host";
        const std::vector<Suggestion> closest = ClosestNames(name, known.names, 1);
        if (!closest.empty()) text += "; did you mean " + Quoted(closest[0].name) + "?";
        text += "\n";
    }
}

std::string ModeUse(std::int32_t mode) {
    switch (mode) {
        case 1:
            return "the device loads its signal file and reports the alarm points it gives an id";
        case 3:
            return "the device reads signal maps from \"thresholdSetting\" and checks nothing of "
                   "its own; it reads no signal file";
        case 5:
            return "the device checks the thresholds of \"thresholdSetting\"; it reads no signal "
                   "file and reports no alarm point";
        default:
            return "the device loads nothing of its own and checks nothing; it reads no signal "
                   "file";
    }
}

}  // namespace

std::string ConfigurationText(const Json::Value& config, const std::string& path) {
    std::string text;
    for (const KnownMembers& known : Known())
        UnknownMembers(*known.object == '\0' ? config : config[known.object], known, path, text);
    const std::optional<std::int32_t> given = ReadOperatingMode(config);
    const std::int32_t mode = given.value_or(1);
    text += path + ": mode " + std::to_string(mode) +
            (given ? " (\"appSetting\" \"b_mode\")"
                   : " (the default: the configuration has no \"appSetting\" \"b_mode\")") +
            ": " + ModeUse(mode) + "\n";
    return text;
}

std::string ConfiguredPerUnitText(const std::map<std::string, std::string>& alarmIds,
                                  const std::string& file) {
    CabinetState cabinet;
    cabinet.Configure(alarmIds);
    const CabinetSnapshot snapshot = cabinet.Snapshot();
    std::string text;
    for (unsigned unit = 0; unit < kUnitCount; ++unit)
        text += file + ": " + UnitName(unit) + ": " +
                std::to_string(snapshot.units[unit].configured) + " of " +
                std::to_string(snapshot.units[unit].points) + " alarm points configured\n";
    return text;
}

}  // namespace vardex::host
