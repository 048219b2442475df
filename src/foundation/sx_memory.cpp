#include "sx_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sx_common.h"


BlockPool *object_pool = nullptr;
BlockPool *mesh_pool = nullptr;
unsigned char *arena_base = nullptr;
size_t arena_bytes = 0;

namespace {

// Injected failures hit the heap allocations numbered [failure_begin, failure_end) since the
// last setting; failure_begin < 0 means no injection.
std::atomic<long> heap_allocations{0};
std::atomic<long> failure_begin{-1};
std::atomic<long> failure_end{0};

bool heap_should_fail()
{
    long begin = failure_begin.load();
    if (begin < 0)
        return false;
    long number = heap_allocations.fetch_add(1);
    return number >= begin && number < failure_end.load();
}

void heap_fail_between(long successes, long end)
{
    failure_begin.store(-1);
    heap_allocations.store(0);
    failure_end.store(end);
    failure_begin.store(successes < 0 ? 0 : successes);
}

uint32_t size_class(size_t size) { return static_cast<uint32_t>((size + 3) / 4 - 1); }

// ---- chunk storage ----
//
// Chunk storage comes in slots of kChunkSlotBytes from regions of kRegionBytes aligned to their
// size, whose first slot holds the region's header. Transparent huge pages can back such a
// region, so building a large mesh faults in and walks few pages, where 2 KiB heap blocks would
// spread it over many; and the chunks taken one after the other lie side by side. Wholly free
// regions are kept for the next mesh, their pages left for the kernel to take back should it
// need them, and return their pages to the system when a pool trims.

constexpr size_t kRegionBytes = size_t{2} << 20;
constexpr uint32_t kRegionSlots = static_cast<uint32_t>(kRegionBytes / kChunkSlotBytes);
constexpr uint32_t kNoSlot = UINT32_MAX;

// ---- the record arena ----
//
// Regions are carved from one span of address space reserved at the first need, so that a
// record can name another by its distance from the span's start in 32 bits (ArenaRef). The span
// costs address space only: a region's pages are committed when it is carved, and a region given
// back returns its pages and is kept for carving again. Under a limit on the address space the
// span takes at most a quarter of it, so that the C heap keeps room for everything else; where
// even that cannot be reserved, a smaller span is, down to kArenaMinBytes.

static_assert(sizeof(size_t) == 8, "the record arena spans more than a 32-bit address space");
constexpr size_t kArenaMaxBytes = kArenaGranuleBytes << 32;
constexpr size_t kArenaMinBytes = 2 * kRegionBytes;
constexpr size_t kArenaMaxRegions = kArenaMaxBytes / kRegionBytes;

struct RecordArena {
    size_t carved = 0;  // regions below this one have been handed out at least once
    // Regions given back, whose pages are returned: one bit per region.
    uint64_t returned[kArenaMaxRegions / 64] = {};
    size_t returned_count = 0;
};

RecordArena record_arena;

// The span to ask for first: the whole one, or a quarter of the address space allowed.
size_t arena_wanted_bytes()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur / 4 >= kArenaMaxBytes)
        return kArenaMaxBytes;
    return static_cast<size_t>(limit.rlim_cur / 4) & ~(kRegionBytes - 1);
}

