// sxSample with the software sampler on client memory: which slots take part, what lands in
// the images, sub-images, groups, modes, transforms and threads. No OpenGL context is current.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "api/sampling_fixture.h"

namespace {

using SamplerParameters = ContextTest;
using Sampling = SamplingFixture;

// The defaults are read before any setter runs, then rejected calls are made, then the same values
// are read again to show that a refused call leaves no trace. Valid settings come last because
// they change the state the earlier checks depend on.
TEST_F(SamplerParameters, DefaultsAndChecks)
{
    SXint value = -1;
    sxGetIntegerv(SX_SAMPLER, &value);
    EXPECT_EQ(value, SX_SAMPLER_SOFTWARE);
    for (SXuint slot = 0; slot < 16; ++slot) {
        sxGetAttribiv(slot, SX_SAMPLING_MODE, &value);
        EXPECT_EQ(value, SX_SAMPLE_DEFAULT);
        sxGetAttribiv(slot, SX_TEXTURE_DIMENSION, &value);
        EXPECT_EQ(value, 2);
    }
    // The expected errors also fix the order of the checks. Name 0x1234 gives SX_INVALID_ENUM on
    // slot 3 but SX_INVALID_VALUE on slot 16, so the slot range is tested before the name. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char *what;
        void (*call)();
        SXenum error;
    } cases[] = {
        {"sampler by a mode", [] { sxSamplerParameteri(SX_SAMPLER, SX_SAMPLE_TEXTURED); }, SX_INVALID_ENUM},
        {"unknown sampler name", [] { sxSamplerParameteri(0x1234, SX_SAMPLER_OPENGL); }, SX_INVALID_ENUM},
        {"boolean by the sampler name", [] { sxSamplerParameterb(SX_SAMPLER, SX_TRUE); }, SX_INVALID_ENUM},
        {"slot 16, unknown name", [] { sxAttribSamplerParameteri(16, 0x1234, 0); }, SX_INVALID_VALUE},
        {"slot 3, unknown name", [] { sxAttribSamplerParameteri(3, 0x1234, 0); }, SX_INVALID_ENUM},
        {"dimension 5", [] { sxAttribSamplerParameteri(0, SX_TEXTURE_DIMENSION, 5); }, SX_INVALID_VALUE},
        {"dimension -1", [] { sxAttribSamplerParameteri(0, SX_TEXTURE_DIMENSION, -1); }, SX_INVALID_VALUE},
        {"unknown mode", [] { sxAttribSamplerParameteri(0, SX_SAMPLING_MODE, SX_SAMPLER_OPENGL); }, SX_INVALID_VALUE},
        {"negative texture", [] { sxAttribSamplerParameteri(0, SX_GL_SAMPLE_TEXTURE, -4); }, SX_INVALID_VALUE},
        {"transform, slot 3, other name", [] { sxAttribSamplerParameterfv(3, SX_SAMPLING_MODE, nullptr); },
         SX_INVALID_ENUM},
        {"transform, slot 16, other name", [] { sxAttribSamplerParameterfv(16, SX_SAMPLING_MODE, nullptr); },
         SX_INVALID_VALUE},
        {"transform, slot 16", [] { sxAttribSamplerParameterfv(16, SX_SAMPLING_TRANSFORM, nullptr); },
         SX_INVALID_VALUE},
        {"transform without values", [] { sxAttribSamplerParameterfv(1, SX_SAMPLING_TRANSFORM, nullptr); },
         SX_INVALID_VALUE},
    };
    for (const Case &c : cases) {
        c.call();
        EXPECT_SX_ERROR(c.error) << c.what;
    }
    // Dimensions 5 and -1 were both refused on slot 0, so the default of 2 must still be there.
    sxGetAttribiv(0, SX_TEXTURE_DIMENSION, &value);
    EXPECT_EQ(value, 2);
    sxGetIntegerv(SX_SAMPLER, &value);
    EXPECT_EQ(value, SX_SAMPLER_SOFTWARE);
    // Choosing the OpenGL sampler, or naming a texture, is accepted with no OpenGL context
    // current, since this test stores the settings and never samples.
    sxSamplerParameteri(SX_SAMPLER, SX_SAMPLER_OPENGL);
    sxAttribSamplerParameteri(2, SX_GL_SAMPLE_TEXTURE, 77);
    sxSamplerParameterb(SX_SAMPLER_USE_SHADER, SX_FALSE);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    sxGetIntegerv(SX_SAMPLER, &value);
    EXPECT_EQ(value, SX_SAMPLER_OPENGL);
    sxGetAttribiv(2, SX_GL_SAMPLE_TEXTURE, &value);
    EXPECT_EQ(value, 77);
    SXboolean flag = SX_TRUE;
    sxGetBooleanv(SX_SAMPLER_USE_SHADER, &flag);
    EXPECT_EQ(flag, SX_FALSE);
}

