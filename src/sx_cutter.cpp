/*
 * Ties the cutter settings to their context and sets defaults.
 */
#include "sx_cutter.h"

void cutter_state_init(CutterState *state, Context *context)
{
    state->context = context;
    state->cutter = SX_INITIAL_TESSEL;
    state->subdivision_iterations = 1;
}
