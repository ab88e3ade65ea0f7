#pragma once

#include <cstdint>
#include <vector>

namespace vardex::peer {

// Modbus carries 16-bit fields high byte first. Header-only, like
// send_all.h, so that peers outside this library (the fuzzers' scripted
// peer) and the checks of what a peer sent read and write them the same way.
inline std::uint16_t LoadBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline void AppendBE16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xffu));
}

}  // namespace vardex::peer
