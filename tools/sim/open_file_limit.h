#pragma once

#include <cstddef>
#include <string>

namespace vardex::sim {

// Makes room among the process's open files for the cabinets' listening
// sockets and a connection to each, raising the soft limit to the hard one
// when they need more. Returns what to warn of when only the listening
// sockets fit (connections then wait for one another), empty when all fit;
// throws std::runtime_error with a one-line reason when not even the
// listening sockets fit.
std::string MakeRoomForCabinets(std::size_t cabinets);

}  // namespace vardex::sim
