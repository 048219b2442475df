/*
 * Draws a geometry image as a regular grid through one of the render programs. Positions reach the
 * program either as a texture fetched per vertex, with the grid as vertex array, or as generic
 * attribute 0, with the grid as texture coordinates. draw_tessel picks a role per slot, validates,
 * binds the images, sets the uniforms, draws and then restores, and a TesselRun carries the
 * choices and resources between these steps. validate must come first: it loads the OpenGL support
 * and fixes the layout and fallbacks that the later steps rely on. Grid and index arrays come from
 * the buffer caches or from memory freed at the end of the call.
 */
#include "sx_draw_tessel.h"

#include <cstring>

#include "sx_buffer_cache.h"
#include "sx_gl_state.h"
#include "sx_image.h"
#include "sx_memory.h"
#include "sx_render.h"
#include "sx_shader.h"
#include "sx_tessel_grid.h"

namespace {

// What a slot's image is drawn as. The texture roles are numbered by channel.
enum Role { kNoRole = -1, kNormalRole, kColorRole, kTexture0Role, kPositionRole = kTexture0Role + 4 };
// The position role has the highest number, so this makes 7: normal 0, colour 1, textures 2 to 5,
// position 6.
constexpr int kRoleCount = kPositionRole + 1;

// Where a role's coordinates go in texScale, texBias and offset: vector, first component.
constexpr int kPairVector[kRoleCount] = {0, 0, 1, 1, 2, 2, 3};
// Two roles share a vector. Texture channel 1 is role 3, which gives vector 1 and component 2, so
// its pair sits in z and w beside channel 0's x and y.
constexpr int kPairComponent[kRoleCount] = {0, 2, 0, 2, 0, 2, 0};

struct Roles {
    int position_slot = -1;
    Role of_slot[kAttribSlotCount];
};

// The lowest slot of each role wins; other semantics and texture channels above 3 are not drawn.
Roles pick_roles(const RenderState *state)
{
    Roles roles;
    bool taken[kRoleCount] = {};
    for (int slot = 0; slot < kAttribSlotCount; ++slot) {
        Role role = kNoRole;
        switch (state->render_semantic[slot]) {
        case SX_GL_VERTEX: role = kPositionRole; break;
        case SX_GL_NORMAL: role = kNormalRole; break;
        case SX_GL_COLOR: role = kColorRole; break;
        case SX_GL_TEXTURE_COORD:
            if (state->render_channel[slot] < 4)
                role = static_cast<Role>(kTexture0Role + state->render_channel[slot]);
            break;
        default: break;
        }
        // A later slot asking for a taken role is ignored without an error.
        if (role != kNoRole && taken[role])
            role = kNoRole;
        if (role != kNoRole) {
            taken[role] = true;
            if (role == kPositionRole)
                roles.position_slot = slot;
        }
        roles.of_slot[slot] = role;
    }
    return roles;
}

bool has_storage(const Image *image)
{
    // validate calls this before the OpenGL support is loaded, so it keeps to glIsTexture, which
    // needs no loaded pointer. Whether the buffer name is a real buffer is checked later with
    // glIsBuffer.
    return image->data || (image->texture && glIsTexture(image->texture)) || image->buffer;
}

bool is_power_of_two(int n) { return n > 0 && SX_POWER_OF_2(n); }

// The host's program, put back when the call ends.
class ProgramGuard {
public:
    explicit ProgramGuard(const GLSupport *support) : support_(support)
    {
        // Before OpenGL 2.0 there is no GL_CURRENT_PROGRAM query, so the ARB handle is asked for.
        // Either way the support must be loaded before a guard is made.
        if (support->gl_version >= 0x200)
            glGetIntegerv(GL_CURRENT_PROGRAM, &saved_);
        else
            saved_ = static_cast<GLint>(support->glGetHandleARB(GL_PROGRAM_OBJECT_ARB));
    }
    ~ProgramGuard() { support_->glUseProgram(static_cast<GLuint>(saved_)); }
    // A copy would put the program back a second time, at the end of its own life.
    ProgramGuard(const ProgramGuard &) = delete;
    ProgramGuard &operator=(const ProgramGuard &) = delete;

private:
    const GLSupport *support_;
    GLint saved_ = 0;
};

// The matrices are handed to glUniform4fv as four consecutive vectors each, so their rows must
// stay contiguous floats.
struct Uniforms {
    float tex_scale[4][4];
    float tex_bias[4][4];
    float offset[4][4];
    GLint enabled_attribs[4];  // normal bound, colour bound, normal packed, two-sided lighting
    GLint enabled_textures[4];
    // Texture unit per role, -1 while nothing is bound for it. bind_images and draw_tessel read
    // the position's entry as the sign that its binding succeeded.
    GLint units[kRoleCount];
};

// A texture the call binds: made for the call, or the image's own (whose filters the position
// role changes and puts back).
struct BoundTexture {
    // At most one of created and own is set. Both stay 0 for an image's own texture in another
    // role, whose filters are left alone.
    GLuint created;
    GLuint own;
    GLint unit;
    GLint saved_filters[2];
};

struct TesselRun {
    const RenderState *state;
    Image *const *images;
    GLSupport *support;
    const ErrorSink *errors;
    const Image *position;
    // The two flags hold what will really be used, after validate has dropped what OpenGL lacks,
    // and may differ from the state's flags.
    bool vertex_texture;
    bool geometry_shader;
    TesselLayout layout;
    Uniforms uniforms;
    BoundTexture bound[kAttribSlotCount];
    int bound_count;
    void *grid_memory;
    void *index_memory;
    void *position_memory;
};

// The coordinates of a role's image: the unit square onto the whole texture, or onto the centres
// of the sub-image's outer texels; with one point per cell shifted to the cell centres.
void set_coordinates(TesselRun &run, Role role, const Image *image, SXint domain)
{
    Uniforms &u = run.uniforms;
    const int v = kPairVector[role], c = kPairComponent[role];
    float scale[2] = {1.0f, 1.0f}, bias[2] = {0.0f, 0.0f};
    if (domain == SX_HALF_TEXEL_INDENT) {
        const float w = static_cast<float>(image->width), h = static_cast<float>(image->height);
        // Maps 0 to the centre of the first texel and 1 to the centre of the last. For a whole
        // image 8 texels wide the scale is 7/8 and the bias 0.5/8, so 1 lands on 0.9375, the
        // centre of texel 7.
        scale[0] = static_cast<float>(image->subimage_width - 1) / w;
        scale[1] = static_cast<float>(image->subimage_height - 1) / h;
        bias[0] = (static_cast<float>(image->subimage_x) + 0.5f) / w;
        bias[1] = (static_cast<float>(image->subimage_y) + 0.5f) / h;
    }
    if (run.layout.mode == TesselMode::kPoints) {
        // Shrinks the range by one cell and moves it by half a cell. With res_u 5 and scale 1, du
        // is 0.25, so the scale becomes 0.75 and the bias 0.125: centres run from 0.125 to 0.875,
        // and the stored offset of 0.125 leads from them to the cell edges. Both resolutions must
        // be at least 2, or this divides by zero.
        const float du = scale[0] / static_cast<float>(run.layout.res_u - 1);
        const float dv = scale[1] / static_cast<float>(run.layout.res_v - 1);
        u.offset[v][c] = du / 2;
        u.offset[v][c + 1] = dv / 2;
        scale[0] -= du;
        scale[1] -= dv;
        bias[0] += du / 2;
        bias[1] += dv / 2;
    }
    u.tex_scale[v][c] = scale[0];
    u.tex_scale[v][c + 1] = scale[1];
    u.tex_bias[v][c] = bias[0];
    u.tex_bias[v][c + 1] = bias[1];
}

// Binds the image of one role on the next texture unit; false (reported) when it cannot be.
bool bind_image(TesselRun &run, Role role, const Image *image, SXint domain)
{
    const GLSupport *g = run.support;
    const bool is_position = role == kPositionRole;
    if (!has_storage(image)) {
        report_error(run.errors, SX_INVALID_OPERATION);
        return false;
    }
    // The unit is the number of images bound so far, so a refused image leaves no gap. Refusals
    // return before the count or the uniforms change, which leaves the role switched off.
    const GLint unit = run.bound_count;
    // Client data takes precedence over a texture and a texture over a buffer; stage_positions
    // follows the same order.
    const bool own_texture = !image->data && image->texture;
    // A texture made for the call needs the pixel transfer and internal formats of its image.
    const bool upload_unsupported = !own_texture && ((image->components < 3 && !g->has_texture_rg) ||
                                                     (image->type == SX_HALF_FLOAT && !g->has_half_float_pixel));
    if (unit >= g->max_texture_units || (image->buffer && !image->data && !g->has_pixel_buffer_object) ||
        (own_texture && !g->has_texture_npot && !(is_power_of_two(image->width) && is_power_of_two(image->height))) ||
        (image->type != SX_UNSIGNED_BYTE && !g->has_texture_float) || upload_unsupported) {
        report_error(run.errors, SX_UNSUPPORTED_OPERATION);
        return false;
    }
    const bool from_buffer = !image->data && !own_texture;
    if (from_buffer && !g->glIsBuffer(image->buffer)) {
        report_error(run.errors, SX_INVALID_OPERATION);
        return false;
    }
    g->glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    // Recorded before the texture is made, so that restore_textures finds it. One place per slot
    // is enough, as bind_images tries a slot at most once.
    BoundTexture &bound = run.bound[run.bound_count++];
    bound = BoundTexture{0, 0, unit, {0, 0}};
    if (own_texture) {
        glBindTexture(GL_TEXTURE_2D, image->texture);
        // Positions must be read as the stored texels, since filtering would blend neighbouring
        // points. The filters belong to the host's texture, so they are noted first.
        if (is_position) {
            bound.own = image->texture;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &bound.saved_filters[0]);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &bound.saved_filters[1]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
    } else {
        glGenTextures(1, &bound.created);
        glBindTexture(GL_TEXTURE_2D, bound.created);
        // A new texture's default minifying filter uses mipmaps. Only level 0 is supplied here, so
        // without this setting the texture would be incomplete.
        const GLint filter = is_position ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (from_buffer)
            g->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, image->buffer);
        // In the buffer case data is null, which means offset 0 in the bound unpack buffer.
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(image->gl_internal_format), image->width, image->height, 0,
                     image->gl_format, image->type, image->data);
        if (from_buffer)
            g->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    Uniforms &u = run.uniforms;
    u.units[role] = unit;
    if (role == kNormalRole) {
        u.enabled_attribs[0] = 1;
        // Unsigned bytes are sampled as 0 to 1 and cannot hold negative components directly, so
        // the program is told that these normals are packed.
        u.enabled_attribs[2] = image->type == SX_UNSIGNED_BYTE;
    } else if (role == kColorRole) {
        u.enabled_attribs[1] = 1;
    } else if (role != kPositionRole) {
        u.enabled_textures[role - kTexture0Role] = 1;
    }
    set_coordinates(run, role, image, domain);
    return true;
}

