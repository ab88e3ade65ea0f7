#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/register_map.h"
#include "device/vardex306m_3_data.h"
#include "record_device/record_bytes.h"

namespace vardex {

// The value of register reg (1682-3476) as the record holds it.
inline std::uint16_t ReadRegister(const vardex306m_3_Data_t& record, std::uint16_t reg) {
    return LoadLE16(RecordBytes(record) + RecordOffset(reg));
}

// Stores count register values, as decoded from the wire, from register
// start on, each little-endian at its own offset. A little-endian machine
// (the target included) already holds the values in the record's byte
// order: one copy instead of a store per register.
inline void StoreRegisters(vardex306m_3_Data_t& record, std::uint16_t start,
                           const std::uint16_t* values, std::size_t count) {
    unsigned char* out = RecordBytes(record) + RecordOffset(start);
    if constexpr (kLittleEndianMachine) {
        std::memcpy(out, values, 2 * count);
    } else {
        for (std::size_t i = 0; i < count; ++i) StoreLE16(out + 2 * i, values[i]);
    }
}

// Registers 1682-3476 of one polling round, one after another as the
// record holds them: each answer is read straight into its place.
using RoundRegisters = std::array<std::uint16_t, kRegisterCount>;

static_assert(sizeof(RoundRegisters) == kStampOffset - RecordOffset(kFirstRegister),
              "a round's registers are the record's bytes between header and stamp");

// Where register reg (1682-3476) goes in round registers.
inline std::uint16_t* RegistersFrom(RoundRegisters& registers, std::uint16_t reg) {
    return registers.data() + (reg - kFirstRegister);
}

// The round's registers as the record's bytes from offset 4 on, once each
// answer is in the record's byte order (ToRecordByteOrder).
inline const unsigned char* RegisterBytes(const RoundRegisters& registers) {
    return reinterpret_cast<const unsigned char*>(registers.data());
}

// Puts count register values, as decoded from the wire, into the record's
// byte order where they are. A little-endian machine (the target included)
// already holds them so.
inline void ToRecordByteOrder(std::uint16_t* values, std::size_t count) {
    if constexpr (!kLittleEndianMachine) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint16_t value = values[i];
            StoreLE16(reinterpret_cast<unsigned char*>(values + i), value);
        }
    }
}

}  // namespace vardex
