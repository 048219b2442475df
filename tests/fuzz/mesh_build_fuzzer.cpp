// Mesh construction from arbitrary attribute arrays: slot sizes, strides (negative ones too),
// semantic bindings, vertex subsets, element ranges and index arrays all come from the input.
// The host keeps every array large enough for the elements it names, so any read or write
// outside them is the library's. Checked: each call's error, the slot state against a model of
// the rules, and after a successful construction the exports and a copy.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_input.h"
#include "mesh_build_input.h"

namespace {

struct SlotModel {
    SXint size = 0;
    SXint stride = 0;
};

float element_value(FuzzInput &in, ValueStyle style)
{
    switch (style) {
    case ValueStyle::raw: return in.read<float>();
    case ValueStyle::small: return static_cast<float>(in.read<int8_t>()) * 0.25f;
    case ValueStyle::huge: return static_cast<float>(in.read<int8_t>()) * 1e36f;
    case ValueStyle::tiny: return static_cast<float>(in.read<int8_t>()) * 1e-36f;
    }
    return 0.0f;
}

// Host memory for one slot: `elements` elements reachable from the pointer with the given stride.
struct HostArray {
    std::vector<float> storage;
    float *pointer = nullptr;
    void allocate(SXint size, SXint stride, uint64_t elements)
    {
        int64_t step = stride == 0 ? size : stride;
        uint64_t reach = elements ? (elements - 1) * static_cast<uint64_t>(step < 0 ? -step : step) : 0;
        storage.assign(reach + static_cast<uint64_t>(std::max(size, 1)), 0.0f);
        pointer = storage.data() + (step < 0 ? reach : 0);
    }
};

void check_slot_state(const SlotModel (&model)[16])
{
    for (SXuint s = 0; s < 16; ++s) {
        SXint size = -1, stride = -1;
        sxGetAttribiv(s, SX_ATTRIB_ARRAY_SIZE, &size);
        sxGetAttribiv(s, SX_ATTRIB_ARRAY_STRIDE, &stride);
        FUZZ_CHECK(size == model[s].size && stride == model[s].stride, "slot %u holds size %d stride %d, not %d %d",
                   s, size, stride, model[s].size, model[s].stride);
    }
}

void check_copy_matches()
{
    SXint source = 0;
    sxGetIntegerv(SX_MESH_BINDING, &source);
    SXint position = 0;
    sxGetMeshiv(SX_POSITION_ATTRIB, &position);
    if (!slot_exportable(static_cast<SXuint>(position)))
        return;
    CornerExport original = export_corners({{static_cast<SXuint>(position), 3}});
    SXuint copy = sxGenMesh();
    sxBindMesh(copy);
    sxCopyMesh(static_cast<SXuint>(source));
    expect_error_among("copy", {SX_NO_ERROR});
    CornerExport copied = export_corners({{static_cast<SXuint>(position), 3}});
    FUZZ_CHECK(copied.count == original.count &&
                   std::equal(copied.values.begin(), copied.values.end(), original.values.begin(),
                              [](float a, float b) { return a == b || (a != a && b != b); }),
               "the copy exports other corners than its source");
    check_exports();
    sxDeleteMesh(copy);
    sxBindMesh(static_cast<SXuint>(source));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    MeshBuildPlan plan = read_mesh_build_plan(in);
    FuzzContext context;
    sxBindMesh(sxGenMesh());

    // The arrays first, so that every pointer handed over stays valid.
    uint64_t elements = plan.highest_element() + 1;
    std::vector<HostArray> arrays(plan.slots.size());
    for (size_t k = 0; k < plan.slots.size(); ++k) {
        const SlotSetup &slot = plan.slots[k];
        if (slot.size < 1 || slot.size > 4)
            continue;
        arrays[k].allocate(slot.size, slot.stride, elements);
        for (float &value : arrays[k].storage)
            value = element_value(in, plan.style);
    }

    SlotModel model[16];
    for (SXuint s = 0; s < 16; ++s) {
        SXint stride = 0;
        sxGetAttribiv(s, SX_ATTRIB_ARRAY_STRIDE, &stride);
        model[s].stride = stride;
    }
    for (size_t k = 0; k < plan.slots.size(); ++k) {
        const SlotSetup &slot = plan.slots[k];
        sxAttribPointer(slot.slot, slot.size, slot.normalized, slot.stride, arrays[k].pointer);
        bool valid = slot.slot < 16 && slot.size >= 1 && slot.size <= 4 && slot.stride >= 0;
        if (valid) {
            expect_error_among("attribute pointer", {SX_NO_ERROR});
            model[slot.slot] = {slot.size, slot.stride == 0 ? slot.size : slot.stride};
        } else {
            expect_error_among("invalid attribute pointer", {SX_INVALID_VALUE});
        }
        if (slot.enable == 1)
            sxEnableAttribArray(slot.slot);
        else if (slot.enable == 2)
            sxDisableAttribArray(slot.slot);
        expect_error_among("slot switch", {SX_NO_ERROR, SX_INVALID_VALUE});
    }
    check_slot_state(model);
    for (const Binding &binding : plan.bindings) {
        sxBindAttrib(binding.semantic, binding.slot);
        expect_error_among("binding", {SX_NO_ERROR, SX_INVALID_ENUM, SX_INVALID_VALUE});
    }
    for (int k = 0; k < 2; ++k) {
        const SubsetSetup &subset = plan.subsets[k];
        SXenum name = k == 0 ? SX_EXACT_MAPPING_SUBSET : SX_PARAM_CORNER_SUBSET;
        if (!subset.enabled)
            continue;
        sxEnable(name);
        if (!subset.indices.empty())
            sxVertexSubset(name, static_cast<SXint>(subset.indices.size()), subset.sorted, subset.indices.data());
        expect_error_among("subset", {SX_NO_ERROR});
    }

    if (plan.indexed)
        sxIndexedMesh(plan.start, plan.end, plan.count, plan.indices.data());
    else
        sxNonIndexedMesh(plan.start, plan.count);
    SXenum built = sxGetError();
    FUZZ_CHECK(built == SX_NO_ERROR || built == SX_INVALID_OPERATION || built == SX_INVALID_VALUE ||
                   built == SX_INVALID_MESH,
               "construction reported %s", sxErrorString(built));
    SXint faces = -1;
    sxGetMeshiv(SX_FACE_COUNT, &faces);
    if (built != SX_NO_ERROR) {
        if (built == SX_INVALID_MESH)
            FUZZ_CHECK(faces == 0, "a rejected mesh kept %d faces", faces);
        return 0;
    }
    // Coordinates given with the mesh cut it, and the cut may split edges: more faces then.
    SXboolean cut = SX_FALSE;
    sxGetMeshbv(SX_HAS_CUT, &cut);
    FUZZ_CHECK(faces >= 0 && (cut || faces <= std::max(plan.count, 0) / 3), "%d faces from %d indices", faces,
               plan.count);
    check_exports();
    check_copy_matches();
    return 0;
}