// Reserves the span, setting arena_base and arena_bytes; false when no span can be had.
bool arena_reserve()
{
    for (size_t bytes = arena_wanted_bytes(); bytes >= kArenaMinBytes; bytes = (bytes / 2) & ~(kRegionBytes - 1)) {
        // A span aligned to the region size is found within one region more.
        void *span = mmap(nullptr, bytes + kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (span == MAP_FAILED)
            continue;
        const uintptr_t start = reinterpret_cast<uintptr_t>(span);
        const uintptr_t aligned = (start + kRegionBytes - 1) & ~(kRegionBytes - 1);
        if (aligned > start)
            munmap(span, aligned - start);
        if (const uintptr_t end = start + bytes + kRegionBytes; end > aligned + bytes)
            munmap(reinterpret_cast<void *>(aligned + bytes), end - aligned - bytes);
        arena_base = reinterpret_cast<unsigned char *>(aligned);
        arena_bytes = bytes;
        return true;
    }
    return false;
}

// Makes a region's pages usable; false when the system refuses them.
bool arena_commit(void *region)
{
    if (mprotect(region, kRegionBytes, PROT_READ | PROT_WRITE) != 0)
        return false;
    SX_UNPOISON(region, kRegionBytes);
#if defined(MADV_HUGEPAGE)
    madvise(region, kRegionBytes, MADV_HUGEPAGE);  // only advice: ordinary pages serve as well
#endif
    return true;
}

// A region of the span: one given back, else the next never carved; null when none is left.
void *arena_region_take(RecordArena &arena)
{
    if (!arena_base && !arena_reserve())
        return nullptr;
    size_t index = arena.carved;
    if (arena.returned_count) {
        size_t word = 0;
        while (!arena.returned[word])
            ++word;
        index = 64 * word + static_cast<size_t>(__builtin_ctzll(arena.returned[word]));
    } else if (index == arena_bytes / kRegionBytes) {
        errno = ENOMEM;  // as the C heap says it
        return nullptr;
    }
    void *region = arena_base + index * kRegionBytes;
    if (!arena_commit(region))
        return nullptr;
    if (index == arena.carved) {
        ++arena.carved;
    } else {
        arena.returned[index / 64] &= ~(uint64_t{1} << (index % 64));
        --arena.returned_count;
    }
    return region;
}

// Returns a region's pages to the system; the region may be carved again.
void arena_region_give_back(RecordArena &arena, void *region)
{
    madvise(region, kRegionBytes, MADV_DONTNEED);
#if defined(SX_ADDRESS_SANITIZER)
    // Left accessible, so that a use of it is reported as a use after free rather than a fault.
    SX_POISON(region, kRegionBytes);
#else
    mprotect(region, kRegionBytes, PROT_NONE);
#endif
    const size_t index = static_cast<size_t>(static_cast<unsigned char *>(region) - arena_base) / kRegionBytes;
    arena.returned[index / 64] |= uint64_t{1} << (index % 64);
    ++arena.returned_count;
}

struct ChunkRegion {
    ChunkRegion *next;  // in the list of regions with a free slot
    ChunkRegion *prev;
    uint32_t live;        // slots in use
    uint32_t untouched;   // first slot never handed out; those above it are free too
    uint32_t first_free;  // freed slot, threaded through the slots' first word; kNoSlot = none
    bool listed;          // in the list of regions with a free slot
};

struct ChunkRegions {
    std::mutex lock;
    ChunkRegion *with_room = nullptr;  // newest first
    // Wholly free regions, kept apart from their own pages so that those stay untouched.
    ChunkRegion **idle = nullptr;
    size_t idle_count = 0;
    size_t idle_capacity = 0;
    size_t held_bytes = 0;
    size_t live_slots = 0;
};

ChunkRegions chunk_regions;

unsigned char *region_slot(ChunkRegion *region, uint32_t slot)
{
    return reinterpret_cast<unsigned char *>(region) + size_t{slot} * kChunkSlotBytes;
}

ChunkRegion *region_of(const void *storage)
{
    return reinterpret_cast<ChunkRegion *>(reinterpret_cast<uintptr_t>(storage) & ~(kRegionBytes - 1));
}

void region_list(ChunkRegions &regions, ChunkRegion *region)
{
    region->prev = nullptr;
    region->next = regions.with_room;
    if (regions.with_room)
        regions.with_room->prev = region;
    regions.with_room = region;
    region->listed = true;
}

void region_unlist(ChunkRegions &regions, ChunkRegion *region)
{
    (region->prev ? region->prev->next : regions.with_room) = region->next;
    if (region->next)
        region->next->prev = region->prev;
    region->listed = false;
}

void region_reset(ChunkRegion *region) { *region = ChunkRegion{nullptr, nullptr, 0, 1, kNoSlot, false}; }

// An idle region, else a new one; null when memory ran out.
ChunkRegion *region_take(ChunkRegions &regions)
{
    if (regions.idle_count) {
        ChunkRegion *region = regions.idle[--regions.idle_count];
        SX_UNPOISON(region, kRegionBytes);
        region_reset(region);
        SX_POISON(region_slot(region, 1), kRegionBytes - kChunkSlotBytes);
        return region;
    }
    void *memory = arena_region_take(record_arena);
    if (!memory)
        return nullptr;
    regions.held_bytes += kRegionBytes;
    auto *region = static_cast<ChunkRegion *>(memory);
    region_reset(region);
    return region;
}

// Storage for one chunk, or null. Counts as one heap allocation for the failure injection.
unsigned char *chunk_storage_alloc()
{
    if (heap_should_fail())
        return nullptr;
    ChunkRegions &regions = chunk_regions;
    std::lock_guard<std::mutex> guard(regions.lock);
    ChunkRegion *region = regions.with_room;
    if (!region) {
        region = region_take(regions);
        if (!region)
            return nullptr;
        region_list(regions, region);
    }
    unsigned char *storage;
    if (region->first_free != kNoSlot) {
        storage = region_slot(region, region->first_free);
        SX_UNPOISON(storage, kChunkSlotBytes);
        std::memcpy(&region->first_free, storage, sizeof(uint32_t));
    } else {
        storage = region_slot(region, region->untouched++);
        SX_UNPOISON(storage, kChunkSlotBytes);
    }
    ++regions.live_slots;
    if (++region->live == kRegionSlots - 1)
        region_unlist(regions, region);
    return storage;
}

} // namespace

