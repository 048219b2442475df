// What the software sampler reads of a patch, gathered from the mesh's scattered records into
// flat tables, and a cache that keeps them across calls while the mesh does not change.
#pragma once

#include <cstdint>

#include "sx_mesh.h"
#include "sx_rasterizer.h"

struct ParamPlace {
    uint32_t id;
    double u, v;
};

struct PatchTables {
    ParamPlace *places;  // the parameter vertices in ring order
    uint32_t place_count;
    CornerValues *corners;  // by parameter vertex id
    RasterFace *faces;      // in the order that keeps writes close together
    uint32_t face_count;
    // Working space of each group's pass: texel-space coordinates by parameter vertex id, and
    // the rasterizer's notes by ring position.
    double *coords;
    uint32_t *last_texels;
};

// Gathers the tables of a patch, with multithreading on two threads; false when memory ran out
// (the tables are empty then).
bool patch_tables_build(const Patch *patch, PatchTables *tables, bool multithreading);
void patch_tables_free(PatchTables *tables);

// The tables of the patch sampled last, with the mesh revision they were gathered at.
struct PatchTableCache {
    PatchTables tables;
    const Mesh *mesh;
    const Patch *patch;
    uint64_t revision;
    bool filled;
    bool in_use;  // a sampling call works on them
};

// The tables for a patch, from the cache while its mesh kept the revision they were gathered
// at. Otherwise they are gathered anew: into the cache, unless the mesh is in the middle of a
// change or the cache is in use by an enclosing call, into own then. cache may be null. Null
// when memory ran out; else patch_tables_release must follow.
PatchTables *patch_tables_acquire(PatchTableCache *cache, const Patch *patch, bool multithreading, PatchTables *own);
void patch_tables_release(PatchTableCache *cache, PatchTables *tables);

// Frees the cached tables when they came from this mesh (any mesh when it is null), unless a
// sampling call is working on them: they are never used again as the mesh's revision moves on.
void patch_table_cache_drop(PatchTableCache *cache, const Mesh *mesh);
