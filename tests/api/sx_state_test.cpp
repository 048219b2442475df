/*
 * Checks the context's switches and getters through the public calls, reading the error state
 * after calls that should fail. The switch tests cover defaults, toggling, unknown names and the
 * order in which sxVertexSubset judges its arguments. The getter tests compare a new context with
 * a table of defaults, then follow the fallback from float to integer to boolean. Outputs are
 * mostly preset to values no correct answer has, so a getter that writes nothing is noticed.
 */
#include <gtest/gtest.h>

#include "api/context_fixture.h"

namespace {

using Switches = ContextTest;

TEST_F(Switches, DefaultsAndToggling)
{
    EXPECT_EQ(sxIsEnabled(SX_MULTITHREADING), SX_TRUE);
    EXPECT_EQ(sxIsEnabled(SX_EXACT_MAPPING_SUBSET), SX_FALSE);
    EXPECT_EQ(sxIsEnabled(SX_PARAM_CORNER_SUBSET), SX_FALSE);
    // Disabling comes before enabling, so both directions are seen whatever the default:
    // multithreading starts on, the two subsets start off.
    for (SXenum cap : {SX_MULTITHREADING, SX_EXACT_MAPPING_SUBSET, SX_PARAM_CORNER_SUBSET}) {
        sxDisable(cap);
        EXPECT_EQ(sxIsEnabled(cap), SX_FALSE);
        sxEnable(cap);
        EXPECT_EQ(sxIsEnabled(cap), SX_TRUE);
    }
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(Switches, UnknownCapabilitiesAreInvalidEnums)
{
    // SX_MAX_ATTRIBS is a name the integer getter knows but not a capability, so being a known
    // enumerant is not enough here.
    for (SXenum cap : {0u, 0x0101u, static_cast<SXenum>(SX_MAX_ATTRIBS), 0xFFFFFFFFu}) {
        sxEnable(cap);
        EXPECT_SX_ERROR(SX_INVALID_ENUM);
        sxDisable(cap);
        EXPECT_SX_ERROR(SX_INVALID_ENUM);
        EXPECT_EQ(sxIsEnabled(cap), SX_FALSE);
        EXPECT_SX_ERROR(SX_INVALID_ENUM);
    }
    // The rejected sxDisable calls must not have touched a real switch.
    EXPECT_EQ(sxIsEnabled(SX_MULTITHREADING), SX_TRUE);
}

TEST_F(Switches, VertexSubsetValidation)
{
    int indices[4] = {0, 1, 2, 3};
    // An array with a count of zero is a bad value, whereas a count without an array, as in the
    // next call, is a bad operation.
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 0, SX_FALSE, indices);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 4, SX_FALSE, nullptr);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxVertexSubset(SX_MULTITHREADING, 4, SX_FALSE, indices);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    // Zero count, null array and wrong name together: the name is judged first, so SX_INVALID_ENUM
    // wins over the other two errors.
    sxVertexSubset(SX_MULTITHREADING, 0, SX_FALSE, nullptr);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxVertexSubset(SX_EXACT_MAPPING_SUBSET, 4, SX_TRUE, indices);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // Handing a subset over does not switch it on.
    EXPECT_EQ(sxIsEnabled(SX_EXACT_MAPPING_SUBSET), SX_FALSE);
}

using Getters = ContextTest;

