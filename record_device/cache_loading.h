#pragma once

#include "record_device/uni_data_device.h"

// The record replaces the device's record and is queued for completion in
// one step, so that the record published and stored is exactly the one
// loaded, whatever other thread completes at the same time.
template <typename Data, typename Base, int DataId>
int UniDataDevice<Data, Base, DataId>::LoadFromCache(const unsigned char* bytes, int length) {
    if (bytes == nullptr || length != static_cast<int>(sizeof(Data))) return 0;
    return CompleteRecord(bytes, 0, sizeof(Data), true) ? 1 : 0;
}
