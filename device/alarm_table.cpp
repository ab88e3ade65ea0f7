/*
 * Builds the 570-point alarm table once from the name pieces in alarm_kinds.h, in a fixed order.
 * The order is: main circuits, switch trips, branch currents, then for each area its groups A, B
 * and C. Each register is computed from its run's first register plus the point's position. The
 * static_asserts tie the piece counts to the table size, so a mismatched list fails to compile.
 * AlarmTableNames and AlarmPointUnit are views over the same order.
 */
#include "device/alarm_table.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "device/alarm_kinds.h"
#include "device/register_map.h"

namespace vardex {
namespace {

using namespace alarm_kinds;

// First flag register of each run.
constexpr std::array<std::uint16_t, 2> kMainCircuitFirst{{1695, 1802}};
// Group g, breaker n is register 1909 + 16*(g-1) + (n-1), so 1QF1 is 1909 and 2QF16 is 1940.
constexpr std::uint16_t kSwitchTripFirst = 1909;  // 1QF1; 16 per group
constexpr std::uint16_t kBranchCurrentFirst = 1973;  // 1QF1-A upper-upper
// The second group's current flags start at 1973 + 72 = 2045.
constexpr std::uint16_t kBranchCurrentPerGroup = 72;
constexpr unsigned kBreakerGroups = 2;
constexpr unsigned kBreakersPerGroup = 16;
constexpr unsigned kPhasedBreakers = 10;  // 1-10 per phase, 11-16 as a whole
// Air-conditioner groups A, B, C, relative to the area start.
constexpr std::uint16_t kGroupAOffset = 9;
constexpr std::uint16_t kGroupBOffset = 49;
constexpr std::uint16_t kGroupCOffset = 144;

// The unit each air-conditioner area is named after, in record order: the
// third area carries unit 4's names and the fourth unit 3's.
constexpr std::array<unsigned, 4> kAreaUnit{{1, 2, 4, 3}};
// kAreaBase comes from register_map.h. These checks keep it the same length as kAreaUnit, so
// kAreaUnit[a] exists for every area.
static_assert(kAreaUnit.size() == kAreaBase.size(), "one unit per area");
static_assert(kAreaUnit.size() == kAirConditioners, "one area per air conditioner");

// The counts work out as 2*31 + 2*16 + 2*72 = 238 cabinet points, plus 4 areas of 16+28+39 = 83
// points each, for 570 in total.
static_assert(kMainCircuitFirst.size() * std::size(kMainCircuitKinds) +
                      kBreakerGroups * kBreakersPerGroup + kBreakerGroups * kBranchCurrentPerGroup +
                      kAreaBase.size() *
                          (std::size(kAirConditionerKindsA) + std::size(kAirConditionerKindsB) +
                           std::size(kAirConditionerKindsC)) ==
                  kAlarmPointCount,
              "238 cabinet points and 83 per air-conditioner area");
static_assert(kMainCircuitFirst.size() * std::size(kMainCircuitKinds) +
                      kBreakerGroups * kBreakersPerGroup +
                      kBreakerGroups * kBranchCurrentPerGroup ==
                  kCabinetAlarmPoints,
              "the cabinet's points come first");
static_assert(std::size(kAirConditionerKindsA) + std::size(kAirConditionerKindsB) +
                      std::size(kAirConditionerKindsC) ==
                  kAlarmPointsPerAirConditioner,
              "then one area's points after another");

class TableBuilder {
public:
    // Reserving the full count up front fills the vector without reallocation.
    TableBuilder() { points_.reserve(kAlarmPointCount); }

    // Appends the point named by the concatenated pieces.
    template <typename... Pieces>
    void Add(std::uint16_t reg, const Pieces&... pieces) {
        // The fold over the comma operator appends pieces in argument order. String views are
        // copied in, and unsigned numbers are written in decimal.
        std::string name;
        (Append(name, pieces), ...);
        points_.push_back(AlarmPoint{std::move(name), reg});
    }

    std::vector<AlarmPoint> Take() { return std::move(points_); }

private:
    static void Append(std::string& name, std::string_view piece) { name += piece; }
    static void Append(std::string& name, unsigned number) { name += std::to_string(number); }

