#pragma once

#include <cstddef>
#include <cstdint>

namespace vardex {

// Records are byte-packed images handed to the host as raw bytes, and the
// target is 32-bit ARM: every multi-byte value inside a record is read and
// written byte by byte, little-endian, never through a typed pointer.

// Whether this machine stores multi-byte values as records do.
constexpr bool kLittleEndianMachine = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

template <typename Data>
unsigned char* RecordBytes(Data& record) {
    return reinterpret_cast<unsigned char*>(&record);
}

template <typename Data>
const unsigned char* RecordBytes(const Data& record) {
    return reinterpret_cast<const unsigned char*>(&record);
}

inline std::uint16_t LoadLE16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t LoadLE32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void StoreLE16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xffu);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void StoreLE32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v & 0xffu);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xffu);
    p[2] = static_cast<unsigned char>((v >> 16) & 0xffu);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace vardex
