#include "sx_software_sampler.h"

#include <cmath>
#include <cstring>

#include "sx_gl_state.h"
#include "sx_memory.h"
#include "sx_patch_tables.h"
#include "sx_rasterizer.h"
#include "sx_thread.h"

namespace {

// Images of one sub-image size, rasterized in one pass.
struct ImageGroup {
    const Image *representative;
    uint32_t slots;  // bit mask
};

enum class Staging : uint8_t { kNone, kClient, kTexture, kBuffer, kShared };

// Everything one call prepares per slot and undoes at its end.
struct SampleRun {
    SamplerState *state;
    const SampleInputs *inputs;
    const Patch *patch;
    const ErrorSink *errors;
    bool has_gl;
    uint32_t sampled;
    Staging staging[kAttribSlotCount];
    Image backup[kAttribSlotCount];
    TextureFetch fetches[kAttribSlotCount];
    ImageGroup groups[kAttribSlotCount];
    int group_count;
};

// The earlier slot this call already prepared the same image for, or -1.
int earlier_slot_of(const SampleRun &run, int slot)
{
    const Image *image = run.inputs->images[slot];
    for (int s = 0; s < slot; ++s)
        if (run.staging[s] != Staging::kNone && run.inputs->images[s] == image)
            return s;
    return -1;
}

// A buffer object to write into exists and the driver has buffer objects.
bool buffer_usable(const SampleRun &run, const Image *image)
{
    if (!run.inputs->gl->has_vertex_buffer_object) {
        report_error(run.errors, SX_UNSUPPORTED_OPERATION);
        return false;
    }
    if (!run.inputs->gl->glIsBuffer(image->buffer)) {
        report_error(run.errors, SX_INVALID_OPERATION);
        return false;
    }
    return true;
}

// Points the image at memory the CPU can write: a staging copy of a texture (narrowed to the
// sub-image and adapted to what the driver can upload) or the mapped buffer object.
bool stage_storage(SampleRun &run, int slot, Image *image)
{
    const GLSupport *gl = run.inputs->gl;
    if (image->data) {
        run.staging[slot] = Staging::kClient;
        return true;
    }
    if (image->texture) {
        run.backup[slot] = *image;
        if (image->subimage_width != image->width || image->subimage_height != image->height) {
            image->size = image->texel_size * image->subimage_width * image->subimage_height;
            image->width = image->subimage_width;
            image->height = image->subimage_height;
            image->subimage_x = image->subimage_y = 0;
        }
        if (image->type == SX_HALF_FLOAT && !gl->has_half_float_pixel) {
            image->type = SX_FLOAT;
            image->size *= 2;
            image->texel_size *= 2;
        }
        if (image->components == 2 && !gl->has_texture_rg) {
            image->components = 4;
            image->size *= 2;
            image->texel_size *= 2;
            image->gl_format = GL_RGBA;
        }
        void *staging = aligned_buffer_alloc(static_cast<size_t>(image->size), 4);
        if (!staging) {
            *image = run.backup[slot];
            report_error(run.errors, SX_INVALID_OPERATION);
            return false;
        }
        image->data = image->subimage_data = staging;
        run.staging[slot] = Staging::kTexture;
        return true;
    }
    // The mapped pointer is written up to the image's size: a smaller buffer is refused.
    gl->glBindBuffer(GL_ARRAY_BUFFER, image->buffer);
    GLint buffer_size = 0;
    gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &buffer_size);
    void *mapped = buffer_size >= image->size ? gl->glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY) : nullptr;
    if (!mapped) {
        report_error(run.errors, SX_INVALID_OPERATION);
        return false;
    }
    image->data = mapped;
    image->subimage_data = static_cast<unsigned char *>(mapped) +
                           (static_cast<size_t>(image->subimage_y) * image->width + image->subimage_x) *
                               image->texel_size;
    run.staging[slot] = Staging::kBuffer;
    return true;
}

