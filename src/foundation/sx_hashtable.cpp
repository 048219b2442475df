/*
 * Implements a chained hash table whose behaviour comes from three function pointers: hash picks a
 * bucket, equal searches its chain, and copy writes the key into a new entry. An insert takes that
 * entry from the free list or the newest arena block, links it at the head of the chain and, once
 * size reaches threshold, relinks the entries into a larger bucket array. The key functions in the
 * second half come in matching sets, one for each typed initialiser. hashtable_init must run
 * first; a null buckets pointer afterwards marks a table without storage, on which operations
 * leave entries alone.
 */
#include "sx_hashtable.h"

#include <cstring>
#include <limits>

#include "sx_memory.h"

namespace {

// Must stay ascending, because hashtable_prime returns the first one that is large enough. Growth
// asks for num_buckets + 1 and so moves one step along the list, which roughly doubles the table.
constexpr uint32_t kTablePrimes[] = {
    2u,         5u,         11u,        17u,        37u,         67u,         131u,        257u,
    521u,       1031u,      2053u,      4099u,      8209u,       16411u,      32771u,      65537u,
    131101u,    262147u,    524309u,    1048583u,   2097169u,    4194319u,    8388617u,    16777259u,
    33554467u,  67108879u,  134217757u, 268435459u, 536870923u,  1073741827u, 2147483659u, 4294967291u,
};

constexpr float kDefaultLoadFactor = 0.8f;

// Rounded up to the entry's alignment, so that entries side by side in a block stay aligned.
size_t entry_size(const HashTable *table)
{
    constexpr size_t align = alignof(HashEntry);
    // With an alignment of 8, keys of 12 and of 14 bytes both take 16 bytes after the entry
    // header.
    return sizeof(HashEntry) + (table->key_size + align - 1) / align * align;
}

// Entry count at which the table grows, rounded down: 11 buckets at 0.8 give 8. A load factor
// above 1 can push the product past 32 bits, where the conversion would be undefined, so it is
// clamped first.
uint32_t threshold_for(uint32_t num_buckets, float load_factor)
{
    double threshold = static_cast<double>(num_buckets) * static_cast<double>(load_factor);
    if (threshold >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(threshold);
}

// Goes through memcpy because a key may start at any address, while a direct uint32_t read needs
// an aligned one.
uint32_t load_word(const unsigned char *p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

uint32_t bytes_length(const void *key) { return load_word(static_cast<const unsigned char *>(key)); }

// Final avalanche of a 64-bit hash: every input bit affects every output bit.
uint64_t mix64(uint64_t h)
{
    // Each step can be undone, so different inputs keep different results and collisions arise
    // only when the hash is reduced to a bucket. Zero stays zero.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

constexpr uint32_t kSignBit = 0x80000000u;

// Arena blocks: the first holds the entries up to the table's first growth (at most
// kFirstBlockEntries), every further one as many as all before it, up to kMaxBlockEntries.
constexpr uint32_t kMinBlockEntries = 8;
constexpr uint32_t kFirstBlockEntries = 1024;
constexpr uint32_t kMaxBlockEntries = 65536;
// Rounded up so that the first entry behind the header is aligned as well.
constexpr size_t kBlockHeader = (sizeof(HashArenaBlock) + alignof(HashEntry) - 1) / alignof(HashEntry) * alignof(HashEntry);

unsigned char *block_entries(HashArenaBlock *block) { return reinterpret_cast<unsigned char *>(block) + kBlockHeader; }

// Runs only when the newest block is used up, so moving arena_next abandons no entries. Each new
// block takes the running total as its size: a threshold of 4 at the first insert gives blocks of
// 8, 8, 16 and 32 entries. If the allocation fails, the table is unchanged.
bool arena_grow(HashTable *table)
{
    uint32_t count = table->arena_entries;
    if (count == 0)
        count = table->threshold < kMinBlockEntries ? kMinBlockEntries
                : table->threshold > kFirstBlockEntries ? kFirstBlockEntries
                                                          : table->threshold;
    if (count > kMaxBlockEntries)
        count = kMaxBlockEntries;
    auto *block = static_cast<HashArenaBlock *>(heap_malloc(kBlockHeader + count * entry_size(table)));
    if (!block)
        return false;
    block->previous = table->arena;
    block->entries = count;
    table->arena = block;
    table->arena_next = block_entries(block);
    table->arena_left = count;
    table->arena_entries += count;
    SX_POISON(table->arena_next, count * entry_size(table));
    return true;
}

// Removed entries are reused before the arena is touched, so balanced inserts and removals need no
// new blocks. The returned entry holds leftovers until link_new_entry fills in key, value and
// link.
HashEntry *entry_alloc(HashTable *table)
{
    HashEntry *entry = table->free_entries;
    if (entry) {
        SX_UNPOISON(entry, entry_size(table));
        table->free_entries = entry->next;
        return entry;
    }
    if (table->arena_left == 0 && !arena_grow(table))
        return nullptr;
    entry = reinterpret_cast<HashEntry *>(table->arena_next);
    SX_UNPOISON(entry, entry_size(table));
    table->arena_next += entry_size(table);
    --table->arena_left;
    return entry;
}

// The link stays readable: the free list runs through it.
void entry_free(HashTable *table, HashEntry *entry)
{
    // This overwrites the chain link, so the caller must have unlinked the entry from its bucket
    // first.
    entry->next = table->free_entries;
    table->free_entries = entry;
    SX_POISON(&entry->value, sizeof entry->value);
    SX_POISON(entry->key(), entry_size(table) - sizeof(HashEntry));
}

// Gives back every block but the newest, which is kept empty for the next inserts.
void arena_reset(HashTable *table)
{
    // No bucket may still point at an entry when this runs, since used and removed entries are all
    // forgotten here. The newest block is the one worth keeping because no earlier block is
    // larger.
    HashArenaBlock *kept = table->arena;
    if (!kept)
        return;
    for (HashArenaBlock *block = kept->previous; block;) {
        HashArenaBlock *previous = block->previous;
        SX_UNPOISON(block, kBlockHeader + block->entries * entry_size(table));
        heap_free(block);
        block = previous;
    }
    kept->previous = nullptr;
    table->arena_next = block_entries(kept);
    table->arena_left = kept->entries;
    // The total restarts from the kept block, so the next growth adds one of the same size.
    table->arena_entries = kept->entries;
    table->free_entries = nullptr;
    SX_POISON(table->arena_next, kept->entries * entry_size(table));
}

void arena_release(HashTable *table)
{
    // Leaves at most the newest block, which is then freed here.
    arena_reset(table);
    if (table->arena) {
        SX_UNPOISON(table->arena, kBlockHeader + table->arena->entries * entry_size(table));
        heap_free(table->arena);
    }
    table->arena = nullptr;
    table->arena_next = nullptr;
    table->arena_left = 0;
    table->arena_entries = 0;
}

// Makes an entry for key at the head of bucket and grows the table when it reaches its
// threshold. False when no entry could be made.
bool link_new_entry(HashTable *table, HashEntry **bucket, const void *key, uintptr_t value)
{
    // The caller has already searched this chain and found no equal key. Its bucket pointer leads
    // into the current array and must not be used after the growth below.
    HashEntry *entry = entry_alloc(table);
    if (!entry)
        return false;
    table->copy(entry->key(), key);
    entry->value = value;
    entry->next = *bucket;
    *bucket = entry;
    // Counted before the check, so the entry that reaches the threshold moves with the others.
    // With 2 buckets at 0.8 the threshold is 1: the first insert grows the table to 5 buckets with
    // threshold 4, and the fourth grows it to 11. The limit on num_buckets keeps the + 1 from
    // wrapping to 0.
    ++table->size;
    // A table that cannot grow keeps working with longer chains.
    if (table->size >= table->threshold && table->num_buckets < std::numeric_limits<uint32_t>::max())
        hashtable_rehash(table, hashtable_prime(table->num_buckets + 1));
    return true;
}

} // namespace

// A request of 100 gives 131 and a request of 0 gives 2. The result is never 0, which the hash
// functions need for their remainder.
uint32_t hashtable_prime(uint32_t requested)
{
    for (uint32_t prime : kTablePrimes)
        if (prime >= requested)
            return prime;
    return requested;
}

// key_size is the room reserved in every entry, so it must cover the longest key that copy will
// write.
bool hashtable_init(HashTable *table, uint32_t requested_buckets, float load_factor, uint32_t key_size,
                    HashFunction hash, EqualFunction equal, CopyFunction copy)
{
    table->key_size = key_size;
    table->num_buckets = hashtable_prime(requested_buckets);
    // Written so that a NaN load factor fails the comparison and takes the default too.
    table->load_factor = load_factor > 0.0f ? load_factor : kDefaultLoadFactor;
    table->threshold = threshold_for(table->num_buckets, table->load_factor);
    table->size = 0;
    table->hash = hash;
    table->equal = equal;
    table->copy = copy;
    table->arena = nullptr;
    table->arena_next = nullptr;
    table->arena_left = 0;
    table->arena_entries = 0;
    table->free_entries = nullptr;
    table->buckets = static_cast<HashEntry **>(heap_calloc(table->num_buckets, sizeof(HashEntry *)));
    return table->buckets != nullptr;
}

// True only when a new entry was made; false covers both a replaced value and a failure.
bool hashtable_insert(HashTable *table, const void *key, uintptr_t value)
{
    if (!table->buckets)
        return false;
    HashEntry **bucket = &table->buckets[table->hash(key, table->num_buckets)];
    for (HashEntry *e = *bucket; e; e = e->next) {
        if (table->equal(e->key(), key)) {
            // The old value is dropped without being released, and the key stored first stays:
            // after the pair (3, 8), inserting (8, 3) changes only the value.
            e->value = value;
            return false;
        }
    }
    return link_new_entry(table, bucket, key, value);
}

uintptr_t hashtable_find_or_insert(HashTable *table, const void *key, uintptr_t value)
{
    if (!table->buckets)
        return 0;
    return hashtable_find_or_insert_at(table, table->hash(key, table->num_buckets), key, value);
}

// Any insert may grow the table and make earlier bucket indices stale. A stale index searches the
// wrong chain and could store the same key a second time, so ask hashtable_bucket again whenever
// num_buckets has changed.
uintptr_t hashtable_find_or_insert_at(HashTable *table, uint32_t bucket_index, const void *key, uintptr_t value)
{
    if (!table->buckets)
        return 0;
    HashEntry **bucket = &table->buckets[bucket_index];
    for (HashEntry *e = *bucket; e; e = e->next)
        if (table->equal(e->key(), key))
            return e->value;
    return link_new_entry(table, bucket, key, value) ? value : 0;
}

// Needs no bucket array: num_buckets stays nonzero even after a failed init or a destroy, and the
// functions taking the index check for null themselves.
uint32_t hashtable_bucket(const HashTable *table, const void *key) { return table->hash(key, table->num_buckets); }

// A stored value of 0 cannot be told from a missing key.
uintptr_t hashtable_find_at(const HashTable *table, uint32_t bucket, const void *key)
{
    if (!table->buckets)
        return 0;
    for (const HashEntry *e = table->buckets[bucket]; e; e = e->next)
        if (table->equal(e->key(), key))
            return e->value;
    return 0;
}

void hashtable_prefetch_bucket(const HashTable *table, uint32_t bucket)
{
    if (table->buckets)
        __builtin_prefetch(&table->buckets[bucket]);
}

// Has to read the bucket slot to learn the entry's address, so it stalls unless
// hashtable_prefetch_bucket was called early enough before it.
void hashtable_prefetch_chain(const HashTable *table, uint32_t bucket)
{
    if (table->buckets && table->buckets[bucket])
        __builtin_prefetch(table->buckets[bucket]);
}

uintptr_t hashtable_find(const HashTable *table, const void *key)
{
    return table->buckets ? hashtable_find_at(table, table->hash(key, table->num_buckets), key) : 0;
}

uintptr_t hashtable_remove(HashTable *table, const void *key)
{
    if (!table->buckets)
        return 0;
    // link is the address of the pointer that leads to the entry, either the bucket head or the
    // previous entry's next, so unlinking is the same for both.
    for (HashEntry **link = &table->buckets[table->hash(key, table->num_buckets)]; *link; link = &(*link)->next) {
        HashEntry *entry = *link;
        if (table->equal(entry->key(), key)) {
            // Read first, because entry_free poisons the value.
            uintptr_t value = entry->value;
            *link = entry->next;
            entry_free(table, entry);
            --table->size;
            return value;
        }
    }
    return 0;
}

// A nonzero value_size means that the values point to object_pool blocks of that size; it must
// match their allocation, as pool_free chooses the allocator by it. The bucket array keeps its
// size.
void hashtable_clear(HashTable *table, size_t value_size)
{
    if (!table->buckets)
        return;
    // Without values to give back, the chains need no walk: their entries go with the arena.
    if (!value_size && table->size > 0) {
        std::memset(table->buckets, 0, sizeof(HashEntry *) * table->num_buckets);
        table->size = 0;
    }
    // Stops once the last entry is gone, and does not run at all after the memset above.
    for (uint32_t b = 0; b < table->num_buckets && table->size > 0; ++b) {
        while (HashEntry *entry = table->buckets[b]) {
            table->buckets[b] = entry->next;
            if (value_size)
                pool_free(object_pool, reinterpret_cast<void *>(entry->value), value_size);
            --table->size;
        }
    }
    arena_reset(table);
}

void hashtable_destroy(HashTable *table, size_t value_size)
{
    if (!table->buckets)
        return;
    // Must come before the arena is released, since clearing may walk entries that live in it.
    hashtable_clear(table, value_size);
    arena_release(table);
    heap_free(table->buckets);
    // Makes a second destroy return at once.
    table->buckets = nullptr;
}

// Uses num_buckets as given, without rounding to a prime. Fewer buckets than before are accepted;
// if size then reaches the new threshold, the next new entry triggers growth.
bool hashtable_rehash(HashTable *table, uint32_t num_buckets)
{
    if (!table->buckets || num_buckets == 0)
        return false;
    // Allocated before any entry moves, so a failure leaves the old chains intact.
    auto *buckets = static_cast<HashEntry **>(heap_calloc(num_buckets, sizeof(HashEntry *)));
    if (!buckets)
        return false;
    // Relinking the entries gives the same chains as inserting them anew, without allocating.
    for (uint32_t b = 0; b < table->num_buckets; ++b) {
        while (HashEntry *entry = table->buckets[b]) {
            // The old head advances before entry->next is overwritten, or the rest of the chain
            // would be lost. Entries do not keep their hash, so it is computed again for the new
            // bucket count.
            table->buckets[b] = entry->next;
            HashEntry **head = &buckets[table->hash(entry->key(), num_buckets)];
            entry->next = *head;
            *head = entry;
        }
    }
    heap_free(table->buckets);
    table->buckets = buckets;
    table->num_buckets = num_buckets;
    table->threshold = threshold_for(num_buckets, table->load_factor);
    return true;
}

uint32_t hash_id(const void *key, uint32_t n) { return load_word(static_cast<const unsigned char *>(key)) % n; }
bool equal_id(const void *a, const void *b) { return std::memcmp(a, b, 4) == 0; }
void copy_id(void *d, const void *s) { std::memcpy(d, s, 4); }

// The key is the address of a pointer variable, and the pointer's own value is hashed. Dividing by
// 4 drops two bits that are equal for 4-byte aligned objects: 0x1000 and 0x1004 become 1024 and
// 1025.
uint32_t hash_pointer(const void *key, uint32_t n)
{
    uintptr_t address;
    std::memcpy(&address, key, sizeof address);
    return static_cast<uint32_t>((address / 4) % n);
}
bool equal_pointer(const void *a, const void *b) { return std::memcmp(a, b, sizeof(void *)) == 0; }
void copy_pointer(void *d, const void *s) { std::memcpy(d, s, sizeof(void *)); }

uint32_t hash_text(const void *key, uint32_t n)
{
    // Characters are added as signed 8-bit values, so the result does not depend on whether char
    // is signed: byte 0xE9 adds -23. For "a" the hash is 5381 * 33 + 97 = 177670, which is bucket
    // 9 of 11.
    uint32_t h = 5381;
    for (const char *c = static_cast<const char *>(key); *c; ++c)
        h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*c)));
    return h % n;
}
bool equal_text(const void *a, const void *b)
{
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}
void copy_text(void *d, const void *s) { std::strcpy(static_cast<char *>(d), static_cast<const char *>(s)); }

