/* Cuts a tetrahedron into quadrilateral patches by Catmull-Clark subdivision, parameterizes
 * every patch and walks the patches: their size, their stretch and which patches lie across
 * their sides. Then computes the stretch per vertex for the whole mesh.
 *
 *   subdivision_patches
 */
#include <stdio.h>

#include <sarnix.h>

/* The library reports errors through the current context; this callback shows each one. */
static void print_error(SXenum error, void *user_data)
{
    (void)user_data;
    fprintf(stderr, "sarnix: %s\n", sxErrorString(error));
}

int main(void)
{
    /* Four triangles given corner by corner, with no index list: corners with equal positions
     * become one vertex. Each triangle runs counter-clockwise seen from outside. */
    static float corners[4][3][3] = {
        {{1, 1, 1}, {-1, -1, 1}, {1, -1, -1}},
        {{1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}},
        {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}},
        {{-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}},
    };
    SXint patches = 0, p, k;
    SXfloat low = 0, high = 0;

    SXcontext *context = sxCreateContext();
    if (!context)
        return 1;
    sxMakeCurrent(context);
    sxErrorCallback(print_error, NULL);

    sxBindMesh(sxGenMesh());
    sxAttribPointer(0, 3, SX_FALSE, 0, &corners[0][0][0]);
    sxEnableAttribArray(0);
    sxNonIndexedMesh(0, 12);

    /* Every triangle becomes three quadrilateral patches; with two subdivision levels each
     * patch is a grid of 2 x 2 quadrilaterals. */
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, 2);
    sxCut();
    sxParameterizerParameteri(SX_PARAMETERIZER, SX_MEAN_VALUE);
    sxParameterize();
    if (sxGetError() != SX_NO_ERROR)
        return 1;

    /* With a patch active, the queries answer for that patch alone. */
    sxGetMeshiv(SX_PATCH_COUNT, &patches);
    printf("%d patches\n", patches);
    printf("patch  triangles  vertices  rms stretch  patches across its sides\n");
    for (p = 0; p < patches; ++p) {
        SXint faces = 0, vertices = 0, sides = 0;
        SXint band[3 * 16];
        SXfloat rms = 0;
        sxMeshActivePatch(p);
        sxGetMeshiv(SX_FACE_COUNT, &faces);
        sxGetMeshiv(SX_VERTEX_COUNT, &vertices);
        sxGetMeshfv(SX_RMS_GEOMETRIC_STRETCH, &rms);
        /* The sideband writes 3 values per side; the first is the patch across the side. */
        sxGetMeshiv(SX_TOPOLOGICAL_SIDEBAND_LENGTH, &sides);
        if (sides > 16)
            return 1;
        sxGetMeshiv(SX_TOPOLOGICAL_SIDEBAND, band);
        printf("%5d  %9d  %8d  %11.3f ", p, faces, vertices, rms);
        for (k = 0; k < sides; ++k)
            printf(" %d", band[3 * k]);
        printf("\n");
    }

    /* Back to the whole mesh: the stretch per vertex, which the exports give out through slot
     * 15 (SX_PARAM_STRETCH_ATTRIB); here only its range. Unlike the figures above it is not
     * normalized, so it tells where the stretch is large, not how large. */
    sxMeshActivePatch(SX_ALL_PATCHES);
    sxComputeParamStretch(SX_MAX_GEOMETRIC_STRETCH);
    sxGetMeshfv(SX_MIN_PARAM_STRETCH, &low);
    sxGetMeshfv(SX_MAX_PARAM_STRETCH, &high);
    printf("per-vertex max stretch from %.3f to %.3f\n", low, high);

    k = sxGetError() == SX_NO_ERROR;
    sxDestroyContext(context);
    return k ? 0 : 1;
}
