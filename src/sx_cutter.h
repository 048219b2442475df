// Cutter settings and the cut dispatch.
#pragma once

#include "sarnix.h"

struct Context;

struct CutterState {
    Context *context;
    SXenum cutter;
    SXint subdivision_iterations;
};

void cutter_state_init(CutterState *state, Context *context);
