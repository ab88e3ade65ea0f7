#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vardex306m_3_data.h"

// The register map of the cabinet and the 59 Read Holding Registers requests
// of one polling round. The polling round, the simulator, the test peer and
// the tests all read the map from here.
namespace vardex {

constexpr std::uint16_t kFirstRegister = 1682;
constexpr std::uint16_t kLastRegister = 3476;
constexpr std::size_t kRegisterCount = kLastRegister - kFirstRegister + 1;  // 1795
constexpr std::size_t kRecordSize = sizeof(vardex306m_3_Data_t);             // 3601
constexpr std::size_t kHeaderOffset = offsetof(vardex306m_3_Data_t, dataId);  // 0
constexpr std::size_t kStampOffset = offsetof(vardex306m_3_Data_t, stamp);    // 3594
constexpr std::size_t kStampSize = sizeof(vardex306m_3_Data_t::stamp);       // 7

// Modbus allows at most 125 registers in one Read Holding Registers answer.
constexpr std::uint16_t kMaxRegistersPerRequest = 125;

// Where register r lives in the record.
constexpr std::size_t RecordOffset(std::uint16_t reg) {
    return offsetof(vardex306m_3_Data_t, cabinet) + 2u * (reg - kFirstRegister);
}

constexpr bool IsRecordRegister(unsigned reg) {
    return reg >= kFirstRegister && reg <= kLastRegister;
}

struct ReadRequest {
    std::uint16_t start;
    std::uint16_t count;
};

// Cabinet, registers 1682-2692: orders 1-11 of a round.
constexpr std::array<ReadRequest, 11> kCabinetRequests{{
    {1682, 44},
    {1726, 76},
    {1802, 31},
    {1833, 76},
    {1909, 125},
    {2034, 83},
    {2117, 124},
    {2241, 124},
    {2365, 124},
    {2489, 124},
    {2613, 80},
}};

// One air-conditioner area, relative to its first register: 12 requests.
constexpr std::array<ReadRequest, 12> kAreaRequests{{
    {0, 1},
    {1, 48},
    {49, 33},
    {82, 28},
    {110, 1},
    {111, 10},
    {121, 1},
    {122, 12},
    {134, 49},
    {183, 10},
    {193, 1},
    {194, 2},
}};

// First register of each air-conditioner area, in record order.
constexpr std::array<std::uint16_t, 4> kAreaBase{{2693, 2889, 3085, 3281}};
constexpr std::uint16_t kAreaRegisters = 196;

constexpr std::size_t kRequestCount = kCabinetRequests.size() + kAreaBase.size() * kAreaRequests.size();

// The 59 requests of a round, in the order they go out.
constexpr std::array<ReadRequest, kRequestCount> BuildReadRequests() {
    std::array<ReadRequest, kRequestCount> requests{};
    std::size_t k = 0;
    for (const ReadRequest& r : kCabinetRequests) requests[k++] = r;
    for (const std::uint16_t base : kAreaBase)
        for (const ReadRequest& r : kAreaRequests)
            requests[k++] = ReadRequest{static_cast<std::uint16_t>(base + r.start), r.count};
    return requests;
}

constexpr std::array<ReadRequest, kRequestCount> kReadRequests = BuildReadRequests();

namespace detail {

// Each request fills exactly one member of the record, and together they
// cover every register once, in order.
constexpr std::array<std::size_t, 11> kCabinetMemberOffsets{{
    offsetof(vardex306m_3_CabinetArea, reg1682), offsetof(vardex306m_3_CabinetArea, reg1726),
    offsetof(vardex306m_3_CabinetArea, reg1802), offsetof(vardex306m_3_CabinetArea, reg1833),
    offsetof(vardex306m_3_CabinetArea, reg1909), offsetof(vardex306m_3_CabinetArea, reg2034),
    offsetof(vardex306m_3_CabinetArea, reg2117), offsetof(vardex306m_3_CabinetArea, reg2241),
    offsetof(vardex306m_3_CabinetArea, reg2365), offsetof(vardex306m_3_CabinetArea, reg2489),
    offsetof(vardex306m_3_CabinetArea, reg2613),
}};

constexpr std::array<std::size_t, 12> kAreaMemberOffsets{{
    offsetof(vardex306m_3_AirConditionerArea, reg0), offsetof(vardex306m_3_AirConditionerArea, reg1),
    offsetof(vardex306m_3_AirConditionerArea, reg49), offsetof(vardex306m_3_AirConditionerArea, reg82),
    offsetof(vardex306m_3_AirConditionerArea, reg110), offsetof(vardex306m_3_AirConditionerArea, reg111),
    offsetof(vardex306m_3_AirConditionerArea, reg121), offsetof(vardex306m_3_AirConditionerArea, reg122),
    offsetof(vardex306m_3_AirConditionerArea, reg134), offsetof(vardex306m_3_AirConditionerArea, reg183),
    offsetof(vardex306m_3_AirConditionerArea, reg193), offsetof(vardex306m_3_AirConditionerArea, reg194),
}};

constexpr bool RequestsMatchRecord() {
    std::uint16_t next = kFirstRegister;
    for (const ReadRequest& r : kReadRequests) {
        if (r.start != next || r.count == 0 || r.count > kMaxRegistersPerRequest) return false;
        next = static_cast<std::uint16_t>(next + r.count);
    }
    if (next != kLastRegister + 1) return false;

    const std::size_t cabinet = offsetof(vardex306m_3_Data_t, cabinet);
    for (std::size_t i = 0; i < kCabinetRequests.size(); ++i)
        if (cabinet + kCabinetMemberOffsets[i] != RecordOffset(kCabinetRequests[i].start)) return false;

    for (std::size_t a = 0; a < kAreaBase.size(); ++a) {
        const std::size_t area = offsetof(vardex306m_3_Data_t, airConditioner) +
                                 a * sizeof(vardex306m_3_AirConditionerArea);
        if (area != RecordOffset(kAreaBase[a])) return false;
        for (std::size_t i = 0; i < kAreaRequests.size(); ++i)
            if (area + kAreaMemberOffsets[i] !=
                RecordOffset(static_cast<std::uint16_t>(kAreaBase[a] + kAreaRequests[i].start)))
                return false;
    }
    return RecordOffset(kLastRegister) + 2 == kStampOffset;
}

}  // namespace detail

static_assert(detail::RequestsMatchRecord(),
              "read requests and record members must cover registers 1682-3476 one for one");
static_assert(kRequestCount == 59, "a round is 59 requests");

}  // namespace vardex
