#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/common/unique_fd.h"

namespace vardex::host {

// The connections the HTTP server has accepted and not yet served. A
// connection waits here without a thread until it has something to read
// (its request, or its end), then a worker serves it: a client that
// connects and sends nothing, or whose end is still on its way, holds no
// worker, and the ready ones behind it are served at once. A connection
// that has sent nothing within the request time is closed unserved.
class HttpConnections {
public:
    using Clock = std::chrono::steady_clock;
    // Serves one connection, which is closed when it returns.
    using Serve = std::function<void(int fd)>;

    // At most workers + waiting connections are held at once.
    HttpConnections(std::size_t workers, std::size_t waiting, std::chrono::milliseconds requestTime,
                    Serve serve);
    ~HttpConnections();

    HttpConnections(const HttpConnections&) = delete;
    HttpConnections& operator=(const HttpConnections&) = delete;

    // Takes a connection just accepted. Blocks while the most are held, so
    // that the rest wait in the system's listen queue; closes it at once
    // once stopping.
    void Admit(UniqueFd connection);

    // Closes every connection not being served and ends the threads once
    // the ones being served end.
    void Stop();

private:
    struct Waiting {
        UniqueFd fd;
        Clock::time_point deadline;
    };

    void Watch();
    void Work();
    void Wake() const;

    const std::size_t most_;
    const std::chrono::milliseconds requestTime_;
    const Serve serve_;
    const UniqueFd wake_;  // an eventfd that ends the watcher's poll

    std::mutex mutex_;
    std::condition_variable ready_;  // a connection became readable, or stopping
    std::condition_variable room_;  // a connection was let go, or stopping
    std::vector<Waiting> waiting_;  // in the order accepted
    std::deque<Waiting> readable_;  // in the order they became readable
    std::size_t held_ = 0;  // waiting, readable and being served
    bool stopping_ = false;

    std::thread watcher_;
    std::vector<std::thread> workers_;
};

}  // namespace vardex::host
