#pragma once

#include <cstdint>
#include <vector>

namespace vardex::sim {

// A register image for registers 1682-3476 that looks like a healthy
// cabinet: every alarm flag clear, every other register a steady stand-in
// measurement between 200 and 259.
std::vector<std::uint16_t> PlausibleRegisters();

}  // namespace vardex::sim