TEST_F(Getters, VersionInIntegersAndFloats)
{
    SXint version[3] = {};
    sxGetIntegerv(SX_VERSION, version);
    EXPECT_EQ(version[0], SARNIX_VERSION_MAJOR);
    EXPECT_EQ(version[1], SARNIX_VERSION_MINOR);
    EXPECT_EQ(version[2], SARNIX_VERSION_PATCH);
    SXfloat fversion[3] = {};
    sxGetFloatv(SX_VERSION, fversion);
    EXPECT_EQ(fversion[0], static_cast<SXfloat>(SARNIX_VERSION_MAJOR));
    EXPECT_EQ(fversion[1], static_cast<SXfloat>(SARNIX_VERSION_MINOR));
    EXPECT_EQ(fversion[2], static_cast<SXfloat>(SARNIX_VERSION_PATCH));
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(Getters, DefaultsOfANewContext)
{
    struct Case {
        SXenum pname;
        SXint value;
    };
    const Case cases[] = {
        {SX_MAX_ATTRIBS, 16},
        {SX_MESH_BINDING, 0},
        {SX_IMAGE_BINDING, 0},
        {SX_SAMPLED_ATTRIB_COUNT, 0},
        {SX_SAMPLED_ATTRIBS, 0},
        {SX_EXACT_MAPPING_SUBSET_COUNT, 0},
        {SX_POSITION_ATTRIB, 0},
        {SX_PARAM_ATTRIB, 14},
        {SX_PARAM_STRETCH_ATTRIB, 15},
        {SX_CUTTER, SX_INITIAL_TESSEL},
        {SX_SUBDIVISION_ITERATIONS, 1},
        {SX_PARAMETERIZER, SX_STRETCH_MINIMIZING},
        {SX_INITIAL_PARAMETERIZATION, SX_MEAN_VALUE},
        {SX_STRETCH_METRIC, SX_RMS_GEOMETRIC_STRETCH},
        {SX_PARAM_RESOLUTION, 33},
        {SX_UNSYMMETRIC_SOLVER, SX_SOLVER_BICGSTAB},
        {SX_PARAM_SOURCE_ATTRIB, 0},
        {SX_SAMPLER, SX_SAMPLER_SOFTWARE},
        {SX_RENDER_RESOLUTION_U, 0},
        {SX_RENDER_RESOLUTION_V, 0},
        {SX_RENDER_CACHE_SIZE, 8},
        // Booleans and capabilities answered through the chain.
        {SX_MULTITHREADING, 1},
        {SX_SAMPLER_USE_SHADER, 1},
        {SX_SAMPLER_USE_RENDER_TO_TEXTURE, 1},
        {SX_GL_USE_VERTEX_TEXTURE, 0},
        {SX_GL_USE_GEOMETRY_SHADER, 0},
        {SX_PARAM_CORNER_SUBSET_SORTED, 0},
    };
    // Many defaults are 0, so the preset -777 tells a written 0 from an output left alone. Each
    // value is read again as a float, which must be the same number converted.
    for (const Case &c : cases) {
        SXint value = -777;
        sxGetIntegerv(c.pname, &value);
        EXPECT_EQ(value, c.value) << std::hex << c.pname;
        SXfloat f = -777.0f;
        sxGetFloatv(c.pname, &f);
        EXPECT_EQ(f, static_cast<SXfloat>(c.value)) << std::hex << c.pname;
    }
    // The weights need their own loop because they exist only as floats; sxGetIntegerv rejects
    // them.
    for (SXenum weight : {SX_CONFORMAL_WEIGHT, SX_AUTHALIC_WEIGHT, SX_STRETCH_WEIGHT, SX_AREA_WEIGHT}) {
        SXfloat f = 0.0f;
        sxGetFloatv(weight, &f);
        EXPECT_EQ(f, 1.0f);
    }
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(Getters, EachTypeFallsBackToTheSimplerOne)
{
    SXboolean b = 7;
    // The fallback runs one way: a float or integer query may be answered by a simpler type, but
    // an integer is not narrowed to a boolean.
    sxGetBooleanv(SX_MAX_ATTRIBS, &b);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxGetBooleanv(SX_MULTITHREADING, &b);
    EXPECT_EQ(b, SX_TRUE);
    // Switched off first, so that the expected 0.0 differs from both the default of 1 and the
    // preset 9.
    sxDisable(SX_MULTITHREADING);
    SXfloat f = 9.0f;
    sxGetFloatv(SX_MULTITHREADING, &f);
    EXPECT_EQ(f, 0.0f);
    f = 9.0f;
    sxGetFloatv(SX_MAX_ATTRIBS, &f);
    EXPECT_EQ(f, 16.0f);
    SXint i = 9;
    sxGetIntegerv(0x7777, &i);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    EXPECT_EQ(i, 0);
    f = 9.0f;
    sxGetFloatv(0x7777, &f);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    EXPECT_EQ(f, 0.0f);
}

TEST_F(Getters, SubsetsAreReportedAsHandedOver)
{
    // The indices are out of order although they are handed over as sorted: the flag comes back as
    // given and is not derived from the array.
    int indices[3] = {4, 1, 2};
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 3, SX_TRUE, indices);
    SXint count = 0;
    sxGetIntegerv(SX_PARAM_CORNER_SUBSET_COUNT, &count);
    EXPECT_EQ(count, 3);
    SXboolean sorted = SX_FALSE;
    sxGetBooleanv(SX_PARAM_CORNER_SUBSET_SORTED, &sorted);
    EXPECT_EQ(sorted, SX_TRUE);
    void *pointer = nullptr;
    sxGetPointerv(SX_PARAM_CORNER_SUBSET, &pointer);
    EXPECT_EQ(pointer, indices);
    // The variable still holds the address of indices, so the getter has to write the null itself.
    // A subset that was never set is a valid answer, not an error.
    sxGetPointerv(SX_EXACT_MAPPING_SUBSET, &pointer);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(Getters, PointerGetterErrors)
{
    // Both failures must leave the pointer alone. The first name is valid but no image is bound;
    // the second is no pointer name at all.
    void *pointer = &pointer;
    sxGetPointerv(SX_IMAGE_DATA, &pointer);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxGetPointerv(SX_MAX_ATTRIBS, &pointer);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    EXPECT_EQ(pointer, &pointer);
}

} // namespace
