// The rasterizer's coverage rule and what it writes per texel, on hand-made triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <random>
#include <vector>

#include "support/pool_fixture.h"
#include "sx_rasterizer.h"
#include "sx_vector.h"

namespace {

// One triangle in texel space, with the records rasterize_face reads, taken from the mesh pool
// as a mesh's are (records name each other only there).
struct Triangle {
    // Room for four floats per corner. pool_free takes the size too, so allocation and release
    // have to use this same constant.
    static constexpr size_t kAttribBytes = attrib_vertex_size(4 * sizeof(float));
    Vertex *vertices[3];
    ParamVertex *params[3];
    Edge *edges[3];  // corner k's half-edge is the first half of edge k
    Face *face;
    AttribVertex *attribs[3];
    // x and y of each corner, placed by parameter vertex id: corner 2 is at 4 and 5. rasterize()
    // hands this array to the job as it stands.
    double coords[6];

    // width and height are the index of the last column and row, not counts: for a 5 x 5 image
    // they are 4, and a corner at x = 4 gets u = 1.
    Triangle(const double (&corners)[3][2], double width, double height)
    {
        face = pool_new<Face>(mesh_pool);
        for (int k = 0; k < 3; ++k) {
            vertices[k] = pool_new<Vertex>(mesh_pool);
            params[k] = pool_new<ParamVertex>(mesh_pool);
            edges[k] = pool_new<Edge>(mesh_pool);
            attribs[k] = static_cast<AttribVertex *>(pool_calloc(mesh_pool, kAttribBytes));
        }
        // Linking waits until all records exist, because corner k points at the half-edge of the
        // corner after it.
        for (int k = 0; k < 3; ++k) {
            HalfEdge &h = edges[k]->half_edges[0];
            vertices[k]->position[0] = corners[k][0];
            vertices[k]->position[1] = corners[k][1];
            // The id equals the corner's index, which keeps coords and the job's corner values in
            // the same order.
            params[k]->id = k;
            params[k]->vertex = vertices[k];
            h.vertex = vertices[k];
            params[k]->u = corners[k][0] / width;
            params[k]->v = corners[k][1] / height;
            coords[2 * k] = corners[k][0];
            coords[2 * k + 1] = corners[k][1];
            h.param = params[k];
            h.attrib = attribs[k];
            // Closes the ring 0, 1, 2, 0 that a walk around the face follows.
            h.next = &edges[(k + 1) % 3]->half_edges[0];
        }
        face->half_edge = &edges[0]->half_edges[0];
    }
    // A copy would hand the same records back to the pool a second time.
    Triangle(const Triangle &) = delete;
    Triangle &operator=(const Triangle &) = delete;
    ~Triangle()
    {
        for (int k = 0; k < 3; ++k) {
            pool_delete(mesh_pool, vertices[k]);
            pool_delete(mesh_pool, params[k]);
            pool_delete(mesh_pool, edges[k]);
            pool_free(mesh_pool, attribs[k], kAttribBytes);
        }
        pool_delete(mesh_pool, face);
    }
    float *values(int k) const { return attrib_values(attribs[k]); }
};

// A client image of ints counting the writes per texel, with a margin of `margin` texels around
// the sub-image so that writes outside it show.
struct CountImage {
    int width, height, margin;
    std::vector<int> texels;
    Image image = {};
    // image points into texels, so the object has to be used where it is made: the image of a copy
    // would still count into the first one's texels.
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
        // The sub-image's first texel. With w = 5 and a margin of 2, a row has 9 texels and this
        // is 2 * 9 + 2 = 20.
        image.subimage_data = texels.data() + margin * image.width + margin;
    }
    // Takes sub-image coordinates, and also those of the margin: x from -margin to width + margin
    // - 1, and y likewise.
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

// Stands in for a real span writer and leaves weights and corners alone, so a test sees pure
// coverage.
void count_write(const RasterTarget *target, const TexelSpan *spans, uint32_t span_count, const BlockWeights *,
                 const WideCorners *)
{
    for (uint32_t s = 0; s < span_count; ++s) {
        // Spans are given in sub-image coordinates, but rows lie a full image width apart, margin
        // included.
        int *row = static_cast<int *>(target->image->subimage_data) + static_cast<size_t>(spans[s].y) * target->image->width;
        for (uint32_t i = 0; i < spans[s].count; ++i)
            ++row[spans[s].x + i];
    }
}

struct Rasterizer : PoolFixture {
    RasterJob job{};
    std::vector<float> scratch = std::vector<float>(12 * kAttribSlotCount);

