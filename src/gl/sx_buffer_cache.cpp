/*
 * Reuses OpenGL buffer objects through circular doubly linked lists whose heads sit in GLSupport.
 * An acquire scans one list for a key pair and moves a match to the front; on a miss it adds an
 * entry or refills the tail, then maps the new storage for the caller to write. Resizing and
 * releasing both cut the lists from the tail through shrink. The context that owns the buffers
 * must be current whenever one is bound, filled or deleted.
 */
#include "sx_buffer_cache.h"

#include "sx_memory.h"

namespace {

void unlink(BufferCacheEntry **list, BufferCacheEntry *entry)
{
    if (entry->next == entry) {
        *list = nullptr;
    } else {
        entry->prev->next = entry->next;
        entry->next->prev = entry->prev;
        if (*list == entry)
            *list = entry->next;
    }
    entry->next = entry->prev = nullptr;
}

// Links the entry between the old tail and the old head, so the prev of the head is still the
// least recently used entry.
void push_front(BufferCacheEntry **list, BufferCacheEntry *entry)
{
    if (!*list) {
        entry->next = entry->prev = entry;
    } else {
        entry->next = *list;
        entry->prev = (*list)->prev;
        (*list)->prev->next = entry;
        (*list)->prev = entry;
    }
    *list = entry;
}

void discard(BufferCacheEntry *entry, const GLSupport *support)
{
    buffer_cache_evict(entry, support);
    pool_delete(object_pool, entry);
}

// Removes every entry after the first `keep` ones.
void shrink(BufferCacheEntry **list, uint32_t keep, const GLSupport *support)
{
    if (!*list)
        return;
    if (keep == 0) {
        BufferCacheEntry *entry = *list;
        do {
            // The successor is read first because discard gives the entry's memory back to the
            // pool.
            BufferCacheEntry *next = entry->next;
            discard(entry, support);
            entry = next;
        } while (entry != *list);
        *list = nullptr;
        return;
    }
    BufferCacheEntry *last_kept = *list;
    // With keep 2 and entries A, B, C this stops at B and C is removed. Coming back to the head
    // means the list is already shorter than keep.
    for (uint32_t i = 1; i < keep; ++i) {
        last_kept = last_kept->next;
        if (last_kept == *list)
            return;
    }
    // The removed run ends at the old tail, whose next is still the head.
    BufferCacheEntry *entry = last_kept->next;
    last_kept->next = *list;
    (*list)->prev = last_kept;
    while (entry != *list) {
        BufferCacheEntry *next = entry->next;
        discard(entry, support);
        entry = next;
    }
}

} // namespace

void buffer_cache_resize(GLSupport *support, uint32_t capacity)
{
    // Raising the capacity only stores the new limit, which applies to each list separately.
    if (capacity < support->cache_capacity) {
        shrink(&support->grid_cache, capacity, support);
        shrink(&support->index_cache, capacity, support);
    }
    support->cache_capacity = capacity;
}

BufferCacheEntry *buffer_cache_acquire(GLSupport *support, BufferCacheEntry **list, GLenum target, uint32_t key,
                                       uint32_t key2, size_t size, void **mapped)
{
    *mapped = nullptr;
    if (!support->cache_capacity) {
        support->glBindBuffer(target, 0);
        return nullptr;
    }
    BufferCacheEntry *entry = nullptr;
    uint32_t count = 0;
    if (BufferCacheEntry *head = *list) {
        BufferCacheEntry *candidate = head;
        do {
            // The count covers the whole list only on a miss, the one case that uses it.
            ++count;
            if (candidate->key == key && candidate->key2 == key2) {
                entry = candidate;
                break;
            }
            candidate = candidate->next;
        } while (candidate != head);
    }
    const bool hit = entry != nullptr;
    if (!hit) {
        if (count < support->cache_capacity) {
            entry = pool_new<BufferCacheEntry>(object_pool);
            if (!entry) {
                support->glBindBuffer(target, 0);
                return nullptr;
            }
        } else {
            // The least recently used entry is refilled.
            entry = (*list)->prev;
            unlink(list, entry);
        }
    } else {
        unlink(list, entry);
    }
    push_front(list, entry);
    if (!entry->buffer)
        support->glGenBuffers(1, &entry->buffer);
    support->glBindBuffer(target, entry->buffer);
    // A hit keeps its contents and leaves *mapped null. The size is not compared, so equal keys
    // must imply equal size.
    if (hit)
        return entry;
    entry->key = key;
    entry->key2 = key2;
    // A refilled entry keeps its buffer name but gets new storage, as its old size may differ.
    support->glBufferData(target, static_cast<GLsizeiptr>(size), nullptr, GL_STATIC_DRAW);
    *mapped = support->glMapBuffer(target, GL_WRITE_ONLY);
    if (!*mapped) {
        // Deleting the bound buffer also unbinds it.
        unlink(list, entry);
        discard(entry, support);
        return nullptr;
    }
    return entry;
}

void buffer_cache_evict(BufferCacheEntry *entry, const GLSupport *support)
{
    if (entry->buffer)
        support->glDeleteBuffers(1, &entry->buffer);
    entry->buffer = 0;
    entry->key = entry->key2 = 0;
}

void buffer_cache_release(GLSupport *support)
{
    shrink(&support->grid_cache, 0, support);
    shrink(&support->index_cache, 0, support);
}
