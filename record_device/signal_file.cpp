#include "record_device/signal_file.h"

#include <unistd.h>

#include <boost/property_tree/ini_parser.hpp>

#include "record_device/log_line.h"

namespace {

// The text before the first comma and the text after it, untrimmed; the
// whole text twice when there is no comma.
std::pair<std::string, std::string> SplitAtFirstComma(const std::string& value) {
    const std::string::size_type comma = value.find(',');
    if (comma == std::string::npos) return {value, value};
    return {value.substr(0, comma), value.substr(comma + 1)};
}

}  // namespace

std::vector<std::string> SignalFileCandidates(std::uint32_t dataId,
                                              const std::string& deviceType) {
    const std::string id = std::to_string(dataId);
    std::vector<std::string> paths;
    for (const char* directory : {"./ini/", "./ini/telvora/"})
        for (const std::string* stem : {&id, &deviceType})
            for (const char* extension : {".yaml", ".ini"})
                paths.push_back(directory + *stem + extension);
    return paths;
}

std::string FindSignalFile(std::uint32_t dataId, const std::string& deviceType) {
    for (const std::string& path : SignalFileCandidates(dataId, deviceType))
        if (access(path.c_str(), F_OK) == 0) return path;
    LogLine("data_id:" + std::to_string(dataId) + " model:" + deviceType + " b ini not found");
    return std::string();
}

bool IsIniSignalFile(const std::string& path) {
    const std::string extension = ".ini";
    return path.size() >= extension.size() &&
           path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
}

boost::property_tree::ptree ReadSignalFile(const std::string& path) {
    boost::property_tree::ptree file;
    boost::property_tree::read_ini(path, file);
    return file;
}

void StoreSignalSections(const boost::property_tree::ptree& file, AiSignalMap& aiSignals,
                         AlarmSignalIdMap& alarmIds) {
    for (const auto& entry : file.get_child("AI"))
        aiSignals[entry.first] = SplitAtFirstComma(entry.second.data());

    for (const auto& entry : file.get_child("ALARM")) {
        const std::string id = SplitAtFirstComma(entry.second.data()).first;
        alarmIds[entry.first] = id;
        LogLine("alarmSignalIdMap_ " + entry.first + " : " + id);
    }
}

void LogAiSignals(std::uint32_t dataId, const AiSignalMap& aiSignals) {
    LogLine("AI " + std::to_string(dataId));
    for (const auto& [name, signal] : aiSignals)
        LogLine("first:" + name + " second:" + signal.first + " name:" + signal.second);
}
