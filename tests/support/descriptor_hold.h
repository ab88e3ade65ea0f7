#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace vardex::testing {

// Takes every free descriptor number below FD_SETSIZE, so that the next
// descriptor opened gets FD_SETSIZE or more, raising the soft limit of open
// files as far as needed. Everything is given back on Release and at the end.
class DescriptorsHeldToSelectLimit {
public:
    DescriptorsHeldToSelectLimit();
    ~DescriptorsHeldToSelectLimit();
    DescriptorsHeldToSelectLimit(const DescriptorsHeldToSelectLimit&) = delete;
    DescriptorsHeldToSelectLimit& operator=(const DescriptorsHeldToSelectLimit&) = delete;

    // Empty when the descriptors are held, otherwise why they cannot be.
    std::string Hold();
    void Release();

private:
    rlimit previous_{};
    std::vector<int> held_;
};

}  // namespace vardex::testing
