/* A C99 host: every enumerant by name and by macro, error texts, contexts, callbacks and slots. */
#include <stdio.h>
#include <string.h>

#include "sarnix.h"

/* The # operator takes the argument as spelled, before macro expansion, while (name) takes its
   value. One token therefore gives both the text to look up and the number to expect, also where
   the enumerant is a macro. */
#define E(name) {#name, (SXint)(name)}

/* The length is taken with sizeof in main, so a new enumerant needs only its entry here. */
static const struct {
    const char *name;
    SXint value;
} enumerants[] = {
    E(SX_TRUE), E(SX_FALSE), E(SX_NULL), E(SX_NONE), E(SX_ALL_PATCHES), E(SX_BYTE),
    E(SX_UNSIGNED_BYTE), E(SX_SHORT), E(SX_UNSIGNED_SHORT), E(SX_INT), E(SX_UNSIGNED_INT),
    E(SX_FLOAT), E(SX_DOUBLE), E(SX_HALF_FLOAT), E(SX_MULTITHREADING), E(SX_EXACT_MAPPING_SUBSET),
    E(SX_PARAM_CORNER_SUBSET), E(SX_VERSION), E(SX_MAX_ATTRIBS), E(SX_MESH_BINDING),
    E(SX_IMAGE_BINDING), E(SX_SAMPLED_ATTRIB_COUNT), E(SX_SAMPLED_ATTRIBS),
    E(SX_EXACT_MAPPING_SUBSET_COUNT), E(SX_PARAM_CORNER_SUBSET_COUNT),
    E(SX_EXACT_MAPPING_SUBSET_SORTED), E(SX_PARAM_CORNER_SUBSET_SORTED), E(SX_POSITION_ATTRIB),
    E(SX_PARAM_ATTRIB), E(SX_PARAM_STRETCH_ATTRIB), E(SX_ATTRIB_ARRAY_ENABLED),
    E(SX_ATTRIB_ARRAY_SIZE), E(SX_ATTRIB_ARRAY_STRIDE), E(SX_ATTRIB_ARRAY_NORMALIZED),
    E(SX_ATTRIB_ARRAY_SEMANTIC), E(SX_ATTRIB_IMAGE), E(SX_HAS_CUT), E(SX_HAS_PARAMS),
    E(SX_PATCH_COUNT), E(SX_FACE_COUNT), E(SX_EDGE_COUNT), E(SX_VERTEX_COUNT), E(SX_PARAM_COUNT),
    E(SX_AABB_MIN), E(SX_AABB_MAX), E(SX_RADIUS), E(SX_ACTIVE_PATCH), E(SX_MIN_PARAM_STRETCH),
    E(SX_MAX_PARAM_STRETCH), E(SX_PARAM_STRETCH_METRIC), E(SX_TOPOLOGICAL_SIDEBAND_LENGTH),
    E(SX_TOPOLOGICAL_SIDEBAND), E(SX_HAS_ATTRIB), E(SX_ATTRIB_SIZE), E(SX_ATTRIB_NORMALIZED),
    E(SX_ATTRIB_SEMANTIC), E(SX_CUTTER), E(SX_SUBDIVISION_ITERATIONS), E(SX_INITIAL_TESSEL),
    E(SX_CATMULL_CLARK_SUBDIVISION), E(SX_PARAMETERIZER), E(SX_INITIAL_PARAMETERIZATION),
    E(SX_STRETCH_METRIC), E(SX_CONFORMAL_WEIGHT), E(SX_AUTHALIC_WEIGHT), E(SX_STRETCH_WEIGHT),
    E(SX_PARAM_RESOLUTION), E(SX_UNSYMMETRIC_SOLVER), E(SX_AREA_WEIGHT), E(SX_PARAM_SOURCE_ATTRIB),
    E(SX_FROM_ATTRIB), E(SX_TUTTE_BARYCENTRIC), E(SX_SHAPE_PRESERVING), E(SX_DISCRETE_HARMONIC),
    E(SX_MEAN_VALUE), E(SX_DISCRETE_AUTHALIC), E(SX_INTRINSIC), E(SX_STRETCH_MINIMIZING),
    E(SX_TESSEL), E(SX_SOLVER_BICGSTAB), E(SX_SOLVER_GMRES), E(SX_PARAM_STARTED),
    E(SX_PARAM_CHANGED), E(SX_PARAM_FINISHED), E(SX_MAX_GEOMETRIC_STRETCH),
    E(SX_RMS_GEOMETRIC_STRETCH), E(SX_COMBINED_STRETCH), E(SX_IMAGE_WIDTH), E(SX_IMAGE_HEIGHT),
    E(SX_IMAGE_COMPONENTS), E(SX_IMAGE_TYPE), E(SX_GL_IMAGE_TEXTURE), E(SX_GL_IMAGE_BUFFER),
    E(SX_IMAGE_DATA), E(SX_IMAGE_STORAGE), E(SX_SUBIMAGE_X), E(SX_SUBIMAGE_Y),
    E(SX_SUBIMAGE_WIDTH), E(SX_SUBIMAGE_HEIGHT), E(SX_SUBIMAGE), E(SX_EXTERNAL_DATA),
    E(SX_GL_TEXTURE_DATA), E(SX_GL_BUFFER_DATA), E(SX_NO_IMAGE_DATA), E(SX_SAMPLER),
    E(SX_SAMPLER_USE_SHADER), E(SX_SAMPLER_USE_RENDER_TO_TEXTURE), E(SX_SAMPLER_SOFTWARE),
    E(SX_SAMPLER_OPENGL), E(SX_SAMPLING_MODE), E(SX_SAMPLING_TRANSFORM), E(SX_TEXTURE_DIMENSION),
    E(SX_GL_SAMPLE_TEXTURE), E(SX_SAMPLE_DEFAULT), E(SX_SAMPLE_NORMALIZED), E(SX_SAMPLE_TEXTURED),
    E(SX_GL_USE_VERTEX_TEXTURE), E(SX_GL_USE_GEOMETRY_SHADER), E(SX_RENDER_RESOLUTION_U),
    E(SX_RENDER_RESOLUTION_V), E(SX_RENDER_CACHE_SIZE), E(SX_GL_RENDER_SEMANTIC),
    E(SX_GL_RENDER_CHANNEL), E(SX_TEXTURE_COORD_DOMAIN), E(SX_GL_VERTEX), E(SX_GL_NORMAL),
    E(SX_GL_COLOR), E(SX_GL_SECONDARY_COLOR), E(SX_GL_FOG_COORD), E(SX_GL_EVAL_COORD),
    E(SX_GL_TEXTURE_COORD), E(SX_GL_VERTEX_ATTRIB), E(SX_UNIT_SQUARE), E(SX_HALF_TEXEL_INDENT),
    E(SX_NO_ERROR), E(SX_INVALID_ENUM), E(SX_INVALID_OPERATION), E(SX_INVALID_VALUE),
    E(SX_INVALID_ID), E(SX_INVALID_MESH), E(SX_INVALID_CUT), E(SX_NUMERICAL_ERROR),
    E(SX_UNSUPPORTED_OPERATION), E(SX_INVALID_PARAMETERIZATION),
};

