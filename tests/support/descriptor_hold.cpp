/*
 * Saves the open-files limit at construction; Hold raises the soft limit when needed and fills
 * descriptor numbers with duplicates of /dev/null; destruction closes them and restores the saved
 * limit.
 */
#include "tests/support/descriptor_hold.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

namespace vardex::testing {

DescriptorsHeldToSelectLimit::DescriptorsHeldToSelectLimit() {
    getrlimit(RLIMIT_NOFILE, &previous_);
}

DescriptorsHeldToSelectLimit::~DescriptorsHeldToSelectLimit() {
    Release();
    setrlimit(RLIMIT_NOFILE, &previous_);
}

std::string DescriptorsHeldToSelectLimit::Hold() {
    // Room for the held numbers and for a few above them (sockets opened
    // while they are held).
    constexpr rlim_t kNeeded = FD_SETSIZE + 64;
    // An unlimited soft limit, or one already at kNeeded, is left alone.
    if (previous_.rlim_cur != RLIM_INFINITY && previous_.rlim_cur < kNeeded) {
        if (previous_.rlim_max != RLIM_INFINITY && previous_.rlim_max < kNeeded)
            return "the hard limit of open files is " + std::to_string(previous_.rlim_max) +
                   ", below " + std::to_string(kNeeded);
        rlimit raised = previous_;
        raised.rlim_cur = kNeeded;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
            return "cannot raise the limit of open files to " + std::to_string(kNeeded);
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return "cannot open /dev/null";
    held_.push_back(null);
    // F_DUPFD from 0 takes the lowest free number, so duplicating until one reaches FD_SETSIZE - 1
    // fills every gap below it; on failure, those already taken stay held until Release.
    for (int fd = null; fd < FD_SETSIZE - 1;) {
        fd = fcntl(null, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return "cannot duplicate a descriptor";
        held_.push_back(fd);
    }
    return {};
}

void DescriptorsHeldToSelectLimit::Release() {
    for (const int fd : held_) close(fd);
    held_.clear();
}

}  // namespace vardex::testing
