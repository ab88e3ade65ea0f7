/*
 * Points standard output's descriptor at a file while the object lives and restores the saved
 * descriptor afterwards, flushing both the C++ and C buffers at each switch.
 */
#include "tests/support/stdout_silenced.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace vardex::testing {

StdoutRedirected::StdoutRedirected(const std::string& path) {
    // Flushing first sends output that is already buffered to the old target rather than into the
    // file.
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (saved_ < 0 || file < 0) throw std::runtime_error("cannot redirect standard output");
    dup2(file, STDOUT_FILENO);
    close(file);
}

StdoutRedirected::~StdoutRedirected() {
    std::cout.flush();
    std::fflush(stdout);
    // Flushing again keeps the redirected output in the file before the saved descriptor takes its
    // place back.
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

}  // namespace vardex::testing
