#pragma once

#include <string>
#include <vector>

namespace vardex::testing {

// The lines of a tab-separated file, each split at its tabs, the header
// line first. Throws std::runtime_error when the file cannot be read.
std::vector<std::vector<std::string>> ReadTsv(const std::string& path);

}  // namespace vardex::testing
