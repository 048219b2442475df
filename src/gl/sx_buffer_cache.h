// Small caches of buffer objects whose contents follow from their keys alone (the grid
// coordinates and index lists of geometry-image drawing): circular lists in most-recently-used
// order, owned by the GLSupport record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sx_gl_support.h"

struct BufferCacheEntry {
    uint32_t key;
    uint32_t key2;  // 0 in the grid list
    GLuint buffer;  // 0 until first used
    BufferCacheEntry *next;  // towards less recently used
    BufferCacheEntry *prev;
};

// Shrinks both lists to the new capacity, keeping the most recently used entries, and makes it
// the capacity in force.
void buffer_cache_resize(GLSupport *support, uint32_t capacity);

// The entry for the keys, made the head of its list and with its buffer bound to the target.
// When the buffer must be filled, *mapped receives its storage of `size` bytes mapped for
// writing (the caller unmaps it); otherwise *mapped is null. Returns null, with nothing bound to
// the target, when no buffer can be had: out of memory or a buffer that cannot be mapped, whose
// entry leaves the cache.
BufferCacheEntry *buffer_cache_acquire(GLSupport *support, BufferCacheEntry **list, GLenum target, uint32_t key,
                                       uint32_t key2, size_t size, void **mapped);

// Deletes the entry's buffer and clears its keys; the caller returns the entry to the pool.
void buffer_cache_evict(BufferCacheEntry *entry, const GLSupport *support);

// Evicts every entry of both lists and returns them to the pool.
void buffer_cache_release(GLSupport *support);
