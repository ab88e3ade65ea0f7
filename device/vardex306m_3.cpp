/*
 * Sets up the device with its alarm table names, type and unit id, leaves loading settings to the
 * base Init, and ignores data from the host's socket.
 */
#include "device/vardex306m_3.h"

#include <utility>

vardex306m_3::vardex306m_3() : UniDataDevice(&vardex::AlarmTableNames()) {
    deviceType_ = "vardex306m_3";
    // Each polling round passes this unit id to modbus_set_slave.
    unitId_ = 1;
}

vardex306m_3::~vardex306m_3() = default;

int vardex306m_3::Init(std::weak_ptr<HMQController> controller, unsigned int number,
                       const Json::Value& config) {
    UniDataDevice::Init(std::move(controller), number, config);
    return 1;
}

int vardex306m_3::process_data(int, unsigned char*, int) { return 1; }
