/*
 * Checks the initial cut, which opens a mesh into one disk-shaped patch bounded by cut edges. Each
 * test builds a mesh, cuts it in place and then inspects the patch, its boundary walk and the cut
 * valences of the vertices. Tests of undoing or failure take a snapshot after building and compare
 * it once cut_clear has run or the cut has failed. Two parameterized suites share the surface
 * generators: one derives its expectations from the Euler characteristic, the other compares the
 * chosen paths with recorded hashes. A mesh that is already cut goes through cut_clear before it
 * is cut again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <ostream>
#include <string>

#include "support/cut_checks.h"
#include "sx_cut_initial.h"
#include "sx_memory.h"

namespace {

// Base of the fixtures below. The result of cut() tells success; on failure the reason is read
// from context->error.
struct CutInitial : CutTest {
    bool cut() { return cut_initial(mesh(), &errors); }
};

TEST_F(CutInitial, ClosedSphereGetsTwoCutEdges)
{
    build(make_icosphere(2));
    ASSERT_TRUE(cut());
    Mesh *m = mesh();
    ASSERT_EQ(m->num_patches, 1u);
    expect_disk_patches(m);
    // A sphere has no handle to open, so the cut is a plain path of two edges through three
    // vertices, with the first vertex in the middle.
    EXPECT_EQ(count_cut_edges(m), 2);
    const Vertex *first = m->vertices;
    EXPECT_EQ(first->cut_valence, 2);
    int on_cut = 0;
    ring_for_each(m->vertices, [&on_cut](Vertex *v) { on_cut += v->cut_valence != 0; });
    EXPECT_EQ(on_cut, 3);
    const Patch &patch = m->patches[0];
    // Each of the two cut edges is walked once from either side, which makes four.
    EXPECT_EQ(patch.boundary_count, 4u);
    // A vertex inside the path has a corner on either side and is stored twice, while the two ends
    // are stored once. Hence one entry more than there are vertices.
    EXPECT_EQ(patch.param_count, m->num_vertices + 1);
    // w, first, x, first: the first vertex lies on the cut twice, between the two ends.
    std::vector<uint32_t> loop = boundary_vertices(&patch);
    ASSERT_EQ(loop.size(), 4u);
    EXPECT_EQ(loop[1], first->id);
    EXPECT_EQ(loop[3], first->id);
    EXPECT_EQ(loop[0], target(first->half_edge)->id);
    // The two sides run along the same cut in opposite directions.
    EXPECT_EQ(patch.side_count, 2u);
    EXPECT_EQ(patch.pair_count, 1u);
    // The ring holds just two sides, so the next side is also the partner.
    EXPECT_EQ(patch.sides->partner, patch.sides->next);
}

TEST_F(CutInitial, SecondSphereCutEdgeIsTheFirstLocalCosineMinimum)
{
    build(make_icosphere(1));
    ASSERT_TRUE(cut());
    const Vertex *v = mesh()->vertices;
    const HalfEdge *h = v->half_edge;
    // Cosine of the angle at v between h and g: 1 for the same direction, 0 for a right angle, -1
    // for opposite directions. The smallest value therefore marks the straightest continuation of
    // h.
    auto cosine = [v, h](const HalfEdge *g) {
        double a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = target(h)->position[k] - v->position[k];
            b[k] = target(g)->position[k] - v->position[k];
        }
        return (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) /
               (std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
    };
    // Starts one step past h, whose own cosine is 1, and turns while the next edge is strictly
    // lower. With neighbours 60 degrees apart the values run 0.5, -0.5, -1, -0.5, so the walk
    // stops at the opposite edge. A tie or a rise ends it, even if a lower value follows further
    // round.
    const HalfEdge *g = rotate_clockwise(h);
    while (cosine(rotate_clockwise(g)) < cosine(g))
        g = rotate_clockwise(g);
    EXPECT_TRUE(on_patch_boundary(g));
    EXPECT_TRUE(on_patch_boundary(h));
    EXPECT_EQ(target(g)->cut_valence, 1);
}

TEST_F(CutInitial, DiskKeepsItsBoundaryAsTheOnlyCut)
{
    build(make_grid(4, 3));
    Mesh *m = mesh();
    int boundary_edges = count_boundary_edges(m);
    ASSERT_TRUE(cut());
    expect_disk_patches(m);
    EXPECT_EQ(count_cut_edges(m), boundary_edges);
    ring_for_each(m->edges, [](Edge *e) { EXPECT_EQ(is_cut_edge(e), is_boundary_edge(e)); });
    const Patch &patch = m->patches[0];
    // Only one side of a boundary edge has a face, so each is walked once: 2 * (4 + 3) = 14 for
    // this grid.
    EXPECT_EQ(patch.boundary_count, static_cast<uint32_t>(boundary_edges));
    // Every boundary vertex has cut valence 2, so the loop is one side starting at the root.
    EXPECT_EQ(patch.side_count, 1u);
    // Nothing lies across a mesh boundary, so the side has no partner to be matched with.
    EXPECT_EQ(patch.sides->partner, nullptr);
    EXPECT_EQ(patch.params->vertex, m->vertices);
}

// Closed surfaces of genus g are walked once on each side of every cut edge, mesh boundaries
// only on one side.
struct SurfaceCase {
    const char *name;
    TestMesh (*make)();
};

// googletest finds this by argument type and prints the name instead of the raw bytes of the
// parameter.
void PrintTo(const SurfaceCase &c, std::ostream *os) { *os << c.name; }

// These wrappers fix the sizes, so that each generator fits the plain function pointer in the case
// structs. CutInitialPaths uses them too: changing a size here invalidates its recorded figures.
TestMesh torus() { return make_torus(12, 8); }
TestMesh genus2() { return make_holed_slab(2); }
TestMesh genus3() { return make_holed_slab(3); }
TestMesh cube() { return make_cube(); }
TestMesh sphere() { return make_icosphere(3); }
TestMesh perforated() { return make_perforated_grid(); }
TestMesh grid() { return make_grid(6, 5); }
TestMesh cylinder() { return make_open_cylinder(10, 4); }

struct CutInitialSurfaces : CutInitial, ::testing::WithParamInterface<SurfaceCase> {};

TEST_P(CutInitialSurfaces, EveryEdgeOnTheCutBoundsThePatchOnEachSide)
{
    build(GetParam().make());
    Mesh *m = mesh();
    // Taken before the cut, because cutting may split edges and cut_clear has to take those splits
    // back as well.
    MeshSnapshot built = snapshot(m);
    int boundary_edges = count_boundary_edges(m);
    // Widened to signed 64 bits because the counts are unsigned and the result can be negative,
    // such as -4 for genus 3. Splitting an edge between two triangles does not change it: one
    // vertex, three edges and two faces are added, and 1 - 3 + 2 = 0.
    int64_t euler = int64_t{m->num_vertices} - m->num_edges + m->num_faces;
    ASSERT_TRUE(cut());
    expect_disk_patches(m);
    const Patch &patch = m->patches[0];
    // The surface is the disk glued onto the cut graph, so the graph has cycle rank 2 - euler.
    int cut_vertices = 0;
    ring_for_each(m->vertices, [&cut_vertices](Vertex *v) { cut_vertices += v->cut_valence != 0; });
    // For the torus euler is 0 and the table below records 21 cut edges, so 20 vertices lie on the
    // cut: 21 - 20 + 1 = 2. The sphere gives 2 - 3 + 1 = 0.
    EXPECT_EQ(count_cut_edges(m) - cut_vertices + 1, 2 - euler);
    int interior_cut = count_cut_edges(m) - boundary_edges;
    // An interior cut edge has the patch on both sides and counts twice. The torus has 2 * 21 =
    // 42; the cylinder has 20 boundary edges and 4 interior ones, so 20 + 8 = 28.
    EXPECT_EQ(patch.boundary_count, static_cast<uint32_t>(boundary_edges + 2 * interior_cut));
    // cut_valence is a stored counter, so it is compared with a fresh count of the cut edges at
    // each vertex.
    ring_for_each(m->vertices, [](Vertex *v) { EXPECT_EQ(v->cut_valence, cut_edges_at(v)) << "vertex " << v->id; });
    // No triangle keeps all three corners on the boundary.
    patch_for_each_face(&patch, [](Face *f) {
        int on_boundary = 0;
        face_for_each_half_edge(f, [&on_boundary](HalfEdge *h) { on_boundary += h->vertex->cut_valence != 0; });
        EXPECT_LT(on_boundary, 3);
    });
    // The mark must equal the number of splits made so far, as nothing has split an edge since the
    // cut ended.
    EXPECT_EQ(m->splits_at_cut, m->splits.count);
    cut_clear(m);
    expect_uncut_as(m, built);
}

TEST_P(CutInitialSurfaces, CuttingAgainGivesTheSamePatch)
{
    build(GetParam().make());
    ASSERT_TRUE(cut());
    std::vector<uint32_t> first = boundary_vertices(&mesh()->patches[0]);
    uint32_t sides = mesh()->patches[0].side_count;
    cut_clear(mesh());
    ASSERT_TRUE(cut());
    // The lists are compared element by element, so the second walk must also start at the same
    // vertex and run in the same direction.
    EXPECT_EQ(boundary_vertices(&mesh()->patches[0]), first);
    EXPECT_EQ(mesh()->patches[0].side_count, sides);
}

// The lambda makes the name part of the test names, so case names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Meshes, CutInitialSurfaces,
                         ::testing::Values(SurfaceCase{"sphere", sphere}, SurfaceCase{"cube", cube},
                                           SurfaceCase{"grid", grid}, SurfaceCase{"perforated", perforated},
                                           SurfaceCase{"cylinder", cylinder},
                                           SurfaceCase{"torus", torus}, SurfaceCase{"genus2", genus2},
                                           SurfaceCase{"genus3", genus3}),
                         [](const ::testing::TestParamInfo<SurfaceCase> &info) { return std::string(info.param.name); });

// The cut of every generated surface, regular and irregular (jittered, in random vertex and
// triangle order, random points triangulated), summed up by the ids of its cut edges' end points
// and the walk of its boundary. The figures were taken from the plain pointer-walking searches;
// faster searches must take exactly the same paths.
struct CutFingerprint {
    const char *name;
    TestMesh (*make)();
    // Mesh boundary edges count as cut edges: the 6 by 5 grid has 2 * (6 + 5) = 22.
    uint32_t cut_edges;
    uint64_t edges_hash;
    uint64_t walk_hash;
};

void PrintTo(const CutFingerprint &c, std::ostream *os) { *os << c.name; }

// Feeds the four bytes of the value into the hash, lowest first, so the result does not depend on
// the machine's byte order: 0x0102 goes in as 02, 01, 00, 00. The product wraps modulo 2^64, which
// unsigned arithmetic guarantees.
uint64_t fnv1a(uint64_t hash, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        hash = (hash ^ ((value >> (8 * k)) & 0xFF)) * 0x100000001b3ull;
    return hash;
}

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;

// The arguments of the irregular generators are fixed, and the recorded hashes hold for exactly
// these meshes. Changing a size, a strength or the order of the steps calls for new figures.
TestMesh irregular_torus()
{
    TestMesh mesh = make_torus(40, 16);
    jitter_vertices(&mesh, 0.2f, 3);
    return make_shuffled(mesh, 4);
}
TestMesh irregular_genus3()
{
    TestMesh mesh = make_subdivided(make_holed_slab(3), 3, false);
    jitter_vertices(&mesh, 0.15f, 5);
    return make_shuffled(mesh, 6);
}
TestMesh irregular_sphere()
{
    TestMesh mesh = make_icosphere(4);
    jitter_vertices(&mesh, 0.25f, 7);
    return make_shuffled(mesh, 8);
}
TestMesh shuffled_genus2() { return make_shuffled(make_subdivided(make_holed_slab(2), 4, false), 9); }
TestMesh random_disk() { return make_shuffled(make_random_disk(1500, 10), 11); }
// Unlike random_disk this one is not shuffled, so the paths are also checked on the generator's
// own order.
TestMesh swept_random_disk() { return make_random_disk(1500, 12); }

struct CutInitialPaths : CutInitial, ::testing::WithParamInterface<CutFingerprint> {};

TEST_P(CutInitialPaths, TakeTheRecordedPaths)
{
    build(GetParam().make());
    ASSERT_TRUE(cut());
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    // The smaller id goes first in each pair, so an edge hashes alike whichever of its half-edges
    // comes first.
    ring_for_each(mesh()->edges, [&edges](Edge *e) {
        if (is_cut_edge(e))
            edges.push_back(std::minmax(e->half_edges[0].vertex->id, e->half_edges[1].vertex->id));
    });
    // Sorting makes the hash depend on which edges are cut, not on their order in the mesh's edge
    // ring.
    std::sort(edges.begin(), edges.end());
    uint64_t edges_hash = kFnvBasis;
    for (const auto &[a, b] : edges)
        edges_hash = fnv1a(fnv1a(edges_hash, a), b);
    // Not sorted, on purpose: this hash also changes when the walk starts elsewhere or runs the
    // other way round the same edges.
    uint64_t walk_hash = kFnvBasis;
    for (uint32_t id : boundary_vertices(&mesh()->patches[0]))
        walk_hash = fnv1a(walk_hash, id);
    EXPECT_EQ(edges.size(), GetParam().cut_edges);
    EXPECT_EQ(edges_hash, GetParam().edges_hash);
    EXPECT_EQ(walk_hash, GetParam().walk_hash);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, CutInitialPaths,
    ::testing::Values(
        CutFingerprint{"sphere", sphere, 2, 0xb36c7737ee864869ull, 0xf4af0bfd26ad7aa9ull},
        CutFingerprint{"cube", cube, 2, 0x12f1ebf7ad5a3970ull, 0xbd36edcd222d23a0ull},
        CutFingerprint{"grid", grid, 22, 0x08b097f43119ccc5ull, 0x5f8e2906d3566a3dull},
        CutFingerprint{"perforated", perforated, 30, 0x739e1d8d307e37c0ull, 0x132d8c69658b2b64ull},
        CutFingerprint{"cylinder", cylinder, 24, 0x6f013cba602c1f00ull, 0xa341bebabf3922d0ull},
        CutFingerprint{"torus", torus, 21, 0x987af15bcd41e546ull, 0xeff14035d9133d06ull},
        CutFingerprint{"genus2", genus2, 25, 0x2a077cb416d742b2ull, 0x56b1c78339b9ec12ull},
        CutFingerprint{"genus3", genus3, 37, 0x8cfc4a0d53c53cbfull, 0x65e5d101499a168full},
        CutFingerprint{"irregular_torus", irregular_torus, 66, 0x5a7141995800ff23ull, 0x69538a067fa97f63ull},
        CutFingerprint{"irregular_genus3", irregular_genus3, 110, 0x830e8448818887aeull, 0xa0c366f8ac813e8aull},
        CutFingerprint{"irregular_sphere", irregular_sphere, 2, 0xd6cf6e2f75f8952bull, 0x7072e42bdef36c8bull},
        CutFingerprint{"shuffled_genus2", shuffled_genus2, 90, 0xbc215ac1983a7dfbull, 0x6140beaeface41fbull},
        CutFingerprint{"random_disk", random_disk, 140, 0xd56e4bb2cda2c229ull, 0xb1cb66588e435f3dull},
        CutFingerprint{"swept_random_disk", swept_random_disk, 140, 0xc51591aed631d405ull, 0xf66e4ddbd76820b4ull}),
    [](const ::testing::TestParamInfo<CutFingerprint> &info) { return std::string(info.param.name); });

TEST_F(CutInitial, TorusCutBranchesAtItsRoot)
{
    build(make_torus(10, 6));
    ASSERT_TRUE(cut());
    const Mesh *m = mesh();
    uint8_t largest = 0;
    ring_for_each(m->vertices, [&largest](Vertex *v) { largest = std::max(largest, v->cut_valence); });
    // A connected graph without a vertex of valence 3 is a path or a single loop, with cycle rank
    // 1 at most. The rank of 2 needed here forces a branch.
    EXPECT_GE(largest, 3);
    // A genus-1 cut graph has cycle rank 2: edges - vertices + 1 = 2.
    int vertices = 0;
    ring_for_each(m->vertices, [&vertices](Vertex *v) { vertices += v->cut_valence != 0; });
    EXPECT_EQ(count_cut_edges(m) - vertices + 1, 2);
    // The ring starts at a side of the root, the first vertex of largest valence.
    const Vertex *root = nullptr;
    // The strict comparison keeps the first vertex in ring order when several share the largest
    // valence.
    ring_for_each(m->vertices, [&root](Vertex *v) {
        if (!root || v->cut_valence > root->cut_valence)
            root = v;
    });
    EXPECT_EQ(m->patches[0].params->vertex, root);
}

TEST_F(CutInitial, TwoComponentsAreNotConnected)
{
    TestMesh two = make_single_triangle();
    TestMesh other = make_single_triangle();
    // The second triangle gets its own vertices at height 5 and indices shifted by 3, so the two
    // share nothing.
    for (unsigned i = 0; i < other.vertex_count(); ++i)
        two.positions.insert(two.positions.end(), {other.positions[3 * i], other.positions[3 * i + 1], 5.0f});
    for (unsigned index : other.indices)
        two.indices.push_back(index + 3);
    build(two);
    MeshSnapshot built = snapshot(mesh());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cut());
    std::string printed = testing::internal::GetCapturedStdout();
    // One triangle accounts for three of the six vertices, so the search cannot cover the whole
    // mesh.
    EXPECT_NE(printed.find("not connected: 3 / 6\n"), std::string::npos);
    EXPECT_EQ(context->error, static_cast<SXenum>(SX_INVALID_CUT));
    expect_uncut_as(mesh(), built);
}

TEST_F(CutInitial, PrintsItsProgress)
{
    build(make_torus(8, 6));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cut());
    std::string printed = testing::internal::GetCapturedStdout();
    // The last entry has no line break because more text follows on its line. Only presence is
    // checked, not order.
    for (const char *line : {"remove triangles\n", "remove vertices\n", "find root\n", "straighten cut:\n", "construct cut: "})
        EXPECT_NE(printed.find(line), std::string::npos) << line;
}

TEST_F(CutInitial, TriangleWithAllCornersOnTheBoundaryGetsItsChordSplit)
{
    build(make_two_triangles());
    ASSERT_TRUE(cut());
    const Mesh *m = mesh();
    expect_disk_patches(m);
    // The diagonal joins two boundary vertices: split at its midpoint into an interior vertex.
    EXPECT_EQ(m->num_vertices, 5u);
    // The split divides both triangles that share the diagonal, so two faces become four.
    EXPECT_EQ(m->num_faces, 4u);
    EXPECT_EQ(m->patches[0].param_count, 5u);
    // The midpoint lies inside, so the boundary keeps its four edges while the patch has five
    // parameter entries.
    EXPECT_EQ(m->patches[0].boundary_count, 4u);
    EXPECT_EQ(m->splits.count, 1u);
    EXPECT_EQ(m->splits_at_cut, 1u);
}

TEST_F(CutInitial, RunningOutOfMemoryLeavesTheMeshUncut)
{
    build(make_holed_slab(2));
    MeshSnapshot built = snapshot(mesh());
    // Both pools are emptied first, so that blocks left in them do not keep requests from reaching
    // the heap that is made to fail.
    pool_trim(mesh_pool);
    pool_trim(object_pool);
    bool succeeded = false;
    // Each round lets the failure come one allocation later, so the cut is interrupted at
    // successive points. The same mesh is used throughout: a failed round must restore it
    // completely, or the next one starts from a damaged mesh.
    for (long n = 0; n < 200 && !succeeded; ++n) {
        heap_fail_after(n);
        succeeded = cut();
        // Reset before the checks, so that neither they nor the next round meet a failing heap.
        heap_fail_reset();
        if (succeeded) {
            expect_disk_patches(mesh());
        } else {
            EXPECT_EQ(context->error, static_cast<SXenum>(SX_INVALID_OPERATION));
            expect_uncut_as(mesh(), built);
        }
    }
    // Shows that the loop ended with a successful cut and not by reaching its limit of 200 rounds.
    EXPECT_TRUE(succeeded);
}

} // namespace