void join_group(SampleRun &run, int slot, const Image *image)
{
    for (int g = run.group_count - 1; g >= 0; --g) {
        const Image *representative = run.groups[g].representative;
        if (representative->subimage_width == image->subimage_width &&
            representative->subimage_height == image->subimage_height) {
            run.groups[g].slots |= 1u << slot;
            return;
        }
    }
    run.groups[run.group_count++] = ImageGroup{image, 1u << slot};
}

// The checks and preparation of one slot; true when it takes part.
bool prepare_slot(SampleRun &run, int slot)
{
    Image *image = run.inputs->images[slot];
    if (!image || !sample_slot_has_attribute(run.patch->mesh, run.patch, slot))
        return false;
    // An image already prepared for an earlier slot passed its storage checks there.
    const bool shared = earlier_slot_of(run, slot) >= 0;
    const bool textured = run.state->sampling_mode[slot] == SX_SAMPLE_TEXTURED;
    if (!shared && !sample_storage_usable(image, run.has_gl, run.errors))
        return false;
    if (textured && !sample_texture_source_usable(run.state, run.inputs->gl, run.has_gl, slot, run.errors))
        return false;
    if (!shared && !image->data && !image->texture && !buffer_usable(run, image))
        return false;
    if (textured && !texture_fetch_load(&run.fetches[slot], run.inputs->gl, run.state->sample_texture[slot],
                                        run.state->texture_dimension[slot])) {
        report_error(run.errors, SX_INVALID_OPERATION);
        return false;
    }
    // The same image on two slots shares one staging; the later slot's texels win.
    if (shared) {
        run.staging[slot] = Staging::kShared;
    } else if (!stage_storage(run, slot, image)) {
        texture_fetch_release(&run.fetches[slot]);
        return false;
    }
    join_group(run, slot, image);
    run.sampled |= 1u << slot;
    return true;
}

double round_half_up(double x)
{
    double down = std::floor(x);
    return x - down < 0.5 ? down : std::ceil(x);
}

bool is_break_vertex(const ParamVertex *p)
{
    return p->vertex->cut_valence != 2 || (p->vertex->subset_flags & kExactMappingFlag);
}

ParamVertex *next_on_boundary(const ParamVertex *p) { return p->boundary->next->param; }

// Puts the four sides of the patch exactly on the border lines of the sub-image and, when
// snapping, the break vertices on texel centres.
void repair_border(const Patch *patch, double *coords, double width, double height, bool snapping)
{
    auto at = [coords](const ParamVertex *p) { return coords + 2 * static_cast<size_t>(p->id); };
    auto snap = [snapping](const ParamVertex *p, double &value) {
        if (snapping && is_break_vertex(p))
            value = round_half_up(value);
    };
    // Axis held fixed along each side (0 = x, 1 = y) and its value; the other axis is snapped.
    const int fixed_axis[4] = {1, 0, 1, 0};
    const double fixed_value[4] = {0.0, width, height, 0.0};
    const double corner_value[4] = {width, height, 0.0, 0.0};  // set on the side's end corner
    at(patch->corners[0])[1] = 0.0;
    for (int side = 0; side < 4; ++side) {
        const ParamVertex *end = patch->corners[(side + 1) % 4];
        const int axis = fixed_axis[side];
        const ParamVertex *p = patch->corners[side];
        for (uint32_t step = 0; step < patch->boundary_count; ++step) {
            p = next_on_boundary(p);
            double *c = at(p);
            c[axis] = fixed_value[side];
            snap(p, c[1 - axis]);
            if (p == end)
                break;
        }
        if (side < 3)
            at(end)[1 - axis] = corner_value[side];
    }
}