// The matrices must come back bit for bit, so they are compared with memcmp and not as floats.
TEST_F(SamplerParameters, TransformsAndTheIdentity)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float negative_zero[16];
    std::memcpy(negative_zero, identity, sizeof identity);
    // As a float, -0.0f equals 0.0f, so this matrix compares equal to the identity by value while
    // its bytes differ. A setter that replaced it with the plain identity would fail the memcmp
    // below.
    negative_zero[4] = -0.0f;
    const float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    // The order matters: the identity has to replace a real scale, and the negative zero matrix
    // has to replace an identity it equals by value. The cast gives the three elements one type,
    // without which the braced list could not be deduced.
    for (const float *matrix : {scale, identity, static_cast<const float *>(negative_zero)}) {
        sxAttribSamplerParameterfv(7, SX_SAMPLING_TRANSFORM, matrix);
        float read[16];
        sxGetAttribfv(7, SX_SAMPLING_TRANSFORM, read);
        EXPECT_EQ(std::memcmp(read, matrix, sizeof read), 0);
    }
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

// Walks one context through the states that sampling refuses, each step building on the one
// before: no mesh, a mesh not built, cut but not parameterized, several patches with none chosen,
// and finally a state that works.
TEST_F(Sampling, PreconditionsOfSample)
{
    sxSample();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxBindMesh(sxGenMesh());
    sxSample();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    build_bound_mesh(make_cube(), true, &positions);
    sxCut();
    sxSample();
    EXPECT_SX_ERROR(SX_INVALID_PARAMETERIZATION);
    // This cutter splits the cube into several patches, which the next two steps need: one samples
    // with no patch chosen, the other picks patch 1. The ASSERT below stops the test if that patch
    // would not exist.
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCut();
    sxParameterize();
    ASSERT_GT(mesh_integer(SX_PATCH_COUNT), 1);
    ClientImage image;
    image.create(9, 9);
    sxAttribImage(kPositionSlot, image.id);
    sxSample();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    // sampled() is a mask with one bit per slot, so 0 means the refused call left no slot marked,
    // and the 1 expected further down means slot 0 alone.
    EXPECT_EQ(sampled(), 0);
    sxMeshActivePatch(1);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), 1);
    EXPECT_TRUE(written_exactly(image, 0, 0, 9, 9));
}

