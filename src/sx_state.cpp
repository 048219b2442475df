/*
 * Switches capabilities on and off for the current context and records the index lists that pick
 * out vertex subsets. Enabling, disabling and asking all find their flag through one lookup, so
 * they accept the same names and report SX_INVALID_ENUM for the rest.
 */
#include "sx_context.h"

namespace {

// The switch of a capability, or null for an unknown one.
bool *capability_switch(Context *context, SXenum cap)
{
    if (cap == SX_MULTITHREADING)
        return &context->multithreading;
    int subset = subset_index(cap);
    return subset >= 0 ? &context->subset_enabled[subset] : nullptr;
}

void set_capability(SXenum cap, bool on)
{
    SX_CURRENT_CONTEXT(context);
    bool *flag = capability_switch(context, cap);
    if (!flag) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    *flag = on;
}

} // namespace

SXAPI void sxEnable(SXenum cap) { set_capability(cap, true); }

SXAPI void sxDisable(SXenum cap) { set_capability(cap, false); }

SXAPI SXboolean sxIsEnabled(SXenum cap)
{
    SX_CURRENT_CONTEXT(context, SX_FALSE);
    bool *flag = capability_switch(context, cap);
    if (!flag) {
        set_error(context, SX_INVALID_ENUM);
        return SX_FALSE;
    }
    return *flag ? SX_TRUE : SX_FALSE;
}

SXAPI void sxVertexSubset(SXenum subset, SXint count, SXboolean sorted, const SXint *indices)
{
    SX_CURRENT_CONTEXT(context);
    int s = subset_index(subset);
    if (s < 0) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    if (count < 1) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    if (!indices) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    // Only the host's pointer is kept, so its array has to outlive every use of the subset. The
    // checks above return before this point, which leaves the earlier subset whole after a refused
    // call.
    context->subset_indices[s] = indices;
    context->subset_count[s] = count;
    context->subset_sorted[s] = sorted != SX_FALSE;
}
