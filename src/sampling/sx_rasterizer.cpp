#include "sx_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sx_memory.h"
#include "sx_vector.h"

namespace {

constexpr uint32_t kNoRow = UINT32_MAX;

struct EdgeWalk {
    uint32_t rows;   // texel rows still to cover
    double x;        // x on the current row
    double slope;    // change of x per row
    uint32_t start;  // first row, kNoRow for none
};

// v as an index in [0, limit]; a NaN gives 0.
[[gnu::always_inline]] inline uint32_t clamp_index(double v, uint32_t limit)
{
    if (!(v > 0.0))
        return 0;
    return v >= static_cast<double>(limit) ? limit : static_cast<uint32_t>(v);
}

// The first row at or above y, in [0, H + 1]: the last row H belongs to an edge ending exactly on
// it.
[[gnu::always_inline]] inline uint32_t row_index(double y, double height)
{
    return clamp_index(y == height ? height + 1.0 : std::ceil(y), static_cast<uint32_t>(height) + 1);
}

// The edge from one corner to another, given the corners' row indices.
[[gnu::always_inline]] inline EdgeWalk walk_edge(const double *from, const double *to, uint32_t from_row,
                                                 uint32_t to_row)
{
    const double *lower = from, *upper = to;
    uint32_t first_row = from_row, end_row = to_row;
    if (upper[1] < lower[1]) {
        lower = to;
        upper = from;
        first_row = to_row;
        end_row = from_row;
    }
    if (end_row <= first_row)
        return {0, 0.0, 0.0, kNoRow};
    EdgeWalk edge;
    edge.rows = end_row - first_row;
    edge.slope = (upper[0] - lower[0]) / (upper[1] - lower[1]);
    edge.start = first_row;
    edge.x = lower[0] + (static_cast<double>(first_row) - lower[1]) * edge.slope;
    return edge;
}

// The corner's attribute value for a target, before the transform.
[[gnu::always_inline]] inline void corner_value(const RasterTarget &target, const CornerValues &values, const AttribVertex *attrib, float *value)
{
    value[0] = 0.0f;
    value[1] = 0.0f;
    value[2] = 0.0f;
    value[3] = 1.0f;
    switch (target.source) {
    case CornerSource::kPosition:
        for (int c = 0; c < 3; ++c)
            value[c] = values.position[c];
        break;
    case CornerSource::kParam:
        value[0] = values.u;
        value[1] = values.v;
        break;
    case CornerSource::kStretch: value[0] = values.stretch; break;
    case CornerSource::kGeneric: {
        const float *stored = attrib_values(attrib) + target.offset;
        for (uint32_t c = 0; c < target.size; ++c)
            value[c] = stored[c];
        break;
    }
    }
    if (target.transform) {
        const float *t = target.transform;
        float in[4] = {value[0], value[1], value[2], value[3]};
        for (int r = 0; r < 4; ++r)
            value[r] = t[r] * in[0] + t[4 + r] * in[1] + t[8 + r] * in[2] + t[12 + r] * in[3];
    }
}

// Four components at once, in double as the weights; the vector operations are the scalar
// ones lane by lane, so the values are those of the scalar formula.
using Float4 = float __attribute__((vector_size(16)));

enum class WriteMode : uint8_t { kDefault, kNormalized, kNormalizedToUnsignedByte, kTextured };

// One routine per mode and store: the texel loop has no branch on either.
template <WriteMode kMode, typename T, int C, void (*kStore)(T *, const float *)>
SX_AVX2_CLONES void write_spans(const RasterTarget *target, const TexelSpan *spans, uint32_t span_count,
                                const BlockWeights *weights, const WideCorners *corners)
{
    // Copies, so that byte stores, which may alias anything, do not reload them every texel.
    const Double4 c0 = corners->value[0], c1 = corners->value[1], c2 = corners->value[2];
    for (uint32_t s = 0; s < span_count; ++s) {
        const TexelSpan span = spans[s];
        T *texel = image_texel<T>(target->image, span.x, span.y);
        const double *b0 = weights->b[0] + span.first, *b1 = weights->b[1] + span.first,
                     *b2 = weights->b[2] + span.first;
        for (uint32_t i = 0; i < span.count; ++i, texel += C) {
            const Float4 interpolated = __builtin_convertvector(b0[i] * c0 + b1[i] * c1 + b2[i] * c2, Float4);
            float value[4];
            std::memcpy(value, &interpolated, sizeof value);
            if constexpr (kMode == WriteMode::kNormalized || kMode == WriteMode::kNormalizedToUnsignedByte) {
                // Unit length for the first three components; a zero vector stays zero instead of
                // turning into NaNs.
                if (value[0] != 0.0f || value[1] != 0.0f || value[2] != 0.0f)
                    normalize3f(value);
                if constexpr (kMode == WriteMode::kNormalizedToUnsignedByte)
                    for (int c = 0; c < 3; ++c)
                        value[c] = value[c] * 0.5f + 0.5f;
                value[3] = 1.0f;
            } else if constexpr (kMode == WriteMode::kTextured) {
                target->fetch->lookup(target->fetch, value, value);
            }
            kStore(texel, value);
        }
    }
}

template <WriteMode kMode> SpanWriter span_writer_of(SXenum type, SXint components)
{
    static const SpanWriter ubyte[] = {write_spans<kMode, uint8_t, 1, image_store_ubyte<1>>,
                                       write_spans<kMode, uint8_t, 2, image_store_ubyte<2>>,
                                       write_spans<kMode, uint8_t, 3, image_store_ubyte<3>>,
                                       write_spans<kMode, uint8_t, 4, image_store_ubyte<4>>};
    static const SpanWriter half[] = {write_spans<kMode, uint16_t, 1, image_store_half<1>>,
                                      write_spans<kMode, uint16_t, 2, image_store_half<2>>,
                                      write_spans<kMode, uint16_t, 3, image_store_half<3>>,
                                      write_spans<kMode, uint16_t, 4, image_store_half<4>>};
    static const SpanWriter single[] = {write_spans<kMode, float, 1, image_store_float<1>>,
                                        write_spans<kMode, float, 2, image_store_float<2>>,
                                        write_spans<kMode, float, 3, image_store_float<3>>,
                                        write_spans<kMode, float, 4, image_store_float<4>>};
    const SpanWriter *table = type == SX_FLOAT ? single : type == SX_HALF_FLOAT ? half : ubyte;
    return table[components - 1];
}

// The offsets of four consecutive texel centres from the first.
constexpr Double4 kGroupOffsets = {0.0, 1.0, 2.0, 3.0};

using Long4 = int64_t __attribute__((vector_size(32)));

// The texel centres of a face's rows, gathered into blocks: centre i of a block is
// (px[i], py[i]); a row's centres are stored four at a time, so the arrays have room for three
// more.
struct TexelBlock {
    double px[kBlockTexels + 3];
    double py[kBlockTexels + 3];
    double sums[kBlockTexels];
    TexelSpan spans[kBlockTexels];
    uint32_t used;
    uint32_t span_count;
};

// Adds texels [xs, xe) of row y to the block, as far as there is room; returns where the rest
// begins.
[[gnu::always_inline]] inline uint32_t block_add_row(TexelBlock *block, uint32_t y, uint32_t xs, uint32_t xe)
{
    const uint32_t count = std::min(xe - xs, kBlockTexels - block->used);
    const Double4 row = Double4{} + static_cast<double>(y);
    Double4 px = static_cast<double>(xs) + kGroupOffsets;
    for (uint32_t i = block->used, end = block->used + count; i < end; i += 4, px += 4.0) {
        std::memcpy(block->px + i, &px, sizeof px);
        std::memcpy(block->py + i, &row, sizeof row);
    }
    block->spans[block->span_count++] = {xs, y, count, block->used};
    block->used += count;
    return xs + count;
}

// Fills the weights and area sums of the block's texels, four at a time, and of the few after
// them up to a multiple of four, which are never written but keep the loop free of a remainder.
// Returns whether the areas of one of the texels sum to zero, which has no weights.
[[gnu::always_inline]] inline bool block_weights(TexelBlock *block, const double *const v[3], BlockWeights *weights)
{
    const Double4 x0 = Double4{} + v[0][0], x1 = Double4{} + v[1][0], x2 = Double4{} + v[2][0];
    const Double4 y0 = Double4{} + v[0][1], y1 = Double4{} + v[1][1], y2 = Double4{} + v[2][1];
    for (uint32_t i = block->used; i % 4; ++i) {
        block->px[i] = block->px[block->used - 1];
        block->py[i] = block->py[block->used - 1];
    }
    Long4 zero = {};
    for (uint32_t i = 0; i < block->used; i += 4) {
        // Twice the signed areas the texel centre spans with each edge.
        Double4 px, py;
        std::memcpy(&px, block->px + i, sizeof px);
        std::memcpy(&py, block->py + i, sizeof py);
        const Double4 dx0 = x0 - px, dx1 = x1 - px, dx2 = x2 - px;
        const Double4 dy0 = y0 - py, dy1 = y1 - py, dy2 = y2 - py;
        const Double4 a0 = dx1 * dy2 - dy1 * dx2;
        const Double4 a1 = dx2 * dy0 - dy2 * dx0;
        const Double4 a2 = dx0 * dy1 - dy0 * dx1;
        const Double4 sum = a0 + a1 + a2;
        zero |= sum == 0.0;
        const Double4 s = 1.0 / sum;
        const Double4 b0 = a0 * s, b1 = a1 * s, b2 = a2 * s;
        std::memcpy(weights->b[0] + i, &b0, sizeof b0);
        std::memcpy(weights->b[1] + i, &b1, sizeof b1);
        std::memcpy(weights->b[2] + i, &b2, sizeof b2);
        std::memcpy(block->sums + i, &sum, sizeof sum);
    }
    return zero[0] | zero[1] | zero[2] | zero[3];
}

// Hands the spans to the writer of every image of the job.
[[gnu::always_inline]] inline void write_images(const RasterJob *job, const TexelSpan *spans, uint32_t span_count,
                                                const BlockWeights *weights, const WideCorners *corners)
{
    for (uint32_t j = 0; j < job->count; ++j)
        job->targets[j].write(&job->targets[j], spans, span_count, weights, &corners[j]);
}

// Texels whose areas sum to zero are left unwritten, the runs between them are written. Out of
// line with its array of runs, as it is rare.
[[gnu::noinline]] void write_images_without_zero_sums(const TexelBlock *block, const RasterJob *job,
                                                      const BlockWeights *weights, const WideCorners *corners)
{
    TexelSpan runs[kBlockTexels];
    uint32_t count = 0;
    for (uint32_t s = 0; s < block->span_count; ++s) {
        const TexelSpan &span = block->spans[s];
        for (uint32_t i = 0; i < span.count;) {
            if (block->sums[span.first + i] == 0.0) {
                ++i;
                continue;
            }
            uint32_t run = 1;
            while (i + run < span.count && block->sums[span.first + i + run] != 0.0)
                ++run;
            runs[count++] = {span.x + i, span.y, run, span.first + i};
            i += run;
        }
    }
    write_images(job, runs, count, weights, corners);
}

// Writes the block's texels into every image of the job and empties it.
[[gnu::always_inline]] inline void block_write(TexelBlock *block, const RasterJob *job, const double *const v[3],
                                               const WideCorners *corners)
{
    BlockWeights weights;
    if (block_weights(block, v, &weights))
        write_images_without_zero_sums(block, job, &weights, corners);
    else
        write_images(job, block->spans, block->span_count, &weights, corners);
    block->used = 0;
    block->span_count = 0;
}

// Rows ahead of the one being written whose texels are fetched in advance: rows of a face are
// far apart in memory, so each would otherwise begin with cache misses.
constexpr uint32_t kPrefetchRows = 4;

// Fetches texels [xs, xe) of row y of every image of the job for writing, into the second-level
// cache only: fetching every row into the first level held up the stores of the rows in between.
[[gnu::always_inline]] inline void prefetch_row(const RasterJob *job, uint32_t y, uint32_t xs, uint32_t xe)
{
    for (uint32_t j = 0; j < job->count; ++j) {
        const RasterTarget &target = job->targets[j];
        const Image *image = target.image;
        const auto *row = static_cast<const char *>(image->subimage_data) +
                          static_cast<size_t>(y) * static_cast<size_t>(image->width) * target.texel_bytes;
        const char *end = row + static_cast<size_t>(xe) * target.texel_bytes;
        for (const char *p = row + static_cast<size_t>(xs) * target.texel_bytes; p < end; p += kCacheLineBytes)
            __builtin_prefetch(p, 1, 1);
        __builtin_prefetch(end - 1, 1, 1);
    }
}

} // namespace

