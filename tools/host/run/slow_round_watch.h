#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tools/host/output/output_stream.h"

namespace vardex::host {

// A round takes milliseconds; one that takes long has a peer answering
// slowly (a byte at a time keeps every library timeout from firing: the
// first answer can take 38 s). The plugin says nothing until the round
// ends, so a thread of this object's own watches the round from outside and
// says, every kEvery while it runs, that it is still waiting.
class SlowRoundWatch {
public:
    static constexpr std::chrono::seconds kEvery{10};

    explicit SlowRoundWatch(OutputStream& console);
    ~SlowRoundWatch();

    SlowRoundWatch(const SlowRoundWatch&) = delete;
    SlowRoundWatch& operator=(const SlowRoundWatch&) = delete;

    // The round has started; it is watched until Stop(). lead starts each
    // line: "vardex-host: ", with the cabinet's name in a site.
    void Start(unsigned long round, const std::string& lead = "vardex-host: ");
    void Stop();

private:
    void Watch();

    OutputStream& console_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool quit_ = false;
    unsigned long round_ = 0;
    unsigned long starts_ = 0;  // tells one round from the next, of any cabinet
    std::string lead_;
    std::chrono::steady_clock::time_point started_;
    std::thread watcher_;
};

}  // namespace vardex::host