// Copies, for every image of the group, the texels of the first side of each cut that borders
// the patch twice onto its second side in reverse order, so both sides carry the same samples.
void repair_seams(const Patch *patch, const SampleRun &run, uint32_t group_slots, uint32_t step)
{
    const Image *representative = nullptr;
    for (int s = 0; s < kAttribSlotCount && !representative; ++s)
        if (group_slots & (1u << s))
            representative = run.inputs->images[s];
    const int64_t perimeter =
        2 * (static_cast<int64_t>(representative->subimage_width) - 1) + 2 * (representative->subimage_height - 1);
    uint32_t *first_end = static_cast<uint32_t *>(heap_calloc(patch->pair_count ? patch->pair_count : 1, sizeof(uint32_t)));
    if (!first_end) {
        report_error(run.errors, SX_INVALID_OPERATION);
        return;
    }
    int64_t pos = 0, k = 0;
    const PatchSide *side = patch->sides;
    for (uint32_t i = 0; i < patch->side_count; ++i, side = side->next) {
        pos += static_cast<int64_t>(step) * side->segments;
        if (side->pair >= patch->pair_count)
            continue;
        if (!side->partner || first_end[side->pair] == 0) {
            first_end[side->pair] = static_cast<uint32_t>(pos < 0 ? 0 : pos > UINT32_MAX ? UINT32_MAX : pos);
            k = pos;
            continue;
        }
        int64_t source = first_end[side->pair];
        for (; k < pos; ++k, --source) {
            if (k < 0 || k >= perimeter || source < 0 || source >= perimeter)
                continue;
            for (int s = 0; s < kAttribSlotCount; ++s) {
                if (!(group_slots & (1u << s)) || run.staging[s] == Staging::kShared)
                    continue;
                const Image *image = run.inputs->images[s];
                std::memcpy(image_border_texel(image, static_cast<uint32_t>(k)),
                            image_border_texel(image, static_cast<uint32_t>(source)),
                            static_cast<size_t>(image->texel_size));
            }
        }
    }
    heap_free(first_end);
}

void fill_targets(RasterJob *job, const SampleRun &run, uint32_t group_slots)
{
    const Mesh *mesh = run.patch->mesh;
    const SamplerState *state = run.state;
    job->count = 0;
    for (int s = 0; s < kAttribSlotCount; ++s) {
        if (!(group_slots & (1u << s)))
            continue;
        const Image *image = run.inputs->images[s];
        RasterTarget &target = job->targets[job->count++];
        target = RasterTarget{};
        target.image = image;
        target.texel_bytes = image_texel_bytes(image);
        target.write = span_writer(state->sampling_mode[s], image->type, image->components);
        switch (mesh->attrib_semantic[s]) {
        case SX_POSITION_ATTRIB: target.source = CornerSource::kPosition; break;
        case SX_PARAM_ATTRIB: target.source = CornerSource::kParam; break;
        case SX_PARAM_STRETCH_ATTRIB: target.source = CornerSource::kStretch; break;
        default:
            target.source = CornerSource::kGeneric;
            target.offset = static_cast<uint32_t>(mesh->attrib_offset[s]) / sizeof(float);
            target.size = static_cast<uint32_t>(mesh->attrib_size[s] < 4 ? mesh->attrib_size[s] : 4);
            break;
        }
        if (!(state->identity_transforms & (1u << s)))
            target.transform = state->sampling_transform[s];
        if (state->sampling_mode[s] == SX_SAMPLE_TEXTURED)
            target.fetch = &run.fetches[s];
    }
}

// Faces taken from the table at a time: one lock per face costs more than small faces take to
// rasterize.
constexpr uint32_t kFaceBatch = 256;

// How far ahead in the table the corners of faces are loaded: their coordinates and values lie
// anywhere in their tables.
constexpr uint32_t kPrefetchFaces = 8;

// Which end of the face table a thread takes its faces from. The calling thread works forward
// from the front and the worker backward from the back, so the two write far apart in the
// images and share no cache lines until they meet.
enum class TableEnd : uint8_t { kFront, kBack };

