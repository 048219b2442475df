// The sarnix command run as a user would: files in, files and exit codes out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <unistd.h>

#include "support/shape_meshes.h"
#include "tool_test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int exit_usage = 2, exit_input = 3, exit_rejected = 4, exit_param_failed = 5, exit_output = 6;

struct Tool : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/') c = '_';
        dir = fs::temp_directory_path() / ("sarnix-tool-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const TestMesh &mesh, MeshFormat format, const std::string &stem = "mesh",
                   const std::vector<float> &texcoords = {})
    {
        const fs::path path = dir / (stem + "." + extension(format));
        write_mesh_file(mesh, format, path, texcoords);
        return path;
    }
    json read_json(const std::string &name) { return json::parse(read_file(dir / name)); }
};

// Two separate grids.
TestMesh two_parts()
{
    TestMesh a = make_grid(3, 3), b = make_grid(3, 3);
    const unsigned offset = a.vertex_count();
    for (std::size_t i = 2; i < b.positions.size(); i += 3) b.positions[i] = 2.0f;
    a.positions.insert(a.positions.end(), b.positions.begin(), b.positions.end());
    for (unsigned i : b.indices) a.indices.push_back(i + offset);
    return a;
}

long count_of(const std::string &text, const std::string &part)
{
    long n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::size_t line_count(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Checks the three files of a run against each other: the OBJ's groups against the JSON's
// patches, coordinates inside the unit square, the stretch figures against a computation from
// the OBJ's positions and coordinates, and the SVG for well-formed XML.
// Folded and zero-area triangles of a written patch, from its texture coordinates; folded
// against the orientation most of the patch's area has.
std::pair<long, long> map_faults(const ObjGroup &g)
{
    std::vector<double> doubled;
    double total = 0.0;
    for (std::size_t f = 0; f + 2 < g.corners.size(); f += 3) {
        const float *a = &g.texcoords[2 * g.corners[f]], *b = &g.texcoords[2 * g.corners[f + 1]],
                    *c = &g.texcoords[2 * g.corners[f + 2]];
        doubled.push_back((double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(c[0]) - a[0]) * (double(b[1]) - a[1]));
        total += doubled.back();
    }
    long folded = 0, degenerate = 0;
    for (double d : doubled) {
        folded += total >= 0.0 ? d < 0.0 : d > 0.0;
        degenerate += d == 0.0;
    }
    return {folded, degenerate};
}

void expect_consistent_outputs(const fs::path &prefix)
{
    const json doc = json::parse(read_file(prefix.string() + ".json"));
    const auto groups = read_obj(prefix.string() + ".obj");
    ASSERT_EQ(groups.size(), doc["patch_count"].get<std::size_t>());
    ASSERT_EQ(doc["patches"].size(), groups.size());
    long faces = 0, folded_total = 0, degenerate_total = 0;
    std::vector<PatchStretch> figures;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const ObjGroup &g = groups[i];
        const json &p = doc["patches"][i];
        SCOPED_TRACE("patch " + std::to_string(i));
        EXPECT_EQ(g.name, "patch_" + std::to_string(p["index"].get<int>()));
        EXPECT_EQ(g.corners.size(), 3 * p["faces"].get<std::size_t>());
        EXPECT_EQ(g.positions.size(), 3 * p["exported_vertices"].get<std::size_t>());
        EXPECT_EQ(g.texcoords.size(), 2 * p["exported_vertices"].get<std::size_t>());
        EXPECT_GE(p["exported_vertices"].get<long>(), p["param_vertices"].get<long>());
        for (float t : g.texcoords) {
            EXPECT_GE(t, 0.0f);
            EXPECT_LE(t, 1.0f);
        }
        for (long c : g.corners) ASSERT_LT(static_cast<std::size_t>(c), g.positions.size() / 3);
        faces += static_cast<long>(g.corners.size() / 3);
        const auto [folded, degenerate] = map_faults(g);
        EXPECT_EQ(p["folded_faces"].get<long>(), folded);
        EXPECT_EQ(p["degenerate_faces"].get<long>(), degenerate);
        folded_total += folded;
        degenerate_total += degenerate;
        figures.push_back(patch_stretch(g));
        const Stretch s = normalized(figures.back());
        EXPECT_NEAR(p["stretch"]["max"].get<double>(), s.max, 1e-3 * s.max);
        EXPECT_NEAR(p["stretch"]["rms"].get<double>(), s.rms, 1e-3 * s.rms);
        EXPECT_NEAR(p["stretch"]["combined"].get<double>(), s.combined, 1e-3 * s.combined);
    }
    EXPECT_EQ(doc["faces"].get<long>(), faces);
    EXPECT_EQ(doc["folded_faces"].get<long>(), folded_total);
    EXPECT_EQ(doc["degenerate_faces"].get<long>(), degenerate_total);
    const Stretch whole = whole_mesh_stretch(figures);
    EXPECT_NEAR(doc["stretch"]["max"].get<double>(), whole.max, 1e-3 * whole.max);
    EXPECT_NEAR(doc["stretch"]["rms"].get<double>(), whole.rms, 1e-3 * whole.rms);
    EXPECT_NEAR(doc["stretch"]["combined"].get<double>(), whole.combined, 1e-3 * whole.combined);
    const std::string svg = read_file(prefix.string() + ".svg");
    EXPECT_EQ(xml_problem(svg), "");
    EXPECT_EQ(count_of(svg, "<polygon "), faces);
}

// The boundary lines of the SVG by colour: black for the mesh's own boundary, one colour per cut
// path, which both sides of the cut show.
std::map<std::string, long> line_colours(const std::string &svg)
{
    std::map<std::string, long> colours;
    for (std::size_t at = svg.find("<line "); at != std::string::npos; at = svg.find("<line ", at + 1)) {
        const std::size_t stroke = svg.find("stroke=\"", at) + 8;
        ++colours[svg.substr(stroke, svg.find('"', stroke) - stroke)];
    }
    return colours;
}

// --- param on every format -------------------------------------------------------------------

struct ToolFormat : Tool, ::testing::WithParamInterface<MeshFormat> {};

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
    EXPECT_EQ(colours.count("#000000"), 0u);
    EXPECT_FALSE(colours.empty());
    for (const auto &[colour, lines] : colours) EXPECT_EQ(lines % 2, 0) << colour;
}

