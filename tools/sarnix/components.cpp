/*
 * Splits a mesh into its connected components, each with its own vertex numbering, and joins
 * several meshes into one by shifting their indices.
 */
#include "components.h"

#include "topology.h"

std::vector<MeshData> split_components(const MeshData &mesh)
{
    std::size_t welded_count = 0, count = 0;
    const std::vector<std::uint32_t> welded = weld_by_position(mesh, &welded_count);
    // Welding decides only which triangles belong together; vertices at one position stay separate
    // in the part, each with its own normal and texture coordinates.
    const std::vector<std::uint32_t> component = triangle_components(welded_count, welded, &count);
    // A mesh without triangles also ends here; callers take the empty result to mean the mesh
    // itself.
    if (count <= 1) return {};
    std::vector<MeshData> parts(count);
    // Each vertex lies in one component; numbered there in the file's order, so that a
    // component is what a file of it alone would give.
    constexpr std::uint32_t unused = UINT32_MAX;
    std::vector<std::uint32_t> part_of(mesh.vertex_count(), unused), local(mesh.vertex_count(), unused);
    for (std::size_t f = 0; f < component.size(); ++f)
        for (int k = 0; k < 3; ++k) part_of[mesh.indices[3 * f + k]] = component[f];
    for (std::size_t v = 0; v < mesh.vertex_count(); ++v) {
        // A vertex that no triangle uses belongs to no part and is dropped.
        if (part_of[v] == unused) continue;
        MeshData &part = parts[part_of[v]];
        local[v] = static_cast<std::uint32_t>(part.vertex_count());
        part.positions.insert(part.positions.end(), &mesh.positions[3 * v], &mesh.positions[3 * v] + 3);
        if (!mesh.normals.empty()) part.normals.insert(part.normals.end(), &mesh.normals[3 * v], &mesh.normals[3 * v] + 3);
        if (!mesh.texcoords.empty())
            part.texcoords.insert(part.texcoords.end(), &mesh.texcoords[2 * v], &mesh.texcoords[2 * v] + 2);
    }
    for (std::size_t f = 0; f < component.size(); ++f)
        for (int k = 0; k < 3; ++k) parts[component[f]].indices.push_back(local[mesh.indices[3 * f + k]]);
    return parts;
}

// Normals and texture coordinates are appended without padding, so the meshes must agree on having
// them.
MeshData joined_meshes(const std::vector<const MeshData *> &meshes)
{
    MeshData all;
    for (const MeshData *m : meshes) {
        // Taken before the positions grow: after a mesh of 8 vertices, index 2 of the next becomes
        // 10.
        const auto base = static_cast<std::uint32_t>(all.vertex_count());
        all.positions.insert(all.positions.end(), m->positions.begin(), m->positions.end());
        all.normals.insert(all.normals.end(), m->normals.begin(), m->normals.end());
        all.texcoords.insert(all.texcoords.end(), m->texcoords.begin(), m->texcoords.end());
        for (std::uint32_t v : m->indices) all.indices.push_back(base + v);
    }
    return all;
}
