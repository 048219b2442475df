#include "mesh_loader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// The element counts an OFF or PLY header announces, and the end of a PLY header. Assimp allocates for them before it reads
// the elements, so a few bytes announcing billions of vertices would take gigabytes; a file of n
// bytes holds fewer than n elements of any kind.
void check_announced_counts(const std::string &path, const std::string &format)
{
    if (format != "off" && format != "ply")
        return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    auto check = [&](const std::string &count) {
        // Longer than any count below the file size: no need to parse it.
        if (ec || count.size() > 19 || std::stoull(count) >= size)
            fail(path, "announces " + count + " elements, more than its " + std::to_string(size) + " bytes hold");
    };
    if (format == "ply") {
        while (std::getline(in, line)) {
            if (line.rfind("end_header", 0) == 0)
                return;
            std::istringstream words(line);
            std::string keyword, name, count;
            if (words >> keyword >> name >> count && keyword == "element" &&
                count.find_first_not_of("0123456789") == std::string::npos)
                check(count);
        }
        // Assimp's reader does not come back from a header without its end.
        fail(path, "cannot be read as ply: the header has no end_header");
    }
    // OFF: the counts are the first numbers after the keyword, on its line or the next ones.
    int found = 0;
    while (found < 3 && std::getline(in, line)) {
        if (line.rfind('#', 0) == 0)
            continue;
        for (std::size_t i = 0; found < 3 && i < line.size();) {
            const auto c = static_cast<unsigned char>(line[i]);
            if (!std::isdigit(c)) {
                if (!std::isspace(c) && !std::isalpha(c))
                    return;  // not a count: the reader will judge the file
                ++i;
                continue;
            }
            std::size_t end = line.find_first_not_of("0123456789", i);
            if (end == std::string::npos)
                end = line.size();
            check(line.substr(i, end - i));
            ++found;
            i = end;
        }
    }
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
    // Polygons become fans of triangles; points and lines are left out.
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace &face = mesh->mFaces[f];
        for (unsigned k = 2; k < face.mNumIndices; ++k)
            out.indices.insert(out.indices.end(),
                               {base + face.mIndices[0], base + face.mIndices[k - 1], base + face.mIndices[k]});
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
    check_announced_counts(path, mesh_format_name(path));
    Assimp::Importer importer;
    // The scene is validated before the other steps, which assume a consistent one. Assimp's own
    // triangulation is not used: on some broken files (an OFF file whose counts exceed its lines,
    // a PLY face list with stray bytes) its assertion ends the process.
    const unsigned steps =
        aiProcess_ValidateDataStructure | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices;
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
