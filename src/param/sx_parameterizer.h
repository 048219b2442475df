// Parameterizer settings, progress callbacks and the parameterization dispatch.
#pragma once

#include "sarnix.h"
#include "sx_error.h"

struct Context;
struct Mesh;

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

// One parameterization call: the settings, where errors go, and whether the two solves of a
// linear system may run on two threads.
struct ParamRun {
    const ParameterizerState *state;
    const ErrorSink *errors;
    bool multithreading;
};

// Parameterizes the mesh as the settings say, between the host's SX_PARAM_STARTED and
// SX_PARAM_FINISHED callbacks: from the source attribute, or every patch (the active one only,
// when one is active). The mesh has a cut unless the coordinates come from the attribute.
void parameterize_mesh(const ParamRun *run, Mesh *mesh);

// Calls the host's callback for an event (SX_PARAM_STARTED, SX_PARAM_CHANGED, SX_PARAM_FINISHED)
// if one is set; true to go on (also when none is set).
inline bool param_callback(const ParameterizerState *state, SXenum which)
{
    int index = static_cast<int>(which - SX_PARAM_STARTED);
    SXparamproc callback = state->callbacks[index];
    return !callback || callback(state->callback_data[index]) != SX_FALSE;
}

// Tells the host that the mesh's coordinates changed (SX_PARAM_CHANGED), after dropping what
// the mesh had derived from the old ones, so that queries from the callback see the new state.
// True to keep the change.
bool param_changed(const ParameterizerState *state, Mesh *mesh);
