// sarnix gim and sarnix render, judged by the files they write as a user would read them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>

#include "gim_files.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the gim and render subcommands on small generated meshes, decodes the EXR, PFM, PNG and
// JSON files they leave, and compares them with shapes whose geometry is known by formula. Integer
// PNG samples become attribute values again through the normalization stored in the JSON, so those
// checks need both files of a run. Rendered pictures are judged by counting drawn, white and dark
// red pixels. Several tests that need a picture skip themselves when the tool ends with the status
// below, and one test provokes that status on purpose.
constexpr int exit_no_opengl = 9;

struct ToolGim : ToolFixture {};

// The grid of [0,1]^2 with its vertices in random order and texture coordinates equal to (x, y),
// so that --method from-attrib maps it onto the square as itself.
std::vector<float> shuffled_grid(TestMesh &mesh, int n, int m)
{
    const TestMesh grid = make_grid(n, m);
    // order[k] is the old index of the vertex that gets the new index k.
    std::vector<unsigned> order(grid.vertex_count());
    std::iota(order.begin(), order.end(), 0u);
    // The fixed seed repeats the same order on each run with a given standard library, so a
    // failure can be reproduced.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<unsigned> new_index(order.size());
    // The mesh is an output parameter; emptying it first keeps whatever the caller had in it from
    // mixing with the new vertices.
    mesh = TestMesh{};
    std::vector<float> uv;
    for (unsigned k = 0; k < order.size(); ++k) {
        // Builds the inverse permutation, which the triangles need. With order {2, 0, 1},
        // new_index becomes {1, 2, 0}, and the triangle (0, 1, 2) is rewritten below as (1, 2, 0).
        new_index[order[k]] = k;
        const float *p = &grid.positions[3 * order[k]];
        mesh.positions.insert(mesh.positions.end(), p, p + 3);
        // Appended in the same loop as the position, so pair k of the texture coordinates belongs
        // to vertex k of the shuffled mesh.
        uv.insert(uv.end(), {p[0], p[1]});
    }
    // Indices are renamed in place order, so each triangle keeps its corner order and with it its
    // orientation.
    for (unsigned v : grid.indices) mesh.indices.push_back(new_index[v]);
    return uv;
}

double length(const float *v)
{
    // The factors are widened to double before multiplying, so the squares are not rounded to
    // float.
    return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
}

// The attribute values a 16- or 8-bit PNG stores, through the JSON's normalization.
double decoded(const Picture &p, int x, int y, int c, const json &normalization)
{
    // Sample 0 stands for the channel's minimum and the top value for minimum plus extent: with
    // minimum -1.25 and extent 2.5, a 16-bit 65535 decodes to 1.25.
    const double top = p.bits == 16 ? 65535.0 : 255.0;
    return normalization["min"][c].get<double>() + normalization["extent"][c].get<double>() * p.at(x, y, c) / top;
}

const json &image_entry(const json &doc, const std::string &attribute)
{
    // The result refers into the document, which must therefore outlive it; a temporary document
    // would leave it dangling.
    for (const json &entry : doc["images"])
        if (entry["attribute"] == attribute) return entry;
    // Static, so that the reference returned after a failed search stays valid once the function
    // has ended.
    static const json none;
    ADD_FAILURE() << "no " << attribute << " image in " << doc.dump();
    return none;
}

TEST_F(ToolGim, FlatGridIsReproducedToFloatPrecision)
{
    TestMesh grid;
    const std::vector<float> uv = shuffled_grid(grid, 8, 5);
    write(grid, MeshFormat::obj, "grid", uv);
    // At size 9 the texels are 1/8 apart: they meet the vertex lines of the 8-cell side, but on
    // the 5-cell side they miss all but the two borders. Both coincident and interpolated samples
    // are covered.
    for (const char *format : {"exr", "pfm"})
        for (const char *size : {"9", "33"}) {
            SCOPED_TRACE(std::string(format) + " " + size);
            const ToolRun run = run_tool({"gim", "grid.obj", "--method", "from-attrib", "--format", format, "--size", size,
                                          "--attribs", "position,uv", "--no-preview"},
                                         dir);
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const Floats p = std::string(format) == "exr" ? read_exr(dir / "grid-gim-position.exr") : read_pfm(dir / "grid-gim-position.pfm");
            // The decoding result and the dimensions are asserted before the loops, because the
            // loops index the image by the requested size.
            ASSERT_EQ(p.problem, "");
            const int n = std::atoi(size);
            ASSERT_EQ(p.width, n);
            ASSERT_EQ(p.height, n);
            ASSERT_EQ(p.channels, 3);
            double worst = 0;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    // The first and last texels lie on the borders of the square, hence the
                    // division by n - 1: at size 9, x = 2 is expected at 0.25 and x = 8 at 1.
                    const double expected[3] = {double(x) / (n - 1), double(y) / (n - 1), 0.0};
                    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p.at(x, y, c) - expected[c]));
                }
            // Adjacent floats just above 1 are about 1.2e-7 apart, so the bound allows little more
            // than three such steps.
            EXPECT_LT(worst, 4e-7);
            const json doc = read_json("grid-gim.json");
            EXPECT_LT(doc["reconstruction"]["hausdorff"].get<double>(), 1e-6);
        }
}

