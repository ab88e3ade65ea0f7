#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vardex::http {

// What a path is answered with.
struct HttpResource {
    int status = 200;
    std::string contentType;
    std::string body;
};

// A request's query, decoded: name to value, a name given twice twice.
using HttpQuery = std::multimap<std::string, std::string>;

// What the server gives its clients, whatever they do. Connections wait on
// the server's event loops, not on threads of their own: one that sends
// nothing, a byte at a time, or reads nothing costs a descriptor and at most
// connectionMemory until it is closed, never a thread.
struct WebLimits {
    unsigned threads = 2;  // event loops; each makes the answers of its connections
    // Held at once, from all addresses (and never more than half the
    // descriptors the process may open); beyond: closed at once.
    unsigned connections = 512;
    unsigned connectionsPerAddress = 16;  // held at once from one client address
    std::chrono::seconds idleTime{5};  // a connection without a byte either way is closed
    std::size_t connectionMemory = 32768;  // request and answer headers, per connection
    // Bodies of answers held for clients at once, and held for one client
    // address; beyond either: 503.
    std::size_t answerBytes = 32u << 20;
    std::size_t answerBytesPerAddress = 8u << 20;
    int niceness = 10;  // of the server's threads, so that they yield to the rest
};

// A read-only HTTP/1.1 server on threads of its own: GET and HEAD of the
// paths (with their queries) that resources answers (called on the server's
// threads), 405 for every other method. One request per connection; no
// ranges and no compression, so an answer is its body once, whatever the
// request's headers ask.
class WebServer {
public:
    using Resources = std::function<HttpResource(const std::string& path, const HttpQuery& query)>;

    // Binds ADDRESS (an IPv4 or IPv6 literal) and PORT (0: a free one) and
    // starts serving. Throws std::runtime_error when the address cannot be
    // bound ("127.0.0.1:8080: Address already in use").
    WebServer(const std::string& address, int port, Resources resources,
              const WebLimits& limits = {});
    // Closes every connection at once; returns when the answers being made
    // are made.
    ~WebServer();

    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The port bound: the one asked for, or the one picked for port 0.
    int Port() const;
    // "http://127.0.0.1:8080/", "http://[::1]:8080/".
    std::string Url() const;

private:
    class Daemon;
    std::unique_ptr<Daemon> daemon_;
};

}  // namespace vardex::http
