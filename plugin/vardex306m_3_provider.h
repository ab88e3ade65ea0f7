#pragma once

#include "host/provider.h"

class vardex306m_3Provider : public HMQSocketDeviceProvider {
public:
    ~vardex306m_3Provider() override;
    // A new vardex306m_3, owned by the caller.
    HMQSocketDevice* create() const override;
};
