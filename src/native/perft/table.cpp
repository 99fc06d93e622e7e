/*
 * Sizes and maps the memory of the perft table. The constructor rounds the request down to whole
 * buckets, refuses a size above what the system reports as available, and maps zero-filled
 * anonymous pages. The destructor unmaps the same length.
 */
#include "perft/table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

namespace qvk::perft {

uint64_t available_memory_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    uint64_t kib = 0;
    std::string unit;
    // Each /proc/meminfo line is a name, a number of KiB and a unit; the rest of any other line is
    // skipped. When the file cannot be read or has no MemAvailable entry, the total physical
    // memory is returned, or 0 if that is unknown too.
    while (meminfo >> name >> kib) {
        if (name == "MemAvailable:") return kib * 1024;
        std::getline(meminfo, unit);
    }
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
}

PerftTable::PerftTable(uint64_t bytes) : buckets_(nullptr), n_buckets_(0) {
    // Example: 100 bytes gives one 64-byte bucket, and 0 bytes also gives one.
    const uint64_t n = bytes / BUCKET_BYTES > 0 ? bytes / BUCKET_BYTES : 1;
    const uint64_t want = n * BUCKET_BYTES;
    const uint64_t available = available_memory_bytes();
    if (want > available)
        throw std::invalid_argument("hash table of " + std::to_string(want >> 20) +
                                    " MiB does not fit in the memory available (" +
                                    std::to_string(available >> 20) + " MiB)");
    // Anonymous pages come zeroed (empty entries) and are only backed once touched; huge pages
    // keep the random probes from missing the TLB as well as the cache.
    void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, want, MADV_HUGEPAGE);
#endif
    buckets_ = static_cast<Bucket*>(p);
    n_buckets_ = size_t(n);
}

PerftTable::~PerftTable() {
    // The mapping was made with want = n_buckets_ * BUCKET_BYTES bytes, so the same product unmaps
    // all of it.
    if (buckets_) munmap(buckets_, n_buckets_ * BUCKET_BYTES);
}

}  // namespace qvk::perft