/* Reaches count_error through the callback's user_data pointer; main expects it to be exactly 1
   after one bad call. */
static unsigned callback_calls;

static void count_error(SXenum error, void *user_data)
{
    (void)error;
    /* user_data has to be the address of an unsigned, as registered in main. The increment applies
       to the counter it points at, not to the pointer. */
    ++*(unsigned *)user_data;
}

/* Returns 1 so that a caller can report and leave in one statement; main hands the value on as the
   exit status. */
static int fail(const char *what)
{
    fprintf(stderr, "C host failed: %s\n", what);
    return 1;
}

/* The bound, parameterized mesh's positions as a 9 x 9 geometry image in client memory, with no
   OpenGL anywhere: its corners are the square's corners. */
static int geometry_image(void)
{
    /* 9 x 9 texels of 3 floats, 243 in all, the same shape that sxImageExternalData is told. The
       library writes into this array, so it has to live until sampling is done. */
    float texels[9 * 9 * 3];
    SXint sampled = 0;
    SXuint image = sxGenImage();
    size_t i;
    /* -1 lies outside the range tested below, so a texel that sampling never wrote is noticed. */
    for (i = 0; i < sizeof texels / sizeof texels[0]; ++i)
        texels[i] = -1.0f;
    sxBindImage(image);
    sxImageExternalData(9, 9, 3, SX_FLOAT, texels);
    sxAttribImage(0, image);
    sxSample();
    sxGetIntegerv(SX_SAMPLED_ATTRIBS, &sampled);
    /* The sampled slots come back as a bit mask: 1 is the bit of slot 0 alone, the only slot given
       an image. */
    if (sxGetError() != SX_NO_ERROR || sampled != 1)
        return fail("sampling");
    /* The mesh is the unit square at z = 0, so each sampled coordinate has to lie in [0, 1]. */
    for (i = 0; i < sizeof texels / sizeof texels[0]; ++i)
        if (texels[i] < 0.0f || texels[i] > 1.0f)
            return fail("sampled positions");
    sxDeleteImage(image);
    return 0;
}