    // Replaces target 0 as a whole. A test that needs a transform or another source has to set it
    // after this call, or it is lost.
    void aim(const Image *image, SpanWriter write)
    {
        // The job takes the last column and row, the same convention as the extents passed to
        // Triangle.
        job.width = image->subimage_width - 1;
        job.height = image->subimage_height - 1;
        job.count = 1;
        job.targets[0] = RasterTarget{};
        job.targets[0].image = image;
        job.targets[0].texel_bytes = sizeof(int);
        job.targets[0].write = write;
        job.targets[0].source = CornerSource::kParam;
    }
    // Prepares a single face in the steps the rasterizer needs: the walk collects the face's
    // records in work, the fill turns them into a RasterFace, and only then can rasterize_face
    // read it.
    bool rasterize(const Triangle &t, RasterPart part = RasterPart::kAll)
    {
        CornerValues corners[3];
        for (int k = 0; k < 3; ++k)
            corners[k] = corner_values(t.params[k]);
        job.coords = t.coords;
        // Points at a local array, so it is valid during this call only. Each call sets it afresh.
        job.corners = corners;
        RasterFace face;
        const void *work[4];
        raster_faces_walk_forward(t.face, 0, 1, &face, work);
        raster_faces_fill(0, 1, &face, work);
        return rasterize_face(&face, &job, scratch.data(), part);
    }
};

TEST_F(Rasterizer, FiveByFiveSquareSplitAlongItsAntiDiagonal)
{
    CountImage lower(5, 5), upper(5, 5);
    aim(&lower.image, count_write);
    // Five texel centres, 0 to 4, span a distance of 4, hence corners at 4 and extents of 4.
    rasterize(Triangle({{0, 0}, {4, 0}, {0, 4}}, 4, 4));
    aim(&upper.image, count_write);
    rasterize(Triangle({{4, 0}, {4, 4}, {0, 4}}, 4, 4));
    // Row by row, the first and one past the last column written.
    const int lower_spans[5][2] = {{0, 5}, {0, 3}, {0, 2}, {0, 1}, {0, 0}};
    // A span includes its left end and excludes its right one. In row 1 the diagonal passes
    // through x = 3: the lower triangle stops at column 2 and the upper starts at 3, so the shared
    // centre is written once.
    const int upper_spans[5][2] = {{4, 5}, {3, 5}, {2, 5}, {1, 5}, {0, 5}};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(lower.at(x, y), x >= lower_spans[y][0] && x < lower_spans[y][1]) << x << "," << y;
            EXPECT_EQ(upper.at(x, y), x >= upper_spans[y][0] && x < upper_spans[y][1]) << x << "," << y;
            // In row 0 the diagonal ends at x = 4, the last column. An end there is moved out by
            // one so that the column isn't lost, and the upper triangle starts there as well, so
            // both write (4, 0).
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
    // A fixed seed gives the same triangulations on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        // Images of 9 to 13 by 7 to 9 texels, cut into 4 to 6 cells across and 3 to 6 down, so
        // cell borders mostly fall between texel centres.
        const int w = 9 + round % 5, h = 7 + round % 3, n = 4 + round % 3, m = 3 + round % 4;
        const double W = w - 1, H = h - 1;
        // In fractions of a cell. Two neighbours in a row can approach each other by 0.7 at most,
        // which leaves 0.3 of a cell between them in x.
        std::uniform_real_distribution<double> jitter(-0.35, 0.35);
        std::vector<double> px((n + 1) * (m + 1)), py((n + 1) * (m + 1));
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= n; ++i) {
                double x = W * i / n, y = H * j / m;
                // Points on the left and right border keep their x, and those at top and bottom
                // their y. They slide along the border at most, so the mesh still fills the
                // rectangle exactly.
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
                // The cell's corners: a and b on its first row, c and d below them.
                int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                int tris[2][3];
                // Splits the cell along a-d or along b-c.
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
                        // Without flip the corners start at shift. With it they come as 0, 2, 1,
                        // which reverses the winding. Coverage must depend on neither.
                        int v = tri[(flip ? 3 - k : k + shift) % 3];
                        corners[k][0] = px[v];
                        corners[k][1] = py[v];
                    }
                    Triangle t(corners, W, H);
                    aim(&counts.image, count_write);
                    rasterize(t);
                    aim(&interior.image, count_write);
                    // Both partial passes have to agree on whether the triangle reaches the last
                    // row or column.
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
                // Each texel belongs to exactly one part: that part's count must equal the
                // whole's, and the other part's must be zero.
                bool on_last = x == w - 1 || y == h - 1;
                EXPECT_EQ(on_last ? last.at(x, y) : interior.at(x, y), counts.at(x, y)) << x << "," << y;
                EXPECT_EQ(on_last ? interior.at(x, y) : last.at(x, y), 0) << x << "," << y;
            }
    }
}

