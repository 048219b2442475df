// Sampling into client images of any size, type, sub-image, slot, mode and transform, on a
// parameterized surface. Errors must be documented ones; texels outside a sub-image and bytes
// outside an image are never written; positions land inside the surface's bounding box and
// parameter coordinates on their texel's place in the square; on a fold-free map one thread and
// two write the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_input.h"
#include "sampling_input.h"
#include "support/test_meshes.h"

namespace {

constexpr SXuint kColourSlot = 1;
constexpr SXuint kParamSlot = 14;
constexpr uint32_t kFloatSentinel = 0x7fc0dead;  // a NaN no sampler writes
constexpr uint8_t kByteSentinel = 0xa5;

// Reduces each size byte to 0..7 and adds the smallest count the shape is built with, so a size
// byte of 10 gives a torus dimension of 3 + 2 = 5. Only the parity of the reduced value reaches
// the icosphere, which is therefore built at level 0 or 1.
TestMesh surface_mesh(const SamplingPlan &plan)
{
    int a = plan.size_a % 8, b = plan.size_b % 8;
    switch (plan.surface) {
    case SampledSurface::grid: return make_grid(1 + a, 1 + b);
    case SampledSurface::icosphere: return make_icosphere(a % 2);
    case SampledSurface::torus: return make_torus(3 + a, 3 + b);
    case SampledSurface::open_cylinder: return make_open_cylinder(3 + a, 1 + b);
    case SampledSurface::cube: return make_cube();
    case SampledSurface::single_triangle: return make_single_triangle();
    default: return make_two_triangles();
    }
}

// The 2-byte case covers SX_HALF_FLOAT and also SX_SHORT, whose storage is refused but whose
// buffer is still allocated.
size_t type_bytes(SXenum type) { return type == SX_FLOAT ? 4 : type == SX_UNSIGNED_BYTE ? 1 : 2; }

// A client image and what the plan asked of it.
struct HostImage {
    // Not purely the input: the entry point later sets the transform flag here when another image
    // on the same slot set one.
    ImagePlan plan;
    SXuint id = 0;
    SXint width = 0, height = 0, components = 0;
    SXenum type = SX_FLOAT;
    // The library writes straight into this buffer once it is registered as external storage, so
    // it must not be resized or reallocated while sampling can still happen.
    std::vector<uint8_t> texels;  // exactly the image's bytes, so that a write beyond them is caught
    // The sub-image as x, y, width, height, read back from the library rather than copied from the
    // plan.
    SXint rect[4] = {0, 0, 0, 0};
    bool accepted = false;        // storage and sub-image as planned
};

// Marks every texel as unwritten, in place, so the pointer registered with the library stays
// valid. Runs before each of the two samplings.
void fill_sentinel(HostImage &image)
{
    if (image.type != SX_FLOAT) {
        std::fill(image.texels.begin(), image.texels.end(), kByteSentinel);
        return;
    }
    for (size_t k = 0; k + 4 <= image.texels.size(); k += 4)
        std::memcpy(&image.texels[k], &kFloatSentinel, 4);
}

// Tells whether a texel still holds its fill. A float texel is judged by its first component
// alone. For the other types one differing byte counts as written, so a sampled texel whose bytes
// all equal the sentinel passes as untouched: a write may be missed, but none is invented.
bool is_sentinel(const HostImage &image, size_t texel)
{
    const size_t bytes = static_cast<size_t>(image.components) * type_bytes(image.type);
    const uint8_t *first = &image.texels[texel * bytes];
    if (image.type == SX_FLOAT)
        return std::memcmp(first, &kFloatSentinel, 4) == 0;
    return std::all_of(first, first + bytes, [](uint8_t b) { return b == kByteSentinel; });
}

// Creates one image, registers its buffer, sets the sub-image and attaches it to its slot,
// checking the reported error after each stage so that an error is blamed on the call that raised
// it. Refused images are kept, because later sampling has to cope with them too.
void make_image(HostImage &image)
{
    const ImagePlan &p = image.plan;
    image.id = sxGenImage();
    sxBindImage(image.id);
    image.width = p.width;
    image.height = p.height;
    image.components = p.components;
    image.type = kImageTypes[p.type];
    image.texels.resize(static_cast<size_t>(image.width) * image.height * image.components * type_bytes(image.type));
    fill_sentinel(image);
    sxImageExternalData(image.width, image.height, image.components, image.type,
                        p.storage ? image.texels.data() : nullptr);
    const bool valid = image.width >= 2 && image.height >= 2 && image.components >= 1 && image.components <= 4;
    SXenum error = sxGetError();
    // The type is judged before the size: an SX_SHORT image of 0x0 must report SX_INVALID_ENUM,
    // not SX_INVALID_VALUE.
    SXenum expected = image.type == SX_SHORT ? SX_INVALID_ENUM : valid ? SX_NO_ERROR : SX_INVALID_VALUE;
    FUZZ_CHECK(error == expected, "image storage %dx%dx%d reported %s", image.width, image.height, image.components,
               sxErrorString(error));
    // Storage without client memory may be valid and report no error, yet there are no texels to
    // inspect, so it does not count as accepted.
    image.accepted = error == SX_NO_ERROR && p.storage;
    if (p.sub_image) {
        sxSubImage(p.sub[0], p.sub[1], p.sub[2], p.sub[3]);
        expect_error_among("sub-image", {SX_NO_ERROR, SX_INVALID_VALUE});
    }
    // The requested sub-image may have been refused, so later checks rely on the rectangle the
    // library reports as being in force.
    sxGetImageiv(SX_SUBIMAGE, image.rect);
    expect_error_among("sub-image query", {SX_NO_ERROR});
    if (image.accepted)
        FUZZ_CHECK(image.rect[0] >= 0 && image.rect[1] >= 0 && image.rect[2] >= 2 && image.rect[3] >= 2 &&
                       image.rect[0] + image.rect[2] <= image.width && image.rect[1] + image.rect[3] <= image.height,
                   "sub-image %d %d %d %d of a %dx%d image", image.rect[0], image.rect[1], image.rect[2],
                   image.rect[3], image.width, image.height);
    sxAttribImage(p.slot, image.id);
    expect_error_among("attach", {static_cast<SXenum>(p.slot < 16 ? SX_NO_ERROR : SX_INVALID_VALUE)});
    // Slot 16 was refused just above, so it has no sampler settings to change. The image itself
    // can remain accepted, and check_written then insists that it stays untouched.
    if (p.slot >= 16)
        return;
    sxAttribSamplerParameteri(p.slot, SX_SAMPLING_MODE, static_cast<SXint>(kSamplingModes[p.mode]));
    if (p.transform) {
        float matrix[16];
        // Maps a byte to -2..1.984 in steps of 1/64: 128 gives 0 and 192 gives 1.
        for (int k = 0; k < 16; ++k)
            matrix[k] = (static_cast<float>(p.matrix[k]) - 128.0f) / 64.0f;
        sxAttribSamplerParameterfv(p.slot, SX_SAMPLING_TRANSFORM, matrix);
    }
    expect_error_among("slot settings", {SX_NO_ERROR});
}

// Half-open test: a rectangle of x 10 and width 4 covers columns 10 to 13.
bool inside(const SXint rect[4], SXint x, SXint y)
{
    return x >= rect[0] && y >= rect[1] && x < rect[0] + rect[2] && y < rect[1] + rect[3];
}

// The texels sampling wrote: never outside the sub-image; float positions inside the bounding
// box, float parameter coordinates at their texel's place.
void check_written(const HostImage &image, const float low[3], const float high[3], SXint sampled)
{
    if (!image.accepted)
        return;
    // Values can be predicted only for raw floats in default mode without a transform. Other
    // images are checked just for where they were written.
    const bool plain = image.type == SX_FLOAT && !image.plan.transform &&
                       kSamplingModes[image.plan.mode] == SX_SAMPLE_DEFAULT;
    bool written = false;
    for (SXint y = 0; y < image.height; ++y)
        for (SXint x = 0; x < image.width; ++x) {
            const size_t texel = static_cast<size_t>(y) * image.width + x;
            if (is_sentinel(image, texel))
                continue;
            written = true;
            FUZZ_CHECK(inside(image.rect, x, y), "texel (%d, %d) written outside the sub-image", x, y);
            if (!plain)
                continue;
            float value[4];
            std::memcpy(value, &image.texels[texel * image.components * 4], image.components * 4);
            if (image.plan.slot == 0)
                for (SXint c = 0; c < std::min<SXint>(image.components, 3); ++c) {
                    // The relative part follows the size of the surface; the absolute part leaves
                    // room for rounding on an axis where the surface is flat and the extent is 0.
                    float slack = 1e-4f * (high[c] - low[c]) + 1e-6f;
                    FUZZ_CHECK(value[c] >= low[c] - slack && value[c] <= high[c] + slack,
                               "position %g at texel (%d, %d) outside [%g, %g]", value[c], x, y, low[c], high[c]);
                }
            // Parameter coordinates span the sub-image, not the whole image, so the texel is taken
            // relative to its corner. Border texels are left out of the exact comparison.
            const SXint u = x - image.rect[0], v = y - image.rect[1];
            if (image.plan.slot == kParamSlot && image.components >= 2 && u > 0 && v > 0 &&
                u < image.rect[2] - 1 && v < image.rect[3] - 1) {
                // The first texel stands for 0 and the last for 1: in a sub-image 5 wide, column 2
                // expects 2 / 4 = 0.5.
                const float expected[2] = {static_cast<float>(u) / static_cast<float>(image.rect[2] - 1),
                                           static_cast<float>(v) / static_cast<float>(image.rect[3] - 1)};
                for (int c = 0; c < 2; ++c)
                    FUZZ_CHECK(std::fabs(value[c] - expected[c]) <= 1e-4f,
                               "coordinate %g at texel (%d, %d), expected %g", value[c], x, y, expected[c]);
            }
        }
    // The mask has one bit per slot, so slot 14 is bit 0x4000. The range test comes first and
    // makes any write to an image on the refused slot 16 a failure.
    if (written)
        FUZZ_CHECK(image.plan.slot < 16 && (sampled >> image.plan.slot & 1),
                   "slot %d was written but is not among the sampled slots 0x%x", image.plan.slot, sampled);
}

// Whether the sampled patch's parameter triangles all turn one way: only then does every texel
// belong to one triangle, so that the order in which threads take triangles cannot matter.
bool map_is_fold_free()
{
    const std::vector<float> uv = checked_params();
    int positive = 0, negative = 0;
    for (size_t k = 0; k + 6 <= uv.size(); k += 6) {
        // Twice the signed area, computed in double to limit rounding: (0,0), (1,0), (0,1) gives
        // +1, and swapping the last two corners gives -1.
        const double area = (double(uv[k + 2]) - uv[k]) * (double(uv[k + 5]) - uv[k + 1]) -
                            (double(uv[k + 4]) - uv[k]) * (double(uv[k + 3]) - uv[k + 1]);
        positive += area > 0;
        negative += area < 0;
    }
    // The sum must reach the triangle count, so a single triangle of zero or NaN area, which
    // enters neither counter, makes the answer false. So does an empty map.
    return !uv.empty() && (positive == 0 || negative == 0) && positive + negative == static_cast<int>(uv.size() / 6);
}

// Runs one sampling with threading switched as asked and returns the mask of sampled slots.
// Documented failures are accepted, since an earlier cut or parameterization may have failed.
SXint sample(bool multithreading)
{
    if (multithreading)
        sxEnable(SX_MULTITHREADING);
    else
        sxDisable(SX_MULTITHREADING);
    sxSample();
    SXenum error = sxGetError();
    FUZZ_CHECK(error == SX_NO_ERROR || error == SX_INVALID_OPERATION || error == SX_INVALID_PARAMETERIZATION ||
                   error == SX_UNSUPPORTED_OPERATION,
               "sampling reported %s", sxErrorString(error));
    SXint sampled = 0;
    sxGetIntegerv(SX_SAMPLED_ATTRIBS, &sampled);
    expect_error_among("sampled slots", {SX_NO_ERROR});
    return sampled;
}

} // namespace

