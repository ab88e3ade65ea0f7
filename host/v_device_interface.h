#pragma once

#include <cstdint>
#include <string>

#include "hmq_api.h"

// The first slots of every device the host drives. Slot order is the host's
// binary interface: never reorder, insert or remove a virtual here.
class HMQ_API VDeviceInterface {
public:
    // Throws std::out_of_range naming why no value is given.
    virtual float Get_Value(unsigned int index, const std::string& name) const = 0;
    virtual int LoadFromCache(const std::string& bytes) = 0;
    virtual int LoadFromCache(const unsigned char* bytes, int length) = 0;
    virtual std::uint32_t DataId() const = 0;
    virtual const std::string& DeviceType() const = 0;
    virtual int DeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                                int& outReturned) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() = 0;
    virtual ~VDeviceInterface();
};
