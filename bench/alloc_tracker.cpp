// Counts the C heap's traffic of the whole benchmark binary: every malloc family call goes
// through these definitions to glibc's own functions, and the usable size of each block is
// added or taken away, so that a benchmark can read the bytes in use, their peak and the number
// of allocations over the part it measures.
#include "alloc_tracker.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<int64_t> in_use{0};
std::atomic<int64_t> peak{0};
std::atomic<int64_t> allocated{0};
std::atomic<int64_t> allocations{0};

void *counted(void *block)
{
    if (!block)
        return block;
    const auto size = static_cast<int64_t>(malloc_usable_size(block));
    const int64_t now = in_use.fetch_add(size, std::memory_order_relaxed) + size;
    allocated.fetch_add(size, std::memory_order_relaxed);
    allocations.fetch_add(1, std::memory_order_relaxed);
    int64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
    return block;
}

void uncounted(void *block)
{
    if (block)
        in_use.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

} // namespace

extern "C" {

void *malloc(size_t size) { return counted(__libc_malloc(size)); }
void *calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
void *realloc(void *pointer, size_t size)
{
    uncounted(pointer);
    void *block = __libc_realloc(pointer, size);
    // A failed realloc keeps the old block.
    return counted(block ? block : (size ? pointer : nullptr));
}
void free(void *pointer)
{
    uncounted(pointer);
    __libc_free(pointer);
}
void *memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void *aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *block = counted(__libc_memalign(alignment, size));
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}

} // extern "C"

HeapTraffic heap_traffic_now()
{
    return HeapTraffic{in_use.load(), peak.load(), allocated.load(), allocations.load()};
}

void heap_peak_reset() { peak.store(in_use.load()); }
