#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <modbus.h>

namespace vardex::peer {

// One request as the peer received it.
struct PeerRequest {
    int connection;  // 1-based count of accepted connections
    int order;  // 1-based count of requests within the connection
    std::uint8_t unit;
    std::uint8_t function;
    std::uint16_t start;
    std::uint16_t count;
};

// Misbehaviour at one request, counted within each connection.
struct Fault {
    enum class Kind {
        Exception,  // answer with a Modbus exception (exceptionCode)
        Close,  // close the connection instead of answering
        Stall,  // never answer this or any later request of the connection
        Malformed,  // answer with a byte count that does not match the request
        Slow,  // answer correctly, one byte every byteDelay
    };
    Fault(Kind what, int atRequest, std::optional<int> onConnection = std::nullopt)
        : kind(what), request(atRequest), connection(onConnection) {}

    Kind kind;
    int request;  // 1-based order within the connection
    std::optional<int> connection;  // only this connection (1-based); every connection if empty
    int exceptionCode = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    std::chrono::milliseconds byteDelay{0};
};

class PeerLoop;
class ModbusPeers;

// A Modbus TCP server playing the cabinet's peer: holding registers
// 1682-3476 from a register image, other addresses and functions answered
// with Modbus exceptions. Its connections are served side by side by a
// PeerLoop, one thread waiting with epoll: no connection waits for another's
// request to come whole or for another's slow answer, and any descriptor
// number is served. A peer made on its own has a loop of its own; the peers
// of a ModbusPeers share one. libmodbus makes the answers; faults are
// injected per connection and request. Every request is recorded unless
// recording is turned off.
class ModbusPeer {
public:
    // Binds and listens on address:port (port 0 picks a free port). Throws
    // std::runtime_error with a one-line reason when it cannot.
    explicit ModbusPeer(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~ModbusPeer();

    ModbusPeer(const ModbusPeer&) = delete;
    ModbusPeer& operator=(const ModbusPeer&) = delete;

    // Only ModbusPeers makes peers that its loop serves.
    class SharedLoop {
        friend class ModbusPeer;
        friend class ModbusPeers;
        SharedLoop() = default;
    };
    ModbusPeer(SharedLoop, const std::string& address, std::uint16_t port);

    const std::string& Address() const { return address_; }
    std::uint16_t Port() const { return port_; }

    // The register image. Registers outside 1682-3476 are not served.
    void SetRegister(std::uint16_t reg, std::uint16_t value);
    void SetRegisters(std::uint16_t start, const std::vector<std::uint16_t>& values);
    std::uint16_t Register(std::uint16_t reg) const;

    // Faults take effect at the next request they name, also on connections
    // already open.
    void AddFault(const Fault& fault);
    void ClearFaults();
    std::vector<Fault> Faults() const;

    // Refusing: the listening socket is closed, so connections are refused;
    // accepting again listens on the same port.
    void SetRefusing(bool refusing);

    // A peer that serves for long (the simulator) keeps no record of its
    // requests: Requests() stays empty, the counts of connections go on.
    void RecordRequests(bool record);
    std::vector<PeerRequest> Requests() const;
    // Waits until at least count requests have arrived; false on timeout.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    int Connections() const;
    // Connections closed by their client or by a fault so far.
    int ClosedConnections() const;
    void ClearRecord();

private:
    friend class PeerLoop;
    struct Client;
    struct Listener;

    // The loop's side, on its thread.
    void Attach(PeerLoop& loop);
    void ApplyRefusing();
    void Accept();
    void Ready(Client& client, std::uint32_t events);
    std::optional<std::chrono::steady_clock::time_point> RunTimers(
        std::chrono::steady_clock::time_point now);
    void CloseFinished();

    void Listen();
    void Receive(Client& client);
    void HandleRequests(Client& client);
    void HandleRequest(Client& client, const std::uint8_t* query, int length);
    std::optional<Fault> FaultFor(int connection, int order) const;
    void SendSlowByte(Client& client);
    void WatchClient(Client& client);

    std::string address_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;  // guards everything below shared with callers
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int listenFd_ = -1;
    std::vector<Fault> faults_;
    std::vector<PeerRequest> requests_;
    bool recording_ = true;
    int connections_ = 0;
    int closed_ = 0;
    bool refusing_ = false;
    bool listenFailed_ = false;
    int listenError_ = 0;
    std::condition_variable listenChanged_;
    mutable std::condition_variable requestArrived_;

    // The loop's thread only.
    PeerLoop* loop_ = nullptr;
    std::unique_ptr<Listener> listener_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::optional<std::chrono::steady_clock::time_point> acceptPausedUntil_;
    bool closing_ = false;  // a client is to be closed at the end of the loop's turn

    std::unique_ptr<PeerLoop> ownLoop_;  // a peer made on its own; stopped first
};

}  // namespace vardex::peer
