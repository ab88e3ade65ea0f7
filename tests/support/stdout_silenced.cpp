#include "tests/support/stdout_silenced.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace vardex::testing {

StdoutSilenced::StdoutSilenced() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || null < 0) throw std::runtime_error("cannot silence standard output");
    dup2(null, STDOUT_FILENO);
    close(null);
}

StdoutSilenced::~StdoutSilenced() {
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

}  // namespace vardex::testing
