// The built-in example mesh of `sarnix demo`.
#pragma once

#include "mesh_data.h"

// A closed, smooth surface of genus 2 (a rounded slab with two holes) of 3488 triangles.
MeshData make_demo_mesh();