// Binds every role's image in slot order. The position image takes part only when the vertex
// shader fetches it; another role naming the position image is then bound as the position.
void bind_images(TesselRun &run, const Roles &roles)
{
    for (int slot = 0; slot < kAttribSlotCount; ++slot) {
        Role role = roles.of_slot[slot];
        const Image *image = run.images[slot];
        if (role == kNoRole || !image)
            continue;
        // If the normal slot names the position image, the image is bound once as the position and
        // the normal role stays off. The first slot naming it also decides which coordinate domain
        // applies.
        if (image == run.position && role != kPositionRole)
            role = kPositionRole;
        if (role == kPositionRole && (!run.vertex_texture || run.uniforms.units[kPositionRole] >= 0))
            continue;
        // The result is not needed: a failed image is already reported and the others go on
        // without it. For the position, draw_tessel looks at its unit instead.
        bind_image(run, role, image, run.state->texture_coord_domain[slot]);
    }
}

void set_uniforms(const TesselRun &run, const ShaderProgram *program)
{
    const GLSupport *g = run.support;
    const Uniforms &u = run.uniforms;
    auto location = [program](const char *name) { return shader_program_uniform_location(program, name); };
    if (run.vertex_texture)
        g->glUniform1i(location("geometryImage"), u.units[kPositionRole]);
    if (run.layout.mode == TesselMode::kPoints) {
        // The signs of a cell's four corners. Multiplied by the half-cell offset, they lead from a
        // cell centre to its corners.
        static const float kSign[4][2] = {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}};
        g->glUniform4fv(location("offset"), 4, &u.offset[0][0]);
        g->glUniform2fv(location("sign"), 4, &kSign[0][0]);
    }
    g->glUniform4fv(location("texScale"), 4, &u.tex_scale[0][0]);
    g->glUniform4fv(location("texBias"), 4, &u.tex_bias[0][0]);
    g->glUniform4iv(location("enabledAttribsSBTS"), 1, u.enabled_attribs);
    g->glUniform4iv(location("enabledTextures"), 1, u.enabled_textures);
    // A sampler cannot be set to -1, so a role without an image names unit 0; the enabled flags
    // tell the program not to count on it.
    g->glUniform1i(location("normalImage"), u.units[kNormalRole] < 0 ? 0 : u.units[kNormalRole]);
    g->glUniform1i(location("colorImage"), u.units[kColorRole] < 0 ? 0 : u.units[kColorRole]);
    GLint texture_units[4];
    for (int c = 0; c < 4; ++c)
        texture_units[c] = u.units[kTexture0Role + c] < 0 ? 0 : u.units[kTexture0Role + c];
    g->glUniform1iv(location("textureImage"), 4, texture_units);
    // Without a colour image the host's current colour is handed over in its place.
    if (!u.enabled_attribs[1]) {
        float color[4];
        glGetFloatv(GL_CURRENT_COLOR, color);
        g->glUniform4fv(location("baseColor"), 1, color);
    }
}