// Takes faces from one end of the job's face table until none is left, writing their interior
// texels and noting which faces reach the last row or column; returns how many it rasterized.
uint32_t drain_faces(RasterJob *job, float *scratch, bool shared, TableEnd end)
{
    uint32_t count = 0;
    for (;;) {
        if (shared)
            mutex_lock(&job->lock);
        const uint32_t left = job->back - job->front;
        const uint32_t taken = left < kFaceBatch ? left : kFaceBatch;
        uint32_t first;
        if (end == TableEnd::kFront) {
            first = job->front;
            job->front += taken;
        } else {
            job->back -= taken;
            first = job->back;
        }
        if (shared)
            mutex_unlock(&job->lock);
        if (!taken)
            return count;
        for (uint32_t i = first; i < first + taken; ++i) {
            if (i + kPrefetchFaces < first + taken)
                raster_prefetch_face(&job->faces[i + kPrefetchFaces], job);
            if (rasterize_face(&job->faces[i], job, scratch, RasterPart::kInterior))
                job->last_texels[job->faces[i].ring] = i + 1;
        }
        count += taken;
    }
}

// The second thread: with no scratch memory it leaves every face to the calling thread.
uint32_t raster_worker(void *argument)
{
    RasterJob *job = static_cast<RasterJob *>(argument);
    float *scratch = raster_scratch_alloc(job);
    if (!scratch)
        return 0;
    uint32_t count = drain_faces(job, scratch, true, TableEnd::kBack);
    aligned_buffer_free(scratch);
    return count;
}

// Rasterizes every face of the patch, on the calling thread alone or together with one worker.
// The faces come in table order, not ring order; the texels of the last row and column, which
// two faces can share, are written afterwards in ring order, so the images are those of one
// pass along the ring.
bool rasterize_patch(RasterJob *job, bool multithreading)
{
    float *scratch = raster_scratch_alloc(job);
    if (!scratch)
        return false;
    std::memset(job->last_texels, 0, job->face_count * sizeof(uint32_t));
    if (rasterize_face(&job->faces[0], job, scratch, RasterPart::kInterior))
        job->last_texels[job->faces[0].ring] = 1;
    job->front = 1;
    job->back = job->face_count;
    [[maybe_unused]] uint32_t own = 0, other = 0;
    if (multithreading) {
        mutex_init(&job->lock);
        Thread worker;
        thread_start(&worker, raster_worker, job);
        own = drain_faces(job, scratch, true, TableEnd::kFront);
        other = thread_join(&worker);
        mutex_destroy(&job->lock);
    } else {
        drain_faces(job, scratch, false, TableEnd::kFront);
    }
    for (uint32_t ring = 0; ring < job->face_count; ++ring)
        if (job->last_texels[ring])
            rasterize_face(&job->faces[job->last_texels[ring] - 1], job, scratch, RasterPart::kLastRowAndColumn);
    aligned_buffer_free(scratch);
    if (multithreading) {
        SX_DEBUG_PRINT("rasterized triangles: %d", static_cast<int>(own + 1));
        SX_DEBUG_PRINT(", %d", static_cast<int>(other));
        SX_DEBUG_PRINT("\n");
    }
    return true;
}

