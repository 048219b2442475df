// The sarnix command run as a user would: files in, files and exit codes out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <unistd.h>

#include "support/shape_meshes.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Adds nothing to ToolFixture; it names the suite of the plain tests and is the common base of the
// parameterized fixtures below.
struct Tool : ToolFixture {};

// --- param on every format -------------------------------------------------------------------

struct ToolFormat : Tool, ::testing::WithParamInterface<MeshFormat> {};

// Runs once per mesh format. The counts in the JSON must equal those of the mesh in memory, so a
// reader that fails to merge the repeated corners of an STL file would show up here as too many
// vertices.
TEST_P(ToolFormat, TorusFileGivesThreeConsistentFiles)
{
    const TestMesh torus = make_torus(16, 8);
    write(torus, GetParam(), "torus");
    const ToolRun run = run_tool({"param", std::string("torus.") + extension(GetParam()), "-o", "out/torus"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("wrote out/torus.obj, out/torus.svg, out/torus.json"), std::string::npos) << run.out;
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"torus.json", "torus.obj", "torus.svg"}));
    const json doc = read_json("out/torus.json");
    EXPECT_EQ(doc["format"], extension(GetParam()));
    EXPECT_EQ(doc["input"]["vertices"], torus.vertex_count());
    EXPECT_EQ(doc["input"]["faces"], torus.indices.size() / 3);
    // On a closed mesh two triangles share each edge, so there are 3 * faces / 2 edges, which is
    // half the index count. A torus of 64 faces has 192 indices and 96 edges.
    EXPECT_EQ(doc["input"]["edges"], torus.indices.size() / 2);
    EXPECT_EQ(doc["input"]["genus"], 1);
    EXPECT_EQ(doc["input"]["boundary_loops"], 0);
    EXPECT_EQ(doc["input"]["normals"], GetParam() == MeshFormat::stl);
    EXPECT_EQ(doc["patch_count"], 1);
    expect_consistent_outputs(dir / "out/torus");
    // STL files give every facet its normal, which the OBJ keeps.
    for (const ObjGroup &g : read_obj(dir / "out/torus.obj"))
        EXPECT_EQ(g.normals.size(), GetParam() == MeshFormat::stl ? g.positions.size() : 0u);
    // A closed surface has no boundary of its own: every boundary line is one side of a cut.
    const auto colours = line_colours(read_file(dir / "out/torus.svg"));
    // Black is the colour of the mesh's own boundary, as the disk test below relies on. Its
    // absence, together with at least one other colour, shows that the layout was cut open.
    EXPECT_EQ(colours.count("#000000"), 0u);
    EXPECT_FALSE(colours.empty());
    // The two sides of a cut share one colour and are made of the same edges, so an odd count
    // would mean that a side lost or gained a line.
    for (const auto &[colour, lines] : colours) EXPECT_EQ(lines % 2, 0) << colour;
}

INSTANTIATE_TEST_SUITE_P(Formats, ToolFormat,
                         ::testing::Values(MeshFormat::obj, MeshFormat::off, MeshFormat::ply, MeshFormat::stl),
                         [](const auto &info) { return std::string(extension(info.param)); });

