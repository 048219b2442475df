/*
 * Samples a patch's attributes into images by drawing the patch in parameter space with OpenGL, so
 * that the rasterizer interpolates the corner values at the texels. One call sets up neutral
 * raster state and a chain of guards that hold the host's state, then takes the attribute slots
 * one after another: check the image and the driver, choose a render target, load the matrices,
 * draw, read back. The slots share the framebuffer object and its renderbuffer, and a slot that
 * fails does not stop the rest. The guards depend on the order in which they are constructed, as
 * they unwind in reverse. An OpenGL context has to be current throughout.
 */
#include "sx_opengl_sampler.h"

#include "sx_gl_state.h"
#include "sx_memory.h"
#include "sx_shader.h"
#include "sx_vector.h"

namespace {

constexpr int kCubeSide = 64;
constexpr int kCubeFaces = 6;

// Where an image's texels live, which decides both the render target and how the result gets back.
enum class Storage : uint8_t { kClient, kTexture, kBuffer };

// Client memory wins over a texture, and a buffer is what is left over, so the image must have
// passed sample_storage_usable first.
Storage storage_of(const Image *image)
{
    if (image->data)
        return Storage::kClient;
    return image->texture ? Storage::kTexture : Storage::kBuffer;
}

// What the driver and the settings allow for this call.
struct SampleFlags {
    bool shaders;
    // True: draw into the call's own framebuffer object. False: draw into the framebuffer the host
    // has bound and copy from there.
    bool offscreen;
    // Set only together with offscreen, so testing this one flag covers both conditions for a
    // float texture as target.
    bool float_textures;
    // Likewise set only together with offscreen; it stands for float renderbuffers.
    bool float_colours;
};

// Texture target and binding query of a texture dimension (4: cube map).
struct TextureTarget {
    GLenum target;
    GLenum binding;
};

// Values other than 1, 3 and 4 give the 2D target, which also fills the field for slots that draw
// without a source texture.
TextureTarget texture_target(SXint dimension)
{
    switch (dimension) {
    case 1: return {GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D};
    case 3: return {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D};
    case 4: return {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP};
    default: return {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D};
    }
}

// The attribute stack for everything a draw in parameter space depends on that the sampler
// sets: enables, colour-buffer and polygon state, viewport, current colour and texture
// coordinates, shading, line and point state.
class AttribStackGuard {
public:
    AttribStackGuard()
    {
        glPushAttrib(GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT | GL_POLYGON_BIT | GL_ENABLE_BIT | GL_CURRENT_BIT |
                     GL_LIGHTING_BIT | GL_LINE_BIT | GL_POINT_BIT);
    }
    ~AttribStackGuard() { glPopAttrib(); }
    AttribStackGuard(const AttribStackGuard &) = delete;
    AttribStackGuard &operator=(const AttribStackGuard &) = delete;
};

// Texture unit 0 selected; the host's unit comes back afterwards.
class ActiveTextureGuard {
public:
    // Without multitexture support_ stays null, and neither end of the guard makes an OpenGL call.
    explicit ActiveTextureGuard(const GLSupport *support) : support_(support->has_multitexture ? support : nullptr)
    {
        if (!support_)
            return;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &saved_);
        if (saved_ != GL_TEXTURE0)
            support_->glActiveTexture(GL_TEXTURE0);
    }
    // Does nothing when the host was on unit 0 already, so code run under the guard has to leave
    // unit 0 selected, as neutral_fixed_function does.
    ~ActiveTextureGuard()
    {
        if (support_ && saved_ != GL_TEXTURE0)
            support_->glActiveTexture(static_cast<GLenum>(saved_));
    }
    ActiveTextureGuard(const ActiveTextureGuard &) = delete;
    ActiveTextureGuard &operator=(const ActiveTextureGuard &) = delete;

private:
    const GLSupport *support_;
    GLint saved_ = GL_TEXTURE0;
};

// The modelview, projection and texture matrices (of unit 0) and the matrix mode.
class MatrixStackGuard {
public:
    // The texture matrix stack belongs to the selected unit, so ActiveTextureGuard has to be
    // constructed before this guard. The pops then also happen before the host's unit returns.
    MatrixStackGuard()
    {
        glGetIntegerv(GL_MATRIX_MODE, &mode_);
        for (GLenum stack : kStacks) {
            glMatrixMode(stack);
            glPushMatrix();
        }
    }
    ~MatrixStackGuard()
    {
        for (GLenum stack : kStacks) {
            glMatrixMode(stack);
            glPopMatrix();
        }
        // Last, because the loop above changes the mode itself.
        glMatrixMode(static_cast<GLenum>(mode_));
    }
    MatrixStackGuard(const MatrixStackGuard &) = delete;
    MatrixStackGuard &operator=(const MatrixStackGuard &) = delete;

private:
    static constexpr GLenum kStacks[3] = {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE};
    GLint mode_ = GL_MODELVIEW;
};