// A PLY grid of [0,1]^2 with texture coordinates (x, y) and colours (x, y, 1 - x) in bytes, which
// 5 x 5 quads give exactly: the colour image is the square's coordinates themselves.
TEST_F(ToolGim, ColoursOfTheFileBecomeAnImage)
{
    const TestMesh grid = make_grid(5, 5);
    // The properties declared here must stay in the order in which the vertex lines below write
    // their values: position, texture coordinates, then the colour bytes.
    std::string ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(grid.vertex_count()) +
                      "\nproperty float x\nproperty float y\nproperty float z\nproperty float u\nproperty float v\n"
                      "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face " +
                      std::to_string(grid.triangle_count()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (unsigned v = 0; v < grid.vertex_count(); ++v) {
        const float x = grid.positions[3 * v], y = grid.positions[3 * v + 1];
        // With five cells x is a multiple of 0.2, so 255x is one of 0, 51, 102, 153, 204 and 255.
        // Rounding keeps a float just below the whole number from losing one, and blue is 255
        // minus the byte written for red, so the two add up exactly.
        ply += std::to_string(x) + " " + std::to_string(y) + " 0 " + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(std::lround(255 * x)) + " " + std::to_string(std::lround(255 * y)) + " " +
               std::to_string(255 - std::lround(255 * x)) + "\n";
    }
    for (int t = 0; t < grid.triangle_count(); ++t)
        ply += "3 " + std::to_string(grid.indices[3 * t]) + " " + std::to_string(grid.indices[3 * t + 1]) + " " +
               std::to_string(grid.indices[3 * t + 2]) + "\n";
    write_text("painted.ply", ply);
    const ToolRun info = run_tool({"info", "painted.ply"}, dir);
    EXPECT_NE(info.out.find("attributes: positions, texture coordinates, colours\n"), std::string::npos) << info.out;
    const ToolRun run = run_tool({"gim", "painted.ply", "--method", "from-attrib", "--size", "21", "--format", "exr", "--no-preview"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json doc = read_json("painted-gim.json");
    // No attributes are asked for by name: the torus run in the next test gets two images that
    // way, while this file, which also brings texture coordinates and colours, gets four.
    ASSERT_EQ(doc["images"].size(), 4u) << doc["images"].dump();
    const Floats colour = read_exr(dir / "painted-gim-color.exr");
    ASSERT_EQ(colour.problem, "");
    ASSERT_EQ(colour.channels, 3);
    double worst = 0;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            const double expected[3] = {x / 20.0, y / 20.0, 1 - x / 20.0};
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(colour.at(x, y, c) - expected[c]));
        }
    EXPECT_LT(worst, 4e-7);
    // An 8-bit PNG shows the colours on their own scale.
    const ToolRun png = run_tool({"gim", "painted.ply", "--method", "from-attrib", "--size", "21", "--format", "png8",
                                  "--attribs", "color", "--no-preview", "-o", "png"},
                                 dir);
    ASSERT_EQ(png.exit_code, 0) << png.err;
    const Picture p = read_png(dir / "png-color.png");
    ASSERT_EQ(p.problem, "");
    EXPECT_EQ(p.at(0, 0, 0), 0);
    EXPECT_EQ(p.at(20, 0, 0), 255);
    EXPECT_EQ(p.at(0, 20, 1), 255);
    // Blue in the middle is 1 - 10/20 = 0.5, which is 127.5 on the byte scale, so this pins the
    // rounding of a half upwards.
    EXPECT_EQ(p.at(10, 10, 2), 128);
}

TEST_F(ToolGim, ImagesHaveTheirSizesTypesAndRanges)
{
    write(make_torus(24, 12), MeshFormat::off, "torus");
    const ToolRun run = run_tool({"gim", "torus.off", "--size", "65", "--no-preview"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The whole directory is compared, the input included, so a stray preview or temporary file
    // would fail here too.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"torus-gim-normal.png", "torus-gim-position.png", "torus-gim.json", "torus.off"}));
    EXPECT_NE(run.out.find("65 x 65 texels"), std::string::npos) << run.out;
    const json doc = read_json("torus-gim.json");
    EXPECT_EQ(doc["size"], 65);
    EXPECT_EQ(doc["patches"], 1);
    // The input is written as OFF without normals, so the tool has to derive them and say so.
    EXPECT_EQ(doc["input"]["normals"], "computed");
    const json &position = image_entry(doc, "position");
    // The torus: radii 1 and 0.25 about z.
    const double box_min[3] = {-1.25, -1.25, -0.25}, box_max[3] = {1.25, 1.25, 0.25};
    // The mesh has flat facets, so its box may fall a little short of the true torus. The extent
    // gets twice the slack of the minimum because both ends can be off.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(position["normalization"]["min"][c].get<double>(), box_min[c], 0.02);
        EXPECT_NEAR(position["normalization"]["extent"][c].get<double>(), box_max[c] - box_min[c], 0.04);
    }
    const Picture p = read_png(dir / "torus-gim-position.png");
    ASSERT_EQ(p.problem, "");
    EXPECT_EQ(p.width, 65);
    EXPECT_EQ(p.height, 65);
    EXPECT_EQ(p.bits, 16);
    EXPECT_EQ(p.channels, 3);
    const Picture nrm = read_png(dir / "torus-gim-normal.png");
    ASSERT_EQ(nrm.problem, "");
    EXPECT_EQ(nrm.channels, 3);
    // Every decoded position lies on the torus, every decoded normal is of unit length and
    // points away from the tube's core circle.
    double worst_surface = 0, worst_length = 0, worst_direction = 1;
    // Each starts at the far end of the range, so the first sample replaces both.
    std::uint16_t low = 65535, high = 0;
    for (int y = 0; y < 65; ++y)
        for (int x = 0; x < 65; ++x) {
            float q[3], n[3];
            for (int c = 0; c < 3; ++c) {
                q[c] = static_cast<float>(decoded(p, x, y, c, position["normalization"]));
                n[c] = static_cast<float>(decoded(nrm, x, y, c, image_entry(doc, "normal")["normalization"]));
                low = std::min(low, p.at(x, y, c));
                high = std::max(high, p.at(x, y, c));
            }
            const double ring = std::hypot(q[0], q[1]);
            // The vector from the nearest point of the unit core circle to the sample. For q =
            // (1.25, 0, 0) the ring distance is 1.25 and the vector (0.25, 0, 0), whose length is
            // the tube's radius. Points near this torus keep clear of the z axis, so the division
            // by the ring distance is harmless.
            const float core[3] = {static_cast<float>(q[0] - q[0] / ring), static_cast<float>(q[1] - q[1] / ring), q[2]};
            // The limit checked after the loop is 0.25 (1 - cos 15°) + 1.25 (1 - cos 7.5°) +
            // 0.0001, which is about 0.0085 + 0.0107 + 0.0001 = 0.0193.
            worst_surface = std::max(worst_surface, std::abs(length(core) - 0.25));
            worst_length = std::max(worst_length, std::abs(length(n) - 1.0));
            // With a normal of nearly unit length this is the cosine of the angle between it and
            // the outward direction. The limit of 0.9 below allows about 26 degrees, and a normal
            // pointing inwards would give a negative value.
            worst_direction = std::min(worst_direction, (core[0] * n[0] + core[1] * n[1] + core[2] * n[2]) / length(core));
        }
    // The flat triangles of 24 x 12 quads stand off the torus by at most their sagittas.
    EXPECT_LT(worst_surface, 0.25 * (1 - std::cos(M_PI / 12)) + 1.25 * (1 - std::cos(M_PI / 24)) + 1e-4);
    EXPECT_LT(worst_length, 0.02);
    EXPECT_GT(worst_direction, 0.9);
    // Positions spread over the range of the box along each axis.
    EXPECT_LT(low, 65535 / 50);
    // The integer division gives 1310, so some sample must lie below 1310 and some above 64225,
    // within about 2 percent of either end.
    EXPECT_GT(high, 65535 - 65535 / 50);
}

// The four formats hold the same samples: the raw floats bit for bit, the PNGs within their step.
TEST_F(ToolGim, FormatsAgreeOnTheSamples)
{
    write(make_open_cylinder(16, 4), MeshFormat::ply, "tube");
    std::map<std::string, json> docs;
    for (const char *format : {"exr", "pfm", "png16", "png8"}) {
        // The format's name doubles as the output name, which keeps the four runs from overwriting
        // one another.
        const ToolRun run = run_tool({"gim", "tube.ply", "--size", "33", "--format", format, "--no-preview", "-o", format}, dir);
        ASSERT_EQ(run.exit_code, 0) << format << ": " << run.err;
        docs[format] = read_json(std::string(format) + ".json");
        EXPECT_EQ(docs[format]["image_format"], format);
    }
    const Floats exr = read_exr(dir / "exr-position.exr"), pfm = read_pfm(dir / "pfm-position.pfm");
    ASSERT_EQ(exr.problem, "");
    ASSERT_EQ(pfm.problem, "");
    ASSERT_EQ(exr.values.size(), pfm.values.size());
    EXPECT_EQ(exr.values, pfm.values);
    for (const auto &[format, bits] : {std::pair{"png16", 16}, {"png8", 8}}) {
        SCOPED_TRACE(format);
        const Picture p = read_png(dir / (std::string(format) + "-position.png"));
        ASSERT_EQ(p.problem, "");
        ASSERT_EQ(p.bits, bits);
        const json &normalization = image_entry(docs[format], "position")["normalization"];
        double worst = 0;
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 33; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Errors are measured in units of one integer step, so one limit serves both
                    // depths. For an extent of 2 the step is about 3.1e-5 with 16 bits and 7.8e-3
                    // with 8.
                    const double step = normalization["extent"][c].get<double>() / (bits == 16 ? 65535.0 : 255.0);
                    worst = std::max(worst, std::abs(decoded(p, x, y, c, normalization) - exr.at(x, y, c)) / step);
                }
        // Rounding to the nearest step, and the float samples' own rounding of about 6e-8 of
        // their value, which is a few thousandths of a 16-bit step.
        EXPECT_LE(worst, 0.5 + 1e-2);
    }
}

// Rendering the patch in parameter space gives the CPU's samples inside the square; the border,
// where the two samplers' rules for texels beside a boundary vertex differ, is left out.
TEST_F(ToolGim, OpenGLSamplerAgreesWithTheSoftwareSamplerInside)
{
    write(make_open_cylinder(16, 4), MeshFormat::ply, "tube");
    for (const char *sampler : {"software", "opengl"}) {
        // Both runs use raw float output, so no rounding to integer steps blurs the comparison,
        // and each sampler writes under its own name.
        const ToolRun run = run_tool({"gim", "tube.ply", "--size", "33", "--format", "pfm", "--no-preview", "--sampler",
                                      sampler, "-o", sampler},
                                     dir);
        ASSERT_EQ(run.exit_code, 0) << sampler << ": " << run.err;
    }
    const Floats cpu = read_pfm(dir / "software-position.pfm"), gl = read_pfm(dir / "opengl-position.pfm");
    ASSERT_EQ(cpu.problem, "");
    ASSERT_EQ(gl.problem, "");
    ASSERT_EQ(cpu.values.size(), gl.values.size());
    double worst = 0;
    // Indices 1 to 31 of 0 to 32 leave out one texel on each side.
    for (int y = 1; y < 32; ++y)
        for (int x = 1; x < 32; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(double(cpu.at(x, y, c)) - gl.at(x, y, c)));
    EXPECT_LE(worst, 2e-3);
}

// At 257 x 257 the sphere's geometry image stays within a fraction of its texel spacing of the
// mesh, and a coarser grid is further off.
TEST_F(ToolGim, SphereReconstructionErrorIsBoundedByTheGridSpacing)
{
    write(make_icosphere(3), MeshFormat::obj, "sphere");
    std::map<int, json> error;
    for (int size : {65, 257}) {
        // Both sizes write the same sphere-gim.json, so it has to be read inside the loop, before
        // the next run replaces it.
        const ToolRun run = run_tool({"gim", "sphere.obj", "--size", std::to_string(size), "--no-preview", "--outputs", "json"}, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        error[size] = read_json("sphere-gim.json")["reconstruction"];
        // The unit sphere: spacing of the grid on its surface, were the texels spread evenly, over
        // the box diagonal 2 sqrt(3).
        const double spacing = std::sqrt(4 * M_PI) / (size - 1) / (2 * std::sqrt(3.0));
        SCOPED_TRACE(error[size].dump());
        EXPECT_NEAR(error[size]["diagonal"].get<double>(), 2 * std::sqrt(3.0), 0.05);
        EXPECT_GT(error[size]["hausdorff"].get<double>(), 0.0);
        EXPECT_LT(error[size]["hausdorff"].get<double>(), spacing / 2);
        EXPECT_LT(error[size]["rms"].get<double>(), spacing / 10);
        // The errors are relative to the diagonal, so the peak is 1 and the decibels follow from
        // the rms alone: an rms of 0.001 gives 60 dB.
        EXPECT_NEAR(error[size]["psnr_db"].get<double>(), 20 * std::log10(1 / error[size]["rms"].get<double>()), 1e-6);
    }
    // The spacing shrinks by a factor of four, from 1/64 to 1/256; the error is asked to shrink by
    // more than two, which leaves room for uneven sampling.
    EXPECT_GT(error[65]["rms"].get<double>(), 2 * error[257]["rms"].get<double>());
}

// The pixels of a panel within the sphere's outline are drawn, those well outside it are the
// white background.
void expect_sphere_in_panel(const Picture &p, int panel, int panel_size, double radius_pixels)
{
    // Panels are squares laid side by side from the left: with a panel size of 200, panel 1 has
    // its centre at (300, 100).
    const double cx = panel * panel_size + panel_size / 2.0, cy = panel_size / 2.0;
    long inside = 0, inside_drawn = 0, outside = 0, outside_drawn = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = panel * panel_size; x < (panel + 1) * panel_size; ++x) {
            // The half pixel moves from the pixel's corner to its centre, where the distance is
            // meant to be taken.
            const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const bool white = p.at(x, y, 0) == 255 && p.at(x, y, 1) == 255 && p.at(x, y, 2) == 255;
            // Pixels between 0.95 and 1.05 of the radius are counted on neither side, since the
            // outline of a faceted sphere does not follow the circle exactly. Further in, a single
            // white pixel is a hole and fails the test; further out, a single coloured one does.
            if (r < 0.95 * radius_pixels) {
                ++inside;
                inside_drawn += !white;
            } else if (r > 1.05 * radius_pixels) {
                ++outside;
                outside_drawn += !white;
            }
        }
    EXPECT_EQ(inside_drawn, inside) << "panel " << panel;
    EXPECT_EQ(outside_drawn, 0) << "panel " << panel;
}

// The camera frames the sphere around the bounding box (radius sqrt(3) for the unit sphere)
// with a margin of 5 percent.
double sphere_radius_pixels(int panel_size)
{
    // For a panel of 200 pixels this is 100 / (1.05 × 1.732), about 55 pixels. A change of the
    // camera's margin or framing has to be repeated here, or the pixel counts no longer fit.
    return panel_size / 2.0 / (1.05 * std::sqrt(3.0));
}

TEST_F(ToolGim, PreviewShowsTheMeshAndItsGeometryImage)
{
    write(make_icosphere(3), MeshFormat::stl, "sphere");
    const ToolRun run = run_tool({"gim", "sphere.stl", "--size", "65"}, dir);
    // This has to come before the assertion on the exit code, which would otherwise report a
    // machine without OpenGL as a failure.
    if (run.exit_code == exit_no_opengl) GTEST_SKIP() << run.err;
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Picture p = read_png(dir / "sphere-gim-preview.png");
    ASSERT_EQ(p.problem, "");
    // The picture consists of two square panels, so its height serves as the panel size from here
    // on.
    ASSERT_EQ(p.width, 2 * p.height);
    expect_sphere_in_panel(p, 0, p.height, sphere_radius_pixels(p.height));
    expect_sphere_in_panel(p, 1, p.height, sphere_radius_pixels(p.height));
    // The cut shows in dark red on the mesh's panel only.
    long red[2] = {0, 0};
    // Dividing x by the height picks the panel: at a height of 400, column 399 counts for panel 0
    // and column 400 for panel 1. Dark red means strong red with weak green and blue, so white and
    // grey pixels do not count.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            red[x / p.height] += p.at(x, y, 0) > 120 && p.at(x, y, 1) < 60 && p.at(x, y, 2) < 60;
    EXPECT_GT(red[0], 50);
    EXPECT_EQ(red[1], 0);
}

TEST_F(ToolGim, RenderDrawsTheMeshItsCutAndItsGeometryImage)
{
    write(make_icosphere(3), MeshFormat::obj, "sphere");
    // This run's JSON is the input of the last case below, so the test cannot go on without it.
    const ToolRun gim = run_tool({"gim", "sphere.obj", "--size", "33", "--format", "pfm", "--no-preview"}, dir);
    ASSERT_EQ(gim.exit_code, 0) << gim.err;
    // Each case holds a command line, the file it must write and whether the cut's dark red line
    // must be visible. Without an output option the file name is made of the mesh's name and what
    // is drawn; the last case names its file itself.
    struct Case {
        std::vector<std::string> args;
        std::string file;
        bool red;
    } cases[] = {
        {{"render", "sphere.obj", "--view", "front", "--pixels", "200"}, "sphere-mesh.png", false},
        {{"render", "sphere.obj", "--what", "cut", "--pixels", "200"}, "sphere-cut.png", true},
        {{"render", "sphere.obj", "--what", "gim", "--size", "33", "--view", "top", "--pixels", "200"}, "sphere-gim.png", false},
        {{"render", "sphere-gim.json", "--pixels", "200", "-o", "again.png"}, "again.png", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun run = run_tool(c.args, dir);
        if (run.exit_code == exit_no_opengl) GTEST_SKIP() << run.err;
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("wrote " + c.file), std::string::npos) << run.out;
        const Picture p = read_png(dir / c.file);
        ASSERT_EQ(p.problem, "");
        ASSERT_EQ(p.width, 200);
        expect_sphere_in_panel(p, 0, 200, sphere_radius_pixels(200));
        long red = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) red += p.at(x, y, 0) > 120 && p.at(x, y, 1) < 60 && p.at(x, y, 2) < 60;
        // The comparison works both ways: the cut must give more than 20 dark red pixels, and the
        // other pictures may have at most 20.
        EXPECT_EQ(red > 20, c.red) << red;
    }
}

