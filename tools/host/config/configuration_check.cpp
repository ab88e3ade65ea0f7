/*
 * Builds the text that --check prints about a configuration's own members and about what this host
 * reads from it. CheckConfiguration warns of each member nothing reads, then reads the operating
 * mode, stopping with an error when "b_mode" cannot be read. CheckHostSetting reads the host's
 * device setting and, when that is refused, still tries to recover "dataId" so the signal file can
 * be checked. ConfiguredPerUnitText runs the alarm ids through a fresh CabinetState to count the
 * configured points of each unit.
 */
#include "tools/host/config/configuration_check.h"

#include <stdexcept>

#include "record_device/operating_mode.h"
#include "tools/host/cabinet/cabinet_state.h"
#include "tools/host/config/known_members.h"

namespace vardex::host {
namespace {

// Modes 1, 3 and 5 each have their own description; any other value, 0 and negative ones included,
// gets the last one.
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

ConfigurationCheck CheckConfiguration(const Json::Value& config, const std::string& path) {
    ConfigurationCheck check;
    // Warnings come first, in the order UnknownMembers gives them, one line each, with a
    // suggestion only when a name that is read lies near.
    for (const UnknownMember& member : UnknownMembers(config)) {
        check.text +=
            path + ": warning: " + Named(member) + " is read by neither the device nor this host";
        if (!member.closest.empty()) check.text += "; did you mean \"" + member.closest + "\"?";
        check.text += "\n";
    }
    std::optional<std::int32_t> given;
    try {
        given = ReadOperatingMode(config);
    } catch (const std::exception& e) {
        check.text += path + ": error: \"appSetting\" \"b_mode\" cannot be read (" + e.what() +
                      "): InitSetting throws and the device loads no settings\n";
        // mode stays empty here, the header's sign that InitSetting throws, and no mode line is
        // written.
        return check;
    }
    // A configuration without "b_mode" is checked as mode 1, and the line says the mode is the
    // default.
    check.mode = given.value_or(1);
    check.text += path + ": mode " + std::to_string(*check.mode) +
                  (given ? " (\"appSetting\" \"b_mode\")"
                         : " (the default: the configuration has no \"appSetting\" \"b_mode\")") +
                  ": " + ModeUse(*check.mode) + "\n";
    return check;
}

HostSettingCheck CheckHostSetting(const Json::Value& config) {
    HostSettingCheck check;
    try {
        check.setting = ReadHostDeviceSetting(config);
    } catch (const std::invalid_argument& e) {
        check.lines = std::string("error: the host refuses this configuration: ") + e.what() +
                      MisspeltHostMembers(config) + "\n";
        check.problem = "configuration refused";
        // The signal file is still worth checking when only the peer is wrong.
        Json::Value withoutPeer = config;
        // A copy without "peer" is read again: if that succeeds, the refusal came from the peer
        // and the copy's dataId is kept; if it throws as well, dataId stays empty. setting stays
        // empty either way.
        withoutPeer.removeMember("peer");
        try {
            check.dataId = ReadHostDeviceSetting(withoutPeer).dataId;
        } catch (const std::invalid_argument&) {
        }
        return check;
    }
    check.dataId = check.setting->dataId;
    // ReadHostDeviceSetting accepts an empty address, but then there is nothing to poll, so it is
    // reported as a problem while setting and dataId are kept.
    if (check.setting->peerAddress.empty()) {
        check.lines =
            "error: the configuration names no \"peer\", so the host never polls "
            "this cabinet (every round is held off); give it \"peer\": {\"address\": "
            "\"192.0.2.10\", \"port\": 502}" +
            MisspeltHostMembers(config) + "\n";
        check.problem = "no \"peer\"";
        return check;
    }
    check.lines =
        "polled at " + check.setting->peerAddress + ":" + std::to_string(check.setting->peerPort);
    // Asked of the raw JSON, since the setting holds a port whether or not one was given.
    if (!config["peer"].isMember("port"))
        check.lines += " (port 502, the default: \"peer\" has no \"port\")";
    check.lines += "\n";
    return check;
}

std::string ConfiguredPerUnitText(const std::map<std::string, std::string>& alarmIds,
                                  const std::string& file) {
    CabinetState cabinet;
    // The counts come from a CabinetState configured with these alarm ids; each unit's snapshot
    // entry gives its configured and total points.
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