void chunk_storage_free(unsigned char *storage)
{
    ChunkRegions &regions = chunk_regions;
    std::lock_guard<std::mutex> guard(regions.lock);
    ChunkRegion *region = region_of(storage);
    const uint32_t slot = static_cast<uint32_t>((storage - region_slot(region, 0)) / kChunkSlotBytes);
    SX_UNPOISON(storage, sizeof(uint32_t));  // a chunk's free blocks may still be poisoned
    std::memcpy(storage, &region->first_free, sizeof(uint32_t));
    SX_POISON(storage + sizeof(uint32_t), kChunkSlotBytes - sizeof(uint32_t));
    region->first_free = slot;
    --regions.live_slots;
    if (!region->listed)
        region_list(regions, region);
    if (--region->live > 0)
        return;
    region_unlist(regions, region);
    if (regions.idle_count == regions.idle_capacity) {
        const size_t capacity = regions.idle_capacity ? 2 * regions.idle_capacity : 64;
        auto *grown = static_cast<ChunkRegion **>(std::realloc(regions.idle, capacity * sizeof(ChunkRegion *)));
        if (!grown) {
            SX_UNPOISON(region, kRegionBytes);
            arena_region_give_back(record_arena, region);
            regions.held_bytes -= kRegionBytes;
            return;
        }
        regions.idle = grown;
        regions.idle_capacity = capacity;
    }
    regions.idle[regions.idle_count++] = region;
    SX_POISON(region, kRegionBytes);
#if defined(MADV_FREE)
    // The kernel may take the pages back; a region taken again is written anew.
    madvise(region, kRegionBytes, MADV_FREE);
#endif
}

ChunkStorageBytes chunk_storage_bytes()
{
    ChunkRegions &regions = chunk_regions;
    std::lock_guard<std::mutex> guard(regions.lock);
    return ChunkStorageBytes{regions.held_bytes, regions.idle_count * kRegionBytes, regions.live_slots * kChunkSlotBytes};
}

