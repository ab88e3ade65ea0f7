#pragma once

#include <optional>
#include <string>

namespace vardex::testing {

// One answer of a server on the loopback.
struct HttpAnswer {
    int status = 0;
    std::string body;
};

// GET path from 127.0.0.1:port over HTTP/1.0, read to the server's close.
// Empty when the connection fails or the answer is not HTTP.
std::optional<HttpAnswer> HttpGet(int port, const std::string& path);

}  // namespace vardex::testing