// work[4i] is face i's half-edge of the pass, work[4i + 1 + k] its corner k's parameter vertex.
const Face *raster_faces_walk_forward(const Face *first, uint32_t begin, uint32_t end, RasterFace *faces,
                                      const void **work)
{
    const Face *face = first;
    for (uint32_t i = begin; i < end; ++i) {
        work[4 * static_cast<size_t>(i)] = face->half_edge;
        faces[i].ring = i;
        if (i + 1 < end)
            face = face->next;
    }
    return face;
}

const Face *raster_faces_walk_back(const Face *last, uint32_t begin, uint32_t end, RasterFace *faces,
                                   const void **work)
{
    const Face *face = last;
    for (uint32_t i = end; i-- > begin;) {
        work[4 * static_cast<size_t>(i)] = face->half_edge;
        faces[i].ring = i;
        if (i > begin)
            face = face->prev;
    }
    return face;
}

void raster_faces_fill(uint32_t begin, uint32_t end, RasterFace *faces, const void **work)
{
    constexpr uint32_t kAhead = 16;
    for (int k = 0; k < 3; ++k)
        for (uint32_t i = begin; i < end; ++i) {
            if (i + kAhead < end)
                __builtin_prefetch(work[4 * static_cast<size_t>(i + kAhead)]);
            const void **slot = work + 4 * static_cast<size_t>(i);
            const HalfEdge *h = static_cast<const HalfEdge *>(slot[0]);
            faces[i].attrib[k] = h->attrib;
            slot[1 + k] = h->param;
            slot[0] = h->next;
        }
    for (uint32_t i = begin; i < end; ++i) {
        if (i + kAhead < end)
            for (int k = 0; k < 3; ++k)
                __builtin_prefetch(work[4 * static_cast<size_t>(i + kAhead) + 1 + k]);
        for (int k = 0; k < 3; ++k)
            faces[i].param[k] = static_cast<const ParamVertex *>(work[4 * static_cast<size_t>(i) + 1 + k])->id;
    }
}

