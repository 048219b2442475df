/*
 * Builds meshes through the public sx calls and checks the counts, attribute records, errors and
 * pool blocks that result. The tests share the fixture's one mesh, and each build replaces what it
 * held, so snapshots are taken before the next build. Tests of cuts and patch queries first build
 * a mesh and then attach patches to it, because a patch takes over existing faces. Tests of memory
 * failure let a set number of allocations succeed and lift that limit before they look at the
 * result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/mesh_fixture.h"
#include "sx_mesh_build.h"
#include "sx_split.h"

namespace {

using MeshBuild = MeshFixture;
using MeshClear = MeshFixture;
using MeshQuery = MeshFixture;

// The expected Euler characteristic is 2 - 2 * genus - boundary loops. Genus 3 without boundary
// gives -4, and the flat grid with two holes has three loops and gives -1.
struct SurfaceCase {
    const char *name;
    TestMesh mesh;
    int euler;
    int boundary_loops;
};

TEST_F(MeshBuild, SurfacesHaveTheEulerCharacteristicAndBoundaryLoopsOfTheirShape)
{
    const SurfaceCase cases[] = {
        {"cube", make_cube(), 2, 0},
        {"icosphere", make_icosphere(1), 2, 0},
        {"torus", make_torus(8, 6), 0, 0},
        {"genus 2", make_holed_slab(2), -2, 0},
        {"genus 3", make_holed_slab(3), -4, 0},
        {"single triangle", make_single_triangle(), 1, 1},
        {"two triangles", make_two_triangles(), 1, 1},
        {"grid", make_grid(3, 2), 1, 1},
        {"grid with two holes", make_perforated_grid(), -1, 3},
    };
    for (const SurfaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(build(c.mesh), SX_NO_ERROR);
        EXPECT_EQ(mesh_violation(mesh), "");
        EXPECT_EQ(mesh->num_faces, static_cast<uint32_t>(c.mesh.triangle_count()));
        // The counts are unsigned, so they are converted before the subtraction, which may go
        // below zero.
        EXPECT_EQ(static_cast<int>(mesh->num_vertices) - static_cast<int>(mesh->num_edges) +
                      static_cast<int>(mesh->num_faces),
                  c.euler);
        EXPECT_EQ(boundary_loop_count(mesh), c.boundary_loops);
    }
}

TEST_F(MeshBuild, NonIndexedCornersBuildTheSameMeshAsTheIndexArray)
{
    for (const TestMesh &m : {make_icosphere(1), make_perforated_grid(), make_holed_slab(2)}) {
        ASSERT_EQ(build(m, true), SX_NO_ERROR);
        // The snapshot is text independent of the mesh, so it survives the second build.
        std::string indexed = mesh_snapshot(mesh);
        ASSERT_EQ(build(m, false), SX_NO_ERROR);
        EXPECT_EQ(mesh_snapshot(mesh), indexed);
    }
}

TEST_F(MeshBuild, WeldsExactlyEqualPositionsOnly)
{
    // The same position under two indices is one vertex; +0.0 and -0.0 hash apart and stay two.
    TestMesh twice = make_two_triangles();
    // Floats 9 to 11 are the position of vertex 3. Appended, they become vertex 4, which the
    // second triangle is then made to name.
    twice.positions.insert(twice.positions.end(), twice.positions.begin() + 9, twice.positions.begin() + 12);
    twice.indices[4] = 4;
    ASSERT_EQ(build(twice), SX_NO_ERROR);
    EXPECT_EQ(mesh->num_vertices, 4u);
    EXPECT_EQ(mesh->num_edges, 5u);

    // Two triangles whose only common point differs in the sign of a zero: welded, they would
    // touch in one vertex and be refused.
    TestMesh signed_zero;
    signed_zero.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, -0.0f, 0, 0, -1, 0, 0, 0, -1, 0};
    signed_zero.indices = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(build(signed_zero), SX_NO_ERROR);
    // Nothing is shared, so there are two separate triangles with three vertices and one boundary
    // loop each.
    EXPECT_EQ(mesh->num_vertices, 6u);
    EXPECT_EQ(boundary_loop_count(mesh), 2);
}

TEST_F(MeshBuild, BoundsRadiusAndMeanEdgeLengthOfTheUnitTriangle)
{
    ASSERT_EQ(build(make_single_triangle()), SX_NO_ERROR);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(mesh->aabb_min[k], 0.0);
        EXPECT_EQ(mesh->aabb_max[k], k < 2 ? 1.0 : 0.0);
    }
    // The radius is not half the diagonal of the box, which would be about 0.707 here.
    EXPECT_EQ(mesh->radius, 1.0);
    // The edges have lengths 1, 1 and the square root of 2.
    EXPECT_DOUBLE_EQ(mesh->mean_edge_length, (2.0 + std::sqrt(2.0)) / 3.0);
}

TEST_F(MeshBuild, CornersWithEqualGenericValuesShareOneAttributeRecord)
{
    // A cube with one normal per face given per corner: each vertex has three corner records,
    // and the four corners of a face share one record although their positions differ.
    TestMesh cube = make_cube();
    std::vector<float> normals;
    for (size_t f = 0; f < cube.indices.size(); f += 3) {
        const float *p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = &cube.positions[3 * cube.indices[f + k]];
        // This is the cross product of the two edges from the first corner, left unnormalized.
        // Both triangles of a cube face give the same vector, so all six corners of the face carry
        // equal values and can share a record.
        float n[3];
        for (int k = 0; k < 3; ++k) {
            int a = (k + 1) % 3, b = (k + 2) % 3;
            n[k] = (p[1][a] - p[0][a]) * (p[2][b] - p[0][b]) - (p[1][b] - p[0][b]) * (p[2][a] - p[0][a]);
        }
        for (int k = 0; k < 3; ++k)
            normals.insert(normals.end(), n, n + 3);
    }
    sxAttribPointer(3, 3, SX_TRUE, 0, normals.data());
    sxEnableAttribArray(3);
    // Built without an index array, because a cube vertex needs a different normal in each of its
    // three faces and one index could not select them.
    ASSERT_EQ(build(cube, false), SX_NO_ERROR);
    EXPECT_EQ(mesh->num_vertices, 8u);
    EXPECT_EQ(mesh->num_attrib_vertices, 6u);
    EXPECT_EQ(mesh->attrib_offset[3], 0);
    EXPECT_EQ(mesh->attrib_size[3], 3);
    EXPECT_TRUE(mesh->attrib_normalized[3]);
    // Three floats take 12 bytes. Positions are not part of the attribute data, so the generic
    // slot starts at offset 0.
    EXPECT_EQ(mesh->attrib_data_size, 12u);
    ring_for_each(mesh->vertices, [](Vertex *v) {
        std::vector<const AttribVertex *> seen;
        // Walks once round the vertex and collects the distinct records of its corners. Three
        // faces meet at each cube vertex, so there must be three.
        HalfEdge *h = v->half_edge;
        do {
            if (std::find(seen.begin(), seen.end(), h->attrib) == seen.end())
                seen.push_back(h->attrib);
            h = rotate_clockwise(h);
        } while (h != v->half_edge);
        EXPECT_EQ(seen.size(), 3u);
    });
}

TEST_F(MeshBuild, VertexSubsetsFlagTheListedElementsSortedOrNot)
{
    TestMesh grid = make_grid(2, 2);
    // The flag passed with each list says whether it is sorted. This one is not, and the build may
    // not sort it in place: the host's array has to begin with 8 afterwards.
    const SXint unsorted[] = {8, 0, 4};
    const SXint sorted[] = {2, 4, 6};
    sxVertexSubset(SX_EXACT_MAPPING_SUBSET, 3, SX_FALSE, unsorted);
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 3, SX_TRUE, sorted);
    sxEnable(SX_EXACT_MAPPING_SUBSET);
    sxEnable(SX_PARAM_CORNER_SUBSET);
    ASSERT_EQ(build(grid), SX_NO_ERROR);
    EXPECT_EQ(unsorted[0], 8);
    ring_for_each(mesh->vertices, [&](Vertex *v) {
        // The 3 x 3 vertices are 0.5 apart, so x * 2 is the column and y * 6 is three times the
        // row. The vertex at (0.5, 1) gives 1 + 6 = 7.
        int element = static_cast<int>(std::lround(v->position[0] * 2 + v->position[1] * 6));
        // Element 4 is in both lists and carries both bits, so each check masks out its own bit.
        EXPECT_EQ(v->subset_flags & kExactMappingFlag, element == 0 || element == 4 || element == 8 ? 1 : 0);
        EXPECT_EQ(v->subset_flags & kParamCornerFlag, element == 2 || element == 4 || element == 6 ? 2 : 0);
    });

    // Disabling leaves the list in place but keeps the next build from using it. The flags belong
    // to a build and are not carried over from the last one.
    sxDisable(SX_PARAM_CORNER_SUBSET);
    ASSERT_EQ(build(grid), SX_NO_ERROR);
    ring_for_each(mesh->vertices, [](Vertex *v) { EXPECT_EQ(v->subset_flags & kParamCornerFlag, 0); });
}

TEST_F(MeshBuild, RejectedTopologyLeavesAnEmptyMesh)
{
    struct Broken {
        const char *name;
        TestMesh mesh;
    };
    TestMesh repeated = make_two_triangles();
    // The second triangle now names one vertex at two of its corners.
    repeated.indices[4] = repeated.indices[3];
    const Broken cases[] = {
        {"edge with three faces", make_edge_fan()},
        {"triangles touching in a vertex", make_bowtie()},
        {"closed fans touching in a vertex", make_tetrahedra_touching()},
        {"inconsistent orientation", make_flipped_grid()},
        {"vertex named twice", repeated},
    };
    for (const Broken &c : cases) {
        SCOPED_TRACE(c.name);
        // A valid mesh is built first, so the checks after the failure show that the old contents
        // went too, and not merely that nothing was added.
        ASSERT_EQ(build(make_cube()), SX_NO_ERROR);
        EXPECT_EQ(build(c.mesh), SX_INVALID_MESH);
        EXPECT_EQ(mesh->num_faces + mesh->num_edges + mesh->num_vertices, 0u);
        EXPECT_EQ(mesh->faces, nullptr);
        EXPECT_EQ(mesh->vertices, nullptr);
        // An offset of -1 marks a slot without data, since 0 is the valid offset of the first
        // attribute.
        EXPECT_EQ(mesh->attrib_offset[0], -1);
        EXPECT_EQ(mesh->attrib_semantic[0], 0u);
    }
}

TEST_F(MeshBuild, FailedAllocationsLeaveAnEmptyMeshAndReturnEveryBlock)
{
    TestMesh torus = make_torus(6, 4);
    // The values repeat with period 7, so vertex 7, which starts at value 28, has the same four as
    // vertex 0. The build therefore has records to share as well as to create.
    std::vector<float> colours(4 * torus.vertex_count());
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = static_cast<float>(i % 7);
    sxAttribPointer(2, 4, SX_FALSE, 0, colours.data());
    sxEnableAttribArray(2);
    for (bool indexed : {true, false}) {
        std::vector<float> corner_colours;
        // Without an index array attributes are read per corner, so the colours are written out
        // once for each index.
        for (unsigned i : torus.indices)
            corner_colours.insert(corner_colours.end(), colours.begin() + 4 * i, colours.begin() + 4 * i + 4);
        sxAttribPointer(2, 4, SX_FALSE, 0, indexed ? colours.data() : corner_colours.data());
        ASSERT_EQ(build(torus, indexed), SX_NO_ERROR);
        std::string complete = mesh_snapshot(mesh);
        // The block counts are taken with the mesh emptied, since that is the state each failed
        // build has to return to.
        mesh_clear(mesh);
        uint64_t object_blocks = pool_blocks_in_use(object_pool);
        uint64_t mesh_blocks = pool_blocks_in_use(mesh_pool);
        bool built = false;
        // Each round allows one more allocation than the last, so every allocation of the build
        // gets its turn to fail until there are enough for all of them.
        for (long successes = 0; !built; ++successes) {
            heap_fail_after(successes);
            SXenum error = build(torus, indexed);
            // The limit is lifted at once, so that it cannot affect the checks and the snapshot.
            heap_fail_reset();
            built = error == SX_NO_ERROR;
            if (built) {
                EXPECT_EQ(mesh_snapshot(mesh), complete);
                break;
            }
            EXPECT_EQ(error, SX_INVALID_OPERATION);
            EXPECT_EQ(mesh->num_faces + mesh->num_edges + mesh->num_vertices + mesh->num_attrib_vertices, 0u);
            EXPECT_EQ(pool_blocks_in_use(object_pool), object_blocks);
            EXPECT_EQ(pool_blocks_in_use(mesh_pool), mesh_blocks);
        }
    }
}

// With the host's parameter coordinates, construction also takes a table of every corner's
// coordinates for the seam cut; its failure, as any other, leaves an empty mesh behind. A
// failure within the seam cut makes the mesh invalid as a whole.
TEST_F(MeshBuild, FailedAllocationsWithHostCoordinatesLeaveAnEmptyMesh)
{
    // Slot 0 also carries the positions, so the grid's own x and y serve as parameter coordinates.
    sxBindAttrib(SX_PARAM_ATTRIB, 0);
    const TestMesh grid = make_grid(4, 3);
    ASSERT_EQ(build(grid), SX_NO_ERROR);
    // The coordinates of the grid have no seam, so the cut yields a single patch.
    ASSERT_EQ(mesh->num_patches, 1u);
    const std::string complete = mesh_snapshot(mesh);
    mesh_clear(mesh);
    const uint64_t mesh_blocks = pool_blocks_in_use(mesh_pool);
    // The number of allocations is not known in advance, so the loop has no limit of its own and
    // ends with the first build that succeeds.
    for (long successes = 0;; ++successes) {
        heap_fail_after(successes);
        const SXenum error = build(grid);
        heap_fail_reset();
        if (error == SX_NO_ERROR) {
            EXPECT_EQ(mesh_snapshot(mesh), complete);
            EXPECT_EQ(mesh->num_patches, 1u);
            break;
        }
        EXPECT_TRUE(error == SX_INVALID_OPERATION || error == SX_INVALID_MESH) << successes << ": " << error;
        EXPECT_EQ(mesh->num_faces + mesh->num_edges + mesh->num_vertices + mesh->num_patches, 0u) << successes;
        EXPECT_EQ(pool_blocks_in_use(mesh_pool), mesh_blocks) << successes;
    }
}

TEST_F(MeshBuild, SparseIndexRangeNeedsNoTableOfTheWholeRange)
{
    TestMesh grid = make_grid(2, 1);
    // The attribute pointer refers to host memory, so the positions are kept in the fixture's
    // member.
    positions = grid.positions;
    sxAttribPointer(0, 3, SX_FALSE, 0, positions.data());
    sxEnableAttribArray(0);
    // The declared range covers 2^32 indices, although the array uses only the six vertices of the
    // grid. A table sized by the range would need an entry for each of them.
    sxIndexedMesh(0, 0xFFFFFFFFu, grid.index_count(), grid.indices.data());
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    EXPECT_EQ(mesh->num_vertices, 6u);
    EXPECT_EQ(mesh->num_faces, 4u);
    EXPECT_EQ(mesh_violation(mesh), "");
}

TEST_F(MeshBuild, NonFinitePositionsBuildWithoutWelding)
{
    // NaN never compares equal: every corner naming a NaN position gets a vertex of its own
    // without an index array, and one vertex per index with one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    TestMesh m = make_two_triangles();
    // Element 3 is the x of vertex 1, which only one triangle uses, so its NaN costs no extra
    // vertex even without indices. Element 7 is the y of vertex 2. Infinity equals itself, so that
    // vertex still welds.
    m.positions[3] = nan;
    m.positions[7] = inf;
    for (bool indexed : {true, false}) {
        ASSERT_EQ(build(m, indexed), SX_NO_ERROR);
        EXPECT_EQ(mesh->num_vertices, 4u);
        EXPECT_EQ(mesh->aabb_max[1], static_cast<double>(inf));
        // A NaN does not enter the bounds, so the largest x comes from the other vertices.
        EXPECT_EQ(mesh->aabb_max[0], 1.0);
        EXPECT_EQ(mesh_violation(mesh), "");
    }
    // A NaN corner shared by both triangles is one vertex through the index array, but two
    // without one, which leaves the triangles touching in a single vertex.
    m.positions[0] = nan;
    EXPECT_EQ(build(m, true), SX_NO_ERROR);
    EXPECT_EQ(mesh->num_vertices, 4u);
    EXPECT_EQ(build(m, false), SX_INVALID_MESH);
    EXPECT_EQ(mesh->num_vertices, 0u);
}

TEST_F(MeshClear, ClearingResetsEveryCountSlotAndCut)
{
    std::vector<float> colours(3 * 9, 0.5f);
    sxAttribPointer(5, 3, SX_TRUE, 0, colours.data());
    sxEnableAttribArray(5);
    ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
    // The list gives the number of faces in each patch, and the last argument gives the number of
    // sides of each. Here one patch takes all 8 faces.
    attach_patches(mesh, {8}, 4);
    // The split leaves an entry in the mesh's record of splits, which the clear has to drop along
    // with the patches.
    ASSERT_NE(split_edge(mesh, &mesh->edges->half_edges[0], &mesh->patches[0], nullptr, 0.5, nullptr), nullptr);
    mesh_clear(mesh);
    EXPECT_EQ(mesh->num_faces + mesh->num_edges + mesh->num_vertices + mesh->num_attrib_vertices, 0u);
    EXPECT_EQ(mesh->attrib_data_size, 0u);
    for (int s = 0; s < kAttribSlotCount; ++s) {
        EXPECT_EQ(mesh->attrib_offset[s], -1);
        EXPECT_EQ(mesh->attrib_size[s], 0);
        EXPECT_FALSE(mesh->attrib_normalized[s]);
    }
    EXPECT_EQ(mesh->patches, nullptr);
    EXPECT_EQ(mesh->num_patches, 0u);
    EXPECT_EQ(mesh->splits.count, 0u);
}

TEST_F(MeshClear, CutClearRestoresTheBuiltMesh)
{
    ASSERT_EQ(build(make_grid(3, 2)), SX_NO_ERROR);
    std::string built = mesh_snapshot(mesh);
    // A cut of two patches, one split inside a patch, and positions moved as a subdivision would.
    attach_patches(mesh, {6, 6}, 4);
    // The next half-edge of the first face has patch 0 on both sides, which is why the split is
    // given the same patch twice.
    HalfEdge *inside = mesh->patches[0].first_face->half_edge->next;
    ASSERT_NE(split_edge(mesh, inside, &mesh->patches[0], &mesh->patches[0], 0.5, nullptr), nullptr);
    mesh->splits_by_subdivision = 0;
    // The copy is made after the split, so it includes the added vertex. It holds three doubles
    // per vertex in ring order, and cut_clear has to read it back in that order for the snapshots
    // to match. The block comes from the library's heap because cut_clear takes it away.
    mesh->saved_positions = static_cast<double *>(heap_malloc(sizeof(double) * 3 * mesh->num_vertices));
    double *saved = mesh->saved_positions;
    ring_for_each(mesh->vertices, [&saved](Vertex *v) {
        for (int k = 0; k < 3; ++k) {
            *saved++ = v->position[k];
            v->position[k] += 0.125;
        }
    });
    // The active patch points into the patch array and would dangle if it outlived the cut.
    mesh->active_patch = &mesh->patches[1];
    cut_clear(mesh);
    // Equal snapshots mean that the split is undone and the positions are back to their exact
    // values.
    EXPECT_EQ(mesh_snapshot(mesh), built);
    EXPECT_EQ(mesh->patches, nullptr);
    EXPECT_EQ(mesh->active_patch, nullptr);
    EXPECT_EQ(mesh->saved_positions, nullptr);
    // The parameter vertices go with the cut, so no half-edge may still point to one.
    ring_for_each(mesh->faces, [](Face *f) { face_for_each_half_edge(f, [](HalfEdge *h) { EXPECT_EQ(h->param, nullptr); }); });
}

TEST_F(MeshClear, CutClearOnAnUncutMeshChangesNothing)
{
    ASSERT_EQ(build(make_torus(6, 4)), SX_NO_ERROR);
    std::string built = mesh_snapshot(mesh);
    cut_clear(mesh);
    EXPECT_EQ(mesh_snapshot(mesh), built);
}

// ---- queries that depend on patches ----

TEST_F(MeshQuery, ActivePatchOfSeveralAnswersCountsAndRefusesMeshWideFigures)
{
    ASSERT_EQ(build(make_grid(4, 2)), SX_NO_ERROR);
    attach_patches(mesh, {8, 8}, 4);
    SXint value = 0;
    sxGetMeshiv(SX_ACTIVE_PATCH, &value);
    EXPECT_EQ(value, -1);
    sxGetMeshiv(SX_PATCH_COUNT, &value);
    EXPECT_EQ(value, 2);
    sxGetMeshiv(SX_PARAM_COUNT, &value);
    // Vertices on the seam between the patches have a parameter vertex in each of them, so the
    // total comes from the patches and not from the vertex count of the mesh.
    EXPECT_EQ(value, static_cast<SXint>(mesh->patches[0].param_count + mesh->patches[1].param_count));

    sxMeshActivePatch(1);
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    const Patch &patch = mesh->patches[1];
    sxGetMeshiv(SX_ACTIVE_PATCH, &value);
    EXPECT_EQ(value, 1);
    value = 77;
    sxGetMeshiv(SX_PATCH_COUNT, &value);
    // With several patches and one of them active, figures that belong to the whole mesh are
    // refused instead of being answered for the patch.
    EXPECT_EQ(sxGetError(), SX_INVALID_ENUM);
    sxGetMeshiv(SX_FACE_COUNT, &value);
    EXPECT_EQ(value, 8);
    sxGetMeshiv(SX_VERTEX_COUNT, &value);
    EXPECT_EQ(value, static_cast<SXint>(patch.param_count));
    sxGetMeshiv(SX_EDGE_COUNT, &value);
    // A patch is a disc with V - E + F = 1, so E = F + V - 1. Eight faces and nine parameter
    // vertices would make 16 edges.
    EXPECT_EQ(value, static_cast<SXint>(patch.num_faces + patch.param_count - 1));
    float box[3] = {7, 7, 7};
    sxGetMeshfv(SX_AABB_MIN, box);
    EXPECT_EQ(sxGetError(), SX_INVALID_ENUM);
    // A refused query leaves the host's array as it was.
    EXPECT_EQ(box[0], 7.0f);
    sxGetMeshfv(SX_RADIUS, box);
    EXPECT_EQ(sxGetError(), SX_INVALID_ENUM);
    SXboolean flag = SX_FALSE;
    sxGetMeshbv(SX_HAS_PARAMS, &flag);
    EXPECT_EQ(flag, SX_TRUE);

    // Valid indices here are 0 and 1. The value -1 is no error but deactivates the patch.
    sxMeshActivePatch(2);
    EXPECT_EQ(sxGetError(), SX_INVALID_VALUE);
    sxMeshActivePatch(-1);
    sxGetMeshiv(SX_ACTIVE_PATCH, &value);
    EXPECT_EQ(value, -1);
}

TEST_F(MeshQuery, TheActivePatchOfASingleCutStillAnswersForTheMesh)
{
    ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
    attach_patches(mesh, {8}, 4);
    sxMeshActivePatch(0);
    SXint value = 0;
    sxGetMeshiv(SX_ACTIVE_PATCH, &value);
    EXPECT_EQ(value, 0);
    sxGetMeshiv(SX_PATCH_COUNT, &value);
    EXPECT_EQ(value, 1);
    sxGetMeshiv(SX_VERTEX_COUNT, &value);
    // With a single patch the mesh-wide answer is kept: a 2 x 2 grid has 3 * 3 = 9 vertices,
    // whichever patch is active.
    EXPECT_EQ(value, 9);
    float box[3];
    sxGetMeshfv(SX_AABB_MAX, box);
    EXPECT_EQ(sxGetError(), SX_NO_ERROR);
    EXPECT_EQ(box[0], 1.0f);
}

TEST_F(MeshQuery, SidebandOfASinglePatchCountsItsBoundaryVertices)
{
    ASSERT_EQ(build(make_grid(3, 3)), SX_NO_ERROR);
    attach_patches(mesh, {18}, 4);
    // Set by hand so that the number can be recognized as the third entry of the first side.
    mesh->patches[0].sides->segments = 5;
    SXint length = 0;
    sxGetMeshiv(SX_TOPOLOGICAL_SIDEBAND_LENGTH, &length);
    ASSERT_EQ(length, 4);
    // Each side writes three numbers, so the length has to be queried before the buffer can be
    // sized. The fill of -9 is a value that the checks below would reject.
    std::vector<SXint> sideband(3 * length, -9);
    sxGetMeshiv(SX_TOPOLOGICAL_SIDEBAND, sideband.data());
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    SXint boundary = 0;
    for (int i = 0; i < length; ++i) {
        EXPECT_EQ(sideband[3 * i], i);
        // A 3 x 3 grid has 12 boundary vertices. Each side counts only one of its two corners, so
        // the four sides have 3 each and add up to the whole boundary.
        EXPECT_EQ(sideband[3 * i + 1], 3);
        boundary += sideband[3 * i + 1];
    }
    EXPECT_EQ(boundary, static_cast<SXint>(mesh->patches[0].boundary_count));
    EXPECT_EQ(sideband[2], 5);
}

TEST_F(MeshQuery, SidebandOfSeveralPatchesNamesThePartnersPatch)
{
    ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
    attach_patches(mesh, {4, 4}, 2);
    SXint value = 0;
    sxGetMeshiv(SX_TOPOLOGICAL_SIDEBAND_LENGTH, &value);
    // With several patches the sideband belongs to one of them, so without an active patch there
    // is no length to report.
    EXPECT_EQ(sxGetError(), SX_INVALID_ENUM);
    // Only the first side is given a partner. With several patches the first number of a triple is
    // the partner's patch, here 0, and the side left unpaired reports -1.
    mesh->patches[1].sides->partner = mesh->patches[0].sides;
    sxMeshActivePatch(1);
    std::vector<SXint> sideband(6);
    sxGetMeshiv(SX_TOPOLOGICAL_SIDEBAND, sideband.data());
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    EXPECT_EQ(sideband[0], 0);
    EXPECT_EQ(sideband[3], -1);
    EXPECT_EQ(sideband[1] + sideband[4], static_cast<SXint>(mesh->patches[1].boundary_count));
}

TEST_F(MeshQuery, ExportOfTheActivePatchWritesItsFacesAndParameters)
{
    ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
    attach_patches(mesh, {4, 4}, 1);
    sxMeshActivePatch(1);
    // The patch has 4 faces and so 12 corners, with three floats for a position and two for the
    // coordinates.
    std::vector<float> out(3 * 12), uv(2 * 12);
    sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
    // Slot 14 receives the parameter coordinates. Slot 0 is still enabled from the build and now
    // points at the output buffer.
    sxAttribPointer(14, 2, SX_FALSE, 0, uv.data());
    sxEnableAttribArray(14);
    SXint count = 0;
    sxGetNonIndexedMesh(&count);
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    ASSERT_EQ(count, 12);
    for (int k = 0; k < count; ++k) {
        // The second patch is the half of the grid with y of at least 0.5. Its parameters were set
        // equal to the positions, so both outputs have to agree.
        EXPECT_GE(out[3 * k + 1], 0.5f);
        EXPECT_EQ(uv[2 * k], out[3 * k]);
        EXPECT_EQ(uv[2 * k + 1], out[3 * k + 1]);
    }
    // Counting alone takes the patch's parameter count; the welding export agrees with it.
    sxDisableAttribArray(0);
    SXint vertices = 0, indices = 0;
    // A null index array asks for the counts only.
    sxGetIndexedMesh(&vertices, &indices, nullptr);
    EXPECT_EQ(vertices, static_cast<SXint>(mesh->patches[1].param_count));
    EXPECT_EQ(indices, 12);
    std::vector<SXuint> index(indices);
    sxGetIndexedMesh(&vertices, &indices, index.data());
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    // The patch is one row of two cells, so 3 * 2 = 6 vertices remain after welding.
    EXPECT_EQ(vertices, 6);
    EXPECT_EQ(mesh->export_vertex_count, 6u);
}

TEST_F(MeshQuery, StretchExportNeedsPerVertexStretch)
{
    ASSERT_EQ(build(make_grid(1, 1)), SX_NO_ERROR);
    attach_patches(mesh, {2}, 1);
    std::vector<float> stretch(6);
    sxDisableAttribArray(0);
    sxAttribPointer(15, 1, SX_FALSE, 0, stretch.data());
    sxEnableAttribArray(15);
    // The count starts at a wrong value to show that the failed export sets it to 0.
    SXint count = 9;
    sxGetNonIndexedMesh(&count);
    EXPECT_EQ(sxGetError(), SX_INVALID_OPERATION);
    EXPECT_EQ(count, 0);
    // With no metric recorded the mesh counts as having no stretch per vertex. Setting one is what
    // makes the values written next available to the export.
    mesh->param_stretch_metric = SX_MAX_GEOMETRIC_STRETCH;
    // No value is below 2, so the first exported number cannot be mistaken for a leftover zero of
    // the buffer.
    ring_for_each(mesh->patches[0].params, [](ParamVertex *p) { p->stretch = 2.0 + p->vertex->id; });
    sxGetNonIndexedMesh(&count);
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    EXPECT_EQ(count, 6);
    EXPECT_GE(stretch[0], 2.0f);
    float range = 0;
    sxGetMeshfv(SX_MIN_PARAM_STRETCH, &range);
    EXPECT_EQ(sxGetError(), SX_NO_ERROR);
}

TEST_F(MeshQuery, CongruentParameterizationReportsUnitStretch)
{
    ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
    // The attached parameters equal the positions, so the map changes no lengths and its stretch
    // is 1.
    attach_patches(mesh, {8}, 4);
    float value = 0;
    sxGetMeshfv(SX_MAX_GEOMETRIC_STRETCH, &value);
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    EXPECT_NEAR(value, 1.0f, 1e-6f);
    sxGetMeshfv(SX_MAX_PARAM_STRETCH, &value);
    EXPECT_EQ(sxGetError(), SX_INVALID_OPERATION);
    // This failure writes 0, unlike the refused box query, which leaves the host's value alone.
    EXPECT_EQ(value, 0.0f);
}

TEST_F(MeshQuery, CachedVertexCountIsDroppedBySplits)
{
    ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
    std::vector<float> out(3 * 16);
    SXint vertices = 0, indices = 0;
    sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
    // This first count is cached in the mesh. The split below has to invalidate it, or the second
    // query would return 9 again.
    sxGetIndexedMesh(&vertices, &indices, nullptr);
    EXPECT_EQ(vertices, 9);
    ASSERT_NE(split_edge(mesh, &mesh->edges->half_edges[0], nullptr, nullptr, 0.5, nullptr), nullptr);
    // An empty slot mask means that no count is cached.
    EXPECT_EQ(mesh->export_slot_mask, 0u);
    sxGetIndexedMesh(&vertices, &indices, nullptr);
    EXPECT_EQ(vertices, 10);
    // The split edge lies on the boundary and has one face, so 8 faces become 9. An inner edge
    // would add two.
    EXPECT_EQ(indices, 3 * 9);
}

TEST_F(MeshQuery, WeldingExportOutOfMemoryReportsAndKeepsNoCount)
{
    ASSERT_EQ(build(make_icosphere(2)), SX_NO_ERROR);
    std::vector<float> out(3 * mesh->num_vertices);
    std::vector<SXuint> index(3 * mesh->num_faces);
    sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
    uint64_t object_blocks = pool_blocks_in_use(object_pool);
    SXint vertices = 0, indices = 0;
    // The very first allocation of the export fails.
    heap_fail_after(0);
    sxGetIndexedMesh(&vertices, &indices, index.data());
    heap_fail_reset();
    EXPECT_EQ(sxGetError(), SX_INVALID_OPERATION);
    EXPECT_EQ(vertices, 0);
    EXPECT_EQ(indices, 0);
    EXPECT_EQ(mesh->export_slot_mask, 0u);
    EXPECT_EQ(pool_blocks_in_use(object_pool), object_blocks);
    // The same call has to succeed afterwards, which shows that the failure left nothing half done
    // in the mesh.
    sxGetIndexedMesh(&vertices, &indices, index.data());
    EXPECT_EQ(sxGetError(), SX_NO_ERROR);
    EXPECT_EQ(vertices, static_cast<SXint>(mesh->num_vertices));
}

TEST_F(MeshBuild, GeneratingAMeshWithoutMemoryReportsAndKeepsTheId)
{
    uint32_t next = context->next_mesh_id;
    heap_fail_after(0);
    SXuint id = sxGenMesh();
    heap_fail_reset();
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(sxGetError(), SX_INVALID_OPERATION);
    // A failed creation does not use up its id, so the next successful one receives it.
    EXPECT_EQ(context->next_mesh_id, next);
    EXPECT_EQ(sxGenMesh(), next);
    // The last id stays unused, so that every id is below next_mesh_id.
    context->next_mesh_id = UINT32_MAX - 1;
    EXPECT_EQ(sxGenMesh(), UINT32_MAX - 1);
    EXPECT_EQ(sxGenMesh(), 0u);
    EXPECT_EQ(sxGetError(), SX_INVALID_OPERATION);
    // Destroying the context visits every id below next_mesh_id: bring it back down.
    sxDeleteMesh(UINT32_MAX - 1);
    // The mesh with id next still exists, so the counter has to stay one above it. The high mesh
    // was deleted first because it would no longer be reached below the lowered bound.
    context->next_mesh_id = next + 1;
}

// Uses no fixture because it has to create and destroy the context itself and count the blocks on
// both sides of that.
TEST(MeshObject, DestroyingTheContextReturnsTheBlocksOfEveryMesh)
{
    ASSERT_TRUE(pools_create());
    uint64_t object_blocks = pool_blocks_in_use(object_pool);
    uint64_t mesh_blocks = pool_blocks_in_use(mesh_pool);
    SXcontext *handle = sxCreateContext();
    sxMakeCurrent(handle);
    SXuint ids[3];
    sxGenMeshes(3, ids);
    TestMesh torus = make_torus(8, 6);
    sxAttribPointer(0, 3, SX_FALSE, 0, torus.positions.data());
    sxEnableAttribArray(0);
    // The middle id is left without a mesh definition, so the destruction also meets an object
    // that holds no elements.
    for (SXuint id : {ids[0], ids[2]}) {
        sxBindMesh(id);
        sxIndexedMesh(0, torus.vertex_count() - 1, torus.index_count(), torus.indices.data());
    }
    // The bound mesh is that of the last id. The patches take 24 + 24 + 48 = 96 faces, which is
    // all of the 2 * 8 * 6 triangles of the torus.
    attach_patches(current_context->bound_mesh, {24, 24, 48}, 4);
    // The error is read while the context still exists.
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    sxDestroyContext(handle);
    EXPECT_EQ(pool_blocks_in_use(object_pool), object_blocks);
    EXPECT_EQ(pool_blocks_in_use(mesh_pool), mesh_blocks);
}

} // namespace
