#include "tools/http/web_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vardex::http {
namespace {

// Connections in the system's listen queue cost the process no descriptor.
constexpr int kListenQueue = 128;
constexpr char kText[] = "text/plain; charset=utf-8";
// The page loads its own script and style and fetches from this server
// only; nothing else runs in it, even if a text slipped through as markup.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// How soon a client refused for the answers already held may ask again.
constexpr char kRetryAfter[] = "2";
// A request line, and the headers, beyond these are refused. The library
// refuses what does not fit the connection's memory itself, and cannot
// answer a request that fits but leaves no room for the answer: these keep
// requests well below that.
constexpr std::size_t kRequestLineBytes = 8192;
constexpr std::size_t kHeaderBytes = 8192;

std::string HostPort(const std::string& address, int port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// A descriptor, closed when it goes.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Get() const { return fd_; }

private:
    const int fd_;
};

// Binds and listens; "127.0.0.1:8080: Address already in use" when it cannot.
std::unique_ptr<Socket> Listen(const std::string& address, int port) {
    const std::string where = HostPort(address, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const int looked = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (looked != 0) throw std::runtime_error(where + ": " + gai_strerror(looked));
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
    auto listening = std::make_unique<Socket>(
        socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int yes = 1;
    // Without SO_REUSEPORT: a second server on the same address is refused
    // instead of sharing the port.
    if (listening->Get() < 0 ||
        setsockopt(listening->Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        (found->ai_family == AF_INET6 &&
         setsockopt(listening->Get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0) ||
        bind(listening->Get(), found->ai_addr, found->ai_addrlen) != 0 ||
        listen(listening->Get(), kListenQueue) != 0)
        throw std::runtime_error(where + ": " + std::strerror(errno));
    return listening;
}

// The connections the server may hold: half of the process's descriptors
// stay for the rest of it (the polling, its files).
unsigned ConnectionLimit(unsigned wanted) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
    return static_cast<unsigned>(std::max<rlim_t>(1, std::min<rlim_t>(wanted, files.rlim_cur / 2)));
}

int BoundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

MHD_Result AddArgument(void* query, MHD_ValueKind, const char* name, const char* value) {
    static_cast<HttpQuery*>(query)->emplace(name, value != nullptr ? value : "");
    return MHD_YES;
}

MHD_Result AddHeaderBytes(void* bytes, MHD_ValueKind, const char* name, const char* value) {
    *static_cast<std::size_t*>(bytes) +=
        std::strlen(name) + (value != nullptr ? std::strlen(value) : 0) + 4;
    return MHD_YES;
}

// The request's target as it came, before decoding, is seen only here: its
// length is kept as the request's context (a number, not a pointer), which
// the library hands to the access handler.
void* KeepTargetLength(void*, const char* target, MHD_Connection*) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(std::strlen(target)));
}

}  // namespace

// libmicrohttpd's daemon: its event loops own the connections; an answer is
// made on the loop's thread from what resources returns and handed to the
// library, which frees it once sent or given up.
class WebServer::Daemon {
public:
    Daemon(const std::string& address, int port, Resources resources, const WebLimits& limits)
        : address_(address),
          resources_(std::move(resources)),
          limits_(limits),
          listening_(Listen(address, port)),
          port_(BoundPort(listening_->Get())) {
        // A thread's niceness passes to the threads it starts: the library's
        // threads start from one that lowered its own.
        std::thread starter([&] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), limits.niceness);
            daemon_ = MHD_start_daemon(
                MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &Daemon::Answer,
                this, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listening_->Get()),
                MHD_OPTION_THREAD_POOL_SIZE, limits.threads, MHD_OPTION_CONNECTION_LIMIT,
                ConnectionLimit(limits.connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
                limits.connectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT,
                static_cast<unsigned>(limits.idleTime.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                limits.connectionMemory, MHD_OPTION_URI_LOG_CALLBACK, &KeepTargetLength, nullptr,
                MHD_OPTION_END);
        });
        starter.join();
        if (daemon_ == nullptr)
            throw std::runtime_error(HostPort(address, port) + ": the server did not start");
    }

    ~Daemon() {
        // The listening socket stays ours (closed with listening_); every
        // connection closes now, whatever its client does.
        MHD_quiesce_daemon(daemon_);
        MHD_stop_daemon(daemon_);
    }

    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    const std::string address_;
    int Port() const { return port_; }

