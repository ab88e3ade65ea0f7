/*
 * Snapshots the process's open descriptors, malloc heap in use and resident set, from /proc and
 * mallinfo2.
 */
#include "tools/soak/process_usage.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>

namespace vardex::soak {
namespace {

int CountOpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

}  // namespace

ProcessUsage MeasureProcessUsage() {
    ProcessUsage usage;
    usage.openDescriptors = CountOpenDescriptors();
    const struct mallinfo2 heap = mallinfo2();
    // hblkhd adds mmap-ed blocks to the arena bytes counted in uordblks.
    usage.heapBytes = heap.uordblks + heap.hblkhd;
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    // The second statm field is resident pages; if the read fails, rssBytes stays 0.
    if (statm >> pages >> resident)
        usage.rssBytes = resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return usage;
}

}  // namespace vardex::soak
