#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tools/http/http_address.h"

namespace vardex::host {

// What a path is answered with.
struct HttpResource {
    int status = 200;
    std::string contentType;
    std::string body;
};

// A request's query, decoded: name to value, a name given twice twice.
using HttpQuery = std::multimap<std::string, std::string>;

// How much the server gives its clients, whatever they do. A connection
// carries one request: an open page that polls holds no thread between two
// requests.
struct HttpLimits {
    std::size_t workers = 4;  // requests served at once
    std::size_t waiting = 32;  // connections accepted and not being served
    // For a connection's first bytes after it is accepted, and for the whole
    // request once a worker reads it.
    std::chrono::milliseconds requestTime{5000};
    std::chrono::milliseconds responseTime{5000};  // to send the whole response
    std::size_t requestBytes = 16384;  // request line and headers; no body is taken
};

// A read-only HTTP server on threads of its own: GET and HEAD of the paths
// (with their queries) that resources answers (called on the server's threads), 405 for every
// other method, nothing else. A connection takes a worker only once it has
// something to read, so that clients that connect and send nothing hold up
// none of the others. Beyond the workers and the waiting connections, new
// connections wait in the system's listen queue, so that the process's
// descriptors and threads stay bounded however many clients come; the
// server's threads run at a lower priority than the rest of the process.
class HttpServer {
public:
    using Resources = std::function<HttpResource(const std::string& path, const HttpQuery& query)>;

    // Binds and starts serving. Throws std::runtime_error when the address
    // cannot be bound ("--http 127.0.0.1:8080: Address already in use").
    HttpServer(const HttpAddress& address, Resources resources, const HttpLimits& limits = {});
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port bound: the one asked for, or the one picked for port 0.
    int Port() const { return port_; }
    // "http://127.0.0.1:8080/".
    std::string Url() const;

private:
    class Server;
    std::unique_ptr<Server> server_;
    std::string address_;
    int port_ = 0;
    std::thread listener_;
};

}  // namespace vardex::host
