// Block pools for the many small fixed-size records, aligned buffers for numeric arrays,
// and the one gateway to the C heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// Set when built under AddressSanitizer, which GCC announces with a macro and clang through
// __has_feature; free pool blocks are then poisoned, so a use after free of a record is caught.
#if defined(__SANITIZE_ADDRESS__)
#define SX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SX_ADDRESS_SANITIZER 1
#endif
#endif

// One entry of an allocator's chunk index: an address window and a chunk slot overlapping it.
struct ChunkIndexEntry {
    uintptr_t window;  // address >> kChunkWindowBits, 0 = empty
    uint32_t slot;
};

constexpr unsigned kChunkWindowBits = 11;

// One slab of equal blocks; the free list is threaded through the free blocks' first bytes.
struct Chunk {
    unsigned char *data;
    uint8_t first_free_block;
    uint8_t num_free_blocks;
};

// All blocks of one size.
struct BlockAllocator {
    uint32_t block_size;
    uint8_t num_blocks;
    uint32_t num_chunks;
    uint32_t max_chunks;
    uint32_t search_start;
    Chunk *chunks;
    Chunk *alloc_chunk;
    Chunk *dealloc_chunk;
    Chunk *empty_chunk;
    // Address index of the chunks, built once frees have to search far: open addressing on the
    // 2 KiB address windows each chunk's storage overlaps. Null while not built.
    struct ChunkIndexEntry *index;
    uint32_t index_capacity;  // a power of two, or 0
    uint32_t index_used;
};

constexpr int kPoolAllocatorCount = 64;
constexpr size_t kPoolMaxBlockSize = 256;

// 64 allocators for block sizes 4, 8, ..., 256 bytes.
struct BlockPool {
    BlockAllocator *allocators;
    std::mutex *lock;
};

// The two process-wide pools; null until pools_create.
extern BlockPool *object_pool;
extern BlockPool *mesh_pool;

// Creates the object pool, then the mesh pool, each only if it does not exist yet.
bool pools_create();

bool pool_create(BlockPool *pool);
void *pool_alloc(BlockPool *pool, size_t size);
void *pool_calloc(BlockPool *pool, size_t size);
void pool_free(BlockPool *pool, void *address, size_t size);
bool pool_trim(BlockPool *pool);

// Typed helpers: records of one kind always come from and go back to the same pool.
template <class T> T *pool_new(BlockPool *pool) { return static_cast<T *>(pool_calloc(pool, sizeof(T))); }
template <class T> void pool_delete(BlockPool *pool, T *record) { pool_free(pool, record, sizeof(T)); }

void *aligned_buffer_alloc(size_t size, size_t align);
void *aligned_buffer_calloc(size_t size, size_t align);
void aligned_buffer_free(void *pointer);

// Every C-heap allocation of the library goes through these, so tests can make them fail.
void *heap_malloc(size_t size);
void *heap_calloc(size_t count, size_t size);
void *heap_realloc(void *pointer, size_t size);
void heap_free(void *pointer);

// Allocation-failure injection for tests: after `successes` more successful heap
// allocations, every further one fails until heap_fail_reset. Thread-safe.
void heap_fail_after(long successes);
// As heap_fail_after, but only `failures` allocations fail; later ones succeed again.
void heap_fail_burst(long successes, long failures);
void heap_fail_reset();

// Product of counts with overflow detection: false when a*b does not fit.
inline bool checked_mul(size_t a, size_t b, size_t *result)
{
    return !__builtin_mul_overflow(a, b, result);
}
