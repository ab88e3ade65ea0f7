#pragma once

#include <string>

#include "record_device/log_line.h"
#include "record_device/uni_data_device.h"

// The loaded bytes replace the record and go to completion in one step, so
// that the record published and stored is exactly the one loaded, whatever
// other thread completes at the same time. 0 means a wrong length, or a
// record refused because too many wait for completion; the second says so.
template <typename Data, typename Base, int PublishedDataId>
int UniDataDevice<Data, Base, PublishedDataId>::LoadFromCache(const unsigned char* bytes,
                                                              int length) {
    if (bytes == nullptr || length != static_cast<int>(sizeof(Data))) return 0;
    if (BringRecord(bytes, 0, sizeof(Data), RecordSource::CacheLoad) == Outcome::Refused) {
        vardex::LogLine("cache record refused: " + std::to_string(kMaxWaitingRecords) +
                        " records wait for completion");
        return 0;
    }
    return 1;
}