// The program in use, under the core query or the ARB handle.
class ProgramGuard {
public:
    explicit ProgramGuard(const GLSupport *support, bool active) : support_(active ? support : nullptr)
    {
        if (!support_)
            return;
        // Versions are encoded with the major number in the high byte, so 0x200 is 2.0, where the
        // current program became a core query.
        if (support_->gl_version >= 0x200) {
            GLint program = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            saved_ = static_cast<GLuint>(program);
        } else {
            saved_ = support_->glGetHandleARB(GL_PROGRAM_OBJECT_ARB);
        }
    }
    ~ProgramGuard()
    {
        // A saved 0 is meaningful too: it puts fixed-function drawing back.
        if (support_)
            support_->glUseProgram(saved_);
    }
    ProgramGuard(const ProgramGuard &) = delete;
    ProgramGuard &operator=(const ProgramGuard &) = delete;

private:
    const GLSupport *support_;
    GLuint saved_ = 0;
};

// Colour clamping off where the colour buffer can hold values outside [0, 1]: vertex colours
// (fixed function), fragment colours and read-back.
class ClampColorGuard {
public:
    explicit ClampColorGuard(const GLSupport *support)
        : support_(support->has_color_buffer_float ? support : nullptr)
    {
        if (!support_)
            return;
        for (int i = 0; i < kTargetCount; ++i) {
            glGetIntegerv(kTargets[i], &saved_[i]);
            // GL_FIXED_ONLY clamps for fixed-point buffers and leaves float buffers alone, so byte
            // images still get values in [0, 1]. A target that already has this setting is touched
            // neither here nor in the destructor.
            if (saved_[i] != GL_FIXED_ONLY)
                support_->glClampColor(kTargets[i], GL_FIXED_ONLY);
        }
    }
    ~ClampColorGuard()
    {
        if (!support_)
            return;
        for (int i = 0; i < kTargetCount; ++i)
            if (saved_[i] != GL_FIXED_ONLY)
                support_->glClampColor(kTargets[i], static_cast<GLenum>(saved_[i]));
    }
    ClampColorGuard(const ClampColorGuard &) = delete;
    ClampColorGuard &operator=(const ClampColorGuard &) = delete;

private:
    static constexpr int kTargetCount = 3;
    static constexpr GLenum kTargets[kTargetCount] = {GL_CLAMP_VERTEX_COLOR, GL_CLAMP_FRAGMENT_COLOR,
                                                      GL_CLAMP_READ_COLOR};
    const GLSupport *support_;
    GLint saved_[kTargetCount] = {};
};

// The call's framebuffer object, bound while the guard lives, and its renderbuffer, made when
// first needed; both deleted and the host's bindings back at the end.
class FramebufferGuard {
public:
    // When not active, support_ is null and the host's framebuffer stays bound for the whole call.
    FramebufferGuard(const GLSupport *support, bool active) : support_(active ? support : nullptr)
    {
        if (!support_)
            return;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &saved_framebuffer_);
        support_->glGenFramebuffers(1, &framebuffer_);
        support_->glBindFramebuffer(GL_FRAMEBUFFER_EXT, framebuffer_);
    }
    ~FramebufferGuard()
    {
        if (!support_)
            return;
        // The host's framebuffer is bound before ours is deleted, so the deletion does not hit a
        // bound object.
        support_->glBindFramebuffer(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(saved_framebuffer_));
        support_->glDeleteFramebuffers(1, &framebuffer_);
        // The renderbuffer binding was saved only if renderbuffer() ran, so it is put back only
        // then.
        if (renderbuffer_) {
            support_->glBindRenderbuffer(GL_RENDERBUFFER_EXT, static_cast<GLuint>(saved_renderbuffer_));
            support_->glDeleteRenderbuffers(1, &renderbuffer_);
        }
    }
    FramebufferGuard(const FramebufferGuard &) = delete;
    FramebufferGuard &operator=(const FramebufferGuard &) = delete;

    // The renderbuffer, bound to GL_RENDERBUFFER_EXT.
    GLuint renderbuffer()
    {
        // Call only on an active guard, since support_ is used without a test;
        // attach_render_target runs for offscreen drawing only. The object is shared by the slots,
        // and each of them gives it new storage.
        if (!renderbuffer_) {
            glGetIntegerv(GL_RENDERBUFFER_BINDING_EXT, &saved_renderbuffer_);
            support_->glGenRenderbuffers(1, &renderbuffer_);
            support_->glBindRenderbuffer(GL_RENDERBUFFER_EXT, renderbuffer_);
        }
        return renderbuffer_;
    }

