// vardex-sim: the cabinet and its four air conditioners as a Modbus TCP
// peer, for trying the plugin without the real equipment.
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "device/register_map.h"
#include "tools/peer/modbus_peer.h"
#include "tools/sim/plausible_registers.h"
#include "tools/sim/sim_options.h"

namespace {

using namespace vardex;

volatile sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) { stopRequested = 1; }

// One command from standard input; answers on standard output.
void RunCommand(peer::ModbusPeer& peer, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb.empty() || verb[0] == '#') return;
    std::string rest;
    std::getline(words >> std::ws, rest);
    try {
        if (verb == "set") {
            const auto [reg, value] = sim::ParseRegisterValue(rest, ' ');
            peer.SetRegister(reg, value);
            std::cout << "register " << reg << " = " << value << std::endl;
        } else if (verb == "clear") {
            const std::uint16_t reg = sim::ParseRegister(rest);
            peer.SetRegister(reg, 0);
            std::cout << "register " << reg << " = 0" << std::endl;
        } else {
            std::cerr << "vardex-sim: unknown command \"" << verb << "\" (set REG VALUE, clear REG)"
                      << std::endl;
        }
    } catch (const sim::UsageError& e) {
        std::cerr << "vardex-sim: " << e.what() << std::endl;
    }
}

int Run(const sim::SimOptions& options) {
    peer::ModbusPeer peer(options.address, options.port);
    peer.SetRegisters(kFirstRegister, sim::PlausibleRegisters());
    for (const auto& [reg, value] : options.registers) peer.SetRegister(reg, value);
    for (const peer::Fault& fault : options.faults) peer.AddFault(fault);
    std::cout << "listening on " << peer.Address() << ":" << peer.Port() << std::endl;

    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const auto started = std::chrono::steady_clock::now();
    bool readingInput = true;
    std::string pending;
    int turnedAway = 0;
    while (!stopRequested) {
        if (peer.TurnedAway() != turnedAway) {
            const int more = peer.TurnedAway() - turnedAway;
            turnedAway += more;
            std::cerr << "vardex-sim: turned " << more
                      << " connection(s) away: descriptor numbers of " << FD_SETSIZE
                      << " and above cannot be served (" << turnedAway << " so far)" << std::endl;
        }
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
            RunCommand(peer, pending.substr(0, end));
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