// Memory of the call's own for an array the caches do not hold; null when it ran out.
void *call_memory(TesselRun &run, void **slot, size_t bytes)
{
    *slot = heap_malloc(bytes ? bytes : 1);
    // At least one byte is requested, so null means failure even for an empty array. The pointer
    // is kept in the run, and draw_tessel frees it after drawing.
    if (!*slot)
        report_error(run.errors, SX_INVALID_OPERATION);
    return *slot;
}

// One geometry array: a cached buffer (offset 0) or the call's memory, and whether to fill it.
struct GeometryArray {
    const char *pointer;  // null = offset 0 in the bound buffer
    void *fill;           // where to write it; null when already filled
    // Set when fill points into a mapped buffer, which has to be unmapped before OpenGL may draw
    // from it.
    bool mapped;
};

bool acquire_array(TesselRun &run, bool caching, BufferCacheEntry **list, GLenum target, uint32_t key2,
                   size_t bytes, void **memory, GeometryArray *array)
{
    GLSupport *g = run.support;
    if (caching) {
        void *mapped = nullptr;
        // A null mapping on success means that the buffer already holds this array, so fill is
        // null and the caller skips the work. When the cache cannot serve the request, the call's
        // own memory is used.
        if (buffer_cache_acquire(g, list, target, run.layout.grid_key, key2, bytes, &mapped)) {
            *array = GeometryArray{nullptr, mapped, mapped != nullptr};
            return true;
        }
    } else if (g->has_vertex_buffer_object) {
        // With a buffer bound, OpenGL would take the client address passed later as an offset into
        // it.
        g->glBindBuffer(target, 0);
    }
    if (!call_memory(run, memory, bytes))
        return false;
    *array = GeometryArray{static_cast<const char *>(*memory), *memory, false};
    return true;
}

