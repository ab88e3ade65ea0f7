#include "tools/peer/modbus_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <stdexcept>

#include "device/register_map.h"
#include "tools/common/unique_fd.h"
#include "tools/peer/big_endian.h"
#include "tools/peer/peer_loop.h"
#include "tools/peer/send_all.h"

namespace vardex::peer {
namespace {

constexpr int kTcpHeaderLength = 7;  // MBAP header, unit id included
constexpr std::uint8_t kReadHoldingRegisters = 3;

std::string ListenError(const std::string& address, std::uint16_t port, int error) {
    const std::string where = address + ":" + std::to_string(port);
    if (error == EADDRINUSE) return "cannot listen on " + where + ": the port is taken";
    if (error == EADDRNOTAVAIL)
        return "cannot listen on " + where + ": the address is not local to this machine";
    return "cannot listen on " + where + ": " + std::strerror(error);
}

}  // namespace

// How long accepting waits when the process is out of descriptors, before
// it tries again.
constexpr std::chrono::milliseconds kAcceptPause{100};

struct ModbusPeer::Client final : PeerLoop::Watched {
    Client(ModbusPeer& owner, int socket) : peer(owner), fd(socket) {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Ready(std::uint32_t events) override { peer.Ready(*this, events); }

    ModbusPeer& peer;
    const UniqueFd fd;
    int connection = 0;
    int order = 0;
    bool stalled = false;
    bool closed = false;
    bool reading = true;  // watched for requests; not while a slow answer goes out
    std::vector<std::uint8_t> received;  // what has come of requests not yet whole
    // A slow answer under way: its bytes, how many are sent, when the next goes.
    std::vector<std::uint8_t> slow;
    std::size_t slowSent = 0;
    std::chrono::milliseconds slowDelay{0};
    std::chrono::steady_clock::time_point nextSlowByte;
};

struct ModbusPeer::Listener final : PeerLoop::Watched {
    explicit Listener(ModbusPeer& owner) : peer(owner) {}
    void Ready(std::uint32_t) override { peer.Accept(); }
    ModbusPeer& peer;
};

ModbusPeer::ModbusPeer(const std::string& address, std::uint16_t port)
    : ModbusPeer(SharedLoop(), address, port) {
    ownLoop_ = std::make_unique<PeerLoop>(std::vector<ModbusPeer*>{this});
}

ModbusPeer::ModbusPeer(SharedLoop, const std::string& address, std::uint16_t port)
    : address_(address), port_(port), listener_(std::make_unique<Listener>(*this)) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        throw std::runtime_error("cannot listen on " + address + ": not a dotted IPv4 address");

    ctx_ = modbus_new_tcp(address_.c_str(), port_);
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, kFirstRegister,
                                                static_cast<unsigned>(kRegisterCount), 0, 0);
    if (ctx_ == nullptr || mapping_ == nullptr) {
        const int error = errno;
        if (mapping_ != nullptr) modbus_mapping_free(mapping_);
        if (ctx_ != nullptr) modbus_free(ctx_);
        throw std::runtime_error(std::string("cannot start the Modbus peer: ") +
                                 std::strerror(error));
    }

    Listen();
    if (listenFd_ < 0) {
        const int error = errno;
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);
        throw std::runtime_error(ListenError(address_, port_, error));
    }
}

ModbusPeer::~ModbusPeer() {
    // Its own loop stops before anything it serves goes.
    ownLoop_.reset();
    clients_.clear();
    if (listenFd_ >= 0) close(listenFd_);
    modbus_mapping_free(mapping_);
    modbus_free(ctx_);
}

