/*
 * Admit queues each connection with a deadline and wakes the watcher through the eventfd. The
 * watcher polls every waiting connection, moves the readable ones to readable_ and closes the
 * expired ones. Workers take readable connections in order, serve them, close them and free room.
 * held_ counts all three stages under mutex_ and never exceeds most_.
 */
#include "tools/http/http_connections.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "tools/common/thread_priority.h"

namespace vardex::host {
namespace {

// Anything to read: data, the peer's end, or an error the read reports.
constexpr short kReadable = POLLIN | POLLRDHUP | POLLHUP | POLLERR;

// A failing poll is retried after this pause, so the watcher does not spin.
constexpr std::chrono::milliseconds kAfterFailedPoll{10};

}  // namespace

// For example, 4 workers and 16 waiting admit up to 20 connections.
HttpConnections::HttpConnections(std::size_t workers, std::size_t waiting,
                                 std::chrono::milliseconds requestTime, Serve serve)
    : most_(workers + waiting),
      requestTime_(requestTime),
      serve_(std::move(serve)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The eventfd is non-blocking, so neither Wake nor the watcher's drain can block.
    if (!wake_.Valid()) throw std::runtime_error("--http: no event descriptor");
    watcher_ = std::thread([this] { Watch(); });
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

HttpConnections::~HttpConnections() { Stop(); }

void HttpConnections::Admit(UniqueFd connection) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks the accepting thread until there is room. On stopping, returning drops the connection
    // unserved.
    room_.wait(lock, [&] { return stopping_ || held_ < most_; });
    if (stopping_) return;
    // The deadline starts at admission, so time spent queued here counts toward it.
    waiting_.push_back({std::move(connection), Clock::now() + requestTime_});
    ++held_;
    lock.unlock();
    // The wake comes after unlocking, so the watcher can at once poll the new descriptor.
    Wake();
}

void HttpConnections::Stop() {
    std::vector<Waiting> closing;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        closing = std::move(waiting_);
        waiting_.clear();
        // Readable connections not yet taken are closed too. Workers' current connections finish
        // before the joins return.
        for (Waiting& ready : readable_) closing.push_back(std::move(ready));
        readable_.clear();
    }
    // All three waits are woken: the workers, blocked Admit calls and the watcher's poll.
    ready_.notify_all();
    room_.notify_all();
    Wake();
    if (watcher_.joinable()) watcher_.join();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
}

void HttpConnections::Wake() const {
    const std::uint64_t one = 1;
    // A full counter already wakes the watcher.
    [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
}

// Polls the waiting connections: hands the readable ones to the workers,
// closes the ones past their deadline.
void HttpConnections::Watch() {
    LowerThisThreadsPriority();
    std::vector<pollfd> polled;
    for (;;) {
        // Until the soonest deadline; with none waiting, until Admit or Stop.
        std::optional<Clock::time_point> soonest;
        // Slot 0 is always the eventfd, so waiting_[i] pairs with polled[i + 1].
        polled.assign(1, pollfd{wake_.Get(), POLLIN, 0});
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            for (const Waiting& waiting : waiting_) {
                polled.push_back({waiting.fd.Get(), kReadable, 0});
                soonest = std::min(soonest.value_or(waiting.deadline), waiting.deadline);
            }
        }
        int timeout = -1;
        if (soonest) {
            // Rounding up keeps the poll from returning just short of the deadline. For example,
            // 2.3 ms left polls for 3 ms, and a passed deadline polls for 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*soonest - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        // A failed poll reports nothing readable; the deadlines still hold.
        if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
            std::this_thread::sleep_for(kAfterFailedPoll);
        // Draining resets the counter, so the eventfd stays quiet until the next Wake.
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(wake_.Get(), &count, sizeof count);
        }

        // Only this thread takes connections out of waiting_: the first
        // polled.size() - 1 are the ones polled, in the same order.
        std::vector<Waiting> expired;
        bool handed = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            const Clock::time_point now = Clock::now();
            std::vector<Waiting> still;
            for (std::size_t i = 0; i < waiting_.size(); ++i) {
                Waiting& waiting = waiting_[i];
                // Connections admitted after the snapshot have no poll entry and are kept or
                // expired. Readability wins over a deadline that also passed.
                if (i + 1 < polled.size() && (polled[i + 1].revents & kReadable) != 0) {
                    readable_.push_back(std::move(waiting));
                    handed = true;
                } else if (waiting.deadline <= now) {
                    expired.push_back(std::move(waiting));
                } else {
                    still.push_back(std::move(waiting));
                }
            }
            waiting_ = std::move(still);
            // Readable connections stay counted until a worker finishes them.
            held_ -= expired.size();
        }
        if (handed) ready_.notify_all();
        if (!expired.empty()) room_.notify_all();
    }
}

void HttpConnections::Work() {
    LowerThisThreadsPriority();
    for (;;) {
        Waiting connection;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !readable_.empty(); });
            // On stopping, Stop has already taken whatever was left in readable_.
            if (stopping_) return;
            connection = std::move(readable_.front());
            readable_.pop_front();
        }
        // Serving runs outside the lock, so other workers and the watcher keep going.
        serve_(connection.fd.Get());
        // The descriptor is closed before its room is released, so open connections never exceed
        // most_.
        connection.fd.Reset();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --held_;
        }
        // One freed slot admits one blocked connection.
        room_.notify_one();
    }
}

}  // namespace vardex::host