TEST_F(Rasterizer, DegenerateAndOutOfRangeTriangles)
{
    // NaN and infinity have to be turned away before a row or column index is formed, since
    // converting them to an integer is undefined. The huge finite triangle has to be clipped
    // instead and still fills all 25 texels. By the last-column rule the collinear case would span
    // texel (4, 4), so zero area has to be refused as well.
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
        // Covers texel (2, 2) alone, where the three areas sum to zero in double precision.
        {"sliver with a zero area sum",
         {{-0.9574779777150262, -0.9710178844284107},
          {7.728974748271475, 7.755203103728196},
          {7.728974748271475, 7.755203103728195}},
         0},
    };
    for (const Case &c : cases) {
        // A wider margin than the default, as several of these triangles reach beyond the image.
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
    // Stored by columns, so the translation (0.5, -2, 3) sits at 12 to 14.
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -2, 3, 1};
    for (const float *transform : {static_cast<const float *>(nullptr), translate}) {
        // -100 is far from every expected value, so a texel left unwritten fails the comparison.
        std::vector<float> texels(9 * 9 * 4, -100.0f);
        Image image{};
        image.width = image.height = image.subimage_width = image.subimage_height = 9;
        image.components = 4;
        image.type = SX_FLOAT;
        image.texel_size = 16;
        image.data = image.subimage_data = texels.data();
        aim(&image, span_writer(SX_SAMPLE_DEFAULT, SX_FLOAT, 4));
        // Set after aim(), which clears the target.
        job.targets[0].transform = transform;
        // Together with the next triangle this fills the 9 x 9 square, split along the diagonal
        // from (0, 0) to (8, 8).
        rasterize(Triangle({{0, 0}, {8, 0}, {8, 8}}, 8, 8));
        rasterize(Triangle({{0, 0}, {8, 8}, {0, 8}}, 8, 8));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                const float *t = &texels[4 * (y * 9 + x)];
                // Texel (4, 2) expects (0.5, 0.25, 0, 1), and (1, -1.75, 3, 1) once translated.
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
    // A component c is stored as c * 0.5 + 0.5, scaled by 255 and rounded: 0 gives 127.5 and so
    // 128, 0.6 gives 204, and 0.8 gives 229.5 and so 230. The fourth byte is a constant 1, hence
    // 255.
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
        aim(&image, span_writer(SX_SAMPLE_NORMALIZED, SX_UNSIGNED_BYTE, 4));
        // aim() chose the parameter coordinates as the source. These tests feed the normal through
        // the attribute values instead.
        job.targets[0].source = CornerSource::kGeneric;
        job.targets[0].size = 3;
        Triangle t({{0, 0}, {2, 0}, {0, 2}}, 2, 2);
        // The same normal at all three corners, so interpolation returns it unchanged and only the
        // mode is tested.
        for (int a = 0; a < 3; ++a)
            for (int k = 0; k < 3; ++k)
                t.values(a)[k] = c.normal[k];
        rasterize(t);
        // The first four bytes are texel (0, 0), which the triangle covers.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(texels[k], c.expected[k]) << c.normal[0] << "," << c.normal[1] << "," << c.normal[2];
    }
}

// What one image of the reference run needs: the slot's mode, source and transform as the
// sampler would set them.
struct ReferenceTarget {
    SXenum mode;
    SXenum type;
    int components;
    CornerSource source;
    // Counted in floats within a corner's attribute values, and read for kGeneric only.
    uint32_t offset, size;
    // A 4 x 4 matrix stored by columns, or null to leave the value as it is.
    const float *transform;
    // Used by SX_SAMPLE_TEXTURED targets; the other modes leave it null.
    const TextureFetch *fetch;
};

