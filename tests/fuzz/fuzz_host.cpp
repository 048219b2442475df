/*
 * Exports the bound mesh into guarded host arrays and aborts at the first count, index, coordinate
 * or error code that breaks the library's promises. check_exports tests the current selection and
 * then, for a mesh with a cut, its first patches one by one; each round derives the slots to
 * export from queries on the mesh. All of it acts on the library's current context and bound mesh,
 * so a FuzzContext has to exist first. Code that changes the active patch puts the former one
 * back.
 */
#include "fuzz_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fuzz_fail(const char *file, int line, const char *condition, const char *format, ...)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n  ", file, line, condition);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

FuzzContext::FuzzContext() : context(sxCreateContext())
{
    FUZZ_CHECK(context, "no context");
    sxMakeCurrent(context);
}

FuzzContext::~FuzzContext() { sxDestroyContext(context); }

void expect_error_among(const char *step, std::initializer_list<SXenum> allowed)
{
    SXenum error = sxGetError();
    for (SXenum code : allowed)
        if (error == code)
            return;
    FUZZ_CHECK(false, "%s reported %s (0x%x)", step, sxErrorString(error), error);
}

SXint mesh_integer(SXenum pname)
{
    // This 0 is what callers see if the query writes nothing.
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

namespace {

constexpr float kGuard = -7.75e33f;  // written nowhere by an export that stays in bounds
constexpr int kGuardFloats = 4;

// One host array per slot, sized for `count` elements plus a guard band.
struct HostArrays {
    std::vector<ExportSlot> slots;
    std::vector<std::vector<float>> arrays;

    HostArrays(const std::vector<ExportSlot> &export_slots, SXint count) : slots(export_slots)
    {
        // Slots enabled by an earlier HostArrays would still point into its freed arrays, so all
        // are switched off first.
        for (SXuint s = 0; s < 16; ++s)
            sxDisableAttribArray(s);
        for (const ExportSlot &slot : slots) {
            // Ten elements of size 3 give 34 floats, with the guard in 30 to 33; a count of 0
            // leaves the guard alone.
            arrays.emplace_back(static_cast<size_t>(count) * slot.size + kGuardFloats, kGuard);
            // The pointer stays valid when `arrays` grows, because moving a vector keeps its
            // buffer. The object must live until the export is done.
            sxAttribPointer(slot.slot, slot.size, SX_FALSE, 0, arrays.back().data());
            sxEnableAttribArray(slot.slot);
        }
    }
    // `count` must be the one given to the constructor, since it locates the guard band; a smaller
    // one would take exported data for the guard.
    void check_guards(SXint count) const
    {
        for (size_t k = 0; k < slots.size(); ++k)
            for (int g = 0; g < kGuardFloats; ++g)
                FUZZ_CHECK(arrays[k][static_cast<size_t>(count) * slots[k].size + g] == kGuard,
                           "export wrote past %d elements of slot %u", count, slots[k].slot);
    }
};

void check_unit_square(const float *uv, size_t floats, const char *what)
{
    for (size_t i = 0; i < floats; ++i)
        FUZZ_CHECK(std::isfinite(uv[i]) && uv[i] >= 0.0f && uv[i] <= 1.0f, "%s coordinate %zu is %.9g", what, i,
                   static_cast<double>(uv[i]));
}

void check_indexed(const std::vector<ExportSlot> &slots, SXuint param_slot)
{
    SXint faces = mesh_integer(SX_FACE_COUNT);
    // Starting at -1 makes a call that writes nothing fail the checks below.
    SXint counted = -1, indices = -1;
    {
        // With room for no elements, any vertex the counting call writes lands in a guard.
        HostArrays none(slots, 0);
        sxGetIndexedMesh(&counted, &indices, nullptr);
        expect_error_among("counting export", {SX_NO_ERROR});
        none.check_guards(0);
    }
    FUZZ_CHECK(indices == 3 * faces, "index count %d for %d faces", indices, faces);
    FUZZ_CHECK(counted >= 0 && counted <= indices, "vertex count %d for %d indices", counted, indices);
    HostArrays host(slots, counted);
    // The extra element detects a write past the end. It also keeps data() non-null for a mesh
    // without faces, so the second call is not a counting call.
    std::vector<SXuint> index(static_cast<size_t>(indices) + 1, 0xFFFFFFFFu);
    SXint written = -1, written_indices = -1;
    sxGetIndexedMesh(&written, &written_indices, index.data());
    expect_error_among("filling export", {SX_NO_ERROR});
    FUZZ_CHECK(written == counted, "counting call answered %d vertices, filling call wrote %d", counted, written);
    FUZZ_CHECK(written_indices == indices, "index counts %d and %d", indices, written_indices);
    FUZZ_CHECK(index[indices] == 0xFFFFFFFFu, "more than %d indices written", indices);
    for (SXint i = 0; i < indices; ++i)
        FUZZ_CHECK(index[i] < static_cast<SXuint>(written), "index %u of %d vertices", index[i], written);
    host.check_guards(written);
    for (size_t k = 0; k < slots.size(); ++k)
        if (slots[k].slot == param_slot)
            check_unit_square(host.arrays[k].data(), static_cast<size_t>(written) * 2, "indexed parameter");
}

// Coordinates the host gave need to run around the square only on the boundary; the library's
// own lie inside it. A patch with the host's coordinates has resolution -1, which the whole mesh
// answers only after a parameterization that took them. A mesh of one patch answers for the
// whole mesh, whose resolution is 0 both with the host's coordinates from construction and after
// a parameterization of the active patch alone: there only a resolution of the library's tells.
bool library_made_coordinates()
{
    if (mesh_integer(SX_PARAM_RESOLUTION) == -1)
        return false;
    const SXint active = mesh_integer(SX_ACTIVE_PATCH);
    // The patch count is read with the whole mesh selected.
    if (active >= 0)
        sxMeshActivePatch(-1);
    const SXint patches = mesh_integer(SX_PATCH_COUNT);
    // With several patches this starts out true and the loop looks for a counterexample:
    // resolutions 64, -1, 64 turn it false. If one patch was active, its own resolution has
    // already been tested above.
    bool own = patches > 1 || mesh_integer(SX_PARAM_RESOLUTION) > 0;
    for (SXint k = 0; patches > 1 && active < 0 && k < patches; ++k) {
        sxMeshActivePatch(k);
        own &= mesh_integer(SX_PARAM_RESOLUTION) != -1;
    }
    if (patches > 0)
        sxMeshActivePatch(active);
    expect_error_among("patch selection", {SX_NO_ERROR});
    return own;
}

void check_selection()
{
    SXuint position = static_cast<SXuint>(mesh_integer(SX_POSITION_ATTRIB));
    SXuint param = static_cast<SXuint>(mesh_integer(SX_PARAM_ATTRIB));
    SXuint stretch = static_cast<SXuint>(mesh_integer(SX_PARAM_STRETCH_ATTRIB));
    if (mesh_integer(SX_VERTEX_COUNT) == 0 || !slot_exportable(position))
        return;
    bool distinct = position != param && position != stretch && param != stretch;
    // Slots run from 0 to 15, so 16 matches none and turns the unit square check off. Shared slots
    // do the same, as their values may belong to another semantic.
    SXuint checked_param = distinct && library_made_coordinates() ? param : 16;
    check_indexed({{position, 3}}, checked_param);
    export_corners({{position, 3}});
    std::vector<ExportSlot> with_generic{{position, 3}};
    for (SXuint s = 0; s < 16; ++s) {
        SXboolean stored = SX_FALSE;
        SXint semantic = -1, size = 0;
        sxGetMeshAttribbv(s, SX_HAS_ATTRIB, &stored);
        sxGetMeshAttribiv(s, SX_ATTRIB_SEMANTIC, &semantic);
        sxGetMeshAttribiv(s, SX_ATTRIB_SIZE, &size);
        // Position is already first in the list and must not be set up twice.
        if (stored && semantic == 0 && s != position)
            with_generic.push_back({s, size});
    }
    // A list of one is the position alone, which has been checked above.
    if (with_generic.size() > 1)
        check_indexed(with_generic, checked_param);
    if (!distinct || !mesh_boolean(SX_HAS_PARAMS))
        return;
    check_indexed({{param, 2}}, checked_param);
    check_indexed({{position, 3}, {param, 2}}, checked_param);
    // Called for its checks; the coordinates are not needed here.
    checked_params();
    if (mesh_integer(SX_PARAM_STRETCH_METRIC) != 0)
        check_indexed({{position, 3}, {param, 2}, {stretch, 1}}, checked_param);
}

} // namespace

bool slot_exportable(SXuint slot)
{
    SXint semantic = 0;
    SXboolean stored = SX_FALSE;
    sxGetMeshAttribiv(slot, SX_ATTRIB_SEMANTIC, &semantic);
    sxGetMeshAttribbv(slot, SX_HAS_ATTRIB, &stored);
    // A position slot counts even when the library does not report it as stored.
    return semantic == SX_POSITION_ATTRIB || stored;
}

CornerExport export_corners(const std::vector<ExportSlot> &slots)
{
    SXint faces = mesh_integer(SX_FACE_COUNT);
    HostArrays host(slots, 3 * faces);
    CornerExport result;
    sxGetNonIndexedMesh(&result.count);
    expect_error_among("corner export", {SX_NO_ERROR});
    FUZZ_CHECK(result.count == 3 * faces, "corner export of %d corners for %d faces", result.count, faces);
    host.check_guards(result.count);
    // Values follow slot by slot, not interleaved, and without the guards. For 12 faces with slots
    // of size 3 and 2, the 36 corners fill floats 0 to 107 and then 108 to 179.
    for (size_t k = 0; k < slots.size(); ++k)
        result.values.insert(result.values.end(), host.arrays[k].begin(),
                             host.arrays[k].begin() + static_cast<std::ptrdiff_t>(result.count) * slots[k].size);
    return result;
}

std::vector<float> checked_params()
{
    SXuint position = static_cast<SXuint>(mesh_integer(SX_POSITION_ATTRIB));
    SXuint param = static_cast<SXuint>(mesh_integer(SX_PARAM_ATTRIB));
    SXuint stretch = static_cast<SXuint>(mesh_integer(SX_PARAM_STRETCH_ATTRIB));
    // Only sharing with the parameter slot matters here, so position and stretch are not compared
    // with each other.
    if (position == param || stretch == param || mesh_integer(SX_VERTEX_COUNT) == 0 || !mesh_boolean(SX_HAS_PARAMS))
        return {};
    CornerExport uv = export_corners({{param, 2}});
    if (library_made_coordinates())
        check_unit_square(uv.values.data(), uv.values.size(), "corner parameter");
    return uv.values;
}

void check_exports()
{
    check_selection();
    if (!mesh_boolean(SX_HAS_CUT))
        return;
    SXint active = mesh_integer(SX_ACTIVE_PATCH);
    sxMeshActivePatch(-1);
    SXint patches = mesh_integer(SX_PATCH_COUNT);
    expect_error_among("patch count", {SX_NO_ERROR});
    // The limit of four keeps the cost of a step bounded on meshes with many patches.
    for (SXint k = 0; k < patches && k < 4; ++k) {
        sxMeshActivePatch(k);
        expect_error_among("patch selection", {SX_NO_ERROR});
        check_selection();
    }
    // The caller's next step must find the selection it had made.
    sxMeshActivePatch(active);
    expect_error_among("patch selection", {SX_NO_ERROR});
}