// Without a preview and with the software sampler the tool loads neither EGL nor a driver; the
// library's own link to the vendor-neutral OpenGL dispatch needs none.
TEST_F(ToolGim, WorksWithoutOpenGLWhenNoPictureIsAsked)
{
    const std::string dynamic = [] {
        const std::string command = std::string("readelf -d ") + SARNIX_TOOL;
        std::string text;
        // If the command cannot be started the text stays empty, and the search for NEEDED below
        // fails instead of letting the absence checks pass on nothing.
        if (std::FILE *pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
            pclose(pipe);
        }
        return text;
    }();
    ASSERT_NE(dynamic.find("NEEDED"), std::string::npos) << "readelf gave nothing";
    // readelf lists the libraries that the executable itself asks for, not those its libraries
    // pull in; the loader's log further down covers what is really loaded.
    for (const char *library : {"libEGL", "libGL", "libOpenGL", "libGLX"})
        EXPECT_EQ(dynamic.find(library), std::string::npos) << library;

    write(make_icosphere(2), MeshFormat::obj, "sphere");
    auto loaded_libraries = [&](const std::vector<std::string> &args) {
        const fs::path log = dir / "loader";
        // The child process inherits these variables, which make the glibc loader write its
        // library searches to files. They are removed right after the run, so later processes do
        // not log.
        setenv("LD_DEBUG", "libs", 1);
        setenv("LD_DEBUG_OUTPUT", log.c_str(), 1);
        const ToolRun run = run_tool(args, dir);
        unsetenv("LD_DEBUG");
        unsetenv("LD_DEBUG_OUTPUT");
        std::string text;
        // The loader appends the process id to the given name, so the logs are found by prefix.
        // They are deleted once read, or the second call would also see the first one's text.
        for (const fs::directory_entry &e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("loader", 0) == 0) {
                text += read_file(e.path());
                fs::remove(e.path());
            }
        return std::pair{run, text};
    };
    const auto [plain, plain_log] = loaded_libraries({"gim", "sphere.obj", "--size", "17", "--no-preview"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    ASSERT_NE(plain_log.find("calling init"), std::string::npos) << "the loader's log is empty";
    // The log also names the paths that were tried, so even an unsuccessful search for one of
    // these libraries fails the check.
    for (const char *driver : {"libEGL", "libGLX", "_dri.so", "mesa"}) EXPECT_EQ(plain_log.find(driver), std::string::npos) << driver;
    // The same check sees EGL when a preview is drawn.
    const auto [drawn, drawn_log] = loaded_libraries({"gim", "sphere.obj", "--size", "17", "-o", "drawn"});
    if (drawn.exit_code == exit_no_opengl) GTEST_SKIP() << drawn.err;
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
    EXPECT_NE(drawn_log.find("libEGL"), std::string::npos);
}

// EGL that finds no driver stands for a server without Mesa: gim without pictures still works,
// and whatever needs a picture ends with status 9, says what to do, and writes nothing.
TEST_F(ToolGim, WithoutAnOpenGLDriverOnlyPicturesFail)
{
    write(make_icosphere(2), MeshFormat::obj, "sphere");
    // The variable gives the OpenGL dispatch library its list of driver descriptions. The file
    // named is never created, so no driver can be found.
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", (dir / "no-such-driver.json").c_str(), 1);
    const ToolRun plain = run_tool({"gim", "sphere.obj", "--size", "17", "--no-preview"}, dir);
    // Taken after the one run that should succeed, this is the state which the four failing runs
    // must leave unchanged.
    const std::vector<std::string> written = entries(dir);
    const ToolRun preview = run_tool({"gim", "sphere.obj", "--size", "17", "-o", "drawn"}, dir);
    const ToolRun sampler = run_tool({"gim", "sphere.obj", "--size", "17", "--no-preview", "--sampler", "opengl", "-o", "gl"}, dir);
    const ToolRun render = run_tool({"render", "sphere.obj"}, dir);
    const ToolRun demo = run_tool({"demo", "-o", "demo"}, dir);
    // All runs are finished before the first assertion, so a failure that ends the test early
    // cannot leave the variable set for later tests.
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(written, (std::vector<std::string>{"sphere-gim-normal.png", "sphere-gim-position.png", "sphere-gim.json", "sphere.obj"}));
    const struct {
        const ToolRun &run;
        const char *says;
    } failed[] = {{preview, "the preview needs OpenGL, which is unavailable here"},
                  {sampler, "the OpenGL sampler (--sampler opengl) needs OpenGL"},
                  {render, "sarnix render needs OpenGL"},
                  {demo, "--no-preview leaves it out"}};
    for (const auto &f : failed) {
        EXPECT_EQ(f.run.exit_code, exit_no_opengl) << f.run.err;
        EXPECT_NE(f.run.err.find(f.says), std::string::npos) << f.run.err;
    }
    EXPECT_EQ(entries(dir), written);
}

TEST_F(ToolGim, BadOptionsAndFilesWriteNothing)
{
    write(make_icosphere(2), MeshFormat::obj, "sphere");
    // The face refers to vertex 3 while the file defines two, so reading the file fails before any
    // geometry work.
    write_text("broken.obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\n");
    write(make_edge_fan(), MeshFormat::obj, "fin");
    // The cases separate three outcomes: a bad option or an attribute the mesh lacks is a usage
    // error, an unreadable or missing file an input error, and a mesh that is read but refused a
    // rejection. The message holds fragments that must all occur, not the full text.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> message;
    } cases[] = {
        {{"gim", "sphere.obj", "--size", "1"}, exit_usage, {"--size", "2 to 4097"}},
        {{"gim", "sphere.obj", "--size", "5000"}, exit_usage, {"--size"}},
        {{"gim", "sphere.obj", "--format", "jpg"}, exit_usage, {"--format", "'jpg'", "png16, png8, exr, pfm"}},
        {{"gim", "sphere.obj", "--attribs", "position,colour"}, exit_usage, {"--attribs", "'colour'"}},
        {{"gim", "sphere.obj", "--attribs", "normal,normal"}, exit_usage, {"--attribs", "twice"}},
        {{"gim", "sphere.obj", "--attribs", "uv", "--no-preview"}, exit_usage, {"sphere.obj", "uv", "texture coordinates"}},
        {{"gim", "sphere.obj", "--attribs", "position,color", "--no-preview"}, exit_usage, {"sphere.obj", "color", "colours"}},
        {{"gim", "sphere.obj", "--sampler", "gpu"}, exit_usage, {"--sampler", "software, opengl"}},
        {{"gim", "sphere.obj", "--outputs", "images,svg"}, exit_usage, {"--outputs", "'svg'"}},
        {{"gim", "missing.obj"}, exit_input, {"missing.obj"}},
        {{"gim", "broken.obj", "--no-preview"}, exit_input, {"broken.obj"}},
        {{"gim", "fin.obj", "--no-preview"}, exit_rejected, {"fin.obj"}},
        {{"render", "sphere.obj", "--view", "diagonal"}, exit_usage, {"--view"}},
        {{"render", "sphere.obj", "--what", "texture"}, exit_usage, {"--what"}},
        {{"render", "broken.obj"}, exit_input, {"broken.obj"}},
        {{"render", "sphere.mtl.json"}, exit_input, {"sphere.mtl.json"}},
    };
    // Valid JSON with the wrong content; it is written before the snapshot and so belongs to the
    // expected files.
    write_text("sphere.mtl.json", "{\"not\": \"a gim run\"}");
    const std::vector<std::string> before = entries(dir);
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ToolRun run = run_tool(c.args, dir);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(run.err.rfind("sarnix: ", 0), 0u) << run.err;
        EXPECT_EQ(count_of(run.err, "\n"), 1) << run.err;
        for (const std::string &part : c.message) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // Compared after each case and not once at the end, so the trace names the command that
        // left a file behind.
        EXPECT_EQ(entries(dir), before);
    }
}