private:
    // A body the library holds until it is sent or given up, counted for
    // the client's address until then.
    struct Held {
        Held(std::string text, Daemon& owner, std::string from)
            : body(std::move(text)), daemon(owner), address(std::move(from)) {}
        std::string body;
        Daemon& daemon;
        std::string address;
    };

    static MHD_Result Answer(void* self, MHD_Connection* connection, const char* path,
                             const char* method, const char*, const char*, std::size_t*,
                             void** context) {
        Daemon& daemon = *static_cast<Daemon*>(self);
        const auto targetBytes = reinterpret_cast<std::uintptr_t>(*context);
        std::size_t headerBytes = 0;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, AddHeaderBytes, &headerBytes);
        // The server's own refusals carry only what they need, so that they
        // fit beside a large request in the connection's memory.
        if (targetBytes > kRequestLineBytes)
            return daemon.Refuse(connection, MHD_HTTP_URI_TOO_LONG, "Request line too long.\n");
        if (headerBytes > kHeaderBytes)
            return daemon.Refuse(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                                 "Request headers too large.\n");
        if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
            std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
            return daemon.Refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                                 "Only GET and HEAD: this server changes nothing.\n");
        // Clients that do not read hold their answers: past the budgets, the
        // next answer is refused rather than made and held.
        const std::string address = ClientAddress(connection);
        if (!daemon.Fits(address, 0)) return daemon.Busy(connection);
        HttpResource resource;
        // Nothing may leave towards the library's C code.
        try {
            HttpQuery query;
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, AddArgument, &query);
            resource = daemon.resources_(path, query);
        } catch (...) {
            resource = {MHD_HTTP_INTERNAL_SERVER_ERROR, kText, "Internal error.\n"};
        }
        if (!daemon.Fits(address, resource.body.size())) return daemon.Busy(connection);
        return daemon.Queue(connection, std::move(resource), address);
    }

    // The client's address as bytes, to count what it holds by.
    static std::string ClientAddress(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (info == nullptr || info->client_addr == nullptr) return {};
        // Copied out, not cast: the library's sockaddr need not be aligned
        // as the larger structures are on 32-bit ARM.
        const char* const bytes = reinterpret_cast<const char*>(info->client_addr);
        if (info->client_addr->sa_family == AF_INET6) {
            sockaddr_in6 v6{};
            std::memcpy(&v6, bytes, sizeof v6);
            return std::string(reinterpret_cast<const char*>(&v6.sin6_addr), sizeof v6.sin6_addr);
        }
        sockaddr_in v4{};
        std::memcpy(&v4, bytes, sizeof v4);
        return std::string(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
    }

    // Whether an answer of bytes more fits both budgets. An address that
    // holds nothing may have one answer larger than its budget, and a server
    // that holds nothing one larger than the whole.
    bool Fits(const std::string& address, std::size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = heldByAddress_.find(address);
        const std::size_t ofAddress = found == heldByAddress_.end() ? 0 : found->second;
        const bool addressRoom =
            ofAddress == 0 || ofAddress + bytes <= limits_.answerBytesPerAddress;
        const bool serverRoom = held_ == 0 || held_ + bytes <= limits_.answerBytes;
        return (bytes == 0
                    ? ofAddress < limits_.answerBytesPerAddress && held_ < limits_.answerBytes
                    : addressRoom && serverRoom);
    }

    MHD_Result Busy(MHD_Connection* connection) {
        return Refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                      "Busy: answers to clients are still being sent; ask again.\n");
    }

    MHD_Result Queue(MHD_Connection* connection, HttpResource resource,
                     const std::string& address) {
        MHD_Response* response = Respond(std::move(resource.body), address);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                resource.contentType.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
        return Send(connection, static_cast<unsigned>(resource.status), response);
    }

    MHD_Result Refuse(MHD_Connection* connection, unsigned status, const char* text) {
        MHD_Response* response = Respond(text, {});
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kText);
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
            MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        if (status == MHD_HTTP_SERVICE_UNAVAILABLE)
            MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, kRetryAfter);
        return Send(connection, status, response);
    }

    // A response of body, counted until the library lets it go.
    MHD_Response* Respond(std::string body, const std::string& address) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            held_ += body.size();
            heldByAddress_[address] += body.size();
        }
        auto held = std::make_unique<Held>(std::move(body), *this, address);
        MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
            held->body.size(), held->body.data(), &Daemon::Release, held.get());
        if (response == nullptr)
            Release(held.release());
        else
            held.release();  // the library's now, given back through Release
        return response;
    }

    static MHD_Result Send(MHD_Connection* connection, unsigned status, MHD_Response* response) {
        // One request per connection: an open page holds nothing between two.
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        MHD_destroy_response(response);
        return queued;
    }

    static void Release(void* held) {
        const std::unique_ptr<Held> body(static_cast<Held*>(held));
        Daemon& daemon = body->daemon;
        const std::lock_guard<std::mutex> lock(daemon.mutex_);
        daemon.held_ -= body->body.size();
        const auto found = daemon.heldByAddress_.find(body->address);
        found->second -= body->body.size();
        if (found->second == 0) daemon.heldByAddress_.erase(found);
    }

    const Resources resources_;
    const WebLimits limits_;
    std::mutex mutex_;
    std::size_t held_ = 0;  // bytes of the bodies the library holds
    std::map<std::string, std::size_t> heldByAddress_;  // the same by client address
    const std::unique_ptr<Socket> listening_;
    const int port_;
    MHD_Daemon* daemon_ = nullptr;
};

WebServer::WebServer(const std::string& address, int port, Resources resources,
                     const WebLimits& limits)
    : daemon_(std::make_unique<Daemon>(address, port, std::move(resources), limits)) {}

WebServer::~WebServer() = default;

int WebServer::Port() const { return daemon_->Port(); }

std::string WebServer::Url() const {
    return "http://" + HostPort(daemon_->address_, daemon_->Port()) + "/";
}

}  // namespace vardex::http
