// Buffer caches on Mesa: hits, most-recently-used order, refills, shrinking, failed mappings.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstring>
#include <vector>

#include "support/gl_context.h"
#include "sx_buffer_cache.h"
#include "sx_gl_support.h"
#include "sx_memory.h"

namespace {

// Tests the lists of filled buffer objects that a GLSupport record keeps, one for grids and one
// for indices. Each list is a ring whose head is the entry used last. An acquire binds the entry's
// buffer and hands out a mapped pointer only if the contents must be written; the caller then
// fills and unmaps it, while a hit gives a null pointer. The fixture loads its own record, with
// room for 8 entries, and the helpers fill grid entries and read the ring back as keys.
struct BufferCacheFixture : GLFixture {
    GLSupport support{};
    void SetUp() override
    {
        GLFixture::SetUp();
        ASSERT_TRUE(pools_create());
        gl_support_load(&support);
        ASSERT_TRUE(support.has_vertex_buffer_object);
        buffer_cache_resize(&support, 8);
    }
    void TearDown() override
    {
        // Deleting the buffers needs the OpenGL context, so the record is released before the base
        // fixture is torn down.
        gl_support_release(&support);
        GLFixture::TearDown();
    }

    // Acquires the grid entry of key, filling a new buffer with four copies of the key.
    BufferCacheEntry *grid(uint32_t key, bool *filled = nullptr)
    {
        void *mapped = nullptr;
        BufferCacheEntry *entry =
            buffer_cache_acquire(&support, &support.grid_cache, GL_ARRAY_BUFFER, key, 0, sizeof(uint32_t[4]), &mapped);
        // A non-null mapping is the sign of a miss, whether the entry is new or reused.
        if (filled)
            *filled = mapped != nullptr;
        if (mapped) {
            const uint32_t values[4] = {key, key, key, key};
            std::memcpy(mapped, values, sizeof values);
            // Unmapping goes through the binding point, so it relies on the acquire having left
            // this buffer bound.
            support.glUnmapBuffer(GL_ARRAY_BUFFER);
        }
        return entry;
    }

    // Keys from the head on.
    static std::vector<uint32_t> keys(const BufferCacheEntry *head)
    {
        std::vector<uint32_t> result;
        if (!head)
            return result;
        const BufferCacheEntry *entry = head;
        // The ring has no null end: the walk stops on coming back to the head, and a single entry
        // is its own neighbour. The back links are checked on the way.
        do {
            EXPECT_EQ(entry->next->prev, entry);
            result.push_back(entry->key);
            entry = entry->next;
        } while (entry != head);
        return result;
    }

    GLint bound_array_buffer() const
    {
        // Starting at -1 keeps a query that wrote nothing from passing for "no buffer bound",
        // which is 0.
        GLint name = -1;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &name);
        return name;
    }
};

using BufferCache = BufferCacheFixture;

TEST_F(BufferCache, SecondAcquireOnlyBindsTheFilledBuffer)
{
    bool filled = false;
    BufferCacheEntry *first = grid(7, &filled);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(filled);
    const GLuint buffer = first->buffer;
    // Unbinding first makes the later binding check prove that a hit binds the buffer itself.
    support.glBindBuffer(GL_ARRAY_BUFFER, 0);
    BufferCacheEntry *second = grid(7, &filled);
    EXPECT_EQ(second, first);
    EXPECT_FALSE(filled);
    EXPECT_EQ(second->buffer, buffer);
    EXPECT_EQ(bound_array_buffer(), static_cast<GLint>(buffer));
    uint32_t contents[4] = {};
    support.glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof contents, contents);
    for (uint32_t value : contents)
        EXPECT_EQ(value, 7u);
}

TEST_F(BufferCache, HitsAndNewEntriesMoveToTheHead)
{
    for (uint32_t key : {1u, 2u, 3u})
        grid(key);
    EXPECT_EQ(keys(support.grid_cache), (std::vector<uint32_t>{3, 2, 1}));
    // Key 1 is at the tail of 3, 2, 1; the hit moves it to the front and leaves the order of the
    // others alone.
    grid(1);
    EXPECT_EQ(keys(support.grid_cache), (std::vector<uint32_t>{1, 3, 2}));
    grid(3);
    EXPECT_EQ(keys(support.grid_cache), (std::vector<uint32_t>{3, 1, 2}));
}

TEST_F(BufferCache, FullListRefillsItsLeastRecentlyUsedEntry)
{
    buffer_cache_resize(&support, 2);
    BufferCacheEntry *one = grid(1);
    grid(2);
    const GLuint reused = one->buffer;
    bool filled = false;
    BufferCacheEntry *three = grid(3, &filled);
    EXPECT_TRUE(filled);
    // With room for two, key 3 takes over the entry of key 1, the older one, together with its
    // buffer object. Pointers to entries therefore do not stay tied to one key.
    EXPECT_EQ(three, one);
    EXPECT_EQ(three->buffer, reused);
    EXPECT_EQ(keys(support.grid_cache), (std::vector<uint32_t>{3, 2}));
    uint32_t contents[4] = {};
    support.glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof contents, contents);
    EXPECT_EQ(contents[0], 3u);
}

