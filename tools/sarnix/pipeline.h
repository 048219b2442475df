// The stages of `sarnix info` and `sarnix param`: build, cut, parameterize and read back.
#pragma once

#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library.h"
#include "mesh_data.h"
#include "options.h"
#include "progress.h"
#include "topology.h"

struct StretchFigures {
    double max = std::numeric_limits<double>::quiet_NaN();
    double rms = std::numeric_limits<double>::quiet_NaN();
    double combined = std::numeric_limits<double>::quiet_NaN();
};

// The mesh as the library built it, with the tool's own count of boundaries and genus.
struct MeshFigures {
    SXint vertices = 0, edges = 0, faces = 0;
    float aabb_min[3] = {}, aabb_max[3] = {};
    float radius = 0.0f;
    bool normals = false, texcoords = false;
    Topology topology;
};

// Triangles of the written coordinates that turn against their patch (folded) or have no area
// (degenerate): a map with either is not fit for use, whatever its stretch.
struct MapFaults {
    long folded = 0;
    long degenerate = 0;
    bool any() const { return folded || degenerate; }
};

struct PatchResult {
    int index = 0;          // numbered across the components
    int component = 0;
    SXint faces = 0;
    SXint param_vertices = 0;
    SXint sides = 0;        // of the patch's boundary
    MapFaults faults;
    StretchFigures stretch;
    // Per-vertex values of the shading metric, on the scale of the reported figures.
    float vertex_stretch_min = 0.0f, vertex_stretch_max = 0.0f;
    double surface_area = 0.0, param_area = 0.0;  // of the exported triangles
    ExportedMesh mesh;
    // The factor that puts the library's per-vertex and per-triangle stretch on the scale of its
    // reported figures, where a uniform scaling of the surface has stretch 1.
    double stretch_scale() const;
};

// One connected component: cut and parameterized on its own, or skipped.
struct ComponentResult {
    int index = 0;
    std::size_t file_vertices = 0, file_triangles = 0;
    Topology topology;      // the tool's own count, also for a rejected component
    SXint vertices = 0, edges = 0, faces = 0;  // as the library built it
    int first_patch = 0, patch_count = 0;
    StretchFigures stretch;  // the library's figures of the component
    std::string skipped;     // why the library rejected it; empty when it was parameterized
    std::string notes;       // library errors reported while every patch still got coordinates
};

// The settings the library used, read back from it.
struct Settings {
    SXint cutter = 0, iterations = 0;
    SXint method = 0, initial = 0, metric = 0, solver = 0;
    float stretch_weight = 0.0f;
    SXint resolution = 0;
    bool multithreading = false;
};

struct RunResult {
    std::string source;      // the file, or the name of the built-in mesh
    std::string format;
    std::size_t file_vertices = 0, file_triangles = 0;
    MeshFigures input;
    Settings settings;
    std::vector<ComponentResult> components;
    std::vector<PatchResult> patches;  // of every component, in order
    StretchFigures overall;  // of all patches, aggregated as the library aggregates a mesh's
    MapFaults faults;        // of all patches
    std::string notes;       // library errors reported while every patch still got coordinates
    std::vector<std::pair<std::string, double>> seconds;  // duration of each stage
};

// A stretch figure as text: the number with the digits asked for, or "infinite" (a map with a
// folded or collapsed triangle) or "undefined" (a surface without area).
std::string figure_text(double value, int digits);

// The folded and degenerate triangles of a patch's exported coordinates, judged exactly.
MapFaults count_map_faults(const ExportedMesh &mesh);

// The resolution the tool uses unless told: 33, or the smallest 2^k + 1 that gives the patch
// with the most sides eight intervals per side on average.
SXint default_resolution(SXint most_sides);

// Builds the mesh and measures it; throws ToolError when the library rejects it.
MeshFigures describe_mesh(Session &session, const MeshData &mesh, const std::string &source);

// Runs the whole parameterization of the mesh, component by component; throws ToolError naming
// the source (and the component) on failure. A component the library rejects is skipped with
// options.skip_bad_components, else it fails the run.
RunResult run_param(const MeshData &mesh, const std::string &source, const ParamOptions &options,
                    Progress &progress);

// The range of the per-vertex stretch over the patches, both 0 when there are none.
std::pair<float, float> vertex_stretch_range(std::span<const PatchResult> patches);
