#pragma once

#include <string>

namespace vardex::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces the file with the bytes, making its directories first; throws
// std::runtime_error when it cannot.
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace vardex::testing
