/*
 * Runs one thread waiting on an epoll set of every peer's sockets plus the read end of a wake
 * pipe. Each turn runs the due timers of peers that asked, waits until the earliest next time, and
 * hands each ready event to the Watched in its data pointer. A null pointer marks the wake pipe,
 * after which every peer applies its refusing state. Connections marked for closing are closed
 * only between turns.
 */
#include "tools/peer/peer_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/peer/modbus_peer.h"

namespace vardex::peer {

PeerLoop::PeerLoop(std::vector<ModbusPeer*> peers, Trouble trouble)
    : peers_(std::move(peers)), trouble_(std::move(trouble)) {
    int pipeFds[2];
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    // If epoll_create1 worked but pipe2 failed, the epoll descriptor is closed before throwing;
    // errno is saved first, as close may change it.
    if (epollFd_ < 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        if (epollFd_ >= 0) close(epollFd_);
        throw std::runtime_error(std::string("cannot start the Modbus peer: ") +
                                 std::strerror(error));
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // The wake pipe's events carry no Watched.
    Watch(wakeRead_, EPOLLIN, nullptr);
    // Peers attach before the thread starts, so their first Watch calls never race with Serve.
    for (ModbusPeer* peer : peers_) peer->Attach(*this);
    thread_ = std::thread([this] { Serve(); });
}

PeerLoop::~PeerLoop() {
    // Set before Wake so the woken loop sees it and leaves; descriptors close only after join.
    stopping_ = true;
    Wake();
    thread_.join();
    close(wakeRead_);
    close(wakeWrite_);
    close(epollFd_);
}

void PeerLoop::Wake() {
    const char wake = 'x';
    (void)!write(wakeWrite_, &wake, 1);
}

void PeerLoop::Watch(int fd, std::uint32_t events, Watched* watched) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = watched;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
}

void PeerLoop::Rewatch(int fd, std::uint32_t events, Watched* watched) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = watched;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
}

void PeerLoop::Unwatch(int fd) { epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }

void PeerLoop::Timed(ModbusPeer* peer) {
    if (std::find(timed_.begin(), timed_.end(), peer) == timed_.end()) timed_.push_back(peer);
}

void PeerLoop::Closing(ModbusPeer* peer) {
    if (std::find(closing_.begin(), closing_.end(), peer) == closing_.end())
        closing_.push_back(peer);
}

void PeerLoop::ShortOfDescriptors(const std::string& what) {
    // Only the first call after the last Accepted reaches trouble_, so a run of failed accepts is
    // reported once.
    if (shortOfDescriptors_) return;
    shortOfDescriptors_ = true;
    if (trouble_) trouble_(what);
}

void PeerLoop::Accepted() { shortOfDescriptors_ = false; }

void PeerLoop::CloseFinished() {
    for (ModbusPeer* peer : closing_) peer->CloseFinished();
    closing_.clear();
}

void PeerLoop::Serve() {
    constexpr int kEventsPerTurn = 64;
    epoll_event events[kEventsPerTurn];
    while (!stopping_) {
        // Slow answers' next bytes and accepting again after a want of
        // descriptors: the peers that have them say when next.
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> next;
        for (auto it = timed_.begin(); it != timed_.end();) {
            const auto when = (*it)->RunTimers(now);
            // A peer with no next time leaves timed_ until it calls Timed again.
            if (!when) {
                it = timed_.erase(it);
                continue;
            }
            if (!next || *when < *next) next = when;
            ++it;
        }
        CloseFinished();
        int timeout = -1;
        // Example: a next time 2.3 ms ahead gives 3 ms after rounding up, a past time gives 0, and
        // no timer gives -1, waiting for events only.
        if (next)
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                           std::max(*next - std::chrono::steady_clock::now(),
                                                    std::chrono::steady_clock::duration::zero()))
                                           .count());

        const int ready = epoll_wait(epollFd_, events, kEventsPerTurn, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < ready && !stopping_; ++i) {
            auto* const watched = static_cast<Watched*>(events[i].data.ptr);
            if (watched != nullptr) {
                watched->Ready(events[i].events);
                continue;
            }
            char drain[64];
            // Draining every pending byte makes several Wake calls count as one.
            while (read(wakeRead_, drain, sizeof drain) > 0) {
            }
            for (ModbusPeer* peer : peers_) peer->ApplyRefusing();
        }
        // Closed only now: a later event of this turn may name the connection.
        CloseFinished();
    }
}

}  // namespace vardex::peer
