/*
 * Turns the library's calls, which work on whatever is current or bound, into functions that take
 * and fill whole vectors. A Session makes a context current and sends reported errors to its log.
 * Upload and export each clear that log, point attribute slots at vectors, make their call and
 * read the outcome from the log. Both disable the slots again at the end, so no slot stays enabled
 * on a vector that may go away. The mesh getters at the end need a current context and a bound
 * mesh.
 */
#include "library.h"

#include <cerrno>
#include <initializer_list>

namespace {

// Runs on the library's side of the interface: must not throw.
void record_error(SXenum error, void *user_data) noexcept
{
    auto *log = static_cast<ErrorLog *>(user_data);
    // Errors past the 32nd are dropped, but the test below still runs for them.
    if (log->count < ErrorLog::capacity) log->codes[log->count++] = error;
    // Depends on clear() having set errno to 0; an older ENOMEM would otherwise be charged to this
    // call.
    if (errno == ENOMEM) log->out_of_memory = true;
}

void disable_slots()
{
    for (SXuint slot : {slot_position, slot_normal, slot_texcoord, slot_param, slot_stretch})
        sxDisableAttribArray(slot);
}

// Mesh construction only reads the arrays; the interface takes them writable for the exports.
void attach(SXuint slot, SXint size, SXboolean normalized, const std::vector<float> &values)
{
    // The slot gets the bare address, so a vector that is resized must be attached again.
    sxAttribPointer(slot, size, normalized, 0, const_cast<float *>(values.data()));
    sxEnableAttribArray(slot);
}

}  // namespace

void ErrorLog::clear()
{
    count = 0;
    out_of_memory = false;
    errno = 0;
}

bool ErrorLog::has(SXenum code) const
{
    for (int i = 0; i < count; ++i)
        if (codes[i] == code) return true;
    return false;
}

std::string ErrorLog::texts() const
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        bool seen = false;
        // Codes 5, 7, 5 give two texts, in the order of their first report.
        for (int j = 0; j < i; ++j) seen = seen || codes[j] == codes[i];
        if (!seen) text += (text.empty() ? "" : "; ") + std::string(sxErrorString(codes[i]));
    }
    return text;
}

Session::Session()
{
    context = sxCreateContext();
    // A throw here skips the destructor, which is right as there is no context to destroy.
    if (!context) throw ToolError{exit_internal, "the library could not create a context (out of memory)"};
    sxMakeCurrent(context);
    // The library keeps the address of this log, so a Session must stay where it was built.
    sxErrorCallback(record_error, &log);
}

Session::~Session()
{
    sxDestroyContext(context);
}

SXenum upload_mesh(Session &session, const MeshData &mesh)
{
    session.log.clear();
    disable_slots();
    attach(slot_position, 3, SX_FALSE, mesh.positions);
    // Normalized normals stay unit length where the cutters interpolate them.
    if (!mesh.normals.empty()) attach(slot_normal, 3, SX_TRUE, mesh.normals);
    if (!mesh.texcoords.empty()) attach(slot_texcoord, 2, SX_FALSE, mesh.texcoords);
    // One mesh at a time: the one bound before goes.
    SXint bound = 0;
    sxGetIntegerv(SX_MESH_BINDING, &bound);
    if (bound) sxDeleteMesh(static_cast<SXuint>(bound));
    const SXuint id = sxGenMesh();
    sxBindMesh(id);
    // The range names its last vertex, so 8 vertices give 0 to 7; the mesh needs at least one.
    sxIndexedMesh(0, static_cast<SXuint>(mesh.vertex_count() - 1), static_cast<SXint>(mesh.indices.size()),
                  mesh.indices.data());
    disable_slots();
    return session.log.first();
}

bool export_mesh(Session &session, const ExportRequest &request, ExportedMesh &out)
{
    session.log.clear();
    out = ExportedMesh{};
    struct Wanted {
        bool on;
        SXuint slot;
        SXint size;
        std::vector<float> *values;
    };
    // The rows point into `out`, so its vectors must stay in place until the export is done.
    const Wanted wanted[] = {
        {true, slot_position, 3, &out.positions},     {request.normals, slot_normal, 3, &out.normals},
        {request.texcoords, slot_texcoord, 2, &out.texcoords}, {request.params, slot_param, 2, &out.params},
        {request.stretch, slot_stretch, 1, &out.stretch},
    };
    disable_slots();
    // Counting writes nothing, but the library wants every enabled slot to point somewhere.
    for (const Wanted &w : wanted)
        if (w.on) {
            w.values->assign(static_cast<std::size_t>(w.size), 0.0f);
            attach(w.slot, w.size, SX_FALSE, *w.values);
        }
    SXint vertex_count = 0, index_count = 0;
    // Without an index array the call gives just the two counts, which size the vectors below.
    sxGetIndexedMesh(&vertex_count, &index_count, nullptr);
    bool ok = session.log.count == 0 && vertex_count > 0;
    if (ok) {
        for (const Wanted &w : wanted)
            if (w.on) {
                w.values->resize(static_cast<std::size_t>(vertex_count) * w.size);
                attach(w.slot, w.size, SX_FALSE, *w.values);
            }
        out.indices.resize(static_cast<std::size_t>(index_count));
        sxGetIndexedMesh(&vertex_count, &index_count, out.indices.data());
        // The second call writes the counts again; they must match the sizes made from the first,
        // 300 floats of positions for 100 vertices.
        ok = session.log.count == 0 &&
             static_cast<std::size_t>(vertex_count) * 3 == out.positions.size() &&
             static_cast<std::size_t>(index_count) == out.indices.size();
    }
    disable_slots();
    if (!ok) out = ExportedMesh{};
    return ok;
}

SXint mesh_integer(SXenum pname)
{
    SXint value = 0;
    sxGetMeshiv(pname, &value);
    return value;
}

bool mesh_boolean(SXenum pname)
{
    SXboolean value = SX_FALSE;
    sxGetMeshbv(pname, &value);
    return value == SX_TRUE;
}

float mesh_float(SXenum pname)
{
    SXfloat value = 0.0f;
    sxGetMeshfv(pname, &value);
    return value;
}