// Builds the surface, cuts and parameterizes it, attaches the images, then samples twice with
// opposite threading settings and compares the results. Documented errors in the middle stages do
// not end the run, so sampling is also exercised on meshes that were never successfully
// parameterized.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const SamplingPlan plan = read_sampling_plan(in);
    FuzzContext context;
    const TestMesh mesh = surface_mesh(plan);
    std::vector<float> colours;
    // The cosine keeps colours within -1..1. A fourth component reuses x through c % 3, with
    // factor 5 instead of 2.
    for (unsigned v = 0; v < mesh.vertex_count(); ++v)
        for (uint8_t c = 0; c < plan.attrib_size; ++c)
            colours.push_back(std::cos(mesh.positions[3 * v + c % 3] * static_cast<float>(c + 2)));
    // Starting from inverted infinities lets the first vertex set both bounds.
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (unsigned v = 0; v < mesh.vertex_count(); ++v)
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], mesh.positions[3 * v + c]);
            high[c] = std::max(high[c], mesh.positions[3 * v + c]);
        }

    sxBindMesh(sxGenMesh());
    sxAttribPointer(0, 3, SX_FALSE, 0, const_cast<float *>(mesh.positions.data()));
    sxEnableAttribArray(0);
    if (plan.attrib_size) {
        sxAttribPointer(kColourSlot, plan.attrib_size, SX_FALSE, 0, colours.data());
        sxEnableAttribArray(kColourSlot);
    }
    // The second argument is the last vertex index, not the count.
    sxIndexedMesh(0, mesh.vertex_count() - 1, mesh.index_count(), mesh.indices.data());
    expect_error_among("construction", {SX_NO_ERROR});
    sxCutterParameteri(SX_CUTTER, plan.subdivision ? SX_CATMULL_CLARK_SUBDIVISION : SX_INITIAL_TESSEL);
    sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, 1);
    sxCut();
    expect_error_among("cut", {SX_NO_ERROR, SX_INVALID_CUT});
    sxMeshActivePatch(plan.patch);
    expect_error_among("patch selection", {SX_NO_ERROR, SX_INVALID_OPERATION, SX_INVALID_VALUE});
    sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(kSampledMethods[plan.method]));
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 2 + plan.resolution);
    expect_error_among("parameterizer settings", {SX_NO_ERROR});
    sxParameterize();
    expect_error_among("parameterization", {SX_NO_ERROR, SX_INVALID_OPERATION, SX_INVALID_VALUE,
                                            SX_NUMERICAL_ERROR, SX_INVALID_PARAMETERIZATION, SX_INVALID_CUT});

    // Sized once up front, so no element moves after make_image has handed its texel buffer to the
    // library.
    std::vector<HostImage> images(plan.images.size());
    for (size_t k = 0; k < images.size(); ++k) {
        images[k].plan = plan.images[k];
        make_image(images[k]);
    }
    // The index is a full byte, so values at or above the image count mean that nothing is
    // deleted. A deleted image is no longer examined.
    if (plan.deleted_image < images.size()) {
        sxDeleteImage(images[plan.deleted_image].id);
        expect_error_among("delete", {SX_NO_ERROR});
        images[plan.deleted_image].accepted = false;
    }
    // A slot attached twice samples into the image attached last, with the transform any image
    // of the slot set.
    for (size_t k = 0; k < images.size(); ++k)
        for (size_t other = 0; other < images.size(); ++other)
            if (other != k && images[other].plan.slot == images[k].plan.slot) {
                // With images 0 and 2 on one slot, image 0 loses its accepted flag because 2 comes
                // later, while image 2 keeps its own. The transform is merged because make_image
                // sets one but never resets it, so an earlier image's matrix still applies to the
                // later image.
                images[k].accepted &= other < k;
                images[k].plan.transform |= images[other].plan.transform;
            }

    const SXint sampled = sample(plan.multithreading);
    for (const HostImage &image : images)
        check_written(image, low, high, sampled);
    // Keeps copies of the first result, then refills the original buffers, so that the second
    // sampling cannot pass by leaving old texels in place.
    std::vector<std::vector<uint8_t>> first;
    for (HostImage &image : images) {
        first.push_back(image.texels);
        fill_sentinel(image);
    }
    FUZZ_CHECK(sample(!plan.multithreading) == sampled, "the second sampling wrote other slots");
    const bool fold_free = map_is_fold_free();
    expect_error_among("coordinates", {SX_NO_ERROR});
    // If sampling was refused both times, the buffers hold only sentinels and compare equal.
    for (size_t k = 0; k < images.size(); ++k)
        if (images[k].accepted && fold_free)
            FUZZ_CHECK(images[k].texels == first[k], "one thread and two wrote different texels into image %zu", k);
    return 0;
}
