#include "sx_rasterizer.h"

#include <cmath>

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
uint32_t clamp_index(double v, uint32_t limit)
{
    if (!(v > 0.0))
        return 0;
    return v >= static_cast<double>(limit) ? limit : static_cast<uint32_t>(v);
}

// Row bound of a y: the last row H belongs to an edge ending exactly on it.
double row_bound(double y, double height) { return y == height ? height + 1.0 : std::ceil(y); }

EdgeWalk walk_edge(const double *from, const double *to, double height)
{
    const double *lower = from, *upper = to;
    if (upper[1] < lower[1]) {
        lower = to;
        upper = from;
    }
    const uint32_t last = static_cast<uint32_t>(height) + 1;
    const uint32_t first_row = clamp_index(row_bound(lower[1], height), last);
    const uint32_t end_row = clamp_index(row_bound(upper[1], height), last);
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
void corner_value(const RasterTarget &target, const HalfEdge *h, float *value)
{
    value[0] = 0.0f;
    value[1] = 0.0f;
    value[2] = 0.0f;
    value[3] = 1.0f;
    switch (target.source) {
    case CornerSource::kPosition:
        for (int c = 0; c < 3; ++c)
            value[c] = static_cast<float>(h->vertex->position[c]);
        break;
    case CornerSource::kParam:
        value[0] = static_cast<float>(h->param->u);
        value[1] = static_cast<float>(h->param->v);
        break;
    case CornerSource::kStretch: value[0] = static_cast<float>(h->param->stretch); break;
    case CornerSource::kGeneric: {
        const float *stored = attrib_values(h->attrib) + target.offset;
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

inline void interpolate(const double weights[3], const float *corners, float *value)
{
    for (int c = 0; c < 4; ++c)
        value[c] = static_cast<float>(weights[0] * corners[c] + weights[1] * corners[4 + c] +
                                      weights[2] * corners[8 + c]);
}

void write_default(const RasterTarget *target, uint32_t x, uint32_t y, const double weights[3], const float *corners)
{
    float value[4];
    interpolate(weights, corners, value);
    target->store(target->image, x, y, value);
}

// Unit length for the first three components; a zero vector stays zero instead of turning
// into NaNs.
template <bool kToUnsignedByte>
void write_normalized(const RasterTarget *target, uint32_t x, uint32_t y, const double weights[3],
                      const float *corners)
{
    float value[4];
    interpolate(weights, corners, value);
    if (value[0] != 0.0f || value[1] != 0.0f || value[2] != 0.0f)
        normalize3f(value);
    if (kToUnsignedByte)
        for (int c = 0; c < 3; ++c)
            value[c] = value[c] * 0.5f + 0.5f;
    value[3] = 1.0f;
    target->store(target->image, x, y, value);
}

void write_textured(const RasterTarget *target, uint32_t x, uint32_t y, const double weights[3], const float *corners)
{
    float value[4];
    interpolate(weights, corners, value);
    target->fetch->lookup(target->fetch, value, value);
    target->store(target->image, x, y, value);
}

} // namespace

TexelWriter texel_writer(SXenum mode, SXenum type)
{
    switch (mode) {
    case SX_SAMPLE_NORMALIZED:
        return type == SX_UNSIGNED_BYTE ? write_normalized<true> : write_normalized<false>;
    case SX_SAMPLE_TEXTURED: return write_textured;
    default: return write_default;
    }
}

bool rasterize_face(const Face *face, const RasterJob *job, float *scratch, RasterPart part)
{
    const HalfEdge *h[3] = {face->half_edge, face->half_edge->next, face->half_edge->next->next};
    const double *v[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = job->coords + 2 * static_cast<size_t>(h[k]->param->id);
        if (!std::isfinite(v[k][0]) || !std::isfinite(v[k][1]))
            return false;
    }
    // Zero area: the weights below would divide by zero.
    if ((v[1][0] - v[0][0]) * (v[2][1] - v[0][1]) - (v[1][1] - v[0][1]) * (v[2][0] - v[0][0]) == 0.0)
        return false;

    const double width = job->width, height = job->height;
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

    for (uint32_t j = 0; j < job->count; ++j)
        for (int k = 0; k < 3; ++k)
            corner_value(job->targets[j], h[k], scratch + j * 12 + k * 4);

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
        const double py = y;
        for (uint32_t x = xs; x < xe; ++x) {
            const double px = x;
            double a[3] = {
                (v[1][0] - px) * (v[2][1] - py) - (v[1][1] - py) * (v[2][0] - px),
                (v[2][0] - px) * (v[0][1] - py) - (v[2][1] - py) * (v[0][0] - px),
                (v[0][0] - px) * (v[1][1] - py) - (v[0][1] - py) * (v[1][0] - px),
            };
            const double sum = a[0] + a[1] + a[2];
            if (sum == 0.0)
                continue;
            const double s = 1.0 / sum;
            const double weights[3] = {a[0] * s, a[1] * s, a[2] * s};
            for (uint32_t j = 0; j < job->count; ++j)
                job->targets[j].write(&job->targets[j], x, y, weights, scratch + j * 12);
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
