#pragma once

#include <cstdint>

// The record published under data id 5156: a byte-packed, little-endian image
// of holding registers 1682-3476 of the cabinet's Modbus peer. Register r sits
// at offset 4 + 2 * (r - 1682). Offsets, widths and byte order are a stored
// format (host, history, cache): never change them. Members mirror the read
// requests one for one (register_map.h checks this at compile time); code
// reads and writes values through record_bytes.h, never through the members.

#pragma pack(push, 1)

// Registers 1682-2692.
struct vardex306m_3_CabinetArea {
    std::uint16_t reg1682[44];   // alarm flags 1695-1725: first main circuit
    std::uint16_t reg1726[76];
    std::uint16_t reg1802[31];   // alarm flags 1802-1832: second main circuit
    std::uint16_t reg1833[76];
    std::uint16_t reg1909[125];  // alarm flags 1909-1940: switch trips; 1973-2033: branch currents
    std::uint16_t reg2034[83];   // alarm flags 2034-2116: branch currents, continued
    std::uint16_t reg2117[124];
    std::uint16_t reg2241[124];
    std::uint16_t reg2365[124];
    std::uint16_t reg2489[124];
    std::uint16_t reg2613[80];
};

// One air conditioner: registers B to B+195, B = 2693, 2889, 3085, 3281.
struct vardex306m_3_AirConditionerArea {
    std::uint16_t reg0;
    std::uint16_t reg1[48];    // alarm flags B+9 .. B+24
    std::uint16_t reg49[33];   // alarm flags B+49 .. B+76
    std::uint16_t reg82[28];
    std::uint16_t reg110;
    std::uint16_t reg111[10];
    std::uint16_t reg121;
    std::uint16_t reg122[12];
    std::uint16_t reg134[49];  // alarm flags B+144 .. B+182
    std::uint16_t reg183[10];
    std::uint16_t reg193;
    std::uint32_t reg194;      // B+194 is the low word, B+195 the high word
};

struct vardex306m_3_Data_t {
    std::uint32_t dataId;  // DataId(), written when the settings are loaded
    vardex306m_3_CabinetArea cabinet;
    vardex306m_3_AirConditionerArea airConditioner[4];
    unsigned char stamp[7];  // the host's get_ttime of the last completed round
};

#pragma pack(pop)

static_assert(sizeof(vardex306m_3_CabinetArea) == 2022, "cabinet area is 1011 registers");
static_assert(sizeof(vardex306m_3_AirConditionerArea) == 392, "air-conditioner area is 196 registers");
static_assert(sizeof(vardex306m_3_Data_t) == 3601, "record is 3601 bytes");
