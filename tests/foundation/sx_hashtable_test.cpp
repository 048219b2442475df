/*
 * Checks a chained hash table that maps copied keys to integer values, and the hash and equality
 * functions for its kinds of keys. Each init function sets the table up for one kind: ids, texts,
 * pointers, unordered pairs, positions or counted bytes. A lookup returns 0 for a missing key, so
 * the cases store nonzero values wherever they need to tell the two apart. Entries come from the
 * object pool and growth also needs a new bucket array from the C heap, which is why the failure
 * cases treat the two separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "sx_hashtable.h"
#include "sx_memory.h"

namespace {

// Teardown destroys the table with value size 0, which leaves the values alone. It also runs after
// cases that never set the table up or already destroyed it, and a null bucket array makes that
// harmless.
class ChainedHashTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pools_create()); }
    void TearDown() override
    {
        heap_fail_reset();
        hashtable_destroy(&table, 0);
    }
    HashTable table{};
};

struct BucketCase {
    uint32_t requested;
    float load_factor;
    uint32_t buckets;
    uint32_t threshold;
};

TEST_F(ChainedHashTable, InitTakesTablePrimeAndTruncatedThreshold)
{
    const BucketCase cases[] = {
        {32, 0.8f, 37, 29}, {64, 0.8f, 67, 53}, {256, 1.0f, 257, 257}, {0, 0.8f, 2, 1},
        {37, 0.8f, 37, 29}, {38, 0.8f, 67, 53}, {64, 0.0f, 67, 53},    {64, -1.0f, 67, 53},
    };
    for (const BucketCase &c : cases) {
        HashTable t{};
        ASSERT_TRUE(hashtable_init_ids(&t, c.requested, c.load_factor));
        EXPECT_EQ(t.num_buckets, c.buckets) << "request " << c.requested;
        EXPECT_EQ(t.threshold, c.threshold) << "request " << c.requested;
        EXPECT_EQ(t.size, 0u);
        EXPECT_FLOAT_EQ(t.load_factor, c.load_factor > 0 ? c.load_factor : 0.8f);
        for (uint32_t b = 0; b < t.num_buckets; ++b)
            EXPECT_EQ(t.buckets[b], nullptr);
        hashtable_destroy(&t, 0);
    }
}

// The result comes from a fixed list that leaves out many primes: 3 gives 5 and 68 gives 131. A
// request above the last entry is returned as it is, even if it is not prime, as with 4294967292.
TEST(HashTablePrime, SmallestPrimeAtLeastRequestAndLargeRequestsKept)
{
    EXPECT_EQ(hashtable_prime(0), 2u);
    EXPECT_EQ(hashtable_prime(2), 2u);
    EXPECT_EQ(hashtable_prime(3), 5u);
    EXPECT_EQ(hashtable_prime(68), 131u);
    EXPECT_EQ(hashtable_prime(2147483660u), 4294967291u);
    EXPECT_EQ(hashtable_prime(4294967291u), 4294967291u);
    EXPECT_EQ(hashtable_prime(4294967292u), 4294967292u);
}

// The table grows when its size reaches the threshold, not when it passes it: 28 entries stay in
// 37 buckets, and the 29th moves all of them to 67.
TEST_F(ChainedHashTable, TwentyNinthInsertGrowsTo67BucketsAndKeepsAllKeys)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 32));
    for (uint32_t key = 1; key <= 28; ++key)
        ASSERT_TRUE(hashtable_insert(&table, &key, key * 10));
    EXPECT_EQ(table.num_buckets, 37u);
    uint32_t key = 29;
    ASSERT_TRUE(hashtable_insert(&table, &key, 290));
    EXPECT_EQ(table.num_buckets, 67u);
    EXPECT_EQ(table.threshold, 53u);
    EXPECT_EQ(table.size, 29u);
    for (uint32_t k = 1; k <= 29; ++k)
        EXPECT_EQ(hashtable_find(&table, &k), k * 10) << k;
}

TEST_F(ChainedHashTable, GrowthFollowsThePrimeList)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 0));
    std::vector<uint32_t> seen{table.num_buckets};
    for (uint32_t key = 1; key <= 600; ++key) {
        ASSERT_TRUE(hashtable_insert(&table, &key, key));
        if (table.num_buckets != seen.back())
            seen.push_back(table.num_buckets);
        // Holds after every insert as long as growth succeeds, because reaching the threshold
        // grows the table at once. With 521 buckets the threshold is 416, so the 416th key brings
        // 1031 buckets.
        ASSERT_LT(table.size, table.threshold);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 5, 11, 17, 37, 67, 131, 257, 521, 1031}));
    for (uint32_t key = 1; key <= 600; ++key)
        EXPECT_EQ(hashtable_find(&table, &key), key);
}

// False here means the key was present and its value was replaced. A failed insert also returns
// false, so the result alone does not tell the two apart.
TEST_F(ChainedHashTable, InsertingExistingKeyReplacesValueAndReturnsFalse)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 8));
    uint32_t key = 42;
    EXPECT_TRUE(hashtable_insert(&table, &key, 1));
    EXPECT_FALSE(hashtable_insert(&table, &key, 2));
    EXPECT_EQ(table.size, 1u);
    EXPECT_EQ(hashtable_find(&table, &key), 2u);
}

// Starting from 2 buckets, the table grows several times before odd keys are removed. Removal
// returns the stored value, or 0 for an absent key, and leaves the bucket count as it is.
TEST_F(ChainedHashTable, RemoveUnlinksOnlyThatKeyAndNeverShrinks)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 2));
    for (uint32_t key = 1; key <= 40; ++key)
        ASSERT_TRUE(hashtable_insert(&table, &key, key + 1000));
    uint32_t buckets = table.num_buckets;
    for (uint32_t key = 1; key <= 40; key += 2)
        EXPECT_EQ(hashtable_remove(&table, &key), key + 1000);
    EXPECT_EQ(table.size, 20u);
    EXPECT_EQ(table.num_buckets, buckets);
    for (uint32_t key = 1; key <= 40; ++key)
        EXPECT_EQ(hashtable_find(&table, &key), key % 2 ? 0u : key + 1000) << key;
    uint32_t missing = 1;
    EXPECT_EQ(hashtable_remove(&table, &missing), 0u);
    EXPECT_EQ(table.size, 20u);
}

// A nonzero value size tells the table that each value is the address of an object pool block of
// that size, to be released along with its entry.
TEST_F(ChainedHashTable, ClearWithValueSizeReturnsValuesToObjectPool)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 8));
    // Values are 40-byte (not the entries' size class) object-pool blocks; after clearing they must be handed out again.
    BlockAllocator *alloc = &object_pool->allocators[40 / 4 - 1];
    std::vector<void *> values;
    for (uint32_t key = 1; key <= 5; ++key) {
        void *value = pool_alloc(object_pool, 40);
        values.push_back(value);
        ASSERT_TRUE(hashtable_insert(&table, &key, reinterpret_cast<uintptr_t>(value)));
    }
    uint32_t free_before = 0;
    for (uint32_t c = 0; c < alloc->num_chunks; ++c)
        free_before += alloc->chunks[c].num_free_blocks;
    hashtable_clear(&table, 40);
    uint32_t free_after = 0;
    for (uint32_t c = 0; c < alloc->num_chunks; ++c)
        free_after += alloc->chunks[c].num_free_blocks;
    EXPECT_EQ(free_after, free_before + 5);
    EXPECT_EQ(table.size, 0u);
    // Clearing keeps the bucket array, so a request of 8 still shows its 11 buckets and the table
    // takes inserts straight away.
    EXPECT_EQ(table.num_buckets, 11u);
    uint32_t key = 3;
    EXPECT_EQ(hashtable_find(&table, &key), 0u);
    EXPECT_TRUE(hashtable_insert(&table, &key, 7));
}

TEST_F(ChainedHashTable, ClearWithoutValueSizeLeavesValuesAlone)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 8));
    // Values live on the stack: handing them to the pool would trip its assertions.
    uint32_t values[3] = {0xA, 0xB, 0xC};
    for (uint32_t key = 0; key < 3; ++key)
        ASSERT_TRUE(hashtable_insert(&table, &key, reinterpret_cast<uintptr_t>(&values[key])));
    hashtable_clear(&table, 0);
    EXPECT_EQ(table.size, 0u);
    EXPECT_EQ(values[1], 0xBu);
    for (uint32_t key = 0; key < 3; ++key)
        EXPECT_EQ(hashtable_find(&table, &key), 0u);
}

// Destroying sets the bucket pointer to null, and that null is what makes a second call do
// nothing.
TEST_F(ChainedHashTable, DestroyFreesBucketsAndIgnoresATableNeverSetUp)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 8));
    uint32_t key = 1;
    ASSERT_TRUE(hashtable_insert(&table, &key, 5));
    hashtable_destroy(&table, 0);
    EXPECT_EQ(table.buckets, nullptr);
    hashtable_destroy(&table, 0);
    EXPECT_EQ(table.buckets, nullptr);
}

// A failed init leaves the bucket pointer null. Each operation has to check for that before it
// takes a remainder or reads a bucket, and then report failure or absence.
TEST_F(ChainedHashTable, FailedInitMakesInsertsFailAndLookupsEmpty)
{
    heap_fail_after(0);
    EXPECT_FALSE(hashtable_init_ids(&table, 32));
    heap_fail_reset();
    EXPECT_EQ(table.buckets, nullptr);
    uint32_t key = 4;
    EXPECT_FALSE(hashtable_insert(&table, &key, 9));
    EXPECT_EQ(table.size, 0u);
    EXPECT_EQ(hashtable_find(&table, &key), 0u);
    EXPECT_EQ(hashtable_remove(&table, &key), 0u);
    hashtable_clear(&table, 0);
    EXPECT_FALSE(hashtable_rehash(&table, 67));
}

TEST_F(ChainedHashTable, GrowthWithoutMemoryKeepsTableAndInsertSucceeds)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 32));
    for (uint32_t key = 1; key <= 28; ++key)
        ASSERT_TRUE(hashtable_insert(&table, &key, key));
    // Kept to show that the failed growth leaves the very same array in place, not a copy.
    HashEntry **buckets = table.buckets;
    // Leave a free entry block in an existing chunk, so only the new bucket array needs the C heap.
    pool_free(object_pool, pool_alloc(object_pool, sizeof(HashEntry) + 8), sizeof(HashEntry) + 8);
    heap_fail_after(0);
    uint32_t key = 29;
    // The entry is stored although the table cannot grow, so size equals the threshold for a
    // while. Chains get a little longer but no key is lost.
    EXPECT_TRUE(hashtable_insert(&table, &key, 29));
    heap_fail_reset();
    EXPECT_EQ(table.buckets, buckets);
    EXPECT_EQ(table.num_buckets, 37u);
    EXPECT_EQ(table.threshold, 29u);
    EXPECT_EQ(table.size, 29u);
    for (uint32_t k = 1; k <= 29; ++k)
        EXPECT_EQ(hashtable_find(&table, &k), k) << k;
    // The next insert grows once memory is back.
    key = 30;
    EXPECT_TRUE(hashtable_insert(&table, &key, 30));
    EXPECT_EQ(table.num_buckets, 67u);
}

// Three keys stay below the threshold of 4 for 5 buckets, so nothing grows before the explicit
// rehash. The new array has to be obtained before any entry is moved, or a failure would lose
// entries.
TEST_F(ChainedHashTable, RehashFailureKeepsEveryEntry)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 5));
    for (uint32_t key = 0; key < 3; ++key)
        ASSERT_TRUE(hashtable_insert(&table, &key, key + 1));
    heap_fail_after(0);
    EXPECT_FALSE(hashtable_rehash(&table, 1031));
    heap_fail_reset();
    EXPECT_EQ(table.num_buckets, 5u);
    EXPECT_EQ(table.size, 3u);
    for (uint32_t key = 0; key < 3; ++key)
        EXPECT_EQ(hashtable_find(&table, &key), key + 1);
}

// A direct rehash skips the prime list: 100 buckets stay 100, with threshold 80. Ids hash by
// remainder, so keys 0, 1 and 2 must land in the buckets of those numbers.
TEST_F(ChainedHashTable, RehashUsesExactlyTheGivenCount)
{
    ASSERT_TRUE(hashtable_init_ids(&table, 5));
    for (uint32_t key = 0; key < 3; ++key)
        ASSERT_TRUE(hashtable_insert(&table, &key, key + 1));
    ASSERT_TRUE(hashtable_rehash(&table, 100));
    EXPECT_EQ(table.num_buckets, 100u);
    EXPECT_EQ(table.threshold, 80u);
    EXPECT_EQ(table.size, 3u);
    for (uint32_t key = 0; key < 3; ++key) {
        EXPECT_EQ(hashtable_find(&table, &key), key + 1);
        EXPECT_NE(table.buckets[key], nullptr);
    }
}

// The values are 1 to 20, which add up to 210. The count and the sum together would show an entry
// visited twice in place of another.
TEST_F(ChainedHashTable, ForEachVisitsEveryEntry)
{
    ASSERT_TRUE(hashtable_init_pairs(&table, 4));
    for (uint32_t i = 0; i < 20; ++i) {
        uint32_t pair[2] = {i, 100 + i};
        ASSERT_TRUE(hashtable_insert(&table, pair, i + 1));
    }
    uint32_t visits = 0;
    uintptr_t sum = 0;
    hashtable_for_each(&table, [&](const void *key, uintptr_t value) {
        uint32_t pair[2];
        std::memcpy(pair, key, sizeof pair);
        // Pairs compare without regard to order, yet the entry keeps its two ids in the order in
        // which they were inserted.
        EXPECT_EQ(pair[1], pair[0] + 100);
        EXPECT_EQ(value, pair[0] + 1);
        ++visits;
        sum += value;
    });
    EXPECT_EQ(visits, 20u);
    EXPECT_EQ(sum, 210u);
}

// Key families.

TEST(HashFamilies, IdsHashByRemainder)
{
    uint32_t key = 100;
    EXPECT_EQ(hash_id(&key, 37), 100u % 37);
    uint32_t other = 100;
    EXPECT_TRUE(equal_id(&key, &other));
    other = 101;
    EXPECT_FALSE(equal_id(&key, &other));
}

// The hash starts at 5381 and takes h * 33 + c for each character: 177670 after a, 5863208 after
// b, 193485963 after c. Taking the remainder by 0xFFFFFFFF leaves these values unchanged, which
// exposes the full hash.
TEST(HashFamilies, TextHashOfAbcIs13With37Buckets)
{
    EXPECT_EQ(hash_text("abc", 37), 13u);
    EXPECT_EQ(hash_text("abc", 0xFFFFFFFFu), 193485963u);
    EXPECT_EQ(hash_text("", 37), 5381u % 37);
}

// Plain char is unsigned on some platforms, where the byte would count as 233. The signed reading
// is fixed here so that bucket numbers do not depend on the platform.
TEST(HashFamilies, TextHashTakesCharactersAsSigned)
{
    // 0xE9 counts as -23: 5381 * 33 - 23.
    EXPECT_EQ(hash_text("\xE9", 0xFFFFFFFFu), 5381u * 33u - 23u);
}

// The functions take the address of the variable that holds the pointer and read the pointer from
// it; the made-up addresses are never followed. 4000 / 4 = 1000, and 1000 % 37 is 1.
TEST(HashFamilies, PointerHashDividesAddressByFour)
{
    void *p = reinterpret_cast<void *>(uintptr_t{4000});
    EXPECT_EQ(hash_pointer(&p, 37), 1000u % 37);
    void *q = p;
    EXPECT_TRUE(equal_pointer(&p, &q));
    q = reinterpret_cast<void *>(uintptr_t{4004});
    EXPECT_FALSE(equal_pointer(&p, &q));
}

TEST(HashFamilies, PairsAreUnordered)
{
    uint32_t ab[2] = {3, 9}, ba[2] = {9, 3}, ac[2] = {3, 8}, wrap[2] = {0xFFFFFFFFu, 2};
    EXPECT_EQ(hash_pair(ab, 37), 12u);
    EXPECT_EQ(hash_pair(ab, 37), hash_pair(ba, 37));
    // The sum wraps in 32 bits to 1 before the remainder is taken. A 64-bit sum would give
    // 4294967297 % 37 = 8.
    EXPECT_EQ(hash_pair(wrap, 37), 1u);
    EXPECT_TRUE(equal_pair(ab, ba));
    EXPECT_TRUE(equal_pair(ab, ab));
    EXPECT_FALSE(equal_pair(ab, ac));
}

// Equality compares floats by value, so -0.0 equals 0.0, while the hash tells the two apart. In a
// table they stay separate only because they fall into different buckets; if they met in one chain
// they would be merged.
TEST(HashFamilies, PositionsCompareValuesAndKeepSignedZerosInOtherBuckets)
{
    float plus_zero[3] = {0.0f, 1.0f, 1.0f}, minus_zero[3] = {-0.0f, 1.0f, 1.0f};
    EXPECT_TRUE(equal_position(plus_zero, minus_zero));
    for (uint32_t n : {5u, 11u, 37u, 1031u, 1048583u}) {
        EXPECT_LT(hash_position(plus_zero, n), n);
        EXPECT_NE(hash_position(plus_zero, n), hash_position(minus_zero, n)) << n;
    }
    // With 11 or more buckets all eight sign variants of a zero position fall apart.
    std::set<uint32_t> buckets;
    for (int signs = 0; signs < 8; ++signs) {
        // Each of the three low bits of signs picks the sign of one coordinate, which covers all
        // eight combinations.
        float p[3] = {signs & 1 ? -0.0f : 0.0f, signs & 2 ? -0.0f : 0.0f, signs & 4 ? -0.0f : 0.0f};
        buckets.insert(hash_position(p, 11));
    }
    EXPECT_EQ(buckets.size(), 8u);
    float nan[3] = {std::nanf(""), 0.0f, 0.0f};
    // NaN differs from itself, so a position that contains one can never be found again.
    EXPECT_FALSE(equal_position(nan, nan));
}

// Longest chain when every key of a set is hashed into a table of the given size.
template <class Key> size_t longest_chain(const std::vector<Key> &keys, uint32_t (*hash)(const void *, uint32_t), uint32_t n)
{
    std::vector<uint32_t> counts(n);
    size_t longest = 0;
    for (const Key &key : keys)
        longest = std::max<size_t>(longest, ++counts[hash(&key, n)]);
    return longest;
}

TEST(HashFamilies, IntegerAndDyadicGridsSpreadEvenly)
{
    struct Grid {
        const char *name;
        float step;
    };
    // Whole numbers up to 1000 need at most 10 significant bits, so the low mantissa bits of these
    // floats are all zero, and scaling by 1 / 1024 changes only the exponent. A hash that relied
    // on the low bits would pile the million positions into few buckets.
    for (Grid grid : {Grid{"integer", 1.0f}, Grid{"dyadic", 1.0f / 1024}}) {
        std::vector<std::array<float, 3>> positions;
        for (int i = 0; i <= 1000; ++i)
            for (int j = 0; j <= 1000; ++j)
                positions.push_back({i * grid.step, j * grid.step, (i + j) % 3 * grid.step});
        uint32_t n = hashtable_prime(static_cast<uint32_t>(positions.size()));
        // A uniform hash gives chains of about ln n / ln ln n; a poor one gives hundreds.
        EXPECT_LE(longest_chain(positions, hash_position, n), 12u) << grid.name;
    }
}

// A counted key is a 4-byte length followed by that many bytes. Here the length is 6, so bytes 5
// and 6 fall outside the only whole word and do not affect the hash. Equality still compares them,
// which keeps the two keys apart within a chain.
TEST(HashFamilies, CountedBytesHashWholeWordsOnly)
{
    unsigned char a[4 + 6] = {6, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    unsigned char b[4 + 6] = {6, 0, 0, 0, 1, 2, 3, 4, 9, 9};
    EXPECT_EQ(hash_bytes(a, 37), hash_bytes(b, 37));
    EXPECT_FALSE(equal_bytes(a, b));
    EXPECT_TRUE(equal_bytes(a, a));
}

// Combining the words in a way that ignores their order would send (u, v) and (v, u) to the same
// bucket, and a plain exclusive or would also put all 1000 pairs with u = v together.
TEST(HashFamilies, CountedBytesSpreadTuplesOfSmallValues)
{
    // Attribute tuples of a grid: (u, v) with u, v in 0..999 as floats, and their swaps.
    std::vector<std::array<uint32_t, 3>> tuples;
    for (int u = 0; u < 1000; ++u)
        for (int v = 0; v < 1000; ++v) {
            float values[2] = {static_cast<float>(u), static_cast<float>(v)};
            std::array<uint32_t, 3> key{8, 0, 0};
            std::memcpy(&key[1], values, 8);
            tuples.push_back(key);
        }
    uint32_t n = hashtable_prime(static_cast<uint32_t>(tuples.size()));
    EXPECT_LE(longest_chain(tuples, hash_bytes, n), 12u);
}

// The shorter data is a prefix of the longer, so only the length tells them apart. Both argument
// orders are checked because neither length may be taken for granted.
TEST(HashFamilies, CountedBytesOfDifferentLengthsDiffer)
{
    unsigned char longer[4 + 8] = {8, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0};
    unsigned char shorter[4 + 4] = {4, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_FALSE(equal_bytes(longer, shorter));
    EXPECT_FALSE(equal_bytes(shorter, longer));
}

TEST_F(ChainedHashTable, TextKeysAreCopiedIntoEntries)
{
    ASSERT_TRUE(hashtable_init_texts(&table, 37, 0.8f, 32));
    EXPECT_EQ(table.key_size, 32u);
    char name[32] = "SX_MESH_BINDING";
    ASSERT_TRUE(hashtable_insert(&table, name, 77));
    // Overwriting the caller's buffer must not affect the entry. The old name is still found, and
    // the buffer now spells a key that was never inserted.
    std::strcpy(name, "SX_IMAGE_BINDING");
    EXPECT_EQ(hashtable_find(&table, "SX_MESH_BINDING"), 77u);
    EXPECT_EQ(hashtable_find(&table, name), 0u);
}

TEST_F(ChainedHashTable, PositionTableKeepsSignedZerosApartAndEveryNaNOwnEntry)
{
    ASSERT_TRUE(hashtable_init_positions(&table, 37));
    float plus_zero[3] = {0.0f, 1.0f, 1.0f}, minus_zero[3] = {-0.0f, 1.0f, 1.0f};
    float nan[3] = {std::nanf(""), 0.0f, 0.0f};
    EXPECT_TRUE(hashtable_insert(&table, plus_zero, 1));
    EXPECT_TRUE(hashtable_insert(&table, minus_zero, 2));
    EXPECT_TRUE(hashtable_insert(&table, nan, 3));
    // The same NaN key is inserted twice and adds an entry each time, as it matches nothing.
    // Lookups cannot reach either entry, so such keys add up in the table.
    EXPECT_TRUE(hashtable_insert(&table, nan, 4));
    EXPECT_EQ(table.size, 4u);
    EXPECT_EQ(hashtable_find(&table, nan), 0u);
    float same[3] = {0.0f, 1.0f, 1.0f};
    EXPECT_FALSE(hashtable_insert(&table, same, 5));
    EXPECT_EQ(hashtable_find(&table, plus_zero), 5u);
}

// A lookup in steps (bucket, loads, lookup) finds and inserts what the one-call lookup does,
// through the table's growth, with a bucket taken again once the bucket count changed.
TEST_F(ChainedHashTable, LookupInStepsMatchesTheOneCallLookup)
{
    HashTable twin{};
    ASSERT_TRUE(hashtable_init_positions(&table, 11));
    ASSERT_TRUE(hashtable_init_positions(&twin, 11));
    std::vector<std::array<float, 3>> keys;
    // Combines 7 values of x, 2 signs of zero and 5 values of z. That makes 70 distinct keys, so
    // the 300 lookups cover both first inserts and repeats.
    for (int i = 0; i < 300; ++i)
        keys.push_back({static_cast<float>(i % 7), i % 2 ? -0.0f : 0.0f, static_cast<float>(i / 7 % 5)});
    for (size_t i = 0; i < keys.size(); ++i) {
        // The bucket is computed anew for each key because the insert before it may have changed
        // the bucket count, and a bucket number is valid only for the count it was taken with.
        const uint32_t bucket = hashtable_bucket(&table, keys[i].data());
        ASSERT_EQ(bucket, hash_position(keys[i].data(), table.num_buckets));
        // The two prefetch steps only load memory ahead of time, so they must not change what the
        // lookup returns.
        hashtable_prefetch_bucket(&table, bucket);
        hashtable_prefetch_chain(&table, bucket);
        const uintptr_t stepped = hashtable_find_or_insert_at(&table, bucket, keys[i].data(), i + 1);
        // Passing i + 1 keeps every value nonzero, so a found entry cannot be confused with a
        // missing one in the lookups below.
        EXPECT_EQ(stepped, hashtable_find_or_insert(&twin, keys[i].data(), i + 1)) << i;
    }
    EXPECT_GT(table.num_buckets, 11u);
    EXPECT_EQ(table.size, twin.size);
    EXPECT_EQ(table.size, 7u * 2 * 5);
    for (const auto &key : keys) {
        const uintptr_t value = hashtable_find(&twin, key.data());
        EXPECT_NE(value, 0u);
        EXPECT_EQ(hashtable_find(&table, key.data()), value);
        EXPECT_EQ(hashtable_find_at(&table, hashtable_bucket(&table, key.data()), key.data()), value);
    }
    float absent[3] = {9.0f, 9.0f, 9.0f};
    EXPECT_EQ(hashtable_find_at(&table, hashtable_bucket(&table, absent), absent), 0u);
    hashtable_destroy(&twin, 0);
}

TEST_F(ChainedHashTable, CountedBytesTableCopiesLengthAndData)
{
    ASSERT_TRUE(hashtable_init_bytes(&table, 37, 0.8f, 12));
    // Room for the 4-byte length plus the largest data size of 12. Shorter keys may share the
    // table.
    EXPECT_EQ(table.key_size, 16u);
    unsigned char tuple[4 + 12] = {12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    unsigned char prefix[4 + 8] = {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(hashtable_insert(&table, tuple, 1));
    ASSERT_TRUE(hashtable_insert(&table, prefix, 2));
    // Changes the last data byte in the caller's array only. The lookup fails because the entry
    // keeps its own copy, and succeeds again once the byte is restored.
    tuple[15] = 0;
    EXPECT_EQ(hashtable_find(&table, tuple), 0u);
    tuple[15] = 12;
    EXPECT_EQ(hashtable_find(&table, tuple), 1u);
    EXPECT_EQ(hashtable_find(&table, prefix), 2u);
}

// Neighbouring doubles lie 8 bytes apart, so their hashes before the remainder differ by 2. The
// table starts with 2 buckets and has to grow repeatedly, and every address must still be found
// afterwards.
TEST_F(ChainedHashTable, PointerTableFindsEveryAddress)
{
    ASSERT_TRUE(hashtable_init_pointers(&table, 2));
    EXPECT_EQ(table.key_size, sizeof(void *));
    std::vector<double> storage(300);
    for (size_t i = 0; i < storage.size(); ++i) {
        void *p = &storage[i];
        ASSERT_TRUE(hashtable_insert(&table, &p, i + 1));
    }
    for (size_t i = 0; i < storage.size(); ++i) {
        void *p = &storage[i];
        EXPECT_EQ(hashtable_find(&table, &p), i + 1);
    }
}

} // namespace
