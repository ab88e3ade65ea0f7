#pragma once

#include <string>

namespace vardex::host {

// Where the status page is served: an IP address literal (never a name, so
// that nothing is looked up) and a port, 0 for a free one.
struct HttpAddress {
    std::string address = "127.0.0.1";
    int port = 0;
};

// "127.0.0.1:8080", "[::1]:8080".
std::string HostPort(const std::string& address, int port);

}  // namespace vardex::host