// Opens the listening socket through libmodbus; leaves listenFd_ at -1 and
// errno set on failure. The first call settles the port for later ones.
void ModbusPeer::Listen() {
    modbus_t* listener = modbus_new_tcp(address_.c_str(), port_);
    if (listener == nullptr) return;
    const int fd = modbus_tcp_listen(listener, 16);
    const int error = errno;
    modbus_free(listener);
    if (fd < 0) {
        errno = error;
        return;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Accepting never blocks the loop, also when a client has gone again.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    listenFd_ = fd;
}

void ModbusPeer::Attach(PeerLoop& loop) {
    loop_ = &loop;
    if (listenFd_ >= 0) loop_->Watch(listenFd_, EPOLLIN, listener_.get());
}

void ModbusPeer::SetRegister(std::uint16_t reg, std::uint16_t value) {
    if (!IsRecordRegister(reg))
        throw std::out_of_range("register " + std::to_string(reg) + " is not served");
    std::lock_guard<std::mutex> lock(mutex_);
    mapping_->tab_registers[reg - kFirstRegister] = value;
}

void ModbusPeer::SetRegisters(std::uint16_t start, const std::vector<std::uint16_t>& values) {
    const std::size_t last = start + values.size() - (values.empty() ? 0 : 1);
    if (!IsRecordRegister(start) || last > kLastRegister)
        throw std::out_of_range("registers from " + std::to_string(start) + " are not served");
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < values.size(); ++i)
        mapping_->tab_registers[start - kFirstRegister + i] = values[i];
}

std::uint16_t ModbusPeer::Register(std::uint16_t reg) const {
    if (!IsRecordRegister(reg))
        throw std::out_of_range("register " + std::to_string(reg) + " is not served");
    std::lock_guard<std::mutex> lock(mutex_);
    return mapping_->tab_registers[reg - kFirstRegister];
}

void ModbusPeer::AddFault(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

void ModbusPeer::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

std::vector<Fault> ModbusPeer::Faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void ModbusPeer::SetRefusing(bool refusing) {
    std::unique_lock<std::mutex> lock(mutex_);
    refusing_ = refusing;
    // The loop's thread owns the listening socket; wait until it has
    // closed or reopened it, so that the caller's next connect sees it.
    loop_->Wake();
    listenChanged_.wait(lock, [this] { return (listenFd_ < 0) == refusing_ || listenFailed_; });
    if (listenFailed_) {
        listenFailed_ = false;
        throw std::runtime_error(ListenError(address_, port_, listenError_));
    }
}

void ModbusPeer::RecordRequests(bool record) {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = record;
    if (!record) requests_.clear();
}

std::vector<PeerRequest> ModbusPeer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool ModbusPeer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

int ModbusPeer::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

int ModbusPeer::ClosedConnections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void ModbusPeer::ClearRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

std::optional<Fault> ModbusPeer::FaultFor(int connection, int order) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Fault& fault : faults_)
        if (fault.request == order && (!fault.connection || *fault.connection == connection))
            return fault;
    return std::nullopt;
}

// Applies a change of SetRefusing.
void ModbusPeer::ApplyRefusing() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refusing_ && listenFd_ >= 0) {
        loop_->Unwatch(listenFd_);
        close(listenFd_);
        listenFd_ = -1;
        acceptPausedUntil_.reset();
        listenChanged_.notify_all();
    } else if (!refusing_ && listenFd_ < 0) {
        Listen();
        if (listenFd_ < 0) {
            listenFailed_ = true;
            listenError_ = errno;
            refusing_ = true;
        } else {
            loop_->Watch(listenFd_, EPOLLIN, listener_.get());
        }
        listenChanged_.notify_all();
    }
}

