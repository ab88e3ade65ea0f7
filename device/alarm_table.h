#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The table in its fixed order; registers strictly ascend through it. Built
// on first use and never changed; safe to call from any thread.
const std::vector<AlarmPoint>& AlarmTable();

}  // namespace vardex
