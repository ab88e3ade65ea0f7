#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vardex::peer {

class ModbusPeer;

// One thread that serves the listening sockets and connections of any
// number of peers, waiting for them all with epoll: the cost of a turn is
// that of the sockets that are ready, not of every socket, so a thousand
// cabinets cost one thread and no descriptor number is out of reach.
class PeerLoop {
public:
    // Something the loop waits on; Ready runs on the loop's thread.
    class Watched {
    public:
        virtual void Ready(std::uint32_t events) = 0;

    protected:
        ~Watched() = default;
    };

    // Said once when connections start to wait for want of descriptors, on
    // the loop's thread; again only after a connection has been accepted.
    using Trouble = std::function<void(const std::string&)>;

    // Serves the peers until destroyed; they outlive it. Throws
    // std::runtime_error when it cannot start.
    explicit PeerLoop(std::vector<ModbusPeer*> peers, Trouble trouble = {});
    ~PeerLoop();

    PeerLoop(const PeerLoop&) = delete;
    PeerLoop& operator=(const PeerLoop&) = delete;

    // Any thread: the peers apply a change of refusing.
    void Wake();

    // The loop's thread, for its peers.
    void Watch(int fd, std::uint32_t events, Watched* watched);
    void Rewatch(int fd, std::uint32_t events, Watched* watched);
    void Unwatch(int fd);
    // The peer has something to do at a time (ModbusPeer::RunTimers).
    void Timed(ModbusPeer* peer);
    // The peer has connections to close once the events at hand are handled.
    void Closing(ModbusPeer* peer);
    // The peer could not accept a connection for want of descriptors.
    void ShortOfDescriptors(const std::string& what);
    void Accepted();

private:
    void Serve();
    void CloseFinished();

    std::vector<ModbusPeer*> peers_;
    Trouble trouble_;
    int epollFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    // The loop's thread only.
    std::vector<ModbusPeer*> timed_;
    std::vector<ModbusPeer*> closing_;
    bool shortOfDescriptors_ = false;
    std::thread thread_;
};

}  // namespace vardex::peer
