/*
 * Reads a file's bytes whole, or replaces a file whole after creating any missing parent
 * directories.
 */
#include "tests/support/whole_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vardex::testing {

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, so no directories are made for it.
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing before the check makes a failure to write the buffered bytes throw, not just a
    // failed open.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace vardex::testing