private:
    const GLSupport *support_;
    GLint saved_framebuffer_ = 0;
    GLint saved_renderbuffer_ = 0;
    GLuint framebuffer_ = 0;
    GLuint renderbuffer_ = 0;
};

// Nearest filtering on a float texture while it is a render target, which some drivers need
// for completeness; its own filters come back when the guard goes.
class TextureFiltersGuard {
public:
    // Texture 0 doubles as the inactive state. Filters belong to the texture object, so it has to
    // be bound only while they are read and set, not during the draw.
    TextureFiltersGuard(GLuint texture, bool active) : texture_(active ? texture : 0)
    {
        if (!texture_)
            return;
        TextureBindingGuard binding(true, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    ~TextureFiltersGuard()
    {
        if (!texture_)
            return;
        TextureBindingGuard binding(true, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_);
    }
    TextureFiltersGuard(const TextureFiltersGuard &) = delete;
    TextureFiltersGuard &operator=(const TextureFiltersGuard &) = delete;

private:
    GLuint texture_;
    GLint min_ = GL_NEAREST;
    GLint mag_ = GL_NEAREST;
};

// A source texture bound on unit 0 for one slot's draw; with fixed function also its target
// enabled and the texture environment set to replace the colour.
class SourceTextureGuard {
public:
    // With texture 0 the guard is inert, and fixed_function_ becomes false so that the destructor
    // skips its part as well.
    SourceTextureGuard(TextureTarget target, GLuint texture, bool fixed_function)
        : binding_(texture != 0, target.target, target.binding), target_(target.target),
          fixed_function_(texture != 0 && fixed_function)
    {
        if (!texture)
            return;
        glBindTexture(target_, texture);
        if (!fixed_function_)
            return;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env_mode_);
        glEnable(target_);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
    ~SourceTextureGuard()
    {
        if (!fixed_function_)
            return;
        // A plain disable is enough because neutral_fixed_function turned the texture targets off
        // before any slot was drawn.
        glDisable(target_);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, env_mode_);
    }
    SourceTextureGuard(const SourceTextureGuard &) = delete;
    SourceTextureGuard &operator=(const SourceTextureGuard &) = delete;

private:
    // Declared first, so it is constructed before the constructor body binds the texture and
    // destroyed after the destructor body has run.
    TextureBindingGuard binding_;
    GLenum target_;
    bool fixed_function_;
    GLint env_mode_ = GL_MODULATE;
};

// How a slot's attribute reaches OpenGL.
enum class AttribRoute : uint8_t { kTexCoord, kColor, kTransformedColor };

// Where a slot's per-corner values come from, and how they are passed.
struct DrawSource {
    SXenum semantic;  // SX_POSITION_ATTRIB, SX_PARAM_ATTRIB, SX_PARAM_STRETCH_ATTRIB or 0 (generic)
    uint32_t offset;  // generic: first float within the corner's values
    uint32_t size;    // generic: 1 to 4
    // May differ from the route asked for: draw_source turns kColor into kTransformedColor when
    // the slot has a transform to apply.
    AttribRoute route;
    const float *transform;  // kTransformedColor only, column-major
};

// Reduces a slot to what the pass functions need for each corner. Semantics other than the three
// computed ones become 0 and read floats from the corner's attribute values: a byte offset of 16
// starts at float 4, and a size of 0 or 7 is taken as 1 or 4.
DrawSource draw_source(const SamplerState *state, const Mesh *mesh, int slot, AttribRoute route)
{
    DrawSource source{};
    source.semantic = mesh->attrib_semantic[slot];
    source.route = route;
    if (source.semantic != SX_POSITION_ATTRIB && source.semantic != SX_PARAM_ATTRIB &&
        source.semantic != SX_PARAM_STRETCH_ATTRIB) {
        source.semantic = 0;
        source.offset = static_cast<uint32_t>(mesh->attrib_offset[slot]) / sizeof(float);
        const int32_t size = mesh->attrib_size[slot];
        source.size = static_cast<uint32_t>(size < 1 ? 1 : size > 4 ? 4 : size);
    }
    // The texture matrix acts on texture coordinates, not on colours, so a slot passed as colour
    // without its identity bit set has its transform applied on the CPU.
    if (route == AttribRoute::kColor && !(state->identity_transforms & (1u << slot))) {
        source.route = AttribRoute::kTransformedColor;
        source.transform = state->sampling_transform[slot];
    }
    return source;
}

// OpenGL completes shorter texture coordinates to (s, 0, 0, 1), so fewer than four components need
// no padding here.
void pass_texcoord(const DrawSource &source, const HalfEdge *h)
{
    switch (source.semantic) {
    case SX_POSITION_ATTRIB: glTexCoord3dv(h->vertex->position); return;
    case SX_PARAM_ATTRIB: glTexCoord2d(h->param->u, h->param->v); return;
    case SX_PARAM_STRETCH_ATTRIB: glTexCoord1d(h->param->stretch); return;
    default: break;
    }
    const float *values = attrib_values(h->attrib) + source.offset;
    switch (source.size) {
    case 1: glTexCoord1fv(values); return;
    case 2: glTexCoord2fv(values); return;
    case 3: glTexCoord3fv(values); return;
    default: glTexCoord4fv(values); return;
    }
}

// There is no colour call with one or two components, so the missing ones are passed as 0. The
// three-component calls set alpha to 1.
void pass_color(const DrawSource &source, const HalfEdge *h)
{
    switch (source.semantic) {
    case SX_POSITION_ATTRIB: glColor3dv(h->vertex->position); return;
    case SX_PARAM_ATTRIB: glColor3d(h->param->u, h->param->v, 0.0); return;
    case SX_PARAM_STRETCH_ATTRIB: glColor3d(h->param->stretch, 0.0, 0.0); return;
    default: break;
    }
    const float *values = attrib_values(h->attrib) + source.offset;
    switch (source.size) {
    case 1: glColor3f(values[0], 0.0f, 0.0f); return;
    case 2: glColor3f(values[0], values[1], 0.0f); return;
    case 3: glColor3fv(values); return;
    default: glColor4fv(values); return;
    }
}

// Does for colours what the texture matrix does for texture coordinates, including the completion
// of short values.
void pass_transformed_color(const DrawSource &source, const HalfEdge *h)
{
    // The final 1 lets the translation column take effect: a single value 0.5 with t[0] = 2 and
    // t[12] = 0.25 gives 2 * 0.5 + 0.25 = 1.25.
    float value[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    switch (source.semantic) {
    case SX_POSITION_ATTRIB:
        for (int c = 0; c < 3; ++c)
            value[c] = static_cast<float>(h->vertex->position[c]);
        break;
    case SX_PARAM_ATTRIB:
        value[0] = static_cast<float>(h->param->u);
        value[1] = static_cast<float>(h->param->v);
        break;
    case SX_PARAM_STRETCH_ATTRIB: value[0] = static_cast<float>(h->param->stretch); break;
    default: {
        const float *values = attrib_values(h->attrib) + source.offset;
        for (uint32_t c = 0; c < source.size; ++c)
            value[c] = values[c];
        break;
    }
    }
    // Column c starts at t[4 * c], the layout that glLoadMatrixf expects, so both routes can use
    // the same array.
    const float *t = source.transform;
    float out[4];
    for (int r = 0; r < 4; ++r)
        out[r] = t[r] * value[0] + t[4 + r] * value[1] + t[8 + r] * value[2] + t[12 + r] * value[3];
    glColor4fv(out);
}

// Has to be called before the glVertex call of the same corner, which takes over the attribute
// values current at that moment.
void pass_attribute(const DrawSource &source, const HalfEdge *h)
{
    switch (source.route) {
    case AttribRoute::kTexCoord: pass_texcoord(source, h); return;
    case AttribRoute::kColor: pass_color(source, h); return;
    case AttribRoute::kTransformedColor: pass_transformed_color(source, h); return;
    }
}

// The patch's triangles at their parameter coordinates, then its boundary as a line loop, so
// that the texels on the last row and column, which no triangle covers under OpenGL's
// rasterization rules, are drawn too; then its four corners as points, as a line leaves out the
// texel its segment ends on, which at a corner can be that of both segments.
void draw_patch(const Patch *patch, const DrawSource &source)
{
    glBegin(GL_TRIANGLES);
    patch_for_each_face(patch, [&source](const Face *face) {
        const HalfEdge *h = face->half_edge;
        // Takes three half-edges per face. Values are read per half-edge, so corners of one vertex
        // in different faces can carry different values.
        for (int k = 0; k < 3; ++k, h = h->next) {
            pass_attribute(source, h);
            glVertex2d(h->param->u, h->param->v);
        }
    });
    glEnd();
    glBegin(GL_LINE_LOOP);
    // The walk starts at patch->params, which therefore has to be a boundary vertex, and follows
    // each vertex's boundary half-edge to the next one. It takes boundary_count steps, and the
    // line loop adds the closing segment.
    const ParamVertex *p = patch->params;
    for (uint32_t i = 0; i < patch->boundary_count; ++i) {
        pass_attribute(source, p->boundary);
        glVertex2d(p->u, p->v);
        p = p->boundary->next->param;
    }
    glEnd();
    glBegin(GL_POINTS);
    // The corner pointers have to be set by now, as they are dereferenced without a test.
    for (const ParamVertex *corner : patch->corners) {
        pass_attribute(source, corner->boundary);
        glVertex2d(corner->u, corner->v);
    }
    glEnd();
}

// What the steps of one opengl_sample call share. The pointers are borrowed and valid only during
// that call.
struct GLSampleRun {
    SamplerState *state;
    const SampleInputs *inputs;
    GLSupport *gl;
    const Patch *patch;
    const ErrorSink *errors;
    SampleFlags flags;
    // Points to a guard inside opengl_sample's inner block and must not be used once that block
    // has ended.
    FramebufferGuard *framebuffer;
};

// What a slot draws with: the sampling program (shaders) and the source texture to bind.
struct SlotDraw {
    // Null when fixed function draws.
    const ShaderProgram *program;
    TextureTarget target;
    // 0 when the slot's values are drawn directly, without a lookup.
    GLuint texture;
};

// The texture programs are indexed in order of dimension starting from the 1D one, so dimension 3
// adds 2 and a cube map, dimension 4, adds 3.
int sample_program_index(SXenum mode, SXint dimension, SXenum type)
{
    if (mode == SX_SAMPLE_TEXTURED)
        return kSampleTexture1D + dimension - 1;
    if (mode == SX_SAMPLE_NORMALIZED)
        return type == SX_UNSIGNED_BYTE ? kSamplePacked : kSampleNormalized;
    return kSampleDefault;
}

// The driver can store, render and read back this slot's image the way the call would; fills
// in what the slot draws with.
bool capabilities_met(const GLSampleRun &run, int slot, const Image *image, Storage storage, SlotDraw *draw)
{
    const GLSupport *gl = run.gl;
    const SampleFlags &flags = run.flags;
    const SXenum mode = run.state->sampling_mode[slot];
    // Covers half floats as well as floats.
    const bool is_float = image->type != SX_UNSIGNED_BYTE;
    if (storage == Storage::kBuffer && !(gl->has_pixel_buffer_object && gl->has_vertex_buffer_object))
        return false;
    if (storage != Storage::kTexture) {
        // Both of these storages are filled by glReadPixels with the image's own type, so the
        // driver must accept half floats as a pixel type.
        if (image->type == SX_HALF_FLOAT && !gl->has_half_float_pixel)
            return false;
        // Only offscreen drawing needs a float renderbuffer; otherwise the pixels are read from
        // the host's framebuffer and converted to the image's type.
        if (is_float && flags.offscreen && !flags.float_colours)
            return false;
    } else if (is_float && !flags.float_textures) {
        return false;
    }
    if (image->components == 2 && !gl->has_texture_rg)
        return false;
    // A one-component texture would itself be the render target here. Client and buffer images get
    // by without the RG formats, because attach_render_target can give them an RGBA renderbuffer.
    if (storage == Storage::kTexture && image->components == 1 && flags.offscreen && !gl->has_texture_rg)
        return false;
    draw->program = nullptr;
    draw->texture = 0;
    draw->target = texture_target(2);
    if (mode == SX_SAMPLE_TEXTURED) {
        draw->target = texture_target(run.state->texture_dimension[slot]);
        draw->texture = run.state->sample_texture[slot];
    } else if (mode == SX_SAMPLE_NORMALIZED && !flags.shaders) {
        draw->target = texture_target(4);
        draw->texture = normalization_cube_map(run.gl, image->type);
        if (!draw->texture)
            return false;
    }
    if (flags.shaders) {
        const int program = sample_program_index(mode, run.state->texture_dimension[slot], image->type);
        draw->program = gl->sample_programs[program];
        // A program that is not there makes the slot unsupported instead of falling back to fixed
        // function.
        if (!draw->program)
            return false;
    }
    return true;
}

// The buffer object exists and holds the whole image.
bool buffer_fits(const GLSampleRun &run, const Image *image)
{
    if (!run.gl->glIsBuffer(image->buffer))
        return false;
    GLint size = 0;
    run.gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, image->buffer);
    run.gl->glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &size);
    // While a pack buffer is bound, glReadPixels takes its pointer as an offset into it, so the
    // binding must not linger for a slot that reads into client memory.
    run.gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Compares against the size of the whole image, even when only a subimage will be written.
    return size >= image->size;
}

