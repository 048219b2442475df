#include "mesh_loader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace {

[[noreturn]] void fail(const std::string &path, const std::string &reason)
{
    throw ToolError{exit_input, path + ": " + reason};
}

std::string one_line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The file must exist, be a regular file, open for reading and not be empty.
void check_readable(const std::string &path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) fail(path, "no such file");
    if (std::filesystem::is_directory(status)) fail(path, "is a directory, not a mesh file");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, std::string("cannot be read (") + std::strerror(errno) + ")");
    if (in.peek() == std::ifstream::traits_type::eof()) fail(path, "is empty");
}

bool all_meshes(const aiScene *scene, bool (*has)(const aiMesh *))
{
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        if (!has(scene->mMeshes[m])) return false;
    return true;
}

void append_mesh(const aiMesh *mesh, bool normals, bool texcoords, MeshData &out)
{
    const std::uint32_t base = static_cast<std::uint32_t>(out.vertex_count());
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
        const aiVector3D &p = mesh->mVertices[v];
        out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
        if (normals) {
            const aiVector3D &n = mesh->mNormals[v];
            out.normals.insert(out.normals.end(), {n.x, n.y, n.z});
        }
        if (texcoords) {
            const aiVector3D &t = mesh->mTextureCoords[0][v];
            out.texcoords.insert(out.texcoords.end(), {t.x, t.y});
        }
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace &face = mesh->mFaces[f];
        if (face.mNumIndices != 3) continue;
        for (unsigned k = 0; k < 3; ++k) out.indices.push_back(base + face.mIndices[k]);
    }
}

}  // namespace

std::string mesh_format_name(const std::string &path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

MeshData load_mesh_file(const std::string &path)
{
    check_readable(path);
    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // The scene is validated first: the later steps assume a consistent one and abort the process
    // on a broken file (an OFF file whose counts exceed its lines, for one).
    const unsigned steps = aiProcess_ValidateDataStructure | aiProcess_Triangulate |
                           aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices | aiProcess_SortByPType;
    const aiScene *scene = importer.ReadFile(path, steps);
    if (!scene) {
        const std::string format = mesh_format_name(path);
        if (format.empty() || !importer.IsExtensionSupported("." + format))
            fail(path, "unknown mesh format" + (format.empty() ? std::string() : " '" + format + "'") +
                           " (readable are obj, off, ply, stl, gltf, glb and the other formats of Assimp)");
        fail(path, "cannot be read as " + format + ": " + one_line(importer.GetErrorString()));
    }
    const bool normals = all_meshes(scene, [](const aiMesh *m) { return m->HasNormals(); });
    const bool texcoords = all_meshes(scene, [](const aiMesh *m) { return m->HasTextureCoords(0); });
    MeshData mesh;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) append_mesh(scene->mMeshes[m], normals, texcoords, mesh);
    if (mesh.indices.empty()) fail(path, "contains no triangles");
    for (std::size_t i = 0; i < mesh.positions.size(); ++i)
        if (!std::isfinite(mesh.positions[i]))
            fail(path, "vertex " + std::to_string(i / 3) + " has a coordinate that is not a finite number");
    if (mesh.indices.size() > static_cast<std::size_t>(INT32_MAX)) fail(path, "has more triangles than the library takes");
    return mesh;
}