INSTANTIATE_TEST_SUITE_P(Formats, ToolFormat,
                         ::testing::Values(MeshFormat::obj, MeshFormat::off, MeshFormat::ply, MeshFormat::stl),
                         [](const auto &info) { return std::string(extension(info.param)); });

TEST_F(Tool, GltfSphereKeepsItsNormals)
{
    const TestMesh sphere = make_icosphere(2);
    std::vector<float> normals;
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
    for (const ObjGroup &g : read_obj(dir / "sphere-param.obj")) {
        ASSERT_EQ(g.normals.size(), g.positions.size());
        for (std::size_t v = 0; v < g.positions.size(); v += 3) {
            const float *p = &g.positions[v], *n = &g.normals[v];
            const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(n[c], p[c] / length, 1e-5f);
        }
    }
    const ToolRun info = run_tool({"info", "sphere.gltf"}, dir);
    EXPECT_NE(info.out.find("attributes: positions, normals\n"), std::string::npos) << info.out;
}

TEST_F(Tool, OutputNamesFollowTheOption)
{
    write(make_torus(12, 6), MeshFormat::obj, "torus");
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
        if (c.option) args.insert(args.end(), {"-o", c.option});
        const ToolRun run = run_tool(args, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        for (const char *ext : {".obj", ".svg", ".json"}) EXPECT_TRUE(fs::exists(dir / (std::string(c.prefix) + ext)));
    }
}

// --- every method and cutter -----------------------------------------------------------------

struct ToolMethod : Tool, ::testing::WithParamInterface<const char *> {};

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
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_GE(colours.at("#000000"), 24);
}

