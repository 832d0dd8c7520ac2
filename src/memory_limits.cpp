// What the host machine can hold, for the limits that keep a runaway result
// or tree from taking the whole process down.
#include "trie.h"

#include <algorithm>
#include <fstream>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

std::size_t physicalMemoryBytes() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
    }
#endif
    return std::size_t{8} << 30;  // unknown: assume 8 GiB
}

namespace {

// A limit in bytes read from a cgroup file, or 0 for none ("max", or cgroup
// v1's "unlimited", a number near 2^63).
std::size_t limitIn(const char* path) {
    std::ifstream file(path);
    std::string value;
    if (!(file >> value) || value == "max") return 0;
    try {
        const unsigned long long bytes = std::stoull(value);
        return bytes >= (1ull << 62) ? 0 : static_cast<std::size_t>(bytes);
    } catch (const std::exception&) {
        return 0;
    }
}

// The cgroup memory limit of this process (v2, else v1), or 0 when there is none.
std::size_t cgroupMemoryLimit() {
#if defined(__linux__)
    if (const std::size_t v2 = limitIn("/sys/fs/cgroup/memory.max")) return v2;
    return limitIn("/sys/fs/cgroup/memory/memory.limit_in_bytes");
#else
    return 0;
#endif
}

// The address space still free under `ulimit -v`, or 0 when there is no limit.
std::size_t addressSpaceLeft() {
#if defined(__linux__)
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    std::size_t usedPages = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> usedPages;
    const std::size_t used = usedPages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t cap = static_cast<std::size_t>(limit.rlim_cur);
    return cap > used ? cap - used : 1;
#else
    return 0;
#endif
}

}  // namespace

// Taken once per process, when first asked: the default budgets made from
// it are then the same for every engine the process makes (and saves),
// whatever the process has allocated in between.
std::size_t usableMemoryBytes() {
    static const std::size_t usable = [] {
        std::size_t least = physicalMemoryBytes();
        for (std::size_t limit : {cgroupMemoryLimit(), addressSpaceLeft()}) {
            if (limit != 0) least = std::min(least, limit);
        }
        return least;
    }();
    return usable;
}
