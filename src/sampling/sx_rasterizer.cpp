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

[[gnu::always_inline]] inline EdgeWalk walk_edge(const double *from, const double *to, double height)
{
    const double *lower = from, *upper = to;
    if (upper[1] < lower[1]) {
        lower = to;
        upper = from;
    }
    const uint32_t first_row = row_index(lower[1], height);
    const uint32_t end_row = row_index(upper[1], height);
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

// The interpolated value of texel i of the span, all four components.
inline Float4 interpolate(const SpanWeights *weights, uint32_t i, const WideCorners *corners)
{
    const double b0 = weights->b[0][i], b1 = weights->b[1][i], b2 = weights->b[2][i];
    return __builtin_convertvector(b0 * corners->value[0] + b1 * corners->value[1] + b2 * corners->value[2], Float4);
}

enum class WriteMode : uint8_t { kDefault, kNormalized, kNormalizedToUnsignedByte, kTextured };

// The image's texel store for a component type and count.
using TexelStore = void (*)(const Image *image, uint32_t x, uint32_t y, const float *value);

// One routine per mode and store: the texel loop has no branch on either.
template <WriteMode kMode, int C, TexelStore kStore>
SX_AVX2_CLONES void write_span(const RasterTarget *target, uint32_t x, uint32_t y, uint32_t n,
                               const SpanWeights *weights, const WideCorners *corners)
{
    for (uint32_t i = 0; i < n; ++i) {
        float value[4];
        const Float4 interpolated = interpolate(weights, i, corners);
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
        kStore(target->image, x + i, y, value);
    }
}

template <WriteMode kMode> SpanWriter span_writer_of(SXenum type, SXint components)
{
    static const SpanWriter ubyte[] = {
        write_span<kMode, 1, image_store_ubyte<1>>, write_span<kMode, 2, image_store_ubyte<2>>,
        write_span<kMode, 3, image_store_ubyte<3>>, write_span<kMode, 4, image_store_ubyte<4>>};
    static const SpanWriter half[] = {
        write_span<kMode, 1, image_store_half<1>>, write_span<kMode, 2, image_store_half<2>>,
        write_span<kMode, 3, image_store_half<3>>, write_span<kMode, 4, image_store_half<4>>};
    static const SpanWriter single[] = {
        write_span<kMode, 1, image_store_float<1>>, write_span<kMode, 2, image_store_float<2>>,
        write_span<kMode, 3, image_store_float<3>>, write_span<kMode, 4, image_store_float<4>>};
    const SpanWriter *table = type == SX_FLOAT ? single : type == SX_HALF_FLOAT ? half : ubyte;
    return table[components - 1];
}

// Twice the signed areas the texel centre (px, py) spans with each edge; dy[k] = V_k.y - py.
struct CentreAreas {
    double a0, a1, a2;
};

inline CentreAreas centre_areas(const double *const v[3], const double dy[3], double px)
{
    const double dx0 = v[0][0] - px, dx1 = v[1][0] - px, dx2 = v[2][0] - px;
    return {dx1 * dy[2] - dy[1] * dx2, dx2 * dy[0] - dy[2] * dx0, dx0 * dy[1] - dy[0] * dx1};
}

// 0, 1, 2, ...: the texel centres of a span as offsets that need no integer conversion in the
// loop below, which then vectorizes.
constexpr auto kSpanOffsets = [] {
    struct {
        double offset[kSpanTexels];
    } table{};
    for (uint32_t i = 0; i < kSpanTexels; ++i)
        table.offset[i] = i;
    return table;
}();

// Fills the weights of texels x .. x + n - 1 (n <= kSpanTexels), and of the few after them up to
// a multiple of four, which are never written but keep the loop free of a remainder. Returns
// whether the areas of one of the n texels sum to zero, which has no weights; sums then holds
// the sums.
[[gnu::always_inline]] inline bool span_weights(const double *const v[3], const double dy[3], uint32_t x,
                                                uint32_t n, SpanWeights *weights, double *sums)
{
    const double first = x;
    const uint32_t padded = (n + 3) & ~3u;
    uint32_t zero = 0;
    for (uint32_t i = 0; i < padded; ++i) {
        const CentreAreas a = centre_areas(v, dy, first + kSpanOffsets.offset[i]);
        const double sum = a.a0 + a.a1 + a.a2;
        sums[i] = sum;
        zero |= (sum == 0.0) & (i < n);
        const double s = 1.0 / sum;
        weights->b[0][i] = a.a0 * s;
        weights->b[1][i] = a.a1 * s;
        weights->b[2][i] = a.a2 * s;
    }
    return zero != 0;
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

// Writes texels [xs, xe) of row y into every image of the job, a span of weights at a time.
[[gnu::always_inline]] inline void write_row(const RasterJob *job, const double *const v[3], uint32_t y, uint32_t xs,
                                             uint32_t xe, const WideCorners *corners)
{
    const double py = y;
    const double dy[3] = {v[0][1] - py, v[1][1] - py, v[2][1] - py};
    SpanWeights weights;
    double sums[kSpanTexels];
    for (uint32_t x = xs; x < xe; x += kSpanTexels) {
        const uint32_t n = xe - x < kSpanTexels ? xe - x : kSpanTexels;
        if (!span_weights(v, dy, x, n, &weights, sums)) {
            for (uint32_t j = 0; j < job->count; ++j)
                job->targets[j].write(&job->targets[j], x, y, n, &weights, &corners[j]);
            continue;
        }
        // Texels whose areas sum to zero are left unwritten; the runs between them are written.
        for (uint32_t i = 0; i < n;) {
            if (sums[i] == 0.0) {
                ++i;
                continue;
            }
            uint32_t run = 1;
            while (i + run < n && sums[i + run] != 0.0)
                ++run;
            SpanWeights shifted;
            for (int k = 0; k < 3; ++k)
                for (uint32_t r = 0; r < run; ++r)
                    shifted.b[k][r] = weights.b[k][i + r];
            for (uint32_t j = 0; j < job->count; ++j)
                job->targets[j].write(&job->targets[j], x + i, y, run, &shifted, &corners[j]);
            i += run;
        }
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
    const double y_min = std::min({v[0][1], v[1][1], v[2][1]});
    const double y_max = std::max({v[0][1], v[1][1], v[2][1]});
    if (row_index(y_min, height) >= row_index(y_max, height))
        return false;

    EdgeWalk edges[3];
    for (int k = 0; k < 3; ++k)
        edges[k] = walk_edge(v[k], v[(k + 1) % 3], height);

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
            write_row(job, v, y, xs, xe, wide);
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
    return covers_last;
}
