// The status page's HTTP server on the loopback, as hostile clients use it:
// methods other than GET and HEAD, oversized requests, many ranges and
// compression asked for, clients that never send, send a byte, never read,
// a thousand at once; a stop with them all connected; and the --http address.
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
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/http/http_address.h"
#include "tools/http/web_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vardex::host::HttpAddress;
using vardex::http::HttpQuery;
using vardex::http::HttpResource;
using vardex::http::WebLimits;
using vardex::http::WebServer;

// The good client's address: the hostile ones come from 127.0.0.1, and the
// server counts connections per address.
constexpr char kOtherAddress[] = "127.0.0.2";

// A client socket, closed when it goes.
class Connection {
public:
    // wait: connect before returning; otherwise the connection is set up
    // in the background and Send waits for it. from: the loopback address
    // to connect from.
    explicit Connection(int port, bool wait = true, const char* from = "127.0.0.1")
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0)) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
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
            if (got <= 0) {
                closed_ = true;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    // Whether the server has closed (or reset) it, without waiting.
    bool ClosedByServer() const {
        pollfd entry{fd_, POLLIN | POLLRDHUP, 0};
        return poll(&entry, 1, 0) == 1;
    }
    // Waits until the answer has begun to come.
    bool WaitForAnswer(std::chrono::milliseconds timeout = 30s) {
        pollfd entry{fd_, POLLIN, 0};
        return poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
    }
    // Whether ReadAll ended at the server's end, not at its timeout.
    bool Closed() const { return closed_; }
    void ShrinkReceiveBuffer() {
        const int size = 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

private:
    int fd_;
    bool closed_ = false;
};

std::string Get(int port, const std::string& path, const char* from = kOtherAddress) {
    Connection connection(port, true, from);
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

bool HasHeader(const std::string& response, const std::string& name) {
    const std::string headers = response.substr(0, response.find("\r\n\r\n"));
    std::string lower;
    for (const char c : headers) lower += static_cast<char>(std::tolower(c));
    std::string wanted = "\r\n";
    for (const char c : name) wanted += static_cast<char>(std::tolower(c));
    return lower.find(wanted + ":") != std::string::npos;
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

void RaiseOpenFileLimit() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

// Waits (up to a deadline for a loaded machine) until the test's process,
// the server and its clients, holds count descriptors.
bool DescriptorsFallTo(std::size_t count) {
    for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
        if (OpenDescriptors() <= count) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The first answer from address that is not a refused connection: the
// server lets go of a closed client's connections soon, not at once.
std::string GetOnceServed(int port, const std::string& path, const char* from) {
    std::string answer;
    for (const auto until = Clock::now() + 30s; answer.empty() && Clock::now() < until;) {
        answer = Get(port, path, from);
        if (answer.empty()) std::this_thread::sleep_for(50ms);
    }
    return answer;
}

// A large answer, so that a client that does not read fills the buffers,
// and one larger than the system's buffers on both sides can hold.
const std::string kLarge(4 << 20, 'x');
const std::string kHuge(24 << 20, 'h');

class web_server : public ::testing::Test {
protected:
    void Start(const WebLimits& limits) {
        server_ = std::make_unique<WebServer>(
            "127.0.0.1", 0,
            [this](const std::string& path, const HttpQuery& query) {
                ++served_;
                if (path == "/large") return HttpResource{200, "text/plain", kLarge};
                if (path == "/huge") return HttpResource{200, "text/plain", kHuge};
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
    std::unique_ptr<WebServer> server_;
};

TEST_F(web_server, serves_get_and_head_and_refuses_every_other_method) {
    Start({});
    EXPECT_EQ(server_->Url(), "http://127.0.0.1:" + std::to_string(Port()) + "/");
    const std::string got = Get(Port(), "/");
    EXPECT_EQ(StatusLine(got), "HTTP/1.1 200 OK") << got;
    EXPECT_EQ(Body(got), "hello\n");
    for (const char* header : {"Connection: close\r\n", "X-Content-Type-Options: nosniff\r\n",
                               "Cache-Control: no-store\r\n", "Referrer-Policy: no-referrer\r\n",
                               "Content-Type: text/plain\r\n",
                               "Content-Security-Policy: default-src 'none'; script-src 'self';"})
        EXPECT_NE(got.find(header), std::string::npos) << header << " in " << got;
    EXPECT_EQ(StatusLine(Get(Port(), "/nothing")), "HTTP/1.1 404 Not Found");
    // The query reaches the resources decoded; the path without it.
    EXPECT_EQ(Body(Get(Port(), "/echo?cabinet=row%20a%2Bb%3C&x=1")), "cabinet=row a+b<\nx=1\n");

    Connection head(Port());
    head.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string headers = head.ReadAll();
    EXPECT_EQ(StatusLine(headers), "HTTP/1.1 200 OK");
    EXPECT_NE(headers.find("Content-Length: 6\r\n"), std::string::npos) << headers;
    EXPECT_FALSE(HasHeader(headers, "Accept-Ranges")) << headers;
    EXPECT_EQ(Body(headers), "") << "HEAD has no body";

    const int before = served_;
    for (const std::string& request : std::vector<std::string>{
             "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
             "PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab",
             "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n",
             "PATCH / HTTP/1.1\r\nHost: x\r\n\r\n",
             "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
             "TRACE / HTTP/1.1\r\nHost: x\r\n\r\n",
             "FOO / HTTP/1.1\r\nHost: x\r\n\r\n",
             "FROB / HTTP/1.1\r\nHost: x\r\n\r\n",
         }) {
        Connection connection(Port());
        connection.Send(request);
        const std::string answer = connection.ReadAll();
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 405 Method Not Allowed") << request;
        EXPECT_NE(answer.find("Allow: GET, HEAD\r\n"), std::string::npos) << answer;
    }
    EXPECT_EQ(served_, before) << "no refused request reached the resources";
}

// What a request's headers ask for changes nothing of the answer: no part
// of the body, no body twice, nothing compressed.
TEST_F(web_server, ranges_and_compression_asked_for_give_the_whole_body_once) {
    Start({});
    std::string manyRanges = "bytes=0-";
    while (manyRanges.size() < 7000) manyRanges += ",0-";
    for (const std::string& header : std::vector<std::string>{
             "Range: " + manyRanges, "Range: bytes=0-1", "Range: bytes=-3",
             "Accept-Encoding: br, gzip", "Accept-Encoding: gzip, deflate, br, zstd"}) {
        Connection connection(Port(), true, kOtherAddress);
        connection.Send("GET /large HTTP/1.1\r\nHost: x\r\n" + header + "\r\n\r\n");
        const std::string answer = connection.ReadAll(30s);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << header.substr(0, 40);
        EXPECT_EQ(Body(answer).size(), kLarge.size()) << header.substr(0, 40);
        EXPECT_TRUE(Body(answer) == kLarge) << header.substr(0, 40);
        for (const char* name : {"Content-Range", "Accept-Ranges", "Content-Encoding"})
            EXPECT_FALSE(HasHeader(answer, name)) << name << " for " << header.substr(0, 40);
    }
}

TEST_F(web_server, oversized_requests_are_refused_without_reaching_the_resources) {
    Start({});
    struct Case {
        std::string what;
        std::string request;
        std::string status;
    };
    std::string manyHeaders = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 400; ++i)
        manyHeaders +=
            "X-Filler-" + std::to_string(i) + ": 0123456789012345678901234567890123456789\r\n";
    manyHeaders += "\r\n";
    for (const Case& c : std::vector<Case>{
             {"a path beyond 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
              "HTTP/1.1 414 URI Too Long"},
             {"a request line beyond 16 KiB",
              "GET /" + std::string(17000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
             {"a request line beyond the connection's memory",
              "GET /x?" + std::string(40000, 'a') + " HTTP/1.1\r\n\r\n",
              "HTTP/1.1 414 URI Too Long"},
             {"one header beyond 8 KiB",
              "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n",
              "HTTP/1.1 431 Request Header Fields Too Large"},
             {"headers beyond the connection's memory, each short", manyHeaders,
              "HTTP/1.1 431 Request Header Fields Too Large"},
         }) {
        const int before = served_;
        Connection connection(Port());
        connection.Send(c.request);
        EXPECT_EQ(StatusLine(connection.ReadAll()), c.status) << c.what;
        EXPECT_EQ(served_, before) << c.what;
    }
    // A body on a GET is never read: the answer comes, the connection closes.
    Connection withBody(Port());
    withBody.Send("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" +
                  std::string(1000, 'z'));
    EXPECT_EQ(StatusLine(withBody.ReadAll()), "HTTP/1.1 200 OK");
}

// Clients that connect and send nothing, or send one byte and stop, wait on
// the server's one event loop without holding it: a request from elsewhere
// is answered while every one of them is still connected.
TEST_F(web_server, silent_and_one_byte_clients_hold_up_no_other_client) {
    RaiseOpenFileLimit();
    WebLimits limits;
    limits.threads = 1;
    limits.connectionsPerAddress = 200;
    limits.idleTime = 60s;  // they stay connected for the whole test
    Start(limits);
    std::vector<std::unique_ptr<Connection>> hostile;
    for (int i = 0; i < 50; ++i) {
        hostile.push_back(std::make_unique<Connection>(Port()));
        hostile.push_back(std::make_unique<Connection>(Port()));
        hostile.back()->Send("G");
    }
    const std::string answer = Get(Port(), "/");
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
    for (const auto& connection : hostile)
        EXPECT_FALSE(connection->ClosedByServer()) << "a hostile connection was let go";
    EXPECT_EQ(served_, 1);
}

// A connection idle for the idle time is let go: one that sent nothing or
// one byte is closed unanswered, and one that does not read its answer
// loses it (what is left of it is the system's to send or drop).
TEST_F(web_server, idle_connections_and_clients_that_never_read_are_let_go) {
    WebLimits limits;
    limits.threads = 1;
    limits.idleTime = 1s;
    Start(limits);
    const std::size_t before = OpenDescriptors();
    Connection silent(Port());
    Connection oneByte(Port());
    oneByte.Send("G");
    Connection stuck(Port());
    stuck.ShrinkReceiveBuffer();
    stuck.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
    // Served at once, with the reader stuck on the only event loop.
    EXPECT_EQ(StatusLine(Get(Port(), "/")), "HTTP/1.1 200 OK");

    EXPECT_TRUE(DescriptorsFallTo(before + 3))
        << "the server holds " << OpenDescriptors() - before - 3;
    EXPECT_EQ(silent.ReadAll(20s), "");
    EXPECT_TRUE(silent.Closed());
    EXPECT_EQ(oneByte.ReadAll(20s), "");
    EXPECT_TRUE(oneByte.Closed());
}

// The connections of one address are bounded; another address is served.
TEST_F(web_server, connections_beyond_the_limit_of_an_address_are_closed_at_once) {
    WebLimits limits;
    limits.connectionsPerAddress = 4;
    limits.idleTime = 60s;
    Start(limits);
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<Connection>(Port()));
    // Accepted in the order they came: the fifth is over the limit.
    std::this_thread::sleep_for(200ms);
    Connection beyond(Port());
    beyond.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(beyond.ReadAll(20s), "");
    EXPECT_TRUE(beyond.Closed());
    EXPECT_EQ(StatusLine(Get(Port(), "/", kOtherAddress)), "HTTP/1.1 200 OK");
    held.clear();
    EXPECT_EQ(StatusLine(GetOnceServed(Port(), "/", "127.0.0.1")), "HTTP/1.1 200 OK")
        << "the address was served again once its connections went";
}

// Clients that do not read hold their answers; beyond the budget for them,
// of all addresses or of the one asking, the next answer is a short 503
// instead, until they are let go.
TEST_F(web_server, answers_held_for_clients_are_bounded) {
    struct Case {
        std::string what;
        std::size_t answerBytes;
        std::size_t answerBytesPerAddress;
        const char* askingFrom;
    };
    for (const Case& c : std::vector<Case>{
             {"all addresses", 1 << 20, 64 << 20, kOtherAddress},
             {"the address", 64 << 20, 1 << 20, "127.0.0.1"},
         }) {
        WebLimits limits;
        limits.answerBytes = c.answerBytes;
        limits.answerBytesPerAddress = c.answerBytesPerAddress;
        Start(limits);
        auto stuck = std::make_unique<Connection>(Port());
        stuck->ShrinkReceiveBuffer();
        stuck->Send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
        // Its answer made and held, and no other yet.
        ASSERT_TRUE(stuck->WaitForAnswer()) << c.what;
        const std::string busy = Get(Port(), "/large", c.askingFrom);
        EXPECT_EQ(StatusLine(busy), "HTTP/1.1 503 Service Unavailable") << c.what;
        EXPECT_NE(busy.find("Retry-After: 2\r\n"), std::string::npos) << c.what;
        EXPECT_LT(busy.size(), 2048u) << c.what;
        if (c.askingFrom != kOtherAddress) {
            EXPECT_EQ(Body(Get(Port(), "/large", kOtherAddress)).size(), kLarge.size())
                << "another address is served";
        }
        stuck.reset();
        // Once it is gone, its answer is let go.
        std::string answer;
        for (const auto until = Clock::now() + 30s;
             StatusLine(answer) != "HTTP/1.1 200 OK" && Clock::now() < until;) {
            std::this_thread::sleep_for(100ms);
            answer = Get(Port(), "/large", c.askingFrom);
        }
        EXPECT_EQ(Body(answer).size(), kLarge.size()) << c.what;
    }
}

// A stop lets go of every connection at once, whatever its client is doing.
TEST_F(web_server, a_stop_with_hostile_clients_connected_returns_and_lets_them_go) {
    WebLimits limits;
    limits.idleTime = 60s;
    const std::size_t before = OpenDescriptors();
    Start(limits);
    std::vector<std::unique_ptr<Connection>> waiting;
    std::vector<std::unique_ptr<Connection>> notReading;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(std::make_unique<Connection>(Port()));
        waiting.push_back(std::make_unique<Connection>(Port()));
        waiting.back()->Send("GET /la");
        notReading.push_back(std::make_unique<Connection>(Port()));
        notReading.back()->ShrinkReceiveBuffer();
        notReading.back()->Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    std::this_thread::sleep_for(300ms);
    server_.reset();
    EXPECT_TRUE(DescriptorsFallTo(before + waiting.size() + notReading.size()))
        << "the stopped server holds "
        << OpenDescriptors() - before - waiting.size() - notReading.size();
    for (const auto& connection : waiting) {
        EXPECT_EQ(connection->ReadAll(20s), "");
        EXPECT_TRUE(connection->Closed());
    }
}

TEST_F(web_server, a_thousand_idle_clients_keep_the_descriptors_bounded) {
    RaiseOpenFileLimit();
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 1500) GTEST_SKIP() << "needs 1500 descriptors, has " << files.rlim_cur;

    Start({});
    const std::size_t before = OpenDescriptors();
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 1000; ++i) clients.push_back(std::make_unique<Connection>(Port(), false));
    std::this_thread::sleep_for(500ms);
    // The server holds at most the limit of their address; the rest were
    // closed at once or wait in the system's listen queue.
    EXPECT_LE(OpenDescriptors(), before + clients.size() + WebLimits{}.connectionsPerAddress);
    EXPECT_EQ(StatusLine(Get(Port(), "/")), "HTTP/1.1 200 OK");
    clients.clear();
    EXPECT_EQ(StatusLine(GetOnceServed(Port(), "/", "127.0.0.1")), "HTTP/1.1 200 OK");
}

TEST_F(web_server, a_burst_of_clients_is_answered_in_full) {
    WebLimits limits;
    limits.connectionsPerAddress = 250;
    Start(limits);
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 200; ++i) clients.push_back(std::make_unique<Connection>(Port(), false));
    for (auto& client : clients) client->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::size_t answered = 0;
    for (auto& client : clients)
        if (Body(client->ReadAll(30s)) == "hello\n") ++answered;
    EXPECT_EQ(answered, clients.size());
}

TEST_F(web_server, an_address_in_use_is_refused_with_the_reason) {
    Start({});
    try {
        WebServer second("127.0.0.1", Port(),
                         [](const std::string&, const HttpQuery&) { return HttpResource{}; });
        ADD_FAILURE() << "a second server bound port " << Port();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "127.0.0.1:" + std::to_string(Port()) + ": Address already in use");
    }
}

TEST_F(web_server, serves_ipv6_when_the_loopback_has_it) {
    try {
        WebServer server("::1", 0, [](const std::string&, const HttpQuery&) {
            return HttpResource{200, "text/plain", "six\n"};
        });
        EXPECT_EQ(server.Url(), "http://[::1]:" + std::to_string(server.Port()) + "/");
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << e.what();
    }
}

}  // namespace
