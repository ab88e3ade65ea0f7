#pragma once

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

}  // namespace vardex
