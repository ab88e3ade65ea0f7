#include "record_device/signal_file.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <utility>

#include <boost/property_tree/ini_parser.hpp>

namespace vardex {

namespace {

// The text before the first comma and the text after it, untrimmed; the
// whole text twice when there is no comma.
std::pair<std::string, std::string> SplitAtFirstComma(const std::string& value) {
    const std::string::size_type comma = value.find(',');
    if (comma == std::string::npos) return {value, value};
    return {value.substr(0, comma), value.substr(comma + 1)};
}

}  // namespace

std::vector<std::string> SignalFileCandidates(std::uint32_t dataId, const std::string& deviceType) {
    const std::string id = std::to_string(dataId);
    std::vector<std::string> paths;
    for (const char* directory : {"./ini/", "./ini/telvora/"})
        for (const std::string* stem : {&id, &deviceType})
            for (const char* extension : {".yaml", ".ini"})
                paths.push_back(directory + *stem + extension);
    return paths;
}

std::string FindSignalFile(std::uint32_t dataId, const std::string& deviceType,
                           const DeviceLog& log) {
    for (const std::string& path : SignalFileCandidates(dataId, deviceType))
        if (access(path.c_str(), F_OK) == 0) return path;
    log.Line("data_id:" + std::to_string(dataId) + " model:" + deviceType + " b ini not found");
    return std::string();
}

bool IsIniSignalFile(const std::string& path) {
    const std::string extension = ".ini";
    return path.size() >= extension.size() &&
           path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
}

boost::property_tree::ptree ReadSignalFile(const std::string& path) {
    // As read_ini(path, tree) reads a file, but past a UTF-8 byte-order mark:
    // editors on Windows put one before "[AI]", and the reader would take it
    // for part of the first line.
    std::ifstream stream(path);
    if (!stream) throw boost::property_tree::ini_parser_error("cannot open file", path, 0);
    char head[3] = {};
    stream.read(head, sizeof head);
    const bool byteOrderMark = stream.gcount() == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0;
    // A file that fails to read fails again below, with the reader's own error.
    stream.clear();
    stream.seekg(byteOrderMark ? 3 : 0);
    boost::property_tree::ptree file;
    try {
        boost::property_tree::read_ini(stream, file);
    } catch (const boost::property_tree::ini_parser_error& e) {
        throw boost::property_tree::ini_parser_error(e.message(), path, e.line());
    }
    return file;
}

void StoreSignalSections(const boost::property_tree::ptree& file, AiSignalMap& aiSignals,
                         AlarmSignalIdMap& alarmIds, const SharedNames* sharedNames,
                         const DeviceLog& log) {
    for (const auto& entry : file.get_child("AI"))
        aiSignals[entry.first] = SplitAtFirstComma(entry.second.data());

    // Stored all at once, which sorts them once instead of inserting each
    // into the flat map; what was logged is stored also when a line fails.
    const boost::property_tree::ptree& alarms = file.get_child("ALARM");
    std::vector<AlarmSignalIdMap::Assignment> assignments;
    assignments.reserve(alarms.size());
    try {
        for (const auto& entry : alarms) {
            assignments.push_back({entry.first, SplitAtFirstComma(entry.second.data()).first});
            log.Line("alarmSignalIdMap_ " + entry.first + " : " + assignments.back().id);
        }
    } catch (...) {
        alarmIds.StoreAll(std::move(assignments), sharedNames);
        throw;
    }
    alarmIds.StoreAll(std::move(assignments), sharedNames);
}

void LogAiSignals(std::uint32_t dataId, const AiSignalMap& aiSignals, const DeviceLog& log) {
    log.Line("AI " + std::to_string(dataId));
    for (const auto& [name, signal] : aiSignals)
        log.Line("first:" + name + " second:" + signal.first + " name:" + signal.second);
}

}  // namespace vardex
