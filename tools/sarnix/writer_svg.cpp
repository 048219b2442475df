#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cut_sides.h"
#include "writers.h"

namespace {

// Cut paths: colours that stand apart from the yellow-to-red shading.
constexpr const char *path_colours[] = {"#1f77b4", "#2ca02c", "#9467bd", "#17becf", "#8c564b",
                                        "#e377c2", "#0b3d91", "#006d2c", "#bcbd22", "#7f7f7f"};
constexpr int path_colour_count = sizeof path_colours / sizeof path_colours[0];

// Stretch shading from low (pale yellow) to high (dark red).
constexpr float ramp[][3] = {{255, 255, 204}, {254, 217, 118}, {253, 141, 60}, {227, 26, 28}, {128, 0, 38}};
constexpr int ramp_stops = sizeof ramp / sizeof ramp[0];

std::string ramp_colour(double t)
{
    t = std::clamp(t, 0.0, 1.0) * (ramp_stops - 1);
    const int i = std::min(static_cast<int>(t), ramp_stops - 2);
    const double f = t - i;
    char text[8];
    int c[3];
    for (int k = 0; k < 3; ++k) c[k] = static_cast<int>(std::lround(ramp[i][k] + f * (ramp[i + 1][k] - ramp[i][k])));
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
    return text;
}

std::string xml_escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters are not allowed in XML text.
            out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
        }
    }
    return out;
}

std::string fixed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The shading value of every triangle of a patch: the mean of its corners' per-vertex stretch,
// scaled like the library's reported figures by the square root of parameter over surface area.
std::vector<double> triangle_stretch(const ExportedMesh &m)
{
    double param_area = 0.0, surface_area = 0.0;
    for (std::size_t f = 0; f + 2 < m.indices.size(); f += 3) {
        const float *p[3], *t[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = &m.positions[3 * m.indices[f + k]];
            t[k] = &m.params[2 * m.indices[f + k]];
        }
        param_area += 0.5 * ((double(t[1][0]) - t[0][0]) * (double(t[2][1]) - t[0][1]) -
                             (double(t[2][0]) - t[0][0]) * (double(t[1][1]) - t[0][1]));
        double e1[3], e2[3];
        for (int c = 0; c < 3; ++c) {
            e1[c] = double(p[1][c]) - p[0][c];
            e2[c] = double(p[2][c]) - p[0][c];
        }
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        surface_area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    const double scale = surface_area > 0.0 && param_area > 0.0 ? std::sqrt(param_area / surface_area) : 1.0;
    std::vector<double> values;
    values.reserve(m.indices.size() / 3);
    for (std::size_t f = 0; f + 2 < m.indices.size(); f += 3)
        values.push_back(scale *
                         (double(m.stretch[m.indices[f]]) + m.stretch[m.indices[f + 1]] + m.stretch[m.indices[f + 2]]) /
                         3.0);
    return values;
}

struct Layout {
    int columns, rows;
    double cell;     // side of one patch's square in pixels
    double margin = 16, title = 28, label, legend = 48;
    double width, height;

    explicit Layout(std::size_t patches)
    {
        columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(patches)))));
        rows = std::max(1, static_cast<int>((patches + columns - 1) / columns));
        cell = std::clamp(1024.0 / columns, 24.0, 640.0);
        label = cell >= 96 ? 16 : 0;
        width = margin + columns * (cell + margin);
        height = title + rows * (cell + label + margin) + legend;
    }
    double x(int column) const { return margin + column * (cell + margin); }
    double y(int row) const { return title + label + row * (cell + label + margin); }
};

}  // namespace

