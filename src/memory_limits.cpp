// What the host machine can hold, for the limits that keep a runaway result
// or tree from taking the whole process down.
#include "trie.h"

#if defined(__unix__) || defined(__APPLE__)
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
