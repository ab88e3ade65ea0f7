// vardex-sim: the cabinet and its four air conditioners as a Modbus TCP
// peer, for trying the plugin without the real equipment.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "device/register_map.h"
#include "tools/peer/modbus_peers.h"
#include "tools/sim/input_commands.h"
#include "tools/sim/open_file_limit.h"
#include "tools/sim/plausible_registers.h"
#include "tools/sim/sim_options.h"

namespace {

using namespace vardex;

volatile sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) { stopRequested = 1; }

// Answers a command on standard output. Once nobody reads it (a reader
// such as `head -1` has gone), commands still take effect; standard error
// says so once.
void Answer(const std::string& answer, bool& outputGone) {
    if (answer.empty() || outputGone) return;
    std::cout << answer << std::endl;
    if (std::cout) return;
    outputGone = true;
    std::cerr << "vardex-sim: standard output is closed: commands still take effect, unanswered"
              << std::endl;
}

int Run(const sim::SimOptions& options) {
    // A write to a closed output fails instead of ending the program: the
    // peer goes on serving.
    signal(SIGPIPE, SIG_IGN);
    const std::string room = sim::MakeRoomForCabinets(options.cabinets);
    if (!room.empty()) std::cerr << "vardex-sim: " << room << std::endl;
    peer::ModbusPeers cabinets(options.address, options.port, options.cabinets,
                               [](const std::string& trouble) {
                                   std::cerr << "vardex-sim: " + trouble + "\n" << std::flush;
                               });
    const std::vector<std::uint16_t> healthy = sim::PlausibleRegisters();
    std::string listening;
    for (std::size_t i = 0; i < cabinets.Size(); ++i) {
        peer::ModbusPeer& cabinet = cabinets[i];
        // Served for as long as it runs: no record of the requests.
        cabinet.RecordRequests(false);
        cabinet.SetRegisters(kFirstRegister, healthy);
        for (const auto& [reg, value] : options.registers) cabinet.SetRegister(reg, value);
        for (const peer::Fault& fault : options.faults) cabinet.AddFault(fault);
        listening +=
            "listening on " + cabinet.Address() + ":" + std::to_string(cabinet.Port()) + "\n";
    }
    std::cout << listening << std::flush;

    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const auto started = std::chrono::steady_clock::now();
    bool readingInput = true;
    bool outputGone = false;
    std::string pending;
    while (!stopRequested) {
        if (options.duration && std::chrono::steady_clock::now() - started >=
                                    std::chrono::duration<double>(*options.duration))
            break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (!readingInput || poll(&input, 1, 100) <= 0) {
            if (!readingInput) poll(nullptr, 0, 100);
            continue;
        }
        char buffer[512];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            readingInput = false;  // no more commands; go on serving
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            try {
                Answer(sim::RunInputLine(cabinets, pending.substr(0, end)), outputGone);
            } catch (const sim::UsageError& e) {
                std::cerr << "vardex-sim: " << e.what() << std::endl;
            }
            pending.erase(0, end + 1);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const sim::SimOptions options = sim::ParseSimOptions(argc, argv);
        if (options.request == cli::Request::Help) {
            std::cout << sim::SimUsage();
            return 0;
        }
        if (options.request == cli::Request::Version) {
            std::cout << cli::VersionLine("vardex-sim") << std::endl;
            return 0;
        }
        return Run(options);
    } catch (const sim::UsageError& e) {
        return cli::ReportUsageError("vardex-sim", e, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "vardex-sim: " << e.what() << std::endl;
        return 2;
    }
}
