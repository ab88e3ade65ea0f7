/*
 * Swaps the process's standard output for a pipe and forwards it line by line from a reader
 * thread. The reader polls the data pipe and a wake pipe. Collect writes one byte to the wake pipe
 * and waits until the reader's drained_ counter reaches its request number. The destructor
 * collects a last time, restores descriptor 1 and joins the reader, which stops at the pipe's end.
 */
#include "tools/host/run/plugin_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace vardex::host {
namespace {

// Both the C++ stream and the C stdio buffer are flushed, so bytes held in either reach descriptor
// 1 before it is swapped or drained.
void FlushStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
}

[[noreturn]] void CannotTakeOver() {
    throw std::runtime_error(std::string("cannot take standard output over: ") +
                             std::strerror(errno));
}

}  // namespace

PluginOutput::PluginOutput(OutputStream& sink, std::string prefix)
    : sink_(sink), prefix_(std::move(prefix)) {
    FlushStandardOutput();
    realStdout_ = UniqueFd(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    int ends[2];
    if (!realStdout_.Valid() || pipe2(ends, O_CLOEXEC) != 0) CannotTakeOver();
    readEnd_ = UniqueFd(ends[0]);
    // writeEnd is local: once dup2 has copied it onto descriptor 1, this copy closes, and
    // descriptor 1 is the pipe's only write end. Restoring descriptor 1 therefore gives the reader
    // end of file.
    const UniqueFd writeEnd(ends[1]);
    // Only the read end: the plugin's writes still wait for room.
    if (fcntl(readEnd_.Get(), F_SETFL, O_NONBLOCK) != 0) CannotTakeOver();
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) CannotTakeOver();
    wakeRead_ = UniqueFd(ends[0]);
    wakeWrite_ = UniqueFd(ends[1]);
    if (dup2(writeEnd.Get(), STDOUT_FILENO) < 0) CannotTakeOver();
    reader_ = std::thread([this] { Read(); });
}

PluginOutput::~PluginOutput() {
    Collect(std::chrono::seconds(2));
    // Standard output back: the pipe's last write end closes, and the reader
    // sees its end.
    dup2(realStdout_.Get(), STDOUT_FILENO);
    reader_.join();
}

bool PluginOutput::Drain() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(readEnd_.Get(), buffer, sizeof buffer);
        // EAGAIN means the pipe is empty but still open, which returns true; a read of 0 means
        // every write end has closed, which returns false.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) return false;
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_.append(buffer, static_cast<std::size_t>(got));
        Consume();
    }
}

void PluginOutput::Read() {
    for (;;) {
        pollfd watched[2] = {{readEnd_.Get(), POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents != 0) {
            char wakes[64];
            while (read(wakeRead_.Get(), wakes, sizeof wakes) > 0) {
            }
            unsigned long asked = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                // asked is read before draining, so only requests made before this drain are
                // marked answered; a byte written later wakes the loop again.
                asked = requested_;
            }
            // Everything written before the request is in the pipe now.
            const bool open = Drain();
            const std::lock_guard<std::mutex> lock(mutex_);
            drained_ = std::max(drained_, asked);
            passed_.notify_all();
            if (!open) break;
            continue;
        }
        if (watched[0].revents != 0 && !Drain()) break;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_.empty()) {
        // A last line without its newline.
        sink_.WriteLine(prefix_ + pending_);
        lines_.push_back(pending_);
        pending_.clear();
    }
    ended_ = true;
    passed_.notify_all();
}

void PluginOutput::Consume() {
    for (;;) {
        const std::size_t newline = pending_.find('\n');
        if (newline == std::string::npos) return;
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        sink_.WriteLine(prefix_ + line);
        lines_.push_back(std::move(line));
    }
}

std::vector<std::string> PluginOutput::Collect(std::chrono::milliseconds timeout) {
    const std::lock_guard<std::mutex> one(collecting_);
    FlushStandardOutput();
    unsigned long asked = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Each call takes the next number, and the reader raises drained_ to at least that number
        // once it has emptied the pipe; request 3, for example, waits until drained_ is 3 or more.
        asked = ++requested_;
    }
    const char wake = 1;
    ssize_t written = 0;
    do {
        written = write(wakeWrite_.Get(), &wake, 1);
    } while (written < 0 && errno == EINTR);
    std::unique_lock<std::mutex> lock(mutex_);
    // A full wake pipe holds requests enough: the reader answers them all.
    if (written == 1 || errno == EAGAIN)
        passed_.wait_for(lock, timeout, [&] { return drained_ >= asked || ended_; });
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
}

}  // namespace vardex::host