// The parameter coordinates themselves, sampled, give the texel's own place in the unit
// square; positions of a flat square grid land on its border along the image border.
TEST_F(Sampling, ImagesHoldTheAttributesAtTheirTexels)
{
    prepare(make_grid(8, 8));
    ClientImage params, places;
    // A side of 33 texels has 32 intervals, so texel x stands at x / 32: texel 0 is exactly 0,
    // texel 8 is 0.25 and texel 32 is exactly 1.
    params.create(33, 33);
    places.create(33, 33, 3);
    sxAttribImage(kParamSlot, params.id);
    sxAttribImage(kPositionSlot, places.id);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), (1 << kParamSlot) | (1 << kPositionSlot));
    SXint count = 0;
    sxGetIntegerv(SX_SAMPLED_ATTRIB_COUNT, &count);
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(written_exactly(params, 0, 0, 33, 33));
    ASSERT_TRUE(written_exactly(places, 0, 0, 33, 33));
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x) {
            const float *uv = params.at(x, y);
            // Inside the image the tolerance is one texel step. The corners are held to exact
            // values after the loop.
            EXPECT_NEAR(uv[0], x / 32.0, 1.0 / 32) << x << "," << y;
            EXPECT_NEAR(uv[1], y / 32.0, 1.0 / 32) << x << "," << y;
            EXPECT_EQ(uv[2], 0.0f);
            EXPECT_EQ(uv[3], 1.0f);
            const float *p = places.at(x, y);
            EXPECT_EQ(p[2], 0.0f);
            bool border = x == 0 || y == 0 || x == 32 || y == 32;
            // Distance to the nearest side of the unit square. For (0.25, 0.9) the inner minima
            // are 0.25 and 0.1, giving 0.1. A point outside the square gives a negative value, so
            // the test for interior texels also catches positions that leave it.
            double to_edge = std::fmin(std::fmin(p[0], 1 - p[0]), std::fmin(p[1], 1 - p[1]));
            if (border)
                EXPECT_NEAR(to_edge, 0.0, 1e-6) << x << "," << y;
            else
                EXPECT_GT(to_edge, 0.0) << x << "," << y;
        }
    const float *origin = params.at(0, 0), *end = params.at(32, 32);
    EXPECT_EQ(origin[0], 0.0f);
    EXPECT_EQ(origin[1], 0.0f);
    EXPECT_EQ(end[0], 1.0f);
    EXPECT_EQ(end[1], 1.0f);
}

TEST_F(Sampling, OnlyTheSubImageIsWritten)
{
    prepare(make_grid(6, 6));
    ClientImage params;
    params.create(96, 96);
    // Applies to the image bound by create() just above. The 64 by 64 rectangle starts at 16, so
    // it covers texels 16 to 79 in both directions, and the whole unit square is mapped onto it:
    // (0, 0) at texel 16 and (1, 1) at texel 79, whatever the size of the full image.
    sxSubImage(16, 16, 64, 64);
    sxAttribImage(kParamSlot, params.id);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_TRUE(written_exactly(params, 16, 16, 64, 64));
    EXPECT_EQ(params.at(16, 16)[0], 0.0f);
    EXPECT_EQ(params.at(16, 16)[1], 0.0f);
    EXPECT_EQ(params.at(79, 79)[0], 1.0f);
    EXPECT_EQ(params.at(79, 79)[1], 1.0f);
}

TEST_F(Sampling, SlotsWithoutAttributeOrStorageAreLeftOut)
{
    prepare(make_grid(4, 4));
    ClientImage params, missing, empty;
    params.create(17, 17);
    missing.create(17, 17);
    empty.create(17, 17);
    // Acts on the bound image, which is `empty` because it was created last. Creating another
    // image after it would take the storage from the wrong one.
    sxImageExternalData(17, 17, 4, SX_FLOAT, nullptr);
    sxAttribImage(kParamSlot, params.id);
    sxAttribImage(3, missing.id);  // the mesh has no attribute in slot 3
    sxAttribImage(15, missing.id); // parameter stretch, never computed
    sxAttribImage(kPositionSlot, empty.id);
    sxSample();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);  // the image without storage
    // The error is reported, yet it does not stop the call: the slot that can be sampled is still
    // written and is the only one in the mask.
    EXPECT_EQ(sampled(), 1 << kParamSlot);
    // A rectangle of size zero asks that no texel was touched, which covers both slots this image
    // is attached to.
    EXPECT_TRUE(written_exactly(missing, 0, 0, 0, 0));
    EXPECT_TRUE(written_exactly(params, 0, 0, 17, 17));
}

