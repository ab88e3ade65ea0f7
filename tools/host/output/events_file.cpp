#include "tools/host/output/events_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/common/unique_fd.h"

namespace vardex::host {
namespace {

// A line longer than this is no event of ours: it is left where it is.
constexpr off_t kLongestLine = 1024 * 1024;

// Where the cut-off last line of the file starts, or -1 when the file ends
// with a whole line (or is not a regular file, or is not ours to mend).
off_t CutOffStart(int fd, off_t size) {
    char last = '\n';
    if (size == 0 || pread(fd, &last, 1, size - 1) != 1 || last == '\n') return -1;
    char buffer[4096];
    for (off_t end = size; end > 0 && size - end < kLongestLine;) {
        const off_t begin = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
        const ssize_t got = pread(fd, buffer, static_cast<std::size_t>(end - begin), begin);
        if (got != end - begin) return -1;
        for (off_t i = got; i > 0; --i)
            if (buffer[i - 1] == '\n') return begin + i;
        end = begin;
        if (end == 0) return 0;
    }
    return -1;
}

std::string TakeCutOffLine(const std::string& path) {
    const UniqueFd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid() || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const off_t start = CutOffStart(fd.Get(), info.st_size);
    if (start < 0) return {};
    std::string line(static_cast<std::size_t>(info.st_size - start), '\0');
    if (pread(fd.Get(), line.data(), line.size(), start) != static_cast<ssize_t>(line.size()) ||
        ftruncate(fd.Get(), start) != 0)
        return {};
    return line;
}

}  // namespace

std::unique_ptr<OutputStream> OpenEventsFile(const std::string& path, std::string& cutOff) {
    std::unique_ptr<OutputStream> stream = OutputStream::AppendTo(path, "events");
    cutOff = TakeCutOffLine(path);
    return stream;
}

}  // namespace vardex::host
