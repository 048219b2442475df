#include <cmath>

#include <nlohmann/json.hpp>

#include "writers.h"

namespace {

using Json = nlohmann::ordered_json;

// Figures JSON has no number for are given as the words the console prints.
Json figure(double value)
{
    return std::isfinite(value) ? Json(value) : Json(figure_text(value, 0));
}

Json stretch_json(const StretchFigures &s)
{
    return Json{{"max", figure(s.max)}, {"rms", figure(s.rms)}, {"combined", figure(s.combined)}};
}

Json triple(const float *v)
{
    return Json::array({v[0], v[1], v[2]});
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
    Json patches = Json::array();
    for (const PatchResult &p : r.patches) {
        faces += p.faces;
        patches.push_back(Json{
            {"index", p.index},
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
    doc["patch_count"] = r.patches.size();
    doc["faces"] = faces;
    doc["folded_faces"] = r.faults.folded;
    doc["degenerate_faces"] = r.faults.degenerate;
    doc["patches"] = std::move(patches);
    doc["stretch"] = stretch_json(r.overall);
    if (!r.notes.empty()) doc["notes"] = r.notes;
    Json seconds = Json::object();
    for (const auto &[stage, time] : r.seconds) seconds[stage] = time;
    doc["seconds"] = std::move(seconds);
    file.put(doc.dump(2, ' ', false, Json::error_handler_t::replace));
    file.put("\n");
}
