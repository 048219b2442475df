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

// Texels whose weights are computed together before the images are written: the rows of a
// face go to each image in blocks of up to this many texels, one call per image and block.
constexpr uint32_t kBlockTexels = 128;

// Texels x .. x + count - 1 of row y, whose weights are entries first .. first + count - 1 of
// their block.
struct TexelSpan {
    uint32_t x, y, count, first;
};

// The barycentric weights of a block's texel centres, weight k of entry i at b[k][i].
struct BlockWeights {
    double b[3][kBlockTexels];
};

// What the rasterizer reads of a face: its corners' parameter vertex ids and generic attribute
// records, in face order. A table of these keeps the face loop off the mesh's
// pointers.
struct RasterFace {
    uint32_t param[3];
    uint32_t ring;                  // position along the patch's face ring
    const AttribVertex *attrib[3];  // null without generic attributes
};

// The face table is gathered in passes over all faces, so that the loads of one pass, from
// records far apart in memory, need not wait for each other. work holds 4 pointers per face.
// raster_faces_walk_forward takes the entries [begin, end) along the ring from first, which
// gets ring position begin; raster_faces_walk_back takes them from last, which gets position
// end - 1, against the ring. Both return the face of the last entry they took.
// raster_faces_fill then completes the entries [begin, end), on any thread.
const Face *raster_faces_walk_forward(const Face *first, uint32_t begin, uint32_t end, RasterFace *faces,
                                      const void **work);
const Face *raster_faces_walk_back(const Face *last, uint32_t begin, uint32_t end, RasterFace *faces,
                                   const void **work);
void raster_faces_fill(uint32_t begin, uint32_t end, RasterFace *faces, const void **work);

// A parameter vertex's values for the position, parameter and stretch attributes, by id: a
// parameter vertex belongs to the one mesh vertex its corners leave from.
struct CornerValues {
    float position[3];
    float u, v, stretch;
};

CornerValues corner_values(const ParamVertex *p);

struct RasterTarget;

using Double4 = double __attribute__((vector_size(32)));

// A face's three corner values for one image, widened to double once for all its rows.
struct WideCorners {
    Double4 value[3];
};

// Interpolates the texels of the spans from the corner values and the block's weights, applies
// the slot's sampling mode and stores them.
using SpanWriter = void (*)(const RasterTarget *target, const TexelSpan *spans, uint32_t span_count,
                            const BlockWeights *weights, const WideCorners *corners);

// One image of the group, with everything the texel path needs decided beforehand.
struct RasterTarget {
    const Image *image;
    uint32_t texel_bytes;
    SpanWriter write;
    CornerSource source;
    uint32_t offset;          // generic attributes: first float within the corner's values
    uint32_t size;            // generic attributes: floats stored per corner
    const float *transform;   // column-major 4x4, null for the identity
    const TextureFetch *fetch;  // textured slots only
};

// Bytes of a cache line.
constexpr size_t kCacheLineBytes = 64;

// The work shared by the threads that rasterize one group. The job lives on the calling
// thread's stack, and the worker reads it for every face: whole cache lines of its own keep the
// caller's writes to its stack, and the cursor's, from evicting the worker's copy.
struct alignas(kCacheLineBytes) RasterJob {
    const double *coords;  // texel-space (x, y) of every parameter vertex, by id
    const CornerValues *corners;  // of every parameter vertex, by id
    double width;          // W: subimage_width - 1 of the group
    double height;         // H: subimage_height - 1 of the group
    uint32_t count;        // images in the group
    RasterTarget targets[kAttribSlotCount];
    const RasterFace *faces;  // the patch's faces, in an order that keeps writes close together
    uint32_t face_count;
    uint32_t *last_texels;  // by ring position: 1 + the index in faces of a face that covers
                            // texels of the last row or column, else 0
    // Faces [front, back) of the table are still to be handed out.
    alignas(kCacheLineBytes) uint32_t front;
    uint32_t back;
    Mutex lock;  // guards front and back
};

// Scratch memory for rasterize_face, one per thread, in whole cache lines of its own because
// every face writes it; null when memory ran out. Freed with aligned_buffer_free.
float *raster_scratch_alloc(const RasterJob *job);

// The writer for a sampling mode (SX_SAMPLE_DEFAULT, SX_SAMPLE_NORMALIZED, SX_SAMPLE_TEXTURED),
// image type and component count.
SpanWriter span_writer(SXenum mode, SXenum type, SXint components);

// Starts loading what rasterize_face reads of a face's corners, some faces before it comes.
inline void raster_prefetch_face(const RasterFace *face, const RasterJob *job)
{
    for (int k = 0; k < 3; ++k) {
        __builtin_prefetch(job->coords + 2 * static_cast<size_t>(face->param[k]));
        __builtin_prefetch(job->corners + face->param[k]);
    }
}

// Which of a face's texels to write. The last row and column of the sub-image are the only
// texels two faces can both cover; the sampler leaves them out while it takes the faces in
// table order, on one thread or two, and has them written afterwards in ring order, so that no
// texel is written by two threads and the result is that of one pass along the ring.
enum class RasterPart : uint8_t { kAll, kInterior, kLastRowAndColumn };

// Writes the texel centres the face covers (those of the part asked for) into every image of
// the job; scratch comes from raster_scratch_alloc. A face whose texel-space corners are
// collinear, or not all finite, writes nothing; texels outside the sub-image are never written.
// Returns whether the face covers texels of the last row or column.
bool rasterize_face(const RasterFace *face, const RasterJob *job, float *scratch, RasterPart part = RasterPart::kAll);
