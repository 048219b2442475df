/*
 * Tests the small-block pool allocator, the chunk storage beneath it, aligned buffers and injected
 * heap failures, mostly by reading the allocator's own fields after a request. Sizes up to 256
 * bytes go to an allocator picked by the size rounded up to 4 bytes, which hands out blocks from
 * its chunks; larger sizes go straight to the heap. The fixture gives a test a fresh pool, but the
 * storage byte counts and the injected failures belong to the whole process, so storage tests trim
 * first and compare with a starting count. Death tests run a misuse in a child process and match
 * the assertion text.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "sx_memory.h"

namespace {

// Each test gets a pool of its own, so chunk counts do not depend on other tests.
class BlockPools : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pool_create(&pool)); }
    void TearDown() override
    {
        // An armed failure outlasts a test that ends without its own reset, as
        // FullAllocatorServesFreedBlocksWithoutTheHeap does, and would make heap calls in the next
        // test fail.
        heap_fail_reset();
        // Pools are never destroyed by the library; hand everything back by hand.
        for (int i = 0; i < kPoolAllocatorCount; ++i) {
            BlockAllocator &a = pool.allocators[i];
            // Chunk storage goes first, because its addresses are held in the chunk array freed
            // below. Blocks still handed out go with their chunk, so a test may end without
            // freeing what it took.
            for (uint32_t c = 0; c < a.num_chunks; ++c)
                chunk_storage_free(a.chunks[c].data);
            heap_free(a.chunks);
            heap_free(a.index);
        }
        heap_free(pool.allocators);
    }
    // Rounds size up to a multiple of 4 and numbers the classes from 0: size 10 gives 13 / 4 - 1 =
    // 2, the 12-byte class. Size must be 1 to 256; 0 would wrap to a huge index.
    BlockAllocator &allocator_for(size_t size) { return pool.allocators[(size + 3) / 4 - 1]; }
    // Index of the chunk holding block, or -1.
    static int chunk_of(const BlockAllocator &a, const void *block)
    {
        const auto *p = static_cast<const unsigned char *>(block);
        // A plain scan of the address ranges that does not use the allocator's own index, so it
        // can check the allocator independently. The result holds only until a chunk is released,
        // since a release can move another chunk into the freed slot.
        for (uint32_t c = 0; c < a.num_chunks; ++c)
            if (a.chunks[c].data <= p && p < a.chunks[c].data + size_t{a.num_blocks} * a.block_size)
                return static_cast<int>(c);
        return -1;
    }
    std::vector<void *> take(size_t size, int count)
    {
        std::vector<void *> blocks;
        for (int i = 0; i < count; ++i) {
            blocks.push_back(pool_alloc(&pool, size));
            // A fatal ASSERT is not allowed in a function that returns a value, so a failed
            // request is recorded and its null stays in the list.
            EXPECT_NE(blocks.back(), nullptr);
        }
        return blocks;
    }
    BlockPool pool{};
};

// Works on the global pools rather than the fixture's. A second pools_create must succeed and keep
// both pointers, since blocks may already have been taken from those pools.
TEST(Pools, CreatedOnceAndDistinct)
{
    ASSERT_TRUE(pools_create());
    BlockPool *objects = object_pool, *meshes = mesh_pool;
    ASSERT_NE(objects, nullptr);
    ASSERT_NE(meshes, nullptr);
    EXPECT_NE(objects, meshes);
    ASSERT_TRUE(pools_create());
    EXPECT_EQ(object_pool, objects);
    EXPECT_EQ(mesh_pool, meshes);
}

TEST_F(BlockPools, AllocatorsCoverSizeClassesOfAboutTwoKilobytes)
{
    struct Case {
        uint32_t block_size;
        uint32_t blocks;
    };
    // The expected count is 2048 / block_size rounded down and capped at 255: 12 bytes give 170
    // and 20 give 102, while 4 and 8 bytes would give 512 and 256 and are held to 255.
    const Case cases[] = {{4, 255}, {8, 255}, {12, 170}, {16, 128}, {20, 102}, {128, 16}, {252, 8}, {256, 8}};
    for (const Case &c : cases) {
        const BlockAllocator &a = pool.allocators[c.block_size / 4 - 1];
        EXPECT_EQ(a.block_size, c.block_size);
        EXPECT_EQ(a.num_blocks, c.blocks) << c.block_size;
        // A new allocator holds no chunk and no chunk array; both come with the first request.
        EXPECT_EQ(a.num_chunks, 0u);
        EXPECT_EQ(a.chunks, nullptr);
    }
}

TEST_F(BlockPools, RequestsRoundUpToTheirSizeClass)
{
    struct Case {
        size_t request;
        uint32_t block_size;
    };
    // The pairs sit on both sides of a class boundary: 4 still fits the 4-byte class, 5 moves to
    // the 8-byte one, and 256 is the last size the pool serves.
    const Case cases[] = {{1, 4}, {2, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}, {10, 12}, {255, 256}, {256, 256}};
    for (const Case &c : cases) {
        BlockAllocator &a = pool.allocators[c.block_size / 4 - 1];
        void *block = pool_alloc(&pool, c.request);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(chunk_of(a, block), 0) << c.request;
        EXPECT_EQ(a.alloc_chunk->num_free_blocks, a.num_blocks - 1u) << c.request;
        // Giving the block back leaves the class with one wholly free chunk, so the next case of
        // the same class, such as 2 after 1, again sees exactly one block missing.
        pool_free(&pool, block, c.request);
        EXPECT_EQ(a.alloc_chunk->num_free_blocks, a.num_blocks) << c.request;
    }
}

TEST_F(BlockPools, RequestAbove256BytesBypassesThePool)
{
    // 257 is the first size past the largest class. Both blocks must be freed with the size they
    // were requested with, since the size decides between pool and heap.
    void *big = pool_alloc(&pool, 257);
    void *cleared = pool_calloc(&pool, 1000);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(cleared, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(static_cast<unsigned char *>(cleared)[i], 0) << i;
    for (int i = 0; i < kPoolAllocatorCount; ++i)
        EXPECT_EQ(pool.allocators[i].num_chunks, 0u);
    // A pool free would find no chunk and stop on an assertion.
    pool_free(&pool, big, 257);
    pool_free(&pool, cleared, 1000);
}

// Shows that clearing stops at the requested size, not at the class size. A request for 10 bytes
// gets the 12-byte block just freed, so its last two bytes must still hold the old 0xAB pattern.
TEST_F(BlockPools, CallocClearsExactlyTheRequestedBytes)
{
    auto *block = static_cast<unsigned char *>(pool_alloc(&pool, 12));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 12);
    pool_free(&pool, block, 12);
    auto *again = static_cast<unsigned char *>(pool_calloc(&pool, 10));
    // Asserted, not expected: the checks on stale bytes below mean nothing unless this is the very
    // block that was filled.
    ASSERT_EQ(again, block);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(again[i], 0) << i;
    EXPECT_EQ(again[10], 0xAB);
    EXPECT_EQ(again[11], 0xAB);
}

TEST_F(BlockPools, BlocksOfAChunkAreDistinctAndInOrder)
{
    BlockAllocator &a = allocator_for(12);
    // 170 blocks of 12 bytes use up the first chunk exactly, so block i must start at byte i * 12
    // and no second chunk may appear.
    std::vector<void *> blocks = take(12, a.num_blocks);
    ASSERT_EQ(a.num_chunks, 1u);
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(blocks[i], a.chunks[0].data + i * 12) << i;
    EXPECT_EQ(a.chunks[0].num_free_blocks, 0);
}

TEST_F(BlockPools, FreedBlockIsHandedOutNext)
{
    // Freed blocks come back last in, first out: 3 and then 1 are freed, so 1 is handed out before
    // 3, and both before the never used blocks behind them.
    std::vector<void *> blocks = take(16, 5);
    pool_free(&pool, blocks[3], 16);
    pool_free(&pool, blocks[1], 16);
    EXPECT_EQ(pool_alloc(&pool, 16), blocks[1]);
    EXPECT_EQ(pool_alloc(&pool, 16), blocks[3]);
}

TEST_F(BlockPools, SecondWhollyFreeChunkIsReleased)
{
    BlockAllocator &a = allocator_for(16);
    // 128 blocks fill chunk 0 and the 129th opens chunk 1, so chunk 1 can be emptied with a single
    // free.
    std::vector<void *> blocks = take(16, 129);
    ASSERT_EQ(a.num_chunks, 2u);
    ASSERT_EQ(chunk_of(a, blocks[128]), 1);
    pool_free(&pool, blocks[128], 16);
    EXPECT_EQ(a.num_chunks, 2u);
    EXPECT_EQ(a.empty_chunk, &a.chunks[1]);
    // The last of these frees leaves two wholly free chunks. An allocator keeps at most one, so
    // one is released, and the survivor must sit in slot 0 with empty_chunk pointing there.
    for (int i = 0; i < 128; ++i)
        pool_free(&pool, blocks[i], 16);
    EXPECT_EQ(a.num_chunks, 1u);
    ASSERT_NE(a.empty_chunk, nullptr);
    EXPECT_EQ(a.empty_chunk, &a.chunks[0]);
    EXPECT_EQ(a.chunks[0].num_free_blocks, 128);
    // The kept chunk serves the next request without a new chunk.
    EXPECT_EQ(chunk_of(a, pool_alloc(&pool, 16)), 0);
    EXPECT_EQ(a.num_chunks, 1u);
    // Once a block is taken from the kept chunk it is no longer wholly free, so the pointer to it
    // must be cleared.
    EXPECT_EQ(a.empty_chunk, nullptr);
}

TEST_F(BlockPools, ReleaseMovesLastChunkIntoTheFreedSlot)
{
    // Chunks 0, 1, 2 full; emptying 0 keeps it, emptying 1 releases the last chunk's slot, and
    // chunk 2's blocks must stay valid after the move.
    BlockAllocator &a = allocator_for(256);
    // A 256-byte class has 8 blocks to a chunk, so blocks 0 to 7, 8 to 15 and 16 to 23 fill chunks
    // 0, 1 and 2.
    std::vector<void *> blocks = take(256, 24);
    ASSERT_EQ(a.num_chunks, 3u);
    for (int i = 0; i < 16; ++i)
        pool_free(&pool, blocks[i], 256);
    EXPECT_EQ(a.num_chunks, 2u);
    for (int i = 16; i < 24; ++i)
        EXPECT_GE(chunk_of(a, blocks[i]), 0) << i;
    // Frees the moved chunk's blocks through the normal path, which fails if a lookup still
    // expects the chunk in its old slot.
    for (int i = 16; i < 24; ++i)
        pool_free(&pool, blocks[i], 256);
    EXPECT_EQ(a.num_chunks, 1u);
    EXPECT_EQ(a.chunks[0].num_free_blocks, 8);
}

TEST_F(BlockPools, SearchFindsTheLowestChunkWithAFreeBlock)
{
    BlockAllocator &a = allocator_for(16);
    std::vector<void *> blocks = take(16, 4 * 128);
    ASSERT_EQ(a.num_chunks, 4u);
    // The higher chunk is freed into first, so search_start has to move down again on the second
    // free, from chunk 2 to chunk 1.
    pool_free(&pool, blocks[2 * 128 + 5], 16);
    pool_free(&pool, blocks[1 * 128 + 7], 16);
    EXPECT_EQ(a.search_start, 1u);
    EXPECT_EQ(pool_alloc(&pool, 16), blocks[1 * 128 + 7]);
    EXPECT_EQ(pool_alloc(&pool, 16), blocks[2 * 128 + 5]);
    EXPECT_EQ(a.num_chunks, 4u);
    // The five free requests are now used up: all four chunks are full again, so this one must
    // append a chunk at index 4 instead of reusing a slot.
    void *fresh = pool_alloc(&pool, 16);
    EXPECT_EQ(a.num_chunks, 5u);
    EXPECT_EQ(chunk_of(a, fresh), 4);
}

TEST_F(BlockPools, FreeFindsChunksOnBothSidesOfTheLastFree)
{
    BlockAllocator &a = allocator_for(64);
    std::vector<void *> blocks = take(64, 6 * 32);
    ASSERT_EQ(a.num_chunks, 6u);
    // The order jumps down, up and down again from the chunk of the previous free, so a lookup
    // that searched in one direction only would miss some. Each chunk gets one free block and
    // stays in use.
    for (int c : {3, 0, 5, 2, 4, 1}) {
        pool_free(&pool, blocks[c * 32 + 1], 64);
        EXPECT_EQ(a.dealloc_chunk, &a.chunks[c]);
        EXPECT_EQ(a.chunks[c].num_free_blocks, 1);
    }
}

TEST_F(BlockPools, ChunkArrayDoublesFromEight)
{
    BlockAllocator &a = allocator_for(256);
    std::vector<uint32_t> capacities;
    for (int chunk = 0; chunk < 17; ++chunk) {
        // Eight blocks of 256 bytes fill exactly one chunk, so each pass adds one. The array grows
        // at chunks 1, 9 and 17, which gives the capacities 8, 16 and 32.
        take(256, 8);
        if (capacities.empty() || capacities.back() != a.max_chunks)
            capacities.push_back(a.max_chunks);
    }
    EXPECT_EQ(a.num_chunks, 17u);
    EXPECT_EQ(capacities, (std::vector<uint32_t>{8, 16, 32}));
}

TEST_F(BlockPools, TrimReleasesEmptyChunkAndShrinksArray)
{
    BlockAllocator &a = allocator_for(32);
    std::vector<void *> blocks = take(32, 64 + 1);
    ASSERT_EQ(a.num_chunks, 2u);
    ASSERT_EQ(a.max_chunks, 8u);
    // Leaves chunk 0 with one free block and chunk 1 wholly free, so the trim may release only
    // chunk 1.
    pool_free(&pool, blocks[0], 32);
    pool_free(&pool, blocks[64], 32);
    ASSERT_NE(a.empty_chunk, nullptr);
    EXPECT_TRUE(pool_trim(&pool));
    EXPECT_EQ(a.num_chunks, 1u);
    // The array shrinks from 8 entries to 1 and may move, so alloc_chunk and dealloc_chunk must
    // both point into the new array.
    EXPECT_EQ(a.max_chunks, 1u);
    EXPECT_EQ(a.empty_chunk, nullptr);
    EXPECT_EQ(a.dealloc_chunk, &a.chunks[0]);
    EXPECT_EQ(a.alloc_chunk, &a.chunks[0]);
    // A trim returns true only if it gave something back; the second one finds nothing left to
    // release.
    EXPECT_FALSE(pool_trim(&pool));
    EXPECT_EQ(pool_alloc(&pool, 32), blocks[0]);
}

TEST_F(BlockPools, TrimOfAWhollyFreeAllocatorDropsItsArray)
{
    BlockAllocator &a = allocator_for(8);
    // One request and its free leave a single wholly free chunk, the only one of its class, so
    // after the trim no chunk remains for the pointers to name.
    pool_free(&pool, pool_alloc(&pool, 8), 8);
    EXPECT_TRUE(pool_trim(&pool));
    EXPECT_EQ(a.num_chunks, 0u);
    EXPECT_EQ(a.max_chunks, 0u);
    EXPECT_EQ(a.chunks, nullptr);
    EXPECT_EQ(a.alloc_chunk, nullptr);
    EXPECT_EQ(a.dealloc_chunk, nullptr);
    // Shows that the allocator starts again from its empty state after losing its array.
    EXPECT_NE(pool_alloc(&pool, 8), nullptr);
    EXPECT_EQ(a.num_chunks, 1u);
}

TEST_F(BlockPools, FailedAllocationTrimsAndRetriesOnce)
{
    // An empty chunk kept in the 16-byte class; the 32-byte class has nothing yet.
    BlockAllocator &spare = allocator_for(16);
    pool_free(&pool, pool_alloc(&pool, 16), 16);
    ASSERT_EQ(spare.num_chunks, 1u);
    // The next heap call fails and the ones after it succeed. The pool then trims, which releases
    // the spare chunk of the other class, and its retry gets the memory.
    heap_fail_burst(0, 1);
    void *block = pool_alloc(&pool, 32);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(spare.num_chunks, 0u);
    EXPECT_EQ(allocator_for(32).num_chunks, 1u);
}

TEST_F(BlockPools, FailedAllocationWithNothingToTrimFails)
{
    BlockAllocator &a = allocator_for(32);
    // Only one heap call fails, so a retry would succeed. The null result shows that the pool does
    // not retry when the trim had nothing to release.
    heap_fail_burst(0, 1);
    EXPECT_EQ(pool_alloc(&pool, 32), nullptr);
    heap_fail_reset();
    EXPECT_EQ(a.num_chunks, 0u);
    EXPECT_EQ(a.alloc_chunk, nullptr);
}

TEST_F(BlockPools, ExhaustedHeapLeavesAllocatorUsable)
{
    // Fails at the array growth, then at the chunk storage.
    BlockAllocator &spare = allocator_for(16);
    pool_free(&pool, pool_alloc(&pool, 16), 16);
    BlockAllocator &a = allocator_for(32);
    // With 0 successes the first heap call fails, with 1 the second. The failure stays armed, so
    // the retry after the trim fails too, and a half-built chunk must not be counted in either
    // round.
    for (long successes : {0L, 1L}) {
        heap_fail_after(successes);
        EXPECT_EQ(pool_alloc(&pool, 32), nullptr) << successes;
        heap_fail_reset();
        EXPECT_EQ(a.num_chunks, 0u);
        EXPECT_EQ(a.alloc_chunk, nullptr);
    }
    // The failed requests trimmed the pool, so the other class lost its spare chunk although no
    // memory was gained by it.
    EXPECT_EQ(spare.num_chunks, 0u);
    void *block = pool_alloc(&pool, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(chunk_of(a, block), 0);
    pool_free(&pool, block, 32);
}

TEST_F(BlockPools, FullAllocatorServesFreedBlocksWithoutTheHeap)
{
    // 2048 / 40 is 51, so the class is exactly full and freeing block 20 leaves one block to hand
    // out without a heap call.
    std::vector<void *> blocks = take(40, 51);
    pool_free(&pool, blocks[20], 40);
    heap_fail_after(0);
    EXPECT_EQ(pool_alloc(&pool, 40), blocks[20]);
    // The class is full again and needs a new chunk, which the armed heap refuses; 300 bytes never
    // reach the pool and fail at the heap itself. TearDown lifts the failure.
    EXPECT_EQ(pool_alloc(&pool, 40), nullptr);
    EXPECT_EQ(pool_alloc(&pool, 300), nullptr);
    EXPECT_EQ(pool_calloc(&pool, 300), nullptr);
}

// Frees in an order unrelated to the allocations (a mesh torn down after its lists were
// reordered) find their chunks through the address index; the allocator stays consistent
// through chunk releases and swaps, and every block is accounted for.
TEST_F(BlockPools, FreesInRandomOrderKeepEveryChunkFindable)
{
    for (size_t size : {4, 12, 16, 100, 256}) {
        const BlockAllocator &a = allocator_for(size);
        // Seeding with the size gives each class its own shuffle that repeats from run to run.
        std::mt19937 random(static_cast<unsigned>(size));
        std::vector<void *> blocks = take(size, 40 * a.num_blocks);
        std::shuffle(blocks.begin(), blocks.end(), random);
        for (size_t i = 0; i < blocks.size() / 2; ++i)
            pool_free(&pool, blocks[i], size);
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 2));
        // After frees this scattered the allocator must have built its address index.
        EXPECT_NE(a.index, nullptr) << size;
        std::vector<void *> more = take(size, 10 * a.num_blocks);
        blocks.insert(blocks.end(), more.begin(), more.end());
        std::shuffle(blocks.begin(), blocks.end(), random);
        uint32_t free_blocks = 0;
        for (uint32_t c = 0; c < a.num_chunks; ++c)
            free_blocks += a.chunks[c].num_free_blocks;
        // Capacity minus free blocks must equal the blocks still held here, whichever chunks were
        // released or swapped on the way.
        EXPECT_EQ(size_t{a.num_chunks} * a.num_blocks - free_blocks, blocks.size()) << size;
        for (void *block : blocks) {
            ASSERT_GE(chunk_of(a, block), 0);
            pool_free(&pool, block, size);
        }
        ASSERT_EQ(a.num_chunks, 1u) << size;
        EXPECT_EQ(a.chunks[0].num_free_blocks, a.num_blocks);
        // Only the kept empty chunk is still indexed: one entry per address window it overlaps.
        uintptr_t first = reinterpret_cast<uintptr_t>(a.chunks[0].data) >> kChunkWindowBits;
        // The last byte counts, not the end address: a chunk that ends exactly on a window
        // boundary does not overlap the next window.
        uintptr_t last = (reinterpret_cast<uintptr_t>(a.chunks[0].data) + size_t{a.num_blocks} * a.block_size - 1) >>
                         kChunkWindowBits;
        EXPECT_EQ(a.index_used, last - first + 1) << size;
    }
}

// Blocks taken a chunk at a time: runs hand out zeroed blocks in address order, numbered blocks
// lie where their number says, and what was not handed out goes back, so the allocator ends as
// it began.
TEST_F(BlockPools, RunsAndNumberedBlocksComeInWholeChunksAndGiveBackTheRest)
{
    for (size_t size : {4, 24, 160, 256}) {
        const BlockAllocator &a = allocator_for(size);
        PoolRun run = pool_run(&pool, static_cast<uint32_t>(size));
        std::vector<unsigned char *> blocks;
        // Three blocks more than one chunk holds, so the run has to open a second chunk midway.
        for (uint32_t i = 0; i < a.num_blocks + 3u; ++i) {
            auto *block = static_cast<unsigned char *>(pool_run_calloc(&run));
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char c) { return c == 0; }));
            // The pattern shows up in a later zero check if two blocks overlap, and it leaves
            // dirty memory for the numbered blocks to clear.
            std::memset(block, 0xAB, size);
            blocks.push_back(block);
        }
        EXPECT_EQ(blocks[1], blocks[0] + a.block_size);
        EXPECT_EQ(a.num_chunks, 2u) << size;
        pool_run_finish(&run);
        // Two chunks hold 2n blocks and n + 3 were handed out, so n - 3 go back: for 256 bytes, 16
        // - 11 = 5.
        EXPECT_EQ(a.chunks[1].num_free_blocks + a.chunks[0].num_free_blocks, a.num_blocks - 3u) << size;

        PoolBlocks numbered{};
        const uint32_t count = a.num_blocks + 5;
        ASSERT_TRUE(pool_blocks_init(&numbered, &pool, size, count));
        // Numbers may be taken in any order. Block number n is the first of the second chunk, so
        // it must lie one chunk after block 0.
        auto *second = static_cast<unsigned char *>(pool_blocks_take(&numbered, 1));
        auto *first = static_cast<unsigned char *>(pool_blocks_take(&numbered, 0));
        auto *later = static_cast<unsigned char *>(pool_blocks_take(&numbered, a.num_blocks));
        EXPECT_EQ(second, first + a.block_size);
        EXPECT_EQ(chunk_of(a, later), chunk_of(a, first) + 1);
        EXPECT_TRUE(std::all_of(second, second + size, [](unsigned char c) { return c == 0; }));
        // Gives back only the numbers not taken; the three taken blocks now belong to the caller
        // and are freed one by one.
        pool_blocks_release(&numbered);
        for (unsigned char *block : {first, second, later})
            pool_free(&pool, block, size);
        for (unsigned char *block : blocks)
            pool_free(&pool, block, size);
        uint32_t free_blocks = 0;
        for (uint32_t c = 0; c < a.num_chunks; ++c)
            free_blocks += a.chunks[c].num_free_blocks;
        EXPECT_EQ(free_blocks, size_t{a.num_chunks} * a.num_blocks) << size;
        EXPECT_EQ(a.num_chunks, 1u) << size;
    }
}

// Running out of memory at any point of taking the chunks takes nothing.
TEST_F(BlockPools, NumberedBlocksWithoutMemoryTakeNothing)
{
    const BlockAllocator &a = allocator_for(64);
    bool succeeded = false;
    // Allows one more successful heap call on each pass, so the failure moves through each step of
    // taking ten chunks. The bound of 100 ends the loop if it never succeeds.
    for (long successes = 0; !succeeded && successes < 100; ++successes) {
        PoolBlocks numbered{};
        heap_fail_after(successes);
        succeeded = pool_blocks_init(&numbered, &pool, 64, 10u * a.num_blocks);
        heap_fail_reset();
        if (succeeded) {
            EXPECT_GE(a.num_chunks, 10u);
            pool_blocks_release(&numbered);
        } else {
            EXPECT_EQ(numbered.chunks, nullptr);
        }
        uint32_t free_blocks = 0;
        for (uint32_t c = 0; c < a.num_chunks; ++c)
            free_blocks += a.chunks[c].num_free_blocks;
        // On failure and after a release alike, every block must be free again; at most one wholly
        // free chunk may remain.
        EXPECT_EQ(free_blocks, size_t{a.num_chunks} * a.num_blocks) << successes;
        EXPECT_LE(a.num_chunks, 1u) << successes;
    }
    EXPECT_TRUE(succeeded);
}

// Chunk storage outlives its chunks: regions left wholly free are kept for the next chunks and
// given back to the heap by a trim, and no chunk's storage straddles two slots.
TEST_F(BlockPools, WhollyFreeStorageRegionsAreKeptUntilATrim)
{
    // The byte counts are not per pool, so idle regions left by earlier tests are given back first
    // and later values are compared with this start.
    pool_trim(&pool);
    const ChunkStorageBytes start = chunk_storage_bytes();
    EXPECT_EQ(start.idle, 0u);
    const BlockAllocator &a = allocator_for(256);
    PoolBlocks numbered{};
    ASSERT_TRUE(pool_blocks_init(&numbered, &pool, 256, 3000u * a.num_blocks));
    for (uint32_t c = 0; c < a.num_chunks; ++c) {
        // The offset within its slot plus the chunk's size must not pass the slot's end, otherwise
        // the storage would straddle two slots.
        const auto offset = reinterpret_cast<uintptr_t>(a.chunks[c].data) % kChunkSlotBytes;
        ASSERT_LE(offset + size_t{a.num_blocks} * a.block_size, kChunkSlotBytes) << c;
    }
    const ChunkStorageBytes taken = chunk_storage_bytes();
    EXPECT_EQ(taken.in_use - start.in_use, size_t{a.num_chunks} * kChunkSlotBytes);
    EXPECT_GE(taken.held, 3000u * kChunkSlotBytes);
    pool_blocks_release(&numbered);
    const ChunkStorageBytes released = chunk_storage_bytes();
    // Releasing the blocks moves bytes from in use to idle but leaves the held total alone; only
    // the trim below lowers it.
    EXPECT_EQ(released.held, taken.held);
    EXPECT_GT(released.idle, 0u);
    pool_trim(&pool);
    EXPECT_EQ(a.num_chunks, 0u);
    const ChunkStorageBytes trimmed = chunk_storage_bytes();
    EXPECT_EQ(trimmed.idle, 0u);
    EXPECT_EQ(trimmed.held, start.held);
    EXPECT_EQ(trimmed.in_use, start.in_use);
}

// Regions a trim gave back are carved again before any new part of the span, and their pages
// can be written anew; every chunk lies in the span that arena references count from.
TEST_F(BlockPools, RegionsGivenBackByATrimServeTheNextChunks)
{
    pool_trim(&pool);
    const BlockAllocator &a = allocator_for(256);
    const uint32_t count = 3000u * a.num_blocks;
    // Reads the chunk array on each call, so the second use sees the chunks taken after the trim.
    // A set is compared because the same slots may come back in another order.
    auto chunk_addresses = [&a] {
        std::set<const unsigned char *> addresses;
        for (uint32_t c = 0; c < a.num_chunks; ++c)
            addresses.insert(a.chunks[c].data);
        return addresses;
    };
    PoolBlocks first{};
    ASSERT_TRUE(pool_blocks_init(&first, &pool, 256, count));
    const std::set<const unsigned char *> first_addresses = chunk_addresses();
    for (const unsigned char *data : first_addresses) {
        ASSERT_GE(data, arena_base);
        ASSERT_LT(static_cast<size_t>(data - arena_base), arena_bytes);
    }
    struct Record {
        double value;
    };
    // The last number lies in the last chunk, far from the start of the records, which makes it a
    // good test of the round trip through a reference. Null must survive the same trip.
    auto *record = static_cast<Record *>(pool_blocks_take(&first, count - 1));
    EXPECT_EQ(static_cast<Record *>(ArenaRef<Record>(record)), record);
    EXPECT_EQ(static_cast<Record *>(ArenaRef<Record>(nullptr)), nullptr);
    pool_free(&pool, record, 256);
    pool_blocks_release(&first);
    pool_trim(&pool);
    const ChunkStorageBytes trimmed = chunk_storage_bytes();

    PoolBlocks second{};
    ASSERT_TRUE(pool_blocks_init(&second, &pool, 256, count));
    EXPECT_EQ(chunk_addresses(), first_addresses);
    std::vector<void *> blocks(count);
    for (uint32_t k = 0; k < count; ++k) {
        // Taking every number leaves the release below nothing to return, so each block is freed
        // by hand. Writing all 256 bytes touches every page that the earlier trim gave back.
        blocks[k] = pool_blocks_take(&second, k);
        std::memset(blocks[k], 0xA5, 256);
    }
    pool_blocks_release(&second);
    for (void *block : blocks)
        pool_free(&pool, block, 256);
    pool_trim(&pool);
    EXPECT_EQ(chunk_storage_bytes().held, trimmed.held);
}

TEST(HeapFailureInjection, FailsAfterTheGivenSuccessesUntilReset)
{
    // malloc, calloc and realloc draw on one shared count: the first two calls use it up, then
    // calls of any kind fail until the reset.
    heap_fail_after(2);
    void *a = heap_malloc(8);
    void *b = heap_calloc(2, 8);
    void *c = heap_malloc(8);
    void *d = heap_realloc(nullptr, 8);
    heap_fail_reset();
    void *e = heap_malloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(d, nullptr);
    EXPECT_NE(e, nullptr);
    for (void *p : {a, b, e})
        heap_free(p);
}

TEST(HeapFailureInjection, BurstFailsOnlyItsCount)
{
    // One call succeeds, the next two fail and the rest succeed again, without needing a reset.
    heap_fail_burst(1, 2);
    void *blocks[5];
    for (void *&p : blocks)
        p = heap_malloc(4);
    heap_fail_reset();
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_EQ(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    EXPECT_NE(blocks[4], nullptr);
    for (void *p : blocks)
        heap_free(p);
}

TEST(AlignedBuffers, AlignedWithZeroedTail)
{
    struct Case {
        size_t size;
        size_t align;
    };
    // Includes sizes that are no multiple of the alignment, an alignment of 1, and sizes shorter
    // than the cleared tail, down to 0, which must still give a pointer.
    const Case cases[] = {{24, 8}, {10, 4}, {100, 64}, {7, 8}, {1, 1}, {0, 16}, {3, 8}};
    for (const Case &c : cases) {
        // Dirty the heap so cleared bytes are not zero by chance.
        void *dirty = heap_malloc(c.size + c.align + sizeof(void *));
        std::memset(dirty, 0xCD, c.size + c.align + sizeof(void *));
        heap_free(dirty);
        auto *p = static_cast<unsigned char *>(aligned_buffer_alloc(c.size, c.align));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u) << c.size << "/" << c.align;
        // The last align - 1 bytes must be zero: for 24/8 these are bytes 17 to 23. For 0/16 and
        // 3/8 the subtraction would wrap, so only the pointer is checked.
        if (c.size >= c.align - 1) {
            for (size_t i = c.size - (c.align - 1); i < c.size; ++i)
                EXPECT_EQ(p[i], 0) << c.size << "/" << c.align << " byte " << i;
        }
        // Overwriting the whole buffer before the free shows that nothing the free needs is kept
        // inside the caller's bytes.
        std::memset(p, 0xEE, c.size);
        aligned_buffer_free(p);
    }
}

TEST(AlignedBuffers, CallocClearsEverything)
{
    void *dirty = heap_malloc(64);
    std::memset(dirty, 0xCD, 64);
    heap_free(dirty);
    auto *p = static_cast<unsigned char *>(aligned_buffer_calloc(40, 8));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(p[i], 0) << i;
    aligned_buffer_free(p);
}

TEST(AlignedBuffers, FailsCleanlyAndIgnoresNull)
{
    heap_fail_after(0);
    EXPECT_EQ(aligned_buffer_alloc(24, 8), nullptr);
    EXPECT_EQ(aligned_buffer_calloc(24, 8), nullptr);
    heap_fail_reset();
    // Padding for the alignment must not wrap the size: SIZE_MAX - 4 plus 7 would become 2 and
    // yield a tiny buffer.
    EXPECT_EQ(aligned_buffer_alloc(SIZE_MAX - 4, 8), nullptr);
    aligned_buffer_free(nullptr);
}

// Caller errors stop the debug library with the expression, the source and the line.
class BlockPoolsDeathTest : public BlockPools {
protected:
    void SetUp() override
    {
        // The threadsafe style starts the test program again and runs the test up to the failing
        // statement, so the parent's pool is untouched and its blocks can be used in further
        // checks.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        BlockPools::SetUp();
    }
};

TEST_F(BlockPoolsDeathTest, ZeroSizeOrNullAddress)
{
    EXPECT_DEATH(pool_alloc(&pool, 0), "assertion failed: size, src/sx_memory, line [0-9]+");
    void *block = pool_alloc(&pool, 8);
    EXPECT_DEATH(pool_free(&pool, block, 0), "assertion failed: size, src/sx_memory, line [0-9]+");
    EXPECT_DEATH(pool_free(&pool, nullptr, 8), "assertion failed: address, src/sx_memory, line [0-9]+");
}

TEST_F(BlockPoolsDeathTest, FreeOfABlockNoChunkHolds)
{
    void *block = pool_alloc(&pool, 8);
    // Gives the 16-byte class a chunk, so the free with the wrong size below searches a real chunk
    // rather than an empty allocator.
    pool_alloc(&pool, 16);
    int foreign = 0;
    EXPECT_DEATH(pool_free(&pool, &foreign, 8),
                 "alloc->dealloc_chunk && alloc->dealloc_chunk->num_free_blocks<alloc->num_blocks, src/sx_memory");
    // Freed with the wrong size: the 16-byte chunks do not hold it.
    EXPECT_DEATH(pool_free(&pool, block, 16), "num_free_blocks<alloc->num_blocks, src/sx_memory");
}

TEST_F(BlockPoolsDeathTest, DoubleFree)
{
    std::vector<void *> blocks = take(8, 2);
    // The assertion compares the free count with the chunk's capacity. Freeing both blocks brings
    // the chunk to 255 of 255, so one more free trips it.
    pool_free(&pool, blocks[0], 8);
    pool_free(&pool, blocks[1], 8);
    EXPECT_DEATH(pool_free(&pool, blocks[1], 8), "num_free_blocks<alloc->num_blocks, src/sx_memory");
}

TEST_F(BlockPoolsDeathTest, FreeInsideABlock)
{
    auto *block = static_cast<unsigned char *>(pool_alloc(&pool, 8));
    pool_alloc(&pool, 8);
    // The address lies in the right chunk but at byte 4, and 4 % 8 is not 0.
    EXPECT_DEATH(pool_free(&pool, block + 4, 8), "%block_size==0, src/sx_memory");
}

TEST_F(BlockPoolsDeathTest, LastFreeChunkOutsideTheArray)
{
    void *block = pool_alloc(&pool, 8);
    // One past the only chunk. TearDown walks the chunk array and never reads dealloc_chunk, so
    // the parent can keep the bad pointer.
    allocator_for(8).dealloc_chunk = allocator_for(8).chunks + 1;
    EXPECT_DEATH(pool_free(&pool, block, 8),
                 "alloc->dealloc_chunk>=alloc->chunks && alloc->dealloc_chunk<=.alloc->chunks.*src/sx_memory");
}

// Only a granule of chunk storage has a 32-bit reference.
TEST_F(BlockPoolsDeathTest, ReferenceToARecordOutsideChunkStorage)
{
    struct Record {
        uint64_t value;
    };
    auto *block = static_cast<unsigned char *>(pool_alloc(&pool, 16));
    ArenaRef<Record> reference(reinterpret_cast<Record *>(block));
    EXPECT_EQ(static_cast<Record *>(reference), reinterpret_cast<Record *>(block));
    const char *failure = "assertion failed: offset < arena_bytes && offset % kArenaGranuleBytes == 0, src/sx_memory";
    Record on_stack{};
    // The stack record fails because it lies outside the span; block + 4 lies inside it but not on
    // a granule boundary.
    EXPECT_DEATH(reference = &on_stack, failure);
    EXPECT_DEATH(reference = reinterpret_cast<Record *>(block + 4), failure);
}

TEST(AlignedBufferDeathTest, AlignmentMustBeAPowerOfTwo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0 fails the first half of the condition, 3 and 12 the second. The dots match the macro's
    // parentheses, which would be read as a group in the pattern.
    for (size_t align : {0, 3, 12})
        EXPECT_DEATH(aligned_buffer_alloc(16, align), "align && SX_POWER_OF_2.align., src/sx_memory") << align;
}

#if !defined(SX_ADDRESS_SANITIZER) && !defined(__SANITIZE_THREAD__)
// Runs in a process of its own, before its first chunk: under a limit on the address space, a
// pool is filled until the records' span runs out, which must say so as the C heap does and
// leave the heap room for as much again.
[[noreturn]] void fill_a_pool_under_an_address_space_limit()
{
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // The first field of statm is the size of the process in pages, so the limit leaves 1 GiB
    // above what is mapped now. Both soft and hard limits are set, which is acceptable because the
    // process ends here.
    const size_t limit = static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (size_t{1} << 30);
    const rlimit bound{limit, limit};
    if (pages <= 0 || setrlimit(RLIMIT_AS, &bound) != 0) {
        std::fputs("no limit set\n", stderr);
        std::exit(2);
    }
    BlockPool pool{};
    if (!pool_create(&pool))
        std::exit(3);
    errno = 0;
    while (pool_alloc(&pool, 256)) {
    }
    // Copied at once, before later calls can change errno.
    const int error = errno;
    const size_t held = chunk_storage_bytes().held;
    // Chunk storage must end between an eighth and a quarter of the limit: if 200 MiB were mapped,
    // the limit would be 1224 MiB and the accepted range 153 to 306 MiB.
    if (error != ENOMEM || held > limit / 4 || held < limit / 8) {
        std::fprintf(stderr, "errno %d, %zu bytes of chunk storage under a limit of %zu\n", error, held, limit);
        std::exit(4);
    }
    // The heap must still provide a quarter of the limit in one piece. The exit codes tell the
    // outcomes apart: 2 no limit, 3 no pool, 4 wrong errno or amount, 5 no room.
    std::exit(std::malloc(limit / 4) ? 0 : 5);
}

TEST(RecordArenaDeathTest, UnderAnAddressSpaceLimitTheRecordsLeaveTheHeapRoom)
{
    // Needed for more than thread safety: a plain fork would inherit chunks from earlier tests,
    // while a restarted program sets the limit before its first one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fill_a_pool_under_an_address_space_limit(), ::testing::ExitedWithCode(0), "");
}
#endif

#if defined(SX_ADDRESS_SANITIZER)
// Under AddressSanitizer a freed pool block is poisoned: touching it again is reported.
TEST_F(BlockPoolsDeathTest, UseOfAFreedBlockIsCaughtUnderAddressSanitizer)
{
    // Volatile keeps the compiler from dropping the stores. The second block keeps the chunk in
    // use, so the report comes from freeing a block, not from releasing a chunk.
    auto *block = static_cast<volatile unsigned char *>(pool_alloc(&pool, 16));
    pool_alloc(&pool, 16);
    block[8] = 1;
    pool_free(&pool, const_cast<unsigned char *>(block), 16);
    EXPECT_DEATH(block[8] = 2, "use-after-poison");
}

// The storage of a released chunk is poisoned as well, whether it is kept or given back.
TEST_F(BlockPoolsDeathTest, UseOfReleasedChunkStorageIsCaughtUnderAddressSanitizer)
{
    pool_free(&pool, pool_alloc(&pool, 16), 16);
    // Read before the trim, which frees the chunk array holding this address.
    auto *storage = static_cast<volatile unsigned char *>(allocator_for(16).chunks[0].data);
    ASSERT_TRUE(pool_trim(&pool));
    EXPECT_DEATH(storage[100] = 2, "use-after-(poison|free)");
}
#endif

} // namespace
