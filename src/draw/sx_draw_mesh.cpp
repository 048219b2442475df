/*
 * Sends mesh corners to OpenGL one attribute call at a time. prepare_emit_list settles, once per
 * draw, which function serves a slot and where its value lies, so that emit_corner only has to
 * find an address and call. draw_mesh and draw_cut build that list before glBegin, give up when it
 * cannot make vertices, and then walk the faces or the patch boundaries. The list depends on the
 * mesh's layout, its active patch and the OpenGL support, so it is built anew for each draw.
 */
#include "sx_draw_mesh.h"

#include "sx_mesh.h"
#include "sx_render.h"

namespace {

// Drops the signature so that calls of different shapes fit one field. emit_corner casts back to
// (value) or (unit, value), so a function with another argument list must not go in.
template <class F> EmitFunction as_emit(F function) { return reinterpret_cast<EmitFunction>(function); }

// The single- and double-precision variants of one call.
struct Variants {
    // single reads floats and twice reads doubles from the same untyped address. Picking the wrong
    // one would misread the memory, not convert it.
    EmitFunction single;
    EmitFunction twice;
};

template <class F, class D> Variants variants(F single, D twice) { return {as_emit(single), as_emit(twice)}; }

// By component count 1 to 4 (counts outside clamp to the nearest).
Variants by_size(int n, Variants one, Variants two, Variants three, Variants four)
{
    return n >= 4 ? four : n == 3 ? three : n == 2 ? two : one;
}

Variants call_for(SXint semantic, int n, bool multitexture, const GLSupport *g)
{
    switch (semantic) {
    case SX_GL_VERTEX:
        // OpenGL has no one-component vertex call, so the first pair only fills the place;
        // prepare_emit_list turns away sizes below 2 before it asks for a call.
        return by_size(n, variants(glVertex2fv, glVertex2dv), variants(glVertex2fv, glVertex2dv),
                       variants(glVertex3fv, glVertex3dv), variants(glVertex4fv, glVertex4dv));
    case SX_GL_NORMAL: return variants(glNormal3fv, glNormal3dv);
    case SX_GL_COLOR: return n >= 4 ? variants(glColor4fv, glColor4dv) : variants(glColor3fv, glColor3dv);
    case SX_GL_SECONDARY_COLOR: return variants(g->glSecondaryColor3fv, g->glSecondaryColor3dv);
    case SX_GL_FOG_COORD: return variants(g->glFogCoordfv, g->glFogCoorddv);
    case SX_GL_EVAL_COORD: return n > 1 ? variants(glEvalCoord2fv, glEvalCoord2dv) : variants(glEvalCoord1fv, glEvalCoord1dv);
    case SX_GL_TEXTURE_COORD:
        if (multitexture)
            return by_size(n, variants(g->glMultiTexCoord1fv, g->glMultiTexCoord1dv),
                           variants(g->glMultiTexCoord2fv, g->glMultiTexCoord2dv),
                           variants(g->glMultiTexCoord3fv, g->glMultiTexCoord3dv),
                           variants(g->glMultiTexCoord4fv, g->glMultiTexCoord4dv));
        // Without multitexture only channel 0 gets this far, so the call needs no unit.
        return by_size(n, variants(glTexCoord1fv, glTexCoord1dv), variants(glTexCoord2fv, glTexCoord2dv),
                       variants(glTexCoord3fv, glTexCoord3dv), variants(glTexCoord4fv, glTexCoord4dv));
    default:
        return by_size(n, variants(g->glVertexAttrib1fv, g->glVertexAttrib1dv),
                       variants(g->glVertexAttrib2fv, g->glVertexAttrib2dv),
                       variants(g->glVertexAttrib3fv, g->glVertexAttrib3dv),
                       variants(g->glVertexAttrib4fv, g->glVertexAttrib4dv));
    }
}

// The list positions of the single-user semantics, SX_GL_VERTEX to SX_GL_EVAL_COORD.
constexpr int kSingleSemanticCount = SX_GL_EVAL_COORD - SX_GL_VERTEX + 1;
// Used channels are bits of a uint32_t; a channel of 32 or more would shift past the mask.
constexpr int kChannelLimit = 32;

struct UsedSemantics {
    // List index of the entry serving each semantic, -1 while it is free. Each element needs its
    // own -1: one without an initializer would be 0 and count as taken.
    int position[kSingleSemanticCount] = {-1, -1, -1, -1, -1, -1};
    uint32_t texture_channels = 0;
    uint32_t attrib_channels = 0;
    // The entry that makes the vertex. It is also set for generic attribute 0, which has no place
    // of its own in position.
    int &vertex() { return position[0]; }
};

bool is_channel_semantic(SXint s) { return s == SX_GL_TEXTURE_COORD || s == SX_GL_VERTEX_ATTRIB; }

// Whether OpenGL or the attribute cannot serve the semantic.
bool unsupported(SXint s, int n, int channel, const GLSupport *g)
{
    switch (s) {
    case SX_GL_VERTEX: return n < 2;
    case SX_GL_NORMAL:
    case SX_GL_COLOR: return n < 3;
    case SX_GL_SECONDARY_COLOR: return n < 3 || g->gl_version < 0x104;
    case SX_GL_FOG_COORD: return g->gl_version < 0x104;
    case SX_GL_TEXTURE_COORD: return channel != 0 && !g->has_multitexture;
    case SX_GL_VERTEX_ATTRIB: return !g->has_shaders;
    default: return false;
    }
}

} // namespace