TEST_F(BufferCache, IndexEntriesAreKeyedByBothKeys)
{
    void *mapped = nullptr;
    BufferCacheEntry *a = buffer_cache_acquire(&support, &support.index_cache, GL_ELEMENT_ARRAY_BUFFER, 5, 9, 16, &mapped);
    ASSERT_NE(mapped, nullptr);
    support.glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    BufferCacheEntry *b = buffer_cache_acquire(&support, &support.index_cache, GL_ELEMENT_ARRAY_BUFFER, 5, 10, 16, &mapped);
    ASSERT_NE(mapped, nullptr);
    support.glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    EXPECT_NE(a, b);
    EXPECT_NE(a->buffer, b->buffer);
    // `mapped` still holds the address from the miss before, so the null checked next must have
    // been written by the acquire.
    EXPECT_EQ(buffer_cache_acquire(&support, &support.index_cache, GL_ELEMENT_ARRAY_BUFFER, 5, 9, 16, &mapped), a);
    EXPECT_EQ(mapped, nullptr);
    EXPECT_EQ(support.grid_cache, nullptr);
}

TEST_F(BufferCache, ShrinkingKeepsTheMostRecentEntriesAndDeletesTheOthers)
{
    std::vector<GLuint> buffers;
    // Buffer names are copied out because the entries of dropped keys must not be read after
    // shrinking; buffers[0] belongs to key 1.
    for (uint32_t key : {1u, 2u, 3u, 4u})
        buffers.push_back(grid(key)->buffer);
    buffer_cache_resize(&support, 2);
    EXPECT_EQ(keys(support.grid_cache), (std::vector<uint32_t>{4, 3}));
    EXPECT_FALSE(support.glIsBuffer(buffers[0]));
    EXPECT_FALSE(support.glIsBuffer(buffers[1]));
    EXPECT_TRUE(support.glIsBuffer(buffers[2]));
    // Raising the capacity keeps what is there.
    buffer_cache_resize(&support, 8);
    EXPECT_EQ(keys(support.grid_cache), (std::vector<uint32_t>{4, 3}));
    buffer_cache_resize(&support, 1);
    EXPECT_EQ(keys(support.grid_cache), (std::vector<uint32_t>{4}));
    EXPECT_FALSE(support.glIsBuffer(buffers[2]));
    // Capacity 0 empties the list and turns caching off: the acquire below returns null.
    buffer_cache_resize(&support, 0);
    EXPECT_EQ(support.grid_cache, nullptr);
    EXPECT_FALSE(support.glIsBuffer(buffers[3]));
    void *mapped = nullptr;
    EXPECT_EQ(buffer_cache_acquire(&support, &support.grid_cache, GL_ARRAY_BUFFER, 1, 0, 16, &mapped), nullptr);
}

TEST_F(BufferCache, ReleaseDeletesEveryBuffer)
{
    GLuint grid_buffer = grid(1)->buffer;
    void *mapped = nullptr;
    GLuint index_buffer =
        buffer_cache_acquire(&support, &support.index_cache, GL_ELEMENT_ARRAY_BUFFER, 1, 2, 16, &mapped)->buffer;
    support.glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    // Release clears the record, function pointers included, so a copy is needed to ask about the
    // buffers afterwards.
    GLSupport kept = support;
    gl_support_release(&support);
    EXPECT_FALSE(kept.glIsBuffer(grid_buffer));
    EXPECT_FALSE(kept.glIsBuffer(index_buffer));
    EXPECT_EQ(support.grid_cache, nullptr);
    EXPECT_EQ(support.index_cache, nullptr);
}

// Stands in for glMapBuffer, which returns null on failure. APIENTRY gives it the calling
// convention the pointer type expects.
void *APIENTRY refuse_mapping(GLenum, GLenum) { return nullptr; }

TEST_F(BufferCache, BufferThatCannotBeMappedLeavesTheCache)
{
    grid(1);
    const GLuint kept_buffer = support.grid_cache->buffer;
    PFNGLMAPBUFFERPROC map = support.glMapBuffer;
    support.glMapBuffer = refuse_mapping;
    // Its own address is a handy non-null start value, so the null expected below has to come from
    // the acquire.
    void *mapped = &mapped;
    EXPECT_EQ(buffer_cache_acquire(&support, &support.grid_cache, GL_ARRAY_BUFFER, 2, 0, 16, &mapped), nullptr);
    EXPECT_EQ(mapped, nullptr);
    EXPECT_EQ(bound_array_buffer(), 0);
    // An entry for key 2 left in the list would later count as a hit and hand out a buffer that
    // was never filled.
    EXPECT_EQ(keys(support.grid_cache), (std::vector<uint32_t>{1}));
    // A hit needs no mapping.
    EXPECT_NE(buffer_cache_acquire(&support, &support.grid_cache, GL_ARRAY_BUFFER, 1, 0, 16, &mapped), nullptr);
    EXPECT_EQ(bound_array_buffer(), static_cast<GLint>(kept_buffer));
    support.glMapBuffer = map;
}

} // namespace
