// Cache bytes through LoadFromCache, in both of the host's forms (bytes
// and length, and a string). Exactly one record's length is loaded and
// completed like a round: the published and stored record are the bytes
// given, with a fresh time stamp, and every configured alarm point is
// reported with its flag. Any other length changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "fuzz/fuzz_support.h"
#include "host/ttime.h"
#include "record_device/record_bytes.h"

using namespace vardex::fuzz;

namespace {

std::uint64_t RaisedFlags(const std::uint8_t* record) {
    std::uint64_t raised = 0;
    for (const vardex::AlarmPoint& point : vardex::AlarmTable())
        if (vardex::LoadLE16(record + vardex::RecordOffset(point.reg)) != 0) ++raised;
    return raised;
}

void ExpectLoaded(const FuzzDevice& device, const FuzzHost& host, const std::uint8_t* data) {
    Expect(host.Published() == 1 && host.Stored() == 1, "one record published and stored");
    const std::vector<unsigned char> published = host.LastPublished();
    Expect(std::memcmp(published.data(), data, vardex::kStampOffset) == 0,
           "the published record is the cached bytes");
    const ttime stamp = get_ttime(device.lastUpdate_);
    Expect(std::memcmp(published.data() + vardex::kStampOffset, stamp.data(), stamp.size()) == 0,
           "the published record carries the load's time stamp");
    Expect(host.LastStored() == published, "the stored record is the published one");
    Expect(host.observer->Count<vardex::testing::CheckThresholdBool>() == vardex::kAlarmPointCount,
           "every alarm point reported");
    Expect(host.observer->RaisedAlarms() == RaisedFlags(data),
           "raised exactly where the record's flag is set");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool whole = size == vardex::kRecordSize;
    {
        const FuzzHost host;
        FuzzDevice device(host);
        device.ConfigureEveryAlarm();
        const int loaded = device.LoadFromCache(data, static_cast<int>(size));
        Expect(loaded == (whole ? 1 : 0), "only a whole record is loaded");
        if (whole)
            ExpectLoaded(device, host, data);
        else
            Expect(host.Published() == 0 && host.Stored() == 0,
                   "nothing published for a wrong length");
    }
    {
        const FuzzHost host;
        FuzzDevice device(host);
        device.ConfigureEveryAlarm();
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        const int loaded = device.LoadFromCache(bytes);
        Expect(loaded == (whole ? 1 : 0), "only a whole record is loaded (string form)");
        if (whole) ExpectLoaded(device, host, data);
    }
    return 0;
}