namespace {

void chunk_storage_trim()
{
    ChunkRegions &regions = chunk_regions;
    std::lock_guard<std::mutex> guard(regions.lock);
    for (; regions.idle_count; regions.held_bytes -= kRegionBytes) {
        ChunkRegion *region = regions.idle[--regions.idle_count];
        SX_UNPOISON(region, kRegionBytes);
        arena_region_give_back(record_arena, region);
    }
}

bool chunk_init(Chunk *chunk, uint32_t block_size, uint8_t num_blocks)
{
    chunk->data = chunk_storage_alloc();
    if (!chunk->data)
        return false;
    unsigned char *block = chunk->data;
    for (uint8_t i = 0; i < num_blocks; block += block_size) {
        *block = ++i;
        SX_POISON(block + 1, block_size - 1);
    }
    chunk->first_free_block = 0;
    chunk->num_free_blocks = num_blocks;
    return true;
}

void chunk_release(Chunk *chunk, const BlockAllocator *alloc)
{
    SX_ASSERT(chunk->data);
    SX_UNPOISON(chunk->data, static_cast<size_t>(alloc->block_size) * alloc->num_blocks);
    chunk_storage_free(chunk->data);
    chunk->data = nullptr;
}

void *chunk_take(Chunk *chunk, uint32_t block_size)
{
    SX_ASSERT(chunk->num_free_blocks);
    unsigned char *block = chunk->data + static_cast<size_t>(chunk->first_free_block) * block_size;
    SX_UNPOISON(block, block_size);
    chunk->first_free_block = *block;
    --chunk->num_free_blocks;
    return block;
}

void chunk_give(Chunk *chunk, void *address, uint32_t block_size)
{
    unsigned char *pFree = static_cast<unsigned char *>(address);
    SX_ASSERT(address >= chunk->data);
    SX_ASSERT((pFree-chunk->data)%block_size==0);
    *pFree = chunk->first_free_block;
    SX_POISON(pFree + 1, block_size - 1);
    chunk->first_free_block = static_cast<uint8_t>((pFree - chunk->data) / block_size);
    ++chunk->num_free_blocks;
}

bool chunk_holds(const Chunk *chunk, const void *address, const BlockAllocator *alloc)
{
    const unsigned char *p = static_cast<const unsigned char *>(address);
    return chunk->data <= p && p < chunk->data + static_cast<size_t>(alloc->num_blocks) * alloc->block_size;
}

constexpr uint32_t blocks_per_chunk(uint32_t block_size)
{
    const uint32_t blocks = 2048 / block_size;
    return blocks < 8 ? 8 : (blocks > 255 ? 255 : blocks);
}

constexpr bool every_chunk_fits_a_slot()
{
    for (uint32_t size = 4; size <= kPoolMaxBlockSize; size += 4)
        if (size_t{size} * blocks_per_chunk(size) > kChunkSlotBytes)
            return false;
    return true;
}
static_assert(every_chunk_fits_a_slot());

void allocator_init(BlockAllocator *alloc, uint32_t block_size)
{
    *alloc = BlockAllocator{};
    alloc->block_size = block_size;
    alloc->num_blocks = static_cast<uint8_t>(blocks_per_chunk(block_size));
}

// ---- chunk index ----

constexpr uint32_t kIndexedSlotMoving = 0xFFFFFFFFu;
constexpr uint32_t kKeptIndexCapacity = 1024;

uintptr_t first_window(const Chunk *chunk) { return reinterpret_cast<uintptr_t>(chunk->data) >> kChunkWindowBits; }

uintptr_t last_window(const Chunk *chunk, const BlockAllocator *alloc)
{
    size_t bytes = static_cast<size_t>(alloc->block_size) * alloc->num_blocks;
    return (reinterpret_cast<uintptr_t>(chunk->data) + bytes - 1) >> kChunkWindowBits;
}

// Fibonacci hashing: the top bits of the product, so that the consecutive windows of chunks
// allocated one after the other spread over the table instead of filling one run of slots.
uint32_t window_home(uint32_t window, uint32_t capacity)
{
    const int bits = __builtin_ctz(capacity);
    return static_cast<uint32_t>((uint64_t{window} * 0x9E3779B97F4A7C15ull) >> (63 - bits) >> 1);
}

// The stored form of a window: never 0, and distinct for the windows of one chunk.
uint32_t window_key(uintptr_t window) { return static_cast<uint32_t>(window) | 0x80000000u; }

void index_put(BlockAllocator *alloc, uintptr_t window, uint32_t slot)
{
    uint32_t mask = alloc->index_capacity - 1;
    const uint32_t key = window_key(window);
    uint32_t i = window_home(key, alloc->index_capacity);
    while (alloc->index[i].window)
        i = (i + 1) & mask;
    alloc->index[i] = {key, slot};
    ++alloc->index_used;
}

void index_drop(BlockAllocator *alloc)
{
    heap_free(alloc->index);
    alloc->index = nullptr;
    alloc->index_capacity = 0;
    alloc->index_used = 0;
}

// Address windows a chunk's storage can overlap: one more than it spans when it starts
// unaligned.
uint32_t windows_per_chunk(const BlockAllocator *alloc)
{
    size_t bytes = static_cast<size_t>(alloc->block_size) * alloc->num_blocks;
    return static_cast<uint32_t>((bytes - 1) >> kChunkWindowBits) + 2;
}

// (Re)builds the index of all chunks with room for at least twice as many at half load; false
// (and no index) when memory ran out. Sized by windows, not chunks, so that the next additions
// do not rebuild it at once.
bool index_build(BlockAllocator *alloc)
{
    uint64_t capacity = 64;
    while (capacity < 4ull * alloc->num_chunks * windows_per_chunk(alloc))
        capacity *= 2;
    auto *entries = static_cast<ChunkIndexEntry *>(heap_calloc(capacity, sizeof(ChunkIndexEntry)));
    index_drop(alloc);
    if (!entries)
        return false;
    alloc->index = entries;
    alloc->index_capacity = static_cast<uint32_t>(capacity);
    for (uint32_t slot = 0; slot < alloc->num_chunks; ++slot) {
        const Chunk *chunk = &alloc->chunks[slot];
        for (uintptr_t w = first_window(chunk); w <= last_window(chunk, alloc); ++w)
            index_put(alloc, w, slot);
    }
    return true;
}

// Registers the chunk in a new slot; an index that cannot grow is dropped (searches fall back).
void index_add(BlockAllocator *alloc, uint32_t slot)
{
    if (!alloc->index)
        return;
    if (2u * (alloc->index_used + 2) > alloc->index_capacity) {
        index_build(alloc);  // the new slot is already counted in num_chunks
        return;
    }
    const Chunk *chunk = &alloc->chunks[slot];
    for (uintptr_t w = first_window(chunk); w <= last_window(chunk, alloc); ++w)
        index_put(alloc, w, slot);
}

// Removes the entries of the chunk in `slot`, closing the probe gaps behind them.
void index_remove(BlockAllocator *alloc, const Chunk *chunk, uint32_t slot)
{
    if (!alloc->index)
        return;
    uint32_t mask = alloc->index_capacity - 1;
    for (uintptr_t w = first_window(chunk); w <= last_window(chunk, alloc); ++w) {
        const uint32_t key = window_key(w);
        uint32_t i = window_home(key, alloc->index_capacity);
        while (alloc->index[i].window && !(alloc->index[i].window == key && alloc->index[i].slot == slot))
            i = (i + 1) & mask;
        if (!alloc->index[i].window)
            continue;
        alloc->index[i].window = 0;
        --alloc->index_used;
        for (uint32_t j = (i + 1) & mask; alloc->index[j].window; j = (j + 1) & mask) {
            uint32_t home = window_home(alloc->index[j].window, alloc->index_capacity);
            // Move j back into the hole unless its home lies cyclically in (i, j].
            bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (!stays) {
                alloc->index[i] = alloc->index[j];
                alloc->index[j].window = 0;
                i = j;
            }
        }
    }
}

void index_reslot(BlockAllocator *alloc, const Chunk *chunk, uint32_t from, uint32_t to)
{
    if (!alloc->index)
        return;
    uint32_t mask = alloc->index_capacity - 1;
    for (uintptr_t w = first_window(chunk); w <= last_window(chunk, alloc); ++w)
        for (uint32_t i = window_home(window_key(w), alloc->index_capacity); alloc->index[i].window; i = (i + 1) & mask)
            if (alloc->index[i].window == window_key(w) && alloc->index[i].slot == from) {
                alloc->index[i].slot = to;
                break;
            }
}

Chunk *index_find(const BlockAllocator *alloc, const void *address)
{
    const uint32_t key = window_key(reinterpret_cast<uintptr_t>(address) >> kChunkWindowBits);
    uint32_t mask = alloc->index_capacity - 1;
    for (uint32_t i = window_home(key, alloc->index_capacity); alloc->index[i].window; i = (i + 1) & mask)
        if (alloc->index[i].window == key && chunk_holds(&alloc->chunks[alloc->index[i].slot], address, alloc))
            return &alloc->chunks[alloc->index[i].slot];
    return nullptr;
}

// Exchanges the contents of two chunk slots.
void chunk_swap(BlockAllocator *alloc, Chunk *a, Chunk *b)
{
    uint32_t slot_a = static_cast<uint32_t>(a - alloc->chunks), slot_b = static_cast<uint32_t>(b - alloc->chunks);
    index_reslot(alloc, a, slot_a, kIndexedSlotMoving);
    index_reslot(alloc, b, slot_b, slot_a);
    index_reslot(alloc, a, kIndexedSlotMoving, slot_b);
    Chunk swapped = *a;
    *a = *b;
    *b = swapped;
}

// Releases the storage of the final chunk, which must be wholly free.
void chunk_release_last(BlockAllocator *alloc)
{
    Chunk *pLast = alloc->chunks + (alloc->num_chunks - 1);
    SX_ASSERT(pLast->num_free_blocks == alloc->num_blocks);
    index_remove(alloc, pLast, alloc->num_chunks - 1);
    chunk_release(pLast, alloc);
    --alloc->num_chunks;
    if (alloc->search_start > alloc->num_chunks)
        alloc->search_start = alloc->num_chunks;
    // A large index that the chunks have mostly left is given up: appending chunks would keep
    // paying for it, and the next far search builds one of the right size.
    if (alloc->index_capacity > kKeptIndexCapacity && 32ull * alloc->index_used <= alloc->index_capacity)
        index_drop(alloc);
}

void *allocator_alloc(BlockAllocator *alloc)
{
    if (alloc->alloc_chunk && alloc->alloc_chunk->num_free_blocks > 0) {
        if (alloc->alloc_chunk == alloc->empty_chunk)
            alloc->empty_chunk = nullptr;
    } else if (alloc->empty_chunk) {
        alloc->alloc_chunk = alloc->empty_chunk;
        alloc->empty_chunk = nullptr;
    } else {
        uint32_t index = alloc->search_start;
        while (index < alloc->num_chunks && alloc->chunks[index].num_free_blocks == 0)
            ++index;
        if (index < alloc->num_chunks) {
            alloc->alloc_chunk = &alloc->chunks[index];
        } else {
            if (alloc->num_chunks == alloc->max_chunks) {
                uint32_t capacity = alloc->max_chunks ? 2 * alloc->max_chunks : 8;
                Chunk *grown = static_cast<Chunk *>(heap_realloc(alloc->chunks, capacity * sizeof(Chunk)));
                if (!grown)
                    return nullptr;
                alloc->chunks = grown;
                alloc->max_chunks = capacity;
            }
            alloc->dealloc_chunk = alloc->chunks;
            alloc->alloc_chunk = &alloc->chunks[alloc->num_chunks];
            if (!chunk_init(alloc->alloc_chunk, alloc->block_size, alloc->num_blocks)) {
                alloc->alloc_chunk = nullptr;
                return nullptr;
            }
            ++alloc->num_chunks;
            index_add(alloc, alloc->num_chunks - 1);
        }
        alloc->search_start = index;
    }
    return chunk_take(alloc->alloc_chunk, alloc->block_size);
}

// Takes a chunk with every block in use: the kept empty chunk, or a new one appended to the array.
Chunk *allocator_take_chunk(BlockAllocator *alloc)
{
    Chunk *chunk = alloc->empty_chunk;
    if (chunk) {
        alloc->empty_chunk = nullptr;
        SX_UNPOISON(chunk->data, static_cast<size_t>(alloc->block_size) * alloc->num_blocks);
    } else {
        if (alloc->num_chunks == alloc->max_chunks) {
            uint32_t capacity = alloc->max_chunks ? 2 * alloc->max_chunks : 8;
            const ptrdiff_t alloc_slot = alloc->alloc_chunk ? alloc->alloc_chunk - alloc->chunks : -1;
            Chunk *grown = static_cast<Chunk *>(heap_realloc(alloc->chunks, capacity * sizeof(Chunk)));
            if (!grown)
                return nullptr;
            alloc->chunks = grown;
            alloc->max_chunks = capacity;
            alloc->alloc_chunk = alloc_slot >= 0 ? grown + alloc_slot : nullptr;
        }
        alloc->dealloc_chunk = alloc->chunks;
        chunk = &alloc->chunks[alloc->num_chunks];
        chunk->data = chunk_storage_alloc();
        if (!chunk->data)
            return nullptr;
        ++alloc->num_chunks;
        index_add(alloc, alloc->num_chunks - 1);
    }
    chunk->first_free_block = 0;
    chunk->num_free_blocks = 0;
    return chunk;
}

// Vicinity steps after which a free asks the index: neighbouring frees are found at once, while
// frees in an order unrelated to the allocations would otherwise search the whole array.
constexpr uint32_t kVicinityLimit = 4;

// Finds the chunk holding address, searching outwards from the chunk of the last free.
Chunk *find_chunk(BlockAllocator *alloc, const void *address)
{
    if (alloc->num_chunks == 0 || !alloc->dealloc_chunk)
        return nullptr;
    Chunk *first = alloc->chunks;
    Chunk *last = alloc->chunks + (alloc->num_chunks - 1);
    Chunk *down = alloc->dealloc_chunk;
    Chunk *up = alloc->dealloc_chunk < last ? alloc->dealloc_chunk + 1 : nullptr;
    for (uint32_t steps = 0; down || up; ++steps) {
        if (steps == kVicinityLimit && (alloc->index || index_build(alloc)))
            return index_find(alloc, address);
        if (down) {
            if (chunk_holds(down, address, alloc))
                return down;
            down = down > first ? down - 1 : nullptr;
        }
        if (up) {
            if (chunk_holds(up, address, alloc))
                return up;
            up = up < last ? up + 1 : nullptr;
        }
    }
    return nullptr;
}

void allocator_free(BlockAllocator *alloc, void *address)
{
    SX_ASSERT(alloc->dealloc_chunk>=alloc->chunks && alloc->dealloc_chunk<=(alloc->chunks+(alloc->num_chunks-1)));
    Chunk *previous = alloc->dealloc_chunk;
    alloc->dealloc_chunk = find_chunk(alloc, address);
    SX_ASSERT(alloc->dealloc_chunk && alloc->dealloc_chunk->num_free_blocks<alloc->num_blocks);
    // Unchecked caller errors must not break the next, valid free: a foreign address or a block
    // freed twice is ignored.
    if (!alloc->dealloc_chunk) {
        alloc->dealloc_chunk = previous;
        return;
    }
    Chunk *chunk = alloc->dealloc_chunk;
    if (chunk->num_free_blocks >= alloc->num_blocks)
        return;
    chunk_give(chunk, address, alloc->block_size);

    if (chunk->num_free_blocks == alloc->num_blocks) {
        if (alloc->empty_chunk) {
            Chunk *pLast = alloc->chunks + (alloc->num_chunks - 1);
            if (pLast == alloc->dealloc_chunk)
                alloc->dealloc_chunk = alloc->empty_chunk;
            else if (pLast != alloc->empty_chunk)
                chunk_swap(alloc, pLast, alloc->empty_chunk);
            chunk_release_last(alloc);
            if (alloc->alloc_chunk == pLast || !alloc->alloc_chunk || alloc->alloc_chunk->num_free_blocks == 0)
                alloc->alloc_chunk = alloc->dealloc_chunk;
        }
        alloc->empty_chunk = alloc->dealloc_chunk;
    } else if (chunk->num_free_blocks == 1) {
        uint32_t index = static_cast<uint32_t>(chunk - alloc->chunks);
        if (index < alloc->search_start)
            alloc->search_start = index;
    }
}

bool allocator_trim(BlockAllocator *alloc)
{
    if (alloc->empty_chunk) {
        Chunk *last = alloc->chunks + (alloc->num_chunks - 1);
        if (alloc->empty_chunk != last)
            chunk_swap(alloc, last, alloc->empty_chunk);
        chunk_release_last(alloc);
        alloc->empty_chunk = nullptr;
    }
    if (alloc->num_chunks == alloc->max_chunks)
        return false;
    if (alloc->num_chunks > 0) {
        Chunk *shrunk = static_cast<Chunk *>(heap_realloc(alloc->chunks, alloc->num_chunks * sizeof(Chunk)));
        if (shrunk)
            alloc->chunks = shrunk;
        alloc->dealloc_chunk = alloc->chunks;
        alloc->alloc_chunk = alloc->chunks + (alloc->num_chunks - 1);
        if (!shrunk)
            return false;
    } else {
        heap_free(alloc->chunks);
        alloc->chunks = nullptr;
        alloc->alloc_chunk = nullptr;
        alloc->dealloc_chunk = nullptr;
    }
    alloc->max_chunks = alloc->num_chunks;
    return true;
}

BlockPool object_pool_storage;
BlockPool mesh_pool_storage;

} // namespace

