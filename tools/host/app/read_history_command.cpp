#include "tools/host/app/read_history_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/device_setting.h"
#include "tools/common/name_suggestions.h"
#include "tools/common/unique_fd.h"
#include "tools/host/app/history_tables.h"
#include "tools/host/app/setup_step.h"
#include "tools/host/config/configuration.h"
#include "tools/host/config/signal_file_check.h"
#include "tools/host/config/site_config.h"
#include "tools/host/history/history_reader.h"

namespace vardex::host {
namespace {

// Names listed in a refusal; a site of a thousand says how many more.
constexpr std::size_t kNamesListed = 20;

// The signal ids of the file the device of dataId would load from workdir
// (empty: the current directory); the current directory is the starting
// one again afterwards.
std::map<std::string, std::string> SignalIds(const std::string& workdir, std::uint32_t dataId) {
    const UniqueFd startedIn(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!startedIn.Valid())
        throw SetupError(std::string("cannot open the starting directory: ") +
                         std::strerror(errno));
    if (!workdir.empty() && chdir(workdir.c_str()) != 0)
        throw SetupError("cannot change to " + workdir + ": " + std::strerror(errno));
    std::map<std::string, std::string> ids = CheckSignalFile(dataId, kDeviceType).alarmIds;
    if (fchdir(startedIn.Get()) != 0)
        throw SetupError(std::string("cannot change back to the starting directory: ") +
                         std::strerror(errno));
    return ids;
}

// The data id of the configuration and, in mode 1, the signal ids of the
// file its device would load.
StoredRecordFilter Filter(const CabinetFiles& files, StopSignals* stop) {
    StoredRecordFilter filter;
    const Json::Value config =
        Setup(stop, "reading --config", [&] { return ReadConfiguration(files.config); });
    filter.cabinet.dataId = ReadHostDeviceSetting(config).dataId;
    if (!files.workdir.empty()) RequireDirectory(files.workdir);
    if (OperatingMode(config, files.config) == 1)
        filter.cabinet.signalIds = SignalIds(files.workdir, *filter.cabinet.dataId);
    return filter;
}

// Each cabinet of the site with its data id and its own signal ids, as its
// device would load them; cabinets sharing a working directory and data id
// share one reading of the file.
StoredRecordFilter SiteFilter(const std::vector<SiteCabinet>& cabinets, const std::string& site) {
    StoredRecordFilter filter;
    filter.site.emplace();
    std::map<std::pair<std::string, std::uint32_t>, std::map<std::string, std::string>> read;
    for (const SiteCabinet& cabinet : cabinets) {
        CabinetIds ids;
        ids.dataId = cabinet.setting.dataId;
        const std::string source = cabinet.configPath.empty() ? site : cabinet.configPath;
        if (OperatingMode(cabinet.device, source) == 1) {
            const auto key = std::make_pair(cabinet.workdir, cabinet.setting.dataId);
            auto found = read.find(key);
            if (found == read.end())
                found = read.emplace(key, SignalIds(cabinet.workdir, cabinet.setting.dataId)).first;
            ids.signalIds = found->second;
        }
        filter.site->emplace(cabinet.name, std::move(ids));
    }
    return filter;
}

// "row-a, row-b", the first kNamesListed of them and how many more.
std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < kNamesListed; ++i)
        list += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kNamesListed)
        list += " and " + std::to_string(names.size() - kNamesListed) + " more";
    return list;
}

// A --cabinet that names none of those there are is a slip, not an empty
// range: refused with the closest names and the names there are.
void RequireCabinet(const std::string& cabinet, const std::vector<std::string>& names,
                    const std::string& where) {
    if (cabinet.empty() || std::find(names.begin(), names.end(), cabinet) != names.end()) return;
    std::string closest;
    for (const Suggestion& suggestion : ClosestNames(cabinet, names))
        closest += (closest.empty() ? "; did you mean \"" : " or \"") + suggestion.name + "\"";
    if (!closest.empty()) closest += "?";
    throw SetupError("--cabinet " + cabinet + ": " + where + " has no cabinet of that name" +
                     closest + " (" + std::to_string(names.size()) +
                     (names.size() == 1 ? " cabinet: " : " cabinets: ") + NameList(names) + ")");
}

}  // namespace

int RunReadHistory(const ReadHistoryCommand& command, OutputStream& out, OutputStream& err,
                   StopSignals* stop) {
    return ExitStatusOf(err, [&] {
        const HistoryReader reader =
            Setup(stop, "opening --history", [&] { return HistoryReader(command.history); });
        StoredRecordFilter filter;
        if (!command.site.empty()) {
            const std::vector<SiteCabinet> cabinets =
                Setup(stop, "reading --site", [&] { return ReadSite(command.site); });
            std::vector<std::string> names;
            for (const SiteCabinet& cabinet : cabinets) names.push_back(cabinet.name);
            RequireCabinet(command.cabinet, names, command.site);
            filter = Setup(stop, "reading the signal files",
                           [&] { return SiteFilter(cabinets, command.site); });
        } else {
            if (!command.cabinet.empty()) {
                const std::vector<std::string> names =
                    Setup(stop, "reading --history", [&] { return reader.Cabinets(); });
                if (names.empty())
                    throw SetupError("--cabinet " + command.cabinet + ": " + command.history +
                                     " names no cabinet (the history of a --config host): "
                                     "leave --cabinet out");
                RequireCabinet(command.cabinet, names, command.history);
            }
            if (command.cabinetFiles) filter = Filter(*command.cabinetFiles, stop);
        }
        return ShowStoredRecords(reader, command, filter, out, err);
    });
}

}  // namespace vardex::host
