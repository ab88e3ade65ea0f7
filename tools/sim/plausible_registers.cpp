/*
 * Fills every served register with 200 + (37 × register) mod 60, so register 1682 holds 214, then
 * zeroes each register the alarm table names.
 */
#include "tools/sim/plausible_registers.h"

#include "device/alarm_table.h"
#include "device/register_map.h"

namespace vardex::sim {

std::vector<std::uint16_t> PlausibleRegisters() {
    std::vector<std::uint16_t> image(kRegisterCount);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint16_t>(200 + (37 * (kFirstRegister + i)) % 60);
    for (const AlarmPoint& point : AlarmTable()) image[point.reg - kFirstRegister] = 0;
    return image;
}

}  // namespace vardex::sim
