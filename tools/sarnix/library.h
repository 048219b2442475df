// The tool's use of the Sarnix library: one context, the mesh upload and the exports.
#pragma once

#include <string>
#include <vector>

#include "mesh_data.h"
#include "sarnix.h"

// Attribute slots the tool uses.
inline constexpr SXuint slot_position = 0;
inline constexpr SXuint slot_normal = 1;
inline constexpr SXuint slot_texcoord = 2;
inline constexpr SXuint slot_param = 14;
inline constexpr SXuint slot_stretch = 15;

// The errors the library reported since the last clear, collected by the error callback.
struct ErrorLog {
    static constexpr int capacity = 32;
    SXenum codes[capacity] = {};
    int count = 0;
    // The library has no error of its own for it: the C heap's ENOMEM when an error is reported.
    bool out_of_memory = false;
    void clear();
    SXenum first() const { return count ? codes[0] : SX_NO_ERROR; }
    bool has(SXenum code) const;
    std::string texts() const;  // the distinct error texts, separated by "; "
};

// A current context for the life of the object, its errors going to the log.
struct Session {
    SXcontext *context = nullptr;
    ErrorLog log;
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

// Builds a new bound mesh from the data, in place of the one bound before: positions, normals
// and texture coordinates as the generic attributes of their slots. Returns the first error the
// library reported.
SXenum upload_mesh(Session &session, const MeshData &mesh);

// What to export of the bound mesh (or of its active patch).
struct ExportRequest {
    bool normals = false;
    bool texcoords = false;
    bool params = false;
    bool stretch = false;
};

struct ExportedMesh {
    std::vector<float> positions, normals, texcoords, params, stretch;
    std::vector<std::uint32_t> indices;
    std::size_t vertex_count() const { return positions.size() / 3; }
};

// The indexed export of the bound mesh or its active patch; false when the library refused it.
bool export_mesh(Session &session, const ExportRequest &request, ExportedMesh &out);

SXint mesh_integer(SXenum pname);
bool mesh_boolean(SXenum pname);
float mesh_float(SXenum pname);
