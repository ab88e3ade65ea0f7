#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record_device/shared_names.h"

// The digital alarm table: 570 flag registers of the record, each under the
// alarm name that a signal file's "ALARM" section gives an id. A flag is the
// whole register: zero is clear, anything else is raised. The device, the
// simulator, the reference host and vardex-points all read the table here.
namespace vardex {

struct AlarmPoint {
    std::string name;  // UTF-8, compared byte for byte
    std::uint16_t reg;  // holding register inside the record (1682-3476)
};

// 238 cabinet points, then 83 for each air-conditioner area.
constexpr std::size_t kAlarmPointCount = 570;
constexpr std::size_t kCabinetAlarmPoints = 238;
constexpr std::size_t kAlarmPointsPerAirConditioner = 83;
constexpr unsigned kAirConditioners = 4;
static_assert(kCabinetAlarmPoints + kAirConditioners * kAlarmPointsPerAirConditioner ==
                  kAlarmPointCount,
              "the cabinet's points, then each air conditioner's");

// The table in its fixed order; registers strictly ascend through it. Built
// on first use and never changed; safe to call from any thread.
const std::vector<AlarmPoint>& AlarmTable();

// The table's names, for the settings of every device to point at: the
// strings are those of AlarmTable(). Built on first use, never changed.
const SharedNames& AlarmTableNames();

// The unit a point of the table (by its index) belongs to: 0 for the
// cabinet, 1 to 4 for the air conditioner its name carries. The third area
// of the record carries unit 4's names and the fourth unit 3's, so the unit
// does not follow the area order. Throws std::out_of_range past the table.
unsigned AlarmPointUnit(std::size_t index);

}  // namespace vardex
