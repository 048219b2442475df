// The C heap traffic of the benchmark binary (every malloc family call is counted), so that a
// benchmark reports what a phase allocates and the most it holds at once.
#pragma once

#include <cstdint>

#include "sx_memory.h"

struct HeapTraffic {
    int64_t in_use;       // bytes held now
    int64_t peak;         // the most held since the last heap_peak_reset
    int64_t allocated;    // bytes handed out, in total
    int64_t allocations;  // blocks handed out, in total
};

HeapTraffic heap_traffic_now();
// Starts a new peak from the bytes held now.
void heap_peak_reset();

// The traffic of one measured part: started with the part, read after it. Pool chunks may take
// storage that earlier parts left held but idle, which the heap does not see: the bytes held
// count it as well.
struct HeapScope {
    HeapTraffic start;
    ChunkStorageBytes storage_start;
    HeapScope() : start((heap_peak_reset(), heap_traffic_now())), storage_start(chunk_storage_bytes()) {}
    // The most held above the bytes held at the start.
    double peak_above_start() const
    {
        return static_cast<double>(heap_traffic_now().peak - start.in_use) + reused_storage();
    }
    double still_held() const { return static_cast<double>(heap_traffic_now().in_use - start.in_use) + reused_storage(); }
    double allocated() const { return static_cast<double>(heap_traffic_now().allocated - start.allocated); }
    double allocations() const { return static_cast<double>(heap_traffic_now().allocations - start.allocations); }
    // Chunk storage the part took beyond what it made the heap hand out.
    double reused_storage() const
    {
        const ChunkStorageBytes now = chunk_storage_bytes();
        return (static_cast<double>(now.in_use) - static_cast<double>(storage_start.in_use)) -
               (static_cast<double>(now.held) - static_cast<double>(storage_start.held));
    }
};
