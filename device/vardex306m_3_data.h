#pragma once

#include <cstddef>
#include <cstdint>

#include "device/record_members.h"

// The record published under data id 5156: a byte-packed, little-endian image
// of holding registers 1682-3476 of the cabinet's Modbus peer. Register r sits
// at offset 4 + 2 * (r - 1682). Offsets, widths and byte order are a stored
// format (host, history, cache): never change them. The members come from the
// lists of record_members.h; code reads and writes values through
// record_bytes.h, never through the members.

namespace vardex {

// The type of a member of `Registers` registers.
template <std::size_t Registers>
struct RegisterMember {
    using type = std::uint16_t[Registers];
};
template <>
struct RegisterMember<1> {
    using type = std::uint16_t;
};
template <>
struct RegisterMember<2> {
    using type = std::uint32_t;
};

}  // namespace vardex

#define VARDEX_DECLARE_MEMBER(name, first, count) vardex::RegisterMember<count>::type name;

#pragma pack(push, 1)

// Registers 1682-2692.
struct vardex306m_3_CabinetArea {
    VARDEX_CABINET_MEMBERS(VARDEX_DECLARE_MEMBER)
};

// One air conditioner: registers B to B+195, B = 2693, 2889, 3085, 3281.
struct vardex306m_3_AirConditionerArea {
    VARDEX_AREA_MEMBERS(VARDEX_DECLARE_MEMBER)
};

struct vardex306m_3_Data_t {
    std::uint32_t dataId;  // DataId(), written when the settings are loaded
    vardex306m_3_CabinetArea cabinet;
    vardex306m_3_AirConditionerArea airConditioner[VARDEX_AREA_COUNT];
    unsigned char stamp[7];  // the host's get_ttime of the last completed round
};

#pragma pack(pop)

#undef VARDEX_DECLARE_MEMBER

static_assert(offsetof(vardex306m_3_Data_t, dataId) == 0, "the data-id header opens the record");
static_assert(offsetof(vardex306m_3_Data_t, cabinet) == 4, "register 1682 at offset 4");
static_assert(offsetof(vardex306m_3_Data_t, stamp) == 3594, "the stamp at offset 3594");
static_assert(sizeof(vardex306m_3_Data_t) == 3601, "record is 3601 bytes");
