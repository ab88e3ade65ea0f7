#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vardex::host {

// The configuration and cache files are small; anything larger is not one
// of them (a device or a log given by mistake) and is not read into memory.
constexpr std::size_t kMaxInputFileBytes = 1024 * 1024;

// "a directory", "a pipe", ... for a file that is not a regular one.
std::string FileKind(mode_t mode);

// The bytes of a regular file of at most maxBytes. what names the file in
// errors ("configuration"). Throws std::runtime_error naming the file and
// the reason: it cannot be opened, is not a regular file (a directory,
// /dev/zero, a pipe), is larger than maxBytes, or cannot be read.
std::string ReadInputFile(const std::string& path, const std::string& what,
                          std::size_t maxBytes = kMaxInputFileBytes);

}  // namespace vardex::host
