/*
 * Checks the process's open-file limit against what the given number of cabinets needs, raising
 * the soft limit to the hard one when it falls short. It throws when not even the listening
 * sockets fit, and otherwise returns a warning line or nothing.
 */
#include "tools/sim/open_file_limit.h"

#include <sys/resource.h>

#include <stdexcept>

namespace vardex::sim {
namespace {

// Standard input, output and error, the loop's epoll and wake pipe, and
// room to spare.
constexpr rlim_t kBesidesCabinets = 32;

std::string Limit(rlim_t limit) {
    return limit == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit);
}

}  // namespace

std::string MakeRoomForCabinets(std::size_t cabinets) {
    // Each cabinet needs its listening socket and, to be served at once, one connection; 100
    // cabinets need 132 and 232 descriptors.
    const rlim_t listening = cabinets + kBesidesCabinets;
    const rlim_t connected = 2 * cabinets + kBesidesCabinets;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    // Raised only when short of the connected need and the hard limit is higher; a failed
    // setrlimit leaves the old limit in force.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < connected &&
        limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const rlim_t room = limit.rlim_cur;
    const std::string what = std::to_string(cabinets) + " cabinet" + (cabinets == 1 ? "" : "s");
    if (room != RLIM_INFINITY && room < listening)
        throw std::runtime_error("cannot serve " + what + ": the limit of open files is " +
                                 Limit(room) + " (hard limit " + Limit(limit.rlim_max) +
                                 "), their listening sockets need " + std::to_string(listening) +
                                 "; raise it with ulimit -n");
    if (room != RLIM_INFINITY && room < connected)
        return "the limit of open files is " + Limit(room) + " (hard limit " +
               Limit(limit.rlim_max) + "): " + what + " need " + std::to_string(connected) +
               " for a connection each; connections beyond it wait";
    return {};
}

}  // namespace vardex::sim