// A texture lookup whose result depends on every coordinate component.
void mixing_lookup(const TextureFetch *, const float *coord, float *result)
{
    // Copied first, because the reference passes one array as both coord and result: writing
    // result[0] would otherwise change the c[0] that later lines read.
    const float c[4] = {coord[0], coord[1], coord[2], coord[3]};
    result[0] = c[1] * 0.75f - c[0];
    result[1] = c[0] * c[1] + c[3];
    result[2] = c[2] - 0.125f;
    result[3] = c[0] + c[1] + c[2];
}

// Texel (x, y) of the sub-image, component by component.
void reference_store(const Image *image, const ReferenceTarget &target, uint32_t x, uint32_t y, const float *value)
{
    for (int c = 0; c < target.components; ++c) {
        // An index in components, not bytes, from the sub-image's first texel. Rows are a full
        // image width apart.
        const size_t at = (x + static_cast<size_t>(y) * image->width) * target.components + c;
        const float v = value[c];
        // Bytes are clamped and rounded: 1.2 gives 255, 0.5 gives 128 and -0.3 gives 0. NaN fails
        // both comparisons and also gives 0.
        if (target.type == SX_FLOAT)
            static_cast<float *>(image->subimage_data)[at] = v;
        else if (target.type == SX_HALF_FLOAT)
            static_cast<uint16_t *>(image->subimage_data)[at] = float_to_half(v);
        else
            static_cast<uint8_t *>(image->subimage_data)[at] =
                v > 1.0f ? 255 : v >= 0.0f ? static_cast<uint8_t>(v * 255.0f + 0.5f) : 0;
    }
}

// The corner value of a target straight from the mesh records, then transformed.
void reference_corner(const ReferenceTarget &target, const HalfEdge *h, float *value)
{
    // Components a source doesn't supply stay 0, and the fourth stays 1, which is what lets a
    // transform's translation take effect.
    float in[4] = {0, 0, 0, 1};
    switch (target.source) {
    case CornerSource::kPosition:
        // Narrowed to float before the transform. The images are compared byte for byte, so where
        // the rounding happens matters.
        for (int c = 0; c < 3; ++c)
            in[c] = static_cast<float>(h->vertex->position[c]);
        break;
    case CornerSource::kParam:
        in[0] = static_cast<float>(h->param->u);
        in[1] = static_cast<float>(h->param->v);
        break;
    case CornerSource::kStretch: in[0] = static_cast<float>(h->param->stretch); break;
    case CornerSource::kGeneric:
        for (uint32_t c = 0; c < target.size; ++c)
            in[c] = attrib_values(h->attrib)[target.offset + c];
        break;
    }
    // Row r of the matrix is at r, 4 + r, 8 + r and 12 + r.
    for (int r = 0; r < 4; ++r)
        value[r] = target.transform ? target.transform[r] * in[0] + target.transform[4 + r] * in[1] +
                                          target.transform[8 + r] * in[2] + target.transform[12 + r] * in[3]
                                    : in[r];
}

