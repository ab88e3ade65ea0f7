/*
 * Shared helpers for the fuzz targets, built on the recording test host. They check the last
 * published and stored records, build a device initialised with data id 5156, and derive signal
 * values and alarm counts from the device's current settings. They also build a sample record and
 * write the signal file from fuzz bytes. Every failed check ends in Fail, which aborts so
 * libFuzzer keeps the input.
 */
#include "fuzz/fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"
#include "tests/support/cabinet_samples.h"
#include "tests/support/whole_file.h"

namespace vardex::fuzz {

void Fail(const std::string& what) {
    std::cerr << "fuzz check failed: " << what << std::endl;
    std::abort();
}

std::vector<unsigned char> FuzzHost::LastPublished() const {
    const std::optional<testing::SendSP> published = observer->Last<testing::SendSP>();
    // Expect aborts when nothing was published, so the dereferences below never see an empty
    // optional.
    Expect(published.has_value(), "a record was published");
    Expect(published->dataId == 5156, "published under data id 5156");
    Expect(published->record.size() == kRecordSize, "published record is 3601 bytes");
    Expect(!published->final, "published with final false");
    return published->record;
}

std::vector<unsigned char> FuzzHost::LastStored() const {
    const std::optional<testing::SaveDeviceHistory> stored =
        observer->Last<testing::SaveDeviceHistory>();
    Expect(stored.has_value(), "a record was stored");
    Expect(stored->record.size() == kRecordSize, "stored record is 3601 bytes");
    return stored->record;
}

FuzzDevice::FuzzDevice(const FuzzHost& host) {
    Json::Value config(Json::objectValue);
    config["dataId"] = 5156;
    Init(host.controller, 1, config);
}

void FuzzDevice::ConfigureEveryAlarm() {
    // Built once per process and reused by every later call.
    static const std::map<std::string, std::string> everyAlarm = testing::EveryAlarmSignalId();
    SetAlarmSignalIds(everyAlarm);
}

Json::Value ValuesFor(const FuzzDevice& device, const std::uint8_t* seed, std::size_t size) {
    std::set<std::string> names;
    const std::shared_ptr<const RecordDeviceSettings> settings = device.CurrentSettings();
    // A std::set keeps each name once, even when several maps name it, and in sorted order, so the
    // same seed always gives a name the same bytes.
    for (const auto& entry : settings->aiSignalMap_) names.insert(entry.first);
    for (const auto* map : {&settings->upThresholdMap_, &settings->up2ThresholdMap_,
                            &settings->lowThresholdMap_, &settings->low2ThresholdMap_})
        for (const auto& entry : *map) names.insert(entry.first);

    Json::Value values(Json::objectValue);
    std::size_t at = 0;
    for (const std::string& name : names) {
        float value = 230.5f;
        // Each value is the next four seed bytes read as a float's bits, which may be NaN or
        // infinite, and the reading wraps to the start when fewer than four remain. With size 10,
        // names take bytes 0–3, then 4–7, then 0–3 again; with size under 4 every value stays
        // 230.5.
        if (size >= sizeof value) {
            if (at + sizeof value > size) at = 0;
            std::memcpy(&value, seed + at, sizeof value);
            at += sizeof value;
        }
        values[name] = value;
    }
    return values;
}

std::uint64_t ConfiguredAlarmCount(const FuzzDevice& device) {
    const std::shared_ptr<const RecordDeviceSettings> settings = device.CurrentSettings();
    std::uint64_t count = 0;
    for (const AlarmPoint& point : AlarmTable()) {
        const auto found = settings->alarmSignalIdMap_.find(point.name);
        // Points missing from the alarm map, or mapped to an empty id, are not counted.
        if (found != settings->alarmSignalIdMap_.end() && !found->second.empty()) ++count;
    }
    return count;
}

std::vector<unsigned char> SampleRecord() {
    vardex306m_3_Data_t record{};
    StoreLE32(RecordBytes(record), 5156);
    bool raise = true;
    for (const AlarmPoint& point : AlarmTable()) {
        // The table's first point gets 1, the next 0, and so on, each as a little-endian 16-bit
        // word at its register's offset; every other byte stays zero apart from the leading 32-bit
        // 5156.
        StoreLE16(RecordBytes(record) + RecordOffset(point.reg), raise ? 1 : 0);
        raise = !raise;
    }
    return std::vector<unsigned char>(RecordBytes(record), RecordBytes(record) + sizeof record);
}

void WriteSignalFile(const std::uint8_t* data, std::size_t size) {
    try {
        // The path is relative to the working directory, and any exception from the write becomes
        // a Fail with its message.
        testing::WriteWholeFile("ini/5156.ini",
                                std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

}  // namespace vardex::fuzz
