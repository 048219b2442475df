// Scan conversion of patch triangles in the texel space of a group of equally sized images,
// writing each slot's interpolated (and transformed, normalized or texture-fetched) attribute.
#pragma once

#include <cstdint>

#include "sx_common.h"
#include "sx_image.h"
#include "sx_mesh.h"
#include "sx_texture_fetch.h"
#include "sx_thread.h"

// Where a slot's per-corner values come from.
enum class CornerSource : uint8_t { kPosition, kParam, kStretch, kGeneric };

struct RasterTarget;

// Interpolates one texel from the three corner values (4 floats each), applies the slot's
// sampling mode and stores it.
using TexelWriter = void (*)(const RasterTarget *target, uint32_t x, uint32_t y, const double weights[3],
                             const float *corners);

// One image of the group, with everything the texel path needs decided beforehand.
struct RasterTarget {
    const Image *image;
    ImageStore store;
    TexelWriter write;
    CornerSource source;
    uint32_t offset;          // generic attributes: first float within the corner's values
    uint32_t size;            // generic attributes: floats stored per corner
    const float *transform;   // column-major 4x4, null for the identity
    const TextureFetch *fetch;  // textured slots only
};

// The work shared by the threads that rasterize one group.
struct RasterJob {
    const Patch *patch;
    const double *coords;  // texel-space (x, y) of every parameter vertex, by id
    double width;          // W: subimage_width - 1 of the group
    double height;         // H: subimage_height - 1 of the group
    uint32_t count;        // images in the group
    RasterTarget targets[kAttribSlotCount];
    Face *cursor;          // next face to hand out
    uint32_t handed_out;   // faces handed out so far: the ring position of cursor
    uint32_t face_count;   // faces of the patch
    Mutex lock;            // guards cursor and handed_out
    const Face **last_texels;  // threaded run: by ring position, the faces that cover texels of
                               // the last row or column (null elsewhere)
};

// Floats of scratch memory rasterize_face needs for a job.
inline size_t raster_scratch_floats(const RasterJob *job) { return static_cast<size_t>(job->count) * 12; }

// The writer for a sampling mode (SX_SAMPLE_DEFAULT, SX_SAMPLE_NORMALIZED, SX_SAMPLE_TEXTURED)
// and image type.
TexelWriter texel_writer(SXenum mode, SXenum type);

// Which of a face's texels to write. The last row and column of the sub-image are the only
// texels two faces can both cover; threads leave them out and have them written afterwards in
// face order, so that no texel is written by two threads and the result is that of one thread.
enum class RasterPart : uint8_t { kAll, kInterior, kLastRowAndColumn };

// Writes the texel centres the face covers (those of the part asked for) into every image of
// the job; scratch holds raster_scratch_floats(job) floats. A face whose texel-space corners are
// collinear, or not all finite, writes nothing; texels outside the sub-image are never written.
// Returns whether the face covers texels of the last row or column.
bool rasterize_face(const Face *face, const RasterJob *job, float *scratch, RasterPart part = RasterPart::kAll);
