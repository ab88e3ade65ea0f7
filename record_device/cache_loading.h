#pragma once

#include <cstring>
#include <mutex>

#include "record_device/record_bytes.h"
#include "record_device/uni_data_device.h"

template <typename Data, typename Base, int DataId>
int UniDataDevice<Data, Base, DataId>::LoadFromCache(const unsigned char* bytes, int length) {
    if (bytes == nullptr || length != static_cast<int>(sizeof(Data))) return 0;
    // Held across round completion, so that the loaded record is the one
    // published and stored, whole.
    const std::lock_guard<std::recursive_mutex> record(recordMutex_);
    std::memcpy(RecordBytes(data_), bytes, sizeof(Data));
    this->dataReady_ = true;
    this->RoundDone();
    return 1;
}