/* Builds the unit square as two triangles, cuts and parameterizes it, and reads it back. */
static int mesh_round_trip(void)
{
    /* Four corners at z = 0; the two triangles below share the diagonal from vertex 0 to vertex 2. */
    float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    SXuint triangles[] = {0, 1, 2, 0, 2, 3};
    /* Room for 64 faces of 3 indices and, below, 64 vertices of 3 floats. The check after the cut
       holds the counts to these limits before anything is exported. */
    SXuint exported[3 * 64];
    float exported_positions[3 * 64];
    SXint faces = 0, vertices = 0, vertex_count = 0, index_count = 0;
    SXboolean has_params = SX_FALSE;
    SXuint mesh = sxGenMesh();
    sxBindMesh(mesh);
    sxAttribPointer(0, 3, SX_FALSE, 0, positions);
    sxEnableAttribArray(0);
    /* The vertex range 0 to 3 is inclusive, and 6 is the number of indices, not of triangles. */
    sxIndexedMesh(0, 3, 6, triangles);
    sxGetMeshiv(SX_FACE_COUNT, &faces);
    if (sxGetError() != SX_NO_ERROR || faces != 2)
        return fail("mesh construction");
    sxCut();
    sxParameterizerParameteri(SX_PARAMETERIZER, SX_MEAN_VALUE);
    sxParameterize();
    sxGetMeshbv(SX_HAS_PARAMS, &has_params);
    sxGetMeshiv(SX_FACE_COUNT, &faces);
    sxGetMeshiv(SX_VERTEX_COUNT, &vertices);
    /* The face count may have grown past 2, because the square's diagonal joins two boundary
       vertices and such chords are split at their midpoint. More than 64 faces or vertices would
       overrun the export arrays. */
    if (sxGetError() != SX_NO_ERROR || has_params != SX_TRUE || faces < 2 || faces > 64 || vertices > 64)
        return fail("cut and parameterization");
    /* Slot 0 now serves as the destination: the export writes positions through the same slot
       pointer that the build read them from. The mesh is already built, so moving the pointer does
       not disturb it. */
    sxAttribPointer(0, 3, SX_FALSE, 0, exported_positions);
    sxGetIndexedMesh(&vertex_count, &index_count, exported);
    if (sxGetError() != SX_NO_ERROR || vertex_count != vertices || index_count != 3 * faces)
        return fail("indexed export");
    /* Needs the mesh still bound and parameterized, so it runs before the deletion. It prints its
       own failure, hence the bare return. */
    if (geometry_image() != 0)
        return 1;
    sxDeleteMesh(mesh);
    return 0;
}

int main(void)
{
    SXcontext *context;
    SXint stride = 0;
    float data[8] = {0};
    size_t i;
    /* Name lookup and error texts are tried before any context exists, since neither needs one. */
    for (i = 0; i < sizeof enumerants / sizeof enumerants[0]; ++i)
        if (sxGetEnumValue(enumerants[i].name) != enumerants[i].value) {
            fprintf(stderr, "%s\n", enumerants[i].name);
            return fail("enumerant value");
        }
    /* 0x0FFF is no error code; unknown codes get the text of SX_NO_ERROR. */
    if (strcmp(sxErrorString(SX_INVALID_MESH), "non-manifold mesh") != 0 || strcmp(sxErrorString(0x0FFF), "no error") != 0)
        return fail("error texts");
    context = sxCreateContext();
    if (!context)
        return fail("context creation");
    sxMakeCurrent(context);
    sxErrorCallback(count_error, &callback_calls);
    sxEnable(0x7777);
    /* The order matters: the first sxGetError reads and clears the code, so the second has to find
       none. */
    if (sxGetError() != SX_INVALID_ENUM || callback_calls != 1 || sxGetError() != SX_NO_ERROR)
        return fail("errors and callback");
    /* A stride of 0 means tightly packed, so with 4 components it reads back as 4, counted in
       floats. */
    sxAttribPointer(3, 4, SX_FALSE, 0, data);
    sxGetAttribiv(3, SX_ATTRIB_ARRAY_STRIDE, &stride);
    if (stride != 4 || sxIsEnabled(SX_MULTITHREADING) != SX_TRUE)
        return fail("slots and switches");
    if (mesh_round_trip() != 0)
        return 1;
    sxDestroyContext(context);
    /* The destroyed context was the current one, so no context may be current afterwards. */
    if (sxGetCurrent() != NULL)
        return fail("destroying the current context");
    puts("C host passed");
    return 0;
}
