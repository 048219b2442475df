// Drawing the bound mesh and its cut in immediate mode: the render semantics decide which
// OpenGL call each slot's attribute goes to.
#pragma once

#include <cstdint>

#include "sx_common.h"
#include "sx_error.h"
#include "sx_gl_support.h"

struct Mesh;
struct Patch;
struct HalfEdge;
struct RenderState;

// Where a slot's value of a corner lives in the mesh.
enum class EmitSource : uint8_t { kPosition, kParam, kStretch, kGeneric };

using EmitFunction = void (*)();

// One attribute sent per corner: function(value) when unit is -1, else function(unit, value).
struct EmitEntry {
    int32_t slot;
    int32_t unit;  // texture unit enumerant or generic attribute index; -1 for none
    EmitFunction function;
    EmitSource source;
    int32_t offset;  // generic attributes: float index in the corner's values
};

struct EmitList {
    EmitEntry entries[kAttribSlotCount];
    int count;
    const Patch *first_patch;  // null for a mesh without patches
    const Patch *end_patch;
};

// Builds the list of calls per corner from the render semantics and what the mesh holds, the
// vertex-making entry last. Reports slots the mesh or OpenGL cannot serve and goes on without
// them. False when there is nothing to draw.
bool prepare_emit_list(const RenderState *state, const Mesh *mesh, GLSupport *support, const ErrorSink *errors,
                       EmitList *list);

// Sends the attributes of the corner at h, in list order.
void emit_corner(const EmitList &list, const HalfEdge *h);

// The faces of the mesh, or of its active patch, as GL_TRIANGLES.
void draw_mesh(const RenderState *state, const Mesh *mesh, GLSupport *support, const ErrorSink *errors);

// The boundary of every patch, or of the active patch, as one GL_LINE_LOOP each.
void draw_cut(const RenderState *state, const Mesh *mesh, GLSupport *support, const ErrorSink *errors);