// Scan conversion written out directly: the edges walked row by row, and every texel's weights,
// value, mode and store formed on their own, one texel and one image at a time.
void reference_rasterize(const Triangle &t, const ReferenceTarget *targets, Image *images, int count, double W,
                         double H)
{
    const HalfEdge *h[3] = {t.face->half_edge, t.face->half_edge->next, t.face->half_edge->next->next};
    double V[3][2];
    for (int k = 0; k < 3; ++k) {
        // Taken by id and not by k, so the positions follow the face's ring whatever its starting
        // corner.
        V[k][0] = t.coords[2 * h[k]->param->id];
        V[k][1] = t.coords[2 * h[k]->param->id + 1];
    }
    struct Edge {
        // The number of texel rows the edge crosses and the first of them. x is where it crosses
        // that row, and slope is the step in x per row.
        uint32_t rows, start;
        double x, slope;
    } e[3];
    double y_min = V[0][1] < V[1][1] ? V[0][1] : V[1][1];
    y_min = y_min < V[2][1] ? y_min : V[2][1];
    for (int k = 0; k < 3; ++k) {
        const double *lower = V[k], *upper = V[(k + 1) % 3];
        if (upper[1] < lower[1])
            std::swap(lower, upper);
        // An edge covers the rows from ceil(lower y) up to but not including ceil(upper y). An end
        // exactly on H counts as H + 1, which takes in the last row: with H = 40, y from 38.2 to
        // 40 gives 39 and 41, so rows 39 and 40. An edge lying flat on H gets H + 1 twice and
        // covers none.
        const double r0 = lower[1] == H ? H + 1 : std::ceil(lower[1]);
        const double r1 = upper[1] == H ? H + 1 : std::ceil(upper[1]);
        e[k].rows = static_cast<uint32_t>(r1 - r0);
        // A flat edge, or one between two rows, crosses no texel row. The largest start value
        // keeps it from being picked below as an edge to begin with.
        if (!e[k].rows) {
            e[k] = {0, UINT32_MAX, 0.0, 0.0};
            continue;
        }
        e[k].slope = (upper[0] - lower[0]) / (upper[1] - lower[1]);
        // Moves from the lower end to the first texel row: from (1, 0.5) with slope 2, row 1 is
        // crossed at 1 + 0.5 * 2 = 2.
        e[k].x = lower[0] + (std::ceil(lower[1]) - lower[1]) * e[k].slope;
        e[k].start = static_cast<uint32_t>(std::ceil(lower[1]));
    }
    int e1, e2;
    // Picks the two edges that start first, as they bound the first rows. The remaining one takes
    // over when the shorter of them ends.
    if (e[0].start < e[1].start) {
        e1 = 0;
        e2 = e[1].start < e[2].start ? 1 : 2;
    } else {
        e1 = 1;
        e2 = e[0].start < e[2].start ? 0 : 2;
    }
    // e1 becomes the left edge. If both leave from the same point, the smaller slope is the one
    // that goes left.
    if (e[e2].x < e[e1].x || (e[e2].x == e[e1].x && e[e2].slope < e[e1].slope))
        std::swap(e1, e2);
    float corners[kAttribSlotCount][3][4];
    for (int j = 0; j < count; ++j)
        for (int k = 0; k < 3; ++k)
            reference_corner(targets[j], h[k], corners[j][k]);
    double xl = e[e1].x, xr = e[e2].x;
    uint32_t left = e[e1].rows, right = e[e2].rows;
    // The longer of the two edges runs the triangle's whole height, so its row count is the total.
    const uint32_t rows = left > right ? left : right;
    uint32_t y = static_cast<uint32_t>(std::ceil(y_min));
    for (uint32_t row = 0; row < rows; ++row, ++y) {
        // The left end is included and the right one excluded: from 1.2 to 4 the columns are 2 and
        // 3. A right end exactly on W is moved out by one, so the last column is written.
        const uint32_t xs = static_cast<uint32_t>(std::ceil(xl));
        const uint32_t xe = static_cast<uint32_t>(xr == W ? W + 1 : std::ceil(xr));
        for (uint32_t x = xs; x < xe; ++x) {
            const double px = x, py = y;
            // Each value is twice the signed area of the triangle formed by the texel centre and
            // the edge opposite that corner, which makes it the corner's weight once divided by
            // their sum.
            const double a0 = (V[1][0] - px) * (V[2][1] - py) - (V[1][1] - py) * (V[2][0] - px);
            const double a1 = (V[2][0] - px) * (V[0][1] - py) - (V[2][1] - py) * (V[0][0] - px);
            const double a2 = (V[0][0] - px) * (V[1][1] - py) - (V[0][1] - py) * (V[1][0] - px);
            // The last-column and last-row rule can give a triangle without area a texel to write,
            // and its weights would be a division by zero.
            if (a0 + a1 + a2 == 0.0)
                continue;
            // Dividing by the sum cancels its sign, so both windings give the same positive
            // weights inside the triangle.
            const double s = 1.0 / (a0 + a1 + a2);
            const double b[3] = {a0 * s, a1 * s, a2 * s};
            for (int j = 0; j < count; ++j) {
                float value[4];
                // Weighted in double and narrowed once at the end. Narrowing the weights first
                // could change the last bit and break the byte comparison.
                for (int c = 0; c < 4; ++c)
                    value[c] = static_cast<float>(b[0] * corners[j][0][c] + b[1] * corners[j][1][c] +
                                                  b[2] * corners[j][2][c]);
                if (targets[j].mode == SX_SAMPLE_NORMALIZED) {
                    // A zero vector has no direction. It is left at zero, as dividing by its
                    // length would give NaN.
                    if (value[0] != 0.0f || value[1] != 0.0f || value[2] != 0.0f)
                        normalize3f(value);
                    // Bytes can't hold negative values, so [-1, 1] is moved to [0, 1]. The float
                    // types keep the signed direction.
                    if (targets[j].type == SX_UNSIGNED_BYTE)
                        for (int c = 0; c < 3; ++c)
                            value[c] = value[c] * 0.5f + 0.5f;
                    value[3] = 1.0f;
                } else if (targets[j].mode == SX_SAMPLE_TEXTURED) {
                    targets[j].fetch->lookup(targets[j].fetch, value, value);
                }
                reference_store(&images[j], targets[j], x, y, value);
            }
        }
        // The indices 0, 1 and 2 add up to 3, so this is the edge not in use.
        const int third = 3 - e1 - e2;
        // When the left edge runs out with rows still to come, the third edge continues from its
        // own first crossing. Stepping on by the old slope would leave the triangle. On the last
        // row both edges are used up and nothing follows, hence the test on row.
        if (--left == 0 && row + 1 < rows) {
            e1 = third;
            left = e[e1].rows;
            xl = e[e1].x;
        } else {
            xl += e[e1].slope;
        }
        // The same for the right side. Just one side changes edges within a triangle, since the
        // other spans its whole height.
        if (--right == 0 && row + 1 < rows) {
            e2 = third;
            right = e[e2].rows;
            xr = e[e2].x;
        } else {
            xr += e[e2].slope;
        }
    }
}

