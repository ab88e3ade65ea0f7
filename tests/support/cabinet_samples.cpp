/*
 * Builds test fixtures: cabinet records whose registers all hold one value, and signal files and
 * threshold settings whose ids carry a version character. UniformRecord and UniformRegisters
 * mirror each other over the register area. The signal-file builders take point names from
 * AlarmTable. CompleteSignalFile and EveryAlarmSignalId both number alarm points through
 * AlarmSignalId, so their ids agree.
 */
#include "tests/support/cabinet_samples.h"

#include <filesystem>
#include <fstream>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"

namespace vardex::testing {

std::vector<unsigned char> UniformRecord(std::uint16_t fill, std::uint32_t dataId) {
    // Every byte starts as 0xEE, so bytes outside the header id and the registers (the stamp) keep
    // that value.
    std::vector<unsigned char> record(kRecordSize, 0xEE);
    StoreLE32(record.data() + kHeaderOffset, dataId);
    // Each register from kFirstRegister on is stored little-endian at the offset RecordOffset
    // gives it, not found by stepping two bytes at a time.
    for (std::size_t i = 0; i < kRegisterCount; ++i)
        StoreLE16(record.data() + RecordOffset(static_cast<std::uint16_t>(kFirstRegister + i)),
                  fill);
    return record;
}

std::optional<std::uint16_t> UniformRegisters(const std::vector<unsigned char>& record) {
    // A record of the wrong size yields nothing rather than being read out of range.
    if (record.size() != kRecordSize) return std::nullopt;
    const std::uint16_t first = LoadLE16(record.data() + RecordOffset(kFirstRegister));
    // Each later register is compared with the first; any difference means the record is not
    // uniform.
    for (std::size_t i = 1; i < kRegisterCount; ++i)
        if (LoadLE16(record.data() +
                     RecordOffset(static_cast<std::uint16_t>(kFirstRegister + i))) != first)
            return std::nullopt;
    return first;
}

std::string VersionedSignalFile(char version) {
    std::string ini = "[AI]\nmainU1 = ";
    ini += version;
    ini += "156010010001,main U1\nmainI1 = ";
    ini += version;
    ini += "156010020001,main I1\n[ALARM]\n";
    const auto& table = AlarmTable();
    // Only the first four points are used, so the table must hold at least four; for version '7'
    // and index 2 the value is "7-02".
    for (std::size_t i = 0; i < 4; ++i)
        ini += table[i].name + " = " + version + "-0" + std::to_string(i) + "\n";
    return ini;
}

namespace {

// The analog entries: a cabinet has a few measurements named in its file.
constexpr struct {
    const char* name;
    const char* value;
} kAiEntries[] = {
    {"cabinetMain1U1", "5156010010001,列头柜 第一主路U1电压"},
    {"cabinetMain1U2", "5156010010002,列头柜 第一主路U2电压"},
    {"cabinetMain1U3", "5156010010003,列头柜 第一主路U3电压"},
    {"cabinetMain2U1", "5156010020001,列头柜 第二主路U1电压"},
};

constexpr unsigned long long kFirstAlarmSignalId = 5156030000001ULL;

}  // namespace

// Index 0 gives 5156030000001 and index 2 gives 5156030000003: consecutive 13-digit ids while the
// sum stays below ten to the thirteenth.
std::string AlarmSignalId(std::size_t index) { return std::to_string(kFirstAlarmSignalId + index); }

std::map<std::string, std::string> EveryAlarmSignalId() {
    std::map<std::string, std::string> ids;
    const std::vector<AlarmPoint>& table = AlarmTable();
    // Should two points share a name, the map keeps the id of the later index.
    for (std::size_t i = 0; i < table.size(); ++i) ids[table[i].name] = AlarmSignalId(i);
    return ids;
}

std::string CompleteSignalFile() {
    std::string ini = "[AI]\n";
    for (const auto& entry : kAiEntries)
        ini += std::string(entry.name) + " = " + entry.value + "\n";
    ini += "\n[ALARM]\n";
    const std::vector<AlarmPoint>& table = AlarmTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        ini += table[i].name + " = " + AlarmSignalId(i) + "\n";
    return ini;
}

void WriteVersionedSignalFile(char version) {
    std::filesystem::create_directories("ini");
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before the rename.
    std::ofstream("ini/5156.ini.new", std::ios::binary) << VersionedSignalFile(version);
    std::filesystem::rename("ini/5156.ini.new", "ini/5156.ini");
}

Json::Value VersionedThresholdSettings(char version) {
    Json::Value config;
    config["appSetting"]["b_mode"] = 5;
    Json::Value& entry = config["thresholdSetting"]["1"];
    // For version '3' the id is "35156010010".
    entry["ID"] = std::string(1, version) + "5156010010";
    entry["SignalName"] = "mainU1";
    // kind is a std::string, so kind + "Value" concatenates; both upper kinds get the same three
    // values.
    for (const std::string kind : {"Up", "Up2"}) {
        entry[kind + "Value"] = 260;
        entry[kind + "ReconverValue"] = 255;
        entry[kind + "AlarmLevel"] = 2;
    }
    for (const std::string kind : {"Low", "Low2"}) {
        entry[kind + "Value"] = 200;
        entry[kind + "ReconverValue"] = 205;
        entry[kind + "AlarmLevel"] = 2;
    }
    return config;
}

}  // namespace vardex::testing
