/*
 * Carries a cut from its empty patches through parameter vertices and finishing steps to the end,
 * where it is either marked complete or taken back.
 */
#include "sx_patch.h"

#include "sx_common.h"
#include "sx_patch_corners.h"

bool create_patches(Mesh *mesh, uint32_t count)
{
    auto *patches = static_cast<Patch *>(heap_calloc(count, sizeof(Patch)));
    if (!patches)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        patches[i].id = i;
        patches[i].mesh = mesh;
        // With 3 patches the last links back to the first; a lone patch links to itself.
        patches[i].next = &patches[(i + 1) % count];
    }
    mesh->patches = patches;
    mesh->num_patches = count;
    return true;
}

ParamVertex *new_param_vertex(Patch *patch, Vertex *vertex, HalfEdge *boundary, double u, double v)
{
    ParamVertex *p = patch_new_param_vertex(patch);
    if (p) {
        p->u = u;
        p->v = v;
        p->vertex = vertex;
        p->boundary = boundary;
    }
    return p;
}

bool finish_patch(Patch *patch)
{
    select_corners_from_subset(patch);
    if (!split_boundary_chords(patch))
        return false;
    // Chord splits add interior parameter vertices, so numbering comes last.
    number_param_vertices(patch);
    return true;
}

void finish_cut(Mesh *mesh)
{
    mesh->splits_at_cut = mesh->splits.count;
    mesh->export_slot_mask = 0;
}

void abandon_cut(Mesh *mesh)
{
    // create_patches sets num_patches only on success, so zero means there are no patches to
    // clear.
    if (mesh->num_patches) {
        cut_clear(mesh);
        return;
    }
    clear_corner_cut_state(mesh);
}
