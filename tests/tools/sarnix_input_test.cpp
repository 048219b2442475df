// What the tool accepts from mesh files, and how it says what is wrong with the others.
#include <cstring>
#include <fstream>

#include "tool_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the tool on small mesh files written into the fixture's directory and checks its exit code
// and text. The broken inputs go through both `param` and `info`, which must fail with one line on
// standard error and leave the directory as it was. The well-formed variants go through `info`,
// whose lines show how each file was understood, and one of them then goes through `param` as
// well. The texts below are prefixes to which a case appends its faces, so their line counts fix
// the line numbers expected in messages.
struct ToolInput : ToolFixture {};

const char *const square_off = "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n";
const char *const square_obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";
const char *const square_ply_header =
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 2\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n";

// A PLY file of the mesh in binary: every vertex with an extra float, every face with a flag byte
// after its list, so that the reader must step over properties it does not use.
std::string binary_ply(const TestMesh &mesh, bool little_endian)
{
    // The header fixes the record sizes the loops below must keep to: 16 bytes for a vertex (four
    // floats) and 14 for a face (a count byte, three 4-byte indices, a flag byte).
    std::string text = std::string("ply\nformat ") + (little_endian ? "binary_little_endian" : "binary_big_endian") +
                       " 1.0\ncomment written by the tests\nelement vertex " + std::to_string(mesh.vertex_count()) +
                       "\nproperty float x\nproperty float y\nproperty float z\nproperty float quality\nelement face " +
                       std::to_string(mesh.indices.size() / 3) +
                       "\nproperty list uchar uint vertex_indices\nproperty uchar flags\nend_header\n";
    auto put = [&](const void *value, std::size_t size) {
        // Room for values of up to 8 bytes; the calls below pass 4 or 1.
        char bytes[8];
        std::memcpy(bytes, value, size);
        // The copied bytes are in the host's order, so on a little-endian host the swap gives big
        // endian: index 60 goes from 3C 00 00 00 to 00 00 00 3C. A single byte gives size / 2 = 0
        // and stays as it is.
        if (!little_endian)
            for (std::size_t i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
        text.append(bytes, size);
    };
    for (unsigned v = 0; v < mesh.vertex_count(); ++v) {
        for (int c = 0; c < 3; ++c) put(&mesh.positions[3 * v + c], 4);
        const float quality = 0.5f;
        put(&quality, 4);
    }
    for (std::size_t f = 0; f < mesh.indices.size(); f += 3) {
        // A reader that failed to step over the flag would take 7 for the corner count of the next
        // face.
        const unsigned char three = 3, flags = 7;
        put(&three, 1);
        for (int k = 0; k < 3; ++k) put(&mesh.indices[f + k], 4);
        put(&flags, 1);
    }
    return text;
}

// The name is both the file to write and the start of the expected message. The parts of a message
// are looked for separately, so the words between them are left open.
struct RejectedCase {
    const char *name;
    std::string text;
    std::vector<const char *> message;  // parts of the one line on standard error
};

// Each broken text is run through both commands. Expectations do not stop the test, so one run
// reports all the cases that fail.
TEST_F(ToolInput, BrokenFilesAreRejectedInTheToolsOwnWordsWithWhereAndNoFiles)
{
    TestMesh outside = make_torus(6, 4);
    // Entry 7 is the second corner of face 2 (7 = 3 * 2 + 1), and the torus has only vertices 0 to
    // 23.
    outside.indices[7] = 99;
    // Has to be on disk before the table below is built, because its last case reads this file
    // back as text.
    write_mesh_file(outside, MeshFormat::gltf, dir / "outside.gltf");
    std::string big_endian = binary_ply(make_torus(6, 4), false);
    // The last byte is the flag, so the one before it is the low byte of the last index. The
    // index's upper bytes are zero, as it was below 24, which makes the whole value 60.
    big_endian[big_endian.size() - 2] = 60;  // the last corner of the last face: vertex 60 of 24
    // Expected numbers follow each format: the third vertex is vertex 3 in nan.obj but vertex 2 in
    // nan.off. In relative.obj, -1 is vertex 4 and -4 is vertex 1, so -5 points before the first.
    const RejectedCase cases[] = {
        {"index.off", std::string(square_off) + "3 0 1 2\n3 1 3 7\n",
         {"index.off: line 8: face 1 refers to vertex 7, but the file has 4 vertices (0 to 3)"}},
        {"negative.off", std::string(square_off) + "3 0 1 2\n3 1 3 -1\n",
         {"negative.off: line 8: face 1 refers to vertex -1; vertices are numbered from 0"}},
        {"index.obj", std::string(square_obj) + "f 1 2 3\nf 2 4 9\n",
         {"index.obj: line 6: a face refers to vertex 9, but the file has 4 vertices (1 to 4)"}},
        {"zero.obj", std::string(square_obj) + "f 0 1 2\n", {"zero.obj: line 5: a face refers to vertex 0", "from 1"}},
        {"relative.obj", std::string(square_obj) + "f -1 -2 -5\n",
         {"relative.obj: line 5: a face refers to vertex -5, but only 4 come before it"}},
        {"texcoord.obj", std::string(square_obj) + "vt 0 0\nf 1/1 2/1 3/2\n",
         {"texcoord.obj: line 6: a face refers to texture coordinate 2, but the file has 1"}},
        {"index.ply", std::string(square_ply_header) + "3 0 1 2\n3 1 3 7\n",
         {"index.ply: line 15: face 1 refers to vertex 7, but the file has 4 vertices (0 to 3)"}},
        {"negative.ply", std::string(square_ply_header) + "3 0 1 2\n3 1 3 -1\n",
         {"negative.ply: line 15: face 1 refers to vertex -1"}},
        {"big-endian.ply", big_endian, {"big-endian.ply: face 47 refers to vertex 60, but the file has 24 vertices"}},
        {"points.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\n0 0 0\n1 0 0\n0 1 0\n",
         {"points.ply: has 3 vertices but no faces"}},
        {"points.obj", square_obj, {"points.obj: has 4 vertices but no faces"}},
        {"lines.obj", std::string(square_obj) + "l 1 2 3 4\n", {"lines.obj: has 4 vertices but no faces"}},
        {"nan.obj", "v 0 0 0\nv 1 0 0\nv nan 1 0\nf 1 2 3\n",
         {"nan.obj: line 3: vertex 3 has a coordinate that is not a finite number"}},
        {"nan.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 inf 0\n3 0 1 2\n",
         {"nan.off: line 5: vertex 2 has a coordinate that is not a finite number"}},
        {"word.off", "OFF\n3 1 0\n0 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n", {"word.off: line 4: vertex 1: 'zero' is not a number"}},
        {"short.off", std::string(square_off) + "3 0 1 2\n", {"short.off: ends after 1 of its 2 faces"}},
        {"corners.off", std::string(square_off) + "3 0 1 2\n4 1 3 2\n", {"corners.off: line 8: face 1 lists 3 of its 4 corners"}},
        {"four.off", "4OFF\n3 1 0\n0 0 0 0\n1 0 0 0\n0 1 0 0\n3 0 1 2\n", {"four.off: line 1", "only 3D"}},
        {"header.ply", "ply\nformat ascii 1.0\nthis is not a ply header\nend_header\n",
         {"header.ply: cannot be read as ply: line 3: 'this is not a ply header' is not a header line"}},
        {"nothing.stl", "solid nothing\nendsolid nothing\n", {"nothing.stl: has no faces"}},
        {"outside.gltf", read_file(dir / "outside.gltf"),
         {"outside.gltf: mesh 0, primitive 0: entry 7 of the index list refers to vertex 99, but the primitive has 24 vertices"}},
    };
    // All inputs are written before the listing is taken, so a later difference can only come from
    // the runs.
    for (const RejectedCase &c : cases) write_text(c.name, c.text);
    const auto before = entries(dir);
    for (const RejectedCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *command : {"param", "info"}) {
            const ToolRun run = run_tool({command, c.name}, dir);
            EXPECT_EQ(run.exit_code, exit_input) << run.err;
            EXPECT_EQ(line_count(run.err), 1u) << run.err;
            for (const char *part : c.message) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
            // The readers' own phrases stay inside the tool.
            for (const char *internal : {"orphaned", "nodes", "No meshes", "OBJ:", "PLY:", "STL:", "Cannot parse", "aiScene"})
                EXPECT_EQ(run.err.find(internal), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(entries(dir), before);
    }
}

// Unlike a rejected case, the lines here are whole line endings: each is searched for with a
// newline after it.
struct AcceptedCase {
    const char *name;
    std::string text;
    std::vector<const char *> lines;  // lines of `sarnix info`
};

// Asserts on the exit code, since the output of a failed run would say nothing about how the file
// was read.
TEST_F(ToolInput, TheFormatsVariantsAreRead)
{
    const TestMesh torus = make_torus(6, 4);
    // A polygon of n corners becomes n - 2 triangles: the hexagon's 4 and the quad's 2 give 6
    // faces. In colours.off five vertices are declared but 4 reported, as the unused one is
    // dropped.
    const AcceptedCase cases[] = {
        // Face colours as names or numbers after the corners, comments, a vertex no face uses.
        {"colours.off",
         "OFF # a square\n5 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n# unused:\n5 5 5\n3 0 1 2 #red\n3 1 3 2 0.5 0.5 1\n",
         {"vertices: 4", "faces: 2", "boundary loops: 1", "attributes: positions"}},
        // The counts run into the keyword, as some collections have it.
        {"glued.off", "OFF4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n", {"vertices: 4", "faces: 2"}},
        {"normals.off", "NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n",
         {"faces: 1", "attributes: positions, normals"}},
        // A concave hexagon and a quad become four and two triangles.
        {"polygons.off",
         "OFF\n10 2 0\n0 0 0\n1 0 0\n2 0 0\n2 1 0\n1 0.2 0\n0 1 0\n0 2 5\n1 2 5\n1 3 5\n0 3 5\n6 0 1 2 3 4 5\n4 6 7 8 9\n",
         {"vertices: 10", "faces: 6", "components: 2", "boundary loops: 2"}},
        // Negative corners, texture coordinates and normals, a group, a line, a continued face.
        {"corners.obj",
         "# test\ng square\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvn 0 0 1\n"
         "f -4/-4/1 -3/-3/1 \\\n -2/-2/1\nf 2/2/1 4/4/1 3/3/1\nl 1 4\n",
         {"vertices: 4", "faces: 2", "attributes: positions, normals, texture coordinates"}},
        {"quads.obj", std::string(square_obj) + "v 2 0 0\nv 2 1 0\nf 1 2 4 3\nf 2 5 6 4\n",
         {"vertices: 6", "faces: 4", "boundary edges: 6"}},
        {"little.ply", binary_ply(torus, true), {"vertices: 24", "faces: 48", "genus: 1"}},
        {"big.ply", binary_ply(torus, false), {"vertices: 24", "faces: 48", "genus: 1"}},
    };
    for (const AcceptedCase &c : cases) {
        SCOPED_TRACE(c.name);
        write_text(c.name, c.text);
        const ToolRun run = run_tool({"info", c.name}, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // The added newline keeps "faces: 2" from matching "faces: 24", and "attributes:
        // positions" from matching a longer list.
        for (const char *line : c.lines) EXPECT_NE(run.out.find(std::string(line) + "\n"), std::string::npos) << run.out;
    }
    // Polygons are split in their own winding, so the halves of a quad fit together.
    const ToolRun run = run_tool({"param", "quads.obj", "-o", "out/quads"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Uses the quads.obj that the loop left in the directory; its two quads share the edge between
    // vertices 2 and 4.
    expect_consistent_outputs(dir / "out/quads");
}

}  // namespace
