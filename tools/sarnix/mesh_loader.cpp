#include "mesh_loader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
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

// Headers are checked before Assimp reads a file. Assimp allocates for the element counts they
// announce before reading the elements, so a few bytes announcing billions of vertices would take
// gigabytes (a file of n bytes holds fewer than n elements of any kind); and its PLY reader does
// not come back from a header without end_header, and reads out of bounds after lines it does
// not know.

// A count within what a file of `size` bytes can hold.
void check_count(const std::string &path, const std::string &count, std::uintmax_t size)
{
    // Longer than any count below the file size: no need to parse it.
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos || count.size() > 19 ||
        std::stoull(count) >= size)
        fail(path, "announces " + count + " elements, more than its " + std::to_string(size) + " bytes hold");
}

bool is_ply_type(const std::string &type)
{
    static const char *const types[] = {"char",  "uchar",  "short", "ushort", "int",    "uint",    "float",
                                        "double", "int8",  "uint8", "int16",  "uint16", "int32",  "uint32",
                                        "float32", "float64"};
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Every line of the header up to end_header: format, comment, obj_info, element NAME COUNT,
// property TYPE NAME or property list TYPE TYPE NAME.
void check_ply_header(const std::string &path, std::istream &in, std::uintmax_t size)
{
    std::string line;
    auto next_line = [&]() {
        if (!std::getline(in, line))
            return false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };
    auto refuse = [&](const std::string &why) { fail(path, "cannot be read as ply: " + why); };
    if (!next_line() || line != "ply")
        refuse("it does not start with the line ply");
    for (int number = 2; next_line(); ++number) {
        if (line == "end_header")
            return;
        std::istringstream words(line);
        std::string keyword, a, b, c, d, rest;
        words >> keyword >> a >> b >> c >> d;
        bool known = keyword == "comment" || keyword == "obj_info" ||
                     (keyword == "format" && (a == "ascii" || a == "binary_little_endian" || a == "binary_big_endian") &&
                      !b.empty() && c.empty()) ||
                     (keyword == "element" && !a.empty() && !b.empty() && c.empty()) ||
                     (keyword == "property" && a == "list" && is_ply_type(b) && is_ply_type(c) && !d.empty()) ||
                     (keyword == "property" && a != "list" && is_ply_type(a) && !b.empty() && c.empty());
        if (!known)
            refuse("header line " + std::to_string(number) + " is not a line of a PLY header");
        if (keyword == "element")
            check_count(path, b, size);
    }
    refuse("the header has no end_header");
}

// The counts of an OFF file are the first numbers after its keyword, on its line or the next ones.
void check_off_counts(const std::string &path, std::istream &in, std::uintmax_t size)
{
    std::string line;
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
            check_count(path, line.substr(i, end - i), size);
            ++found;
            i = end;
        }
    }
}

void check_header(const std::string &path, const std::string &format)
{
    if (format != "off" && format != "ply")
        return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        fail(path, "cannot be read (" + ec.message() + ")");
    std::ifstream in(path, std::ios::binary);
    if (format == "ply")
        check_ply_header(path, in, size);
    else
        check_off_counts(path, in, size);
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
    check_header(path, mesh_format_name(path));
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
