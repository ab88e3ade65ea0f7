/*
 * Runs every cabinet of a site file. The site is read first; then each cabinet's configuration and
 * signal file are added to the files the run reads, and each cabinet is listed for the status
 * page. RunWiring opens the outputs against that list, and SiteRun polls the cabinets. A signal
 * file that is not a regular file stops the run before anything is opened, naming the cabinet.
 */
#include "tools/host/app/run_site.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/host/app/run_files.h"
#include "tools/host/app/run_wiring.h"
#include "tools/host/app/setup_step.h"
#include "tools/host/config/site_config.h"
#include "tools/host/run/site_run.h"

namespace vardex::host {

int RunSite(const SiteCommand& command, StopSignals& stop) {
    std::vector<SiteCabinet> cabinets =
        Setup(&stop, "reading --site", [&] { return ReadSite(command.site); });

    // Every cabinet's configuration and signal file are held against what
    // the site writes, as the one cabinet's of --config are.
    RunReads reads;
    reads.site = true;
    reads.files.push_back({"--site", command.site, false});
    std::set<std::string> configs;  // cabinets may share one
    for (const SiteCabinet& cabinet : cabinets) {
        // An empty configuration path is skipped. The set keeps a configuration shared by several
        // cabinets from being listed twice.
        if (!cabinet.configPath.empty() && configs.insert(cabinet.configPath).second)
            reads.files.push_back(
                {"cabinet " + cabinet.name + "'s configuration", cabinet.configPath, false});
        const std::optional<std::string> signalFile =
            SignalFileUnder(cabinet.workdir, cabinet.setting.dataId);
        try {
            RefuseSpecialSignalFile(signalFile);
        } catch (const SetupError& e) {
            // Only the cabinet's name is prefixed; the error stays a SetupError, so the exit
            // status is still 2.
            throw SetupError("cabinet " + cabinet.name + ": " + e.what());
        }
        if (signalFile)
            reads.files.push_back(
                {"cabinet " + cabinet.name + "'s signal file", *signalFile, false});
        reads.cabinets.push_back({cabinet.setting, cabinet.name});
    }

    RunWiring wiring(command.polling, reads, stop);
    RunSettings settings = wiring.Settings();
    // The thread count belongs to the site command, so Settings leaves it out and it is set here.
    settings.threads = command.threads;
    // The cabinets are moved into the run only after the loop above has finished reading them.
    SiteRun run(settings, wiring.Outputs(), wiring.History(), wiring.PluginPath(),
                std::move(cabinets), stop);
    return run.Run(wiring.Plugin(), command.site);
}

}  // namespace vardex::host
