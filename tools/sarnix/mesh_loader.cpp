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

#include "gltf_check.h"
#include "mesh_readers.h"
#include "text_input.h"

namespace {

[[noreturn]] void fail(const std::string &path, const std::string &reason)
{
    throw ToolError{exit_input, path + ": " + reason};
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

// The formats the tool reads itself; the others go through Assimp.
MeshData read_own_format(const std::string &path, const std::string &format)
{
    const std::string text = read_whole_file(path);
    if (format == "obj") return read_obj(path, text);
    if (format == "off") return read_off(path, text);
    return read_ply(path, text);
}

// Assimp's messages name its own internals; the user gets what they mean for the file.
[[noreturn]] void reader_failed(const std::string &path, const std::string &format, const std::string &message)
{
    auto says = [&message](const char *phrase) { return message.find(phrase) != std::string::npos; };
    if (says("orphaned") || says("No meshes") || says("No output meshes") || says("contains no vertices") ||
        says("contains no faces"))
        fail(path, "has no faces (no mesh, or points and lines only); a triangle mesh is needed");
    fail(path, "cannot be read as " + format + ": the file is damaged or in another format");
}

MeshData read_with_assimp(const std::string &path, const std::string &format)
{
    if (format == "gltf" || format == "glb") check_gltf_indices(path, read_whole_file(path));
    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const unsigned steps = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices |
                           aiProcess_SortByPType | aiProcess_ValidateDataStructure;
    const aiScene *scene = importer.ReadFile(path, steps);
    if (!scene) {
        if (format.empty() || !importer.IsExtensionSupported("." + format))
            fail(path, "unknown mesh format" + (format.empty() ? std::string() : " '" + format + "'") +
                           " (readable are obj, off, ply, stl, gltf, glb and the other formats of Assimp)");
        reader_failed(path, format, importer.GetErrorString());
    }
    const bool normals = all_meshes(scene, [](const aiMesh *m) { return m->HasNormals(); });
    const bool texcoords = all_meshes(scene, [](const aiMesh *m) { return m->HasTextureCoords(0); });
    MeshData mesh;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) append_mesh(scene->mMeshes[m], normals, texcoords, mesh);
    if (mesh.indices.empty()) fail(path, "has no triangles");
    // Joined vertices have lost the file's numbering, so the message cannot name one.
    for (float x : mesh.positions)
        if (!std::isfinite(x)) fail(path, "a vertex has a coordinate that is not a finite number");
    return mesh;
}

}  // namespace

std::string mesh_format_name(const std::string &path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool is_mesh_format(const std::string &format)
{
    if (format == "obj" || format == "off" || format == "ply") return true;
    return !format.empty() && Assimp::Importer().IsExtensionSupported("." + format);
}

MeshData load_mesh_file(const std::string &path)
{
    check_readable(path);
    const std::string format = mesh_format_name(path);
    MeshData mesh = format == "obj" || format == "off" || format == "ply" ? read_own_format(path, format)
                                                                          : read_with_assimp(path, format);
    for (std::uint32_t v : mesh.indices)
        if (v >= mesh.vertex_count()) fail(path, "a face refers to a vertex the file does not have");
    auto finite = [](const std::vector<float> &values) { return std::all_of(values.begin(), values.end(), [](float x) { return std::isfinite(x); }); };
    if (!finite(mesh.normals)) fail(path, "has normals that are not finite numbers");
    if (!finite(mesh.texcoords)) fail(path, "has texture coordinates that are not finite numbers");
    if (mesh.indices.size() > static_cast<std::size_t>(INT32_MAX)) fail(path, "has more triangles than the library takes");
    return mesh;
}
