// The rasterizer's coverage rule and what it writes per texel, on hand-made triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sx_rasterizer.h"

namespace {

// One triangle in texel space, with the records rasterize_face reads.
struct Triangle {
    ParamVertex params[3] = {};
    HalfEdge half_edges[3] = {};
    Face face = {};
    double coords[6];
    struct {
        AttribVertex record;
        float values[4];
    } attribs[3] = {};

    Triangle(const double (&corners)[3][2], double width, double height)
    {
        for (int k = 0; k < 3; ++k) {
            params[k].id = k;
            params[k].u = corners[k][0] / width;
            params[k].v = corners[k][1] / height;
            coords[2 * k] = corners[k][0];
            coords[2 * k + 1] = corners[k][1];
            half_edges[k].param = &params[k];
            half_edges[k].attrib = &attribs[k].record;
            half_edges[k].next = &half_edges[(k + 1) % 3];
        }
        face.half_edge = &half_edges[0];
    }
};

// A client image of ints counting the writes per texel, with a margin of `margin` texels around
// the sub-image so that writes outside it show.
struct CountImage {
    int width, height, margin;
    std::vector<int> texels;
    Image image = {};
    CountImage(int w, int h, int margin_ = 2)
        : width(w), height(h), margin(margin_), texels(static_cast<size_t>((w + 2 * margin_) * (h + 2 * margin_)))
    {
        image.width = w + 2 * margin;
        image.height = h + 2 * margin;
        image.subimage_x = image.subimage_y = margin;
        image.subimage_width = w;
        image.subimage_height = h;
        image.components = 1;
        image.texel_size = sizeof(int);
        image.data = texels.data();
        image.subimage_data = texels.data() + margin * image.width + margin;
    }
    int at(int x, int y) const { return texels[static_cast<size_t>((y + margin) * image.width + x + margin)]; }
    int outside() const
    {
        int writes = 0;
        for (int y = -margin; y < height + margin; ++y)
            for (int x = -margin; x < width + margin; ++x)
                if (x < 0 || y < 0 || x >= width || y >= height)
                    writes += at(x, y);
        return writes;
    }
};

void count_write(const RasterTarget *target, uint32_t x, uint32_t y, const double *, const float *)
{
    ++static_cast<int *>(target->image->subimage_data)[x + static_cast<size_t>(y) * target->image->width];
}

struct Rasterizer : ::testing::Test {
    RasterJob job{};
    std::vector<float> scratch = std::vector<float>(12 * kAttribSlotCount);

    void aim(const Image *image, TexelWriter write)
    {
        job.width = image->subimage_width - 1;
        job.height = image->subimage_height - 1;
        job.count = 1;
        job.targets[0] = RasterTarget{};
        job.targets[0].image = image;
        job.targets[0].write = write;
        job.targets[0].store = image_store_routine(SX_FLOAT, image->components);
        job.targets[0].source = CornerSource::kParam;
    }
    bool rasterize(const Triangle &t, RasterPart part = RasterPart::kAll)
    {
        job.coords = t.coords;
        return rasterize_face(&t.face, &job, scratch.data(), part);
    }
};

TEST_F(Rasterizer, FiveByFiveSquareSplitAlongItsAntiDiagonal)
{
    CountImage lower(5, 5), upper(5, 5);
    aim(&lower.image, count_write);
    rasterize(Triangle({{0, 0}, {4, 0}, {0, 4}}, 4, 4));
    aim(&upper.image, count_write);
    rasterize(Triangle({{4, 0}, {4, 4}, {0, 4}}, 4, 4));
    // Row by row, the first and one past the last column written.
    const int lower_spans[5][2] = {{0, 5}, {0, 3}, {0, 2}, {0, 1}, {0, 0}};
    const int upper_spans[5][2] = {{4, 5}, {3, 5}, {2, 5}, {1, 5}, {0, 5}};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(lower.at(x, y), x >= lower_spans[y][0] && x < lower_spans[y][1]) << x << "," << y;
            EXPECT_EQ(upper.at(x, y), x >= upper_spans[y][0] && x < upper_spans[y][1]) << x << "," << y;
            EXPECT_EQ(lower.at(x, y) + upper.at(x, y), x == 4 && y == 0 ? 2 : 1) << x << "," << y;
        }
    EXPECT_EQ(lower.outside() + upper.outside(), 0);
}