    std::vector<AlarmPoint> points_;
};

// Narrows a computed register to 16 bits by truncation.
std::uint16_t Reg(std::size_t reg) { return static_cast<std::uint16_t>(reg); }

void AddMainCircuits(TableBuilder& table) {
    // Circuit c, kind i lands on register kMainCircuitFirst[c] + i. That gives 1695-1725 for the
    // first circuit and 1802-1832 for the second.
    for (std::size_t c = 0; c < kMainCircuitFirst.size(); ++c)
        for (std::size_t i = 0; i < std::size(kMainCircuitKinds); ++i)
            table.Add(Reg(kMainCircuitFirst[c] + i), kCabinetPrefix, kMainCircuits[c],
                      kMainCircuitKinds[i]);
}

void AddSwitchTrips(TableBuilder& table) {
    for (unsigned g = 1; g <= kBreakerGroups; ++g)
        for (unsigned n = 1; n <= kBreakersPerGroup; ++n)
            table.Add(Reg(kSwitchTripFirst + kBreakersPerGroup * (g - 1) + (n - 1)), kCabinetPrefix,
                      g, kBreaker, n, kSwitchOpened);
}

// Per group: breakers 1-10 with phases A, B, C, two limits each (60 flags),
// then breakers 11-16 without a phase, two limits each (12 flags).
void AddBranchCurrents(TableBuilder& table) {
    constexpr unsigned limits = std::size(kCurrentLimits);
    constexpr unsigned perPhasedBreaker = std::size(kPhases) * limits;
    for (unsigned g = 1; g <= kBreakerGroups; ++g) {
        // The first register of group g is 1973 for g=1 and 2045 for g=2.
        const unsigned group = kBranchCurrentFirst + kBranchCurrentPerGroup * (g - 1);
        for (unsigned n = 1; n <= kPhasedBreakers; ++n)
            for (unsigned p = 0; p < std::size(kPhases); ++p)
                for (unsigned l = 0; l < limits; ++l)
                    table.Add(Reg(group + perPhasedBreaker * (n - 1) + limits * p + l),
                              kCabinetPrefix, g, kBreaker, n, kPhaseSeparator, kPhases[p], kCurrent,
                              kCurrentLimits[l]);
        // The unphased flags follow the 60 phased ones. In group 1 they run from 2033 (breaker 11,
        // upper-upper) to 2033 + 2*5 + 1 = 2044 (breaker 16, upper), just before group 2's 2045.
        const unsigned whole = group + perPhasedBreaker * kPhasedBreakers;
        for (unsigned n = kPhasedBreakers + 1; n <= kBreakersPerGroup; ++n)
            for (unsigned l = 0; l < limits; ++l)
                table.Add(Reg(whole + limits * (n - kPhasedBreakers - 1) + l), kCabinetPrefix, g,
                          kBreaker, n, kCurrent, kCurrentLimits[l]);
    }
    // The check is 6*10 + 2*6 = 72, so a group's flags never spill into the next group.
    static_assert(
        perPhasedBreaker * kPhasedBreakers + limits * (kBreakersPerGroup - kPhasedBreakers) ==
            kBranchCurrentPerGroup,
        "a group's current flags fill its 72 registers");
}

template <std::size_t N>
void AddGroup(TableBuilder& table, unsigned unit, unsigned first,
              const std::string_view (&kinds)[N]) {
    // Kind i sits at first + i, so group A of an area covers base+9 to base+24.
    for (std::size_t i = 0; i < N; ++i)
        table.Add(Reg(first + i), kUnitPrefix, unit, kUnitAlarm, kinds[i]);
}

void AddAirConditioners(TableBuilder& table) {
    for (std::size_t a = 0; a < kAreaBase.size(); ++a) {
        // The unit in a point's name comes from kAreaUnit, not from a, so area index 2 produces
        // names for unit 4.
        const unsigned unit = kAreaUnit[a];
        AddGroup(table, unit, kAreaBase[a] + kGroupAOffset, kAirConditionerKindsA);
        AddGroup(table, unit, kAreaBase[a] + kGroupBOffset, kAirConditionerKindsB);
        AddGroup(table, unit, kAreaBase[a] + kGroupCOffset, kAirConditionerKindsC);
    }
}

// The call order is the table order. AlarmPointUnit depends on the 238 cabinet points coming
// before the areas.
std::vector<AlarmPoint> BuildAlarmTable() {
    TableBuilder table;
    AddMainCircuits(table);
    AddSwitchTrips(table);
    AddBranchCurrents(table);
    AddAirConditioners(table);
    return table.Take();
}

}  // namespace

const std::vector<AlarmPoint>& AlarmTable() {
    // The local static is built on the first call, and concurrent first calls wait for it, as
    // C++11 guarantees. Later calls return the same vector.
    static const std::vector<AlarmPoint> table = BuildAlarmTable();
    return table;
}

const SharedNames& AlarmTableNames() {
    // The pointers refer into AlarmTable()'s static vector. That vector is never modified after it
    // is built, so the pointers keep pointing at the same strings.
    static const SharedNames names = [] {
        std::vector<const std::string*> table;
        table.reserve(kAlarmPointCount);
        for (const AlarmPoint& point : AlarmTable()) table.push_back(&point.name);
        return SharedNames(std::move(table));
    }();
    return names;
}

unsigned AlarmPointUnit(std::size_t index) {
    // For example, index 237 gives 0, index 238 gives area 0 and unit 1, and index 404 gives area
    // 2 and unit 4. Index 570 gives area (570-238)/83 = 4, where at() throws.
    if (index < kCabinetAlarmPoints) return 0;
    return kAreaUnit.at((index - kCabinetAlarmPoints) / kAlarmPointsPerAirConditioner);
}

}  // namespace vardex