// Takes every connection waiting. Out of descriptors, the listening socket
// is left alone for a moment, so that the loop does not spin on it; the
// connections wait in its backlog.
void ModbusPeer::Accept() {
    while (listenFd_ >= 0 && !acceptPausedUntil_) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE) {
                acceptPausedUntil_ = std::chrono::steady_clock::now() + kAcceptPause;
                loop_->Rewatch(listenFd_, 0, listener_.get());
                loop_->Timed(this);
                loop_->ShortOfDescriptors("cannot accept a connection on " + address_ + ":" +
                                          std::to_string(port_) + ": " + std::strerror(error) +
                                          "; connections wait until descriptors are free");
            }
            return;  // none waiting, or one that has gone again
        }
        auto client = std::make_unique<Client>(*this, fd);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            client->connection = ++connections_;
        }
        loop_->Watch(fd, EPOLLIN, client.get());
        loop_->Accepted();
        clients_.push_back(std::move(client));
    }
}

// A client with a slow answer under way is not read from until the answer
// is out, so that its answers keep the order of its requests; its timer
// sends the answer's bytes.
void ModbusPeer::Ready(Client& client, std::uint32_t events) {
    if (client.reading) {
        Receive(client);
        HandleRequests(client);
    } else if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
        client.closed = true;
    }
    WatchClient(client);
}

// Watches the client for requests unless a slow answer is under way, or
// has it closed at the end of the loop's turn.
void ModbusPeer::WatchClient(Client& client) {
    if (client.closed) {
        loop_->Closing(this);
        closing_ = true;
        return;
    }
    const bool reading = client.slow.empty();
    if (reading == client.reading) return;
    client.reading = reading;
    loop_->Rewatch(client.fd.Get(), reading ? std::uint32_t{EPOLLIN} : 0u, &client);
    if (!reading) loop_->Timed(this);
}

std::optional<std::chrono::steady_clock::time_point> ModbusPeer::RunTimers(
    std::chrono::steady_clock::time_point now) {
    std::optional<std::chrono::steady_clock::time_point> next;
    const auto sooner = [&next](std::chrono::steady_clock::time_point when) {
        if (!next || when < *next) next = when;
    };
    if (acceptPausedUntil_) {
        if (now >= *acceptPausedUntil_) {
            acceptPausedUntil_.reset();
            if (listenFd_ >= 0) {
                loop_->Rewatch(listenFd_, EPOLLIN, listener_.get());
                Accept();
            }
        }
        if (acceptPausedUntil_) sooner(*acceptPausedUntil_);
    }
    for (const auto& client : clients_) {
        if (client->slow.empty() || client->closed) continue;
        if (now >= client->nextSlowByte) {
            SendSlowByte(*client);
            // Requests that came while it answered.
            if (client->slow.empty()) HandleRequests(*client);
            WatchClient(*client);
        }
        if (!client->slow.empty() && !client->closed) sooner(client->nextSlowByte);
    }
    return next;
}

void ModbusPeer::CloseFinished() {
    if (!closing_) return;
    closing_ = false;
    const auto finished = std::remove_if(clients_.begin(), clients_.end(),
                                         [](const auto& client) { return client->closed; });
    const auto count = static_cast<int>(clients_.end() - finished);
    // Closing a socket takes it out of the loop's watch.
    clients_.erase(finished, clients_.end());
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ += count;
}

// Takes whatever the client has sent; the socket does not block.
void ModbusPeer::Receive(Client& client) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = recv(client.fd.Get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            client.received.insert(client.received.end(), buffer, buffer + got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Closed by the client (0), or the connection failed.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) client.closed = true;
        return;
    }
}

// Answers every whole request received, in order, until a slow answer
// starts. A request is whole when the length in its MBAP header has come.
void ModbusPeer::HandleRequests(Client& client) {
    constexpr std::size_t kMbapLength = 6;  // transaction, protocol, length
    std::size_t used = 0;
    while (!client.closed && client.slow.empty()) {
        const std::size_t left = client.received.size() - used;
        if (left < kTcpHeaderLength) break;
        const std::uint8_t* const frame = client.received.data() + used;
        const std::size_t length = LoadBE16(frame + 4);  // unit id and function onwards
        if (length < 2 || kMbapLength + length > MODBUS_TCP_MAX_ADU_LENGTH) {
            client.closed = true;  // not Modbus TCP
            break;
        }
        if (left < kMbapLength + length) break;
        // Zero-filled beyond the request: libmodbus reads a request's
        // fields where their function puts them.
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH] = {};
        std::copy(frame, frame + kMbapLength + length, query);
        used += kMbapLength + length;
        HandleRequest(client, query, static_cast<int>(kMbapLength + length));
    }
    client.received.erase(client.received.begin(),
                          client.received.begin() + static_cast<std::ptrdiff_t>(used));
}

