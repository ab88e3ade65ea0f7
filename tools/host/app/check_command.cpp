#include "tools/host/app/check_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/device_setting.h"
#include "tools/common/unique_fd.h"
#include "tools/host/app/setup_step.h"
#include "tools/host/config/configuration.h"
#include "tools/host/config/configuration_check.h"
#include "tools/host/config/signal_file_check.h"
#include "tools/host/config/site_config.h"

namespace vardex::host {
namespace {

// Prefixes every line of text with lead.
std::string Led(const std::string& text, const std::string& lead) {
    std::string led;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        led += lead + text.substr(from, stop - from);
        from = stop;
    }
    return led;
}

// What --check says of one device.
struct DeviceCheck {
    std::string text;
    bool usable = true;
};

// One device's configuration and, in mode 1, the signal file it would load
// from workdir (empty: the current directory). The current directory is
// startedIn again afterwards.
DeviceCheck CheckDevice(const Json::Value& config, const std::string& source,
                        const std::string& workdir, std::uint32_t dataId, int startedIn) {
    DeviceCheck check{ConfigurationText(config, source)};
    if (OperatingMode(config, source) != 1) return check;
    if (!workdir.empty() && chdir(workdir.c_str()) != 0)
        throw SetupError("cannot change to " + workdir + ": " + std::strerror(errno));
    const SignalFileReport report = CheckSignalFile(dataId, kDeviceType);
    if (fchdir(startedIn) != 0)
        throw SetupError(std::string("cannot change back to the starting directory: ") +
                         std::strerror(errno));
    check.text += ReportText(report, workdir);
    check.usable = report.Usable();
    return check;
}

// The cabinet of --config, or every cabinet of the site, with the lead of
// its lines.
struct Checked {
    Json::Value config;
    std::string source;  // what names the configuration
    std::string workdir;
    std::uint32_t dataId = 0;
    std::string lead;
};

std::vector<Checked> CheckedDevices(const CabinetFiles& files, StopSignals* stop) {
    const Json::Value config =
        Setup(stop, "reading --config", [&] { return ReadConfiguration(files.config); });
    const std::uint32_t dataId = ReadHostDeviceSetting(config).dataId;
    if (!files.workdir.empty()) RequireDirectory(files.workdir);
    return {Checked{config, files.config, files.workdir, dataId, ""}};
}

std::vector<Checked> CheckedDevices(const SiteFile& site, StopSignals* stop) {
    const std::vector<SiteCabinet> cabinets =
        Setup(stop, "reading --site", [&] { return ReadSite(site.site); });
    std::vector<Checked> checked;
    for (const SiteCabinet& cabinet : cabinets)
        checked.push_back(Checked{cabinet.device,
                                  cabinet.configPath.empty() ? site.site : cabinet.configPath,
                                  cabinet.workdir, cabinet.setting.dataId, cabinet.name + ": "});
    return checked;
}

}  // namespace

int RunCheck(const CheckCommand& command, OutputStream& out, OutputStream& err, StopSignals* stop) {
    return ExitStatusOf(err, [&] {
        const std::vector<Checked> devices = std::visit(
            [&](const auto& target) { return CheckedDevices(target, stop); }, command.target);
        const auto check = [&] {
            const UniqueFd startedIn(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!startedIn.Valid())
                throw SetupError(std::string("cannot open the starting directory: ") +
                                 std::strerror(errno));
            std::string report;
            bool usable = true;
            for (const Checked& device : devices) {
                const DeviceCheck found = CheckDevice(device.config, device.source, device.workdir,
                                                      device.dataId, startedIn.Get());
                report += device.lead.empty() ? found.text : Led(found.text, device.lead);
                usable = usable && found.usable;
            }
            if (!out.Write(report)) {
                err.WriteLine("vardex-host: cannot write the report to standard output");
                return 1;
            }
            return usable ? 0 : 1;
        };
        return stop != nullptr ? stop->InCall("--check", check) : check();
    });
}

}  // namespace vardex::host
