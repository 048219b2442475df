// The three result files of `sarnix param`.
#pragma once

#include "output_files.h"
#include "pipeline.h"

// Positions, the patches' coordinates as vt (and normals, texture coordinates of the input),
// one group per patch.
void write_obj(const RunResult &result, TextFile &file);

// The patches in unit squares, triangles shaded by stretch, the two sides of each cut in one colour.
void write_svg(const RunResult &result, TextFile &file);

// Input counts, settings, patches, stretch figures and stage times.
void write_json(const RunResult &result, TextFile &file);
