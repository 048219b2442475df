// Chained hash table with copied keys and pointer-sized values.
#pragma once

#include <cstddef>
#include <cstdint>

using HashFunction = uint32_t (*)(const void *key, uint32_t num_buckets);
using EqualFunction = bool (*)(const void *stored_key, const void *searched_key);
using CopyFunction = void (*)(void *destination, const void *source);

// One entry: value, chain link, then key_size bytes of key.
struct HashEntry {
    uintptr_t value;
    HashEntry *next;
    unsigned char *key() { return reinterpret_cast<unsigned char *>(this + 1); }
    const unsigned char *key() const { return reinterpret_cast<const unsigned char *>(this + 1); }
};

// A block of entries of one table, followed by its entries.
struct HashArenaBlock {
    HashArenaBlock *previous;
    uint32_t entries;
};

// The entries come from blocks of the table's own, taken from the C heap in growing sizes and
// given back with the table, so an insert costs no allocation of its own and tearing a large
// table down no walk over its entries. Removed entries are kept for the next inserts.
struct HashTable {
    HashEntry **buckets;
    uint32_t key_size;
    uint32_t num_buckets;
    uint32_t threshold;
    uint32_t size;
    float load_factor;
    HashFunction hash;
    EqualFunction equal;
    CopyFunction copy;
    HashArenaBlock *arena;      // newest block, or null
    unsigned char *arena_next;  // first unused entry of the newest block
    uint32_t arena_left;        // unused entries left in it
    uint32_t arena_entries;     // entries of all blocks
    HashEntry *free_entries;    // removed entries, linked through next
};

// Smallest table prime at least `requested` (the request itself above the last prime).
uint32_t hashtable_prime(uint32_t requested);

// False when the bucket array could not be allocated (buckets stays null).
bool hashtable_init(HashTable *table, uint32_t requested_buckets, float load_factor, uint32_t key_size,
                    HashFunction hash, EqualFunction equal, CopyFunction copy);
bool hashtable_insert(HashTable *table, const void *key, uintptr_t value);
// The value of the entry with a key equal to key; when there is none, one is made with value,
// which is returned. 0 when no entry could be made (callers store only nonzero values).
uintptr_t hashtable_find_or_insert(HashTable *table, const void *key, uintptr_t value);
uintptr_t hashtable_find(const HashTable *table, const void *key);
// A lookup in steps, for a caller that looks far ahead: the bucket of a key (valid while
// num_buckets stays as it is), loading it, loading its first entry once it is loaded, and the
// lookup itself.
uint32_t hashtable_bucket(const HashTable *table, const void *key);
void hashtable_prefetch_bucket(const HashTable *table, uint32_t bucket);
void hashtable_prefetch_chain(const HashTable *table, uint32_t bucket);
uintptr_t hashtable_find_or_insert_at(HashTable *table, uint32_t bucket, const void *key, uintptr_t value);
uintptr_t hashtable_find_at(const HashTable *table, uint32_t bucket, const void *key);
uintptr_t hashtable_remove(HashTable *table, const void *key);
void hashtable_clear(HashTable *table, size_t value_size);
void hashtable_destroy(HashTable *table, size_t value_size);
// False (table unchanged) when the new bucket array cannot be allocated.
bool hashtable_rehash(HashTable *table, uint32_t num_buckets);

// Calls visit(key, value) for every entry, bucket by bucket.
template <class Visit> void hashtable_for_each(const HashTable *table, Visit visit)
{
    if (!table->buckets)
        return;
    for (uint32_t b = 0; b < table->num_buckets; ++b)
        for (const HashEntry *e = table->buckets[b]; e; e = e->next)
            visit(static_cast<const void *>(e->key()), e->value);
}

// The six key families.
uint32_t hash_id(const void *key, uint32_t n);
bool equal_id(const void *a, const void *b);
void copy_id(void *d, const void *s);

uint32_t hash_pointer(const void *key, uint32_t n);
bool equal_pointer(const void *a, const void *b);
void copy_pointer(void *d, const void *s);

uint32_t hash_text(const void *key, uint32_t n);
bool equal_text(const void *a, const void *b);
void copy_text(void *d, const void *s);

uint32_t hash_position(const void *key, uint32_t n);
bool equal_position(const void *a, const void *b);
void copy_position(void *d, const void *s);

uint32_t hash_pair(const void *key, uint32_t n);
bool equal_pair(const void *a, const void *b);
void copy_pair(void *d, const void *s);

// Counted bytes: a 32-bit byte length followed by that many data bytes.
uint32_t hash_bytes(const void *key, uint32_t n);
bool equal_bytes(const void *a, const void *b);
void copy_bytes(void *d, const void *s);

// Initialisers for each family (load factor <= 0 means 0.8).
bool hashtable_init_ids(HashTable *table, uint32_t requested_buckets, float load_factor = 0.8f);
bool hashtable_init_pointers(HashTable *table, uint32_t requested_buckets, float load_factor = 0.8f);
bool hashtable_init_texts(HashTable *table, uint32_t requested_buckets, float load_factor, uint32_t capacity);
bool hashtable_init_positions(HashTable *table, uint32_t requested_buckets, float load_factor = 0.8f);
bool hashtable_init_pairs(HashTable *table, uint32_t requested_buckets, float load_factor = 0.8f);
// max_data_bytes: the largest data length any key of this table will have.
bool hashtable_init_bytes(HashTable *table, uint32_t requested_buckets, float load_factor, uint32_t max_data_bytes);
