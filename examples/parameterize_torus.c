/* Cuts a torus open into one patch, maps the patch onto the unit square, prints how much the
 * map stretches the surface and writes the result as an OBJ file with texture coordinates.
 *
 *   parameterize_torus [OUT.obj]        (default torus.obj)
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <sarnix.h>

#define AROUND 48 /* quads around the torus */
#define TUBE 16   /* quads around its tube */
#define VERTICES (AROUND * TUBE)
#define TRIANGLES (2 * AROUND * TUBE)

/* The library reports errors through the current context; this callback shows each one. */
static void print_error(SXenum error, void *user_data)
{
    (void)user_data;
    fprintf(stderr, "sarnix: %s\n", sxErrorString(error));
}

/* A torus as a host holds a mesh: 3 floats per vertex, 3 vertex indices per triangle. */
static void make_torus(float *positions, SXuint *indices)
{
    const double pi = 3.14159265358979323846;
    int i, j;
    for (i = 0; i < AROUND; ++i)
        for (j = 0; j < TUBE; ++j) {
            double u = 2 * pi * i / AROUND, v = 2 * pi * j / TUBE;
            float *p = positions + 3 * (i * TUBE + j);
            p[0] = (float)((1 + 0.3 * cos(v)) * cos(u));
            p[1] = (float)((1 + 0.3 * cos(v)) * sin(u));
            p[2] = (float)(0.3 * sin(v));
        }
    for (i = 0; i < AROUND; ++i)
        for (j = 0; j < TUBE; ++j) {
            SXuint a = i * TUBE + j, b = (i + 1) % AROUND * TUBE + j;
            SXuint c = (i + 1) % AROUND * TUBE + (j + 1) % TUBE, d = i * TUBE + (j + 1) % TUBE;
            SXuint quad[6] = {a, b, c, a, c, d};
            for (int k = 0; k < 6; ++k)
                *indices++ = quad[k];
        }
}

/* Positions as v, coordinates in the unit square as vt, triangles as f v/vt (1-based). */
static int write_obj(const char *path, SXint vertex_count, const float *positions, const float *uv,
                     SXint index_count, const SXuint *indices)
{
    FILE *file = fopen(path, "w");
    SXint k;
    if (!file)
        return 0;
    for (k = 0; k < vertex_count; ++k)
        fprintf(file, "v %g %g %g\n", positions[3 * k], positions[3 * k + 1], positions[3 * k + 2]);
    for (k = 0; k < vertex_count; ++k)
        fprintf(file, "vt %g %g\n", uv[2 * k], uv[2 * k + 1]);
    for (k = 0; k < index_count; k += 3)
        fprintf(file, "f %u/%u %u/%u %u/%u\n", indices[k] + 1, indices[k] + 1, indices[k + 1] + 1,
                indices[k + 1] + 1, indices[k + 2] + 1, indices[k + 2] + 1);
    return fclose(file) == 0;
}

int main(int argc, char **argv)
{
    static float positions[3 * VERTICES];
    static SXuint indices[3 * TRIANGLES];
    const char *path = argc > 1 ? argv[1] : "torus.obj";
    SXint patches = 0, faces = 0, vertex_count = 0, index_count = 0;
    SXfloat max_stretch = 0, rms_stretch = 0;
    float *out_positions, *out_uv;
    SXuint *out_indices;
    int written;

    /* 1. A context holds all state; it is current for the whole program. */
    SXcontext *context = sxCreateContext();
    if (!context)
        return 1;
    sxMakeCurrent(context);
    sxErrorCallback(print_error, NULL);

    /* 2. Attribute slot 0 is bound to positions: point it at the host's array and build the
     *    bound mesh from the index list. */
    make_torus(positions, indices);
    sxBindMesh(sxGenMesh());
    sxAttribPointer(0, 3, SX_FALSE, 0, positions);
    sxEnableAttribArray(0);
    sxIndexedMesh(0, VERTICES - 1, 3 * TRIANGLES, indices);

    /* 3. A closed torus is no disk: cut it open into one patch, then map the patch onto the
     *    unit square with the default method, stretch minimization. */
    sxCut();
    sxParameterize();
    if (sxGetError() != SX_NO_ERROR)
        return 1;

    /* 4. Stretch 1 means the map only scales the surface; larger values distort it. */
    sxGetMeshiv(SX_PATCH_COUNT, &patches);
    sxGetMeshiv(SX_FACE_COUNT, &faces);
    sxGetMeshfv(SX_MAX_GEOMETRIC_STRETCH, &max_stretch);
    sxGetMeshfv(SX_RMS_GEOMETRIC_STRETCH, &rms_stretch);
    printf("%d patch, %d triangles; stretch max %.3f, rms %.3f\n", patches, faces, max_stretch, rms_stretch);

    /* 5. Read the mesh back: positions into slot 0, coordinates into slot 14, which is bound to
     *    SX_PARAM_ATTRIB. A vertex on the cut comes out once per side, so there can be up to
     *    one vertex per triangle corner. */
    out_positions = malloc(sizeof(float) * 3 * 3 * faces);
    out_uv = malloc(sizeof(float) * 2 * 3 * faces);
    out_indices = malloc(sizeof(SXuint) * 3 * faces);
    if (!out_positions || !out_uv || !out_indices)
        return 1;
    sxAttribPointer(0, 3, SX_FALSE, 0, out_positions);
    sxAttribPointer(14, 2, SX_FALSE, 0, out_uv);
    sxEnableAttribArray(14);
    sxGetIndexedMesh(&vertex_count, &index_count, out_indices);
    written = sxGetError() == SX_NO_ERROR &&
              write_obj(path, vertex_count, out_positions, out_uv, index_count, out_indices);
    if (written)
        printf("wrote %s: %d vertices, %d triangles\n", path, vertex_count, index_count / 3);

    /* 6. Destroying the context releases its meshes; the host's arrays stay the host's. */
    sxDestroyContext(context);
    free(out_positions);
    free(out_uv);
    free(out_indices);
    return written ? 0 : 1;
}