uint32_t hash_position(const void *key, uint32_t n)
{
    // Mixed, because a plain XOR of the bits collides massively on grid-like coordinates. The
    // sign bits are kept out of the mix and added as a bucket offset of 1, 2 or 4, so flipping the
    // sign of one coordinate always moves the key to another bucket (with 11 or more buckets all
    // eight sign variants land apart): +0.0 and -0.0 stay distinct vertices although they compare equal.
    const auto *p = static_cast<const unsigned char *>(key);
    uint32_t x = load_word(p), y = load_word(p + 4), z = load_word(p + 8);
    // Negative x and z with positive y give 1 + 4 = 5.
    uint32_t signs = (x >> 31) | ((y >> 31) << 1) | ((z >> 31) << 2);
    uint64_t magnitudes = (static_cast<uint64_t>(x & ~kSignBit) << 32) | (y & ~kSignBit);
    // The three magnitudes have 93 bits together, too many for one word, so x and y are mixed
    // first and z is folded into the result.
    uint64_t h = mix64(mix64(magnitudes) ^ (z & ~kSignBit));
    // The offset wraps past the end only rarely; a division is dearer than the test.
    const uint64_t bucket = h % n + signs;
    // With 11 buckets, remainder 9 and offset 5 give 14, which wraps to 3. In small tables the
    // offset can pass the end more than once (5 buckets: 4 + 7 = 11, bucket 1), so one subtraction
    // would not do. The sum is 64 bits wide because n may be close to the 32-bit limit.
    return static_cast<uint32_t>(bucket < n ? bucket : bucket % n);
}
bool equal_position(const void *a, const void *b)
{
    // Compared as floats, not bytes, so a key with a NaN coordinate equals nothing, itself
    // included.
    float pa[3], pb[3];
    std::memcpy(pa, a, sizeof pa);
    std::memcpy(pb, b, sizeof pb);
    return pa[0] == pb[0] && pa[1] == pb[1] && pa[2] == pb[2];
}
void copy_position(void *d, const void *s) { std::memcpy(d, s, 12); }