// Two sizes make two groups; each image holds its own grid of samples of the same surface.
TEST_F(Sampling, ImagesOfEachSizeAreSampledInTheirOwnGroup)
{
    TestMesh grid = make_grid(16, 16);
    std::vector<float> copies = grid.positions;
    // The attribute has to be set before prepare() builds the mesh. `copies` holds the same
    // positions as slot 0, so the two slots can be compared across image sizes.
    sxAttribPointer(1, 3, SX_FALSE, 0, copies.data());
    sxEnableAttribArray(1);
    prepare(grid, 33);
    ClientImage params, places, small_places;
    // The sizes are chosen so that the grids nest: 129 texels have 128 intervals and 257 have 256,
    // so small texel 10 at 10 / 128 is the same point as large texel 20 at 20 / 256.
    params.create(257, 257, 2);
    places.create(257, 257, 3);
    small_places.create(129, 129, 3);
    sxAttribImage(kParamSlot, params.id);
    sxAttribImage(kPositionSlot, places.id);
    sxAttribImage(1, small_places.id);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), (1 << kParamSlot) | (1 << kPositionSlot) | (1 << 1));
    ASSERT_TRUE(written_exactly(params, 0, 0, 257, 257));
    ASSERT_TRUE(written_exactly(places, 0, 0, 257, 257));
    ASSERT_TRUE(written_exactly(small_places, 0, 0, 129, 129));
    for (int y = 0; y < 257; ++y)
        for (int x = 0; x < 257; ++x) {
            // ASSERT ends the test at the first bad texel. With EXPECT, a wrong image could report
            // a failure for up to 66049 texels.
            ASSERT_NEAR(params.at(x, y)[0], x / 256.0, 1.0 / 256) << x << "," << y;
            ASSERT_NEAR(params.at(x, y)[1], y / 256.0, 1.0 / 256) << x << "," << y;
            const float *p = places.at(x, y);
            ASSERT_TRUE(p[0] >= 0 && p[0] <= 1 && p[1] >= 0 && p[1] <= 1 && p[2] == 0) << x << "," << y;
        }
    // Texel (x, y) of the small image sits where texel (2x, 2y) of the large one does.
    for (int y = 0; y < 129; ++y)
        for (int x = 0; x < 129; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(small_places.at(x, y)[c], places.at(2 * x, 2 * y)[c], 1e-5) << x << "," << y;
}

// On a closed surface cut into one patch, every border texel has a twin on the other side of
// its cut holding exactly the same position; only the tips of the cut (which the border passes
// once) have none.
TEST_F(Sampling, BothSidesOfEveryCutCarryTheSameTexels)
{
    struct Case {
        const char *what;
        TestMesh mesh;
    } cases[] = {{"sphere", make_icosphere(3)}, {"torus", make_torus(24, 8)}, {"genus 2", make_holed_slab(2)},
                 {"cube", make_cube()}};
    for (const Case &c : cases) {
        prepare(c.mesh, 33);
        // The twin search assumes that the whole surface lies in one square. With several patches,
        // the other side of a cut could be in a patch that was not sampled.
        ASSERT_EQ(mesh_integer(SX_PATCH_COUNT), 1) << c.what;
        ClientImage places;
        places.create(257, 257, 3);
        sxAttribImage(kPositionSlot, places.id);
        sxSample();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        std::vector<const float *> border;
        // Goes once round the border. Each side contributes its starting corner and stops one
        // texel before the next, so the list holds 4 * 256 = 1024 different texels. A corner
        // listed twice would be found as its own twin and hide a missing one.
        for (int i = 0; i < 256; ++i) {
            border.push_back(places.at(i, 0));
            border.push_back(places.at(256, i));
            border.push_back(places.at(256 - i, 256));
            border.push_back(places.at(0, 256 - i));
        }
        int without_twin = 0;
        for (size_t i = 0; i < border.size(); ++i) {
            bool twin = false;
            // Compares the bytes of all three coordinates with no tolerance, since even a rounding
            // difference between the two sides would open a crack along the cut. The search is
            // quadratic, about a million short comparisons per surface at worst.
            for (size_t j = 0; j < border.size() && !twin; ++j)
                twin = j != i && std::memcmp(border[i], border[j], 3 * sizeof(float)) == 0;
            without_twin += !twin;
        }
        EXPECT_LE(without_twin, 2) << c.what;
        sxDeleteImage(places.id);
    }
}

