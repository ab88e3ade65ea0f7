// vardex-scale-baseline: the limit that `make scale` sets the host's cost
// per cabinet against, in the same run and against the same simulator: the
// bare libmodbus round (bench/limits.cpp: connect, the 59 requests of the
// device's request table, close) plus the 570 bare host calls of a round,
// repeated, with the CPU time they take (user and kernel, from getrusage).
//   vardex-scale-baseline --peer ADDRESS:PORT --rounds R [--threaded]
//       --threaded: the rounds on a thread of their own, as a host that polls
//       a site polls, where libc's blocking calls each pay for threads
//   vardex-scale-baseline --signal-file DIR   the bench's signal file into DIR/ini/
//   vardex-scale-baseline --raised-alarms     the registers the bench's peer raises
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/bench_device.h"
#include "bench/limits.h"
#include "host/hmq_v_device.h"
#include "tests/support/recording_host.h"

namespace {

using namespace vardex::bench;
using vardex::testing::CheckThresholdBool;
using vardex::testing::Keeping;
using vardex::testing::RecordingHost;

constexpr char kUsage[] =
    "usage: vardex-scale-baseline --peer ADDRESS:PORT --rounds R [--threaded]\n"
    "       vardex-scale-baseline --signal-file DIR\n"
    "       vardex-scale-baseline --raised-alarms\n";

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One bare round and the host calls that go with it, as a host without a
// plugin would make them.
struct BareSide {
    BareSide() { hostDevice.Init(host.controller, 1, Json::Value()); }
    void Round(const PeerEndpoint& peer) {
        if (!BareRound(peer)) throw std::runtime_error("a bare round failed");
        checks.Report(hostDevice);
    }
    const BareChecks checks;
    const RecordingHost host{Keeping::Counts};
    HMQVDevice hostDevice;
};

int Measure(const PeerEndpoint& peer, unsigned long rounds) {
    BareSide bare;
    // A first round takes the first-use work (libraries, the loopback's
    // first connection) out of the figure.
    bare.Round(peer);
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    for (unsigned long i = 0; i < rounds; ++i) bare.Round(peer);
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (bare.host.observer->Count<CheckThresholdBool>() != (rounds + 1) * bare.checks.Size())
        throw std::runtime_error("a call did not reach the host");
    const double perRound = 1e6 / static_cast<double>(rounds);
    std::printf("baseline_rounds %lu\n", rounds);
    std::printf("baseline_cpu_per_round_us %.1f\n", cpu * perRound);
    std::printf("baseline_wall_per_round_us %.1f\n", wall * perRound);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string first = argc > 1 ? argv[1] : "";
        if (argc == 2 && first == "--raised-alarms") {
            for (const std::uint16_t reg : kRaisedAlarms) std::cout << reg << '\n';
            return 0;
        }
        if (argc == 3 && first == "--signal-file") {
            WriteSignalFile(std::filesystem::path(argv[2]));
            return 0;
        }
        const bool threaded = argc == 6 && std::string(argv[5]) == "--threaded";
        if ((argc == 5 || threaded) && first == "--peer" && std::string(argv[3]) == "--rounds") {
            const std::string count = argv[4];
            if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
                count.size() > 7 || std::stoul(count) == 0)
                throw std::invalid_argument("--rounds takes a count from 1 to 9999999");
            const unsigned long rounds = std::stoul(count);
            const PeerEndpoint peer = ParsePeer(argv[2]);
            if (!threaded) return Measure(peer, rounds);
            // Once a process has started a thread, libc's cancellable calls
            // (select, recv, send) switch cancellation on and off around
            // each system call: a cost every host with threads pays.
            int status = 1;
            std::exception_ptr failed;
            std::thread polling([&] {
                try {
                    status = Measure(peer, rounds);
                } catch (...) {
                    failed = std::current_exception();
                }
            });
            polling.join();
            if (failed) std::rethrow_exception(failed);
            return status;
        }
        std::cerr << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vardex-scale-baseline: " << e.what() << std::endl;
        return 1;
    }
}