CornerValues corner_values(const ParamVertex *p)
{
    CornerValues values;
    for (int c = 0; c < 3; ++c)
        values.position[c] = static_cast<float>(p->vertex->position[c]);
    values.u = static_cast<float>(p->u);
    values.v = static_cast<float>(p->v);
    values.stretch = static_cast<float>(p->stretch);
    return values;
}

float *raster_scratch_alloc(const RasterJob *job)
{
    const size_t bytes = static_cast<size_t>(job->count) * 12 * sizeof(float);
    const size_t rounded = (bytes + kCacheLineBytes - 1) / kCacheLineBytes * kCacheLineBytes;
    return static_cast<float *>(aligned_buffer_alloc(rounded, kCacheLineBytes));
}

SpanWriter span_writer(SXenum mode, SXenum type, SXint components)
{
    switch (mode) {
    case SX_SAMPLE_NORMALIZED:
        return type == SX_UNSIGNED_BYTE ? span_writer_of<WriteMode::kNormalizedToUnsignedByte>(type, components)
                                        : span_writer_of<WriteMode::kNormalized>(type, components);
    case SX_SAMPLE_TEXTURED: return span_writer_of<WriteMode::kTextured>(type, components);
    default: return span_writer_of<WriteMode::kDefault>(type, components);
    }
}

