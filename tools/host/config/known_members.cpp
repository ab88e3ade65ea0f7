/*
 * Finds the members of a configuration that neither the device nor this host reads, by comparing
 * each object's member names with fixed lists of known names, and suggests the closest known name
 * for each. UnknownMembers walks the top, "appSetting", "peer" and each entry of
 * "thresholdSetting"; Named and MisspeltHostMembers turn what it finds into message text.
 */
#include "tools/host/config/known_members.h"

#include <algorithm>

#include "tools/common/name_suggestions.h"

namespace vardex::host {
namespace {

// The members read: the device reads "appSetting" and "thresholdSetting"
// with the fields of its entries (modes 3 and 5); host/device_setting.h
// names what this host reads: "peer" and "dataId".
const std::vector<std::string> kTop = {"appSetting", "thresholdSetting", "peer", "dataId"};
const std::vector<std::string> kAppSetting = {"b_mode"};
const std::vector<std::string> kPeer = {"address", "port"};
const std::vector<std::string> kThresholdEntry = {"SignalName",    "ID",        "NMAlarmID",
                                                  "SignalNumber",  "UpValue",   "UpReconverValue",
                                                  "UpAlarmLevel",  "Up2Value",  "Up2ReconverValue",
                                                  "Up2AlarmLevel", "LowValue",  "LowReconverValue",
                                                  "LowAlarmLevel", "Low2Value", "Low2ReconverValue",
                                                  "Low2AlarmLevel"};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A value that is not an object is skipped, so a missing or wrongly typed section adds nothing;
// for each unknown name only the single nearest known name is asked for, and none near leaves
// closest empty.
void Collect(const Json::Value& object, const std::vector<std::string>& known,
             const std::string& where, std::vector<UnknownMember>& found) {
    if (!object.isObject()) return;
    for (const std::string& name : object.getMemberNames()) {
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        const std::vector<Suggestion> closest = ClosestNames(name, known, 1);
        found.push_back({where, name, closest.empty() ? std::string() : closest[0].name});
    }
}

}  // namespace

std::vector<UnknownMember> UnknownMembers(const Json::Value& config) {
    std::vector<UnknownMember> found;
    Collect(config, kTop, "", found);
    // The member lookups below are made only on an object.
    if (!config.isObject()) return found;
    Collect(config["appSetting"], kAppSetting, Quoted("appSetting"), found);
    Collect(config["peer"], kPeer, Quoted("peer"), found);
    const Json::Value& thresholds = config["thresholdSetting"];
    // The keys of "thresholdSetting" are free names and are not checked; only each entry's own
    // members are compared with kThresholdEntry.
    if (thresholds.isObject())
        for (const std::string& key : thresholds.getMemberNames())
            Collect(thresholds[key], kThresholdEntry,
                    Quoted("thresholdSetting") + " " + Quoted(key), found);
    return found;
}

std::string Named(const UnknownMember& member) {
    return (member.object.empty() ? std::string() : member.object + " ") + "member " +
           Quoted(member.name);
}

std::string MisspeltHostMembers(const Json::Value& config) {
    std::string hint;
    for (const UnknownMember& member : UnknownMembers(config)) {
        if (member.closest.empty()) continue;
        // Only suggestions that point at what the host reads are kept: at the top, those near
        // "peer" or "dataId"; in "peer", all of them; members of "appSetting" or a threshold entry
        // are left out. A top member "dataid" adds "; the configuration has \"dataid\": did you
        // mean \"dataId\"?".
        if (member.object.empty() && member.closest != "peer" && member.closest != "dataId")
            continue;
        if (!member.object.empty() && member.object != Quoted("peer")) continue;
        hint += "; " + (member.object.empty() ? std::string("the configuration") : member.object) +
                " has " + Quoted(member.name) + ": did you mean " + Quoted(member.closest) + "?";
    }
    return hint;
}

}  // namespace vardex::host