TEST_F(Sampling, MultithreadedSamplingGivesTheSameImages)
{
    for (const TestMesh &mesh : {make_icosphere(3), make_torus(24, 8), make_grid(20, 3)}) {
        // Prepared once for both runs, so the two images come from the same parameterization and
        // can differ only through the sampling itself.
        prepare(mesh, 17);
        std::vector<std::vector<float>> results;
        for (bool threads : {false, true}) {
            threads ? sxEnable(SX_MULTITHREADING) : sxDisable(SX_MULTITHREADING);
            ClientImage places;
            places.create(129, 129, 3);
            sxAttribImage(kPositionSlot, places.id);
            sxSample();
            EXPECT_SX_ERROR(SX_NO_ERROR);
            EXPECT_TRUE(written_exactly(places, 0, 0, 129, 129));
            // The texels are copied here because `places` ends with this round, while the
            // comparison needs both results.
            results.push_back(places.texels);
            sxDeleteImage(places.id);
        }
        // Equality is by bytes: splitting the work over threads may not change even the last bit
        // of a texel.
        EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)), 0);
    }
}

TEST_F(Sampling, TransformsApplyPerSlot)
{
    prepare(make_grid(4, 4));
    ClientImage plain, moved;
    plain.create(17, 17, 3);
    moved.create(17, 17, 3);
    sxAttribImage(kPositionSlot, plain.id);
    sxAttribImage(kParamSlot, moved.id);
    // Slot 14 carries (u, v, 0, 1); the transform swaps u and v, then moves by (1, 2, 3).
    const float swap_and_move[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    // The sixteen values are read column by column, so the last four are the translation. The
    // texel at x = 4, y = 12 has (u, v) = (0.25, 0.75), which becomes (1 + 0.75, 2 + 0.25, 3) =
    // (1.75, 2.25, 3).
    sxAttribSamplerParameterfv(kParamSlot, SX_SAMPLING_TRANSFORM, swap_and_move);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x) {
            EXPECT_NEAR(moved.at(x, y)[0], 1 + y / 16.0, 1.0 / 16);
            EXPECT_NEAR(moved.at(x, y)[1], 2 + x / 16.0, 1.0 / 16);
            EXPECT_EQ(moved.at(x, y)[2], 3.0f);
        }
}

TEST_F(Sampling, NormalizedGenericAttributeIntoBytes)
{
    // Has to outlive sxSample(), because the sampled bytes are checked in it afterwards.
    std::vector<unsigned char> bytes;
    prepare_normalized_bytes(bytes);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), 1 << 2);
    expect_unit_z_bytes(bytes);
}

// Without OpenGL, images in client memory are still sampled; texture and buffer storage and
// texture lookups cannot be had.
TEST_F(Sampling, WithoutOpenGLOnlyClientMemoryIsSampled)
{
    prepare(make_grid(4, 4));
    ClientImage client;
    client.create(17, 17);
    SXuint texture = sxGenImage(), buffer = sxGenImage();
    sxBindImage(texture);
    sxImageGLTextureData(17, 17, 4, SX_FLOAT, 1);
    sxBindImage(buffer);
    sxImageGLBufferData(17, 17, 4, SX_FLOAT, 1);
    struct Case {
        const char *what;
        SXuint image;
        bool textured;
    } cases[] = {{"texture storage", texture, false}, {"buffer storage", buffer, false}, {"texture lookup", 0, true}};
    // Slot kParamSlot stays valid in each round, so the mask shows that one unsupported slot does
    // not keep the other from being sampled.
    for (const Case &c : cases) {
        sxAttribImage(kParamSlot, client.id);
        // An image of 0 in the table means the client image itself, so in that row nothing but the
        // sampling mode can cause the error.
        sxAttribImage(kPositionSlot, c.image ? c.image : client.id);
        // The mode is set in each round, not just for the textured row, so a row's result does not
        // depend on its place in the table.
        sxAttribSamplerParameteri(kPositionSlot, SX_SAMPLING_MODE, c.textured ? SX_SAMPLE_TEXTURED : SX_SAMPLE_DEFAULT);
        sxSample();
        EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION) << c.what;
        EXPECT_EQ(sampled(), 1 << kParamSlot) << c.what;
    }
    EXPECT_TRUE(written_exactly(client, 0, 0, 17, 17));
}

