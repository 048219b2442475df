// Block pools for the many small fixed-size records, aligned buffers for numeric arrays,
// and the one gateway to the C heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sx_common.h"

// Set when built under AddressSanitizer, which GCC announces with a macro and clang through
// __has_feature; memory handed back to a pool or an arena is then poisoned, so a use after free
// of a record is caught.
#if defined(__SANITIZE_ADDRESS__)
#define SX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SX_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(SX_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
// ASan only poisons whole granule tails, so small blocks are covered where its 8-byte
// granularity allows.
#define SX_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define SX_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define SX_POISON(address, size) ((void)(address), (void)(size))
#define SX_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// One entry of an allocator's chunk index: an address window and a chunk slot overlapping it.
// The window is kept as the low 31 bits of address >> kChunkWindowBits with the top bit set (0 =
// empty); a lookup confirms the chunk by its address range.
struct ChunkIndexEntry {
    uint32_t window;
    uint32_t slot;
};

constexpr unsigned kChunkWindowBits = 11;

// One slab of equal blocks; the free list is threaded through the free blocks' first bytes.
struct Chunk {
    unsigned char *data;
    uint8_t first_free_block;
    uint8_t num_free_blocks;
};

// Chunk storage comes in slots of this size, which every size class's chunk fits.
constexpr size_t kChunkSlotBytes = 2048;

// All chunk storage lies in one span of address space from arena_base (null until the first
// chunk), in which a record is named by its distance in granules.
constexpr size_t kArenaGranuleBytes = 8;
extern unsigned char *arena_base;
extern size_t arena_bytes;  // of the span

// A reference to a record in chunk storage in 32 bits, used like a pointer to it: the record's
// distance from arena_base in granules, 0 for none (the span begins with a region header, which
// is no record). Records referred to this way start on a granule.
template <class T> struct ArenaRef {
    uint32_t granule;

    ArenaRef() = default;
    ArenaRef(std::nullptr_t) : granule(0) {}
    explicit ArenaRef(T *record) : granule(encode(record)) {}
    ArenaRef &operator=(T *record)
    {
        granule = encode(record);
        return *this;
    }
    operator T *() const
    {
        return granule ? reinterpret_cast<T *>(arena_base + size_t{granule} * kArenaGranuleBytes) : nullptr;
    }
    T *operator->() const { return *this; }

    static uint32_t encode(const T *record)
    {
        if (!record)
            return 0;
        const uintptr_t offset = reinterpret_cast<uintptr_t>(record) - reinterpret_cast<uintptr_t>(arena_base);
        // A record elsewhere, on the stack or the C heap, has no reference.
        SX_ASSERT(offset < arena_bytes && offset % kArenaGranuleBytes == 0);
        return static_cast<uint32_t>(offset / kArenaGranuleBytes);
    }
};
// Gives back a chunk's storage; for tearing a pool down by hand.
void chunk_storage_free(unsigned char *storage);
// Bytes of the regions the chunk storage holds; of those, the bytes of wholly free regions kept
// for later chunks (a pool trim gives them back) and the bytes of the slots chunks occupy.
struct ChunkStorageBytes {
    size_t held;
    size_t idle;
    size_t in_use;
};
ChunkStorageBytes chunk_storage_bytes();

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

// Blocks of one size class handed out a whole chunk at a time, for building many records of
// one kind at once: the pool's bookkeeping is done once per chunk instead of once per block.
// Every block is an ordinary block of the pool and goes back with pool_free; the blocks of the
// last chunk that were not handed out go back with pool_run_finish.
struct PoolRun {
    BlockPool *pool;
    uint32_t size;
    unsigned char *next;  // next block to hand out
    uint32_t left;        // blocks left in the current chunk
};

inline PoolRun pool_run(BlockPool *pool, uint32_t size) { return PoolRun{pool, size, nullptr, 0}; }
// A zeroed block; null when memory ran out.
void *pool_run_calloc(PoolRun *run);
void pool_run_finish(PoolRun *run);

// `count` blocks of one size class laid out in whole chunks and found by their number, so that
// a caller can place records in memory in an order of its choosing (next to related records)
// rather than in the order it fills them. A block is handed out zeroed by pool_blocks_take;
// pool_blocks_release gives back every block that was not. Handed-out blocks are ordinary pool
// blocks and go back with pool_free.
struct PoolBlocks {
    BlockPool *pool;
    uint32_t size;
    uint32_t per_chunk;
    uint32_t count;
    uint32_t num_chunks;  // chunks obtained
    unsigned char **chunks;
    uint8_t *taken;  // per block of the chunks
};

// False (nothing taken) when memory ran out.
bool pool_blocks_init(PoolBlocks *blocks, BlockPool *pool, size_t size, uint32_t count);
void *pool_blocks_take(PoolBlocks *blocks, uint32_t k);
void pool_blocks_release(PoolBlocks *blocks);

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