TEST_F(ToolGim, PatchesGetImagesOfTheirOwnOrTilesOfAnAtlas)
{
    // Two separate grids: one patch each.
    write(two_parts(), MeshFormat::obj, "parts");
    const ToolRun each = run_tool({"gim", "parts.obj", "--size", "17", "--format", "exr", "--no-preview"}, dir);
    ASSERT_EQ(each.exit_code, 0) << each.err;
    const json doc = read_json("parts-gim.json");
    ASSERT_EQ(doc["patches"], 2);
    std::vector<Floats> tiles;
    for (int k = 0; k < 2; ++k) {
        tiles.push_back(read_exr(dir / ("parts-gim-patch" + std::to_string(k) + "-position.exr")));
        ASSERT_EQ(tiles.back().problem, "") << k;
        ASSERT_EQ(tiles.back().width, 17);
    }
    // The grids lie at z = 0 and z = 2: each patch's image holds its own, the whole square of it.
    for (int k = 0; k < 2; ++k) {
        // Starting from the infinities lets the first sample replace both ends, whatever its sign.
        float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 17; ++x)
                for (int c = 0; c < 3; ++c) {
                    low[c] = std::min(low[c], tiles[k].at(x, y, c));
                    high[c] = std::max(high[c], tiles[k].at(x, y, c));
                }
        // Height is constant over each grid, so interpolation must return it unchanged and exact
        // equality is asked for. This also ties patch k to the k-th grid: 0 for the first and 2
        // for the second.
        EXPECT_EQ(low[2], 2.0f * k) << k;
        EXPECT_EQ(high[2], 2.0f * k) << k;
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(low[c], 0.0f, 1e-6) << k;
            EXPECT_NEAR(high[c], 1.0f, 1e-6) << k;
        }
    }

    const ToolRun atlas = run_tool({"gim", "parts.obj", "--size", "17", "--format", "exr", "--no-preview", "--atlas", "-o", "atlas"}, dir);
    ASSERT_EQ(atlas.exit_code, 0) << atlas.err;
    const json atlas_doc = read_json("atlas.json");
    // Two patches give two columns and one row of 17-texel tiles without a gap between them, hence
    // the 34 x 17 image checked below.
    EXPECT_EQ(atlas_doc["atlas"], (json{{"columns", 2}, {"rows", 1}, {"tile", 17}}));
    const Floats whole = read_exr(dir / "atlas-position.exr");
    ASSERT_EQ(whole.problem, "");
    ASSERT_EQ(whole.width, 34);
    ASSERT_EQ(whole.height, 17);
    // Tile k starts at column 17k, so column 0 of patch 1 is column 17 of the atlas. Both runs
    // store raw floats, which is why the samples can be compared exactly.
    for (int k = 0; k < 2; ++k)
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 17; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(whole.at(17 * k + x, y, c), tiles[k].at(x, y, c)) << k << " " << x << " " << y;
    EXPECT_FALSE(fs::exists(dir / "atlas-patch0-position.exr"));
}

