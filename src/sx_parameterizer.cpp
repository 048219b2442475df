/*
 * Sets the parameterizer's defaults; clearing the whole record first leaves the host callbacks
 * null, which param_callback takes as consent to go on, and the weights start at 1.
 */
#include "sx_parameterizer.h"

void parameterizer_state_init(ParameterizerState *state, Context *context)
{
    *state = ParameterizerState{};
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
