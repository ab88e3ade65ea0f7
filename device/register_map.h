#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <modbus.h>

#include "device/record_members.h"
#include "device/vardex306m_3_data.h"

// The register map of the cabinet and the 59 Read Holding Registers requests
// of one polling round, both made from the record's member lists. The
// polling round, the simulator, the test peer and the tests all read the map
// from here.
namespace vardex {

constexpr std::size_t kRecordSize = sizeof(vardex306m_3_Data_t);  // 3601
constexpr std::size_t kHeaderOffset = offsetof(vardex306m_3_Data_t, dataId);  // 0
constexpr std::size_t kStampOffset = offsetof(vardex306m_3_Data_t, stamp);  // 3594
constexpr std::size_t kStampSize = sizeof(vardex306m_3_Data_t::stamp);  // 7

struct ReadRequest {
    std::uint16_t start;
    std::uint16_t count;
};

namespace detail {

// A member of a list, with where the list puts it in the record.
struct Member {
    std::uint16_t first;  // register; relative to the area's first in an area list
    std::uint16_t count;
    std::size_t offset;  // within the cabinet or the area struct
};

#define VARDEX_LIST_MEMBER(name, first, count) Member{first, count, offsetof(Area, name)},

template <typename Area>
constexpr auto CabinetMembers() {
    return std::array{VARDEX_CABINET_MEMBERS(VARDEX_LIST_MEMBER)};
}

template <typename Area>
constexpr auto AreaMembers() {
    return std::array{VARDEX_AREA_MEMBERS(VARDEX_LIST_MEMBER)};
}

#undef VARDEX_LIST_MEMBER

constexpr auto kCabinetMembers = CabinetMembers<vardex306m_3_CabinetArea>();
constexpr auto kAreaMembers = AreaMembers<vardex306m_3_AirConditionerArea>();

template <std::size_t N>
constexpr std::uint16_t RegisterTotal(const std::array<Member, N>& members) {
    std::uint16_t total = 0;
    for (const Member& m : members) total = static_cast<std::uint16_t>(total + m.count);
    return total;
}

}  // namespace detail

constexpr std::uint16_t kFirstRegister = detail::kCabinetMembers[0].first;  // 1682
constexpr std::uint16_t kCabinetRegisters = detail::RegisterTotal(detail::kCabinetMembers);  // 1011
constexpr std::uint16_t kAreaRegisters = detail::RegisterTotal(detail::kAreaMembers);  // 196
constexpr std::size_t kAreaCount = VARDEX_AREA_COUNT;
constexpr std::uint16_t kLastRegister = static_cast<std::uint16_t>(
    kFirstRegister + kCabinetRegisters + kAreaCount * kAreaRegisters - 1);  // 3476
constexpr std::size_t kRegisterCount = kLastRegister - kFirstRegister + 1;  // 1795

// Modbus allows at most this many registers in one Read Holding Registers
// answer: libmodbus's own figure.
constexpr std::uint16_t kMaxRegistersPerRequest = MODBUS_MAX_READ_REGISTERS;

// Where register r lives in the record.
constexpr std::size_t RecordOffset(std::uint16_t reg) {
    return offsetof(vardex306m_3_Data_t, cabinet) +
           2u * static_cast<std::size_t>(reg - kFirstRegister);
}

constexpr bool IsRecordRegister(unsigned reg) {
    return reg >= kFirstRegister && reg <= kLastRegister;
}

// First register of each air-conditioner area, in record order:
// 2693, 2889, 3085, 3281.
constexpr std::array<std::uint16_t, kAreaCount> AreaBases() {
    std::array<std::uint16_t, kAreaCount> bases{};
    for (std::size_t a = 0; a < kAreaCount; ++a)
        bases[a] =
            static_cast<std::uint16_t>(kFirstRegister + kCabinetRegisters + a * kAreaRegisters);
    return bases;
}
constexpr std::array<std::uint16_t, kAreaCount> kAreaBase = AreaBases();

constexpr std::size_t kRequestCount =
    detail::kCabinetMembers.size() + kAreaCount * detail::kAreaMembers.size();

// The 59 requests of a round, in the order they go out: the cabinet's
// members, then each area's.
constexpr std::array<ReadRequest, kRequestCount> BuildReadRequests() {
    std::array<ReadRequest, kRequestCount> requests{};
    std::size_t k = 0;
    for (const detail::Member& m : detail::kCabinetMembers)
        requests[k++] = ReadRequest{m.first, m.count};
    for (const std::uint16_t base : kAreaBase)
        for (const detail::Member& m : detail::kAreaMembers)
            requests[k++] = ReadRequest{static_cast<std::uint16_t>(base + m.first), m.count};
    return requests;
}

constexpr std::array<ReadRequest, kRequestCount> kReadRequests = BuildReadRequests();

namespace detail {

// Each member starts where its first register lies, and the lists cover the
// registers one after another without a gap.
constexpr bool MembersSitAtTheirRegisters() {
    std::uint16_t next = kFirstRegister;
    const std::size_t cabinet = offsetof(vardex306m_3_Data_t, cabinet);
    for (const Member& m : kCabinetMembers) {
        if (m.first != next || cabinet + m.offset != RecordOffset(m.first)) return false;
        next = static_cast<std::uint16_t>(next + m.count);
    }
    for (std::size_t a = 0; a < kAreaCount; ++a) {
        const std::size_t area = offsetof(vardex306m_3_Data_t, airConditioner) +
                                 a * sizeof(vardex306m_3_AirConditionerArea);
        for (const Member& m : kAreaMembers) {
            if (kAreaBase[a] + m.first != next || area + m.offset != RecordOffset(next))
                return false;
            next = static_cast<std::uint16_t>(next + m.count);
        }
    }
    return next == kLastRegister + 1 && RecordOffset(next) == kStampOffset;
}

constexpr bool RequestsFitOneAnswer() {
    for (const ReadRequest& r : kReadRequests)
        if (r.count == 0 || r.count > kMaxRegistersPerRequest) return false;
    return true;
}

}  // namespace detail

static_assert(detail::MembersSitAtTheirRegisters(),
              "record members cover registers 1682-3476 one for one");
static_assert(detail::RequestsFitOneAnswer(),
              "every request fits one Read Holding Registers answer");
static_assert(kRequestCount == 59, "a round is 59 requests");
static_assert(kFirstRegister == 1682 && kLastRegister == 3476,
              "the record holds registers 1682-3476");

}  // namespace vardex
