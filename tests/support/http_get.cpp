/*
 * Fetches one page from a loopback server with blocking sockets: connect, send the whole request,
 * read until the server closes, then take the status code and body from the answer. UniqueFd owns
 * the descriptor, so each early return closes it.
 */
#include "tests/support/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/common/unique_fd.h"

namespace vardex::testing {

std::optional<HttpAnswer> HttpGet(int port, const std::string& path) {
    const UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return std::nullopt;
    // A server that hangs fails the test instead of holding it.
    const timeval wait{10, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // send may write only part of the request, so the loop resumes at the first unsent byte;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n =
            send(fd.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[16384];
    // recv returning 0 means the server closed, which ends an HTTP/1.0 answer; a timeout or error
    // gives nullopt instead.
    for (;;) {
        const ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (answer.compare(0, 5, "HTTP/") != 0 || headEnd == std::string::npos) return std::nullopt;
    const std::size_t space = answer.find(' ');
    HttpAnswer parsed;
    // The status follows the first space of the status line: "HTTP/1.0 404 Not Found" gives 404.
    parsed.status = std::atoi(answer.c_str() + space + 1);
    parsed.body = answer.substr(headEnd + 4);
    return parsed;
}

}  // namespace vardex::testing
