#include "plugin/vardex306m_3_provider.h"

#include "device/vardex306m_3.h"

vardex306m_3Provider::~vardex306m_3Provider() = default;

HMQSocketDevice* vardex306m_3Provider::create() const {
    // The host owns the device and deletes it through its virtual destructor.
    return new vardex306m_3();
}
