// `sarnix gim`: the geometry images of a mesh, with the normalization, the reconstruction error
// and a preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "image_files.h"
#include "mesh_data.h"
#include "options.h"

// The attributes a geometry image can hold, in the order the files list them.
enum class Attribute { position, normal, uv, color };

struct GimOptions {
    ParamOptions param;  // cutting, parameterization, -o, --quiet; its outputs are not used
    int size = 257;
    std::vector<Attribute> attributes;  // empty: positions, normals and the file's texture coordinates and colours
    ImageFormat format = ImageFormat::png16;
    SXenum sampler = SX_SAMPLER_SOFTWARE;
    bool atlas = false;
    bool images = true, json = true, preview = true;  // the files to write
    int preview_size = 512;                             // pixels of each of its two panels
};

inline constexpr int max_image_size = 4097;

// Registers -o, the cutter and parameterizer options, --size and --sampler (those of render).
void add_sampling_options(CLI::App &command, GimOptions &options, const char *output_help);

// Those and the choice of attributes, format and files (the options of gim and the demo).
void add_gim_options(CLI::App &command, GimOptions &options, const char *output_help);

// Rejects combinations of settings that cannot work together; throws ToolError.
void check_gim_options(const GimOptions &options);

const char *attribute_name(Attribute attribute);

// The file name suffixes a run can write, for the batch's check that no output is an input.
std::vector<std::string> gim_output_suffixes(const GimOptions &options);

// Makes the files under the path prefix `out` from the mesh, all or none; `input_path` is the
// file no output may replace (empty for the built-in mesh). Returns the exit status.
int gim_to_files(const MeshData &mesh, const std::string &source, const std::string &format, const std::string &input_path,
                 double load_seconds, const std::string &out, const GimOptions &options);

// A picture of the mesh seen from `view`, pixels square: `what` is "mesh", "cut" (the mesh
// with its patch boundaries) or "gim" (its geometry images, sampled at options.size).
std::vector<std::uint8_t> render_mesh_picture(const MeshData &mesh, const std::string &source, const std::string &what,
                                              const std::string &view, const GimOptions &options, int pixels);

// A picture of the geometry images a gim run's JSON names, seen from `view`.
std::vector<std::uint8_t> render_gim_json(const std::string &json_path, const std::string &view, int pixels);
