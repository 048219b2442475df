#include "sx_patch_tables.h"

#include "sx_memory.h"
#include "sx_thread.h"

namespace {

// Faces are ordered by the cell of a grid over the unit square that holds their first corner,
// cells row after row, so that consecutive faces write texels close together.
constexpr uint32_t kCellsPerSide = 64;
constexpr uint32_t kCells = kCellsPerSide * kCellsPerSide;
static_assert(kCells <= 65536, "a face's cell is kept in 16 bits");

uint32_t cell_of(const CornerValues &corner)
{
    auto index = [](float t) {
        const float scaled = t * static_cast<float>(kCellsPerSide);
        // NaN and values below the square go to the first cell, values above it to the last.
        if (!(scaled > 0.0f))
            return 0u;
        return scaled >= static_cast<float>(kCellsPerSide - 1) ? kCellsPerSide - 1 : static_cast<uint32_t>(scaled);
    };
    return index(corner.v) * kCellsPerSide + index(corner.u);
}

// One thread's share of the gathering: the faces [begin, end) and the parameter vertices
// [param_begin, param_end) in ring order. The first share walks both rings forward from their
// heads, the second back from their ends, so that the walks along the rings run at the same
// time.
struct GatherShare {
    const Patch *patch;
    PatchTables *tables;
    RasterFace *ring_order;
    const void **work;
    uint16_t *face_cells;  // the cell of each face in ring order
    uint32_t *cells;       // kCells counts, then the first place of each cell in the sorted table
    uint32_t begin, end;
    uint32_t param_begin, param_end;
    const Face *from;       // where the face walk starts: the first or the last face of the share
    const Face *inner_end;  // the face it ended on
    const ParamVertex *param_from;
    const ParamVertex *param_inner_end;
    bool params_complete;  // no walk came past the ring's head or met an id beyond the count
};

// The places and corner values of the share's parameter vertices.
void gather_param_share(GatherShare *share)
{
    const ParamVertex *head = share->patch->params;
    const uint32_t capacity = share->patch->param_count;
    const bool forward = share->param_begin == 0;
    const ParamVertex *p = share->param_from;
    share->params_complete = true;
    for (uint32_t step = 0; step < share->param_end - share->param_begin; ++step) {
        if (step > 0)
            p = forward ? p->next : p->prev;
        if ((p == head && (step > 0 || !forward)) || p->id >= capacity) {
            share->params_complete = false;
            return;
        }
        const uint32_t place = forward ? share->param_begin + step : share->param_end - 1 - step;
        share->tables->places[place] = ParamPlace{p->id, p->u, p->v};
        share->tables->corners[p->id] = corner_values(p);
    }
    share->param_inner_end = p;
}

// The parameter vertices' places and corner values by one walk of their ring, which may be
// longer or shorter than the patch's count says.
void gather_params(const Patch *patch, PatchTables *tables)
{
    const uint32_t capacity = patch->param_count;
    uint32_t places = 0;
    ring_for_each(patch->params, [&](ParamVertex *p) {
        if (places == capacity || p->id >= capacity)
            return;
        tables->places[places++] = ParamPlace{p->id, p->u, p->v};
        tables->corners[p->id] = corner_values(p);
    });
    tables->place_count = places;
}

uint32_t gather_faces(void *argument)
{
    GatherShare *share = static_cast<GatherShare *>(argument);
    if (share->param_begin < share->param_end)
        gather_param_share(share);
    if (share->begin == share->end)
        return 0;
    share->inner_end = share->begin == 0
                           ? raster_faces_walk_forward(share->from, share->begin, share->end, share->ring_order,
                                                       share->work)
                           : raster_faces_walk_back(share->from, share->begin, share->end, share->ring_order,
                                                    share->work);
    raster_faces_fill(share->begin, share->end, share->ring_order, share->work);
    return 0;
}

uint32_t count_cells(void *argument)
{
    GatherShare *share = static_cast<GatherShare *>(argument);
    for (uint32_t i = share->begin; i < share->end; ++i) {
        const uint32_t cell = cell_of(share->tables->corners[share->ring_order[i].param[0]]);
        share->face_cells[i] = static_cast<uint16_t>(cell);
        ++share->cells[cell];
    }
    return 0;
}

uint32_t place_in_cells(void *argument)
{
    GatherShare *share = static_cast<GatherShare *>(argument);
    for (uint32_t i = share->begin; i < share->end; ++i)
        share->tables->faces[share->cells[share->face_cells[i]]++] = share->ring_order[i];
    return 0;
}

// Runs a step on every share, the second on its own thread.
void run_shares(ThreadEntry step, GatherShare *shares, int count)
{
    Thread worker;
    if (count == 2)
        thread_start(&worker, step, &shares[1]);
    step(&shares[0]);
    if (count == 2)
        thread_join(&worker);
}

// The face before the next patch's first one, which is this patch's last face.
const Face *last_face_of(const Patch *patch)
{
    return patch->next && patch->next->first_face ? patch->next->first_face->prev : nullptr;
}

// Gathers the face table in ring order, then sorts it by cell with a stable counting sort, in
// which the second share's faces of a cell follow the first share's.
void gather(const Patch *patch, PatchTables *tables, RasterFace *ring_order, const void **work, uint16_t *face_cells,
            uint32_t *cells, bool multithreading)
{
    const uint32_t count = patch->num_faces, param_count = patch->param_count;
    const Face *last = multithreading ? last_face_of(patch) : nullptr;
    const int share_count = last && count >= 2 && param_count >= 2 && patch->params ? 2 : 1;
    // Walking back runs slower than walking forward, against the order the records were
    // allocated in, so the first share takes the larger part of the faces.
    const uint32_t split = share_count == 2 ? static_cast<uint32_t>(uint64_t{count} * 5 / 8) : count;
    const uint32_t param_half = share_count == 2 ? param_count / 2 : 0;
    GatherShare shares[2] = {
        {patch, tables, ring_order, work, face_cells, cells, 0, split, 0, param_half, patch->first_face, nullptr,
         patch->params, nullptr, false},
        {patch, tables, ring_order, work, face_cells, cells + kCells, split, count, param_half,
         share_count == 2 ? param_count : 0, last, nullptr, share_count == 2 ? patch->params->prev : nullptr, nullptr,
         false},
    };
    run_shares(gather_faces, shares, share_count);
    // A backward walk is right only where it meets the forward one; else that ring is walked
    // again on this thread.
    if (share_count == 2 && shares[0].inner_end->next != shares[1].inner_end) {
        raster_faces_walk_forward(shares[0].inner_end->next, split, count, ring_order, work);
        raster_faces_fill(split, count, ring_order, work);
    }
    if (share_count == 2 && shares[0].params_complete && shares[1].params_complete &&
        shares[0].param_inner_end->next == shares[1].param_inner_end)
        tables->place_count = param_count;
    else
        gather_params(patch, tables);
    run_shares(count_cells, shares, share_count);
    uint32_t placed = 0;
    for (uint32_t c = 0; c < kCells; ++c) {
        const uint32_t first = cells[c];
        cells[c] = placed;
        placed += first;
        if (share_count == 2) {
            const uint32_t second = cells[kCells + c];
            cells[kCells + c] = placed;
            placed += second;
        }
    }
    run_shares(place_in_cells, shares, share_count);
}

} // namespace

