// Parameterizer settings, progress callbacks and the parameterization dispatch.
#pragma once

#include "sarnix.h"

struct Context;

constexpr int kParamCallbackCount = 3;  // SX_PARAM_STARTED, SX_PARAM_CHANGED, SX_PARAM_FINISHED

struct ParameterizerState {
    Context *context;
    SXenum parameterizer;
    SXenum initial_parameterization;
    SXenum stretch_metric;
    float conformal_weight;
    float authalic_weight;
    float stretch_weight;
    float area_weight;
    SXint source_attrib;
    SXint resolution;
    SXenum unsymmetric_solver;
    SXparamproc callbacks[kParamCallbackCount];
    void *callback_data[kParamCallbackCount];
};

void parameterizer_state_init(ParameterizerState *state, Context *context);

// Calls the host's callback for an event (SX_PARAM_STARTED, SX_PARAM_CHANGED, SX_PARAM_FINISHED)
// if one is set; true to go on (also when none is set).
inline bool param_callback(const ParameterizerState *state, SXenum which)
{
    int index = static_cast<int>(which - SX_PARAM_STARTED);
    SXparamproc callback = state->callbacks[index];
    return !callback || callback(state->callback_data[index]) != SX_FALSE;
}

struct Mesh;

// Tells the host that the mesh's coordinates changed (SX_PARAM_CHANGED), after dropping what
// the mesh had derived from the old ones, so that queries from the callback see the new state.
// True to keep the change.
bool param_changed(const ParameterizerState *state, Mesh *mesh);
