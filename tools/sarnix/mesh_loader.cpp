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

// The element counts an OFF or PLY header announces, and the end of a PLY header. A reader
// allocates for them before it reads the elements, so a few bytes announcing billions of
// vertices would take gigabytes; a file of n bytes holds fewer than n elements of any kind.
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
    check_announced_counts(path, format);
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