TEST_F(Tool, GltfSphereKeepsItsNormals)
{
    const TestMesh sphere = make_icosphere(2);
    std::vector<float> normals;
    // The sphere is centred on the origin, so a vertex's position divided by its length is its
    // exact normal. The same formula serves as the reference for the output further down.
    for (unsigned v = 0; v < sphere.vertex_count(); ++v) {
        const float *p = &sphere.positions[3 * v];
        const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        normals.insert(normals.end(), {p[0] / length, p[1] / length, p[2] / length});
    }
    write_mesh_file(sphere, MeshFormat::gltf, dir / "sphere.gltf", {}, normals);
    const ToolRun run = run_tool({"param", "sphere.gltf", "-q"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json doc = read_json("sphere-param.json");
    EXPECT_EQ(doc["format"], "gltf");
    EXPECT_EQ(doc["input"]["vertices"], sphere.vertex_count());
    EXPECT_EQ(doc["input"]["genus"], 0);
    EXPECT_TRUE(doc["input"]["normals"].get<bool>());
    expect_consistent_outputs(dir / "sphere-param");
    // Vertices along the cut appear more than once in the output, so input indices no longer
    // apply. Each normal is checked against the position written beside it instead.
    for (const ObjGroup &g : read_obj(dir / "sphere-param.obj")) {
        // The loop below reads normals with the index of the positions, so a shorter normal array
        // has to stop the test here.
        ASSERT_EQ(g.normals.size(), g.positions.size());
        for (std::size_t v = 0; v < g.positions.size(); v += 3) {
            const float *p = &g.positions[v], *n = &g.normals[v];
            const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // The tolerance leaves room for rounding when the floats pass through text.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(n[c], p[c] / length, 1e-5f);
        }
    }
    const ToolRun info = run_tool({"info", "sphere.gltf"}, dir);
    EXPECT_NE(info.out.find("attributes: positions, normals\n"), std::string::npos) << info.out;
}

TEST_F(Tool, OutputNamesFollowTheOption)
{
    write(make_torus(12, 6), MeshFormat::obj, "torus");
    // The option "existing" has no trailing slash and counts as a directory because it is one
    // already, whereas "results/" is recognized by its slash and created by the tool.
    fs::create_directory(dir / "existing");
    const struct {
        const char *option;
        const char *prefix;
    } cases[] = {
        {nullptr, "torus-param"},          // default: next to where the command runs
        {"results/", "results/torus-param"},  // a new directory
        {"existing", "existing/torus-param"},
        {"named.obj", "named"},            // an output extension is not doubled
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        std::vector<std::string> args{"param", "torus.obj"};
        // A null option leaves -o out altogether, which is how the default name is tested.
        if (c.option) args.insert(args.end(), {"-o", c.option});
        const ToolRun run = run_tool(args, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        for (const char *ext : {".obj", ".svg", ".json"}) EXPECT_TRUE(fs::exists(dir / (std::string(c.prefix) + ext)));
    }
}

// --- every method and cutter -----------------------------------------------------------------

struct ToolMethod : Tool, ::testing::WithParamInterface<const char *> {};

// Runs once per method. The grid is already a disk, so no cutter has work to do and a failure
// points to the method itself.
TEST_P(ToolMethod, DiskIsParameterizedIntoTheSquare)
{
    write(make_grid(6, 6), MeshFormat::obj, "disk");
    const ToolRun run = run_tool({"param", "disk.obj", "--method", GetParam(), "-o", "layout"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json doc = read_json("layout.json");
    EXPECT_EQ(doc["settings"]["method"], GetParam());
    EXPECT_EQ(doc["input"]["boundary_loops"], 1);
    EXPECT_EQ(doc["input"]["genus"], 0);
    expect_consistent_outputs(dir / "layout");
    // A disk needs no cut: its boundary is the mesh's own.
    const auto colours = line_colours(read_file(dir / "layout.svg"));
    // Besides ruling out cut lines, this makes sure that at() below has a colour to find if that
    // colour is black.
    ASSERT_EQ(colours.size(), 1u);
    // A 6 by 6 grid has 4 * 6 = 24 boundary edges. The check is a lower bound, so a boundary drawn
    // in shorter pieces also passes.
    EXPECT_GE(colours.at("#000000"), 24);
}

INSTANTIATE_TEST_SUITE_P(Methods, ToolMethod,
                         ::testing::Values("tutte-barycentric", "shape-preserving", "discrete-harmonic", "mean-value",
                                           "discrete-authalic", "intrinsic", "stretch-minimizing", "tessel"),
                         [](const auto &info) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // so "mean-value" has to become "mean_value".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(Tool, FromAttribCutsAlongTheFileTextureSeams)
{
    const TestMesh grid = make_grid(4, 4);
    std::vector<float> uv;
    // Each vertex takes its x and y as its one texture coordinate pair. With a single pair per
    // vertex there is no seam, so from-attrib has nothing to cut along and the patch count stays
    // 1.
    for (unsigned v = 0; v < grid.vertex_count(); ++v) uv.insert(uv.end(), {grid.positions[3 * v], grid.positions[3 * v + 1]});
    write(grid, MeshFormat::obj, "textured", uv);
    const ToolRun run = run_tool({"param", "textured.obj", "--method", "from-attrib"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json doc = read_json("textured-param.json");
    EXPECT_TRUE(doc["input"]["texcoords"].get<bool>());
    EXPECT_EQ(doc["patch_count"], 1);
    expect_consistent_outputs(dir / "textured-param");
    // The file's own texture coordinates travel along in the OBJ.
    EXPECT_NE(read_file(dir / "textured-param.obj").find("\n#tc "), std::string::npos);
    // The info command has to notice the coordinates on its own, since it gets no --method option
    // that asks for them.
    const ToolRun info = run_tool({"info", "textured.obj"}, dir);
    EXPECT_NE(info.out.find("attributes: positions, texture coordinates\n"), std::string::npos) << info.out;
}

struct ToolSubdivision : Tool, ::testing::WithParamInterface<int> {};

// The parameter is the number of iterations. It must refine the patches without changing how many
// there are.
TEST_P(ToolSubdivision, TorusBecomesThreePatchesPerTriangle)
{
    const TestMesh torus = make_torus(6, 4);
    write(torus, MeshFormat::off, "torus");
    const ToolRun run = run_tool({"param", "torus.off", "--cutter", "subdivision", "--iterations",
                                  std::to_string(GetParam()), "--method", "mean-value"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json doc = read_json("torus-param.json");
    EXPECT_EQ(doc["settings"]["cutter"], "subdivision");
    EXPECT_EQ(doc["settings"]["subdivision_iterations"], GetParam());
    // The product is formed first: 48 triangles have 144 indices, and 3 * 144 / 3 gives 144
    // patches, three for each triangle.
    EXPECT_EQ(doc["patch_count"], 3 * torus.indices.size() / 3);
    // Every iteration after the first doubles the quads along a patch side: 1 for one iteration, 2
    // for two.
    const long quads_per_side = 1L << (GetParam() - 1);
    // A patch holds at least quads_per_side squared quads of two triangles each. Two iterations on
    // 144 patches therefore need 144 * 2 * 2 * 2 = 1152 faces or more.
    EXPECT_GE(doc["faces"].get<long>(), doc["patch_count"].get<long>() * 2 * quads_per_side * quads_per_side);
    expect_consistent_outputs(dir / "torus-param");
}

INSTANTIATE_TEST_SUITE_P(Iterations, ToolSubdivision, ::testing::Values(1, 2));

// --- settings reach the library --------------------------------------------------------------

struct SettingCase {
    // Options added to a plain param run; an empty list checks a default.
    std::vector<std::string> args;
    // Name of the entry under "settings" in the written JSON.
    const char *key;
    // Kept as JSON so that text, numbers and booleans go through one comparison: false matches a
    // JSON false but not the string "off" given on the command line.
    json value;
};

TEST_F(Tool, SettingsAreReadBackFromTheLibrary)
{
    // The default method depends on the cutter. It is tessel for the initial cutter, but tessel
    // needs a single patch, so choosing subdivision alone must switch it to stretch-minimizing.
    const SettingCase cases[] = {
        {{"--metric", "max"}, "metric", "max"},
        {{"--metric", "combined"}, "metric", "combined"},
        {{"--initial", "discrete-harmonic"}, "initial", "discrete-harmonic"},
        {{"--stretch-weight", "0.5"}, "stretch_weight", 0.5},
        {{"--resolution", "17"}, "resolution", 17},
        {{"--solver", "gmres"}, "solver", "gmres"},
        {{"--multithreading", "off"}, "multithreading", false},
        {{}, "method", "tessel"},
        {{"--cutter", "subdivision"}, "method", "stretch-minimizing"},
        {{}, "resolution", 33},
        {{}, "cutter", "initial"},
        {{}, "multithreading", true},
    };
    write(make_torus(12, 6), MeshFormat::ply, "torus");
    // All runs write to the same torus-param files. The exit code is asserted before the JSON is
    // read, so a failed run cannot pass on the settings its predecessor left behind.
    for (const SettingCase &c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<std::string> args{"param", "torus.ply", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = run_tool(args, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_json("torus-param.json")["settings"][c.key], c.value);
        expect_consistent_outputs(dir / "torus-param");
    }
}

// --- maps not fit for use --------------------------------------------------------------------

// A closed body with four tubes five to ten body radii long, in random vertex order.
TestMesh long_tubes() { return make_tubed_sphere(4, {17, 23, 30, 33}, 1, Irregularity{1}); }

// Long tubes are hard to flatten: the next test gives the same mesh to tutte-barycentric and
// expects a faulty map. Here the default method must open them without a fold and without a
// warning.
TEST_F(Tool, DefaultRunOpensLongTubesIntoAFoldFreeMap)
{
    write(long_tubes(), MeshFormat::obj, "tubes");
    const ToolRun run = run_tool({"param", "tubes.obj"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const json doc = read_json("tubes-param.json");
    EXPECT_EQ(doc["settings"]["method"], "tessel");
    EXPECT_EQ(doc["folded_faces"], 0);
    EXPECT_EQ(doc["degenerate_faces"], 0);
    // An infinite stretch is written as a string, on which get<double>() throws, so this line also
    // requires a finite figure.
    EXPECT_LT(doc["stretch"]["rms"].get<double>(), 5.0);
    EXPECT_GT(doc["patches"][0]["sides"].get<int>(), 2);  // the slits into the tubes
    expect_consistent_outputs(dir / "tubes-param");
}

// A faulty map is still a result. The tool writes all its files, warns, and ends with a status
// that differs from 0 so that scripts notice. The faults it reports must agree with a recount from
// the OBJ.
TEST_F(Tool, FaultyMapIsWrittenWithAWarningAndItsOwnExitStatus)
{
    write(long_tubes(), MeshFormat::obj, "tubes");
    const ToolRun run = run_tool({"param", "tubes.obj", "--method", "tutte-barycentric"}, dir);
    ASSERT_EQ(run.exit_code, exit_faulty_map) << run.err;
    EXPECT_NE(run.err.find("sarnix: warning: tubes.obj:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("try --method tessel"), std::string::npos) << run.err;
    // A single newline means that the warning and its advice to try tessel share one line.
    EXPECT_EQ(count_of(run.err, "\n"), 1) << run.err;
    // The figures are infinite and say so in words, on the console and in the files.
    EXPECT_NE(run.out.find("stretch max infinite, rms infinite, combined infinite"), std::string::npos) << run.out;
    // The comma in "inf," matters: the bare letters would also match the wanted word "infinite".
    for (const char *number_text : {"inf,", "nan", "null"})
        EXPECT_EQ(run.out.find(number_text), std::string::npos) << number_text;
    // JSON has no number for infinity, so the file carries the word as a string.
    const json doc = read_json("tubes-param.json");
    // Which kind of fault appears is left open, since a collapsed tube may give folded or
    // degenerate faces; at least one of either must be there.
    EXPECT_GT(doc["folded_faces"].get<long>() + doc["degenerate_faces"].get<long>(), 0);
    EXPECT_EQ(doc["stretch"]["rms"], "infinite");
    const auto groups = read_obj(dir / "tubes-param.obj");
    // Asserted because groups[0] is read next, and because the figures of patch 0 can be compared
    // with one group only if there is no other.
    ASSERT_EQ(groups.size(), 1u);
    const auto [folded, degenerate] = map_faults(groups[0]);
    EXPECT_EQ(doc["patches"][0]["folded_faces"].get<long>(), folded);
    EXPECT_EQ(doc["patches"][0]["degenerate_faces"].get<long>(), degenerate);
    EXPECT_NE(read_file(dir / "tubes-param.svg").find("stretch max infinite"), std::string::npos);
}

TEST_F(Tool, ResolutionFollowsTheSidesOfTheCut)
{
    // The genus-3 slab's cut has more than 16 sides: at resolution 33 some would get a single
    // interval. Too low a resolution names the sides and the smallest one that fits.
    write(make_holed_slab(3), MeshFormat::off, "slab");
    ToolRun run = run_tool({"param", "slab.off", "-q"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    json doc = read_json("slab-param.json");
    const int sides = doc["patches"][0]["sides"].get<int>();
    // The rest of the test rests on this: with 16 sides or fewer the default resolution would not
    // have to rise.
    ASSERT_GT(sides, 16);
    // The automatic choice goes from 33 to 65 samples, which doubles the intervals along an edge
    // of the square from 32 to 64.
    EXPECT_EQ(doc["settings"]["resolution"], 65);
    // Subdivision splits the slab into many patches in place of one with a long cut, so the usual
    // 33 is enough again.
    run = run_tool({"param", "slab.off", "-q", "--cutter", "subdivision", "-o", "quads"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_json("quads.json")["settings"]["resolution"], 33);

    // A resolution given by the user is not raised silently; when it is too low the run fails and
    // names one that works.
    run = run_tool({"param", "slab.off", "--resolution", "3", "-o", "low"}, dir);
    ASSERT_EQ(run.exit_code, exit_param_failed);
    const std::string says = " sides, too many for --resolution 3, the smallest that fits is ";
    const std::size_t at = run.err.find(says);
    ASSERT_NE(at, std::string::npos) << run.err;
    // The side count stands just before the phrase. Here at points to the blank in front of
    // "sides", so searching back from at - 1 finds the blank before the number, and one past that
    // is its first digit.
    const std::size_t count_start = run.err.rfind(' ', at - 1) + 1;
    // A grid of 3 by 3 samples has 4 * 2 = 8 intervals on its border, so at most 8 sides could
    // have one each.
    EXPECT_GT(std::stoi(run.err.substr(count_start, at - count_start)), 8);
    // stoi stops at the first character that is no digit, so whatever follows the number in the
    // message does no harm.
    const std::string fits = std::to_string(std::stoi(run.err.substr(at + says.size())));
    EXPECT_EQ(run_tool({"param", "slab.off", "-q", "--resolution", fits, "-o", "fits"}, dir).exit_code, 0);
    // The suggested value works and the one below it does not, so the message names the exact
    // limit and not just a value that happens to fit.
    const std::string below = std::to_string(std::stoi(fits) - 1);
    EXPECT_EQ(run_tool({"param", "slab.off", "-q", "--resolution", below, "-o", "below"}, dir).exit_code,
              exit_param_failed);
}

// --- info ------------------------------------------------------------------------------------

struct InfoCase {
    // Serves as the file name as well as the trace text, so it must be unique within the table.
    const char *name;
    TestMesh mesh;
    // Lines the output must contain, in any order; counts not listed are not checked.
    std::vector<std::string> lines;
};

TEST_F(Tool, InfoCountsBoundariesAndGenus)
{
    // The figures can be checked by hand. The torus has 32 - 96 + 64 = 0, which means genus 1. The
    // 2 by 3 grid has 3 * 4 = 12 vertices, 2 * 2 * 3 = 12 faces and 2 * (2 + 3) = 10 boundary
    // edges.
    const InfoCase cases[] = {
        {"torus", make_torus(8, 4), {"vertices: 32", "edges: 96", "faces: 64", "boundary loops: 0", "genus: 1"}},
        {"sphere", make_icosphere(1), {"vertices: 42", "faces: 80", "boundary loops: 0", "genus: 0"}},
        {"slab", make_holed_slab(3), {"components: 1", "boundary loops: 0", "genus: 3"}},
        {"disk", make_grid(2, 3),
         {"vertices: 12", "faces: 12", "components: 1", "boundary edges: 10", "boundary loops: 1", "genus: 0"}},
        {"holes", make_perforated_grid(), {"boundary loops: 3", "genus: 0"}},
        {"parts", two_parts(), {"components: 2", "boundary loops: 2", "genus: 0"}},
    };
    for (const InfoCase &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.mesh, MeshFormat::off, c.name);
        const ToolRun run = run_tool({"info", std::string(c.name) + ".off"}, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // The added newline pins the end of the line, so "genus: 1" does not match a line that
        // says "genus: 10".
        for (const std::string &line : c.lines) EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << run.out;
    }
    // Uses the torus.off that the loop wrote. A ring of radius 1 with a tube of radius 0.25
    // reaches 1 + 0.25 = 1.25 in x and y and 0.25 in z.
    const ToolRun run = run_tool({"info", "torus.off"}, dir);
    EXPECT_NE(run.out.find("bounding box: -1.25 -1.25 -0.25 to 1.25 1.25 0.25"), std::string::npos) << run.out;
}

// --- errors ----------------------------------------------------------------------------------

struct ErrorCase {
    const char *what;
    // The whole command line after the program name; an empty list runs the bare command.
    std::vector<std::string> args;
    int exit_code;
    std::vector<const char *> message;  // parts of the one line on standard error
};

// First builds a directory of inputs, good and bad, then runs every case in it. As no run may add
// a file, the cases do not affect one another and can be reordered freely.
TEST_F(Tool, EachBadInputEndsWithOneLineAndNoFiles)
{
    // The one sound mesh: the cases about options use it so that the error can come from nothing
    // but the option.
    write(make_torus(8, 4), MeshFormat::obj, "torus");
    write(make_edge_fan(), MeshFormat::obj, "fin");
    write(make_bowtie(), MeshFormat::ply, "bowtie");
    write(make_flipped_grid(), MeshFormat::off, "flipped");
    // The sound grid comes first and the fan second, which is why the message must name component
    // 1 of 0 to 1.
    write(side_by_side({make_grid(3, 3), make_edge_fan()}), MeshFormat::stl, "parts");
    const TestMesh grid = make_grid(3, 3);
    // All vertices share the point (0.5, 0.5). The coordinates are present, so from-attrib accepts
    // the file, but the patch has no area there and cannot cover the unit square.
    write(grid, MeshFormat::obj, "flat", std::vector<float>(2 * grid.vertex_count(), 0.5f));
    // The stream is a temporary that closes at the end of the statement, so the contents are on
    // disk before any run. The same goes for the files below.
    std::ofstream(dir / "garbage.ply") << "ply\nthis is not a ply header\n";
    std::ofstream(dir / "notes.xyz") << "nothing a mesh reader knows\n";
    // Headers announcing far more elements than the file holds, and an OFF file whose face lines
    // run out before its count.
    std::ofstream(dir / "huge.off") << "OFF\n4000000000 12 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    // The count follows OFF without a blank and has too many digits for a 64-bit integer.
    std::ofstream(dir / "glued.off") << "OFF99999999999999999999999999\n8 1 0\n";
    std::ofstream(dir / "huge.ply") << "ply\nformat ascii 1.0\nelement vertex 3000000000\nproperty float x\n"
                                       "property float y\nproperty float z\nelement face 1\n"
                                       "property list uchar int vertex_indices\nend_header\n0 0 0\n";
    // Breaks off after the format line, with neither a newline nor end_header.
    std::ofstream(dir / "open.ply") << "ply\nformat ascii 1.0";
    // The misspelt property is the fifth line, the number the expected message gives.
    std::ofstream(dir / "junk.ply") << "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\n"
                                       "pzoperty float y\nproperty float z\nend_header\n";
    {
        // The block closes the stream, and so flushes it, before the tool reads the file.
        std::ofstream cube(dir / "short.off");
        // Announces 9 vertices but lists 8, so the first face line is used up as the ninth vertex.
        // The file has 8 + 12 = 20 element lines where 21 are promised, and it ends one short.
        cube << "OFF\n9 12 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
        for (const char *face : {"0 2 3", "0 3 1", "4 5 7", "4 7 6", "0 1 5", "0 5 4", "2 6 7", "2 7 3", "0 4 6",
                                 "0 6 2", "1 3 7", "1 7 5"})
            cube << "3 " << face << "\n";
    }
    std::ofstream(dir / "empty.obj");
    // A directory named like a mesh: the tool must look at what the path is and not just at its
    // extension.
    fs::create_directory(dir / "folder.obj");
    // The exit codes tell the stages apart: reading the input, the library refusing the mesh, the
    // parameterization failing, wrong usage, and writing the output. Most usage cases name a sound
    // mesh, so the status cannot come from an earlier stage.
    const ErrorCase cases[] = {
        {"missing", {"param", "nowhere.obj"}, exit_input, {"nowhere.obj: no such file"}},
        {"directory without meshes", {"param", "folder.obj"}, exit_input, {"folder.obj: holds no mesh files"}},
        {"info of a directory", {"info", "folder.obj"}, exit_input, {"folder.obj: is a directory"}},
        {"empty", {"param", "empty.obj"}, exit_input, {"empty.obj: is empty"}},
        {"unreadable", {"param", "garbage.ply"}, exit_input, {"garbage.ply: cannot be read as ply"}},
        {"unknown format", {"param", "notes.xyz"}, exit_input, {"notes.xyz: unknown mesh format 'xyz'"}},
        {"OFF counts beyond the file", {"info", "huge.off"}, exit_input,
         {"huge.off: announces 4000000000 elements, more than its"}},
        {"OFF count glued to its keyword", {"info", "glued.off"}, exit_input, {"glued.off: announces 9999"}},
        {"PLY count beyond the file", {"param", "huge.ply"}, exit_input, {"huge.ply: announces 3000000000"}},
        {"OFF lines fewer than its counts", {"info", "short.off"}, exit_input, {"short.off: ends after"}},
        {"PLY header without its end", {"info", "open.ply"}, exit_input, {"open.ply: cannot be read as ply"}},
        {"PLY header line of no kind", {"info", "junk.ply"}, exit_input,
         {"junk.ply: cannot be read as ply: line 5: 'pzoperty float y' is not a header line"}},
        {"edge of three", {"param", "fin.obj"}, exit_rejected,
         {"fin.obj: mesh rejected by the library: non-manifold mesh", "shared by more than two triangles"}},
        {"vertex of two fans", {"param", "bowtie.ply"}, exit_rejected,
         {"bowtie.ply: mesh rejected by the library: non-manifold mesh", "share no edge"}},
        {"inconsistent orientation", {"param", "flipped.off"}, exit_rejected,
         {"flipped.off: mesh rejected by the library", "not consistently oriented"}},
        {"a bad component", {"param", "parts.stl"}, exit_rejected,
         {"parts.stl: component 1 (of 0 to 1): mesh rejected by the library: non-manifold mesh",
          "--skip-bad-components leaves it out"}},
        {"coordinates that are no square", {"param", "flat.obj", "--method", "from-attrib"}, exit_param_failed,
         {"flat.obj: 1 of 1 patches got no parameterization (patch 0)", "onto the unit square"}},
        {"info of a rejected mesh", {"info", "fin.obj"}, exit_rejected, {"fin.obj: mesh rejected by the library"}},
        {"resolution too small", {"param", "torus.obj", "--resolution", "1"}, exit_usage,
         {"--resolution", "'1' is out of range"}},
        {"resolution not a number", {"param", "torus.obj", "--resolution", "fine"}, exit_usage,
         {"--resolution", "'fine' is not a whole number"}},
        {"stretch weight above 1", {"param", "torus.obj", "--stretch-weight", "1.01"}, exit_usage,
         {"--stretch-weight", "out of range"}},
        {"stretch weight nan", {"param", "torus.obj", "--stretch-weight", "nan"}, exit_usage,
         {"--stretch-weight", "'nan'"}},
        {"no iterations", {"param", "torus.obj", "--cutter", "subdivision", "--iterations", "0"}, exit_usage,
         {"--iterations", "out of range"}},
        {"iterations without subdivision", {"param", "torus.obj", "--iterations", "2"}, exit_usage,
         {"--iterations: applies only to --cutter subdivision"}},
        {"unknown method", {"param", "torus.obj", "--method", "magic"}, exit_usage,
         {"--method", "'magic' is not one of", "stretch-minimizing"}},
        {"initial that cannot start", {"param", "torus.obj", "--initial", "intrinsic"}, exit_usage,
         {"--initial", "'intrinsic' is not one of"}},
        {"unknown cutter", {"param", "torus.obj", "--cutter", "scissors"}, exit_usage, {"--cutter", "'scissors'"}},
        {"unknown metric", {"param", "torus.obj", "--metric", "l2"}, exit_usage, {"--metric", "'l2'"}},
        {"unknown solver", {"param", "torus.obj", "--solver", "cg"}, exit_usage, {"--solver", "'cg'"}},
        {"multithreading", {"param", "torus.obj", "--multithreading", "maybe"}, exit_usage, {"--multithreading"}},
        {"tessel of many patches", {"param", "torus.obj", "--method", "tessel", "--cutter", "subdivision"},
         exit_usage, {"--method tessel: needs a mesh cut into one patch"}},
        {"from-attrib without coordinates", {"param", "torus.obj", "--method", "from-attrib"}, exit_usage,
         {"torus.obj: --method from-attrib needs texture coordinates"}},
        {"output over the input", {"param", "torus.obj", "-o", "torus"}, exit_usage, {"torus.obj: is the input file"}},
        {"output under a file", {"param", "torus.obj", "-o", "torus.obj/out"}, exit_output,
         {"torus.obj/out.obj: cannot be written"}},
        {"no jobs", {"param", "torus.obj", "fin.obj", "--jobs", "0"}, exit_usage, {"--jobs", "'0' is out of range"}},
        {"no mesh", {"param"}, exit_usage, {"MESH is required"}},
        {"no subcommand", {}, exit_usage, {"subcommand"}},
    };
    // Taken after all inputs exist, so any difference later is a file that a run added or removed.
    const auto before = entries(dir);
    // The listing shows names alone and would miss an input overwritten in place, so the text of
    // torus.obj is kept as well. The case that sends the output to "torus" is the one that could
    // replace it.
    const std::string torus_text = read_file(dir / "torus.obj");
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = run_tool(c.args, dir);
        // These checks do not abort, so one wrong message leaves the remaining cases running; the
        // trace tells which case failed.
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("sarnix: ", 0), 0u) << run.err;
        for (const char *part : c.message) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(entries(dir), before);
    }
    EXPECT_EQ(read_file(dir / "torus.obj"), torus_text);
}

// --- demo, help, progress --------------------------------------------------------------------

TEST_F(Tool, DemoWritesItsFilesAndSaysWhere)
{
    // The demo takes no mesh, and the directory "here" does not exist yet, so the tool has to
    // create it.
    const ToolRun run = run_tool({"demo", "-o", "here"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("wrote here/double-torus.obj, here/double-torus.svg, here/double-torus.json"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(entries(dir / "here"),
              (std::vector<std::string>{"double-torus.json", "double-torus.obj", "double-torus.svg"}));
    const json doc = read_json("here/double-torus.json");
    EXPECT_EQ(doc["input"]["genus"], 2);
    EXPECT_EQ(doc["input"]["boundary_loops"], 0);
    EXPECT_EQ(doc["input"]["components"], 1);
    // The bounds keep the built-in shape fine enough to look round and small enough for a quick
    // run, without tying the test to an exact count.
    EXPECT_GE(doc["input"]["faces"].get<int>(), 2000);
    EXPECT_LE(doc["input"]["faces"].get<int>(), 5000);
    expect_consistent_outputs(dir / "here/double-torus");
}

TEST_F(Tool, EverySubcommandHasHelp)
{
    for (const char *command : {"info", "param", "demo"}) {
        SCOPED_TRACE(command);
        const ToolRun run = run_tool({command, "--help"}, dir);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.out.find(command), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("--help"), std::string::npos);
        // Asking for help must leave the directory as empty as it was.
        EXPECT_EQ(entries(dir), std::vector<std::string>{});
    }
    // A fixed list on purpose: the manual test below takes its names from the help itself and
    // would not notice an option that vanished from it.
    const ToolRun run = run_tool({"param", "--help"}, dir);
    for (const char *option : {"--cutter", "--iterations", "--method", "--initial", "--metric", "--stretch-weight",
                               "--resolution", "--solver", "--multithreading", "--quiet", "--output"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

// The manual page keeps up with the tool: every subcommand, option and option value the help
// lists is named there.
bool name_char(char c)
{
    // Capitals, digits and punctuation end a name, so a value placeholder after an option is not
    // taken in.
    return (c >= 'a' && c <= 'z') || c == '-';
}

// The options of a help text ("-o", "--cutter") and the values it lists in parentheses
// ("(initial, subdivision)").
std::vector<std::string> help_names(const std::string &help)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < help.size(); ++i) {
        // An option starts the text or follows a blank or comma. The hyphen inside "mean-value"
        // follows a letter and is passed over.
        const bool after_separator = i == 0 || help[i - 1] == ' ' || help[i - 1] == ',';
        // Index of the first character after one or two dashes; it must be a small letter, so a
        // lone dash or a negative number is no option.
        const std::size_t letters = i + (help.compare(i, 2, "--") == 0 ? 2 : 1);
        if (after_separator && help[i] == '-' && letters < help.size() && help[letters] >= 'a' && help[letters] <= 'z') {
            std::size_t end = letters;
            while (end < help.size() && name_char(help[end])) ++end;
            names.push_back(help.substr(i, end - i));
            // The loop adds one, so this resumes exactly at end. In "-o,--output" the name "-o"
            // ends at 2, the comma is looked at next, and "--output" is found at 3.
            i = end - 1;
        }
    }
    // Second pass, over the parentheses: reads words joined by a comma and a blank until something
    // else comes.
    for (std::size_t open = help.find('('); open != std::string::npos; open = help.find('(', open + 1)) {
        std::vector<std::string> words;
        std::size_t at = open + 1;
        for (;;) {
            const std::size_t start = at;
            while (at < help.size() && name_char(help[at])) ++at;
            if (at == start) break;
            words.push_back(help.substr(start, at - start));
            if (help.compare(at, 2, ", ") != 0) break;
            at += 2;
        }
        // Two words and a closing parenthesis make a list of values. "(initial, subdivision)" adds
        // both, while "(default)" has one word and "(for closed meshes)" stops at a blank, so
        // remarks like these add nothing.
        if (words.size() >= 2 && at < help.size() && help[at] == ')') names.insert(names.end(), words.begin(), words.end());
    }
    return names;
}

TEST_F(Tool, ManualNamesEveryOptionAndValueOfTheHelp)
{
    std::string manual = read_file(SARNIX_MANUAL);
    ASSERT_FALSE(manual.empty());
    // Manual sources write a literal hyphen as a backslash and a hyphen. Erasing the backslash
    // leaves the hyphen at the same index, where the search goes on, so "\-\-method" becomes
    // "--method" and can be compared with the help.
    for (std::size_t at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at))
        manual.erase(at, 1);
    for (const char *command : {"info", "param", "demo"}) {
        const ToolRun run = run_tool({command, "--help"}, dir);
        ASSERT_EQ(run.exit_code, 0);
        EXPECT_NE(manual.find(std::string(".B sarnix ") + command), std::string::npos) << command;
        const std::vector<std::string> names = help_names(run.out);
        // Without a name the loop below would check nothing and pass, so an empty result has to
        // fail here.
        EXPECT_GE(names.size(), 1u) << run.out;
        // A plain substring search: it proves that the name occurs in the manual, not that it
        // stands under this command.
        for (const std::string &name : names)
            EXPECT_NE(manual.find(name), std::string::npos) << command << ": " << name;
    }
}

TEST_F(Tool, ProgressShowsOnlyOnATerminalAndNotWhenQuiet)
{
    write(make_torus(16, 8), MeshFormat::obj, "torus");
    // The last argument puts the run on a terminal; the piped run at the end leaves it out and
    // must keep standard error empty.
    const ToolRun shown = run_tool({"param", "torus.obj"}, dir, true);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.err.find("parameterizing"), std::string::npos) << shown.err;
    EXPECT_NE(shown.out.find("wrote"), std::string::npos);
    // Quiet wins over the terminal: neither progress nor the report of written files may appear.
    const ToolRun quiet = run_tool({"param", "torus.obj", "--quiet"}, dir, true);
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
    // An error replaces the progress line instead of running on from it.
    write(make_edge_fan(), MeshFormat::obj, "fin");
    const ToolRun failed = run_tool({"param", "fin.obj"}, dir, true);
    EXPECT_EQ(failed.exit_code, exit_rejected);
    const std::size_t message = failed.err.find("sarnix: fin.obj");
    ASSERT_NE(message, std::string::npos) << failed.err;
    // The four bytes are a carriage return and the escape sequence that erases to the end of the
    // line. They must come right before the message unless it is the first thing written;
    // otherwise remains of the progress text would share its line.
    EXPECT_TRUE(message == 0 || failed.err.compare(message - 4, 4, "\r\033[K") == 0) << failed.err;
    const ToolRun piped = run_tool({"param", "torus.obj"}, dir);
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    expect_consistent_outputs(dir / "torus-param");
}

}  // namespace
