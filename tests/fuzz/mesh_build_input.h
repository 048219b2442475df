// The construction plan that the mesh-building fuzz target reads from its input, and its writer
// for the seed corpus. The element values of each slot follow the plan in the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "sarnix.h"

// A byte modulo 4 is cast to this type, so the order and number of the values belong to the input
// format. Raw values consume four bytes each, the others one.
enum class ValueStyle : uint8_t { raw, small, huge, tiny };

struct SlotSetup {
    SXuint slot;         // 16 and 17 are out of range
    SXint size;          // -1 .. 5
    SXboolean normalized;
    SXint stride;        // -4 .. 19 floats
    uint8_t enable;      // 0 leave, 1 enable, 2 disable
};

struct Binding {
    SXenum semantic;
    SXuint slot;
};

struct SubsetSetup {
    bool enabled = false;
    bool sorted = false;
    std::vector<SXint> indices;
};

// The ranges that read_mesh_build_plan draws from are also the limits for a plan to be written,
// because the writer stores counts and fields without checking them. A list of 24 slots, for
// example, would be read back as none.
struct MeshBuildPlan {
    ValueStyle style = ValueStyle::raw;
    std::vector<SlotSetup> slots;
    std::vector<Binding> bindings;
    SubsetSetup subsets[2];
    bool indexed = true;
    SXuint start = 0, end = 0;
    SXint count = 0;
    std::vector<SXuint> indices;  // max(count, 0) of them when indexed

    // The highest element index the library may read: the range, and every index given.
    uint64_t highest_element() const
    {
        // Starting from start keeps at least one element in the host arrays even when the range is
        // empty or count is not positive.
        uint64_t highest = start;
        if (indexed) {
            if (end >= start)
                highest = end;
            // The indices have to be looked at too, as they may lie past end: start 10 and range 4
            // give end 13, yet an index of 14 can be drawn.
            for (SXuint i : indices)
                highest = std::max<uint64_t>(highest, i);
        } else if (count > 0) {
            // The sum is made in 64 bits so that it cannot wrap. Start 2 and count 6 give 7.
            highest = uint64_t{start} + static_cast<uint64_t>(count) - 1;
        }
        return highest;
    }
};

constexpr uint32_t kMaxElements = 1024;
// The writer stores a position in this array rather than the constant, so reordering it changes
// the meaning of existing inputs.
constexpr SXenum kSemantics[] = {SX_POSITION_ATTRIB, SX_PARAM_ATTRIB, SX_PARAM_STRETCH_ATTRIB, 0x0303};

inline MeshBuildPlan read_mesh_build_plan(FuzzInput &in)
{
    MeshBuildPlan plan;
    plan.style = static_cast<ValueStyle>(in.byte() % 4);
    // Slots can repeat within the list; the later setup then replaces the earlier one.
    for (uint32_t n = in.byte() % 24; n > 0; --n) {
        SlotSetup slot;
        slot.slot = in.byte() % 18;
        slot.size = static_cast<SXint>(in.byte() % 7) - 1;
        slot.normalized = in.flag() ? SX_TRUE : SX_FALSE;
        slot.stride = static_cast<SXint>(in.byte() % 24) - 4;
        slot.enable = in.byte() % 3;
        plan.slots.push_back(slot);
    }
    for (uint32_t n = in.byte() % 4; n > 0; --n) {
        SXenum semantic = in.one_of(kSemantics);
        plan.bindings.push_back({semantic, in.byte() % 18u});
    }
    for (SubsetSetup &subset : plan.subsets) {
        uint8_t flags = in.byte();
        subset.enabled = flags & 1;
        subset.sorted = flags & 2;
        // The indices are signed and not limited to existing vertices.
        for (uint32_t n = in.byte() % 16; n > 0; --n)
            subset.indices.push_back(in.read<int16_t>());
    }
    plan.indexed = in.flag();
    plan.start = in.byte();
    uint32_t range = in.choice(kMaxElements + 1);
    // An empty range at start 0 would wrap to the largest unsigned value, so end becomes 0 there.
    // Otherwise start 10 with range 0 gives end 9, below start.
    plan.end = plan.start + range == 0 ? 0 : plan.start + range - 1;
    // The shift by 2 yields counts from -2 to 3072, including ones that are no multiple of three.
    plan.count = static_cast<SXint>(in.choice(3 * kMaxElements + 3)) - 2;
    if (plan.indexed)
        for (SXint k = 0; k < plan.count; ++k)
            plan.indices.push_back(plan.start + in.choice(range + 1));
    return plan;
}

// The plan as read_mesh_build_plan reads it back; the indices are taken relative to start.
inline void write_mesh_build_plan(FuzzOutput &out, const MeshBuildPlan &plan)
{
    out.byte(static_cast<uint8_t>(plan.style));
    out.byte(static_cast<uint8_t>(plan.slots.size()));
    for (const SlotSetup &slot : plan.slots) {
        out.byte(static_cast<uint8_t>(slot.slot));
        // The offsets undo those of the reader: size 3 is stored as 4, and stride 5 below as 9.
        out.byte(static_cast<uint8_t>(slot.size + 1));
        out.byte(slot.normalized);
        out.byte(static_cast<uint8_t>(slot.stride + 4));
        out.byte(slot.enable);
    }
    out.byte(static_cast<uint8_t>(plan.bindings.size()));
    for (const Binding &binding : plan.bindings) {
        out.byte(static_cast<uint8_t>(std::find(std::begin(kSemantics), std::end(kSemantics), binding.semantic) -
                                      std::begin(kSemantics)));
        out.byte(static_cast<uint8_t>(binding.slot));
    }
    for (const SubsetSetup &subset : plan.subsets) {
        out.byte(static_cast<uint8_t>((subset.enabled ? 1 : 0) | (subset.sorted ? 2 : 0)));
        out.byte(static_cast<uint8_t>(subset.indices.size()));
        for (SXint index : subset.indices)
            out.write(static_cast<int16_t>(index));
    }
    out.byte(plan.indexed);
    out.byte(static_cast<uint8_t>(plan.start));
    // This is the range, not the end: 0 to 3 is stored as 4.
    out.choice(static_cast<uint16_t>(plan.end - plan.start + 1));
    out.choice(static_cast<uint16_t>(plan.count + 2));
    for (SXuint index : plan.indices)
        out.choice(static_cast<uint16_t>(index - plan.start));
}
