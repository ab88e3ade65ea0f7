#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

#include "tools/common/unique_fd.h"

namespace vardex::host {

// Ends the process with status, as _exit does, once the pid file is gone:
// for a host that cannot unwind (a plugin call left after a stop).
[[noreturn]] void LeaveProcess(int status);

// --pid-file FILE: the host's process id, so that logrotate or a service
// manager signals this one host and no other. The file stays locked
// (flock) for the host's whole life: a second host given it finds the lock
// taken and is refused, whatever id the file names and whether or not that
// id now belongs to another process; a file left by a host that died holds
// no lock and is taken over. The id is written once the host runs, and the
// file removed when the host ends: by the destructor, or by LeaveProcess
// on the ends that cannot unwind. A file the host neither made nor wrote
// is never removed.
class PidFile {
public:
    // Opens, creates if need be, and locks path. Throws std::runtime_error,
    // one line: another process holds the lock, the file is not a regular
    // file or holds something other than a process id (nothing is written
    // over it), or it cannot be opened.
    explicit PidFile(const std::string& path);
    // Removes the file, when this host made or wrote it.
    ~PidFile();

    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    // Writes the process id ("1234\n"); empty, or what failed, one line.
    std::string Write();
    // The line said when the file named a host that ended; empty when it
    // named none.
    std::string TakenOver() const;

private:
    void Remove();
    friend void LeaveProcess(int status);

    std::string path_;
    UniqueFd directory_;  // the file is removed there, whatever the working directory is then
    std::string base_;
    UniqueFd fd_;  // holds the lock
    pid_t left_ = 0;  // the id a host that ended left in it
    std::atomic<bool> ours_{false};  // made or written by this host: removed at the end
};

}  // namespace vardex::host
