/* Turns a torus into geometry images: cuts it open into one patch, maps the patch onto the unit
 * square, then samples its positions and normals on a regular grid of that square into images in
 * client memory, with no OpenGL at all, and writes them as PFM files (three floats a texel).
 *
 *   geometry_images [SIZE]        (default 65: SIZE x SIZE texels)
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <sarnix.h>

#define AROUND 48 /* quads around the torus */
#define TUBE 16   /* quads around its tube */
#define VERTICES (AROUND * TUBE)
#define TRIANGLES (2 * AROUND * TUBE)

static void print_error(SXenum error, void *user_data)
{
    (void)user_data;
    fprintf(stderr, "sarnix: %s\n", sxErrorString(error));
}

/* A torus with its unit normals: 3 floats per vertex each, 3 vertex indices per triangle. */
static void make_torus(float *positions, float *normals, SXuint *indices)
{
    const double pi = 3.14159265358979323846;
    int i, j, k;
    for (i = 0; i < AROUND; ++i)
        for (j = 0; j < TUBE; ++j) {
            double u = 2 * pi * i / AROUND, v = 2 * pi * j / TUBE;
            float *p = positions + 3 * (i * TUBE + j), *n = normals + 3 * (i * TUBE + j);
            p[0] = (float)((1 + 0.3 * cos(v)) * cos(u));
            p[1] = (float)((1 + 0.3 * cos(v)) * sin(u));
            p[2] = (float)(0.3 * sin(v));
            n[0] = (float)(cos(v) * cos(u));
            n[1] = (float)(cos(v) * sin(u));
            n[2] = (float)sin(v);
        }
    for (i = 0; i < AROUND; ++i)
        for (j = 0; j < TUBE; ++j) {
            SXuint a = i * TUBE + j, b = (i + 1) % AROUND * TUBE + j;
            SXuint c = (i + 1) % AROUND * TUBE + (j + 1) % TUBE, d = i * TUBE + (j + 1) % TUBE;
            SXuint quad[6] = {a, b, c, a, c, d};
            for (k = 0; k < 6; ++k)
                *indices++ = quad[k];
        }
}

/* A colour PFM: the header, then the rows bottom to top in the machine's (little-endian) order. */
static int write_pfm(const char *path, int size, const float *texels)
{
    FILE *file = fopen(path, "wb");
    int row;
    if (!file)
        return 0;
    fprintf(file, "PF\n%d %d\n-1.0\n", size, size);
    for (row = size - 1; row >= 0; --row)
        fwrite(texels + (size_t)3 * size * row, sizeof(float), (size_t)3 * size, file);
    return fclose(file) == 0;
}

int main(int argc, char **argv)
{
    int size = argc > 1 ? atoi(argv[1]) : 65;
    static float positions[3 * VERTICES], normals[3 * VERTICES];
    static SXuint indices[3 * TRIANGLES];
    float *images[2];
    const char *names[2] = {"torus-positions.pfm", "torus-normals.pfm"};
    SXuint image_ids[2];
    SXint sampled = 0;
    SXcontext *context;
    int k, ok = 1;
    if (size < 2 || size > 4097) {
        fprintf(stderr, "usage: geometry_images [SIZE from 2 to 4097]\n");
        return 2;
    }
    context = sxCreateContext();
    if (!context)
        return 1;
    sxMakeCurrent(context);
    sxErrorCallback(print_error, NULL);

    /* Slot 0 holds the positions, slot 1 the normals, which the mesh keeps per corner. */
    make_torus(positions, normals, indices);
    sxBindMesh(sxGenMesh());
    sxAttribPointer(0, 3, SX_FALSE, 0, positions);
    sxAttribPointer(1, 3, SX_TRUE, 0, normals);
    sxEnableAttribArray(0);
    sxEnableAttribArray(1);
    sxIndexedMesh(0, VERTICES - 1, 3 * TRIANGLES, indices);
    sxCut();
    sxParameterize();

    /* One image per slot in client memory; the sampler writes the active patch into each. The
     * normalized mode keeps the normals of unit length between the vertices. */
    sxGenImages(2, image_ids);
    for (k = 0; k < 2; ++k) {
        images[k] = malloc(sizeof(float) * 3 * size * size);
        if (!images[k])
            return 1;
        sxBindImage(image_ids[k]);
        sxImageExternalData(size, size, 3, SX_FLOAT, images[k]);
        sxAttribImage(k, image_ids[k]);
    }
    sxAttribSamplerParameteri(1, SX_SAMPLING_MODE, SX_SAMPLE_NORMALIZED);
    sxSample();
    sxGetIntegerv(SX_SAMPLED_ATTRIBS, &sampled);
    if (sxGetError() != SX_NO_ERROR || sampled != 3) {
        fprintf(stderr, "sampling failed\n");
        return 1;
    }
    for (k = 0; k < 2; ++k) {
        ok = write_pfm(names[k], size, images[k]) && ok;
        free(images[k]);
    }
    sxDestroyContext(context);
    if (!ok) {
        fprintf(stderr, "cannot write the images\n");
        return 1;
    }
    printf("wrote %s and %s: %d x %d texels\n", names[0], names[1], size, size);
    return 0;
}