// What a host keeps alive for the mesh calls of one run: vertex positions of up to two meshes
// and host-given parameter coordinates.
struct MeshHost {
    // Two separate vectors, so that building a second mesh does not overwrite the positions of the
    // first while both exist.
    std::vector<float> positions[2];
    std::vector<float> params;
};

// Built once and shared, so the runs that are compared byte by byte start from identical geometry.
const TestMesh &irregular_disk()
{
    static const TestMesh mesh = make_shuffled(make_random_disk(400, 5), 7);
    return mesh;
}

const TestMesh &torus()
{
    static const TestMesh mesh = make_torus(16, 6);
    return mesh;
}

// Builds, cuts and parameterizes the bound mesh, its positions kept in host.positions[k].
void prepare_bound(MeshHost &host, int k, const TestMesh &m, SXenum parameterizer = SX_MEAN_VALUE,
                   SXint resolution = 17)
{
    // The method and resolution are set on each call, before sxParameterize() uses them. A second
    // call in the same context therefore does not inherit what the first one chose.
    build_bound_mesh(m, true, &host.positions[k]);
    sxCut();
    sxParameterizerParameteri(SX_PARAMETERIZER, parameterizer);
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, resolution);
    sxParameterize();
}

// Builds the bound mesh from a grid on the unit square in random order with host-given
// coordinates: its own (x, y), bent by `bend` along x.
void build_with_host_params(MeshHost &host, float bend)
{
    static const TestMesh m = make_shuffled(make_grid(14, 11), 9);
    // The vector is used again when the mesh is rebuilt, so the old coordinates must go first or
    // the new ones would be appended behind them.
    host.params.clear();
    for (size_t v = 0; v < m.positions.size(); v += 3) {
        // The bend keeps x = 0 and x = 1 in place and moves what lies between: with 0.8, x = 0.5
        // becomes 0.5 + 0.8 * 0.25 = 0.7. The slope stays at least 0.2 for that bend, so no
        // triangles fold over.
        const float x = m.positions[v], y = m.positions[v + 1];
        host.params.insert(host.params.end(), {x + bend * x * (1.0f - x), y});
    }
    // The pointer is taken after the vector is full, since growing it may move its memory. It must
    // be set before the build, and no sxCut() or sxParameterize() follows because the coordinates
    // come with the mesh.
    sxAttribPointer(kParamSlot, 2, SX_FALSE, 0, host.params.data());
    sxEnableAttribArray(kParamSlot);
    build_bound_mesh(m, true, &host.positions[0]);
}

SXuint bound_mesh_id()
{
    SXint id = 0;
    sxGetIntegerv(SX_MESH_BINDING, &id);
    return static_cast<SXuint>(id);
}

// Picks patch 0 at the end because sampling a mesh of several patches with none chosen is refused
// with SX_INVALID_OPERATION.
void cut_into_several_patches()
{
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCut();
    sxParameterize();
    sxMeshActivePatch(0);
}

// Holds data only after sxComputeParamStretch(). Until then sampling leaves the slot out without
// an error, which lets the cases below attach an image to it whether or not they compute the
// stretch.
constexpr SXuint kStretchSlot = 15;

// `prepare` leaves a mesh bound that can be sampled, and `change` must do so again, because a
// sample follows each. Both get the same host, whose vectors outlive the two steps.
struct MeshChange {
    const char *what;
    void (*prepare)(MeshHost &);
    void (*change)(MeshHost &);
};

