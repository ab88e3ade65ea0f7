#pragma once

#include <string>

#include "tools/http/http_address.h"

namespace vardex::host {

// "ADDRESS:PORT", ":PORT" or "PORT"; ADDRESS a dotted IPv4 address or an
// IPv6 address in brackets ("[::1]:8080"); without one, the loopback.
// Throws cli::UsageError.
HttpAddress ParseHttpAddress(const std::string& text);

}  // namespace vardex::host