uint32_t hash_pair(const void *key, uint32_t n)
{
    const auto *p = static_cast<const unsigned char *>(key);
    // A sum does not depend on order, so (3, 8) and (8, 3) share a bucket, as equal_pair requires
    // by treating them as one key.
    return (load_word(p) + load_word(p + 4)) % n;
}
bool equal_pair(const void *a, const void *b)
{
    const auto *pa = static_cast<const unsigned char *>(a);
    const auto *pb = static_cast<const unsigned char *>(b);
    uint32_t a0 = load_word(pa), a1 = load_word(pa + 4), b0 = load_word(pb), b1 = load_word(pb + 4);
    return (a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0);
}
void copy_pair(void *d, const void *s) { std::memcpy(d, s, 8); }

uint32_t hash_bytes(const void *key, uint32_t n)
{
    const auto *data = static_cast<const unsigned char *>(key) + 4;
    // Only whole words are hashed. Of 10 data bytes the last 2 are left out, and keys differing
    // only there share a bucket until equal_bytes separates them.
    uint32_t words = bytes_length(key) / 4;
    // Order-sensitive and mixed: a plain XOR of the words collides on swapped or repeated values.
    uint64_t h = words;
    for (uint32_t i = 0; i < words; ++i)
        h = mix64(h ^ load_word(data + 4 * i));
    return static_cast<uint32_t>(h % n);
}
// Keys of different lengths differ; comparing them byte by byte would read past the shorter one.
bool equal_bytes(const void *a, const void *b)
{
    uint32_t length = bytes_length(a);
    return length == bytes_length(b) &&
           std::memcmp(static_cast<const unsigned char *>(a) + 4, static_cast<const unsigned char *>(b) + 4, length) == 0;
}
// Copies the length along with the data; widening it first keeps the + 4 from wrapping.
void copy_bytes(void *d, const void *s) { std::memcpy(d, s, 4 + static_cast<size_t>(bytes_length(s))); }

