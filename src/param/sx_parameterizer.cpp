/*
 * Runs one parameterization call from its start callback to its finish callback. The coordinates
 * come either from a mesh attribute, which also defines the cut, or from a pass over the patches
 * in which the boundary is mapped first and the chosen method then places the interior vertices. A
 * patch whose method fails, or whose change the host refuses, loses its coordinates while the pass
 * goes on to the next one. Along the way has_params is kept in step with the mesh's patch count,
 * and figures derived from old coordinates are dropped before the host is told of new ones.
 */
#include "sx_parameterizer.h"

#include <cfloat>
#include <cmath>

#include "sx_boundary.h"
#include "sx_common.h"
#include "sx_cut_seams.h"
#include "sx_mesh.h"
#include "sx_param_augment.h"
#include "sx_param_linear.h"
#include "sx_param_stretch.h"
#include "sx_patch_corners.h"

void parameterizer_state_init(ParameterizerState *state, Context *context)
{
    *state = ParameterizerState{};
    // The value-initialization above also leaves the callbacks null, which param_callback treats
    // as consent to go on.
    state->context = context;
    state->parameterizer = SX_STRETCH_MINIMIZING;
    state->initial_parameterization = SX_MEAN_VALUE;
    state->stretch_metric = SX_RMS_GEOMETRIC_STRETCH;
    state->conformal_weight = 1.0f;
    state->authalic_weight = 1.0f;
    state->stretch_weight = 1.0f;
    state->area_weight = 1.0f;
    state->source_attrib = 0;
    state->resolution = 33;
    state->unsymmetric_solver = SX_SOLVER_BICGSTAB;
}