void sx_assert_fail(const char *expression, const char *source, int line)
{
    // The source is named as in the library's source tree, without folder or extension:
    // "src/sx_memory".
    const char *dot = std::strrchr(source, '.');
    int length = static_cast<int>(dot ? dot - source : static_cast<std::ptrdiff_t>(std::strlen(source)));
    std::fprintf(stderr, "Sarnix assertion failed: %s, src/%.*s, line %d\n", expression, length, source, line);
    std::fflush(stderr);
    std::abort();
}

bool pool_create(BlockPool *pool)
{
    auto *allocators = static_cast<BlockAllocator *>(heap_malloc(kPoolAllocatorCount * sizeof(BlockAllocator)));
    if (!allocators)
        return false;
    for (int i = 0; i < kPoolAllocatorCount; ++i)
        allocator_init(&allocators[i], 4 * static_cast<uint32_t>(i + 1));
    pool->allocators = allocators;
    static std::mutex locks[2];
    pool->lock = &locks[pool == &mesh_pool_storage ? 1 : 0];
    return true;
}

bool pools_create()
{
    if (!object_pool) {
        if (!pool_create(&object_pool_storage))
            return false;
        object_pool = &object_pool_storage;
    }
    if (!mesh_pool) {
        if (!pool_create(&mesh_pool_storage))
            return false;
        mesh_pool = &mesh_pool_storage;
    }
    return true;
}