bool prepare_emit_list(const RenderState *state, const Mesh *mesh, GLSupport *support, const ErrorSink *errors,
                       EmitList *list)
{
    list->count = 0;
    if (!gl_support_ensure(support)) {
        report_error(errors, SX_UNSUPPORTED_OPERATION);
        return false;
    }
    bool params_available, stretch_available;
    // The pair bounds draw_cut's loop. With an active patch the end is its successor, so one patch
    // is drawn; otherwise both ends are the first patch and the loop goes once round the ring.
    if (const Patch *active = mesh->active_patch) {
        list->first_patch = active;
        list->end_patch = active->next;
        params_available = mesh->num_param_patches != 0 && active->has_params;
        stretch_available = active->param_stretch_metric != 0;
    } else {
        list->first_patch = list->end_patch = mesh->patches;
        params_available = mesh->num_param_patches != 0;
        stretch_available = mesh->param_stretch_metric != 0;
    }

    UsedSemantics used;
    for (int slot = 0; slot < kAttribSlotCount; ++slot) {
        const SXint s = state->render_semantic[slot];
        const int channel = state->render_channel[slot];
        if (s == 0)
            continue;
        const bool channelled = is_channel_semantic(s);
        // For a semantic without channels this points at the attribute mask, but it is then
        // neither read nor written.
        uint32_t *channels = s == SX_GL_TEXTURE_COORD ? &used.texture_channels : &used.attrib_channels;
        if (channelled && channel >= kChannelLimit) {
            report_error(errors, SX_INVALID_VALUE);
            continue;
        }
        // The lowest slot that can be served wins and later ones are dropped without an error. A
        // slot skipped further down does not claim its semantic: if slot 0 wants parameters the
        // mesh lacks, slot 3 can still supply the vertex.
        if (channelled ? (*channels >> channel) & 1u : used.position[s - SX_GL_VERTEX] >= 0)
            continue;

        EmitEntry entry{slot, -1, nullptr, EmitSource::kGeneric, 0};
        const SXenum attribute = mesh->attrib_semantic[slot];
        if (attribute == SX_POSITION_ATTRIB) {
            entry.source = EmitSource::kPosition;
        } else if (attribute == SX_PARAM_ATTRIB) {
            if (!params_available)
                continue;
            entry.source = EmitSource::kParam;
        } else if (attribute == SX_PARAM_STRETCH_ATTRIB) {
            if (!stretch_available)
                continue;
            entry.source = EmitSource::kStretch;
        } else {
            // A negative offset means that the corners hold no values for this slot; it is passed
            // over without an error.
            if (mesh->attrib_offset[slot] < 0)
                continue;
            // Bytes become a float index, as emit_corner adds it to a float pointer: byte offset
            // 12 gives 3.
            entry.offset = mesh->attrib_offset[slot] / static_cast<int32_t>(sizeof(float));
        }
        const int n = mesh->attrib_size[slot];
        if (unsupported(s, n, channel, support)) {
            report_error(errors, SX_UNSUPPORTED_OPERATION);
            continue;
        }
        const bool multitexture = s == SX_GL_TEXTURE_COORD && support->has_multitexture;
        const Variants call = call_for(s, n, multitexture, support);
        // Generic attributes are stored as floats, while positions, parameters and stretch go out
        // as doubles.
        entry.function = entry.source == EmitSource::kGeneric ? call.single : call.twice;
        if (multitexture)
            entry.unit = static_cast<int32_t>(GL_TEXTURE0 + channel);
        else if (s == SX_GL_VERTEX_ATTRIB)
            entry.unit = channel;

        // The index cannot pass the end of entries, since a slot adds at most one entry.
        const int position = list->count;
        list->entries[list->count++] = entry;
        if (channelled)
            *channels |= 1u << channel;
        else
            used.position[s - SX_GL_VERTEX] = position;
        // Generic attribute 0 and the vertex position both make the vertex.
        if (s == SX_GL_VERTEX)
            used.attrib_channels |= 1u;
        else if (s == SX_GL_VERTEX_ATTRIB && channel == 0)
            used.vertex() = position;
    }
    // Without a vertex-making call the other attributes would only change current state and
    // nothing would be drawn.
    const int vertex = used.vertex();
    if (list->count == 0 || vertex < 0)
        return false;
    // The vertex call completes a corner, so it goes last.
    const int last = list->count - 1;
    // Swapping also moves the former last entry, which does no harm because the other calls set
    // separate pieces of current state. With the vertex first, V N T becomes T N V.
    if (vertex != last) {
        EmitEntry swapped = list->entries[last];
        list->entries[last] = list->entries[vertex];
        list->entries[vertex] = swapped;
    }
    return true;
}