// Attaches the slot's render target to the call's framebuffer object and sets the viewport;
// false when the framebuffer is not complete.
bool attach_render_target(GLSampleRun &run, const Image *image, Storage storage)
{
    const GLSupport *gl = run.gl;
    // A texture is drawn into in place, so the viewport sits at the subimage's position. A
    // renderbuffer is only as large as the subimage and starts at 0.
    if (storage == Storage::kTexture) {
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, image->texture, 0);
        glViewport(image->subimage_x, image->subimage_y, image->subimage_width, image->subimage_height);
    } else {
        GLenum format = image->gl_internal_format;
        // Without the RG formats a one-component image is rendered to four components of the same
        // depth, and glReadPixels then picks out what gl_format asks for. Two-component images
        // were already turned down by capabilities_met.
        if (image->components < 3 && !gl->has_texture_rg)
            format = image->type == SX_FLOAT ? GL_RGBA32F : image->type == SX_HALF_FLOAT ? GL_RGBA16F : GL_RGBA8;
        const GLuint renderbuffer = run.framebuffer->renderbuffer();
        gl->glRenderbufferStorage(GL_RENDERBUFFER_EXT, format, image->subimage_width, image->subimage_height);
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, renderbuffer);
        glViewport(0, 0, image->subimage_width, image->subimage_height);
    }
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    // Drivers may reject a combination of formats that their extensions seem to allow, so this is
    // asked for each slot.
    return gl->glCheckFramebufferStatus(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
}