bool hashtable_init_ids(HashTable *table, uint32_t requested_buckets, float load_factor)
{
    return hashtable_init(table, requested_buckets, load_factor, 4, hash_id, equal_id, copy_id);
}

bool hashtable_init_pointers(HashTable *table, uint32_t requested_buckets, float load_factor)
{
    return hashtable_init(table, requested_buckets, load_factor, sizeof(void *), hash_pointer, equal_pointer,
                          copy_pointer);
}

bool hashtable_init_texts(HashTable *table, uint32_t requested_buckets, float load_factor, uint32_t capacity)
{
    // capacity becomes the key size and must count the terminating zero: texts of up to 15
    // characters need 16.
    return hashtable_init(table, requested_buckets, load_factor, capacity, hash_text, equal_text, copy_text);
}

bool hashtable_init_positions(HashTable *table, uint32_t requested_buckets, float load_factor)
{
    return hashtable_init(table, requested_buckets, load_factor, 12, hash_position, equal_position, copy_position);
}

bool hashtable_init_pairs(HashTable *table, uint32_t requested_buckets, float load_factor)
{
    return hashtable_init(table, requested_buckets, load_factor, 8, hash_pair, equal_pair, copy_pair);
}

bool hashtable_init_bytes(HashTable *table, uint32_t requested_buckets, float load_factor, uint32_t max_data_bytes)
{
    // The extra 4 bytes hold the length stored in front of the data.
    return hashtable_init(table, requested_buckets, load_factor, 4 + max_data_bytes, hash_bytes, equal_bytes,
                          copy_bytes);
}
