#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "device/alarm_table.h"

// vardex-points: the alarm table written out for the engineers who write
// signal files.
namespace vardex::points {

enum class Format {
    Lines,  // register, a tab, the name
    Csv,  // header line "register,name", then one row per point
    Ini,  // an "ALARM" section giving every name an empty id
};

void WritePoints(std::ostream& out, const std::vector<AlarmPoint>& table, Format format);

// A CSV field, quoted when it holds a comma, a quote, a line break or
// surrounding blanks.
std::string CsvField(std::string_view text);

// The program: args are the command-line arguments after the program name.
// Returns the exit status: 0 done, 1 output failed, 2 wrong usage.
int RunPoints(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vardex::points