// An irregular triangulation of the W x H rectangle: jittered interior points, random
// diagonals, random corner order. Every texel centre off the last row and column is written
// exactly once; those on them at least once and at most twice. Rasterized in two parts, the
// interior part never touches the last row and column and the two parts together write what
// the whole does.
TEST_F(Rasterizer, IrregularTriangulationsWriteEveryTexelOnce)
{
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        const int w = 9 + round % 5, h = 7 + round % 3, n = 4 + round % 3, m = 3 + round % 4;
        const double W = w - 1, H = h - 1;
        std::uniform_real_distribution<double> jitter(-0.35, 0.35);
        std::vector<double> px((n + 1) * (m + 1)), py((n + 1) * (m + 1));
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= n; ++i) {
                double x = W * i / n, y = H * j / m;
                if (i > 0 && i < n)
                    x += jitter(random) * W / n;
                if (j > 0 && j < m)
                    y += jitter(random) * H / m;
                px[j * (n + 1) + i] = x;
                py[j * (n + 1) + i] = y;
            }
        CountImage counts(w, h), interior(w, h), last(w, h);
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < n; ++i) {
                int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                int tris[2][3];
                if (random() % 2) {
                    tris[0][0] = a, tris[0][1] = b, tris[0][2] = d, tris[1][0] = a, tris[1][1] = d, tris[1][2] = c;
                } else {
                    tris[0][0] = a, tris[0][1] = b, tris[0][2] = c, tris[1][0] = b, tris[1][1] = d, tris[1][2] = c;
                }
                for (auto &tri : tris) {
                    int shift = static_cast<int>(random() % 3);
                    bool flip = random() % 2;
                    double corners[3][2];
                    for (int k = 0; k < 3; ++k) {
                        int v = tri[(flip ? 3 - k : k + shift) % 3];
                        corners[k][0] = px[v];
                        corners[k][1] = py[v];
                    }
                    Triangle t(corners, W, H);
                    aim(&counts.image, count_write);
                    rasterize(t);
                    aim(&interior.image, count_write);
                    bool reaches_last = rasterize(t, RasterPart::kInterior);
                    aim(&last.image, count_write);
                    EXPECT_EQ(rasterize(t, RasterPart::kLastRowAndColumn), reaches_last);
                }
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (x < w - 1 && y < h - 1)
                    EXPECT_EQ(counts.at(x, y), 1) << "round " << round << " texel " << x << "," << y;
                else
                    EXPECT_TRUE(counts.at(x, y) == 1 || counts.at(x, y) == 2)
                        << "round " << round << " texel " << x << "," << y << ": " << counts.at(x, y);
            }
        EXPECT_EQ(counts.outside() + interior.outside() + last.outside(), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool on_last = x == w - 1 || y == h - 1;
                EXPECT_EQ(on_last ? last.at(x, y) : interior.at(x, y), counts.at(x, y)) << x << "," << y;
                EXPECT_EQ(on_last ? interior.at(x, y) : last.at(x, y), 0) << x << "," << y;
            }
    }
}

TEST_F(Rasterizer, DegenerateAndOutOfRangeTriangles)
{
    struct Case {
        const char *what;
        double corners[3][2];
        int inside;  // texels written inside the 5 x 5 sub-image
    } cases[] = {
        {"collinear", {{0, 0}, {2, 2}, {4, 4}}, 0},
        {"one point", {{1, 1}, {1, 1}, {1, 1}}, 0},
        {"not a number", {{0, 0}, {NAN, 0}, {0, 4}}, 0},
        {"infinite", {{0, 0}, {INFINITY, 0}, {0, 4}}, 0},
        {"covers and exceeds the image", {{-10, -10}, {30, -10}, {-10, 30}}, 25},
        {"all left of the image", {{-9, 0}, {-1, 0}, {-5, 4}}, 0},
        {"all above the image", {{0, 7}, {4, 7}, {2, 9}}, 0},
        {"far out but finite", {{-1e300, 0}, {1e300, 0}, {0, 1e300}}, 25},
    };
    for (const Case &c : cases) {
        CountImage counts(5, 5, 3);
        aim(&counts.image, count_write);
        rasterize(Triangle(c.corners, 4, 4));
        int inside = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                inside += counts.at(x, y);
        EXPECT_EQ(inside, c.inside) << c.what;
        EXPECT_EQ(counts.outside(), 0) << c.what;
    }
}

// A float image of (u, v) at every texel written: the interpolation of the corners' values,
// then the slot's transform.
TEST_F(Rasterizer, InterpolatesAndTransformsCornerValues)
{
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -2, 3, 1};
    for (const float *transform : {static_cast<const float *>(nullptr), translate}) {
        std::vector<float> texels(9 * 9 * 4, -100.0f);
        Image image{};
        image.width = image.height = image.subimage_width = image.subimage_height = 9;
        image.components = 4;
        image.type = SX_FLOAT;
        image.texel_size = 16;
        image.data = image.subimage_data = texels.data();
        aim(&image, texel_writer(SX_SAMPLE_DEFAULT, SX_FLOAT));
        job.targets[0].transform = transform;
        rasterize(Triangle({{0, 0}, {8, 0}, {8, 8}}, 8, 8));
        rasterize(Triangle({{0, 0}, {8, 8}, {0, 8}}, 8, 8));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                const float *t = &texels[4 * (y * 9 + x)];
                float expected[4] = {x / 8.0f, y / 8.0f, 0, 1};
                if (transform)
                    for (int r = 0; r < 3; ++r)
                        expected[r] += transform[12 + r];
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(t[c], expected[c], 1e-6) << x << "," << y << " component " << c;
            }
    }
}

TEST_F(Rasterizer, NormalizedModeIntoUnsignedBytes)
{
    struct Case {
        float normal[3];
        unsigned char expected[4];
    } cases[] = {
        {{0, 0, 1}, {128, 128, 255, 255}},
        {{0, 0, -3}, {128, 128, 0, 255}},
        {{3, 4, 0}, {204, 230, 128, 255}},  // (0.6, 0.8, 0) -> 0.8, 0.9, 0.5
        {{0, 0, 0}, {128, 128, 128, 255}},  // a zero vector stays zero rather than NaN
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> texels(3 * 3 * 4, 7);
        Image image{};
        image.width = image.height = image.subimage_width = image.subimage_height = 3;
        image.components = 4;
        image.type = SX_UNSIGNED_BYTE;
        image.texel_size = 4;
        image.data = image.subimage_data = texels.data();
        aim(&image, texel_writer(SX_SAMPLE_NORMALIZED, SX_UNSIGNED_BYTE));
        job.targets[0].store = image_store_routine(SX_UNSIGNED_BYTE, 4);
        job.targets[0].source = CornerSource::kGeneric;
        job.targets[0].size = 3;
        Triangle t({{0, 0}, {2, 0}, {0, 2}}, 2, 2);
        for (auto &a : t.attribs)
            for (int k = 0; k < 3; ++k)
                a.values[k] = c.normal[k];
        rasterize(t);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(texels[k], c.expected[k]) << c.normal[0] << "," << c.normal[1] << "," << c.normal[2];
    }
}

} // namespace