// Parameter point (u, v) onto the centre of texel (u (W - 1), v (H - 1)); the slot's transform
// as texture matrix.
void load_transforms(const Image *image, const float *transform)
{
    const double w = image->subimage_width, h = image->subimage_height;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The scale is applied to a vertex before the translation. For a width of 5, u = 0 lands at
    // 0.5, u = 0.5 at 2.5 and u = 1 at 4.5, the centres of the first, middle and last texels. A
    // width of 1 puts everything at 0.5.
    glTranslated(0.5, 0.5, 0.0);
    glScaled(w - 1.0, h - 1.0, 1.0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel of the viewport, whose size is also w by h.
    glOrtho(0.0, w, 0.0, h, -1.0, 1.0);
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(transform);
}

void draw_slot(const GLSampleRun &run, int slot, const SlotDraw &draw)
{
    const Mesh *mesh = run.patch->mesh;
    // Lives until the function returns, so the texture stays bound for either way of drawing.
    SourceTextureGuard source(draw.target, draw.texture, !run.flags.shaders);
    if (run.flags.shaders) {
        run.gl->glUseProgram(draw.program->program);
        // A program that reads no texture has no such uniform and reports a negative location.
        // Otherwise the sampler is pointed at unit 0, where the source texture is bound.
        const GLint unit = shader_program_uniform_location(draw.program, "tex");
        if (unit >= 0)
            run.gl->glUniform1i(unit, 0);
        draw_patch(run.patch, draw_source(run.state, mesh, slot, AttribRoute::kTexCoord));
        return;
    }
    // Texture lookups replace the colour; its alpha stays where the texture has none.
    const bool through_texture = draw.texture != 0;
    if (through_texture)
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // A lookup needs the attribute as texture coordinates. Without one, the attribute itself is
    // the colour that gets interpolated.
    const AttribRoute route = through_texture ? AttribRoute::kTexCoord : AttribRoute::kColor;
    draw_patch(run.patch, draw_source(run.state, mesh, slot, route));
}

// Brings the drawn pixels to where the image lives, touching only the subimage's rectangle there.
void read_back(const GLSampleRun &run, const Image *image, Storage storage)
{
    const GLSupport *gl = run.gl;
    const GLsizei w = image->subimage_width, h = image->subimage_height;
    if (storage == Storage::kTexture) {
        // The texture was the render target, so it already holds the result.
        if (run.flags.offscreen)
            return;
        TextureBindingGuard binding(true, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
        glBindTexture(GL_TEXTURE_2D, image->texture);
        // The drawing sits at the framebuffer's origin, and the subimage's position is applied
        // only on the texture side.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, image->subimage_x, image->subimage_y, 0, 0, w, h);
        return;
    }
    // Makes consecutive rows land a full image row apart: a subimage 20 texels wide in an image of
    // width 100 skips 80 texels after each row.
    glPixelStorei(GL_PACK_ROW_LENGTH, image->width);
    if (run.flags.offscreen)
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    if (storage == Storage::kClient) {
        // subimage_data already points at the subimage's first texel, so no offset is added as
        // there is for a buffer.
        glReadPixels(0, 0, w, h, image->gl_format, image->type, image->subimage_data);
        return;
    }
    // Bytes from the buffer's start to the subimage's first texel: with y = 2, width 100, x = 10
    // and 4-byte texels this is (2 * 100 + 10) * 4 = 840.
    const size_t offset =
        (static_cast<size_t>(image->subimage_y) * image->width + image->subimage_x) * image->texel_size;
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, image->buffer);
    glReadPixels(0, 0, w, h, image->gl_format, image->type, reinterpret_cast<void *>(offset));
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

// Checks, draws and reads back one slot; true when its image was written.
bool sample_slot(GLSampleRun &run, int slot)
{
    Image *image = run.inputs->images[slot];
    // A slot without an image or without its attribute is skipped and raises no error, unlike the
    // checks below.
    if (!image || !sample_slot_has_attribute(run.patch->mesh, run.patch, slot))
        return false;
    const bool textured = run.state->sampling_mode[slot] == SX_SAMPLE_TEXTURED;
    if (!sample_storage_usable(image, true, run.errors))
        return false;
    if (textured && !sample_texture_source_usable(run.state, run.gl, true, slot, run.errors))
        return false;
    // Only meaningful after the storage check above, since storage_of falls back to kBuffer.
    const Storage storage = storage_of(image);
    SlotDraw draw{};
    if (!capabilities_met(run, slot, image, storage, &draw)) {
        report_error(run.errors, SX_UNSUPPORTED_OPERATION);
        return false;
    }
    // Comes after capabilities_met, which made sure that the driver has the buffer functions
    // buffer_fits calls.
    if (storage == Storage::kBuffer && !buffer_fits(run, image)) {
        report_error(run.errors, SX_INVALID_OPERATION);
        return false;
    }
    const bool offscreen = run.flags.offscreen;
    // Set up before the texture is attached, because its filters can matter for completeness.
    // Leaving the function by any path below brings them back.
    TextureFiltersGuard filters(image->texture,
                                offscreen && storage == Storage::kTexture && image->type != SX_UNSIGNED_BYTE);
    if (offscreen) {
        if (!attach_render_target(run, image, storage)) {
            report_error(run.errors, SX_UNSUPPORTED_OPERATION);
            return false;
        }
    } else {
        // Also for texture images: without a framebuffer object the drawing goes to the origin and
        // read_back copies it over.
        glViewport(0, 0, image->subimage_width, image->subimage_height);
    }
    load_transforms(image, run.state->sampling_transform[slot]);
    draw_slot(run, slot, draw);
    read_back(run, image, storage);
    return true;
}

// Fixed-function state that would change the drawn colours: every texture target and
// coordinate generation off on every unit (unit 0 stays active), lighting, fog and colour sum off.
void neutral_fixed_function(const GLSupport *gl)
{
    const int units = gl->has_multitexture ? gl->max_texture_units : 1;
    // Counts down so that the last glActiveTexture call selects unit 0, on which the texture
    // matrix, the source texture and the guards rely.
    for (int unit = units - 1; unit >= 0; --unit) {
        if (gl->has_multitexture)
            gl->glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glDisable(GL_TEXTURE_1D);
        glDisable(GL_TEXTURE_2D);
        // Naming a target that the driver does not know would raise an OpenGL error, hence the
        // tests.
        if (gl->has_gl_1_2)
            glDisable(GL_TEXTURE_3D);
        if (gl->has_texture_cube_map)
            glDisable(GL_TEXTURE_CUBE_MAP);
        for (GLenum coordinate : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q})
            glDisable(coordinate);
    }
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    // While this is on, glColor calls also write to the current material.
    glDisable(GL_COLOR_MATERIAL);
    if (gl->gl_version >= 0x104)
        glDisable(GL_COLOR_SUM);
    // Flat shading would give a whole triangle the colour of one corner instead of interpolating.
    glShadeModel(GL_SMOOTH);
}

// State under which every covered pixel receives exactly the value drawn.
void neutral_raster_state(const GLSupport *gl)
{
    // Each of these could drop a fragment, mix it with what is already there, alter its value or
    // cover a pixel only partly.
    for (GLenum cap : {GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_ALPHA_TEST, GL_BLEND, GL_CULL_FACE,
                       GL_COLOR_LOGIC_OP, GL_DITHER, GL_POLYGON_SMOOTH, GL_POLYGON_STIPPLE, GL_LINE_SMOOTH,
                       GL_LINE_STIPPLE, GL_POLYGON_OFFSET_FILL, GL_POINT_SMOOTH})
        glDisable(cap);
    if (gl->gl_version >= 0x103)
        glDisable(GL_MULTISAMPLE);
    // Otherwise a vertex program could override the point size of 1 set below, with which the
    // patch's corners are drawn.
    if (gl->has_shaders)
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // One pixel wide, so that the boundary pass adds the edge texels without spreading further
    // inwards.
    glLineWidth(1.0f);
    glPointSize(1.0f);
}

} // namespace

