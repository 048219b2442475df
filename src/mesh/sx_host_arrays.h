// The host's attribute arrays and vertex subsets as the mesh builder reads them and the export
// writes them: views of the slot state, indexed by slot, semantic or subset.
#pragma once

#include <cstdint>

#include "sarnix.h"

struct HostArrays {
    float *const *attrib_pointer;
    const SXint *attrib_size;
    const SXint *attrib_stride;
    const uint32_t *attrib_normalized;
    const bool *attrib_enabled;
    const SXenum *attrib_semantic;
    const SXuint *semantic_attrib;
    const SXint *const *subset_indices;
    const SXint *subset_count;
    const bool *subset_sorted;
    const bool *subset_enabled;
};
