// Block pools against malloc/free, and the position-keyed hash table against std::unordered_map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "sx_hashtable.h"
#include "sx_memory.h"

namespace {

// Each benchmark runs one workload on a library structure or on its standard counterpart, so the
// paired timings can be compared directly. The allocation pair holds kBlocks blocks live at once
// and then releases them all in a prepared order. The map pair builds a table from the same grid
// of positions, looks up every position once and tears the table down, all inside the timed loop.
// Inputs and free orders are made before timing starts.
constexpr int kBlocks = 10000;

// Allocates kBlocks blocks, then frees them in allocation order (range 1 = 0) or shuffled
// (range 1 = 1), like a mesh torn down after its lists were reordered.
void BM_PoolAllocFree(benchmark::State &state)
{
    pools_create();
    size_t size = static_cast<size_t>(state.range(0));
    std::vector<void *> blocks(kBlocks);
    std::vector<int> order(kBlocks);
    for (int i = 0; i < kBlocks; ++i)
        order[i] = i;
    // The fixed seed gives the same permutation here and in BM_MallocFree, so both free in the
    // same shuffled order.
    if (state.range(1))
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i)
            blocks[i] = pool_alloc(mesh_pool, size);
        for (int i : order)
            pool_free(mesh_pool, blocks[i], size);
        benchmark::ClobberMemory();
    }
    // One item is a block's allocation together with its free.
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_MallocFree(benchmark::State &state)
{
    size_t size = static_cast<size_t>(state.range(0));
    std::vector<void *> blocks(kBlocks);
    std::vector<int> order(kBlocks);
    for (int i = 0; i < kBlocks; ++i)
        order[i] = i;
    if (state.range(1))
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            blocks[i] = std::malloc(size);
            // Letting the pointer escape keeps the compiler from removing the malloc and free
            // pair, which it may otherwise do.
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i : order)
            std::free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

struct Position {
    float x, y, z;
    bool operator==(const Position &o) const { return x == o.x && y == o.y && z == o.z; }
};

// Integer grid positions, the common case that defeats a plain XOR of the float bits.
std::vector<Position> grid_positions(int count)
{
    std::vector<Position> positions;
    // The side exceeds the square root, so the points fit in a square and none repeats: for
    // 1000000 the side is 1001 and the last point, i = 999999, is (0, 999).
    int side = static_cast<int>(std::sqrt(static_cast<double>(count))) + 1;
    for (int i = 0; static_cast<int>(positions.size()) < count; ++i)
        positions.push_back({static_cast<float>(i % side), static_cast<float>(i / side), 0.0f});
    return positions;
}

// Gives std::unordered_map the library's own hash, so the comparison is between the tables and not
// between hash functions.
struct SameHash {
    size_t operator()(const Position &p) const { return hash_position(&p, 0xFFFFFFFFu); }
};

void BM_HashTablePositions(benchmark::State &state)
{
    pools_create();
    auto positions = grid_positions(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        HashTable table;
        // Sized like the reserved map: no growth during the run.
        hashtable_init_positions(&table, static_cast<uint32_t>(positions.size() / 0.8 + 1));
        // Keys are passed by address; positions is not resized while the table exists. Values
        // start at 1, so no entry stores 0.
        for (size_t i = 0; i < positions.size(); ++i)
            hashtable_insert(&table, &positions[i], i + 1);
        uintptr_t sum = 0;
        for (const Position &p : positions)
            sum += hashtable_find(&table, &p);
        benchmark::DoNotOptimize(sum);
        hashtable_destroy(&table, 0);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(positions.size()));
}

void BM_UnorderedMapPositions(benchmark::State &state)
{
    auto positions = grid_positions(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<Position, uintptr_t, SameHash> map;
        map.reserve(positions.size());
        for (size_t i = 0; i < positions.size(); ++i)
            map.emplace(positions[i], i + 1);
        uintptr_t sum = 0;
        // The iterator is dereferenced unchecked because every position was inserted above.
        for (const Position &p : positions)
            sum += map.find(p)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(positions.size()));
}

} // namespace

// Block size in bytes times free order, eight runs, matching the malloc runs below case by case.
BENCHMARK(BM_PoolAllocFree)->ArgsProduct({{16, 64, 128, 256}, {0, 1}});
BENCHMARK(BM_MallocFree)->ArgsProduct({{16, 64, 128, 256}, {0, 1}});
BENCHMARK(BM_HashTablePositions)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapPositions)->Arg(1000000)->Unit(benchmark::kMillisecond);
