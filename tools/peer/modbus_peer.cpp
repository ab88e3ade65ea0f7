#include "tools/peer/modbus_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <stdexcept>

#include "device/register_map.h"
#include "tools/peer/big_endian.h"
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

struct ModbusPeer::Client {
    int fd = -1;
    int connection = 0;
    int order = 0;
    bool stalled = false;
    bool closed = false;
    std::vector<std::uint8_t> received;  // what has come of requests not yet whole
    // A slow answer under way: its bytes, how many are sent, when the next goes.
    std::vector<std::uint8_t> slow;
    std::size_t slowSent = 0;
    std::chrono::milliseconds slowDelay{0};
    std::chrono::steady_clock::time_point nextSlowByte;
};

ModbusPeer::ModbusPeer(const std::string& address, std::uint16_t port)
    : address_(address), port_(port) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        throw std::runtime_error("cannot listen on " + address + ": not a dotted IPv4 address");

    ctx_ = modbus_new_tcp(address_.c_str(), port_);
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, kFirstRegister,
                                                static_cast<unsigned>(kRegisterCount), 0, 0);
    int pipeFds[2];
    if (ctx_ == nullptr || mapping_ == nullptr || pipe2(pipeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        if (mapping_ != nullptr) modbus_mapping_free(mapping_);
        if (ctx_ != nullptr) modbus_free(ctx_);
        throw std::runtime_error(std::string("cannot start the Modbus peer: ") +
                                 std::strerror(error));
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    Listen();
    if (listenFd_ < 0) {
        const int error = errno;
        close(wakeRead_);
        close(wakeWrite_);
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);
        throw std::runtime_error(ListenError(address_, port_, error));
    }
    thread_ = std::thread([this] { Serve(); });
}

ModbusPeer::~ModbusPeer() {
    stopping_ = true;
    const char wake = 'x';
    (void)!write(wakeWrite_, &wake, 1);
    thread_.join();
    for (const auto& client : clients_)
        if (client->fd >= 0) close(client->fd);
    if (listenFd_ >= 0) close(listenFd_);
    close(wakeRead_);
    close(wakeWrite_);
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
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    listenFd_ = fd;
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
    // The serving thread owns the listening socket; wait until it has
    // closed or reopened it, so that the caller's next connect sees it.
    const char wake = 'r';
    (void)!write(wakeWrite_, &wake, 1);
    listenChanged_.wait(lock, [this] { return (listenFd_ < 0) == refusing_ || listenFailed_; });
    if (listenFailed_) {
        listenFailed_ = false;
        throw std::runtime_error(ListenError(address_, port_, listenError_));
    }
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

void ModbusPeer::Serve() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        {
            // Apply a change of SetRefusing.
            std::lock_guard<std::mutex> lock(mutex_);
            if (refusing_ && listenFd_ >= 0) {
                close(listenFd_);
                listenFd_ = -1;
                listenChanged_.notify_all();
            } else if (!refusing_ && listenFd_ < 0) {
                Listen();
                if (listenFd_ < 0) {
                    listenFailed_ = true;
                    listenError_ = errno;
                    refusing_ = true;
                }
                listenChanged_.notify_all();
            }
        }

        // A client with a slow answer under way is not read from until the
        // answer is out, so that its answers keep the order of its requests;
        // the poll wakes for its next byte.
        fds.clear();
        fds.push_back({wakeRead_, POLLIN, 0});
        if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
        const std::size_t firstClient = fds.size();
        auto now = std::chrono::steady_clock::now();
        int timeout = -1;
        for (const auto& client : clients_) {
            const bool answering = !client->slow.empty();
            fds.push_back({client->fd, static_cast<short>(answering ? 0 : POLLIN), 0});
            if (!answering) continue;
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(client->nextSlowByte - now, std::chrono::steady_clock::duration::zero()));
            if (timeout < 0 || wait.count() < timeout) timeout = static_cast<int>(wait.count());
        }

        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) {
            char drain[16];
            (void)!read(wakeRead_, drain, sizeof drain);
            continue;
        }
        if (listenFd_ >= 0 && fds[1].revents != 0) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                auto client = std::make_unique<Client>();
                client->fd = fd;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    client->connection = ++connections_;
                }
                clients_.push_back(std::move(client));
            }
        }
        now = std::chrono::steady_clock::now();
        for (std::size_t i = firstClient; i < fds.size() && !stopping_; ++i) {
            Client& client = *clients_[i - firstClient];
            if (!client.slow.empty()) {
                if ((fds[i].revents & (POLLERR | POLLHUP)) != 0)
                    client.closed = true;
                else if (now >= client.nextSlowByte)
                    SendSlowByte(client);
                // Requests that came while it answered.
                if (client.slow.empty()) HandleRequests(client);
            } else if (fds[i].revents != 0) {
                Receive(client);
                HandleRequests(client);
            }
        }
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->closed) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++closed_;
                }
                close((*it)->fd);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Takes whatever the client has sent; the socket does not block.
void ModbusPeer::Receive(Client& client) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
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
    while (!client.closed && client.slow.empty() && !stopping_) {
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
        requests_.push_back(request);
    }
    requestArrived_.notify_all();
    if (client.stalled) return;

    // libmodbus writes each answer at once; a client that leaves its answers
    // unread until the socket's buffer is full is closed.
    modbus_set_socket(ctx_, client.fd);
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
            } else if (!SendAll(client.fd, answer.data(), answer.size())) {
                client.closed = true;
            }
            return;
        }
    }
}

// Sends the next byte of a slow answer; the serving loop waits for the one
// after, serving the other connections meanwhile.
void ModbusPeer::SendSlowByte(Client& client) {
    const ssize_t sent =
        send(client.fd, &client.slow[client.slowSent], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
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
