// Cutter settings and the cut dispatch.
#pragma once

#include "sarnix.h"
#include "sx_error.h"

struct Context;
struct Mesh;

struct CutterState {
    Context *context;
    SXenum cutter;
    SXint subdivision_iterations;
};

void cutter_state_init(CutterState *state, Context *context);

// Clears the mesh's cut and cuts it again with the selected cutter; the mesh has faces.
void cut_mesh(const CutterState *state, Mesh *mesh, const ErrorSink *errors);