INSTANTIATE_TEST_SUITE_P(Methods, ToolMethod,
                         ::testing::Values("tutte-barycentric", "shape-preserving", "discrete-harmonic", "mean-value",
                                           "discrete-authalic", "intrinsic", "stretch-minimizing", "tessel"),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(Tool, FromAttribCutsAlongTheFileTextureSeams)
{
    const TestMesh grid = make_grid(4, 4);
    std::vector<float> uv;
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
    const ToolRun info = run_tool({"info", "textured.obj"}, dir);
    EXPECT_NE(info.out.find("attributes: positions, texture coordinates\n"), std::string::npos) << info.out;
}

struct ToolSubdivision : Tool, ::testing::WithParamInterface<int> {};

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
    EXPECT_EQ(doc["patch_count"], 3 * torus.indices.size() / 3);
    const long quads_per_side = 1L << (GetParam() - 1);
    EXPECT_GE(doc["faces"].get<long>(), doc["patch_count"].get<long>() * 2 * quads_per_side * quads_per_side);
    expect_consistent_outputs(dir / "torus-param");
}

INSTANTIATE_TEST_SUITE_P(Iterations, ToolSubdivision, ::testing::Values(1, 2));

// --- settings reach the library --------------------------------------------------------------

struct SettingCase {
    std::vector<std::string> args;
    const char *key;
    json value;
};

TEST_F(Tool, SettingsAreReadBackFromTheLibrary)
{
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
    EXPECT_LT(doc["stretch"]["rms"].get<double>(), 5.0);
    EXPECT_GT(doc["patches"][0]["sides"].get<int>(), 2);  // the slits into the tubes
    expect_consistent_outputs(dir / "tubes-param");
}