// Positions as generic attribute 0, in the type they are stored in (half floats read back from
// a texture become floats where half-float vertices or pixels are missing).
bool stage_positions(TesselRun &run, bool caching)
{
    GLSupport *g = run.support;
    const Image *image = run.position;
    GLenum type = image->type;
    const void *pointer = nullptr;
    GLuint buffer = 0;
    if (image->data) {
        if (caching) {
            // Where the grid is cached in a buffer, client positions are copied into the scratch
            // buffer, so that the arrays of the draw come from buffers alike.
            buffer = g->scratch_buffer;
            g->glBindBuffer(GL_ARRAY_BUFFER, buffer);
            g->glBufferData(GL_ARRAY_BUFFER, image->size, image->data, GL_STATIC_DRAW);
        } else {
            pointer = image->data;
        }
    } else if (image->texture) {
        const bool to_float = type == SX_HALF_FLOAT && !(g->has_half_float_pixel && g->has_half_float_vertex);
        // A half float has 2 bytes and a float 4, so the read-back needs twice the image's size.
        const size_t bytes = static_cast<size_t>(image->size) * (to_float ? 2 : 1);
        if (to_float)
            type = GL_FLOAT;
        TextureBindingGuard binding(true, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
        glBindTexture(GL_TEXTURE_2D, image->texture);
        // With pixel buffers the texels stay on OpenGL's side: they are packed into the scratch
        // buffer, which is then bound below as the vertex array's source.
        if (g->has_pixel_buffer_object && !to_float) {
            buffer = g->scratch_buffer;
            g->glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
            g->glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
            glGetTexImage(GL_TEXTURE_2D, 0, image->gl_format, type, nullptr);
            g->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        } else {
            if (!call_memory(run, &run.position_memory, bytes))
                return false;
            glGetTexImage(GL_TEXTURE_2D, 0, image->gl_format, type, run.position_memory);
            pointer = run.position_memory;
        }
    } else {
        buffer = image->buffer;
    }
    // buffer is 0 when pointer is a client address. Binding 0 then matters, because the grid's
    // buffer may still be bound here.
    if (g->has_vertex_buffer_object)
        g->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Only bytes are normalized, to 0 to 1. The stride of 0 expects tightly packed texels with no
    // padding between rows.
    g->glVertexAttribPointer(0, image->components, type, image->type == SX_UNSIGNED_BYTE, 0, pointer);
    g->glEnableVertexAttribArray(0);
    return true;
}

void draw_grid(const TesselRun &run, const char *indices)
{
    const GLSupport *g = run.support;
    const TesselLayout &l = run.layout;
    const GLsizei vertex_count = l.grid_w * l.grid_h;
    switch (l.mode) {
    // One point stands for one cell, so a resolution of 5 by 4 gives 12 points and needs no
    // indices.
    case TesselMode::kPoints: glDrawArrays(GL_POINTS, 0, (l.res_u - 1) * (l.res_v - 1)); break;
    case TesselMode::kLinesAdjacency:
        // The ranged call is used only within the sizes the driver recommends; the plain call
        // draws the same lines.
        if (g->has_gl_1_2 && l.index_count <= static_cast<uint32_t>(g->max_elements_indices) &&
            vertex_count <= g->max_elements_vertices)
            g->glDrawRangeElements(GL_LINES_ADJACENCY_EXT, 0, static_cast<GLuint>(vertex_count - 1),
                                   static_cast<GLsizei>(l.index_count), GL_UNSIGNED_INT, indices);
        else
            glDrawElements(GL_LINES_ADJACENCY_EXT, static_cast<GLsizei>(l.index_count), GL_UNSIGNED_INT, indices);
        break;
    case TesselMode::kStrips: {
        const GLsizei strip = 2 * l.res_u;
        const bool ranged = g->has_gl_1_2 && strip <= g->max_elements_indices && strip <= g->max_elements_vertices;
        for (int j = 0; j + 1 < l.res_v; ++j) {
            // A strip zigzags between two grid rows and takes 2 * res_u indices. With res_u 5 that
            // is 10 indices, so row 3 starts 120 bytes in. When an index buffer is bound, this is
            // an offset into it.
            const char *row = indices + static_cast<size_t>(j) * static_cast<size_t>(strip) * sizeof(uint32_t);
            // Strip j touches the vertices from the start of row j to the last used one of row j +
            // 1, which is the range announced to the driver.
            const GLuint first = static_cast<GLuint>(j * l.row_step);
            if (ranged)
                g->glDrawRangeElements(GL_TRIANGLE_STRIP, first,
                                       first + static_cast<GLuint>(l.row_step + (l.res_u - 1) * l.step_u), strip,
                                       GL_UNSIGNED_INT, row);
            else
                glDrawElements(GL_TRIANGLE_STRIP, strip, GL_UNSIGNED_INT, row);
        }
        break;
    }
    }
}

// Sets up the geometry and draws; the caller restores what this changed.
void draw_geometry(TesselRun &run)
{
    GLSupport *g = run.support;
    const TesselLayout &l = run.layout;
    const bool caching = g->cache_capacity != 0 && g->has_vertex_buffer_object && l.cacheable;
    GeometryArray grid{}, indices{};
    if (!acquire_array(run, caching, &g->grid_cache, GL_ARRAY_BUFFER, 0, l.grid_bytes, &run.grid_memory, &grid))
        return;
    // Index buffers have their own binding target, so this leaves the grid's array buffer bound
    // for the pointer calls below.
    if (l.mode != TesselMode::kPoints &&
        !acquire_array(run, caching, &g->index_cache, GL_ELEMENT_ARRAY_BUFFER, l.index_key,
                       static_cast<size_t>(l.index_count) * sizeof(uint32_t), &run.index_memory, &indices))
        return;
    if (grid.fill) {
        tessel_fill_grid(l, static_cast<float *>(grid.fill));
        if (grid.mapped)
            g->glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    // The pointer calls take over the array buffer bound at that moment, so they must come before
    // stage_positions, which binds another one.
    if (run.vertex_texture) {
        glVertexPointer(2, GL_FLOAT, 0, grid.pointer);
        glEnableClientState(GL_VERTEX_ARRAY);
    } else {
        g->glClientActiveTexture(GL_TEXTURE0);
        glTexCoordPointer(2, GL_FLOAT, 0, grid.pointer);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        if (!stage_positions(run, caching))
            return;
    }
    if (indices.fill) {
        tessel_fill_indices(l, static_cast<uint32_t *>(indices.fill));
        if (indices.mapped)
            g->glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    }
    draw_grid(run, indices.pointer);
}

// Validation before any OpenGL state changes; false (reported) when nothing can be drawn.
bool validate(TesselRun &run, const Roles &roles)
{
    const ErrorSink *errors = run.errors;
    // The position image is needed in both modes: it sets the grid's size even when it is only
    // fetched as a texture.
    run.position = roles.position_slot >= 0 ? run.images[roles.position_slot] : nullptr;
    const Image *p = run.position;
    if (!p || !has_storage(p)) {
        report_error(errors, SX_INVALID_OPERATION);
        return false;
    }
    GLSupport *g = run.support;
    if (!gl_support_ensure(g)) {
        report_error(errors, SX_UNSUPPORTED_OPERATION);
        return false;
    }
    run.vertex_texture = run.state->flags & SX_GL_USE_VERTEX_TEXTURE;
    run.geometry_shader = run.state->flags & SX_GL_USE_GEOMETRY_SHADER;
    if (run.vertex_texture && !g->has_vertex_texture) {
        // A missing feature is reported, but drawing goes on with the simpler program.
        run.vertex_texture = false;
        report_error(errors, SX_UNSUPPORTED_OPERATION);
    }
    if (run.geometry_shader && !g->has_geometry_shader) {
        run.geometry_shader = false;
        report_error(errors, SX_UNSUPPORTED_OPERATION);
    }
    const int variant = (run.vertex_texture ? kRenderProgramVertexTexture : 0) |
                        (run.geometry_shader ? kRenderProgramGeometryShader : 0);
    const bool own_texture = !p->data && p->texture;
    // A vertex array runs through the whole image, so a sub-image can be drawn only when the
    // program fetches positions from a texture. Half floats from the image's own texture are let
    // through because stage_positions can read them back as floats.
    if (!g->render_programs[variant] || !g->has_shaders || (p->buffer && !g->has_vertex_buffer_object) ||
        (!run.vertex_texture && !own_texture && p->type == SX_HALF_FLOAT && !g->has_half_float_vertex) ||
        (!run.vertex_texture && (p->subimage_width != p->width || p->subimage_height != p->height))) {
        report_error(errors, SX_UNSUPPORTED_OPERATION);
        return false;
    }
    if (!p->data && !own_texture && !g->glIsBuffer(p->buffer)) {
        report_error(errors, SX_INVALID_OPERATION);
        return false;
    }
    // The read-back fills a buffer of the image's size: the texture must not be larger.
    if (!run.vertex_texture && own_texture) {
        // The guard puts the host's texture binding back when this block ends, also on the early
        // return.
        TextureBindingGuard binding(true, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
        glBindTexture(GL_TEXTURE_2D, p->texture);
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        if (width != p->width || height != p->height) {
            report_error(errors, SX_INVALID_OPERATION);
            return false;
        }
    }
    if (!tessel_layout(p->subimage_width, p->subimage_height, run.state->resolution_u, run.state->resolution_v,
                       run.vertex_texture, run.geometry_shader, &run.layout)) {
        report_error(errors, SX_INVALID_VALUE);
        return false;
    }
    // A replaced resolution is reported, yet drawing continues with the replacement. Both
    // directions can be replaced, which gives two reports.
    if (run.layout.res_u_replaced)
        report_error(errors, SX_INVALID_VALUE);
    if (run.layout.res_v_replaced)
        report_error(errors, SX_INVALID_VALUE);
    return true;
}

void restore_textures(TesselRun &run)
{
    const GLSupport *g = run.support;
    for (int i = 0; i < run.bound_count; ++i) {
        BoundTexture &bound = run.bound[i];
        // Deleting a bound texture also sets its binding back to 0, so its unit need not be
        // selected.
        if (bound.created) {
            glDeleteTextures(1, &bound.created);
        } else if (bound.own) {
            // Filters are set on whatever texture the active unit holds, so the unit that the
            // image was bound on has to be selected first.
            g->glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(bound.unit));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, bound.saved_filters[0]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, bound.saved_filters[1]);
        }
    }
    g->glActiveTexture(GL_TEXTURE0);
}

} // namespace

