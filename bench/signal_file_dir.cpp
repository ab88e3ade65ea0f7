/*
 * Writes the benchmarks' signal file into a fresh temporary directory and can switch the working
 * directory to it, so settings loading finds ini/5156.ini. Both classes undo their work in their
 * destructors: the directory is removed, and the previous working directory is restored. The ALARM
 * section lists each table point in table order under an id derived from its index.
 */
#include "bench/signal_file_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "device/alarm_table.h"

namespace vardex::bench {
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

// Alarm ids count up from here by table index. Index 0 gets this value and index 569 gets it plus
// 569, which is still 13 digits.
constexpr unsigned long long kFirstAlarmSignalId = 5156030000001ULL;

}  // namespace

std::string AlarmSignalId(std::size_t i) { return std::to_string(kFirstAlarmSignalId + i); }

SignalFileDir::SignalFileDir() {
    // mkdtemp needs a writable, NUL-terminated buffer ending in XXXXXX, and it overwrites those
    // six characters in place. That is why the pattern is copied into a vector.
    const std::string pattern = (std::filesystem::temp_directory_path() / "vardex-bench-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot create a directory from " + pattern + ": " + std::strerror(errno));
    path_ = name.data();

    // Without an error_code argument, create_directory throws on failure.
    std::filesystem::create_directory(path_ + "/ini");
    const std::string file = path_ + "/ini/5156.ini";
    std::ofstream out(file);
    out << "[AI]\n";
    for (const auto& entry : kAiEntries) out << entry.name << " = " << entry.value << "\n";
    out << "\n[ALARM]\n";
    const std::vector<AlarmPoint>& table = AlarmTable();
    // The id comes from AlarmSignalId, so the file and anything computing ids through that
    // function agree index by index.
    for (std::size_t i = 0; i < table.size(); ++i) out << table[i].name << " = " << AlarmSignalId(i) << "\n";
    // The stream is closed before it is tested, so a failure in the final flush also shows up in
    // !out.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file);
}

SignalFileDir::~SignalFileDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, and a failed removal is ignored.
    std::filesystem::remove_all(path_, ignored);
}

WorkingDirectory::WorkingDirectory(const std::string& dir)
    : previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace vardex::bench
