#include "device/vardex306m_3.h"

#include <utility>

vardex306m_3::vardex306m_3() : UniDataDevice(&vardex::AlarmTableNames()) {
    deviceType_ = "vardex306m_3";
    unitId_ = 1;
}

vardex306m_3::~vardex306m_3() = default;

int vardex306m_3::Init(std::weak_ptr<HMQController> controller, unsigned int number,
                       const Json::Value& config) {
    // The lines name the device by what the host handed it, also when the
    // host base refuses the configuration: the number is known then.
    try {
        HMQSocketDevice::Init(std::move(controller), number, config);
    } catch (...) {
        Log().Identify(number, peerAddress_, peerPort_);
        throw;
    }
    Log().Identify(number, peerAddress_, peerPort_);
    return 1;
}

int vardex306m_3::process_data(int, unsigned char*, int) { return 1; }