// Each row alters what a sample depends on by a different route. A new call that changes the mesh
// or its coordinates needs a row here to show that sampling notices it.
const MeshChange kMeshChanges[] = {
    {"rebuilt from another mesh", [](MeshHost &h) { prepare_bound(h, 0, irregular_disk()); },
     [](MeshHost &h) { prepare_bound(h, 1, torus()); }},
    {"rebuilt with other host coordinates", [](MeshHost &h) { build_with_host_params(h, 0.0f); },
     [](MeshHost &h) { build_with_host_params(h, 0.8f); }},
    {"parameterized by another method", [](MeshHost &h) { prepare_bound(h, 0, irregular_disk()); },
     [](MeshHost &) {
         // Neither built nor cut again: the same mesh gets new coordinates and nothing else
         // changes.
         sxParameterizerParameteri(SX_PARAMETERIZER, SX_SHAPE_PRESERVING);
         sxParameterize();
     }},
    {"parameterized at another resolution", [](MeshHost &h) { prepare_bound(h, 0, torus()); },
     [](MeshHost &) {
         sxParameterizerParameteri(SX_PARAM_RESOLUTION, 5);
         sxParameterize();
     }},
    {"cut again into several patches", [](MeshHost &h) { prepare_bound(h, 0, make_cube()); },
     [](MeshHost &) { cut_into_several_patches(); }},
    {"another active patch",
     [](MeshHost &h) {
         // The recut is part of the preparation here, so the change is no more than the switch
         // from patch 0 to patch 1.
         prepare_bound(h, 0, make_cube());
         cut_into_several_patches();
     },
     [](MeshHost &) { sxMeshActivePatch(1); }},
    {"stretch of another metric",
     [](MeshHost &h) {
         // Positions and coordinates stay the same between the two metrics, so the stretch image
         // alone has to show the change.
         prepare_bound(h, 0, torus());
         sxComputeParamStretch(SX_MAX_GEOMETRIC_STRETCH);
     },
     [](MeshHost &) { sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH); }},
    {"another mesh copied in", [](MeshHost &h) { prepare_bound(h, 0, irregular_disk()); },
     [](MeshHost &h) {
         // The target's id is saved because building the source changes the binding. The target is
         // bound again before the copy, which writes into the bound mesh, and it is still bound
         // when sampling follows.
         const SXuint target = bound_mesh_id(), source = sxGenMesh();
         sxBindMesh(source);
         prepare_bound(h, 1, torus());
         sxBindMesh(target);
         sxCopyMesh(source);
     }},
    {"deleted, its id and record made anew", [](MeshHost &h) { prepare_bound(h, 0, irregular_disk()); },
     [](MeshHost &h) {
         // A mesh generated right after a deletion may receive the same id, so an equal id must
         // not be taken to mean an unchanged mesh.
         sxDeleteMesh(bound_mesh_id());
         sxBindMesh(sxGenMesh());
         prepare_bound(h, 1, torus());
     }},
    {"another mesh bound", [](MeshHost &h) { prepare_bound(h, 0, irregular_disk()); },
     [](MeshHost &h) {
         // Both meshes have the same vertices and triangles and differ in the parameterizer alone,
         // so matching sizes or positions are not enough to tell them apart. The first mesh stays
         // alive beside the second.
         sxBindMesh(sxGenMesh());
         prepare_bound(h, 1, irregular_disk(), SX_DISCRETE_HARMONIC);
     }},
};

using SampledImages = std::vector<std::vector<float>>;

