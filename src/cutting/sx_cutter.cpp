/*
 * Fills in the cutter defaults and recuts a mesh: the old cut goes first, then any cutter value
 * but Catmull-Clark runs the initial cut.
 */
#include "sx_cutter.h"

#include "sx_cut_initial.h"
#include "sx_cut_subdivision.h"
#include "sx_mesh.h"

void cutter_state_init(CutterState *state, Context *context)
{
    state->context = context;
    state->cutter = SX_INITIAL_TESSEL;
    state->subdivision_iterations = 1;
}

void cut_mesh(const CutterState *state, Mesh *mesh, const ErrorSink *errors)
{
    cut_clear(mesh);
    if (state->cutter == SX_CATMULL_CLARK_SUBDIVISION)
        cut_subdivision(state, mesh, errors);
    else
        cut_initial(mesh, errors);
}