void opengl_sample(SamplerState *state, const SampleInputs &inputs, Patch *patch, const ErrorSink *errors)
{
    GLSupport *gl = inputs.gl;
    if (!gl_support_ensure(gl)) {
        report_error(errors, SX_UNSUPPORTED_OPERATION);
        return;
    }
    GLSampleRun run{};
    run.state = state;
    run.inputs = &inputs;
    run.gl = gl;
    run.patch = patch;
    run.errors = errors;
    // Each path needs both the driver's support and the caller's setting.
    run.flags.shaders = gl->has_shaders && state->use_shader;
    run.flags.offscreen = gl->has_framebuffer_object && state->use_render_to_texture;
    run.flags.float_textures = gl->has_texture_float && run.flags.offscreen;
    run.flags.float_colours = gl->has_color_buffer_float && run.flags.offscreen;
    uint32_t sampled = 0;
    {
        // Constructed first and so destroyed last: the attributes are popped only after the host's
        // framebuffer is bound again. It has to precede neutral_raster_state, whose changes it
        // undoes.
        AttribStackGuard attributes;
        neutral_raster_state(gl);
        FramebufferGuard framebuffer(gl, run.flags.offscreen);
        run.framebuffer = &framebuffer;
        ActiveTextureGuard active_texture(gl);
        MatrixStackGuard matrices;
        PixelStoreGuard pack(gl, PixelStoreGuard::kPack, 1);
        // A host's program would take over fixed-function drawing too.
        ProgramGuard program(gl, gl->has_shaders);
        ClampColorGuard clamping(gl);
        if (!run.flags.shaders) {
            if (gl->has_shaders)
                gl->glUseProgram(0);
            neutral_fixed_function(gl);
        }
        // Slots are independent of each other. If only slots 0 and 2 succeed, the mask is binary
        // 101, that is 5.
        for (int slot = 0; slot < kAttribSlotCount; ++slot)
            if (sample_slot(run, slot))
                sampled |= 1u << slot;
    }
    // Written after the inner block, when the guards have already given the host its state back.
    state->sampled_attribs = sampled;
}

