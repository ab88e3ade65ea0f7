/*
 * Reads a site file of cabinets in two passes. ReadSiteEntries throws only for faults that leave
 * nothing to check, and records each cabinet's other faults in its SiteEntry, so --check can
 * report every cabinet. ReadSite takes those entries and throws the first problem of the first
 * faulty cabinet. It then reads each device setting and requires a peer and a usable workdir.
 * FromSite resolves relative "config" and "workdir" paths against the site file's directory.
 */
#include "tools/host/config/site_config.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <stdexcept>

#include "tools/common/name_suggestions.h"
#include "tools/host/config/configuration.h"
#include "tools/host/config/known_members.h"

namespace vardex::host {
namespace {

// The only members a cabinet entry may hold; any other becomes a problem of that entry, not an
// exception.
const std::set<std::string> kCabinetMembers = {"name", "device", "config", "workdir"};

// A path of the site file taken from the site file's directory (which ends
// in '/', or is empty for the current one).
std::string FromSite(const std::string& directory, const std::string& path) {
    // An absolute or empty path is kept as given; with directory "sites/" the path "a.json"
    // becomes "sites/a.json".
    if (path.empty() || path[0] == '/') return path;
    return directory + path;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    // False when stat fails, so a path that does not exist is not a directory.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A name goes into one-line messages, events and CSV: no control characters.
bool Printable(const std::string& name) {
    // Bytes 0x80 and above pass, so UTF-8 names are kept; only bytes below 0x20 and DEL are
    // refused.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// "; did you mean \"workdir\"?" when a known name is near enough; empty if not.
std::string DidYouMean(const std::string& name, const std::vector<std::string>& known) {
    // Only the first name ClosestNames gives is offered.
    const std::vector<Suggestion> closest = ClosestNames(name, known, 1);
    return closest.empty() ? std::string() : "; did you mean \"" + closest[0].name + "\"?";
}

}  // namespace

std::vector<SiteEntry> ReadSiteEntries(const std::string& path) {
    const Json::Value site = ReadJsonObject(path, "site");
    const std::string named = "site " + path;
    const std::string::size_type slash = path.rfind('/');
    // directory keeps its trailing slash so FromSite can append to it: "sites/a.json" gives
    // "sites/", and "a.json" gives "".
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    // base is the default workdir: the same directory without its slash, or "." for the current
    // one.
    const std::string base = directory.empty() ? "." : directory.substr(0, directory.size() - 1);

    // An unknown top-level member is fatal, while an unknown member of a cabinet is only recorded
    // as a problem.
    for (const std::string& member : site.getMemberNames())
        if (member != "cabinets")
            throw std::runtime_error(named + ": unknown member \"" + member +
                                     "\" (a site holds \"cabinets\")" +
                                     DidYouMean(member, {"cabinets"}));
    const Json::Value& list = site["cabinets"];
    if (!list.isArray())
        throw std::runtime_error(named + ": \"cabinets\" must be a list of cabinets");
    if (list.empty()) throw std::runtime_error(named + ": \"cabinets\" lists no cabinet");

    std::vector<SiteEntry> entries;
    // Maps each name to the 1-based place where it first appeared, so a repeated name can cite
    // both places.
    std::map<std::string, unsigned> places;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        const std::string place = "cabinet " + std::to_string(i + 1);
        if (!entry.isObject())
            throw std::runtime_error(named + ": " + place + " is not a JSON object");
        const Json::Value& name = entry["name"];
        if (!name.isString() || name.asString().empty())
            throw std::runtime_error(named + ": " + place +
                                     " has no \"name\" (a text that is not empty)");
        SiteEntry read;
        SiteCabinet& cabinet = read.cabinet;
        cabinet.name = name.asString();
        // The device number is the cabinet's 1-based position in the list, so reordering the list
        // renumbers the devices.
        cabinet.number = i + 1;
        const std::string which = named + ": cabinet \"" + cabinet.name + "\"";
        if (!Printable(cabinet.name))
            throw std::runtime_error(named + ": " + place + ": its name holds a control character");
        // emplace fails for a name already present, and earlier then points to the first entry
        // with it.
        const auto [earlier, fresh] = places.emplace(cabinet.name, i + 1);
        if (!fresh)
            throw std::runtime_error(which + " is named twice (cabinets " +
                                     std::to_string(earlier->second) + " and " +
                                     std::to_string(i + 1) + ")");
        for (const std::string& member : entry.getMemberNames())
            if (kCabinetMembers.count(member) == 0)
                read.problems.push_back(
                    "unknown member \"" + member +
                    "\" (a cabinet has \"name\", \"device\" or \"config\", \"workdir\")" +
                    DidYouMean(member, {kCabinetMembers.begin(), kCabinetMembers.end()}));

        const bool inline_ = entry.isMember("device");
        // Both "device" and "config", or neither, is a problem. Every branch below that leaves
        // configRead false also pushes a problem, so ReadSite never reads a setting from a
        // configuration that was not read.
        if (inline_ == entry.isMember("config")) {
            read.problems.push_back(
                "give its configuration as \"device\" (an object) or \"config\" (a file), one "
                "of them");
        } else if (inline_) {
            cabinet.device = entry["device"];
            read.configRead = cabinet.device.isObject();
            if (!read.configRead) read.problems.push_back("\"device\" is not a JSON object");
        } else if (!entry["config"].isString() || entry["config"].asString().empty()) {
            read.problems.push_back("\"config\" must name a file");
        } else {
            // configPath is kept resolved, so later messages name the file as it was opened.
            cabinet.configPath = FromSite(directory, entry["config"].asString());
            try {
                cabinet.device = ReadJsonObject(cabinet.configPath, "configuration");
                read.configRead = true;
            } catch (const std::exception& e) {
                // A configuration file that cannot be read is a problem of this cabinet only; the
                // other cabinets are still read.
                read.problems.push_back(e.what());
            }
        }

        if (entry.isMember("workdir")) {
            if (!entry["workdir"].isString() || entry["workdir"].asString().empty())
                read.workdirProblem = "\"workdir\" must name a directory";
            else
                cabinet.workdir = FromSite(directory, entry["workdir"].asString());
        } else {
            // Without "workdir" the cabinet runs in the site file's own directory.
            cabinet.workdir = base;
        }
        // The directory is checked only when "workdir" was well formed, so each entry keeps one
        // workdir message. It is checked even when the entry has other problems.
        if (read.workdirProblem.empty() && !IsDirectory(cabinet.workdir))
            read.workdirProblem = "\"workdir\" " + cabinet.workdir + " is not a directory";
        entries.push_back(std::move(read));
    }
    return entries;
}

std::vector<SiteCabinet> ReadSite(const std::string& path) {
    const std::string named = "site " + path;
    std::vector<SiteCabinet> cabinets;
    // Entries are checked in list order, so the first faulty cabinet's first problem is the one
    // thrown.
    for (SiteEntry& entry : ReadSiteEntries(path)) {
        SiteCabinet& cabinet = entry.cabinet;
        const std::string which = named + ": cabinet \"" + cabinet.name + "\"";
        if (!entry.problems.empty()) throw std::runtime_error(which + ": " + entry.problems[0]);
        const std::string configuration =
            cabinet.configPath.empty() ? "" : "configuration " + cabinet.configPath + ": ";
        try {
            // The device is a JSON object here, since any entry without a read configuration
            // carries a problem and was thrown above.
            cabinet.setting = ReadHostDeviceSetting(cabinet.device);
        } catch (const std::invalid_argument& e) {
            // The setting's invalid_argument becomes one runtime_error line naming the site, the
            // cabinet and, for a "config" file, that file, followed by MisspeltHostMembers' text.
            throw std::runtime_error(which + ": " + configuration + e.what() +
                                     MisspeltHostMembers(cabinet.device));
        }
        // Every cabinet of a site is polled, so a setting that leaves the peer empty is refused
        // here.
        if (cabinet.setting.peerAddress.empty())
            throw std::runtime_error(which + ": its configuration names no \"peer\"" +
                                     MisspeltHostMembers(cabinet.device));
        // The workdir fault is raised only after the configuration passed, so a cabinet with both
        // faults reports its configuration first.
        if (!entry.workdirProblem.empty())
            throw std::runtime_error(which + ": " + entry.workdirProblem);
        cabinets.push_back(std::move(cabinet));
    }
    return cabinets;
}

}  // namespace vardex::host