void *pool_alloc(BlockPool *pool, size_t size)
{
    SX_ASSERT(size);
    if (size > kPoolMaxBlockSize)
        return heap_malloc(size);
    if (size == 0)
        size = 1;
    BlockAllocator *alloc = &pool->allocators[size_class(size)];
    void *block = allocator_alloc(alloc);
    if (!block && pool_trim(pool))
        block = allocator_alloc(alloc);
    return block;
}

void *pool_calloc(BlockPool *pool, size_t size)
{
    if (size > kPoolMaxBlockSize)
        return heap_calloc(1, size);
    void *block = pool_alloc(pool, size);
    if (block)
        std::memset(block, 0, size);
    return block;
}

void pool_free(BlockPool *pool, void *address, size_t size)
{
    SX_ASSERT(size);
    SX_ASSERT(address);
    if (!address)
        return;
    if (size > kPoolMaxBlockSize) {
        heap_free(address);
        return;
    }
    if (size == 0)
        size = 1;
    allocator_free(&pool->allocators[size_class(size)], address);
}

void *pool_run_calloc(PoolRun *run)
{
    if (run->left == 0) {
        SX_ASSERT(run->size && run->size <= kPoolMaxBlockSize);
        BlockAllocator *alloc = &run->pool->allocators[size_class(run->size)];
        Chunk *chunk = allocator_take_chunk(alloc);
        if (!chunk && pool_trim(run->pool))
            chunk = allocator_take_chunk(alloc);
        if (!chunk)
            return nullptr;
        run->next = chunk->data;
        run->left = alloc->num_blocks;
        // The whole chunk is cleared at once; its blocks are handed out in address order.
        std::memset(run->next, 0, static_cast<size_t>(alloc->block_size) * alloc->num_blocks);
        run->size = alloc->block_size;
    }
    void *block = run->next;
    run->next += run->size;
    --run->left;
    return block;
}

