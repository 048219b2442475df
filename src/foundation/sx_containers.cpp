#include "sx_containers.h"

#include "sx_memory.h"

namespace {

int compare_ascending(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The caller's order, and the default ascending one inlined: the sifts of the default heap then
// make no call per comparison.
struct CallerOrder {
    HeapCompare compare;
    int operator()(double a, double b) const { return compare(a, b); }
};
struct AscendingOrder {
    int operator()(double a, double b) const { return a < b ? -1 : (a > b ? 1 : 0); }
};

// Puts entry at index and records the index of a present element in the position map.
void heap_place(Heap *heap, uint32_t index, HeapEntry entry)
{
    heap->entries[index] = entry;
    if (heap->index_positions)
        heap->index_positions[reinterpret_cast<uintptr_t>(entry.element) * heap->index_stride] = index;
    else if (heap->has_position_map)
        hashtable_insert(&heap->position_map, &entry.element, index);
}

// Places entry at the hole i or above it, moving greater parents down, at most up to the root.
template <class Order> void sift_up(Heap *heap, Order order, uint32_t i, HeapEntry entry)
{
    while (i > 1 && order(heap->entries[i / 2].key, entry.key) > 0) {
        heap_place(heap, i, heap->entries[i / 2]);
        i /= 2;
    }
    heap_place(heap, i, entry);
}

// Places entry at the hole q or below it among entries 1..limit-1, the smaller child moving up;
// the left child wins ties. The hole first goes down the path of smaller children to its end
// and the entry then climbs back while it does not order after the parent: along that path the
// keys never decrease, so it stops where the plain sift would have, with one comparison less per
// level. Keys that do not order (NaN) break that rule; such heaps take the plain sift.
template <class Order> void sift_down_plain(Heap *heap, Order order, uint32_t q, HeapEntry entry, uint32_t limit)
{
    for (;;) {
        uint32_t c = 2 * q;
        if (c >= limit || c < q)
            break;
        if (c + 1 != limit && order(heap->entries[c + 1].key, heap->entries[c].key) < 0)
            ++c;
        if (order(entry.key, heap->entries[c].key) <= 0)
            break;
        heap_place(heap, q, heap->entries[c]);
        q = c;
    }
    heap_place(heap, q, entry);
}

template <class Order> void sift_down(Heap *heap, Order order, uint32_t q, HeapEntry entry, uint32_t limit)
{
    if (!heap->ordered_keys_only) {
        sift_down_plain(heap, order, q, entry, limit);
        return;
    }
    HeapEntry *entries = heap->entries;
    const uint32_t top = q;
    for (;;) {
        uint32_t c = 2 * q;
        if (c >= limit || c < q)
            break;
        c += c + 1 != limit && entries[c + 1].key < entries[c].key;
        heap_place(heap, q, entries[c]);
        q = c;
    }
    while (q != top && !(entry.key > entries[q / 2].key)) {
        heap_place(heap, q, entries[q / 2]);
        q /= 2;
    }
    heap_place(heap, q, entry);
}

// Fills the hole at i with the last entry and shrinks the heap by one. The moved entry can order
// before the hole's parent as well as after its children.
template <class Order> void heap_take_out(Heap *heap, Order order, uint32_t i)
{
    uint32_t last = heap->size;
    HeapEntry moved = heap->entries[last];
    if (i != last) {
        if (order(heap->entries[i / 2].key, moved.key) > 0)
            sift_up(heap, order, i, moved);
        else
            sift_down(heap, order, i, moved, last);
    }
    --heap->size;
}

// Runs step with the heap's order.
template <class Step> auto with_order(const Heap *heap, Step step)
{
    if (heap->compare == compare_ascending)
        return step(AscendingOrder{});
    return step(CallerOrder{heap->compare});
}

// Entry index of a present element, 0 when absent or without a position map.
uint32_t position_of(Heap *heap, void *element)
{
    if (heap->index_positions)
        return heap->index_positions[reinterpret_cast<uintptr_t>(element) * heap->index_stride];
    if (heap->has_position_map)
        return static_cast<uint32_t>(hashtable_find(&heap->position_map, &element));
    return 0;
}

void forget_position(Heap *heap, void *element)
{
    if (heap->index_positions)
        heap->index_positions[reinterpret_cast<uintptr_t>(element) * heap->index_stride] = 0;
    else if (heap->has_position_map)
        hashtable_remove(&heap->position_map, &element);
}

bool heap_reserve_one(Heap *heap)
{
    if (heap->size < heap->capacity)
        return true;
    uint32_t capacity = heap->capacity ? 2 * heap->capacity : 1;
    if (capacity <= heap->capacity)
        return false;
    auto *entries = static_cast<HeapEntry *>(heap_realloc(heap->entries, (size_t{capacity} + 1) * sizeof(HeapEntry)));
    if (!entries)
        return false;
    heap->entries = entries;
    heap->capacity = capacity;
    return true;
}

} // namespace

bool heap_init(Heap *heap, uint32_t capacity, HeapCompare compare, double sentinel_key, bool with_position_map)
{
    *heap = Heap{};
    heap->entries = static_cast<HeapEntry *>(heap_malloc((size_t{capacity} + 1) * sizeof(HeapEntry)));
    if (!heap->entries)
        return false;
    if (with_position_map && !hashtable_init_pointers(&heap->position_map, capacity)) {
        heap_free(heap->entries);
        *heap = Heap{};
        return false;
    }
    heap->capacity = capacity;
    heap->compare = compare ? compare : compare_ascending;
    heap->entries[0] = HeapEntry{compare ? sentinel_key : kHeapDefaultSentinel, nullptr};
    heap->has_position_map = with_position_map;
    heap->ordered_keys_only = !compare;
    return true;
}

bool heap_init_indexed_in(Heap *heap, uint32_t capacity, HeapCompare compare, double sentinel_key,
                          uint32_t *positions, uint32_t stride)
{
    if (!heap_init(heap, capacity, compare, sentinel_key, false))
        return false;
    heap->index_positions = positions;
    heap->index_stride = stride;
    heap->has_position_map = true;
    return true;
}

bool heap_init_indexed(Heap *heap, uint32_t capacity, HeapCompare compare, double sentinel_key, uint32_t count)
{
    auto *positions = static_cast<uint32_t *>(heap_calloc(count, sizeof(uint32_t)));
    if (!positions || !heap_init_indexed_in(heap, capacity, compare, sentinel_key, positions, 1)) {
        heap_free(positions);
        return false;
    }
    heap->owns_index_positions = true;
    return true;
}

bool heap_insert(Heap *heap, void *element, double key)
{
    if (key != key)
        heap->ordered_keys_only = false;
    if (uint32_t index = position_of(heap, element)) {
        with_order(heap, [&](auto order) {
            if (order(heap->entries[index].key, key) < 0) {
                heap_take_out(heap, order, index);
                ++heap->size;
                sift_up(heap, order, heap->size, HeapEntry{key, element});
            } else {
                sift_up(heap, order, index, HeapEntry{key, element});
            }
            return 0;
        });
        return true;
    }
    if (!heap_reserve_one(heap))
        return false;
    uint32_t index = heap->size + 1;
    // The new element's map entry is the one allocation; claim it first so a failure changes nothing.
    if (heap->has_position_map && !heap->index_positions && !hashtable_insert(&heap->position_map, &element, index))
        return false;
    heap->size = index;
    with_order(heap, [&](auto order) {
        sift_up(heap, order, index, HeapEntry{key, element});
        return 0;
    });
    return true;
}

void *heap_extract(Heap *heap, double *key)
{
    if (heap->size == 0) {
        if (key)
            *key = heap->entries ? heap->entries[0].key : kHeapDefaultSentinel;
        return nullptr;
    }
    HeapEntry result = heap->entries[1];
    forget_position(heap, result.element);
    with_order(heap, [&](auto order) {
        heap_take_out(heap, order, 1);
        return 0;
    });
    if (key)
        *key = result.key;
    return result.element;
}

bool heap_insert_index(Heap *heap, uint32_t index, double key)
{
    return heap_insert(heap, reinterpret_cast<void *>(static_cast<uintptr_t>(index)), key);
}

uint32_t heap_extract_index(Heap *heap, double *key)
{
    const bool empty = heap->size == 0;
    void *element = heap_extract(heap, key);
    return empty ? UINT32_MAX : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(element));
}