void draw_tessel(const RenderState *state, Image *const images[kAttribSlotCount], GLSupport *support,
                 const ErrorSink *errors)
{
    TesselRun run{};
    run.state = state;
    run.images = images;
    run.support = support;
    run.errors = errors;
    const Roles roles = pick_roles(state);
    // Nothing has been allocated or bound by now, so a plain return is enough.
    if (!validate(run, roles))
        return;
    buffer_cache_resize(support, static_cast<uint32_t>(state->cache_size));
    // A role without an image keeps scale 1 and bias 0, which pass coordinates through unchanged.
    for (auto &row : run.uniforms.tex_scale)
        for (float &value : row)
            value = 1.0f;
    for (GLint &unit : run.uniforms.units)
        unit = -1;
    const ShaderProgram *program = support->render_programs[(run.vertex_texture ? kRenderProgramVertexTexture : 0) |
                                                            (run.geometry_shader ? kRenderProgramGeometryShader : 0)];
    {
        // The guards live in this inner block, so the host's state is back before the memory is
        // freed. An alignment of 1 keeps image rows tight: 5 texels of 3 bytes take 15 bytes,
        // which an alignment of 4 would pad to 16.
        PixelStoreGuard pack(support, PixelStoreGuard::kPack, 1);
        PixelStoreGuard unpack(support, PixelStoreGuard::kUnpack, 1);
        BufferBindingGuard array_binding(support, GL_ARRAY_BUFFER, GL_ARRAY_BUFFER_BINDING);
        BufferBindingGuard element_binding(support, GL_ELEMENT_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER_BINDING);
        ProgramGuard program_binding(support);

        bind_images(run, roles);
        // Without its positions the grid has nothing to stand on; the failure is reported.
        if (!run.vertex_texture || run.uniforms.units[kPositionRole] >= 0) {
            // bind_images leaves the last used unit active.
            support->glActiveTexture(GL_TEXTURE0);
            GLint two_sided = 0;
            glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &two_sided);
            run.uniforms.enabled_attribs[3] = two_sided;
            // The glUniform calls write to the program in use, so it has to be installed before
            // set_uniforms.
            support->glUseProgram(program->program);
            set_uniforms(run, program);
            draw_geometry(run);
            // Runs even when draw_geometry gave up halfway; disabling an array that was never
            // enabled has no effect.
            if (run.vertex_texture) {
                glDisableClientState(GL_VERTEX_ARRAY);
            } else {
                support->glDisableVertexAttribArray(0);
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            }
        }
        restore_textures(run);
    }
    // OpenGL has read client arrays by the time a draw call returns, so the memory can go now.
    heap_free(run.position_memory);
    heap_free(run.grid_memory);
    heap_free(run.index_memory);
}