// In a context of its own: prepares the mesh, attaches position, parameter and stretch images,
// samples them into `before` (unless null), makes the change and samples again.
SampledImages sample_after_change(const MeshChange &c, SampledImages *before)
{
    SXcontext *context = sxCreateContext();
    sxMakeCurrent(context);
    // Declared outside the two steps so that the host's arrays last until the context has been
    // destroyed.
    MeshHost host;
    sxBindMesh(sxGenMesh());
    c.prepare(host);
    EXPECT_SX_ERROR(SX_NO_ERROR) << c.what;
    ClientImage images[3];
    const SXuint slots[3] = {kPositionSlot, kParamSlot, kStretchSlot};
    for (int i = 0; i < 3; ++i) {
        // Stretch is a single value per point, so its image has one component while the other two
        // have three.
        images[i].create(65, 65, i == 2 ? 1 : 3);
        sxAttribImage(slots[i], images[i].id);
    }
    // With a null `before` the first sample is skipped, so nothing has been gathered when the
    // change is made. That run is the reference for the other.
    if (before) {
        sxSample();
        EXPECT_SX_ERROR(SX_NO_ERROR) << c.what;
        for (const ClientImage &image : images)
            before->push_back(image.texels);
    }
    c.change(host);
    // Writes over the same three images, which is why the earlier texels were copied into
    // `before`.
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR) << c.what;
    SampledImages after;
    for (const ClientImage &image : images)
        after.push_back(image.texels);
    sxDestroyContext(context);
    return after;
}

// Sizes are compared first so that memcmp never reads past the shorter vector. Comparing bytes
// also tells 0.0f from -0.0f, which a float comparison would not.
bool same_bytes(const SampledImages &a, const SampledImages &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() || std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(float)) != 0)
            return false;
    return true;
}

// Sampling keeps what it gathered from a mesh between calls: after each way of changing the
// mesh, or the patch sampled, the images are those of a context that never sampled before.
TEST(SamplingAfterAChange, GivesTheImagesOfAFreshSample)
{
    for (const MeshChange &c : kMeshChanges) {
        SampledImages before;
        const SampledImages changed = sample_after_change(c, &before);
        const SampledImages fresh = sample_after_change(c, nullptr);
        // Guards the check after it: if the change left the images as they were, stale data would
        // match the fresh run too and prove nothing.
        EXPECT_FALSE(same_bytes(before, changed)) << c.what << ": the change must show in the images";
        EXPECT_TRUE(same_bytes(changed, fresh)) << c.what;
    }
}

// Every SX_PARAM_CHANGED of a stretch minimization brings new coordinates for the same patch;
// a host that samples at each one sees each, and the last is what sampling gives afterwards.
TEST_F(Sampling, SamplingFromTheParameterizationCallbackSeesEveryChange)
{
    prepare(torus(), 17);
    ClientImage places;
    places.create(33, 33, 3);
    sxAttribImage(kPositionSlot, places.id);
    // Samples once before the callback is installed, so there is already gathered data that the
    // first change has to replace.
    sxSample();
    ASSERT_SX_ERROR(SX_NO_ERROR);
    // Passed to the callback as its data pointer, so it must stay alive until the callback is
    // removed below.
    struct Seen {
        const ClientImage *image;
        SampledImages images;
    } seen{&places, {}};
    sxParameterizerCallback(
        SX_PARAM_CHANGED,
        [](void *data) -> SXboolean {
            Seen *s = static_cast<Seen *>(data);
            sxSample();
            // Stores a copy, because the next call of the callback writes over the same image.
            s->images.push_back(s->image->texels);
            return SX_TRUE;
        },
        &seen);
    sxParameterizerParameteri(SX_PARAMETERIZER, SX_STRETCH_MINIMIZING);
    sxParameterize();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // ASSERT and not EXPECT, since back() is called on this list at the end and would be undefined
    // on an empty one.
    ASSERT_GE(seen.images.size(), 3u);
    // Counts neighbouring pairs that differ, so three images give at most two. One is enough, as a
    // step of the minimization may leave the sampled positions as they were.
    size_t changes_seen = 0;
    for (size_t i = 1; i < seen.images.size(); ++i)
        changes_seen += !same_bytes({seen.images[i - 1]}, {seen.images[i]});
    EXPECT_GE(changes_seen, 1u);
    // Removed before the last sample, which must then match the image taken at the final change:
    // nothing may alter the coordinates after that callback.
    sxParameterizerCallback(SX_PARAM_CHANGED, nullptr, nullptr);
    sxSample();
    EXPECT_TRUE(same_bytes({places.texels}, {seen.images.back()}));
}

} // namespace
