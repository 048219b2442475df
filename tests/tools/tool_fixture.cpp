/*
 * Gives each test a directory of its own and checks the files one run of the tool leaves behind
 * against each other. SetUp creates the directory before the test body and TearDown deletes it; in
 * between, the write functions put input into it and hand back the path. The mesh builders join
 * several meshes into one by shifting the indices of each later part past the vertices already
 * there. The consistency check parses a run's OBJ and JSON, recomputes fold counts and stretch
 * from the OBJ alone, and compares the results with what the JSON claims, per patch and then for
 * the whole mesh.
 */
#include "tool_fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

void ToolFixture::SetUp()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests carry slashes in their names, which would turn into nested directories:
    // "A/B.Works/0" becomes "A_B.Works_0".
    for (char &c : name)
        if (c == '/') c = '_';
    // The process id keeps test processes that run at the same time apart, and the test name keeps
    // the tests of one process apart.
    dir = fs::temp_directory_path() / ("sarnix-tool-" + std::to_string(getpid()) + "-" + name);
    // A process that died before TearDown may have left a directory under the same name; its files
    // must not leak into this test.
    fs::remove_all(dir);
    fs::create_directories(dir);
}

void ToolFixture::TearDown() { fs::remove_all(dir); }

// The file name is the stem plus the format's extension, so the default stem with MeshFormat::obj
// gives mesh.obj. Texture coordinates reach the file only for OBJ.
fs::path ToolFixture::write(const TestMesh &mesh, MeshFormat format, const std::string &stem,
                            const std::vector<float> &texcoords)
{
    const fs::path path = dir / (stem + "." + extension(format));
    write_mesh_file(mesh, format, path, texcoords);
    return path;
}

fs::path ToolFixture::write_text(const std::string &name, const std::string &text)
{
    const fs::path path = dir / name;
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the path is returned. Binary mode keeps line endings as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A file that cannot be read yields empty text, which the parser rejects with an exception, so the
// test fails either way.
json ToolFixture::read_json(const std::string &name) { return json::parse(read_file(dir / name)); }

TestMesh side_by_side(const std::vector<TestMesh> &meshes)
{
    TestMesh all;
    float shift = 0.0f;
    for (const TestMesh &m : meshes) {
        // Taken before this mesh's vertices are added, so it is the index its first vertex will
        // get.
        const unsigned offset = all.vertex_count();
        float low = INFINITY, high = -INFINITY;
        for (std::size_t i = 0; i < m.positions.size(); i += 3) {
            low = std::min(low, m.positions[i]);
            high = std::max(high, m.positions[i]);
        }
        // Only x moves: subtracting low puts the mesh's left edge at shift. Two meshes of width 2
        // end up at 0 to 2 and 3 to 5, because shift grows by the width plus a gap of 1.
        for (std::size_t i = 0; i < m.positions.size(); ++i)
            all.positions.push_back(m.positions[i] + (i % 3 == 0 ? shift - low : 0.0f));
        for (unsigned i : m.indices) all.indices.push_back(i + offset);
        shift += high - low + 1.0f;
    }
    return all;
}

TestMesh two_parts()
{
    TestMesh a = make_grid(3, 3), b = make_grid(3, 3);
    // Must be read before the second grid's positions are appended, or its triangles would point
    // past their own vertices.
    const unsigned offset = a.vertex_count();
    // Setting z to 2 throughout the second grid separates it from an otherwise identical first
    // one. No vertex is shared, so the two stay unconnected.
    for (std::size_t i = 2; i < b.positions.size(); i += 3) b.positions[i] = 2.0f;
    a.positions.insert(a.positions.end(), b.positions.begin(), b.positions.end());
    for (unsigned i : b.indices) a.indices.push_back(i + offset);
    return a;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
long count_of(const std::string &text, const std::string &part)
{
    long n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
std::size_t line_count(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::pair<long, long> map_faults(const ObjGroup &g)
{
    std::vector<double> doubled;
    double total = 0.0;
    for (std::size_t f = 0; f + 2 < g.corners.size(); f += 3) {
        const float *a = &g.texcoords[2 * g.corners[f]], *b = &g.texcoords[2 * g.corners[f + 1]],
                    *c = &g.texcoords[2 * g.corners[f + 2]];
        // Twice the signed area in the texture plane, positive for counter-clockwise corners.
        // Widening to double before subtracting keeps small triangles from rounding to zero.
        doubled.push_back((double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(c[0]) - a[0]) * (double(b[1]) - a[1]));
        total += doubled.back();
    }
    long folded = 0, degenerate = 0;
    for (double d : doubled) {
        // The sign of the summed area decides which orientation is the normal one, hence the
        // second pass. Areas 2, 2, -1 sum to 3 and give one fold, and so do -2, -2, 1. A triangle
        // of exactly zero area is degenerate and never folded.
        folded += total >= 0.0 ? d < 0.0 : d > 0.0;
        degenerate += d == 0.0;
    }
    return {folded, degenerate};
}

void expect_consistent_outputs(const fs::path &prefix)
{
    const json doc = json::parse(read_file(prefix.string() + ".json"));
    const auto groups = read_obj(prefix.string() + ".obj");
    // The counts are asserted rather than expected because the loop indexes both lists by the same
    // i. A failed assertion leaves only this function; the calling test goes on.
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
        // Must hold before map_faults and patch_stretch use the corners as indices. A negative
        // corner turns into a huge unsigned value and fails here as well.
        for (long c : g.corners) ASSERT_LT(static_cast<std::size_t>(c), g.positions.size() / 3);
        faces += static_cast<long>(g.corners.size() / 3);
        const auto [folded, degenerate] = map_faults(g);
        EXPECT_EQ(p["folded_faces"].get<long>(), folded);
        EXPECT_EQ(p["degenerate_faces"].get<long>(), degenerate);
        folded_total += folded;
        degenerate_total += degenerate;
        // The raw figures are kept, since the whole-mesh value needs them before any per-patch
        // scaling.
        figures.push_back(patch_stretch(g));
        const Stretch s = normalized(figures.back());
        // The tolerance is relative, one part in a thousand: a stretch of 2 may differ by 0.002.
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
    // A layout too large for vectors is one picture instead.
    if (svg.find("<image ") == std::string::npos) {
        EXPECT_EQ(count_of(svg, "<polygon "), faces);
    }
}

std::map<std::string, long> line_colours(const std::string &svg)
{
    std::map<std::string, long> colours;
    for (std::size_t at = svg.find("<line "); at != std::string::npos; at = svg.find("<line ", at + 1)) {
        // The 8 is the length of stroke=" and moves to the first character of the value, which
        // runs to the next quote.
        const std::size_t stroke = svg.find("stroke=\"", at) + 8;
        ++colours[svg.substr(stroke, svg.find('"', stroke) - stroke)];
    }
    return colours;
}

