// Binary min-heap with an optional position map, and a singly linked list used as queue and stack.
#pragma once

#include <cstdint>

#include "sx_hashtable.h"

using HeapCompare = int (*)(double a, double b);

constexpr double kHeapDefaultSentinel = -1.7976931348623157e308;

struct HeapEntry {
    double key;
    void *element;
};

struct Heap {
    uint32_t capacity;
    uint32_t size;
    HeapCompare compare;
    HeapEntry *entries;  // entries[0] is the sentinel; the heap is entries[1..size]
    bool has_position_map;
    HashTable position_map;  // element -> entry index
    // The position map of a heap of numbered elements (the integers 0 .. n - 1 stored as the
    // element): the entry index of element i at index_positions[i * index_stride], 0 = absent.
    // Null for other heaps.
    uint32_t *index_positions;
    uint32_t index_stride;
    bool owns_index_positions;
    // The default ascending order and no NaN key so far: the keys are totally ordered.
    bool ordered_keys_only;
};

// False when memory ran out.
bool heap_init(Heap *heap, uint32_t capacity, HeapCompare compare, double sentinel_key, bool with_position_map);
// A heap of the elements 0 .. count-1 with a position map in a flat array instead of a table:
// the same order of extraction as heap_init with a map, without hashing. False when memory ran out.
bool heap_init_indexed(Heap *heap, uint32_t capacity, HeapCompare compare, double sentinel_key, uint32_t count);
// The same with the positions kept by the caller, zeroed, at positions[i * stride] (in 32-bit
// words): inside per-element records the caller reads anyway.
bool heap_init_indexed_in(Heap *heap, uint32_t capacity, HeapCompare compare, double sentinel_key,
                          uint32_t *positions, uint32_t stride);
// Adds element, or changes its key when the position map shows it present. False when memory ran out.
bool heap_insert(Heap *heap, void *element, double key);
// Removes the element with the smallest key; null (and the sentinel key) when empty.
void *heap_extract(Heap *heap, double *key);
// The same for numbered elements: a heap made by heap_init_indexed, or one without a position
// map that holds indices. The extraction gives UINT32_MAX when the heap is empty.
bool heap_insert_index(Heap *heap, uint32_t index, double key);
uint32_t heap_extract_index(Heap *heap, double *key);
// The index that heap_extract_index would give next, without removing it.
inline uint32_t heap_top_index(const Heap *heap)
{
    return heap->size ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap->entries[1].element)) : UINT32_MAX;
}
void heap_clear(Heap *heap);
void heap_destroy(Heap *heap);

struct ListNode {
    void *data;
    ListNode *next;
};

struct List {
    uint32_t count;
    ListNode *head;
    ListNode *tail;
};

void list_init(List *list);
bool list_push_back(List *list, void *data);
bool list_push_front(List *list, void *data);
void *list_pop_front(List *list);
void list_clear(List *list);
