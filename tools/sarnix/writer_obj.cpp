/*
 * Writes the patches as Wavefront OBJ text, each patch's vertices ahead of the faces that refer to
 * them.
 */
#include "writers.h"

namespace {

void put_vector(TextFile &file, const char *tag, const float *values, int size)
{
    file.put(tag);
    for (int c = 0; c < size; ++c) {
        file.put(" ");
        file.number(values[c]);
    }
    file.put("\n");
}

// One index serves v, vt and vn alike, since write_obj puts out one of each per vertex: 5/5, or
// 5/5/5 with normals.
void put_corner(TextFile &file, long index, bool normals)
{
    file.put(" ");
    file.number(index);
    file.put("/");
    file.number(index);
    if (normals) {
        file.put("/");
        file.number(index);
    }
}

}  // namespace

void write_obj(const RunResult &r, TextFile &file)
{
    const bool normals = r.input.normals, texcoords = r.input.texcoords;
    file.put("# sarnix: " + r.source + ", " + std::to_string(r.patches.size()) +
             (r.patches.size() == 1 ? " patch\n" : " patches\n"));
    file.put("# vt: the coordinates of each patch in the unit square\n");
    if (texcoords) file.put("# #tc s t: the texture coordinates of the input at the vertex before it\n");
    // OBJ numbers vertices from 1 through the whole file, mesh indices from 0 in each patch: after
    // a first patch of 4 vertices, base is 5.
    long base = 1;
    for (const PatchResult &p : r.patches) {
        const ExportedMesh &m = p.mesh;
        file.put("g patch_" + std::to_string(p.index) + "\n");
        for (std::size_t v = 0; v < m.vertex_count(); ++v) {
            put_vector(file, "v", &m.positions[3 * v], 3);
            put_vector(file, "vt", &m.params[2 * v], 2);
            if (normals) put_vector(file, "vn", &m.normals[3 * v], 3);
            // The leading # makes this a comment to OBJ readers, so it doesn't disturb the vt
            // numbering.
            if (texcoords) put_vector(file, "#tc", &m.texcoords[2 * v], 2);
        }
        for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
            file.put("f");
            for (int k = 0; k < 3; ++k) put_corner(file, base + static_cast<long>(m.indices[i + k]), normals);
            file.put("\n");
        }
        base += static_cast<long>(m.vertex_count());
    }
}
