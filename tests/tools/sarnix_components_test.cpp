// Files of several connected components: each is cut and parameterized, all are written together.
#include "tool_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs the tool on files that hold several disconnected meshes and checks the exit code, the
// console text and the JSON document. Each test writes its input into the fixture's directory,
// runs the tool there and reads the results back. The expected component numbers follow the order
// in which the pieces are handed to side_by_side, so reordering such a list changes the
// expectations. Snapshots of the directory before and after a refused run show that it left no
// files.
struct ToolComponents : ToolFixture {};

TEST_F(ToolComponents, EveryComponentIsParameterizedAndCounted)
{
    const TestMesh torus = make_torus(12, 6), sphere = make_icosphere(2), disk = make_grid(4, 4);
    write(side_by_side({torus, sphere, disk}), MeshFormat::obj, "three");
    const ToolRun run = run_tool({"param", "three.obj", "-o", "out/three"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("three.obj: 3 components, 3 patches, "), std::string::npos) << run.out;
    const json doc = read_json("out/three.json");
    EXPECT_EQ(doc["component_count"], 3);
    EXPECT_EQ(doc["skipped_components"], 0);
    EXPECT_EQ(doc["input"]["components"], 3);
    EXPECT_EQ(doc["input"]["faces"], (torus.indices.size() + sphere.indices.size() + disk.indices.size()) / 3);
    // The three shapes differ in genus or boundary loops, (1, 0), (0, 0) and (0, 1), so components
    // reported in the wrong order cannot pass.
    const struct {
        std::size_t triangles;
        long genus, boundary_loops;
    } expected[] = {{torus.indices.size() / 3, 1, 0}, {sphere.indices.size() / 3, 0, 0}, {disk.indices.size() / 3, 0, 1}};
    ASSERT_EQ(doc["components"].size(), 3u);
    // Running sum of the patch counts so far: with one patch each, the components must start at
    // patches 0, 1 and 2.
    long first_patch = 0;
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("component " + std::to_string(c));
        const json &component = doc["components"][c];
        EXPECT_EQ(component["index"], c);
        EXPECT_EQ(component["file_triangles"], expected[c].triangles);
        EXPECT_EQ(component["input"]["faces"], expected[c].triangles);
        EXPECT_EQ(component["input"]["genus"], expected[c].genus);
        EXPECT_EQ(component["input"]["boundary_loops"], expected[c].boundary_loops);
        EXPECT_EQ(component["first_patch"], first_patch);
        ASSERT_EQ(component["patch_count"], 1);
        // One patch each: the component's figures are its patch's.
        const json &patch = doc["patches"][first_patch];
        EXPECT_EQ(patch["component"], c);
        EXPECT_EQ(component["faces"], patch["faces"]);
        // The tolerance is relative: a stretch of 1.5 may differ by 0.00015 between the two places
        // in the document.
        for (const char *figure : {"max", "rms", "combined"})
            EXPECT_NEAR(component["stretch"][figure].get<double>(), patch["stretch"][figure].get<double>(),
                        1e-4 * patch["stretch"][figure].get<double>())
                << figure;
        first_patch += component["patch_count"].get<long>();
    }
    // The patches are numbered across the components, and the totals are those of all of them.
    expect_consistent_outputs(dir / "out/three");
}

TEST_F(ToolComponents, ARejectedComponentFailsTheRunOrIsLeftOutOnRequest)
{
    const TestMesh torus = make_torus(12, 6), disk = make_grid(4, 4);
    // The bad piece stands in the middle so that a good component follows it, which shows how the
    // numbering continues after a gap.
    write(side_by_side({torus, make_edge_fan(), disk}), MeshFormat::ply, "parts");
    const auto before = entries(dir);
    const ToolRun refused = run_tool({"param", "parts.ply"}, dir);
    EXPECT_EQ(refused.exit_code, exit_rejected);
    EXPECT_EQ(line_count(refused.err), 1u) << refused.err;
    EXPECT_NE(refused.err.find("parts.ply: component 1 (of 0 to 2): mesh rejected by the library"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("shared by more than two triangles"), std::string::npos) << refused.err;
    // The snapshot was taken after the input was written, so equality means that the refused run
    // added nothing.
    EXPECT_EQ(entries(dir), before);

    const ToolRun skipped = run_tool({"param", "parts.ply", "--skip-bad-components", "-o", "out/parts"}, dir);
    ASSERT_EQ(skipped.exit_code, 0) << skipped.err;
    EXPECT_EQ(line_count(skipped.err), 1u) << skipped.err;
    EXPECT_NE(skipped.err.find("sarnix: warning: parts.ply: component 1 (of 0 to 2) left out: mesh rejected"),
              std::string::npos)
        << skipped.err;
    EXPECT_NE(skipped.out.find("3 components (1 skipped), 2 patches"), std::string::npos) << skipped.out;
    const json doc = read_json("out/parts.json");
    EXPECT_EQ(doc["component_count"], 3);
    EXPECT_EQ(doc["skipped_components"], 1);
    EXPECT_NE(doc["components"][1]["skipped"].get<std::string>().find("non-manifold"), std::string::npos);
    EXPECT_EQ(doc["components"][1]["file_triangles"], 3);
    // Component 2 keeps its number from the file although 1 was left out, but the patch numbers
    // close the gap: component 0 owns patch 0, so component 2 starts at patch 1.
    EXPECT_EQ(doc["components"][2]["first_patch"], 1);
    // The input's face total covers the parameterized components alone; the fan's three triangles
    // are not in it.
    EXPECT_EQ(doc["input"]["faces"], (torus.indices.size() + disk.indices.size()) / 3);
    EXPECT_EQ(doc["patches"][1]["component"], 2);
    expect_consistent_outputs(dir / "out/parts");

    // The quiet flag silences the warning about the component left out and does not change the
    // exit code.
    const ToolRun quiet = run_tool({"param", "parts.ply", "--skip-bad-components", "-q", "-o", "out/parts"}, dir);
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

TEST_F(ToolComponents, NothingIsWrittenWhenEveryComponentIsRejected)
{
    write(side_by_side({make_edge_fan(), make_flipped_grid()}), MeshFormat::off, "bad");
    const auto before = entries(dir);
    const ToolRun run = run_tool({"param", "bad.off", "--skip-bad-components"}, dir);
    EXPECT_EQ(run.exit_code, exit_rejected);
    EXPECT_NE(run.err.find("bad.off: the library rejected every one of its 2 components"), std::string::npos) << run.err;
    EXPECT_EQ(entries(dir), before);
}

TEST_F(ToolComponents, PiecesTouchingInAVertexAreOneComponent)
{
    // The library joins the two triangles at their common point: one non-manifold component.
    write(make_bowtie(), MeshFormat::obj, "bowtie");
    const ToolRun run = run_tool({"param", "bowtie.obj", "--skip-bad-components"}, dir);
    EXPECT_EQ(run.exit_code, exit_rejected);
    EXPECT_NE(run.err.find("bowtie.obj: mesh rejected by the library"), std::string::npos) << run.err;
    // With a single component the message carries no component number, unlike the "component 1 (of
    // 0 to 2)" expected above.
    EXPECT_EQ(run.err.find("component"), std::string::npos) << run.err;
}

}  // namespace
