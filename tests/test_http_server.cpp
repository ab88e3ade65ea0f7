// The status page's HTTP server on the loopback, as hostile clients use it:
// methods other than GET and HEAD, oversized requests, clients that never
// send or never read, a thousand at once.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/http/http_address.h"
#include "tools/http/http_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vardex::host::HttpAddress;
using vardex::host::HttpLimits;
using vardex::host::HttpResource;
using vardex::host::HttpServer;

// A client socket, closed when it goes.
class Connection {
public:
    // wait: connect before returning; otherwise the connection is set up
    // in the background and Send waits for it.
    explicit Connection(int port, bool wait = true)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 ||
            (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
             (wait || errno != EINPROGRESS)))
            throw std::runtime_error("cannot connect");
    }
    ~Connection() { close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the server closed or reset the connection first.
    bool Send(const std::string& text) {
        pollfd entry{fd_, POLLOUT, 0};
        if (poll(&entry, 1, 30000) != 1) return false;
        return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // Everything until the server closes, or what came within the timeout.
    std::string ReadAll(std::chrono::milliseconds timeout = 10s) {
        std::string text;
        const auto until = Clock::now() + timeout;
        char buffer[65536];
        while (Clock::now() < until) {
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0) continue;
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    void ShrinkReceiveBuffer() {
        const int size = 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

private:
    int fd_;
};

std::string Get(int port, const std::string& path) {
    Connection connection(port);
    connection.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return connection.ReadAll();
}

std::string StatusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

std::string Body(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// A large answer, so that a client that does not read fills the buffers.
const std::string kLarge(4 << 20, 'x');

class Server : public ::testing::Test {
protected:
    void Start(const HttpLimits& limits) {
        server_ = std::make_unique<HttpServer>(
            HttpAddress{"127.0.0.1", 0},
            [this](const std::string& path, const vardex::host::HttpQuery& query) {
                ++served_;
                if (path == "/large") return HttpResource{200, "text/plain", kLarge};
                if (path == "/") return HttpResource{200, "text/plain", "hello\n"};
                if (path == "/echo") {
                    std::string text;
                    for (const auto& [name, value] : query) text += name + "=" + value + "\n";
                    return HttpResource{200, "text/plain", text};
                }
                return HttpResource{404, "text/plain", "no\n"};
            },
            limits);
    }
    int Port() const { return server_->Port(); }

    std::atomic<int> served_{0};
    std::unique_ptr<HttpServer> server_;
};

TEST_F(Server, serves_get_and_head_and_refuses_every_other_method) {
    Start({});
    const std::string got = Get(Port(), "/");
    EXPECT_EQ(StatusLine(got), "HTTP/1.1 200 OK") << got;
    EXPECT_EQ(Body(got), "hello\n");
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Content-Security-Policy: default-src 'none'; script-src 'self';"),
              std::string::npos)
        << got;
    EXPECT_EQ(StatusLine(Get(Port(), "/nothing")), "HTTP/1.1 404 Not Found");
    // The query reaches the resources decoded; the path without it.
    EXPECT_EQ(Body(Get(Port(), "/echo?cabinet=row%20a%2Bb%3C&x=1")), "cabinet=row a+b<\nx=1\n");

    Connection head(Port());
    head.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string headers = head.ReadAll();
    EXPECT_EQ(StatusLine(headers), "HTTP/1.1 200 OK");
    EXPECT_NE(headers.find("Content-Length: 6\r\n"), std::string::npos) << headers;
    EXPECT_EQ(Body(headers), "") << "HEAD has no body";

    const int before = served_;
    struct Case {
        std::string request;
        std::string status;
    };
    for (const Case& c : std::vector<Case>{
             {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
              "HTTP/1.1 405 Method Not Allowed"},
             {"PUT /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 405 Method Not Allowed"},
             {"DELETE / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
             {"PATCH / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
             {"OPTIONS * HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
             {"TRACE / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
             {"CONNECT x:1 HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
             {"FROB / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
         }) {
        Connection connection(Port());
        connection.Send(c.request);
        const std::string answer = connection.ReadAll();
        EXPECT_EQ(StatusLine(answer), c.status) << c.request;
        if (c.status.find("405") != std::string::npos) {
            EXPECT_NE(answer.find("Allow: GET, HEAD\r\n"), std::string::npos) << answer;
        }
    }
    EXPECT_EQ(served_, before) << "no refused request reached the resources";
}

TEST_F(Server, oversized_requests_are_refused_without_reaching_the_resources) {
    HttpLimits limits;
    limits.requestBytes = 16384;
    Start(limits);
    struct Case {
        std::string what;
        std::string request;
        std::string status;
    };
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 400; ++i)
        manyHeaders +=
            "X-Filler-" + std::to_string(i) + ": 0123456789012345678901234567890123456789\r\n";
    manyHeaders += "\r\n";
    for (const Case& c : std::vector<Case>{
             {"a path beyond 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
              "HTTP/1.1 414 URI Too Long"},
             {"one header beyond 8 KiB",
              "GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n",
              "HTTP/1.1 400 Bad Request"},
             {"headers beyond the request budget, each short", manyHeaders,
              "HTTP/1.1 400 Bad Request"},
         }) {
        const int before = served_;
        Connection connection(Port());
        connection.Send(c.request);
        EXPECT_EQ(StatusLine(connection.ReadAll()), c.status) << c.what;
        EXPECT_EQ(served_, before) << c.what;
    }
    // A body on a GET is never read: the answer comes, the connection closes.
    Connection withBody(Port());
    withBody.Send("GET / HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n" + std::string(1000, 'z'));
    EXPECT_EQ(StatusLine(withBody.ReadAll()), "HTTP/1.1 200 OK");
}

TEST_F(Server, a_client_that_never_sends_or_never_reads_is_dropped_and_others_are_served) {
    HttpLimits limits;
    limits.workers = 1;
    limits.requestTime = 1s;
    limits.responseTime = 1s;
    Start(limits);

    // Holds the one worker until its request time is up.
    Connection silent(Port());
    silent.Send("GET / HTTP/1.1\r\n");
    const auto started = Clock::now();
    EXPECT_EQ(StatusLine(Get(Port(), "/")), "HTTP/1.1 200 OK");
    EXPECT_GE(Clock::now() - started, 900ms) << "the silent client held the only worker";
    EXPECT_EQ(StatusLine(silent.ReadAll(1s)), "HTTP/1.1 400 Bad Request")
        << "its connection was answered and closed";

    // Asks for 4 MiB and reads nothing.
    Connection stuck(Port());
    stuck.ShrinkReceiveBuffer();
    stuck.Send("GET /large HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(200ms);
    const auto asked = Clock::now();
    EXPECT_EQ(StatusLine(Get(Port(), "/")), "HTTP/1.1 200 OK");
    EXPECT_LT(Clock::now() - asked, 3s) << "the worker gave up on the reader after 1 s";
}

// Connections that send nothing (or whose end has not arrived yet, as with
// a crowd of clients that has just gone) wait without a worker: a request
// behind them is served at once, and they are closed when the request time
// is up.
TEST_F(Server, connections_that_send_nothing_hold_no_worker) {
    HttpLimits limits;
    limits.workers = 1;
    limits.waiting = 8;
    limits.requestTime = 3s;
    Start(limits);

    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<Connection>(Port()));
    std::this_thread::sleep_for(200ms);
    const auto asked = Clock::now();
    EXPECT_EQ(StatusLine(Get(Port(), "/")), "HTTP/1.1 200 OK");
    EXPECT_LT(Clock::now() - asked, 2s) << "a silent connection held the only worker";

    for (auto& connection : silent) EXPECT_EQ(connection->ReadAll(10s), "") << "closed unanswered";
    EXPECT_GE(Clock::now() - asked, 2500ms) << "closed when the request time was up, not before";
    EXPECT_EQ(served_, 1);
}

TEST_F(Server, a_thousand_idle_clients_keep_the_descriptors_bounded) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 1500) GTEST_SKIP() << "needs 1500 descriptors, has " << files.rlim_cur;

    HttpLimits limits;
    limits.workers = 2;
    limits.waiting = 8;
    Start(limits);
    const std::size_t before = OpenDescriptors();
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 1000; ++i) clients.push_back(std::make_unique<Connection>(Port(), false));
    std::this_thread::sleep_for(500ms);
    // The server holds at most the connections served and waiting (and the
    // one being accepted); the rest wait in the system's listen queue or
    // for its retries.
    EXPECT_LE(OpenDescriptors(), before + clients.size() + limits.workers + limits.waiting + 1);
    clients.clear();
    // What they left behind drains at once: each closed connection ends its worker.
    EXPECT_EQ(StatusLine(Get(Port(), "/")), "HTTP/1.1 200 OK");
}

TEST_F(Server, a_burst_of_clients_is_answered_in_full) {
    HttpLimits limits;
    limits.workers = 2;
    limits.waiting = 8;
    Start(limits);
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 200; ++i) clients.push_back(std::make_unique<Connection>(Port(), false));
    for (auto& client : clients) client->Send("GET / HTTP/1.1\r\n\r\n");
    std::size_t answered = 0;
    for (auto& client : clients)
        if (Body(client->ReadAll(30s)) == "hello\n") ++answered;
    EXPECT_EQ(answered, clients.size());
}

TEST_F(Server, an_address_in_use_is_refused_with_the_reason) {
    Start({});
    try {
        HttpServer second(
            HttpAddress{"127.0.0.1", Port()},
            [](const std::string&, const vardex::host::HttpQuery&) { return HttpResource{}; });
        ADD_FAILURE() << "a second server bound port " << Port();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "--http 127.0.0.1:" + std::to_string(Port()) + ": Address already in use");
    }
}

}  // namespace
