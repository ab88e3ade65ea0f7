#include "tools/host/plugin_output.h"

#include <fcntl.h>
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

// A mark is NUL, this text, a decimal count, NUL: no diagnostic line holds a
// NUL, so a mark is never taken for the plugin's text (a lone NUL is).
const std::string kMarkStart("\0vardex-host-mark:", 18);

void FlushStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
}

}  // namespace

PluginOutput::PluginOutput(OutputStream& sink, std::string prefix)
    : sink_(sink), prefix_(std::move(prefix)) {
    FlushStandardOutput();
    realStdout_ = UniqueFd(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    int ends[2];
    if (!realStdout_.Valid() || pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot take standard output over: ") +
                                 std::strerror(errno));
    readEnd_ = UniqueFd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    if (dup2(writeEnd.Get(), STDOUT_FILENO) < 0)
        throw std::runtime_error(std::string("cannot take standard output over: ") +
                                 std::strerror(errno));
    reader_ = std::thread([this] { Read(); });
}

PluginOutput::~PluginOutput() {
    Collect(std::chrono::seconds(2));
    // Standard output back: the pipe's last write end closes, and the reader
    // sees its end.
    dup2(realStdout_.Get(), STDOUT_FILENO);
    reader_.join();
}

void PluginOutput::Read() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(readEnd_.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_.append(buffer, static_cast<std::size_t>(got));
        Consume();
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
        const std::size_t mark = pending_.find(kMarkStart);
        if (mark != std::string::npos && (newline == std::string::npos || mark < newline)) {
            const std::size_t digits = mark + kMarkStart.size();
            const std::size_t end = pending_.find('\0', digits);
            if (end == std::string::npos) return;  // the rest of the mark is still on its way
            marksSeen_ = std::max(marksSeen_, std::strtoul(pending_.c_str() + digits, nullptr, 10));
            // A line the mark fell into goes on after it.
            pending_.erase(mark, end + 1 - mark);
            passed_.notify_all();
            continue;
        }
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
    unsigned long mark = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        mark = ++marksSent_;
    }
    const std::string text = kMarkStart + std::to_string(mark) + std::string(1, '\0');
    // Shorter than PIPE_BUF: written whole, never split by another writer.
    bool written = false;
    for (;;) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        written = n == static_cast<ssize_t>(text.size());
        break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (written) passed_.wait_for(lock, timeout, [&] { return marksSeen_ >= mark || ended_; });
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
}

}  // namespace vardex::host
