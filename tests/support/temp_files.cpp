/*
 * Creates a temporary directory, makes it the working directory for an object's life, and reads or
 * writes whole files in binary mode.
 */
#include "tests/support/temp_files.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vardex::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vardex-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// previous_ is declared before dir_, so the old path is saved before the directory exists. At
// destruction the body restores the old path first, and only then is dir_ removed, so the process
// is never left inside a deleted directory.
TempWorkDir::TempWorkDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.Path());
}

TempWorkDir::~TempWorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::string ReadWholeFile(const std::string& path) {
    // A missing or unreadable file yields no characters, so the result is an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A file that cannot be opened leaves the stream failed, and that failure throws here.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace vardex::testing