void emit_corner(const EmitList &list, const HalfEdge *h)
{
    using Value = void(APIENTRY *)(const void *);
    using UnitValue = void(APIENTRY *)(GLuint, const void *);
    // h->param and h->attrib are followed only for entries that need them, and prepare_emit_list
    // admits those only when the mesh reports such data, so a mesh without parameters can still be
    // drawn.
    for (int i = 0; i < list.count; ++i) {
        const EmitEntry &entry = list.entries[i];
        const void *value = nullptr;
        switch (entry.source) {
        case EmitSource::kPosition: value = h->vertex->position; break;
        // A call of two components reads on from u, so v has to lie directly behind it.
        case EmitSource::kParam: value = &h->param->u; break;  // u, v
        case EmitSource::kStretch: value = &h->param->stretch; break;
        case EmitSource::kGeneric: value = attrib_values(h->attrib) + entry.offset; break;
        }
        if (entry.unit < 0)
            reinterpret_cast<Value>(entry.function)(value);
        else
            reinterpret_cast<UnitValue>(entry.function)(static_cast<GLuint>(entry.unit), value);
    }
}

void draw_mesh(const RenderState *state, const Mesh *mesh, GLSupport *support, const ErrorSink *errors)
{
    EmitList list;
    // The list is built before the faces are looked at, so unusable slots are reported for an
    // empty mesh too.
    if (!prepare_emit_list(state, mesh, support, errors, &list) || !mesh->faces)
        return;
    auto draw_face = [&list](Face *face) { face_for_each_half_edge(face, [&list](HalfEdge *h) { emit_corner(list, h); }); };
    glBegin(GL_TRIANGLES);
    if (mesh->active_patch) {
        patch_for_each_face(mesh->active_patch, draw_face);
    } else {
        // The walk is bounded by num_faces, not by a null or a return to start. With patches it
        // begins at the first patch's first face.
        Face *start = mesh->patches ? mesh->patches->first_face : mesh->faces;
        Face *face = start;
        for (uint32_t i = 0; i < mesh->num_faces; ++i, face = face->next)
            draw_face(face);
    }
    glEnd();
}

void draw_cut(const RenderState *state, const Mesh *mesh, GLSupport *support, const ErrorSink *errors)
{
    EmitList list;
    if (!prepare_emit_list(state, mesh, support, errors, &list) || !list.first_patch)
        return;
    const Patch *patch = list.first_patch;
    // The test has to come last: without an active patch first_patch equals end_patch, and a loop
    // testing first would draw nothing.
    do {
        glBegin(GL_LINE_LOOP);
        if (const ParamVertex *start = patch->params) {
            const ParamVertex *v = start;
            do {
                // Walks the boundary from vertex to vertex: h starts at v, and the corner after h
                // holds the parameter vertex where the next boundary edge starts. The corner of h
                // itself is sent, so its attributes come from the face inside this patch.
                const HalfEdge *h = v->boundary;
                emit_corner(list, h);
                v = h->next->param;
            } while (v != start);
        }
        glEnd();
        patch = patch->next;
    } while (patch != list.end_patch);
}