// Images of every component type, count and mode, with and without transforms, written by the
// rasterizer and by the reference above from the same irregular triangulation: byte for byte
// the same, the margins around the sub-images untouched. The image is wider, and its triangles
// cover more texels, than the block the rasterizer weighs at a time.
TEST_F(Rasterizer, MatchesTheTexelByTexelReference)
{
    const int w = static_cast<int>(kBlockTexels) + 23, h = 41, margin = 2;
    const double W = w - 1, H = h - 1;
    // Turns (x, y, z) into (0.25 - y, x - 3, 2z + 1), so swapped rows and columns would show.
    const float rotate_and_move[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 0.25f, -3, 1, 1};
    const float scale[16] = {0.5f, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1};
    TextureFetch fetch{};
    fetch.lookup = mixing_lookup;
    // For the generic sources, offset plus size stays within the four floats a Triangle holds per
    // corner: 1 + 3 and 2 + 2 end exactly there.
    const ReferenceTarget targets[] = {
        {SX_SAMPLE_DEFAULT, SX_FLOAT, 4, CornerSource::kGeneric, 0, 4, nullptr, nullptr},
        {SX_SAMPLE_DEFAULT, SX_HALF_FLOAT, 3, CornerSource::kPosition, 0, 0, rotate_and_move, nullptr},
        {SX_SAMPLE_DEFAULT, SX_UNSIGNED_BYTE, 2, CornerSource::kParam, 0, 0, nullptr, nullptr},
        {SX_SAMPLE_DEFAULT, SX_FLOAT, 1, CornerSource::kStretch, 0, 0, scale, nullptr},
        {SX_SAMPLE_NORMALIZED, SX_FLOAT, 3, CornerSource::kGeneric, 1, 3, nullptr, nullptr},
        {SX_SAMPLE_NORMALIZED, SX_UNSIGNED_BYTE, 4, CornerSource::kGeneric, 0, 3, scale, nullptr},
        {SX_SAMPLE_NORMALIZED, SX_HALF_FLOAT, 2, CornerSource::kPosition, 0, 0, nullptr, nullptr},
        {SX_SAMPLE_TEXTURED, SX_FLOAT, 4, CornerSource::kParam, 0, 0, rotate_and_move, &fetch},
        {SX_SAMPLE_TEXTURED, SX_UNSIGNED_BYTE, 3, CornerSource::kGeneric, 2, 2, nullptr, &fetch},
    };
    constexpr int kCount = sizeof targets / sizeof targets[0];
    const int bytes_per_component[] = {1, 2, 4};
    auto bytes_of = [&](const ReferenceTarget &t) {
        return t.components * bytes_per_component[t.type == SX_UNSIGNED_BYTE ? 0 : t.type == SX_HALF_FLOAT ? 1 : 2];
    };
    std::vector<unsigned char> ours[kCount], theirs[kCount];
    Image our_images[kCount], their_images[kCount];
    job.width = W;
    job.height = H;
    // One more image counts the writes, to show that the comparison covers the whole sub-image.
    CountImage counts(w, h, margin);
    // The counting target goes last, so target j of the job still matches targets[j] and both sets
    // of images.
    job.count = kCount + 1;
    job.targets[kCount] = RasterTarget{};
    job.targets[kCount].image = &counts.image;
    job.targets[kCount].texel_bytes = sizeof(int);
    job.targets[kCount].write = count_write;
    for (int j = 0; j < kCount; ++j) {
        const size_t size = static_cast<size_t>((w + 2 * margin) * (h + 2 * margin) * bytes_of(targets[j]));
        // Both sides start from the same fill. Bytes neither writes compare equal, and a stray
        // write into a margin by one of them shows as a difference.
        ours[j].assign(size, 0xA5);
        theirs[j].assign(size, 0xA5);
        for (auto [image, texels] : {std::pair{&our_images[j], &ours[j]}, std::pair{&their_images[j], &theirs[j]}}) {
            image_set_storage(image, w + 2 * margin, h + 2 * margin, targets[j].components, targets[j].type,
                              texels->data(), 0, 0, nullptr);
            image_set_subimage(image, margin, margin, w, h, nullptr);
        }
        RasterTarget &target = job.targets[j];
        target = RasterTarget{&our_images[j], image_texel_bytes(&our_images[j]), span_writer(targets[j].mode, targets[j].type, targets[j].components),
                              targets[j].source, targets[j].offset, targets[j].size, targets[j].transform,
                              targets[j].fetch};
    }

    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    std::uniform_real_distribution<float> attribute(-2.0f, 2.0f);
    const int n = 9, m = 2;
    std::vector<double> px((n + 1) * (m + 1)), py((n + 1) * (m + 1));
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= n; ++i) {
            px[j * (n + 1) + i] = W * i / n + (i > 0 && i < n ? jitter(random) * W / n : 0.0);
            py[j * (n + 1) + i] = H * j / m + (j > 0 && j < m ? jitter(random) * H / m : 0.0);
        }
    int triangles = 0;
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
            int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            // The two ways to split the cell, along a-d or b-c. One is drawn at random for each
            // cell.
            const int quads[2][2][3] = {{{a, b, d}, {a, d, c}}, {{a, b, c}, {b, d, c}}};
            for (const auto &tri : quads[random() % 2]) {
                const int shift = static_cast<int>(random() % 3);
                double corners[3][2];
                for (int k = 0; k < 3; ++k) {
                    corners[k][0] = px[tri[(k + shift) % 3]];
                    corners[k][1] = py[tri[(k + shift) % 3]];
                }
                Triangle t(corners, W, H);
                for (int k = 0; k < 3; ++k) {
                    // The constructor sets x and y only; z varies too, so position targets have a
                    // third component to interpolate.
                    t.vertices[k]->position[2] = attribute(random);
                    // Shifts the range from -2 to 2 up to 1 to 5, which keeps the stretch
                    // positive.
                    t.params[k]->stretch = attribute(random) + 3.0f;
                    for (int c = 0; c < 4; ++c)
                        t.values(k)[c] = attribute(random);
                }
                rasterize(t);
                // Both sides draw the triangles in the same order. Where two of them write the
                // same texel on the last row or column, the later one wins in both images.
                reference_rasterize(t, targets, their_images, kCount, W, H);
                ++triangles;
            }
        }
    // 2 * 9 * 2 = 36 triangles.
    ASSERT_EQ(triangles, 2 * n * m);
    // Needed for the comparison to mean anything: a texel written by neither side would hold the
    // same fill in both and pass.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_GE(counts.at(x, y), 1) << x << "," << y;
    EXPECT_EQ(counts.outside(), 0);
    for (int j = 0; j < kCount; ++j) {
        // first starts one past the last byte, so the minimum below yields the lowest differing
        // index. The loop runs over the whole storage, margins included.
        size_t differing = 0, first = ours[j].size();
        for (size_t b = 0; b < ours[j].size(); ++b)
            if (ours[j][b] != theirs[j][b]) {
                ++differing;
                first = first < b ? first : b;
            }
        EXPECT_EQ(differing, 0u) << "image " << j << ", first differing byte " << first;
    }
}

} // namespace