// Subdivision makes three patches per triangle: many files, written whole.
TEST_F(ToolGim, ManyPatchesAreWrittenAsOneSet)
{
    write(make_cube(), MeshFormat::off, "cube");
    const ToolRun run = run_tool({"gim", "cube.off", "--cutter", "subdivision", "--size", "9", "--format", "pfm",
                                  "--no-preview", "--outputs", "images,json"},
                                 dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json doc = read_json("cube-gim.json");
    const int patches = doc["patches"].get<int>();
    EXPECT_EQ(patches, 3 * 12);
    // Each of the 36 patches has a position and a normal image; the JSON and the input mesh make
    // it 2 × 36 + 2 = 74 files.
    EXPECT_EQ(entries(dir).size(), static_cast<std::size_t>(2 * patches + 2));
    for (int k = 0; k < patches; ++k) {
        const Floats p = read_pfm(dir / ("cube-gim-patch" + std::to_string(k) + "-position.pfm"));
        ASSERT_EQ(p.problem, "") << k;
        // The cube's coordinates do not exceed 1 in size, so a texel left unfilled or badly
        // interpolated would show up as a non-finite or larger value.
        for (float v : p.values) ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 1.0f + 1e-5f) << k;
    }
}

TEST_F(ToolGim, BatchMakesAFolderOfGeometryImages)
{
    fs::create_directories(dir / "meshes");
    write(make_icosphere(2), MeshFormat::obj, "meshes/sphere");
    write(make_torus(16, 8), MeshFormat::ply, "meshes/torus");
    // The header announces three vertices and only two follow, so this one file of the batch
    // cannot be read.
    write_text("meshes/broken.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n");
    const ToolRun run = run_tool({"gim", "meshes", "-o", "images", "--jobs", "2", "--size", "17", "--no-preview"}, dir);
    // One bad file sets the exit code of the whole batch, yet the other two must still be
    // finished.
    EXPECT_EQ(run.exit_code, exit_batch_failed) << run.err;
    EXPECT_EQ(entries(dir / "images"), (std::vector<std::string>{"sphere-gim-normal.png", "sphere-gim-position.png",
                                                                  "sphere-gim.json", "torus-gim-normal.png",
                                                                  "torus-gim-position.png", "torus-gim.json"}));
    // The summary lines are counted and not compared in sequence, because two jobs may finish in
    // either order.
    EXPECT_EQ(count_of(run.out, "texels, error hausdorff"), 2) << run.out;
    EXPECT_NE(run.out.find("3 files: 2 done, 1 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("broken.off"), std::string::npos) << run.err;
}

}  // namespace
