// vardex-bench: what the plugin costs per round, side by side with the
// physical limit, in one run (Google Benchmark), and one round of either
// side for callgrind (--one-round), and an hour of history read back as its
// changes (history_changes.cpp). bench/run-bench.sh runs both and
// bench/figures.cpp turns the results into the figures of `make bench`.
#include <time.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_device.h"
#include "bench/heap_counter.h"
#include "bench/history_changes.h"
#include "bench/limits.h"
#include "device/alarm_table.h"
#include "host/hmq_v_device.h"
#include "host/plugin_library.h"
#include "tests/support/null_output.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"
#include "tools/peer/modbus_peer.h"

namespace {

using namespace vardex::bench;
using vardex::testing::CheckThresholdBool;
using vardex::testing::CoutDiscarded;
using vardex::testing::Keeping;
using vardex::testing::RecordingHost;
using vardex::testing::SaveDeviceHistory;
using vardex::testing::SendSP;

// Host services that do nothing but count: what remains of a round is the
// plugin's own work and the framework's dispatch.
struct CountingHost : RecordingHost {
    CountingHost() : RecordingHost(Keeping::Counts) {}
};

// The heap of the alarm table, built here on first use. The plugin builds
// its own copy, from the same code, once per process: every device of the
// process shares it.
HeapCount AlarmTableHeap() {
    const HeapCount before = ThreadHeap();
    vardex::AlarmTable();
    return ThreadHeap() - before;
}

// What the benchmarks share: the release build's plugin, loaded once as the
// host loads it, the peer on the loopback, the signal file.
struct World {
    World() {
        for (const std::uint16_t reg : kRaisedAlarms) peer.SetRegister(reg, 1);
        WriteSignalFile(signalFile);
    }
    PeerEndpoint Endpoint() const { return PeerEndpoint{peer.Address(), peer.Port()}; }

