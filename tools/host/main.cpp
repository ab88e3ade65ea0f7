// vardex-host: a small, real host for the vardex306m_3 plugin. It loads the
// plugin as the site host does, drives one device and shows what it reports.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "host/device_setting.h"
#include "host/hmq_controller.h"
#include "tools/host/alarm_service.h"
#include "tools/host/event_log.h"
#include "tools/host/history_store.h"
#include "tools/host/host_options.h"
#include "tools/host/plugin_library.h"
#include "tools/host/reference_observer.h"

namespace {

using namespace vardex::host;

// A problem found before the device runs: one line, exit status 2.
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

volatile sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) { stopRequested = 1; }

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Waits the interval in short slices so that a stop request is seen at once.
void Pause(double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!stopRequested && Clock::now() < until) {
        const Clock::duration left = until - Clock::now();
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

std::string ReadFile(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SetupError(std::string("cannot read ") + what + " " + path + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw SetupError(std::string("cannot read ") + what + " " + path);
    return bytes;
}

Json::Value ReadConfiguration(const std::string& path) {
    const std::string text = ReadFile(path, "configuration");
    Json::CharReaderBuilder builder;
    Json::Value config;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &config, &errors)) {
        const std::string first = errors.substr(0, errors.find('\n'));
        throw SetupError("configuration " + path + " is not JSON: " + first);
    }
    try {
        ReadHostDeviceSetting(config);
    } catch (const std::invalid_argument& e) {
        throw SetupError("configuration " + path + ": " + e.what());
    }
    return config;
}

void RequireDirectory(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw SetupError("--workdir " + path + " is not a directory");
}

class Host {
public:
    Host(const HostOptions& options, EventLog& events, HistoryStore& history)
        : options_(options), events_(events), history_(history), alarms_(std::cerr),
          observer_(std::make_shared<ReferenceObserver>(events, alarms_, history)),
          controller_(std::make_shared<HMQController>(observer_)) {}

    int Run(PluginLibrary& plugin, const Json::Value& config, const std::string& cache) {
        std::unique_ptr<HMQSocketDevice> device = plugin.CreateDevice();
        device_ = device.get();

        Guard("Init", [&] {
            const int result = device_->Init(controller_, options_.number, config);
            events_.Write(EventLine("init").Add("result", result));
        });
        observer_->SetDataId(device_->DataId());

        if (!options_.workdir.empty() && chdir(options_.workdir.c_str()) != 0)
            throw SetupError("cannot change to " + options_.workdir + ": " + std::strerror(errno));
        Guard("InitSetting", [&] { device_->InitSetting(config); });

        if (options_.restore) Restore();
        if (!options_.cache.empty()) {
            Guard("LoadFromCache", [&] {
                const int result = device_->LoadFromCache(cache);
                events_.Write(EventLine("cache").Add("length", static_cast<Json::UInt64>(cache.size())).Add("result", result));
            });
        }
        for (const ControlCommand& command : options_.controls) Control(command);
        observer_->TakePublished();

        for (unsigned long call = 1; !stopRequested && (!options_.rounds || call <= *options_.rounds); ++call) {
            Poll(call);
            if (options_.query) Query(call);
            if (!options_.rounds || call < *options_.rounds) Pause(options_.interval);
        }
        device.reset();
        return 0;
    }

private:
    // An exception that leaves a plugin call is reported, and the host goes on.
    template <typename Call>
    void Guard(const char* op, Call call) {
        try {
            call();
        } catch (const std::exception& e) {
            events_.Write(EventLine("error").Add("op", op).Add("what", e.what()));
            std::cerr << "vardex-host: " << op << " failed: " << e.what() << std::endl;
        }
    }

    void Restore() {
        const std::optional<std::vector<unsigned char>> newest = history_.Newest();
        if (!newest) {
            std::cerr << "vardex-host: no stored record to restore" << std::endl;
            return;
        }
        Guard("LoadFromCache", [&] {
            const int result = device_->LoadFromCache(newest->data(), static_cast<int>(newest->size()));
            events_.Write(EventLine("cache").Add("length", static_cast<Json::UInt64>(newest->size())).Add("result", result));
        });
    }

    void Control(const ControlCommand& command) {
        Guard("DeviceIoControl", [&] {
            unsigned char out[4] = {};
            int outReturned = 0;
            const int result = device_->DeviceIoControl(command.code, command.payload.data(),
                                                        static_cast<int>(command.payload.size()), out,
                                                        static_cast<int>(sizeof out), outReturned);
            const std::size_t shown = outReturned < 0 ? 0 : std::min<std::size_t>(outReturned, sizeof out);
            events_.Write(EventLine("control")
                              .Add("code", command.code)
                              .Add("result", result)
                              .Add("outReturned", outReturned)
                              .Add("out", Hex(out, shown)));
        });
    }

    void Poll(unsigned long call) {
        Guard("RefreshStatus", [&] {
            const int result = device_->RefreshStatus();
            events_.Write(EventLine("refresh").Add("call", static_cast<Json::UInt64>(call)).Add("result", result));
        });
        if (observer_->TakePublished() > 0)
            std::cerr << "vardex-host: round " << call << " completed: record published and stored, "
                      << alarms_.RaisedCount() << " alarm(s) raised" << std::endl;
        else
            std::cerr << "vardex-host: round " << call
                      << " failed: no record (peer unreachable, a request failed, or polling held off)" << std::endl;
    }

    void Query(unsigned long call) {
        try {
            device_->Get_Value(0, "");
        } catch (const std::exception& e) {
            events_.Write(EventLine("query").Add("call", static_cast<Json::UInt64>(call)).Add("what", e.what()));
        }
    }

    const HostOptions& options_;
    EventLog& events_;
    HistoryStore& history_;
    AlarmService alarms_;
    std::shared_ptr<ReferenceObserver> observer_;
    std::shared_ptr<HMQController> controller_;
    HMQSocketDevice* device_ = nullptr;
};

int Run(int argc, char** argv) {
    const HostOptions options = ParseHostOptions(argc, argv);
    if (options.help) {
        std::cout << HostUsage();
        return 0;
    }

    // Everything named on the command line is read or opened before the
    // working directory changes.
    const Json::Value config = ReadConfiguration(options.config);
    const std::string cache = options.cache.empty() ? std::string() : ReadFile(options.cache, "cache file");
    if (!options.workdir.empty()) RequireDirectory(options.workdir);
    std::optional<EventLog> events;
    std::optional<HistoryStore> history;
    try {
        events.emplace(options.events.empty() ? EventLog() : EventLog(options.events));
        history.emplace(options.history);
    } catch (const std::runtime_error& e) {
        throw SetupError(e.what());
    }
    std::optional<PluginLibrary> plugin;
    try {
        plugin.emplace(options.plugin.empty() ? DefaultPluginPath() : options.plugin);
    } catch (const std::runtime_error& e) {
        throw SetupError(e.what());
    }

    InstallStopHandlers();
    Host host(options, *events, *history);
    return host.Run(*plugin, config, cache);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "vardex-host: " << e.what() << std::endl;
        return 2;
    } catch (const SetupError& e) {
        std::cerr << "vardex-host: " << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vardex-host: " << e.what() << std::endl;
        return 1;
    }
}
