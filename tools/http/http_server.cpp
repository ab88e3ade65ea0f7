#include "tools/http/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <httplib.h>

#include "tools/common/thread_priority.h"
#include "tools/common/unique_fd.h"
#include "tools/http/http_connections.h"

namespace vardex::host {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait may block before the stop flag is looked at again.
constexpr std::chrono::milliseconds kStopCheck{100};
// After the response, what the client still sends is read and dropped for
// at most this long.
constexpr std::chrono::milliseconds kLinger{200};
constexpr int kListenQueue = 128;
constexpr std::chrono::milliseconds kStartCheck{1};

// Waits until fd is ready for events, the deadline passes or stopping is set.
bool WaitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stopping) {
    for (;;) {
        if (stopping) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::min(left, kStopCheck).count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

std::string AddressText(const sockaddr_storage& address, socklen_t length, int& port) {
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    port = std::atoi(service);
    return host;
}

// One connection's stream: reads end at the request's deadline or its byte
// budget, writes at the response's deadline, both at once when the server
// stops.
class BoundedStream : public httplib::Stream {
public:
    BoundedStream(int fd, const HttpLimits& limits, const std::atomic<bool>& stopping)
        : fd_(fd),
          limits_(limits),
          stopping_(stopping),
          readDeadline_(Clock::now() + limits.requestTime) {}

    bool is_readable() const override { return WaitFor(fd_, POLLIN, readDeadline_, stopping_); }
    bool is_writable() const override { return WaitFor(fd_, POLLOUT, WriteDeadline(), stopping_); }

    ssize_t read(char* ptr, size_t size) override {
        if (read_ >= limits_.requestBytes || !is_readable()) return -1;
        const ssize_t got =
            recv(fd_, ptr, std::min(size, limits_.requestBytes - read_), MSG_DONTWAIT);
        if (got > 0) read_ += static_cast<std::size_t>(got);
        return got;
    }

    // Sends what fits now: a blocking send of the whole would wait on a
    // client that does not read, past the deadline.
    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            if (!is_writable()) return -1;
            const ssize_t sent = send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = AddressText(address, length, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = AddressText(address, length, port);
    }
    socket_t socket() const override { return fd_; }

private:
    Clock::time_point WriteDeadline() const {
        if (!writing_) {
            writeDeadline_ = Clock::now() + limits_.responseTime;
            writing_ = true;
        }
        return writeDeadline_;
    }

    const int fd_;
    const HttpLimits& limits_;
    const std::atomic<bool>& stopping_;
    const Clock::time_point readDeadline_;
    mutable Clock::time_point writeDeadline_;
    mutable bool writing_ = false;
    std::size_t read_ = 0;
};

// Runs each connection's job at once, on the accepting thread: the job
// only hands the connection to HttpConnections, which blocks while it holds
// the most it may.
class HandOver : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

void WriteResource(const HttpResource& resource, httplib::Response& response) {
    response.status = resource.status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(resource.body, resource.contentType.c_str());
}

}  // namespace

// httplib's server with the connection handling replaced: one request per
// connection, served by HttpConnections's workers once it has something to
// read, read and written through a BoundedStream.
class HttpServer::Server : public httplib::Server {
public:
    explicit Server(const HttpLimits& limits)
        : limits_(limits),
          connections_(limits.workers, limits.waiting, limits.requestTime,
                       [this](int fd) { Serve(fd); }) {}

    // httplib listens with a queue of 5, which a burst of clients overruns
    // (their connection attempts then wait for the system's retries, a
    // second and more each); connections in the listen queue cost no
    // descriptor.
    void LengthenListenQueue() { ::listen(svr_sock_, kListenQueue); }

    void Stop() {
        stopping_ = true;
        connections_.Stop();
        stop();
    }

    std::atomic<bool> listenerEnded{false};  // set by the listening thread as it ends

private:
    bool process_and_close_socket(socket_t fd) override {
        connections_.Admit(UniqueFd(fd));
        return true;
    }

    void Serve(int fd) {
        if (!stopping_) {
            BoundedStream stream(fd, limits_, stopping_);
            bool closed = false;
            try {
                process_request(stream, true, closed, [&](httplib::Request& request) {
                    stream.get_remote_ip_and_port(request.remote_addr, request.remote_port);
                });
            } catch (const std::exception&) {
            }
        }
        shutdown(fd, SHUT_WR);
        // Closing with unread data resets the connection, and the client
        // may lose the answer (a refused POST's body): read it away first.
        // A client with nothing more to say costs no wait.
        const Clock::time_point until = Clock::now() + kLinger;
        char sink[4096];
        while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0 &&
               WaitFor(fd, POLLIN, until, stopping_)) {
        }
    }

    const HttpLimits limits_;
    std::atomic<bool> stopping_{false};
    HttpConnections connections_;
};

HttpServer::HttpServer(const HttpAddress& address, Resources resources, const HttpLimits& limits)
    : server_(std::make_unique<Server>(limits)), address_(address.address) {
    Server& server = *server_;
    // httplib takes the queue by a raw pointer it deletes itself.
    server.new_task_queue = [] { return new HandOver; };
    // Without SO_REUSEPORT, which httplib would set: a second server on the
    // same address is refused instead of sharing the port.
    server.set_socket_options([](socket_t fd) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_payload_max_length(0);
    // The page loads its own script and style and fetches from this server
    // only; nothing else runs in it, even if a text slipped through as markup.
    server.set_default_headers(
        {{"Content-Security-Policy",
          "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
          "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "no-referrer"}});
    server.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "GET" || request.method == "HEAD")
                return httplib::Server::HandlerResponse::Unhandled;
            response.status = 405;
            response.set_header("Allow", "GET, HEAD");
            response.set_content("Only GET and HEAD: this server changes nothing.\n",
                                 "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        });
    server.Get(".*", [resources = std::move(resources)](const httplib::Request& request,
                                                        httplib::Response& response) {
        WriteResource(resources(request.path, request.params), response);
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            WriteResource({500, "text/plain; charset=utf-8", "Internal error.\n"}, response);
        });

    errno = 0;
    if (address.port == 0) {
        port_ = server.bind_to_any_port(address.address);
    } else if (server.bind_to_port(address.address, address.port)) {
        port_ = address.port;
    } else {
        port_ = -1;
    }
    if (port_ <= 0) {
        const int error = errno;
        throw std::runtime_error("--http " + HostPort(address.address, address.port) + ": " +
                                 (error != 0 ? std::strerror(error) : "cannot be bound"));
    }
    server.LengthenListenQueue();
    listener_ = std::thread([&server] {
        LowerThisThreadsPriority();
        server.listen_after_bind();
        server.listenerEnded = true;
    });
    // Only a server that runs can be stopped: a stop before would be lost
    // and the listener never end.
    while (!server.is_running() && !server.listenerEnded) std::this_thread::sleep_for(kStartCheck);
}

HttpServer::~HttpServer() {
    server_->Stop();
    listener_.join();
}

std::string HttpServer::Url() const { return "http://" + HostPort(address_, port_) + "/"; }

}  // namespace vardex::host