    const HeapCount alarmTable = AlarmTableHeap();  // before anything else uses the table
    vardex::host::PluginLibrary plugin{
        VARDEX_PLUGIN_PATH};  // outlives every device of the benchmarks
    vardex::peer::ModbusPeer peer;
    vardex::testing::TempDir signalFile;
};

// Every round must have completed with all points reported, or the figure
// measures something else.
void ExpectCompletedRounds(benchmark::State& state, const CountingHost& host,
                           std::uint64_t rounds) {
    const vardex::testing::RecordingObserver& counts = *host.observer;
    if (counts.Count<SendSP>() != rounds || counts.Count<SaveDeviceHistory>() != rounds ||
        counts.Count<CheckThresholdBool>() != rounds * vardex::kAlarmPointCount)
        state.SkipWithError("a round did not complete with every alarm point reported");
}

// A device of the plugin, configured with every alarm point, that has
// completed one round: the first-use work (the alarm table, resolving the
// points) is behind it.
struct PolledDevice {
    PolledDevice(World& world, const CountingHost& host) {
        const Json::Value config = DeviceConfig(world.Endpoint());
        device = NewDevice(world.plugin, host, config);
        LoadSettings(*device, config, world.signalFile);
        device->RefreshStatus();
    }
    std::unique_ptr<HMQSocketDevice> device;
};

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall time of each call and this thread's CPU time (user and kernel),
// summed, of what it times.
struct Stopwatch {
    template <typename Fn>
    double Time(Fn&& fn) {
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        fn();
        cpu += ThreadCpuSeconds() - cpuStart;
        walls.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
        return walls.back();
    }
    double MedianWall() {
        const auto middle = walls.begin() + static_cast<std::ptrdiff_t>(walls.size() / 2);
        std::nth_element(walls.begin(), middle, walls.end());
        return *middle;
    }
    std::vector<double> walls;
    double cpu = 0;
};

// The plugin's round and the bare round, one after the other in every
// iteration (which goes first alternates), each timed on its own. On a
// shared machine the load changes from one second to the next and a round
// waits now and then for a core; this way both sides meet the same load and
// the same peer, with the previous connection already closed and handled,
// and the medians leave out the rounds that waited. The benchmark's time is
// the plugin's round; the counters hold the medians, their ratio and the
// CPU time per round.
void RoundsBench(benchmark::State& state, World& world) {
    world.peer.ClearRecord();
    const CoutDiscarded quiet;
    const CountingHost host;
    PolledDevice polled(world, host);
    const PeerEndpoint peer = world.Endpoint();
    Stopwatch plugin;
    Stopwatch bare;
    bool bareFirst = false;
    for (auto _ : state) {
        bool bareCompleted = false;
        const auto bareRound = [&] { bare.Time([&] { bareCompleted = BareRound(peer); }); };
        if (bareFirst) bareRound();
        state.SetIterationTime(plugin.Time([&] { polled.device->RefreshStatus(); }));
        if (!bareFirst) bareRound();
        bareFirst = !bareFirst;
        if (!bareCompleted) {
            state.SkipWithError("the bare round failed");
            break;
        }
    }
    ExpectCompletedRounds(state, host, static_cast<std::uint64_t>(state.iterations()) + 1);
    if (plugin.walls.empty() || bare.walls.empty()) return;

    const double rounds = static_cast<double>(state.iterations());
    const double pluginMedian = plugin.MedianWall();
    const double bareMedian = bare.MedianWall();
    state.counters["round_median_us"] = pluginMedian * 1e6;
    state.counters["bare_round_median_us"] = bareMedian * 1e6;
    state.counters["round_wall_ratio"] = pluginMedian / bareMedian;
    state.counters["round_cpu_us"] = plugin.cpu / rounds * 1e6;
    state.counters["bare_round_cpu_us"] = bare.cpu / rounds * 1e6;
}

void RoundDoneBench(benchmark::State& state, World& world) {
    const CoutDiscarded quiet;
    const CountingHost host;
    PolledDevice polled(world, host);
    for (auto _ : state) polled.device->RoundDone();
    ExpectCompletedRounds(state, host, static_cast<std::uint64_t>(state.iterations()) + 1);
}

// The limit of RoundDone: the host calls that the alarm table makes,
// through the same counting host.
void BareCallsBench(benchmark::State& state, World&) {
    const BareChecks checks;
    const CountingHost host;
    HMQVDevice hostDevice;
    hostDevice.Init(host.controller, 1, Json::Value());
    for (auto _ : state) checks.Report(hostDevice);
    if (host.observer->Count<CheckThresholdBool>() !=
        static_cast<std::size_t>(state.iterations()) * checks.Size())
        state.SkipWithError("a call did not reach the host");
}

// A new device each time, as at the host's start: settings loading fills
// empty maps.
void InitSettingBench(benchmark::State& state, World& world) {
    const CountingHost host;
    const Json::Value config = DeviceConfig(world.Endpoint());
    const vardex::testing::WorkingDirectory cwd(world.signalFile.Path());
    const CoutDiscarded quiet;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<HMQSocketDevice> device = NewDevice(world.plugin, host, config);
        state.ResumeTiming();
        device->InitSetting(config);
        state.PauseTiming();
        device.reset();
        state.ResumeTiming();
    }
}

// What one device holds on the heap: the device itself and everything its
// Init and InitSetting allocate, then what its first round adds.
void DeviceHeapBench(benchmark::State& state, World& world) {
    const CoutDiscarded quiet;
    const CountingHost host;
    const Json::Value config = DeviceConfig(world.Endpoint());
    // A first device takes what is built once per process (the alarm table,
    // the libraries' first-use state), so the figure is one device's alone.
    { const PolledDevice first(world, host); }
    for (auto _ : state) {
        const HeapCount before = ThreadHeap();
        std::unique_ptr<HMQSocketDevice> device = NewDevice(world.plugin, host, config);
        const HeapCount created = ThreadHeap() - before;
        LoadSettings(*device, config, world.signalFile);
        const HeapCount settled = ThreadHeap() - before;
        device->RefreshStatus();
        const HeapCount polling = ThreadHeap() - before;
        device.reset();
        const HeapCount left = ThreadHeap() - before;

        state.counters["device_created_bytes"] = static_cast<double>(created.bytes);
        state.counters["device_heap_bytes"] = static_cast<double>(settled.bytes);
        state.counters["device_heap_blocks"] = static_cast<double>(settled.blocks);
        state.counters["device_heap_polling_bytes"] = static_cast<double>(polling.bytes);
        state.counters["device_heap_polling_blocks"] = static_cast<double>(polling.blocks);
        state.counters["heap_left_after_delete_bytes"] = static_cast<double>(left.bytes);
        state.counters["alarm_table_bytes"] = static_cast<double>(world.alarmTable.bytes);
        state.counters["device_heap_goal_bytes"] = static_cast<double>(kDeviceHeapGoalBytes);
    }
    ExpectCompletedRounds(state, host, 2);
}

