// The getter chain over every enumerant of the table: each name answers in every type the
// chain reaches, or is reported as SX_INVALID_ENUM with false, 0 or 0.0 written.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "api/context_fixture.h"
#include "sx_enums.h"

namespace {

// Names that all three numeric getters answer. The two subset switches stand here and in
// kPointerNames too: the boolean getter reports the switch, the pointer getter the index array.
const std::set<SXint> kBooleanNames = {
    SX_GL_USE_VERTEX_TEXTURE, SX_GL_USE_GEOMETRY_SHADER, SX_EXACT_MAPPING_SUBSET_SORTED,
    SX_PARAM_CORNER_SUBSET_SORTED, SX_SAMPLER_USE_SHADER, SX_SAMPLER_USE_RENDER_TO_TEXTURE, SX_MULTITHREADING,
    SX_EXACT_MAPPING_SUBSET, SX_PARAM_CORNER_SUBSET,
};
// Names that start at the integer getter; the loop adds the boolean ones itself. A new enumerant
// that a getter answers must join the set of its simplest type, or the loop expects
// SX_INVALID_ENUM for it.
const std::set<SXint> kIntegerNames = {
    SX_VERSION, SX_MAX_ATTRIBS, SX_MESH_BINDING, SX_IMAGE_BINDING, SX_SAMPLED_ATTRIB_COUNT, SX_SAMPLED_ATTRIBS,
    SX_EXACT_MAPPING_SUBSET_COUNT, SX_PARAM_CORNER_SUBSET_COUNT, SX_POSITION_ATTRIB, SX_PARAM_ATTRIB,
    SX_PARAM_STRETCH_ATTRIB, SX_CUTTER, SX_SUBDIVISION_ITERATIONS, SX_PARAMETERIZER, SX_INITIAL_PARAMETERIZATION,
    SX_STRETCH_METRIC, SX_PARAM_RESOLUTION, SX_UNSYMMETRIC_SOLVER, SX_PARAM_SOURCE_ATTRIB, SX_SAMPLER,
    SX_RENDER_RESOLUTION_U, SX_RENDER_RESOLUTION_V, SX_RENDER_CACHE_SIZE,
};
const std::set<SXint> kFloatNames = {SX_CONFORMAL_WEIGHT, SX_AUTHALIC_WEIGHT, SX_STRETCH_WEIGHT, SX_AREA_WEIGHT};
const std::set<SXint> kPointerNames = {SX_EXACT_MAPPING_SUBSET, SX_PARAM_CORNER_SUBSET, SX_IMAGE_DATA};

using GetterChain = ContextTest;

TEST_F(GetterChain, EveryEnumerantAnswersOrIsAnInvalidEnum)
{
    float texels[16];
    // An image with data has to be bound before the loop: without one SX_IMAGE_DATA gives
    // SX_INVALID_OPERATION, which the loop does not accept.
    sxBindImage(sxGenImage());
    sxImageExternalData(2, 2, 4, SX_FLOAT, texels);
    sxBindMesh(sxGenMesh());
    for (const EnumEntry &entry : enum_table()) {
        const SXenum name = static_cast<SXenum>(entry.value);
        const bool boolean = kBooleanNames.count(entry.value) > 0;
        // Each type includes the simpler ones: SX_MULTITHREADING answers as boolean, integer and
        // float, SX_MAX_ATTRIBS as integer and float, SX_AREA_WEIGHT as float alone.
        const bool integer = boolean || kIntegerNames.count(entry.value) > 0;
        const bool real = integer || kFloatNames.count(entry.value) > 0;
        const SXenum unknown = SX_INVALID_ENUM;

        // 77 is neither SX_TRUE nor SX_FALSE, so a getter that writes nothing is caught, even when
        // it reports an error.
        SXboolean b = 77;
        sxGetBooleanv(name, &b);
        EXPECT_SX_ERROR(boolean ? SX_NO_ERROR : unknown) << entry.name;
        EXPECT_TRUE(b == SX_TRUE || b == SX_FALSE) << entry.name;

        // Three elements, because SX_VERSION writes three values.
        SXint i[3] = {-777, -777, -777};
        sxGetIntegerv(name, i);
        EXPECT_SX_ERROR(integer ? SX_NO_ERROR : unknown) << entry.name;
        if (boolean) {
            EXPECT_EQ(i[0], b) << entry.name;
        }
        if (!integer) {
            EXPECT_EQ(i[0], 0) << entry.name;
        }

        SXfloat f[3] = {-777, -777, -777};
        sxGetFloatv(name, f);
        EXPECT_SX_ERROR(real ? SX_NO_ERROR : unknown) << entry.name;
        const int values = name == SX_VERSION ? 3 : 1;
        for (int k = 0; k < values && integer; ++k)
            EXPECT_EQ(f[k], static_cast<SXfloat>(i[k])) << entry.name;
        if (!real) {
            EXPECT_EQ(f[0], 0.0f) << entry.name;
        }

        // The variable's own address serves as the mark: unlike the numeric getters, the pointer
        // getter must leave its output untouched on an error.
        void *pointer = &pointer;
        sxGetPointerv(name, &pointer);
        const bool has_pointer = kPointerNames.count(entry.value) > 0;
        EXPECT_SX_ERROR(has_pointer ? SX_NO_ERROR : unknown) << entry.name;
        if (!has_pointer) {
            EXPECT_EQ(pointer, &pointer) << entry.name;
        }
    }
    void *data = nullptr;
    sxGetPointerv(SX_IMAGE_DATA, &data);
    EXPECT_EQ(data, texels);
}

} // namespace
