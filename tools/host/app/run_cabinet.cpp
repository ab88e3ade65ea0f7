/*
 * Runs one cabinet from a single configuration. The configuration, device setting and optional
 * cache are read first. Every file read is then listed in a RunReads, together with the one
 * unnamed cabinet. From that, RunWiring supplies the settings, outputs, history and plugin. The
 * command's own values are copied over those settings before the DeviceRun is built and run.
 */
#include "tools/host/app/run_cabinet.h"

#include <optional>
#include <string>

#include "host/device_setting.h"
#include "tools/host/app/run_files.h"
#include "tools/host/app/run_wiring.h"
#include "tools/host/app/setup_step.h"
#include "tools/host/config/configuration.h"
#include "tools/host/config/input_file.h"
#include "tools/host/run/device_run.h"

namespace vardex::host {

int RunCabinet(const CabinetCommand& command, StopSignals& stop) {
    // Everything named on the command line is read or opened before the
    // working directory changes.
    const CabinetFiles& files = command.cabinet;
    const Json::Value config =
        Setup(&stop, "reading --config", [&] { return ReadConfiguration(files.config); });
    const HostDeviceSetting setting = ReadHostDeviceSetting(config);
    if (!files.workdir.empty()) RequireDirectory(files.workdir);
    // Without --cache the run is handed an empty string rather than file contents.
    const std::string cache =
        command.cache.empty() ? std::string() : Setup(&stop, "reading --cache", [&] {
            return ReadInputFile(command.cache, "cache file");
        });

    RunReads reads;
    reads.files.push_back({"--config", files.config, false});
    // When no signal file is found under the working directory, none is listed among the reads.
    const std::optional<std::string> signalFile = SignalFileUnder(files.workdir, setting.dataId);
    RefuseSpecialSignalFile(signalFile);
    if (signalFile) reads.files.push_back({"the signal file", *signalFile, false});
    if (!command.cache.empty()) reads.files.push_back({"--cache", command.cache, false});
    // The empty name here matches the empty name in the CabinetIdentity below.
    reads.cabinets.push_back({setting, ""});

    RunWiring wiring(command.polling, reads, stop);
    // The wiring's settings are kept, except for the cache, controls and query taken from the
    // command.
    RunSettings settings = wiring.Settings();
    settings.cache = command.cache;
    settings.controls = command.controls;
    settings.query = command.query;
    DeviceRun run(settings, wiring.Outputs(), wiring.History(), wiring.PluginPath(), setting, stop,
                  CabinetIdentity{"", command.number, files.workdir});
    return run.Run(wiring.Plugin(), config, cache);
}

}  // namespace vardex::host