void pool_run_finish(PoolRun *run)
{
    for (; run->left > 0; --run->left, run->next += run->size)
        pool_free(run->pool, run->next, run->size);
    run->next = nullptr;
}

bool pool_blocks_init(PoolBlocks *blocks, BlockPool *pool, size_t size, uint32_t count)
{
    SX_ASSERT(size && size <= kPoolMaxBlockSize);
    BlockAllocator *alloc = &pool->allocators[size_class(size)];
    *blocks = PoolBlocks{pool, alloc->block_size, alloc->num_blocks, count, 0, nullptr, nullptr};
    const uint32_t chunks = static_cast<uint32_t>((uint64_t{count} + alloc->num_blocks - 1) / alloc->num_blocks);
    blocks->chunks = static_cast<unsigned char **>(heap_malloc(size_t{chunks} * sizeof(unsigned char *)));
    blocks->taken = static_cast<uint8_t *>(heap_calloc(size_t{chunks} * alloc->num_blocks, 1));
    bool complete = blocks->chunks && blocks->taken;
    while (complete && blocks->num_chunks < chunks) {
        Chunk *chunk = allocator_take_chunk(alloc);
        if (!chunk && pool_trim(pool))
            chunk = allocator_take_chunk(alloc);
        complete = chunk != nullptr;
        if (complete)
            blocks->chunks[blocks->num_chunks++] = chunk->data;
    }
    if (!complete)
        pool_blocks_release(blocks);
    return complete;
}