TEST_F(Tool, FaultyMapIsWrittenWithAWarningAndItsOwnExitStatus)
{
    constexpr int exit_faulty_map = 7;
    write(long_tubes(), MeshFormat::obj, "tubes");
    const ToolRun run = run_tool({"param", "tubes.obj", "--method", "tutte-barycentric"}, dir);
    ASSERT_EQ(run.exit_code, exit_faulty_map) << run.err;
    EXPECT_NE(run.err.find("sarnix: warning: tubes.obj:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("try --method tessel"), std::string::npos) << run.err;
    EXPECT_EQ(count_of(run.err, "\n"), 1) << run.err;
    // The figures are infinite and say so in words, on the console and in the files.
    EXPECT_NE(run.out.find("stretch max infinite, rms infinite, combined infinite"), std::string::npos) << run.out;
    for (const char *number_text : {"inf,", "nan", "null"})
        EXPECT_EQ(run.out.find(number_text), std::string::npos) << number_text;
    const json doc = read_json("tubes-param.json");
    EXPECT_GT(doc["folded_faces"].get<long>() + doc["degenerate_faces"].get<long>(), 0);
    EXPECT_EQ(doc["stretch"]["rms"], "infinite");
    const auto groups = read_obj(dir / "tubes-param.obj");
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
    ASSERT_GT(sides, 16);
    EXPECT_EQ(doc["settings"]["resolution"], 65);
    run = run_tool({"param", "slab.off", "-q", "--cutter", "subdivision", "-o", "quads"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_json("quads.json")["settings"]["resolution"], 33);

    run = run_tool({"param", "slab.off", "--resolution", "3", "-o", "low"}, dir);
    ASSERT_EQ(run.exit_code, exit_param_failed);
    const std::string says = " sides, too many for --resolution 3, the smallest that fits is ";
    const std::size_t at = run.err.find(says);
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::size_t count_start = run.err.rfind(' ', at - 1) + 1;
    EXPECT_GT(std::stoi(run.err.substr(count_start, at - count_start)), 8);
    const std::string fits = std::to_string(std::stoi(run.err.substr(at + says.size())));
    EXPECT_EQ(run_tool({"param", "slab.off", "-q", "--resolution", fits, "-o", "fits"}, dir).exit_code, 0);
    const std::string below = std::to_string(std::stoi(fits) - 1);
    EXPECT_EQ(run_tool({"param", "slab.off", "-q", "--resolution", below, "-o", "below"}, dir).exit_code,
              exit_param_failed);
}

// --- info ------------------------------------------------------------------------------------

struct InfoCase {
    const char *name;
    TestMesh mesh;
    std::vector<std::string> lines;
};

TEST_F(Tool, InfoCountsBoundariesAndGenus)
{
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
        for (const std::string &line : c.lines) EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << run.out;
    }
    const ToolRun run = run_tool({"info", "torus.off"}, dir);
    EXPECT_NE(run.out.find("bounding box: -1.25 -1.25 -0.25 to 1.25 1.25 0.25"), std::string::npos) << run.out;
}

// --- errors ----------------------------------------------------------------------------------

struct ErrorCase {
    const char *what;
    std::vector<std::string> args;
    int exit_code;
    std::vector<const char *> message;  // parts of the one line on standard error
};

TEST_F(Tool, EachBadInputEndsWithOneLineAndNoFiles)
{
    write(make_torus(8, 4), MeshFormat::obj, "torus");
    write(make_edge_fan(), MeshFormat::obj, "fin");
    write(make_bowtie(), MeshFormat::ply, "bowtie");
    write(make_flipped_grid(), MeshFormat::off, "flipped");
    write(two_parts(), MeshFormat::stl, "parts");
    const TestMesh grid = make_grid(3, 3);
    write(grid, MeshFormat::obj, "flat", std::vector<float>(2 * grid.vertex_count(), 0.5f));
    std::ofstream(dir / "garbage.ply") << "ply\nthis is not a ply header\n";
    std::ofstream(dir / "notes.xyz") << "nothing a mesh reader knows\n";
    std::ofstream(dir / "empty.obj");
    fs::create_directory(dir / "folder.obj");
    const ErrorCase cases[] = {
        {"missing", {"param", "nowhere.obj"}, exit_input, {"nowhere.obj: no such file"}},
        {"directory", {"param", "folder.obj"}, exit_input, {"folder.obj: is a directory"}},
        {"empty", {"param", "empty.obj"}, exit_input, {"empty.obj: is empty"}},
        {"unreadable", {"param", "garbage.ply"}, exit_input, {"garbage.ply: cannot be read as ply"}},
        {"unknown format", {"param", "notes.xyz"}, exit_input, {"notes.xyz: unknown mesh format 'xyz'"}},
        {"edge of three", {"param", "fin.obj"}, exit_rejected,
         {"fin.obj: mesh rejected by the library: non-manifold mesh", "shared by more than two triangles"}},
        {"vertex of two fans", {"param", "bowtie.ply"}, exit_rejected,
         {"bowtie.ply: mesh rejected by the library: non-manifold mesh", "share no edge"}},
        {"inconsistent orientation", {"param", "flipped.off"}, exit_rejected,
         {"flipped.off: mesh rejected by the library", "not consistently oriented"}},
        {"two components", {"param", "parts.stl"}, exit_rejected,
         {"parts.stl: the library could not cut the mesh", "not connected: 2 components"}},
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
        {"no mesh", {"param"}, exit_usage, {"MESH is required"}},
        {"no subcommand", {}, exit_usage, {"subcommand"}},
    };
    const auto before = entries(dir);
    const std::string torus_text = read_file(dir / "torus.obj");
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = run_tool(c.args, dir);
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
        EXPECT_EQ(entries(dir), std::vector<std::string>{});
    }
    const ToolRun run = run_tool({"param", "--help"}, dir);
    for (const char *option : {"--cutter", "--iterations", "--method", "--initial", "--metric", "--stretch-weight",
                               "--resolution", "--solver", "--multithreading", "--quiet", "--output"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST_F(Tool, ProgressShowsOnlyOnATerminalAndNotWhenQuiet)
{
    write(make_torus(16, 8), MeshFormat::obj, "torus");
    const ToolRun shown = run_tool({"param", "torus.obj"}, dir, true);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.err.find("parameterizing"), std::string::npos) << shown.err;
    EXPECT_NE(shown.out.find("wrote"), std::string::npos);
    const ToolRun quiet = run_tool({"param", "torus.obj", "--quiet"}, dir, true);
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
    // An error replaces the progress line instead of running on from it.
    write(two_parts(), MeshFormat::obj, "parts");
    const ToolRun failed = run_tool({"param", "parts.obj"}, dir, true);
    EXPECT_EQ(failed.exit_code, exit_rejected);
    const std::size_t message = failed.err.find("sarnix: parts.obj");
    ASSERT_NE(message, std::string::npos) << failed.err;
    EXPECT_TRUE(message == 0 || failed.err.compare(message - 4, 4, "\r\033[K") == 0) << failed.err;
    const ToolRun piped = run_tool({"param", "torus.obj"}, dir);
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    expect_consistent_outputs(dir / "torus-param");
}

}  // namespace
