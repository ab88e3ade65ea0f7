/*
 * Runs a program under test as a child started with posix_spawnp, with standard input from a pipe,
 * standard error to a file in its own temporary directory, and standard output to a file or a
 * pipe. The reading methods poll those files or the pipe in 10 ms steps until a deadline. Wait
 * reaps the child once and sets reaped_, which the destructor and WaitForLine consult. RunToEnd
 * chains these: start, close input, wait, collect both outputs.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/whole_file.h"

extern char** environ;

namespace vardex::testing {
namespace {

// When VARDEX_TARGET_EMULATOR expands to an empty string the arguments stay as given.
std::vector<std::string> WithEmulator(std::vector<std::string> argv) {
    const std::string emulator = VARDEX_TARGET_EMULATOR;
    if (!emulator.empty()) argv.insert(argv.begin(), emulator);
    return argv;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, OutputTo output) {
    argv = WithEmulator(std::move(argv));
    int pipeFds[2];
    // O_CLOEXEC keeps the parent's pipe ends out of this and later children; the dup2 action gives
    // the child a standard input without the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    input_ = pipeFds[1];
    int outputFds[2] = {-1, -1};
    // The second pipe exists only for OutputTo::Pipe; otherwise outputFds stays {-1, -1}, so
    // output_ is -1 and ReadOutputLine refuses.
    if (output == OutputTo::Pipe && pipe2(outputFds, O_CLOEXEC) != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw std::runtime_error("pipe failed");
    }
    output_ = outputFds[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    const std::string out = directory_.File("stdout");
    const std::string err = directory_.File("stderr");
    if (output == OutputTo::Pipe)
        posix_spawn_file_actions_adddup2(&actions, outputFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // The pointers refer into argv's strings, so argv must stay unchanged until the spawn; args[0]
    // is the emulator when one is set.
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // spawnp: the emulator is named, not given by path.
    const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so a closed input gives the child end of file, and the
    // child's exit gives end of file on output_.
    close(pipeFds[0]);
    if (outputFds[1] >= 0) close(outputFds[1]);
    // posix_spawnp returns its error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        close(input_);
        CloseOutput();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
}

ChildProcess::~ChildProcess() {
    // A child never waited for is killed and reaped, so no zombie is left behind.
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    CloseOutput();
}

void ChildProcess::WriteInput(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(input_, data, left);
        // A write interrupted by a signal is retried; any other failure, or a zero-byte write,
        // throws.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw std::runtime_error("cannot write to the child's input");
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void ChildProcess::CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    // A second Wait would ask waitpid about a process already reaped.
    if (reaped_) throw std::logic_error("already waited for");
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() >= until) {
            // Past the deadline the child is killed, reaped with a blocking wait, and -1 returned.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            reaped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped_ = true;
    // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::Signal(int signal) { kill(pid_, signal); }

std::string ChildProcess::Output() const { return ReadWholeFile(directory_.File("stdout")); }
std::string ChildProcess::Errors() const { return ReadWholeFile(directory_.File("stderr")); }

std::string ChildProcess::WaitForLine(const std::string& prefix,
                                      std::chrono::milliseconds timeout) const {
    // Rereads the whole output file on each pass and returns the first line that starts with
    // prefix.
    const auto find = [&] {
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        return std::string();
    };
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        // Exited? Ask without reaping, so that Wait still gets the status.
        siginfo_t info{};
        const bool exited = reaped_ || (waitid(P_PID, static_cast<id_t>(pid_), &info,
                                               WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                        info.si_pid == pid_);
        const std::string line = find();
        // The output is read after the exit test, so a line written just before the exit is still
        // found on the last pass.
        if (!line.empty() || exited) return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

std::string ChildProcess::ReadOutputLine(std::chrono::milliseconds timeout) {
    if (output_ < 0) throw std::logic_error("standard output is not a pipe, or closed");
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A line already buffered is returned before more is read; what follows its newline stays
        // in outputRead_.
        const auto end = outputRead_.find('\n');
        if (end != std::string::npos) {
            std::string line = outputRead_.substr(0, end);
            outputRead_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd readable{output_, POLLIN, 0};
        // poll waits only for the time left; on timeout or a poll error the result is empty and
        // any partial line stays buffered.
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return {};
        char buffer[512];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        // Zero means the child closed its output; a last line without a newline is then never
        // returned.
        if (got <= 0) return {};
        outputRead_.append(buffer, static_cast<std::size_t>(got));
    }
}

void ChildProcess::CloseOutput() {
    // Closing the read end makes the child's later writes to standard output fail, as with a
    // reader that stops early.
    if (output_ >= 0) close(output_);
    output_ = -1;
}

bool ChildProcess::WaitForErrors(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The whole error file is reread on every try.
    while (Errors().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Finished RunToEnd(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    ChildProcess child(std::move(argv));
    // Closing input first gives the child end of file, so a program that reads its input to the
    // end can finish.
    child.CloseInput();
    const int status = child.Wait(timeout);
    return Finished{status, child.Output(), child.Errors()};
}

}  // namespace vardex::testing
