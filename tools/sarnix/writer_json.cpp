/*
 * Writes a run's results as one JSON document, built in memory and handed to the TextFile at the
 * end. The mesh's input figures and the settings come first, then components and patches, then
 * totals and timings. Objects keep their insertion order, so the order of the statements is the
 * order in the file. The small helpers keep stretch figures and ranges in the same form wherever
 * they appear.
 */
#include <cmath>

#include <nlohmann/json.hpp>

#include "writers.h"

namespace {

using Json = nlohmann::ordered_json;

// Figures JSON has no number for are given as the words the console prints.
Json figure(double value)
{
    // JSON has no infinity or NaN, and the library would write null for them, so readers must
    // accept a string wherever figure() is used.
    return std::isfinite(value) ? Json(value) : Json(figure_text(value, 0));
}

Json stretch_json(const StretchFigures &s)
{
    return Json{{"max", figure(s.max)}, {"rms", figure(s.rms)}, {"combined", figure(s.combined)}};
}

Json triple(const float *v)
{
    // The explicit array call takes exactly three floats, so v must point to at least that many.
    return Json::array({v[0], v[1], v[2]});
}

Json range_json(std::pair<float, float> range)
{
    return Json{{"min", figure(range.first)}, {"max", figure(range.second)}};
}

Json component_json(const ComponentResult &c, const std::vector<PatchResult> &patches)
{
    Json doc{{"index", c.index}, {"file_vertices", c.file_vertices}, {"file_triangles", c.file_triangles}};
    // A skipped component ends here with its index, file counts and reason. Readers must test for
    // "skipped" before looking for keys such as "stretch" or "patch_count".
    if (!c.skipped.empty()) {
        doc["skipped"] = c.skipped;
        return doc;
    }
    // A component's patches lie next to each other in the run's list: first_patch 3 and
    // patch_count 2 select patches 3 and 4. Reordering the patches would break this view.
    const std::span<const PatchResult> own(patches.data() + c.first_patch, static_cast<std::size_t>(c.patch_count));
    long faces = 0;
    for (const PatchResult &p : own) faces += p.faces;
    doc["input"] = Json{{"vertices", c.vertices},
                        {"edges", c.edges},
                        {"faces", c.faces},
                        {"boundary_edges", c.topology.boundary_edges},
                        {"boundary_loops", c.topology.boundary_loops},
                        {"genus", c.topology.genus}};
    doc["first_patch"] = c.first_patch;
    doc["patch_count"] = c.patch_count;
    // Adds up the faces of the component's patches, whereas "faces" inside "input" comes from the
    // component itself.
    doc["faces"] = faces;
    doc["stretch"] = stretch_json(c.stretch);
    doc["vertex_stretch"] = range_json(vertex_stretch_range(own));
    // The key is absent, not an empty value, when there are no notes.
    if (!c.notes.empty()) doc["notes"] = c.notes;
    return doc;
}

}  // namespace

void write_json(const RunResult &r, TextFile &file)
{
    const MeshFigures &in = r.input;
    const Settings &s = r.settings;
    Json doc;
    doc["source"] = r.source;
    doc["format"] = r.format;
    doc["input"] = Json{
        {"file_vertices", r.file_vertices},
        {"file_triangles", r.file_triangles},
        {"vertices", in.vertices},
        {"edges", in.edges},
        {"faces", in.faces},
        {"components", in.topology.components},
        {"boundary_edges", in.topology.boundary_edges},
        {"boundary_loops", in.topology.boundary_loops},
        {"genus", in.topology.genus},
        {"normals", in.normals},
        {"texcoords", in.texcoords},
        {"aabb_min", triple(in.aabb_min)},
        {"aabb_max", triple(in.aabb_max)},
        {"radius", in.radius},
    };
    // Enumerated settings are written by name, so a reader does not need the library's constants.
    doc["settings"] = Json{
        {"cutter", cutter_name(static_cast<SXenum>(s.cutter))},
        {"subdivision_iterations", s.iterations},
        {"method", method_name(static_cast<SXenum>(s.method))},
        {"initial", method_name(static_cast<SXenum>(s.initial))},
        {"metric", metric_name(static_cast<SXenum>(s.metric))},
        {"stretch_weight", s.stretch_weight},
        {"resolution", s.resolution},
        {"solver", solver_name(static_cast<SXenum>(s.solver))},
        {"multithreading", s.multithreading},
    };
    long faces = 0;
    // Starting from an explicit array makes a run without patches write [] and not null.
    Json patches = Json::array();
    for (const PatchResult &p : r.patches) {
        faces += p.faces;
        patches.push_back(Json{
            {"index", p.index},
            {"component", p.component},
            {"faces", p.faces},
            {"param_vertices", p.param_vertices},
            {"exported_vertices", p.mesh.vertex_count()},
            {"sides", p.sides},
            {"folded_faces", p.faults.folded},
            {"degenerate_faces", p.faults.degenerate},
            {"stretch", stretch_json(p.stretch)},
            {"vertex_stretch", Json{{"min", figure(p.vertex_stretch_min)}, {"max", figure(p.vertex_stretch_max)}}},
        });
    }
    Json components = Json::array();
    std::size_t skipped = 0;
    for (const ComponentResult &c : r.components) {
        // The full patch list is passed because first_patch counts from its start.
        components.push_back(component_json(c, r.patches));
        // The comparison adds 1 for a component with a skip reason and 0 otherwise.
        skipped += !c.skipped.empty();
    }
    doc["component_count"] = r.components.size();
    doc["skipped_components"] = skipped;
    // Moving hands over the finished tree without a deep copy; `components` must not be read after
    // this.
    doc["components"] = std::move(components);
    doc["patch_count"] = r.patches.size();
    doc["faces"] = faces;
    doc["folded_faces"] = r.faults.folded;
    doc["degenerate_faces"] = r.faults.degenerate;
    doc["patches"] = std::move(patches);
    doc["stretch"] = stretch_json(r.overall);
    doc["vertex_stretch"] = range_json(vertex_stretch_range(r.patches));
    if (!r.notes.empty()) doc["notes"] = r.notes;
    // An explicit object makes a run without timings write {} and not null.
    Json seconds = Json::object();
    for (const auto &[stage, time] : r.seconds) seconds[stage] = time;
    doc["seconds"] = std::move(seconds);
    // Text that is not valid UTF-8, possible in a file path, gets replacement characters; the
    // default handler would throw and lose the whole document. Indentation is two spaces, and
    // valid non-ASCII text is written unescaped.
    file.put(doc.dump(2, ' ', false, Json::error_handler_t::replace));
    file.put("\n");
}
