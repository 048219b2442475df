// The fixture and checks the tests of the sarnix tool share.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

#include "tool_test_support.h"

inline constexpr int exit_internal = 1, exit_usage = 2, exit_input = 3, exit_rejected = 4, exit_param_failed = 5,
                     exit_output = 6, exit_batch_failed = 7, exit_faulty_map = 8;

// A fresh directory per test, where the tool runs and the tests write its input files.
struct ToolFixture : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path write(const TestMesh &mesh, MeshFormat format, const std::string &stem = "mesh",
                                const std::vector<float> &texcoords = {});
    std::filesystem::path write_text(const std::string &name, const std::string &text);
    nlohmann::json read_json(const std::string &name);
};

// Two separate grids.
TestMesh two_parts();

// The meshes one after the other in one mesh, the later ones moved along x so that none touch.
TestMesh side_by_side(const std::vector<TestMesh> &meshes);

long count_of(const std::string &text, const std::string &part);
std::size_t line_count(const std::string &text);

// Folded and zero-area triangles of a written patch, from its texture coordinates; folded
// against the orientation most of the patch's area has.
std::pair<long, long> map_faults(const ObjGroup &group);

// Checks the three files of a run against each other: the OBJ's groups against the JSON's
// patches, coordinates inside the unit square, the fold counts and the stretch figures against a computation from
// the OBJ's positions and coordinates, and the SVG for well-formed XML.
void expect_consistent_outputs(const std::filesystem::path &prefix);

// The boundary lines of the SVG by colour: black for the mesh's own boundary, one colour per cut
// path, which both sides of the cut show.
std::map<std::string, long> line_colours(const std::string &svg);
