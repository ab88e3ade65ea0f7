/*
 * Joins address and port, bracketing any address with a colon as IPv6.
 */
#include "tools/http/http_address.h"

namespace vardex::host {

std::string HostPort(const std::string& address, int port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace vardex::host
