/*
 * Holds the --pid-file lock for the host's whole life. The constructor opens the parent directory
 * once and reaches the file only through it, takes a non-blocking flock, and checks that the name
 * still leads to the locked file; Write fills in the id later. One mutex-guarded, process-wide
 * pointer lets LeaveProcess remove the file before _exit. On a normal end the destructor removes
 * it instead, and Remove's atomic flag lets only the first of the two unlink.
 */
#include "tools/host/run/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "tools/host/config/input_file.h"

namespace vardex::host {
namespace {

// A process has one pid file; LeaveProcess finds it here.
std::mutex liveMutex;
PidFile* live = nullptr;

// Longer than any "<pid>\n": a file this large is something else.
constexpr off_t kMaxBytes = 32;

// pread at offset 0 leaves the descriptor's position alone and reads at most kMaxBytes; a read
// error or an empty file gives an empty string.
std::string Contents(int fd) {
    char bytes[kMaxBytes];
    const ssize_t read = pread(fd, bytes, sizeof bytes, 0);
    return read > 0 ? std::string(bytes, static_cast<std::size_t>(read)) : std::string();
}

// The process id text names; 0 when it names none.
pid_t ProcessId(const std::string& text) {
    // Trailing newlines and spaces are dropped and then only digits are accepted, so "1234\n"
    // gives 1234, while "12a", "0", more than ten digits or a value above INT_MAX give 0.
    std::string digits = text;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.pop_back();
    if (digits.empty() || digits.size() > 10) return 0;
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value > 0 && value <= INT_MAX ? static_cast<pid_t>(value) : 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

PidFile::PidFile(const std::string& path) : path_(path) {
    const std::string named = "--pid-file " + path;
    const std::string::size_type slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    base_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base_.empty() || base_ == "." || base_ == "..")
        throw std::runtime_error(named + " names a directory, not a file");
    directory_ = UniqueFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_.Valid())
        throw std::runtime_error(named + ": cannot open its directory: " + std::strerror(errno));

    // A host that ends removes the file, and one starting meanwhile may
    // have opened the name before: a few tries until the lock is on the
    // file the name leads to.
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt == 5;
        bool made = false;
        // The plain open comes first; an exclusive create is tried only when the name is missing,
        // and EEXIST then means another host created it in between, so the loop tries again.
        UniqueFd fd(openat(directory_.Get(), base_.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd.Valid() && errno == ENOENT) {
            fd = UniqueFd(openat(directory_.Get(), base_.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            made = fd.Valid();
            if (!made && errno == EEXIST && !last) continue;
        }
        if (!fd.Valid()) throw std::runtime_error(named + ": cannot open: " + std::strerror(errno));
        struct stat opened {};
        if (fstat(fd.Get(), &opened) != 0)
            throw std::runtime_error(named + ": cannot read: " + std::strerror(errno));
        if (!S_ISREG(opened.st_mode))
            throw std::runtime_error(named + " is " + FileKind(opened.st_mode) +
                                     ", not a regular file");
        // A lock held elsewhere fails at once with EWOULDBLOCK instead of waiting; the holder's id
        // is named when it has already been written.
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                throw std::runtime_error(named + ": cannot lock: " + std::strerror(errno));
            const pid_t holder = ProcessId(Contents(fd.Get()));
            throw std::runtime_error(
                named + ": another vardex-host " +
                (holder > 0 ? "(process " + std::to_string(holder) + ") runs with it"
                            : "runs with it (starting: it has not written its process id yet)") +
                ": stop it first, or give another file");
        }
        // A host that was ending may have unlinked or replaced the file between the open and the
        // lock. Comparing device and inode catches this, and five attempts are made before giving
        // up.
        struct stat atName {};
        if (fstatat(directory_.Get(), base_.c_str(), &atName, 0) != 0 ||
            !SameFile(opened, atName)) {
            if (!last) continue;
            throw std::runtime_error(named + ": removed or replaced each time it was locked");
        }
        const std::string text =
            opened.st_size > kMaxBytes ? std::string(kMaxBytes + 1, 'x') : Contents(fd.Get());
        if (!text.empty() && (left_ = ProcessId(text)) == 0)
            throw std::runtime_error(named +
                                     " holds something other than a process id (nothing was "
                                     "written over it): give a file of the host's own");
        fd_ = std::move(fd);
        // A file opened rather than created counts as ours only after Write, so a taken-over file
        // is left in place if this host ends before writing.
        ours_ = made;
        break;
    }
    const std::lock_guard<std::mutex> lock(liveMutex);
    live = this;
}

PidFile::~PidFile() {
    const std::lock_guard<std::mutex> lock(liveMutex);
    if (live == this) live = nullptr;
    Remove();
}

std::string PidFile::Write() {
    ours_ = true;
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd_.Get(), 0) != 0 ||
        pwrite(fd_.Get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return "--pid-file " + path_ + ": cannot write the process id: " + std::strerror(errno);
    return {};
}

std::string PidFile::TakenOver() const {
    if (left_ == 0) return {};
    return "vardex-host: --pid-file " + path_ + " named process " + std::to_string(left_) +
           ", a host that has ended without removing it (it held no lock): taken over";
}

void PidFile::Remove() {
    // The signal thread may end the host while the main thread writes.
    if (!ours_.exchange(false)) return;
    // Only the file this host locked, should another have taken its name.
    struct stat mine {};
    struct stat there {};
    // Only when device and inode match is the name unlinked, so a file that another host has since
    // created under that name stays.
    if (fstat(fd_.Get(), &mine) == 0 && fstatat(directory_.Get(), base_.c_str(), &there, 0) == 0 &&
        SameFile(mine, there))
        unlinkat(directory_.Get(), base_.c_str(), 0);
}

void LeaveProcess(int status) {
    {
        const std::lock_guard<std::mutex> lock(liveMutex);
        // Holding liveMutex here makes the destructor wait, so the object cannot be destroyed
        // while Remove runs.
        if (live != nullptr) live->Remove();
    }
    _exit(status);
}

}  // namespace vardex::host
