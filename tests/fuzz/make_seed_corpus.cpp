// Writes the seed corpus of the fuzz targets from the test meshes: make_seed_corpus <directory>
// fills <directory>/mesh_build, <directory>/pipeline and <directory>/mesh_files; the corpus in
// tests/fuzz/corpus is its output.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mesh_build_input.h"
#include "pipeline_input.h"
#include "support/test_meshes.h"

namespace fs = std::filesystem;

namespace {

// The parent directory must already exist, since a file stream creates none; main makes all three
// before its first call. Binary mode keeps 0x0A bytes inside the data from being translated on
// platforms that do so.
void save(const fs::path &file, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Construction seeds: positions on slot 0, optionally a second slot with a stride wider than
// its elements and corner subsets, indexed or as corners.
std::vector<uint8_t> mesh_build_seed(const TestMesh &mesh, bool indexed, bool normals)
{
    MeshBuildPlan plan;
    // Stride 0 means tightly packed, and the trailing 1 makes the fuzz target enable the slot.
    plan.slots.push_back({0, 3, SX_FALSE, 0, 1});
    if (normals)
        plan.slots.push_back({1, 3, SX_TRUE, 5, 1});
    // Entry 1 is what the fuzz target passes as SX_PARAM_CORNER_SUBSET; entry 0 stays disabled.
    // The sorted flag is a promise about the list below it, so the indices must stay ascending.
    plan.subsets[1].enabled = true;
    plan.subsets[1].sorted = true;
    plan.subsets[1].indices = {0, 1, 2, 3};
    plan.indexed = indexed;
    // As corners, each triangle corner becomes an element of its own, so shared vertices are
    // repeated and no index array is written.
    std::vector<float> positions = indexed ? mesh.positions : mesh.corner_positions();
    uint32_t elements = static_cast<uint32_t>(positions.size() / 3);
    plan.start = 0;
    // The end is inclusive: 4 elements give the range 0 to 3.
    plan.end = elements - 1;
    plan.count = mesh.index_count();
    if (indexed)
        plan.indices.assign(mesh.indices.begin(), mesh.indices.end());
    FuzzOutput out;
    write_mesh_build_plan(out, plan);
    // The values must come in the order in which the fuzz target fills its arrays, slot after slot
    // and each array from front to back. The plan keeps the raw style, so every value is a whole
    // float. The second slot simply repeats the positions.
    for (const SlotSetup &slot : plan.slots) {
        SXint step = slot.stride == 0 ? slot.size : slot.stride;
        for (uint32_t e = 0; e < elements; ++e) {
            for (int k = 0; k < 3; ++k)
                out.write(positions[3 * e + k]);
            // The last element gets no filler, because the host array ends right after it. With 4
            // elements, size 3 and stride 5, the target allocates 3 * 5 + 3 = 18 floats, and this
            // loop writes 4 * 3 values plus 3 * 2 fillers. One float more or less would shift the
            // values of the next slot.
            for (SXint filler = slot.size; e + 1 < elements && filler < step; ++filler)
                out.write(0.0f);
        }
    }
    return out.bytes();
}

// Cutter 0 selects SX_INITIAL_TESSEL in the pipeline target and any other value Catmull-Clark
// subdivision.
Step cut_step(int cutter, int iterations = 1)
{
    Step step{StepKind::cut};
    step.cutter = cutter;
    step.iterations = iterations;
    return step;
}

// The default parameterization (stretch minimizing from mean value, resolution 33) or another method.
Step param_step(int method = 7, int resolution = 33)
{
    Step step{StepKind::parameterize};
    // The method is an index into the target's kMethods table, not a library constant. Weights of
    // 1 are all accepted; the stretch weight may not be larger.
    step.param = {method, 2, 1, 0, resolution, 0, {1.0f, 1.0f, 1.0f, 1.0f}, true};
    return step;
}

Step plain_step(StepKind kind)
{
    Step step{kind};
    return step;
}

// Cut, parameterize, copy, cut the copy again and parameterize it at another resolution.
std::vector<Step> road(int cutter, int method)
{
    // A copy step leaves the copy bound, so the steps after it work on the copy. The last
    // parameterization has no cut before it and relies on the second copy having kept the cut of
    // its source.
    return {cut_step(cutter), param_step(method), plain_step(StepKind::copy),     cut_step(cutter),
            param_step(method, 9), plain_step(StepKind::copy), param_step(method, 17)};
}

std::vector<uint8_t> pipeline_seed(PipelinePlan plan)
{
    FuzzOutput out;
    write_pipeline_plan(out, plan);
    return out.bytes();
}

// The sizes are not always the final ones, as family_mesh adjusts them per family: a torus of 4
// and 2 is built as make_torus(6, 4), and a slab of 3 as make_holed_slab(1), from 1 + 3 % 3.
PipelinePlan family_plan(MeshFamily family, uint32_t a, uint32_t b, std::vector<Step> steps)
{
    PipelinePlan plan;
    plan.family = family;
    plan.size_a = a;
    plan.size_b = b;
    plan.steps = std::move(steps);
    return plan;
}

PipelinePlan raw_plan(std::vector<float> positions, std::vector<uint16_t> triangles, uint8_t style,
                      std::vector<Step> steps)
{
    PipelinePlan plan;
    // Style 2 makes family_mesh multiply the positions by 1e36; it applies no factor for other
    // styles.
    plan.coordinate_style = style;
    plan.positions = std::move(positions);
    plan.triangles = std::move(triangles);
    plan.steps = std::move(steps);
    return plan;
}

std::string obj_text(const TestMesh &mesh)
{
    std::ostringstream out;
    for (unsigned v = 0; v < mesh.vertex_count(); ++v)
        out << "v " << mesh.positions[3 * v] << ' ' << mesh.positions[3 * v + 1] << ' ' << mesh.positions[3 * v + 2]
            << '\n';
    // OBJ counts vertices from 1, so index 0 is written as 1.
    for (size_t t = 0; t < mesh.indices.size(); t += 3)
        out << "f " << mesh.indices[t] + 1 << ' ' << mesh.indices[t + 1] + 1 << ' ' << mesh.indices[t + 2] + 1 << '\n';
    return out.str();
}

std::string off_text(const TestMesh &mesh)
{
    std::ostringstream out;
    // The third number of an OFF header is the edge count, given as 0. The indices below count
    // from 0, unlike those of OBJ.
    out << "OFF\n" << mesh.vertex_count() << ' ' << mesh.triangle_count() << " 0\n";
    for (unsigned v = 0; v < mesh.vertex_count(); ++v)
        out << mesh.positions[3 * v] << ' ' << mesh.positions[3 * v + 1] << ' ' << mesh.positions[3 * v + 2] << '\n';
    for (size_t t = 0; t < mesh.indices.size(); t += 3)
        out << "3 " << mesh.indices[t] << ' ' << mesh.indices[t + 1] << ' ' << mesh.indices[t + 2] << '\n';
    return out.str();
}

std::string ply_text(const TestMesh &mesh, bool binary)
{
    std::ostringstream out;
    // The property types fix the layout of the body: a binary vertex takes 12 bytes and a binary
    // face 1 + 3 * 4 = 13. Values are copied in host byte order, so the declared format presumes a
    // little-endian host.
    out << "ply\nformat " << (binary ? "binary_little_endian" : "ascii") << " 1.0\nelement vertex "
        << mesh.vertex_count() << "\nproperty float x\nproperty float y\nproperty float z\nelement face "
        << mesh.triangle_count() << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (unsigned v = 0; v < mesh.vertex_count(); ++v) {
        if (binary)
            out.write(reinterpret_cast<const char *>(&mesh.positions[3 * v]), 12);
        else
            out << mesh.positions[3 * v] << ' ' << mesh.positions[3 * v + 1] << ' ' << mesh.positions[3 * v + 2] << '\n';
    }
    for (size_t t = 0; t < mesh.indices.size(); t += 3) {
        if (binary) {
            out.put(3);
            for (int k = 0; k < 3; ++k) {
                // The copy gives the index exactly the four bytes of the int type that the header
                // declares.
                auto index = static_cast<int32_t>(mesh.indices[t + k]);
                out.write(reinterpret_cast<const char *>(&index), 4);
            }
        } else {
            out << "3 " << mesh.indices[t] << ' ' << mesh.indices[t + 1] << ' ' << mesh.indices[t + 2] << '\n';
        }
    }
    return out.str();
}

std::string stl_text(const TestMesh &mesh, bool binary)
{
    std::ostringstream out;
    if (binary) {
        // A binary STL starts with 80 free bytes. Spaces keep it from beginning with "solid", the
        // word that opens the text form.
        out << std::string(80, ' ');
        auto count = static_cast<uint32_t>(mesh.triangle_count());
        out.write(reinterpret_cast<const char *>(&count), 4);
    } else {
        out << "solid seed\n";
    }
    // STL has no index list, so every triangle repeats its three positions. A binary record is 12
    // + 36 + 2 = 50 bytes; two triangles give a file of 80 + 4 + 100 = 184 bytes.
    for (size_t t = 0; t < mesh.indices.size(); t += 3) {
        if (binary) {
            const float normal[3] = {0, 0, 0};
            out.write(reinterpret_cast<const char *>(normal), 12);
            for (int k = 0; k < 3; ++k)
                out.write(reinterpret_cast<const char *>(&mesh.positions[3 * mesh.indices[t + k]]), 12);
            // The explicit length is needed, as streaming the literal would stop at its first zero
            // byte.
            out.write("\0\0", 2);
        } else {
            out << "facet normal 0 0 0\nouter loop\n";
            for (int k = 0; k < 3; ++k) {
                const float *p = &mesh.positions[3 * mesh.indices[t + k]];
                out << "vertex " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
            }
            out << "endloop\nendfacet\n";
        }
    }
    if (!binary)
        out << "endsolid seed\n";
    return out.str();
}

std::vector<uint8_t> file_seed(uint8_t format, const std::string &text)
{
    // The leading byte selects the entry of kExtensions in the file target: 0 obj, 1 off, 2 ply, 3
    // stl. The text may hold zero bytes from the binary formats, so it is copied by its length.
    std::vector<uint8_t> bytes{format};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char *target : {"mesh_build", "pipeline", "mesh_files"})
        fs::create_directories(root / target);

    // The position in this array becomes the number in the file name, so an insertion in the
    // middle renames the seeds after it.
    const TestMesh meshes[] = {make_single_triangle(), make_two_triangles(), make_grid(3, 2), make_cube(),
                               make_icosphere(1),      make_torus(6, 4),     make_perforated_grid(), make_bowtie()};
    int n = 0;
    for (const TestMesh &mesh : meshes) {
        // The parity test gives each mesh its second slot in just one of the two forms: mesh 0
        // when indexed, mesh 1 as corners.
        save(root / "mesh_build" / ("indexed-" + std::to_string(n)), mesh_build_seed(mesh, true, n % 2 == 0));
        save(root / "mesh_build" / ("corners-" + std::to_string(n)), mesh_build_seed(mesh, false, n % 2 == 1));
        ++n;
    }

    struct Named {
        const char *name;
        PipelinePlan plan;
    };
    // For huge-square the side of 2 grows to 2e36, a finite float whose square is beyond the float
    // range.
    const std::vector<float> square = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    Named pipelines[] = {
        {"grid-initial", family_plan(MeshFamily::grid, 4, 3, road(0, 7))},
        {"grid-subdivision", family_plan(MeshFamily::grid, 3, 3, road(1, 4))},
        {"sphere-initial", family_plan(MeshFamily::icosphere, 1, 1, road(0, 7))},
        {"sphere-subdivision", family_plan(MeshFamily::icosphere, 0, 1, road(1, 1))},
        {"torus-initial", family_plan(MeshFamily::torus, 4, 2, road(0, 3))},
        {"torus-augment", family_plan(MeshFamily::torus, 4, 2, road(0, 8))},
        {"slab-initial", family_plan(MeshFamily::holed_slab, 3, 1, road(0, 6))},
        {"cylinder-initial", family_plan(MeshFamily::open_cylinder, 4, 2, road(0, 5))},
        {"perforated-initial", family_plan(MeshFamily::perforated_grid, 1, 1, road(0, 2))},
        {"cube-subdivision", family_plan(MeshFamily::cube, 1, 1, road(1, 7))},
        {"triangle-initial", family_plan(MeshFamily::single_triangle, 1, 1, road(0, 7))},
        {"two-triangles-initial", family_plan(MeshFamily::two_triangles, 1, 1, road(0, 7))},
        {"pillow-subdivision", raw_plan({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 1}, 1, road(1, 7))},
        {"pillow-initial", raw_plan({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 1}, 1, road(0, 7))},
        {"collinear-initial", raw_plan({0, 0, 0, 2, 0, 0, 1, 1, 0, 1, 0, 0}, {0, 1, 2, 1, 0, 3}, 1, road(0, 7))},
        {"huge-square", raw_plan(square, {0, 1, 2, 0, 2, 3}, 2, road(0, 7))},
    };
    // These variations address the table by position, so reordering it moves them to other seeds.
    // Entry 1 is grid-subdivision.
    pipelines[1].plan.attrib_size = 3;
    pipelines[1].plan.attrib_normalized = true;
    // Any nonzero value shuffles; the number itself seeds the generator.
    pipelines[2].plan.shuffle = 7;
    pipelines[4].plan.subsets[1] = {0, 5, 11, 17};
    pipelines[6].plan.subsets[0] = {1, 2, 3};
    // Source 1 derives parameter coordinates from x and y and hands the mesh over as corners.
    pipelines[7].plan.param_source = 1;
    pipelines[8].plan.attrib_size = 1;
    for (const Named &seed : pipelines)
        save(root / "pipeline" / seed.name, pipeline_seed(seed.plan));
    // No cut step is needed here, since coordinates given with the mesh already cut it.
    PipelinePlan from_attrib = family_plan(MeshFamily::grid, 3, 3, {param_step(0)});
    from_attrib.param_source = 1;
    save(root / "pipeline" / "grid-from-attrib", pipeline_seed(from_attrib));

    const TestMesh files[] = {make_two_triangles(), make_cube()};
    n = 0;
    for (const TestMesh &mesh : files) {
        // The number advances once per mesh, so its six files share a suffix.
        const std::string suffix = "-" + std::to_string(n++);
        save(root / "mesh_files" / ("obj" + suffix), file_seed(0, obj_text(mesh)));
        save(root / "mesh_files" / ("off" + suffix), file_seed(1, off_text(mesh)));
        save(root / "mesh_files" / ("ply-ascii" + suffix), file_seed(2, ply_text(mesh, false)));
        save(root / "mesh_files" / ("ply-binary" + suffix), file_seed(2, ply_text(mesh, true)));
        save(root / "mesh_files" / ("stl-ascii" + suffix), file_seed(3, stl_text(mesh, false)));
        save(root / "mesh_files" / ("stl-binary" + suffix), file_seed(3, stl_text(mesh, true)));
    }
    return 0;
}