void RegisterBenchmarks(World& world) {
    const auto add = [&world](const char* name, void (*bench)(benchmark::State&, World&)) {
        return benchmark::RegisterBenchmark(
                   name, [&world, bench](benchmark::State& state) { bench(state, world); })
            ->Unit(benchmark::kMicrosecond);
    };
    add("round", RoundsBench)->UseManualTime()->MinTime(0.2);
    add("round_done", RoundDoneBench)->UseRealTime()->MinTime(0.1);
    add("bare_calls", BareCallsBench)->UseRealTime()->MinTime(0.1);
    add("init_setting", InitSettingBench)->UseRealTime()->MinTime(0.2);
    add("device_heap", DeviceHeapBench)->Iterations(1)->Repetitions(1);
}

// Runs fn with callgrind collecting and nothing else of the process:
// start-up, loading the plugin, settings and a first round stay out of the
// count. Outside valgrind the requests do nothing.
template <typename Fn>
void Collected(Fn&& fn) {
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_TOGGLE_COLLECT;
    fn();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_STOP_INSTRUMENTATION;
}

// --one-round=plugin|bare|calls --peer=ADDRESS:PORT: one round of that side,
// after a first one, measured by callgrind: the plugin's round, the bare
// round, or the bare host calls of one round. The peer is another process,
// so only the client's instructions are counted.
int OneRound(const std::string& side, const PeerEndpoint& peer) {
    if (side == "calls") {
        const BareChecks checks;
        const CountingHost host;
        HMQVDevice hostDevice;
        hostDevice.Init(host.controller, 1, Json::Value());
        checks.Report(hostDevice);
        Collected([&] { checks.Report(hostDevice); });
        if (host.observer->Count<CheckThresholdBool>() != 2 * checks.Size())
            throw std::runtime_error("a call did not reach the host");
        return 0;
    }
    if (side == "bare") {
        if (!BareRound(peer)) throw std::runtime_error("the bare round failed");
        bool completed = false;
        Collected([&] { completed = BareRound(peer); });
        if (!completed) throw std::runtime_error("the measured bare round failed");
        return 0;
    }
    if (side != "plugin") throw std::invalid_argument("--one-round takes plugin, bare or calls");

    const vardex::host::PluginLibrary plugin(VARDEX_PLUGIN_PATH);
    const vardex::testing::TempDir signalFile;
    WriteSignalFile(signalFile);
    const CountingHost host;
    const Json::Value config = DeviceConfig(peer);
    std::unique_ptr<HMQSocketDevice> device = NewDevice(plugin, host, config);
    LoadSettings(*device, config, signalFile);
    const CoutDiscarded quiet;
    device->RefreshStatus();
    Collected([&] { device->RefreshStatus(); });
    if (host.observer->Count<SendSP>() != 2 ||
        host.observer->Count<CheckThresholdBool>() != 2 * vardex::kAlarmPointCount)
        throw std::runtime_error(
            "the plugin's rounds did not complete with every alarm point reported");
    return 0;
}

bool TakeOption(const std::string& arg, const std::string& name, std::string& value) {
    if (arg.compare(0, name.size(), name) != 0) return false;
    value = arg.substr(name.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string side;
        std::string peer;
        if (argc > 1 && TakeOption(argv[1], "--one-round=", side)) {
            if (argc != 3 || !TakeOption(argv[2], "--peer=", peer))
                throw std::invalid_argument(
                    "usage: vardex-bench --one-round=plugin|bare|calls --peer=ADDRESS:PORT");
            return OneRound(side, ParsePeer(peer));
        }

        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
        World world;
        RegisterBenchmarks(world);
        RegisterHistoryBenchmarks();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vardex-bench: " << e.what() << std::endl;
        return 1;
    }
}