void write_svg(const RunResult &r, TextFile &file)
{
    std::vector<const ExportedMesh *> meshes;
    std::vector<std::vector<double>> shading;
    double low = INFINITY, high = -INFINITY;
    for (const PatchResult &p : r.patches) {
        meshes.push_back(&p.mesh);
        shading.push_back(triangle_stretch(p.mesh));
        for (double v : shading.back())
            if (std::isfinite(v) && v > 0.0) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
    }
    if (!(low <= high)) low = high = 1.0;
    const double log_low = std::log(low), log_span = std::log(high) - std::log(low);
    auto shade = [&](double v) {
        if (!std::isfinite(v) || v <= 0.0) return std::string("#808080");
        return ramp_colour(log_span > 0.0 ? (std::log(v) - log_low) / log_span : 0.0);
    };
    const auto sides = match_cut_sides(meshes);
    const Layout layout(r.patches.size());
    const double line = std::clamp(layout.cell / 200.0, 0.75, 2.5);
    const std::string metric = metric_name(static_cast<SXenum>(r.settings.metric));

    file.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    file.put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(layout.width) + "\" height=\"" +
             fixed(layout.height) + "\" viewBox=\"0 0 " + fixed(layout.width) + " " + fixed(layout.height) + "\">\n");
    file.put("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
    file.put("<text x=\"" + fixed(layout.margin) + "\" y=\"20\" font-family=\"sans-serif\" font-size=\"14\">" +
             xml_escape(r.source) + ": " + std::to_string(r.patches.size()) + " patch" +
             (r.patches.size() == 1 ? "" : "es") + "; stretch max " + figure_text(r.overall.max, 2) + ", rms " +
             figure_text(r.overall.rms, 2) + ", combined " + figure_text(r.overall.combined, 2) + "</text>\n");
    for (std::size_t i = 0; i < r.patches.size(); ++i) {
        const PatchResult &p = r.patches[i];
        const ExportedMesh &m = p.mesh;
        const double x0 = layout.x(static_cast<int>(i) % layout.columns);
        const double y0 = layout.y(static_cast<int>(i) / layout.columns);
        auto point = [&](float u, float v) { return fixed(x0 + u * layout.cell) + "," + fixed(y0 + (1.0f - v) * layout.cell); };
        file.put("<g id=\"patch_" + std::to_string(p.index) + "\">\n");
        if (layout.label > 0)
            file.put("<text x=\"" + fixed(x0) + "\" y=\"" + fixed(y0 - 4) +
                     "\" font-family=\"sans-serif\" font-size=\"12\">patch " + std::to_string(p.index) + "</text>\n");
        file.put("<rect x=\"" + fixed(x0) + "\" y=\"" + fixed(y0) + "\" width=\"" + fixed(layout.cell) + "\" height=\"" +
                 fixed(layout.cell) + "\" fill=\"none\" stroke=\"#cccccc\"/>\n");
        file.put("<g stroke=\"#000000\" stroke-opacity=\"0.25\" stroke-width=\"" + fixed(line * 0.2) + "\" stroke-linejoin=\"round\">\n");
        for (std::size_t f = 0; f + 2 < m.indices.size(); f += 3) {
            file.put("<polygon points=\"");
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = m.indices[f + k];
                if (k) file.put(" ");
                file.put(point(m.params[2 * v], m.params[2 * v + 1]));
            }
            file.put("\" fill=\"" + shade(shading[i][f / 3]) + "\"/>\n");
        }
        file.put("</g>\n<g stroke-width=\"" + fixed(line) + "\" stroke-linecap=\"round\">\n");
        for (const BoundarySegment &s : sides[i])
            file.put("<line x1=\"" + fixed(x0 + s.u0 * layout.cell) + "\" y1=\"" + fixed(y0 + (1.0f - s.v0) * layout.cell) +
                     "\" x2=\"" + fixed(x0 + s.u1 * layout.cell) + "\" y2=\"" + fixed(y0 + (1.0f - s.v1) * layout.cell) +
                     "\" stroke=\"" + (s.chain < 0 ? "#000000" : path_colours[s.chain % path_colour_count]) + "\"/>\n");
        file.put("</g>\n</g>\n");
    }
    // Legend: the shading ramp from the lowest to the highest triangle value.
    const double ly = layout.height - layout.legend + 8, lw = std::min(256.0, layout.width - 2 * layout.margin);
    file.put("<defs><linearGradient id=\"ramp\">");
    for (int k = 0; k < ramp_stops; ++k)
        file.put("<stop offset=\"" + fixed(k / double(ramp_stops - 1)) + "\" stop-color=\"" +
                 ramp_colour(k / double(ramp_stops - 1)) + "\"/>");
    file.put("</linearGradient></defs>\n");
    file.put("<rect x=\"" + fixed(layout.margin) + "\" y=\"" + fixed(ly) + "\" width=\"" + fixed(lw) +
             "\" height=\"12\" fill=\"url(#ramp)\" stroke=\"#999999\"/>\n");
    file.put("<text x=\"" + fixed(layout.margin) + "\" y=\"" + fixed(ly + 28) +
             "\" font-family=\"sans-serif\" font-size=\"12\">" + metric + " stretch " + fixed(low) + " to " + fixed(high) +
             " (log scale); cut sides alike in colour, mesh boundary black</text>\n");
    file.put("</svg>\n");
}