bool patch_tables_build(const Patch *patch, PatchTables *tables, bool multithreading)
{
    *tables = PatchTables{};
    const size_t params = patch->param_count ? patch->param_count : 1;
    const uint32_t count = patch->num_faces;
    const size_t faces = count ? count : 1;
    tables->coords = static_cast<double *>(aligned_buffer_alloc(2 * sizeof(double) * params, 8));
    tables->places = static_cast<ParamPlace *>(aligned_buffer_alloc(sizeof(ParamPlace) * params, 8));
    tables->corners = static_cast<CornerValues *>(aligned_buffer_alloc(sizeof(CornerValues) * params, 8));
    tables->faces = static_cast<RasterFace *>(aligned_buffer_alloc(sizeof(RasterFace) * faces, 8));
    tables->last_texels = static_cast<uint32_t *>(aligned_buffer_alloc(sizeof(uint32_t) * faces, 8));
    tables->face_count = count;
    RasterFace *ring_order = static_cast<RasterFace *>(aligned_buffer_alloc(sizeof(RasterFace) * faces, 8));
    const void **work = static_cast<const void **>(aligned_buffer_alloc(4 * sizeof(void *) * faces, 8));
    uint16_t *face_cells = static_cast<uint16_t *>(aligned_buffer_alloc(sizeof(uint16_t) * faces, 8));
    uint32_t *cells = static_cast<uint32_t *>(aligned_buffer_calloc(sizeof(uint32_t) * 2 * kCells, 8));
    const bool allocated = tables->coords && tables->places && tables->corners && tables->faces &&
                           tables->last_texels && ring_order && work && face_cells && cells;
    if (allocated)
        gather(patch, tables, ring_order, work, face_cells, cells, multithreading);
    else
        patch_tables_free(tables);
    aligned_buffer_free(cells);
    aligned_buffer_free(face_cells);
    aligned_buffer_free(work);
    aligned_buffer_free(ring_order);
    return allocated;
}

void patch_tables_free(PatchTables *tables)
{
    aligned_buffer_free(tables->coords);
    aligned_buffer_free(tables->places);
    aligned_buffer_free(tables->corners);
    aligned_buffer_free(tables->faces);
    aligned_buffer_free(tables->last_texels);
    *tables = PatchTables{};
}

PatchTables *patch_tables_acquire(PatchTableCache *cache, const Patch *patch, bool multithreading, PatchTables *own)
{
    const Mesh *mesh = patch->mesh;
    if (!cache || cache->in_use || mesh->changes_under_way)
        return patch_tables_build(patch, own, multithreading) ? own : nullptr;
    if (!(cache->filled && cache->patch == patch && cache->mesh == mesh && cache->revision == mesh->revision)) {
        patch_table_cache_drop(cache, nullptr);
        if (!patch_tables_build(patch, &cache->tables, multithreading))
            return nullptr;
        cache->mesh = mesh;
        cache->patch = patch;
        cache->revision = mesh->revision;
        cache->filled = true;
    }
    cache->in_use = true;
    return &cache->tables;
}

void patch_tables_release(PatchTableCache *cache, PatchTables *tables)
{
    if (cache && tables == &cache->tables)
        cache->in_use = false;
    else
        patch_tables_free(tables);
}

void patch_table_cache_drop(PatchTableCache *cache, const Mesh *mesh)
{
    if (cache->in_use || !cache->filled || (mesh && cache->mesh != mesh))
        return;
    patch_tables_free(&cache->tables);
    cache->filled = false;
    cache->mesh = nullptr;
    cache->patch = nullptr;
}