SX_AVX2_CLONES bool rasterize_face(const RasterFace *face, const RasterJob *job, float *scratch, RasterPart part)
{
    const double *v[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = job->coords + 2 * static_cast<size_t>(face->param[k]);
        if (!std::isfinite(v[k][0]) || !std::isfinite(v[k][1]))
            return false;
    }
    // Zero area: the weights below would divide by zero.
    if ((v[1][0] - v[0][0]) * (v[2][1] - v[0][1]) - (v[1][1] - v[0][1]) * (v[2][0] - v[0][0]) == 0.0)
        return false;

    const double width = job->width, height = job->height;
    // A face between two rows covers no texel centre; most small faces end here, before the
    // divisions of their edges.
    uint32_t corner_rows[3];
    for (int k = 0; k < 3; ++k)
        corner_rows[k] = row_index(v[k][1], height);
    if (std::min({corner_rows[0], corner_rows[1], corner_rows[2]}) >=
        std::max({corner_rows[0], corner_rows[1], corner_rows[2]}))
        return false;

    EdgeWalk edges[3];
    for (int k = 0; k < 3; ++k)
        edges[k] = walk_edge(v[k], v[(k + 1) % 3], corner_rows[k], corner_rows[(k + 1) % 3]);

    int e1, e2;
    if (edges[0].start < edges[1].start) {
        e1 = 0;
        e2 = edges[1].start < edges[2].start ? 1 : 2;
    } else {
        e1 = 1;
        e2 = edges[0].start < edges[2].start ? 0 : 2;
    }
    if (edges[e2].x < edges[e1].x || (edges[e2].x == edges[e1].x && edges[e2].slope < edges[e1].slope)) {
        int swap = e1;
        e1 = e2;
        e2 = swap;
    }
    uint32_t rows = edges[e1].rows > edges[e2].rows ? edges[e1].rows : edges[e2].rows;
    if (!rows)
        return false;

    // Most small faces cover no texel centre: their corner values are never formed.
    bool corners_formed = false;
    WideCorners wide[kAttribSlotCount];
    const uint32_t last_column = static_cast<uint32_t>(width), last_row = static_cast<uint32_t>(height);
    bool covers_last = false;
    TexelBlock block;
    block.used = 0;
    block.span_count = 0;
    double xl = edges[e1].x, xr = edges[e2].x;
    uint32_t rows_left = edges[e1].rows, rows_right = edges[e2].rows;
    for (uint32_t y = edges[e1].start; rows; ++y, --rows) {
        uint32_t xs = clamp_index(std::ceil(xl), last_column + 1);
        uint32_t xe = clamp_index(xr == width ? width + 1.0 : std::ceil(xr), last_column + 1);
        if (xs < xe && (y == last_row || xe > last_column)) {
            covers_last = true;
            if (part == RasterPart::kInterior)
                xe = y == last_row ? xs : last_column;
        } else if (part == RasterPart::kLastRowAndColumn) {
            xe = xs;
        }
        if (part == RasterPart::kLastRowAndColumn && y != last_row && xs < last_column)
            xs = last_column;
        if (xs < xe) {
            if (rows > kPrefetchRows) {
                const double ahead = kPrefetchRows;
                const uint32_t ps = clamp_index(xl + ahead * edges[e1].slope, last_column);
                const uint32_t pe = clamp_index(xr + ahead * edges[e2].slope + 1.0, last_column + 1);
                if (ps < pe)
                    prefetch_row(job, y + kPrefetchRows, ps, pe);
            }
            if (!corners_formed) {
                for (uint32_t j = 0; j < job->count; ++j)
                    for (int k = 0; k < 3; ++k) {
                        float *value = scratch + j * 12 + k * 4;
                        corner_value(job->targets[j], job->corners[face->param[k]], face->attrib[k], value);
                        for (int c = 0; c < 4; ++c)
                            wide[j].value[k][c] = value[c];
                    }
                corners_formed = true;
            }
            while (xs < xe) {
                xs = block_add_row(&block, y, xs, xe);
                if (block.used == kBlockTexels)
                    block_write(&block, job, v, wide);
            }
        }
        if (rows == 1)
            break;
        // Where a side's edge ends, the third edge goes on from the next row; the rows of the two
        // edges on one side add up to those of the other side's edge.
        const int third = 3 - e1 - e2;
        if (--rows_left == 0) {
            e1 = third;
            rows_left = edges[e1].rows;
            xl = edges[e1].x;
        } else {
            xl += edges[e1].slope;
        }
        if (--rows_right == 0) {
            e2 = third;
            rows_right = edges[e2].rows;
            xr = edges[e2].x;
        } else {
            xr += edges[e2].slope;
        }
        if (!rows_left || !rows_right)
            break;
    }
    if (block.used)
        block_write(&block, job, v, wide);
    return covers_last;
}