// Returns a cube map in which the texel in a given direction stores that direction as a unit
// vector, so looking up a vector of any nonzero length yields it normalized. It is built on first
// use for each of three texel types and kept in support, so callers must not delete it. The result
// is 0 when the driver cannot hold it or memory runs out.
GLuint normalization_cube_map(GLSupport *support, SXenum type)
{
    const int index = type == SX_UNSIGNED_BYTE ? 0 : type == SX_HALF_FLOAT ? 1 : 2;
    if (support->sampler_textures[index])
        return support->sampler_textures[index];
    if (!support->has_texture_cube_map || (type != SX_UNSIGNED_BYTE && !support->has_texture_float))
        return 0;
    // In the order of index: byte, half float, float.
    static const GLenum internal_formats[] = {GL_RGB8, GL_RGBA16F, GL_RGBA32F};
    // Holds one face and is refilled for each, as glTexImage2D has copied the texels by the time
    // it returns.
    float *texels = static_cast<float *>(aligned_buffer_alloc(sizeof(float) * 3 * kCubeSide * kCubeSide, 4));
    if (!texels)
        return 0;
    TextureBindingGuard binding(true, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP);
    PixelStoreGuard unpack(support, PixelStoreGuard::kUnpack, 4);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    // The default minification filter uses mipmaps, and with only level 0 defined the texture
    // would be incomplete.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Keeps linear filtering at a face's edge from blending in texels of the opposite edge.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    const float half = kCubeSide / 2.0f;
    for (int face = 0; face < kCubeFaces; ++face) {
        for (int row = 0; row < kCubeSide; ++row)
            for (int column = 0; column < kCubeSide; ++column) {
                // Texel centres relative to the face's centre: with 64 texels a side, column 0
                // gives -31.5 and column 63 gives 31.5, while the face plane lies at distance 32.
                const float a = column + 0.5f - half, b = row + 0.5f - half;
                float d[3];
                // Inverts OpenGL's rule for choosing a face and its coordinates from a direction.
                // The signs and axes must match that rule, or lookups would return vectors
                // pointing elsewhere.
                switch (face) {
                case 0: d[0] = half, d[1] = -b, d[2] = -a; break;
                case 1: d[0] = -half, d[1] = -b, d[2] = a; break;
                case 2: d[0] = a, d[1] = half, d[2] = b; break;
                case 3: d[0] = a, d[1] = -half, d[2] = -b; break;
                case 4: d[0] = a, d[1] = -b, d[2] = half; break;
                default: d[0] = -a, d[1] = -b, d[2] = -half; break;
                }
                normalize3f(d);
                float *texel = &texels[3 * (row * kCubeSide + column)];
                // A byte texel cannot hold negative numbers, so [-1, 1] is mapped to [0, 1]: -1
                // becomes 0, 0 becomes 0.5 and 1 stays 1. Float formats keep the components as
                // they are.
                for (int c = 0; c < 3; ++c)
                    texel[c] = type == SX_UNSIGNED_BYTE ? d[c] * 0.5f + 0.5f : d[c];
            }
        // The six face targets have consecutive values starting from the positive x face, in the
        // order of the cases above.
        glTexImage2D(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0,
                     static_cast<GLint>(internal_formats[index]), kCubeSide, kCubeSide, 0, GL_RGB, GL_FLOAT, texels);
    }
    aligned_buffer_free(texels);
    // Stored only once the six faces are uploaded, so the early returns above leave no entry
    // behind and a later call tries again.
    support->sampler_textures[index] = texture;
    return texture;
}
