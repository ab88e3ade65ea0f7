#include "tools/host/app/read_history_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/device_setting.h"
#include "tools/common/unique_fd.h"
#include "tools/host/app/history_tables.h"
#include "tools/host/app/setup_step.h"
#include "tools/host/config/configuration.h"
#include "tools/host/config/signal_file_check.h"
#include "tools/host/history/history_reader.h"

namespace vardex::host {
namespace {

// The data id of the configuration and the signal ids of the file its
// device would load from the working directory; the current directory is
// the starting one again afterwards.
StoredRecordFilter Filter(const CabinetFiles& files, StopSignals* stop) {
    StoredRecordFilter filter;
    const Json::Value config =
        Setup(stop, "reading --config", [&] { return ReadConfiguration(files.config); });
    filter.dataId = ReadHostDeviceSetting(config).dataId;
    if (!files.workdir.empty()) RequireDirectory(files.workdir);
    if (OperatingMode(config, files.config) != 1) return filter;
    const UniqueFd startedIn(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!startedIn.Valid())
        throw SetupError(std::string("cannot open the starting directory: ") +
                         std::strerror(errno));
    if (!files.workdir.empty() && chdir(files.workdir.c_str()) != 0)
        throw SetupError("cannot change to " + files.workdir + ": " + std::strerror(errno));
    filter.signalIds = CheckSignalFile(*filter.dataId, kDeviceType).alarmIds;
    if (fchdir(startedIn.Get()) != 0)
        throw SetupError(std::string("cannot change back to the starting directory: ") +
                         std::strerror(errno));
    return filter;
}

}  // namespace

int RunReadHistory(const ReadHistoryCommand& command, OutputStream& out, OutputStream& err,
                   StopSignals* stop) {
    return ExitStatusOf(err, [&] {
        const HistoryReader reader =
            Setup(stop, "opening --history", [&] { return HistoryReader(command.history); });
        const StoredRecordFilter filter =
            command.cabinetFiles ? Filter(*command.cabinetFiles, stop) : StoredRecordFilter();
        return ShowStoredRecords(reader, command, filter, out, err);
    });
}

}  // namespace vardex::host
