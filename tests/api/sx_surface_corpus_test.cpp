// Every generated surface of the tests and a set of adversarial ones, through both cutters and
// every parameterization method. Each run ends in success with a valid map of every patch, or in
// one of the documented errors with the state named for it: a mesh refused at construction is
// empty, and a patch that fails keeps no coordinates unless a later stretch iteration failed
// after an earlier one succeeded (then it keeps the best map).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/context_fixture.h"
#include "sarnix.h"
#include "support/error_checks.h"
#include "support/map_checks.h"
#include "support/test_meshes.h"

namespace {

enum class Kind {
    sound,       // every cutter and method must succeed
    refused,     // construction reports SX_INVALID_MESH
    degenerate,  // may end in a documented error; orientation is not judged
};

struct Surface {
    const char *name;
    std::function<TestMesh()> make;
    Kind kind;
};

void PrintTo(const Surface &s, std::ostream *os) { *os << s.name; }

TestMesh scaled(TestMesh mesh, float factor, int axis = -1)
{
    for (size_t i = 0; i < mesh.positions.size(); ++i)
        if (axis < 0 || static_cast<int>(i % 3) == axis)
            mesh.positions[i] *= factor;
    return mesh;
}

TestMesh with_coordinate(TestMesh mesh, size_t index, float value)
{
    mesh.positions[index] = value;
    return mesh;
}

// n triangles around one vertex: a disk whose centre has degree n.
TestMesh fan(unsigned n)
{
    TestMesh mesh;
    mesh.positions = {0, 0, 0};
    const double pi = 3.14159265358979323846;
    for (unsigned k = 0; k < n; ++k)
        mesh.positions.insert(mesh.positions.end(), {static_cast<float>(std::cos(2 * pi * k / n)),
                                                     static_cast<float>(std::sin(2 * pi * k / n)), 0.0f});
    for (unsigned k = 0; k < n; ++k)
        mesh.indices.insert(mesh.indices.end(), {0u, 1 + k, 1 + (k + 1) % n});
    return mesh;
}

// Two faces of a triangle fan lying on one line: zero-area triangles inside a sound disk.
TestMesh collinear_pair()
{
    TestMesh mesh;
    mesh.positions = {0, 0, 0, 2, 0, 0, 1, 1, 0, 1, 0, 0, 1, -1, 0};
    mesh.indices = {0, 1, 2, 1, 0, 3, 0, 4, 3, 3, 4, 1};
    return mesh;
}

TestMesh duplicated_face()
{
    TestMesh mesh = make_grid(2, 2);
    mesh.indices.insert(mesh.indices.end(), mesh.indices.begin(), mesh.indices.begin() + 3);
    return mesh;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

const Surface kSurfaces[] = {
    {"single_triangle", make_single_triangle, Kind::sound},
    {"two_triangles", make_two_triangles, Kind::sound},
    {"grid", [] { return make_grid(12, 9); }, Kind::sound},
    {"perforated_grid", make_perforated_grid, Kind::sound},
    {"open_cylinder", [] { return make_open_cylinder(16, 6); }, Kind::sound},
    {"cube", make_cube, Kind::sound},
    {"sphere", [] { return make_icosphere(2); }, Kind::sound},
    {"torus", [] { return make_torus(16, 8); }, Kind::sound},
    {"genus_2", [] { return make_holed_slab(2); }, Kind::sound},
    {"genus_3", [] { return make_holed_slab(3); }, Kind::sound},
    {"pillow", make_pillow, Kind::sound},
    {"fan_of_1000", [] { return fan(1000); }, Kind::sound},
    {"strip_of_100000", [] { return make_grid(50000, 1); }, Kind::sound},
    {"slivers", [] { return scaled(make_grid(6, 3), 1e-7f, 1); }, Kind::sound},
    {"near_1e36", [] { return scaled(make_grid(4, 4), 1e36f); }, Kind::sound},
    {"two_triangles_near_1e36", [] { return scaled(make_two_triangles(), 1e36f); }, Kind::sound},
    {"near_1e_minus_36", [] { return scaled(make_grid(4, 4), 1e-36f); }, Kind::degenerate},
    {"collinear_triangles", collinear_pair, Kind::degenerate},
    {"not_a_number", [] { return with_coordinate(make_grid(3, 3), 15, kNaN); }, Kind::degenerate},
    {"infinity", [] { return with_coordinate(make_grid(3, 3), 16, kInfinity); }, Kind::degenerate},
    {"rows_collapsed", [] { return scaled(make_grid(6, 3), 0.0f, 1); }, Kind::refused},
    {"duplicated_face", duplicated_face, Kind::refused},
};

const struct {
    SXenum method;
    bool convex;  // positive weights throughout: no triangle may flip
} kMethods[] = {
    {SX_TUTTE_BARYCENTRIC, true}, {SX_SHAPE_PRESERVING, true},   {SX_DISCRETE_HARMONIC, false},
    {SX_MEAN_VALUE, true},        {SX_DISCRETE_AUTHALIC, false}, {SX_INTRINSIC, false},
    {SX_STRETCH_MINIMIZING, true}, {SX_TESSEL, true},
};

struct SurfaceCorpus : ContextTest, ::testing::WithParamInterface<Surface> {
    TestMesh mesh;
    void SetUp() override
    {
        ContextTest::SetUp();
        mesh = GetParam().make();
    }
    SXenum build()
    {
        sxBindMesh(sxGenMesh());
        sxAttribPointer(0, 3, SX_FALSE, 0, mesh.positions.data());
        sxEnableAttribArray(0);
        sxIndexedMesh(0, mesh.vertex_count() - 1, mesh.index_count(), mesh.indices.data());
        return sxGetError();
    }
    void delete_bound_mesh()
    {
        SXint bound = 0;
        sxGetIntegerv(SX_MESH_BINDING, &bound);
        sxDeleteMesh(static_cast<SXuint>(bound));
    }
};

TEST_P(SurfaceCorpus, EndsInAValidMapOrADocumentedError)
{
    const Kind kind = GetParam().kind;
    if (kind == Kind::refused) {
        EXPECT_EQ(build(), static_cast<SXenum>(SX_INVALID_MESH));
        EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 0);
        EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), 0);
        return;
    }
    for (SXenum cutter : {SX_INITIAL_TESSEL, SX_CATMULL_CLARK_SUBDIVISION}) {
        for (const auto &m : kMethods) {
            SCOPED_TRACE(std::string(cutter == SX_INITIAL_TESSEL ? "initial cut, method " : "subdivision, method ") +
                         std::to_string(m.method));
            ASSERT_EQ(build(), static_cast<SXenum>(SX_NO_ERROR));
            sxCutterParameteri(SX_CUTTER, static_cast<SXint>(cutter));
            sxCut();
            ASSERT_SX_ERROR(SX_NO_ERROR);
            sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(m.method));
            sxParameterize();
            const SXenum error = sxGetError();
            const bool orientation = m.convex && kind == Kind::sound;
            if (kind == Kind::sound || error == SX_NO_ERROR) {
                EXPECT_EQ(error, static_cast<SXenum>(SX_NO_ERROR));
                ASSERT_TRUE(mesh_boolean(SX_HAS_PARAMS));
                expect_valid(corner_params(), orientation);
                delete_bound_mesh();
                continue;
            }
            // A patch's boundary cannot be laid out (non-finite lengths), or a solve did not converge.
            EXPECT_TRUE(error == SX_INVALID_VALUE || error == SX_NUMERICAL_ERROR) << std::hex << error;
            EXPECT_TRUE(mesh_boolean(SX_HAS_CUT));
            const SXint patches = mesh_integer(SX_PATCH_COUNT);
            for (SXint p = 0; p < patches; ++p) {
                sxMeshActivePatch(p);
                if (mesh_boolean(SX_HAS_PARAMS))
                    expect_valid(corner_params(), false);
            }
            delete_bound_mesh();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Surfaces, SurfaceCorpus, ::testing::ValuesIn(kSurfaces),
                         [](const ::testing::TestParamInfo<Surface> &info) { return std::string(info.param.name); });

} // namespace
