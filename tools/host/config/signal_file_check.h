#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vardex::host {

// The device type the plugin's devices report (DeviceType()): with the
// data id it names the signal file.
constexpr char kDeviceType[] = "vardex306m_3";

// One thing found wrong or worth knowing about a signal file.
struct SignalFileFinding {
    int line = 0;  // 0: the file as a whole
    bool error = true;
    std::string text;
};

// A signal file checked the way the device loads it in mode 1.
struct SignalFileReport {
    std::string path;  // as the device finds it ("./ini/5156.ini"); empty when none exists
    bool loads = false;  // InitSetting reads it without an error and loads something
    std::vector<SignalFileFinding> findings;
    std::size_t configured = 0;  // alarm points given an id
    std::size_t listedWithoutId = 0;  // alarm points listed with nothing after '='
    std::size_t notListed = 0;  // alarm points the file does not name
    std::map<std::string, std::string> alarmIds;  // alarm name to id, the points configured

    std::size_t Errors() const;
    bool Usable() const { return Errors() == 0; }
};

// Finds the signal file as the device does, relative to the working
// directory, reads it with the device's reader and checks it: a .yaml found
// first (it loads nothing), a file the reader refuses, [AI] or [ALARM]
// missing or empty (InitSetting fails), an [AI] signal id too short to be
// checked, [ALARM] names no alarm point has (with the closest point names),
// one id given to two points. Points left without an id are counted.
SignalFileReport CheckSignalFile(std::uint32_t dataId, const std::string& deviceType);

// The report for --check, one finding per line ("<file>:<line>: error:
// ..."), then the points configured and the verdict. directory (the
// --workdir, may be empty) goes before the device's relative paths.
std::string ReportText(const SignalFileReport& report, const std::string& directory);

// The file as the report names it: directory (may be empty) before the
// device's relative path, "<directory>/ini" when there is none.
std::string ReportFileName(const SignalFileReport& report, const std::string& directory);

// The report in a few words, for the host's start-up line.
std::string ReportSummary(const SignalFileReport& report);

}  // namespace vardex::host
