// What the fuzz targets expect of the library as a host sees it through the public header:
// a check that ends the run with a message, a context for one input, and the checks of the
// mesh exports that every target runs after each step.
#pragma once

#include <cstdint>
#include <vector>

#include "sarnix.h"

// Aborts with the message when the condition does not hold; libFuzzer records the input.
#define FUZZ_CHECK(condition, ...)                                                                       \
    do {                                                                                                 \
        if (!(condition))                                                                                \
            fuzz_fail(__FILE__, __LINE__, #condition, __VA_ARGS__);                                      \
    } while (0)

[[noreturn]] void fuzz_fail(const char *file, int line, const char *condition, const char *format, ...);

// A current context for the lifetime of one input.
struct FuzzContext {
    SXcontext *context;
    FuzzContext();
    ~FuzzContext();
    FuzzContext(const FuzzContext &) = delete;
    FuzzContext &operator=(const FuzzContext &) = delete;
};

// The error the last calls left, which must be one of the allowed ones.
void expect_error_among(const char *step, std::initializer_list<SXenum> allowed);

// Attribute slots as the exports use them: all disabled, then the given ones set up on `buffer`.
struct ExportSlot {
    SXuint slot;
    SXint size;
};

// Whether the bound mesh can be exported through a slot it was built with: one slot may have
// carried two semantics, and then it holds the values of the one bound last.
bool slot_exportable(SXuint slot);

// The bound mesh written through the given slots, one element per corner.
struct CornerExport {
    SXint count = 0;
    std::vector<float> values;  // per slot, count x size floats
};

// Non-indexed export through the given slots; checks that the count matches the face count.
CornerExport export_corners(const std::vector<ExportSlot> &slots);

// Indexed exports of the bound mesh through the slots the mesh was built with (positions,
// parameter coordinates when present, stretch when computed): the counting call and the filling
// call must agree, indices must lie below the count, and parameter coordinates the library computed
// must be finite and inside the unit square. Runs for the whole mesh and for its first patches.
void check_exports();

// Parameter coordinates of every corner when the bound mesh has them (empty otherwise), checked
// to be finite and inside the unit square unless the host gave them.
std::vector<float> checked_params();
