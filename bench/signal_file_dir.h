#pragma once

#include <cstddef>
#include <string>

namespace vardex::bench {

// The signal id that the benchmarks' signal file gives the alarm table's
// point at index i: 13 digits, distinct per point.
std::string AlarmSignalId(std::size_t i);

// A fresh temporary directory holding ini/5156.ini: a few "AI" entries and
// every point of the alarm table under its id in "ALARM". Removed with its
// contents.
class SignalFileDir {
public:
    SignalFileDir();
    ~SignalFileDir();
    SignalFileDir(const SignalFileDir&) = delete;
    SignalFileDir& operator=(const SignalFileDir&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// While it lives, the working directory is dir: settings loading finds the
// signal file relative to it, as the device does in the host.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string previous_;
};

}  // namespace vardex::bench