namespace {

// Cuts the mesh along the seams of the source attribute (or of the positions' x and y) and
// takes the attribute's values as the patches' coordinates.
void parameterize_from_attrib(const ParamRun *run, Mesh *mesh)
{
    const ParameterizerState *state = run->state;
    int slot = state->source_attrib;
    SXenum semantic = mesh->attrib_semantic[slot];
    bool position = semantic == SX_POSITION_ATTRIB;
    // Attributes that are themselves results of a parameterization cannot be its source. Positions
    // are read from the vertices, so they need no offset into the attribute values.
    bool valid = !mesh->active_patch && semantic != SX_PARAM_ATTRIB && semantic != SX_PARAM_STRETCH_ATTRIB &&
                 (position || mesh->attrib_offset[slot] >= 0) && mesh->attrib_size[slot] >= 2 && mesh->num_faces;
    if (!valid) {
        report_error(run->errors, SX_INVALID_OPERATION);
        return;
    }
    // Clearing the cut only removes faces and edges, so the current counts bound the corners and
    // the half-edges.
    float *planar = nullptr;
    if (position)
        planar = static_cast<float *>(heap_malloc(static_cast<size_t>(mesh->num_faces) * 6 * sizeof(float)));
    // Indexed by half-edge number, hence two pointers per edge.
    auto **corner_params = static_cast<const float **>(heap_malloc(2 * sizeof(float *) * mesh->num_edges));
    // Both buffers are obtained before cut_clear, so running out of memory leaves the existing cut
    // untouched.
    if ((position && !planar) || !corner_params) {
        heap_free(planar);
        heap_free(corner_params);
        report_out_of_memory(run);
        return;
    }
    cut_clear(mesh);
    size_t corner = 0;
    // From bytes to floats, 12 becoming 3; used only when the values do not come from positions.
    size_t offset = static_cast<size_t>(mesh->attrib_offset[slot]) / sizeof(float);
    ring_for_each(mesh->faces, [&](Face *face) {
        face_for_each_half_edge(face, [&](HalfEdge *h) {
            const float *uv;
            if (position) {
                float *planar_uv = planar + 2 * corner++;
                planar_uv[0] = static_cast<float>(h->vertex->position[0]);
                planar_uv[1] = static_cast<float>(h->vertex->position[1]);
                uv = planar_uv;
            } else {
                uv = attrib_values(h->attrib) + offset;
            }
            corner_params[half_edge_number(h)] = uv;
        });
    });
    if (cut_from_param_seams(mesh, corner_params, run->errors)) {
        // Set before the callback. A later whole-mesh run with a positive resolution finds it
        // different and treats the resolution as new.
        mesh->param_resolution = -1;
        if (!param_changed(state, mesh))
            cut_clear(mesh);
    }
    // For positions, corner_params points into planar, so both have to last until
    // cut_from_param_seams has returned.
    heap_free(planar);
    heap_free(corner_params);
}

// Boundary mapping and the selected method for one patch; true when the patch has coordinates.
bool parameterize_patch(const ParamRun *run, Patch *patch)
{
    const ParameterizerState *state = run->state;
    switch (map_boundary(state, patch)) {
    case BoundaryMapping::mapped:
        break;
    case BoundaryMapping::resolution_too_small:
        report_error(run->errors, SX_INVALID_VALUE);
        return false;
    case BoundaryMapping::out_of_memory:
        report_out_of_memory(run);
        return false;
    }
    Mesh *mesh = patch->mesh;
    // With 12 parameter vertices of which 12 lie on the boundary, the mapping has already placed
    // them all and there is nothing to solve.
    if (patch->param_count > patch->boundary_count) {
        SXenum method = state->parameterizer;
        if (is_linear_method(method))
            return linear_parameterize(run, patch, method);
        if (method == SX_STRETCH_MINIMIZING)
            return minimize_stretch(run, patch);
        // What remains is the method that changes the cut itself, which is accepted only for a
        // mesh of one patch.
        if (mesh->num_patches != 1) {
            report_error(run->errors, SX_INVALID_OPERATION);
            return false;
        }
        return augment_cut(run, patch);
    }
    if (!patch->has_params) {
        patch->has_params = true;
        ++mesh->num_param_patches;
    }
    return true;
}

// Undoes the claim to have coordinates. The count drops only if the flag was set, so a patch that
// failed before getting any is not subtracted.
void withdraw_params(Patch *patch)
{
    if (patch->has_params) {
        patch->has_params = false;
        --patch->mesh->num_param_patches;
    }
    for (double &figure : patch->geometric_stretch)
        figure = 0.0;
    patch->param_stretch_metric = 0;
}

// The mesh's per-vertex stretch is valid when every patch has coordinates with stretch values
// of one metric; its range then spans all patches.
void settle_mesh_stretch_metric(Mesh *mesh)
{
    // Starts from the first patch's metric. The first patch that disagrees sets it to 0, which
    // ends the loop and leaves the mesh's old range unwritten.
    SXenum metric = mesh->patches[0].param_stretch_metric;
    double minimum = DBL_MAX, maximum = 0.0;
    for (uint32_t i = 0; i < mesh->num_patches && metric; ++i) {
        const Patch &patch = mesh->patches[i];
        if (!patch.has_params || patch.param_stretch_metric != metric)
            metric = 0;
        minimum = std::fmin(minimum, patch.min_param_stretch);
        maximum = std::fmax(maximum, patch.max_param_stretch);
    }
    mesh->param_stretch_metric = metric;
    if (metric) {
        mesh->min_param_stretch = minimum;
        mesh->max_param_stretch = maximum;
    }
}

// Drops what the mesh derived from its patches' coordinates: the whole-mesh stretch figures and
// the cached export count. A callback may have computed them between two patches.
void forget_mesh_results(Mesh *mesh)
{
    for (double &figure : mesh->geometric_stretch)
        figure = 0.0;
    mesh->export_slot_mask = 0;
}

// Handles the active patch alone or the whole ring, then records at which resolution the mesh now
// stands.
void parameterize_patches(const ParamRun *run, Mesh *mesh)
{
    const ParameterizerState *state = run->state;
    Patch *active = mesh->active_patch;
    // Only a whole-mesh run may change the resolution: with 7 splits recorded and splits_at_cut at
    // 5, the last two are undone.
    bool new_resolution = !active && mesh->param_resolution != state->resolution;
    if (new_resolution)
        undo_splits(mesh, static_cast<int64_t>(mesh->splits.count) - mesh->splits_at_cut);
    forget_mesh_results(mesh);
    mesh->param_stretch_metric = 0;

    Patch *patch = active ? active : &mesh->patches[0];
    uint32_t count = active ? 1 : mesh->num_patches;
    for (uint32_t k = 0; k < count; ++k, patch = patch->next) {
        SX_DEBUG_PRINT("parameterizing patch %d\n", static_cast<int>(patch->id));
        // Makes this patch the active one for callbacks that fire while it is worked on.
        mesh->active_patch = patch;
        for (double &figure : patch->geometric_stretch)
            figure = 0.0;
        patch->param_stretch_metric = 0;
        if (patch->param_resolution == -1) {
            for (ParamVertex *&corner : patch->corners)
                corner = nullptr;
            patch->corners_fixed = select_corners_from_subset(patch);
        }
        // Comes after the test for -1, which this zero would otherwise hide.
        if (new_resolution)
            patch->param_resolution = 0;
        // The host is asked only when the method succeeded; failure and refusal end in the same
        // withdrawal.
        if (!(parameterize_patch(run, patch) && param_changed(state, mesh))) {
            withdraw_params(patch);
            forget_mesh_results(mesh);
        }
    }
    // One patch says nothing about the others' resolution, so the mesh records 0 and the next
    // whole-mesh run at a positive resolution starts anew.
    if (active) {
        mesh->param_resolution = 0;
    } else {
        mesh->active_patch = nullptr;
        mesh->param_resolution = state->resolution;
    }
    settle_mesh_stretch_metric(mesh);
}

} // namespace

bool param_changed(const ParameterizerState *state, Mesh *mesh)
{
    forget_mesh_results(mesh);
    return param_callback(state, SX_PARAM_CHANGED);
}

void parameterize_mesh(const ParamRun *run, Mesh *mesh)
{
    const ParameterizerState *state = run->state;
    // A refusal here leaves the mesh as it was, and no finish event follows.
    if (!param_callback(state, SX_PARAM_STARTED))
        return;
    if (state->parameterizer == SX_FROM_ATTRIB)
        parameterize_from_attrib(run, mesh);
    else
        parameterize_patches(run, mesh);
    param_callback(state, SX_PARAM_FINISHED);
}
