#pragma once

#include <map>
#include <string>

namespace vardex::host {

// Line numbers (from 1) of the keys of an INI file, by section and key,
// read by the rules of the device's reader (Boost's read_ini, a byte-order
// mark at the start skipped): sections in brackets, keys before the first
// '=', blanks trimmed, ';' and '#' lines skipped. The reader keeps no line
// numbers; a check that names a line takes them from here. An unreadable
// file gives no lines.
using KeyLines = std::map<std::string, std::map<std::string, int>>;
KeyLines ReadKeyLines(const std::string& path);

}  // namespace vardex::host