void ModbusPeer::HandleRequest(Client& client, const std::uint8_t* query, int length) {
    const PeerRequest request{client.connection,
                              ++client.order,
                              query[kTcpHeaderLength - 1],
                              query[kTcpHeaderLength],
                              LoadBE16(query + kTcpHeaderLength + 1),
                              LoadBE16(query + kTcpHeaderLength + 3)};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (recording_) requests_.push_back(request);
    }
    requestArrived_.notify_all();
    if (client.stalled) return;

    // libmodbus writes each answer at once; a client that leaves its answers
    // unread until the socket's buffer is full is closed.
    modbus_set_socket(ctx_, client.fd.Get());
    const std::optional<Fault> fault = FaultFor(client.connection, request.order);
    if (!fault) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (modbus_reply(ctx_, query, length, mapping_) < 0) client.closed = true;
        return;
    }

    const bool servable = request.function == kReadHoldingRegisters && request.count >= 1 &&
                          request.count <= kMaxRegistersPerRequest &&
                          IsRecordRegister(request.start) &&
                          IsRecordRegister(request.start + request.count - 1u);
    switch (fault->kind) {
        case Fault::Kind::Exception:
            if (modbus_reply_exception(ctx_, query, static_cast<unsigned>(fault->exceptionCode)) <
                0)
                client.closed = true;
            return;
        case Fault::Kind::Close: client.closed = true; return;
        case Fault::Kind::Stall: client.stalled = true; return;
        case Fault::Kind::Malformed:
        case Fault::Kind::Slow: {
            if (!servable) {
                if (modbus_reply_exception(ctx_, query, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS) < 0)
                    client.closed = true;
                return;
            }
            // The byte count of a malformed answer is one register short, and
            // the answer is cut to match it, so the frame itself stays whole.
            const std::uint16_t registers = fault->kind == Fault::Kind::Malformed
                                                ? static_cast<std::uint16_t>(request.count - 1)
                                                : request.count;
            std::vector<std::uint8_t> answer(query, query + 4);  // transaction and protocol ids
            AppendBE16(answer, static_cast<std::uint16_t>(3 + 2 * registers));
            answer.push_back(request.unit);
            answer.push_back(kReadHoldingRegisters);
            answer.push_back(static_cast<std::uint8_t>(2 * registers));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (std::uint16_t i = 0; i < registers; ++i)
                    AppendBE16(answer, mapping_->tab_registers[request.start - kFirstRegister + i]);
            }
            if (fault->kind == Fault::Kind::Slow) {
                client.slow = std::move(answer);
                client.slowSent = 0;
                client.slowDelay = fault->byteDelay;
                client.nextSlowByte = std::chrono::steady_clock::now();
                SendSlowByte(client);
            } else if (!SendAll(client.fd.Get(), answer.data(), answer.size())) {
                client.closed = true;
            }
            return;
        }
    }
}

// Sends the next byte of a slow answer; the loop waits for the one after,
// serving the other connections meanwhile.
void ModbusPeer::SendSlowByte(Client& client) {
    const ssize_t sent =
        send(client.fd.Get(), &client.slow[client.slowSent], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        client.closed = true;
        return;
    }
    if (sent == 1 && ++client.slowSent == client.slow.size()) {
        client.slow.clear();
        return;
    }
    client.nextSlowByte = std::chrono::steady_clock::now() + client.slowDelay;
}

}  // namespace vardex::peer
