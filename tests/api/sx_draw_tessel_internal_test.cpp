// What geometry-image drawing leaves in the buffer caches of the context's OpenGL record.
#include <gtest/gtest.h>

#include <vector>

#include "api/draw_fixture.h"
#include "sx_buffer_cache.h"
#include "sx_context.h"

namespace {

struct TesselCacheFixture : DrawFixture {
    std::vector<float> texels;
    GLSupport *support = nullptr;

    void SetUp() override
    {
        DrawFixture::SetUp();
        const int n = 17;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                texels.insert(texels.end(), {static_cast<float>(x) / (n - 1), static_cast<float>(y) / (n - 1), 0.0f});
        SXuint image = sxGenImage();
        sxBindImage(image);
        sxImageExternalData(n, n, 3, SX_FLOAT, texels.data());
        sxAttribImage(0, image);
        make_target(16);
        glColor3f(1, 1, 1);
        support = current_context->gl_support;
    }
    void draw_at(SXint resolution)
    {
        sxGLRenderParameteri(SX_RENDER_RESOLUTION_U, resolution);
        sxGLRenderParameteri(SX_RENDER_RESOLUTION_V, resolution);
        sxGLDrawTESSEL();
        ASSERT_SX_ERROR(SX_NO_ERROR);
    }
    static int count(const BufferCacheEntry *head)
    {
        int n = 0;
        for (const BufferCacheEntry *e = head; e && (n == 0 || e != head); e = e->next)
            ++n;
        return n;
    }
    int drawn_pixels() const
    {
        int n = 0;
        for (bool c : covered())
            n += c;
        return n;
    }
};

using TesselCache = TesselCacheFixture;

TEST_F(TesselCache, TwoResolutionsShareTheGridUnlessTheVertexShaderFetches)
{
    for (int round = 0; round < 2; ++round) {
        draw_at(9);
        draw_at(17);
    }
    EXPECT_EQ(count(support->grid_cache), 1);
    EXPECT_EQ(count(support->index_cache), 2);
    EXPECT_EQ(support->grid_cache->key, 17u | 17u << 16);

    sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, SX_TRUE);
    draw_at(9);
    draw_at(5);
    // The vertex-texture grids are 9 x 9 and 5 x 5 of their own. An index list is known by both
    // keys, so the strips at 9 over the 9-wide grid are not those over the 17-wide one.
    EXPECT_EQ(count(support->grid_cache), 3);
    EXPECT_EQ(count(support->index_cache), 4);
    EXPECT_EQ(support->index_cache->key, 5u | 5u << 16);
    EXPECT_EQ(support->index_cache->key2, 5u | 5u << 16);
}

TEST_F(TesselCache, LoweringTheCacheSizeKeepsTheNewestEntriesAtTheNextDraw)
{
    draw_at(5);
    draw_at(9);
    draw_at(17);
    ASSERT_EQ(count(support->index_cache), 3);
    const GLuint newest = support->index_cache->buffer;
    const GLuint oldest = support->index_cache->prev->buffer;
    sxGLRenderParameteri(SX_RENDER_CACHE_SIZE, 1);
    EXPECT_EQ(count(support->index_cache), 3);  // settings act at the next draw
    draw_at(17);
    EXPECT_EQ(count(support->index_cache), 1);
    EXPECT_EQ(support->index_cache->buffer, newest);
    EXPECT_FALSE(support->glIsBuffer(oldest));
    sxGLRenderParameteri(SX_RENDER_CACHE_SIZE, 0);
    target->clear(0, 0, 0, 0);
    draw_at(9);
    EXPECT_EQ(support->grid_cache, nullptr);
    EXPECT_EQ(support->index_cache, nullptr);
    EXPECT_FALSE(support->glIsBuffer(newest));
    EXPECT_EQ(drawn_pixels(), 256);  // drawn from the call's own memory
}

void *APIENTRY refuse_mapping(GLenum, GLenum) { return nullptr; }

TEST_F(TesselCache, BuffersThatCannotBeMappedAreDroppedAndTheDrawUsesItsOwnMemory)
{
    draw_at(17);  // detects OpenGL and fills the caches once
    PFNGLMAPBUFFERPROC map = support->glMapBuffer;
    support->glMapBuffer = refuse_mapping;
    target->clear(0, 0, 0, 0);
    draw_at(9);
    EXPECT_EQ(drawn_pixels(), 256);
    EXPECT_EQ(count(support->index_cache), 1);  // only the list of the first draw
    EXPECT_EQ(count(support->grid_cache), 1);   // a hit needs no mapping
    support->glMapBuffer = map;
}

TEST_F(TesselCache, CleanUpDeletesTheCachedBuffersAndDetectsAgain)
{
    draw_at(17);
    const GLuint grid = support->grid_cache->buffer, indices = support->index_cache->buffer;
    const PFNGLISBUFFERPROC is_buffer = support->glIsBuffer;
    sxGLCleanUp();
    EXPECT_EQ(support->gl_version, 0);
    EXPECT_FALSE(is_buffer(grid));
    EXPECT_FALSE(is_buffer(indices));
    target->clear(0, 0, 0, 0);
    draw_at(17);
    EXPECT_NE(support->gl_version, 0);
    EXPECT_EQ(drawn_pixels(), 256);
}

} // namespace
