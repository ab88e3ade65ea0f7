#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

namespace vardex::testing {

// Records and settings that tell their origin at a glance, for tests where
// several threads publish records and load settings at once.

// A cabinet record whose registers all hold `fill`, with the data id in
// its header and 0xEE in its stamp.
std::vector<unsigned char> UniformRecord(std::uint16_t fill, std::uint32_t dataId = 5156);

// The one value every register of a record holds, or nothing when they
// differ: a record mixed from two sources shows at once.
std::optional<std::uint16_t> UniformRegisters(const std::vector<unsigned char>& record);

// Mode 1's signal file: the analog signals "mainU1" and "mainI1" and the
// first four alarm points of the table. Every id starts with `version`, so
// a completion's reports tell which version it ran with.
std::string VersionedSignalFile(char version);
// Replaces ./ini/5156.ini in one step: a load never reads half a file.
void WriteVersionedSignalFile(char version);

// The signal id a complete signal file gives the alarm table's point at
// index i: 13 digits, distinct per point.
std::string AlarmSignalId(std::size_t index);
// Every point of the alarm table under its AlarmSignalId: the alarm map of
// a complete signal file.
std::map<std::string, std::string> EveryAlarmSignalId();
// A complete signal file, as on site: a few analog entries of the cabinet
// in "AI" and every alarm point under its AlarmSignalId in "ALARM".
std::string CompleteSignalFile();

// Mode 5: upper (260/255) and lower (200/205) thresholds of every kind on
// "mainU1", identified "<version>5156010010" plus the kind's code.
Json::Value VersionedThresholdSettings(char version);

}  // namespace vardex::testing
