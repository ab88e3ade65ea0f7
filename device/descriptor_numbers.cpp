#include "device/descriptor_numbers.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vardex {

bool DescriptorFitsSelect(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

// A socket of the kind the library opens takes the lowest free number, the
// one the library's own socket would get next.
bool NextDescriptorFitsSelect() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    close(probe);
    return DescriptorFitsSelect(probe);
}

}  // namespace vardex
