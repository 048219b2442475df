/*
 * Checks a binary heap with double keys and a linked list, both of which store caller pointers
 * without owning them. The heap comes in three forms: plain, with a hash table from element to
 * entry slot, and with a flat slot array for numbered elements. The random cases run two heaps, or
 * a heap and a reference container, through the same steps and compare them after each one. The
 * pools must exist before a container is used. Simulated allocation failure is global state, so it
 * has to be switched off again before later code allocates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "sx_containers.h"
#include "sx_memory.h"

namespace {

// Every case runs on one zeroed heap and initialises it itself. Several cases destroy it in their
// body and teardown destroys it once more, so heap_destroy has to accept a heap that is zeroed or
// already destroyed.
class BinaryHeap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pools_create()); }
    void TearDown() override
    {
        // Reset first, so that a case which stopped between setting and resetting the failure does
        // not pass it on to the next one.
        heap_fail_reset();
        heap_destroy(&heap);
    }
    // Extracts everything; the keys in extraction order.
    std::vector<double> drain()
    {
        std::vector<double> keys;
        double key;
        // A null element ends the loop, so this only suits heaps that hold non-null pointers.
        // Numbered heaps report the end with UINT32_MAX instead.
        while (heap_extract(&heap, &key))
            keys.push_back(key);
        return keys;
    }
    Heap heap{};
    // Only the addresses matter; they serve as distinct elements and the values are not read.
    int items[64] = {};
};

// Swapping the signs turns the heap around, so the largest key comes out first.
int compare_descending(double a, double b) { return a > b ? -1 : (a < b ? 1 : 0); }

// With no compare function the sentinel argument is ignored: 123.0 is passed in, yet an empty heap
// reports the lowest finite double. The key pointer may be null when the caller does not want the
// key.
TEST_F(BinaryHeap, DefaultHeapExtractsAscendingThenSentinel)
{
    ASSERT_TRUE(heap_init(&heap, 4, nullptr, 123.0, false));
    ASSERT_TRUE(heap_insert(&heap, &items[5], 5));
    ASSERT_TRUE(heap_insert(&heap, &items[3], 3));
    ASSERT_TRUE(heap_insert(&heap, &items[4], 4));
    double key = 0;
    EXPECT_EQ(heap_extract(&heap, &key), &items[3]);
    EXPECT_EQ(key, 3);
    EXPECT_EQ(heap_extract(&heap, &key), &items[4]);
    EXPECT_EQ(key, 4);
    EXPECT_EQ(heap_extract(&heap, &key), &items[5]);
    EXPECT_EQ(key, 5);
    EXPECT_EQ(heap_extract(&heap, &key), nullptr);
    EXPECT_EQ(key, -1.7976931348623157e308);
    EXPECT_EQ(heap_extract(&heap, nullptr), nullptr);
}

TEST_F(BinaryHeap, CustomCompareKeepsItsSentinel)
{
    ASSERT_TRUE(heap_init(&heap, 2, compare_descending, 1e300, false));
    for (int k : {2, 9, 4, 7})
        ASSERT_TRUE(heap_insert(&heap, &items[k], k));
    EXPECT_EQ(drain(), (std::vector<double>{9, 7, 4, 2}));
    double key = 0;
    EXPECT_EQ(heap_extract(&heap, &key), nullptr);
    EXPECT_EQ(key, 1e300);
}

// The second entry must not rise past a parent with an equal key, so sifting up needs a strict
// comparison. Only two entries are covered here, which says nothing about ties in larger heaps.
TEST_F(BinaryHeap, EqualKeysComeOutInInsertionOrder)
{
    ASSERT_TRUE(heap_init(&heap, 0, nullptr, 0, false));
    ASSERT_TRUE(heap_insert(&heap, &items[0], 1));
    ASSERT_TRUE(heap_insert(&heap, &items[1], 1));
    EXPECT_EQ(heap_extract(&heap, nullptr), &items[0]);
    EXPECT_EQ(heap_extract(&heap, nullptr), &items[1]);
}

// Doubling alone would stay at 0, so the first insert has to make room for one entry. After that
// capacity goes 1, 2, 4, and the fourth insert still fits.
TEST_F(BinaryHeap, ZeroCapacityGrowsByDoubling)
{
    ASSERT_TRUE(heap_init(&heap, 0, nullptr, 0, false));
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(heap_insert(&heap, &items[i], i));
        capacities.push_back(heap.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 4, 4}));
    EXPECT_EQ(drain(), (std::vector<double>{0, 1, 2, 3}));
}

TEST_F(BinaryHeap, RandomKeysComeOutSorted)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 20);
    ASSERT_TRUE(heap_init(&heap, 3, nullptr, 0, false));
    std::vector<double> keys;
    for (int i = 0; i < 500; ++i) {
        keys.push_back(pick(rng));
        // 500 inserts share 64 addresses. Without a position map a repeated element simply becomes
        // another entry, so all 500 keys come out.
        ASSERT_TRUE(heap_insert(&heap, &items[i % 64], keys.back()));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(drain(), keys);
}

// Inserting an element that is already present changes its key instead of adding an entry. The
// newer key wins, not the lower one: here it happens to go down from 7 to 2, and other cases raise
// it.
TEST_F(BinaryHeap, PositionMapKeepsOneEntryWithTheLowerKey)
{
    ASSERT_TRUE(heap_init(&heap, 4, nullptr, 0, true));
    ASSERT_TRUE(heap_insert(&heap, &items[0], 7));
    ASSERT_TRUE(heap_insert(&heap, &items[0], 2));
    EXPECT_EQ(heap.size, 1u);
    double key = 0;
    EXPECT_EQ(heap_extract(&heap, &key), &items[0]);
    EXPECT_EQ(key, 2);
    EXPECT_EQ(heap_extract(&heap, &key), nullptr);
}

// Extraction must also drop the element from the map. A stale slot would make the next insert look
// like a key change of an entry that is gone.
TEST_F(BinaryHeap, ExtractedElementCanBeInsertedAgain)
{
    ASSERT_TRUE(heap_init(&heap, 4, nullptr, 0, true));
    ASSERT_TRUE(heap_insert(&heap, &items[0], 1));
    EXPECT_EQ(heap_extract(&heap, nullptr), &items[0]);
    EXPECT_EQ(heap.position_map.size, 0u);
    ASSERT_TRUE(heap_insert(&heap, &items[0], 5));
    ASSERT_TRUE(heap_insert(&heap, &items[1], 3));
    EXPECT_EQ(heap.size, 2u);
    EXPECT_EQ(drain(), (std::vector<double>{3, 5}));
}

TEST_F(BinaryHeap, RaisedKeyMovesLastEntryUpWhenItOrdersBeforeTheParent)
{
    // Heap 1, [10, 2], [11, 12, 3]: raising the key of 11 moves the last entry 3 into its slot,
    // below the parent 10, so the 3 has to rise.
    ASSERT_TRUE(heap_init(&heap, 8, nullptr, 0, true));
    for (int k : {1, 10, 2, 11, 12, 3})
        ASSERT_TRUE(heap_insert(&heap, &items[k], k));
    // These two checks pin the starting layout, because the case only means something if 11 sits
    // below 10 and 3 is the last entry.
    ASSERT_EQ(heap.entries[4].element, &items[11]);
    ASSERT_EQ(heap.entries[6].element, &items[3]);
    ASSERT_TRUE(heap_insert(&heap, &items[11], 20));
    // If the moved entry could only sink, 3 would stay below 10 and the order would begin 1, 2,
    // 10.
    EXPECT_EQ(drain(), (std::vector<double>{1, 2, 3, 10, 12, 20}));
}

// The map has to be updated whenever an entry changes slot. Slots count from 1, which lets a
// lookup result of 0 mean that the element is absent.
TEST_F(BinaryHeap, MapIndexFollowsEveryMove)
{
    ASSERT_TRUE(heap_init(&heap, 2, nullptr, 0, true));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> pick(0, 100);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(heap_insert(&heap, &items[i], pick(rng)));
    for (int round = 0; round < 10; ++round) {
        heap_extract(&heap, nullptr);
        ASSERT_TRUE(heap_insert(&heap, &items[round], pick(rng)));
        ASSERT_EQ(heap.position_map.size, heap.size);
        for (uint32_t i = 1; i <= heap.size; ++i) {
            void *element = heap.entries[i].element;
            // The table's key is the pointer value itself, so the lookup takes the address of a
            // variable that holds it.
            EXPECT_EQ(hashtable_find(&heap.position_map, &element), i);
        }
    }
}

// Raising and lowering keys at random against a reference ordered set.
TEST_F(BinaryHeap, RandomKeyChangesMatchReference)
{
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 50; ++trial) {
        ASSERT_TRUE(heap_init(&heap, 1, nullptr, 0, true));
        std::map<int *, double> reference;
        std::uniform_int_distribution<int> element(0, 63), key(0, 30), action(0, 9);
        for (int step = 0; step < 400; ++step) {
            // About four steps in five insert or change a key. An empty reference forces an
            // insert, so the extraction branch can insist on a non-null result.
            if (action(rng) < 8 || reference.empty()) {
                int *e = &items[element(rng)];
                double k = key(rng);
                ASSERT_TRUE(heap_insert(&heap, e, k));
                reference[e] = k;
            } else {
                double k = 0;
                auto *e = static_cast<int *>(heap_extract(&heap, &k));
                ASSERT_NE(e, nullptr);
                double smallest = std::min_element(reference.begin(), reference.end(),
                                                   [](auto &a, auto &b) { return a.second < b.second; })
                                      ->second;
                ASSERT_EQ(k, smallest) << "trial " << trial << " step " << step;
                // Several elements may share the smallest key and any of them may come out, so the
                // element is checked against its own recorded key rather than against one expected
                // element.
                ASSERT_EQ(reference.at(e), k);
                reference.erase(e);
            }
            ASSERT_EQ(heap.size, reference.size());
        }
        std::multiset<double> remaining;
        for (auto &entry : reference)
            remaining.insert(entry.second);
        EXPECT_EQ(drain(), std::vector<double>(remaining.begin(), remaining.end()));
        // The next trial initialises the same heap again, so its memory has to be released here.
        heap_destroy(&heap);
    }
}

// A heap of numbered elements with its flat position map takes every step of the heap with the
// table map: the same elements come out in the same order, ties and key changes included.
TEST_F(BinaryHeap, IndexedHeapExtractsLikeTheMappedOne)
{
    // The cast gives the list a single element type, since a bare nullptr and a function would not
    // agree on one.
    for (HeapCompare compare : {static_cast<HeapCompare>(nullptr), compare_descending}) {
        std::mt19937 rng(777);
        Heap indexed{};
        ASSERT_TRUE(heap_init(&heap, 2, compare, 0, true));
        ASSERT_TRUE(heap_init_indexed(&indexed, 2, compare, 0, 64));
        std::uniform_int_distribution<int> element(0, 63), key(0, 12), action(0, 9);
        for (int step = 0; step < 4000; ++step) {
            if (action(rng) < 6) {
                int e = element(rng);
                double k = key(rng);
                ASSERT_TRUE(heap_insert(&heap, &items[e], k));
                ASSERT_TRUE(heap_insert_index(&indexed, static_cast<uint32_t>(e), k));
            } else {
                double mapped_key = 0, indexed_key = 0;
                auto *mapped = static_cast<int *>(heap_extract(&heap, &mapped_key));
                uint32_t index = heap_extract_index(&indexed, &indexed_key);
                ASSERT_EQ(mapped_key, indexed_key) << step;
                // Both heaps run empty at the same step. One reports null and the other
                // UINT32_MAX, and the keys compared just above are then the sentinels.
                if (!mapped) {
                    ASSERT_EQ(index, UINT32_MAX);
                    continue;
                }
                // Subtracting the start of the array turns the pointer back into the element
                // number used by the flat heap.
                ASSERT_EQ(static_cast<uint32_t>(mapped - items), index) << step;
            }
            ASSERT_EQ(heap.size, indexed.size);
        }
        heap_clear(&indexed);
        EXPECT_EQ(heap_extract_index(&indexed, nullptr), UINT32_MAX);
        // Position 0 means absent, so clearing must reset the slots of the elements that were
        // still in the heap, not just its size.
        for (uint32_t e = 0; e < 64; ++e)
            EXPECT_EQ(indexed.index_positions[e], 0u) << e;
        heap_destroy(&indexed);
        heap_destroy(&heap);
    }
}

// A NaN is neither less nor greater, so it compares equal to everything. The default order has to
// treat it the same way to keep the two heaps in step.
int compare_ascending_by_caller(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The default order sifts in its own way; the same order given by the caller takes the plain
// steps. Both heaps hold the same entries in the same places after every step, with many ties,
// key changes of present elements and, in the second round, keys that do not order (NaN).
TEST_F(BinaryHeap, DefaultOrderSiftsLikeTheSameOrderGivenByTheCaller)
{
    for (bool with_nan : {false, true}) {
        std::mt19937 rng(4242);
        Heap plain{};
        ASSERT_TRUE(heap_init_indexed(&heap, 2, nullptr, 0, 64));
        // The default heap ignores its sentinel argument, while this one keeps what it is given.
        // Passing the default value makes the keys of empty extractions agree.
        ASSERT_TRUE(heap_init_indexed(&plain, 2, compare_ascending_by_caller, kHeapDefaultSentinel, 64));
        std::uniform_int_distribution<int> element(0, 63), key(0, 9), action(0, 99);
        for (int step = 0; step < 6000; ++step) {
            int a = action(rng);
            if (a < 55) {
                auto e = static_cast<uint32_t>(element(rng));
                // About 2 steps in 100 insert a NaN in the second round.
                double k = with_nan && a < 2 ? std::nan("") : key(rng);
                ASSERT_TRUE(heap_insert_index(&heap, e, k));
                ASSERT_TRUE(heap_insert_index(&plain, e, k));
            } else {
                double fast_key = 0, plain_key = 0;
                ASSERT_EQ(heap_extract_index(&heap, &fast_key), heap_extract_index(&plain, &plain_key)) << step;
                // NaN does not equal itself, so two NaN keys need their own test to count as a
                // match.
                ASSERT_TRUE(fast_key == plain_key || (std::isnan(fast_key) && std::isnan(plain_key))) << step;
            }
            ASSERT_EQ(heap.size, plain.size);
            for (uint32_t i = 1; i <= heap.size; ++i) {
                ASSERT_EQ(heap.entries[i].element, plain.entries[i].element) << "step " << step << " entry " << i;
                ASSERT_EQ(std::isnan(heap.entries[i].key), std::isnan(plain.entries[i].key));
                if (!std::isnan(heap.entries[i].key)) {
                    ASSERT_EQ(heap.entries[i].key, plain.entries[i].key);
                }
            }
        }
        heap_destroy(&plain);
        heap_destroy(&heap);
    }
}

// After clearing, the heap is used again without another init. Had the map kept items[0], the last
// insert would be taken for a key change.
TEST_F(BinaryHeap, ClearEmptiesHeapAndMap)
{
    ASSERT_TRUE(heap_init(&heap, 4, nullptr, 0, true));
    ASSERT_TRUE(heap_insert(&heap, &items[0], 1));
    ASSERT_TRUE(heap_insert(&heap, &items[1], 2));
    heap_clear(&heap);
    EXPECT_EQ(heap.size, 0u);
    EXPECT_EQ(heap.position_map.size, 0u);
    EXPECT_EQ(heap_extract(&heap, nullptr), nullptr);
    ASSERT_TRUE(heap_insert(&heap, &items[0], 9));
    EXPECT_EQ(heap.size, 1u);
}

TEST_F(BinaryHeap, DestroyZeroesEveryField)
{
    ASSERT_TRUE(heap_init(&heap, 4, nullptr, 0, true));
    ASSERT_TRUE(heap_insert(&heap, &items[0], 1));
    heap_destroy(&heap);
    EXPECT_EQ(heap.entries, nullptr);
    EXPECT_EQ(heap.capacity, 0u);
    EXPECT_EQ(heap.size, 0u);
    EXPECT_FALSE(heap.has_position_map);
    EXPECT_EQ(heap.position_map.buckets, nullptr);
}

// A heap with a position map needs at least two allocations. Letting 0 or 1 of them succeed fails
// the first or the second, and in the second case the part already obtained must not stay behind
// in the struct.
TEST_F(BinaryHeap, InitFailsWithoutMemory)
{
    for (long successes : {0L, 1L}) {
        heap_fail_after(successes);
        EXPECT_FALSE(heap_init(&heap, 8, nullptr, 0, true)) << successes;
        heap_fail_reset();
        EXPECT_EQ(heap.entries, nullptr);
        EXPECT_EQ(heap.position_map.buckets, nullptr);
    }
}

// The third insert needs to grow a full heap of capacity 2. It must fail before anything changes,
// so size, capacity and order stay as they were.
TEST_F(BinaryHeap, FailedGrowthLeavesHeapIntact)
{
    ASSERT_TRUE(heap_init(&heap, 2, nullptr, 0, false));
    ASSERT_TRUE(heap_insert(&heap, &items[0], 4));
    ASSERT_TRUE(heap_insert(&heap, &items[1], 1));
    heap_fail_after(0);
    EXPECT_FALSE(heap_insert(&heap, &items[2], 0));
    heap_fail_reset();
    EXPECT_EQ(heap.size, 2u);
    EXPECT_EQ(heap.capacity, 2u);
    EXPECT_EQ(drain(), (std::vector<double>{1, 4}));
}

// The heap is full and no allocation can succeed, but both elements are present, so lowering 4 to
// 0 and raising 1 to 8 must work in the existing storage. The extraction order swaps as a result.
TEST_F(BinaryHeap, KeyChangeNeedsNoMemory)
{
    ASSERT_TRUE(heap_init(&heap, 2, nullptr, 0, true));
    ASSERT_TRUE(heap_insert(&heap, &items[0], 4));
    ASSERT_TRUE(heap_insert(&heap, &items[1], 1));
    heap_fail_after(0);
    EXPECT_TRUE(heap_insert(&heap, &items[0], 0));
    EXPECT_TRUE(heap_insert(&heap, &items[1], 8));
    heap_fail_reset();
    double key = 0;
    EXPECT_EQ(heap_extract(&heap, &key), &items[0]);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(heap_extract(&heap, &key), &items[1]);
    EXPECT_EQ(key, 8);
}

// The list holds pointers to a, b and c, so clearing it in teardown releases only the nodes.
class LinkedList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pools_create());
        list_init(&list);
    }
    void TearDown() override
    {
        heap_fail_reset();
        list_clear(&list);
    }
    List list{};
    int a = 0, b = 0, c = 0;
};

TEST_F(LinkedList, PopOnEmptyListReturnsNull)
{
    EXPECT_EQ(list_pop_front(&list), nullptr);
    EXPECT_EQ(list.count, 0u);
}

TEST_F(LinkedList, BackPushesQueueAndFrontPushesStack)
{
    ASSERT_TRUE(list_push_back(&list, &a));
    ASSERT_TRUE(list_push_back(&list, &b));
    ASSERT_TRUE(list_push_front(&list, &c));
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(list_pop_front(&list), &c);
    EXPECT_EQ(list_pop_front(&list), &a);
    EXPECT_EQ(list_pop_front(&list), &b);
    EXPECT_EQ(list_pop_front(&list), nullptr);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

// Removing the last node must reset the tail as well as the head, or the next push at the back
// would link to a released node.
TEST_F(LinkedList, PushBackAfterEmptyingLinksFromScratch)
{
    ASSERT_TRUE(list_push_front(&list, &a));
    EXPECT_EQ(list.head, list.tail);
    EXPECT_EQ(list_pop_front(&list), &a);
    ASSERT_TRUE(list_push_back(&list, &b));
    ASSERT_TRUE(list_push_back(&list, &c));
    EXPECT_EQ(list_pop_front(&list), &b);
    EXPECT_EQ(list_pop_front(&list), &c);
}

uint32_t free_node_blocks()
{
    // Size classes are 4 bytes apart, starting at 4: a 24-byte block would use allocator 24 / 4 -
    // 1 = 5.
    const BlockAllocator *alloc = &object_pool->allocators[sizeof(ListNode) / 4 - 1];
    uint32_t n = 0;
    for (uint32_t i = 0; i < alloc->num_chunks; ++i)
        n += alloc->chunks[i].num_free_blocks;
    return n;
}

TEST_F(LinkedList, ClearReturnsNodesToPoolAndLeavesData)
{
    ASSERT_TRUE(list_push_back(&list, &a));
    // Counted after the first push, so a chunk for nodes is already there. Two more pushes take
    // two blocks and clearing gives back three, one more than at this point.
    uint32_t before = free_node_blocks();
    ASSERT_TRUE(list_push_back(&list, &b));
    ASSERT_TRUE(list_push_back(&list, &c));
    EXPECT_EQ(free_node_blocks(), before - 2);
    list_clear(&list);
    EXPECT_EQ(free_node_blocks(), before + 1);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

TEST_F(LinkedList, FailedPushLeavesListUnchanged)
{
    ASSERT_TRUE(list_push_back(&list, &a));
    // Use up every node block, so the next push needs a new chunk from the C heap.
    List filler;
    list_init(&filler);
    while (free_node_blocks() > 0)
        ASSERT_TRUE(list_push_back(&filler, &b));
    // No free block is left and no chunk can be added, so pushes at either end must fail without
    // touching head, tail or count.
    heap_fail_after(0);
    EXPECT_FALSE(list_push_back(&list, &b));
    EXPECT_FALSE(list_push_front(&list, &c));
    heap_fail_reset();
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.head, list.tail);
    EXPECT_EQ(list_pop_front(&list), &a);
    // The fixture only clears its own list, so these nodes have to be returned here.
    list_clear(&filler);
}

} // namespace
