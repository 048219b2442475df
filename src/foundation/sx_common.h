// Definitions every module shares: debug assertions and diagnostic prints.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sarnix.h"

#ifdef SX_DEBUG
#define SX_DEBUG_BUILD 1
#else
#define SX_DEBUG_BUILD 0
#endif

// Reports a failed assertion with the expression, the source and the line, then aborts.
[[noreturn]] void sx_assert_fail(const char *expression, const char *source, int line);

// File name of a source path: "sx_memory.cpp" for .../src/foundation/sx_memory.cpp.
constexpr const char *sx_source_name(const char *path)
{
    const char *start = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/')
            start = p + 1;
    return start;
}

// The host-visible slot counts: attribute slots, semantics bound to slots (position, parameter
// coordinates, parameter stretch) and vertex subsets (exact mapping, parameter corners).
constexpr int kAttribSlotCount = 16;
constexpr int kSemanticCount = 3;
constexpr int kSubsetCount = 2;

// Hot loops compiled once more for AVX2, the copy chosen when the library loads on a processor
// that has it. Neither copy fuses a multiply with an add, so both round exactly alike. Clang
// cannot clone templates, and ThreadSanitizer crashes in the loader's choice, which runs before
// it has started: those builds keep the one copy.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define SX_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SX_AVX2_CLONES
#endif

#define SX_POWER_OF_2(x) (((x) & ((x) - 1)) == 0)

#if SX_DEBUG_BUILD
#define SX_ASSERT(expression) \
    ((expression) ? (void)0 : sx_assert_fail(#expression, sx_source_name(__FILE__), __LINE__))
// Progress prints of the debug library on standard output.
#define SX_DEBUG_PRINT(...) (std::printf(__VA_ARGS__), std::fflush(stdout))
#else
#define SX_ASSERT(expression) ((void)0)
#define SX_DEBUG_PRINT(...) ((void)0)
#endif