// Rasterizes one group, then repairs its border seams.
void sample_group(SampleRun &run, const ImageGroup &group, const PatchTables &tables)
{
    double *coords = tables.coords;
    const Patch *patch = run.patch;
    const double width = group.representative->subimage_width - 1.0;
    const double height = group.representative->subimage_height - 1.0;
    const uint32_t segments = static_cast<uint32_t>(patch->param_resolution - 1);
    const float r = static_cast<float>(width / static_cast<double>(segments));
    const bool snapping = group.representative->subimage_width == group.representative->subimage_height &&
                          r - std::floor(r) < 0.0001f;

    for (uint32_t i = 0; i < tables.place_count; ++i) {
        const ParamPlace &place = tables.places[i];
        coords[2 * place.id] = width * place.u;
        coords[2 * place.id + 1] = height * place.v;
    }
    repair_border(patch, coords, width, height, snapping);

    RasterJob raster{};
    RasterJob *job = &raster;
    job->coords = coords;
    job->corners = tables.corners;
    job->faces = tables.faces;
    job->face_count = tables.face_count;
    job->last_texels = tables.last_texels;
    job->width = width;
    job->height = height;
    fill_targets(job, run, group.slots);
    for (int s = 0; s < kAttribSlotCount; ++s) {
        if ((group.slots & (1u << s)) && run.state->sampling_mode[s] == SX_SAMPLE_TEXTURED) {
            const TextureFetch &fetch = run.fetches[s];
            const Image *image = run.inputs->images[s];
            texture_fetch_choose_filter(&run.fetches[s],
                                        static_cast<float>(image->subimage_width) / static_cast<float>(fetch.face_width[0]),
                                        static_cast<float>(image->subimage_height) / static_cast<float>(fetch.face_height[0]));
        }
    }
    bool rasterized = patch->num_faces && rasterize_patch(job, run.inputs->multithreading);
    if (!rasterized) {
        if (patch->num_faces)
            report_error(run.errors, SX_INVALID_OPERATION);
        return;
    }
    if (snapping && patch->mesh->num_patches == 1 && patch->side_count != patch->pair_count)
        repair_seams(patch, run, group.slots, static_cast<uint32_t>(round_half_up(r)));
}

// Hands staged texels to their OpenGL objects and puts every image record back as it was.
void finish_slot(SampleRun &run, int slot)
{
    Image *image = run.inputs->images[slot];
    const GLSupport *gl = run.inputs->gl;
    switch (run.staging[slot]) {
    case Staging::kTexture: {
        const Image &saved = run.backup[slot];
        glBindTexture(GL_TEXTURE_2D, image->texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, saved.subimage_x, saved.subimage_y, image->subimage_width,
                        image->subimage_height, image->gl_format, image->type, image->data);
        aligned_buffer_free(image->data);
        *image = saved;
        break;
    }
    case Staging::kBuffer:
        gl->glBindBuffer(GL_ARRAY_BUFFER, image->buffer);
        gl->glUnmapBuffer(GL_ARRAY_BUFFER);
        image->data = image->subimage_data = nullptr;
        break;
    default: break;
    }
    if (run.state->sampling_mode[slot] == SX_SAMPLE_TEXTURED)
        texture_fetch_release(&run.fetches[slot]);
}

} // namespace

void software_sample(SamplerState *state, const SampleInputs &inputs, Patch *patch, const ErrorSink *errors)
{
    SampleRun sample_run{};
    SampleRun *run = &sample_run;
    run->state = state;
    run->inputs = &inputs;
    run->patch = patch;
    run->errors = errors;
    run->has_gl = gl_support_ensure(inputs.gl);
    {
        PixelStoreGuard unpack(inputs.gl, PixelStoreGuard::kUnpack, 1);
        TextureBindingGuard texture_binding(run->has_gl, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
        BufferBindingGuard buffer_binding(inputs.gl, GL_ARRAY_BUFFER, GL_ARRAY_BUFFER_BINDING);

        for (int slot = 0; slot < kAttribSlotCount; ++slot)
            prepare_slot(*run, slot);
        if (run->group_count) {
            PatchTables own;
            if (PatchTables *tables = patch_tables_acquire(inputs.table_cache, patch, inputs.multithreading, &own)) {
                for (int g = 0; g < run->group_count; ++g)
                    sample_group(*run, run->groups[g], *tables);
                patch_tables_release(inputs.table_cache, tables);
            } else {
                report_error(errors, SX_INVALID_OPERATION);
            }
        }
        for (int slot = 0; slot < kAttribSlotCount; ++slot)
            if (run->sampled & (1u << slot))
                finish_slot(*run, slot);
    }
    state->sampled_attribs = run->sampled;
}
