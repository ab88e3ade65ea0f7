#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vardex::testing {

// A program started by a test: standard output and error go to files in a
// directory of its own, standard input comes from a pipe the test writes
// to. Stopped by its process id, never by name; killed if still running
// when the object goes.
class ChildProcess {
public:
    // Where standard output goes: a file that Output() and WaitForLine()
    // read, or a pipe that ReadOutputLine() reads and CloseOutput() closes,
    // as a reader such as `head -1` does.
    enum class OutputTo { File, Pipe };

    // argv[0] is the program's path. In a cross build the programs are run
    // through the build's emulator (VARDEX_TARGET_EMULATOR), as CTest runs tests.
    explicit ChildProcess(std::vector<std::string> argv, OutputTo output = OutputTo::File);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    void WriteInput(const std::string& text);
    void CloseInput();

    // Exit status, or -1 after killing a child that outlived the timeout.
    int Wait(std::chrono::milliseconds timeout);
    void Signal(int signal);

    std::string Output() const;
    std::string Errors() const;

    // Waits until standard output holds a line starting with prefix and
    // returns that line; empty on timeout or exit.
    std::string WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout) const;

    // OutputTo::Pipe: the next line read from standard output, without its
    // newline; empty on timeout or at the end of the output.
    std::string ReadOutputLine(std::chrono::milliseconds timeout);
    void CloseOutput();
    // Waits until standard error holds text; false on timeout.
    bool WaitForErrors(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    TempDir directory_;  // standard output and error
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;  // OutputTo::Pipe
    std::string outputRead_;  // read from the pipe, not yet returned
    bool reaped_ = false;
};

// Runs a program to its end (bounded) and returns its status.
struct Finished {
    int status;
    std::string output;
    std::string errors;
};
Finished RunToEnd(std::vector<std::string> argv,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vardex::testing