void heap_clear(Heap *heap)
{
    if (heap->index_positions)
        for (uint32_t i = 1; i <= heap->size; ++i)
            heap->index_positions[reinterpret_cast<uintptr_t>(heap->entries[i].element) * heap->index_stride] = 0;
    heap->size = 0;
    if (heap->has_position_map && !heap->index_positions)
        hashtable_clear(&heap->position_map, 0);
}

void heap_destroy(Heap *heap)
{
    heap_free(heap->entries);
    if (heap->owns_index_positions)
        heap_free(heap->index_positions);
    if (heap->has_position_map && !heap->index_positions)
        hashtable_destroy(&heap->position_map, 0);
    *heap = Heap{};
}

void list_init(List *list) { *list = List{}; }

namespace {

ListNode *list_node(void *data, ListNode *next)
{
    auto *node = static_cast<ListNode *>(pool_alloc(object_pool, sizeof(ListNode)));
    if (node)
        *node = ListNode{data, next};
    return node;
}

} // namespace

bool list_push_back(List *list, void *data)
{
    ListNode *node = list_node(data, nullptr);
    if (!node)
        return false;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
    return true;
}

bool list_push_front(List *list, void *data)
{
    ListNode *node = list_node(data, list->head);
    if (!node)
        return false;
    list->head = node;
    if (!list->tail)
        list->tail = node;
    ++list->count;
    return true;
}

void *list_pop_front(List *list)
{
    ListNode *node = list->head;
    if (!node)
        return nullptr;
    void *data = node->data;
    list->head = node->next;
    if (!list->head)
        list->tail = nullptr;
    --list->count;
    pool_free(object_pool, node, sizeof(ListNode));
    return data;
}

void list_clear(List *list)
{
    while (list->head)
        list_pop_front(list);
}