void *pool_blocks_take(PoolBlocks *blocks, uint32_t k)
{
    SX_ASSERT(k < blocks->count && !blocks->taken[k]);
    blocks->taken[k] = 1;
    unsigned char *block = blocks->chunks[k / blocks->per_chunk] + size_t{k % blocks->per_chunk} * blocks->size;
    std::memset(block, 0, blocks->size);
    return block;
}

void pool_blocks_release(PoolBlocks *blocks)
{
    for (uint32_t c = 0; c < blocks->num_chunks; ++c)
        for (uint32_t b = 0; b < blocks->per_chunk; ++b)
            if (!blocks->taken || !blocks->taken[size_t{c} * blocks->per_chunk + b])
                pool_free(blocks->pool, blocks->chunks[c] + size_t{b} * blocks->size, blocks->size);
    heap_free(blocks->chunks);
    heap_free(blocks->taken);
    *blocks = PoolBlocks{};
}

bool pool_trim(BlockPool *pool)
{
    bool trimmed = false;
    for (int i = 0; i < kPoolAllocatorCount; ++i)
        trimmed |= allocator_trim(&pool->allocators[i]);
    chunk_storage_trim();
    return trimmed;
}

void *aligned_buffer_alloc(size_t size, size_t align)
{
    SX_ASSERT(align && SX_POWER_OF_2(align));
    if (align == 0 || (align & (align - 1)) != 0)
        return nullptr;
    size_t total;
    if (__builtin_add_overflow(size, align - 1 + sizeof(void *), &total))
        return nullptr;
    unsigned char *raw = static_cast<unsigned char *>(heap_malloc(total));
    if (!raw)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void *);
    start = (start + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
    unsigned char *result = reinterpret_cast<unsigned char *>(start);
    std::memcpy(result - sizeof(void *), &raw, sizeof(void *));
    if (size >= align - 1)
        std::memset(result + size - (align - 1), 0, align - 1);
    return result;
}

void *aligned_buffer_calloc(size_t size, size_t align)
{
    void *buffer = aligned_buffer_alloc(size, align);
    if (buffer)
        std::memset(buffer, 0, size);
    return buffer;
}

void aligned_buffer_free(void *pointer)
{
    if (!pointer)
        return;
    void *raw;
    std::memcpy(&raw, static_cast<unsigned char *>(pointer) - sizeof(void *), sizeof(void *));
    heap_free(raw);
}

namespace {

// Large blocks are advised onto transparent huge pages: the working arrays of a large mesh are
// read in an order that would miss a 4 KiB page's translation at almost every step.
constexpr size_t kHugeAdviceBytes = size_t{8} << 20;

void *advise_huge(void *block, size_t size)
{
#if defined(MADV_HUGEPAGE)
    if (block && size >= kHugeAdviceBytes) {
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kRegionBytes - 1) & ~(kRegionBytes - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kRegionBytes - 1);
        if (end > begin)
            madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    return block;
}

} // namespace

void *heap_malloc(size_t size) { return heap_should_fail() ? nullptr : advise_huge(std::malloc(size ? size : 1), size); }
void *heap_calloc(size_t count, size_t size)
{
    if (heap_should_fail())
        return nullptr;
    size_t bytes = 0;
    void *block = std::calloc(count ? count : 1, size ? size : 1);
    return checked_mul(count, size, &bytes) ? advise_huge(block, bytes) : block;
}
void *heap_realloc(void *pointer, size_t size)
{
    return heap_should_fail() ? nullptr : advise_huge(std::realloc(pointer, size ? size : 1), size);
}
void heap_free(void *pointer) { std::free(pointer); }

void heap_fail_after(long successes) { heap_fail_between(successes, LONG_MAX); }
void heap_fail_burst(long successes, long failures)
{
    long begin = successes < 0 ? 0 : successes;
    heap_fail_between(begin, failures > LONG_MAX - begin ? LONG_MAX : begin + failures);
}
void heap_fail_reset() { failure_begin.store(-1); }
