#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "cut_sides.h"
#include "raster.h"
#include "writers.h"

namespace {

// Cut paths: colours that stand apart from the yellow-to-red shading.
constexpr const char *path_colours[] = {"#1f77b4", "#2ca02c", "#9467bd", "#17becf", "#8c564b",
                                        "#e377c2", "#0b3d91", "#006d2c", "#bcbd22", "#7f7f7f"};
constexpr int path_colour_count = sizeof path_colours / sizeof path_colours[0];

// The SVG stays below this size: a layout that would not is drawn into an embedded picture.
constexpr std::size_t svg_size_cap = 4'000'000;
constexpr double largest_picture_side = 2048;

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
// on the scale of the reported figures.
std::vector<double> triangle_stretch(const PatchResult &p)
{
    const ExportedMesh &m = p.mesh;
    const double scale = p.stretch_scale();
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
    double margin = 16, title = 28, label, legend = 64;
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
    double x_of(std::size_t patch) const { return x(static_cast<int>(patch % columns)); }
    double y_of(std::size_t patch) const { return y(static_cast<int>(patch / columns)); }
};

// The fixed scale of the shading: the metric's value for a map without distortion is palest,
// ten times that darkest, logarithmic in between, the same for every run.
struct ShadingScale {
    double low, high;
};

ShadingScale shading_scale(SXenum metric)
{
    // A combined figure of 2 is a map that keeps angles and, on a surface of area 1, areas.
    return metric == SX_COMBINED_STRETCH ? ShadingScale{2.0, 20.0} : ShadingScale{1.0, 10.0};
}

std::string shade(double value, const ShadingScale &scale)
{
    if (!std::isfinite(value) || value <= 0.0) return "#808080";
    return ramp_colour(std::log(value / scale.low) / std::log(scale.high / scale.low));
}

const char *side_colour(const BoundarySegment &s)
{
    return s.chain < 0 ? "#000000" : path_colours[s.chain % path_colour_count];
}

struct Drawing {
    const RunResult &result;
    const Layout &layout;
    std::vector<std::vector<double>> shading;  // per patch, per triangle
    std::vector<std::vector<BoundarySegment>> sides;
    ShadingScale scale;
    double line;  // width of the boundary lines
};

// Every triangle a polygon and every boundary edge a line; false as soon as the text would pass
// the budget.
bool vector_layout(const Drawing &d, std::size_t budget, std::string &out)
{
    const Layout &layout = d.layout;
    for (std::size_t i = 0; i < d.result.patches.size(); ++i) {
        const PatchResult &p = d.result.patches[i];
        const ExportedMesh &m = p.mesh;
        const double x0 = layout.x_of(i), y0 = layout.y_of(i);
        auto point = [&](float u, float v) { return fixed(x0 + u * layout.cell) + "," + fixed(y0 + (1.0f - v) * layout.cell); };
        out += "<g id=\"patch_" + std::to_string(p.index) + "\">\n";
        if (layout.label > 0)
            out += "<text x=\"" + fixed(x0) + "\" y=\"" + fixed(y0 - 4) +
                   "\" font-family=\"sans-serif\" font-size=\"12\">patch " + std::to_string(p.index) + "</text>\n";
        out += "<rect x=\"" + fixed(x0) + "\" y=\"" + fixed(y0) + "\" width=\"" + fixed(layout.cell) + "\" height=\"" +
               fixed(layout.cell) + "\" fill=\"none\" stroke=\"#cccccc\"/>\n";
        out += "<g stroke=\"#000000\" stroke-opacity=\"0.25\" stroke-width=\"" + fixed(d.line * 0.2) +
               "\" stroke-linejoin=\"round\">\n";
        for (std::size_t f = 0; f + 2 < m.indices.size(); f += 3) {
            out += "<polygon points=\"";
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = m.indices[f + k];
                if (k) out += " ";
                out += point(m.params[2 * v], m.params[2 * v + 1]);
            }
            out += "\" fill=\"" + shade(d.shading[i][f / 3], d.scale) + "\"/>\n";
            if (out.size() > budget) return false;
        }
        out += "</g>\n<g stroke-width=\"" + fixed(d.line) + "\" stroke-linecap=\"round\">\n";
        for (const BoundarySegment &s : d.sides[i]) {
            out += "<line x1=\"" + fixed(x0 + s.u0 * layout.cell) + "\" y1=\"" + fixed(y0 + (1.0f - s.v0) * layout.cell) +
                   "\" x2=\"" + fixed(x0 + s.u1 * layout.cell) + "\" y2=\"" + fixed(y0 + (1.0f - s.v1) * layout.cell) +
                   "\" stroke=\"" + side_colour(s) + "\"/>\n";
            if (out.size() > budget) return false;
        }
        out += "</g>\n</g>\n";
    }
    return true;
}

// The layout drawn into a PNG at the given scale (picture pixels per SVG unit).
std::string layout_picture(const Drawing &d, double scale)
{
    const Layout &layout = d.layout;
    Canvas canvas(std::max(1, static_cast<int>(std::ceil(layout.width * scale))),
                  std::max(1, static_cast<int>(std::ceil(layout.height * scale))), {255, 255, 255});
    const double cell = layout.cell * scale;
    for (std::size_t i = 0; i < d.result.patches.size(); ++i) {
        const ExportedMesh &m = d.result.patches[i].mesh;
        const double x0 = layout.x_of(i) * scale, y0 = layout.y_of(i) * scale;
        canvas.outline_rect(x0, y0, cell, cell, {204, 204, 204});
        for (std::size_t f = 0; f + 2 < m.indices.size(); f += 3) {
            double x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = m.indices[f + k];
                x[k] = x0 + m.params[2 * v] * cell;
                y[k] = y0 + (1.0 - m.params[2 * v + 1]) * cell;
            }
            canvas.fill_triangle(x, y, parse_colour(shade(d.shading[i][f / 3], d.scale).c_str()));
        }
        for (const BoundarySegment &s : d.sides[i])
            canvas.draw_line(x0 + s.u0 * cell, y0 + (1.0 - s.v0) * cell, x0 + s.u1 * cell, y0 + (1.0 - s.v1) * cell,
                             std::max(1.0, d.line * scale), parse_colour(side_colour(s)));
    }
    return canvas.png();
}

// The layout as one embedded picture, made coarser until it fits the budget.
std::string raster_layout(const Drawing &d, std::size_t budget)
{
    double scale = std::min(1.0, largest_picture_side / std::max(d.layout.width, d.layout.height));
    std::string picture = base64(layout_picture(d, scale));
    while (picture.size() > budget && scale * std::max(d.layout.width, d.layout.height) > 64) {
        scale /= 1.5;
        picture = base64(layout_picture(d, scale));
    }
    return "<image x=\"0\" y=\"0\" width=\"" + fixed(d.layout.width) + "\" height=\"" + fixed(d.layout.height) +
           "\" preserveAspectRatio=\"none\" href=\"data:image/png;base64," + picture + "\"/>\n";
}

// The file's name, not its path, shortened in the middle to at most `longest` characters.
std::string short_name(const std::string &source, std::size_t longest)
{
    std::string name = std::filesystem::path(source).filename().string();
    if (name.empty()) name = source;
    if (name.size() <= longest || longest < 8) return name;
    // Cut between characters, not inside the bytes of one in UTF-8.
    auto continuation = [&name](std::size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
    std::size_t head = (longest - 3) / 2, tail_start = name.size() - (longest - 3 - head);
    while (head > 0 && continuation(head)) --head;
    while (tail_start < name.size() && continuation(tail_start)) ++tail_start;
    return name.substr(0, head) + "..." + name.substr(tail_start);
}

}  // namespace

void write_svg(const RunResult &r, TextFile &file)
{
    std::vector<const ExportedMesh *> meshes;
    std::vector<std::vector<double>> shading;
    double low = INFINITY, high = -INFINITY;
    for (const PatchResult &p : r.patches) {
        meshes.push_back(&p.mesh);
        shading.push_back(triangle_stretch(p));
        for (double v : shading.back())
            if (std::isfinite(v) && v > 0.0) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
    }
    const SXenum metric_value = static_cast<SXenum>(r.settings.metric);
    const Layout layout(r.patches.size());
    const Drawing drawing{r, layout, std::move(shading), match_cut_sides(meshes), shading_scale(metric_value),
                          std::clamp(layout.cell / 200.0, 0.75, 2.5)};
    const std::string metric = metric_name(metric_value);

    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    head += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(layout.width) + "\" height=\"" +
            fixed(layout.height) + "\" viewBox=\"0 0 " + fixed(layout.width) + " " + fixed(layout.height) + "\">\n";
    head += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // The title and the legend follow the layout, so a picture of it does not cover them.
    std::string title;
    const std::string figures = ": " + std::to_string(r.patches.size()) + " patch" + (r.patches.size() == 1 ? "" : "es") +
                                "; stretch max " + figure_text(r.overall.max, 2) + ", rms " + figure_text(r.overall.rms, 2) +
                                ", combined " + figure_text(r.overall.combined, 2);
    // About 7.5 units per character of the 14-unit title font.
    const auto title_room = static_cast<std::size_t>(std::max(0.0, (layout.width - 2 * layout.margin) / 7.5));
    title += "<text x=\"" + fixed(layout.margin) + "\" y=\"20\" font-family=\"sans-serif\" font-size=\"14\">" +
            xml_escape(short_name(r.source, title_room > figures.size() ? title_room - figures.size() : 0) + figures) +
            "</text>\n";

    // Legend: the fixed shading scale with its end values, and the range this map covers.
    const double ly = layout.height - layout.legend + 8, lw = std::min(256.0, layout.width - 2 * layout.margin);
    std::string legend = "<defs><linearGradient id=\"ramp\">";
    for (int k = 0; k < ramp_stops; ++k)
        legend += "<stop offset=\"" + fixed(k / double(ramp_stops - 1)) + "\" stop-color=\"" +
                  ramp_colour(k / double(ramp_stops - 1)) + "\"/>";
    legend += "</linearGradient></defs>\n";
    legend += "<rect x=\"" + fixed(layout.margin) + "\" y=\"" + fixed(ly) + "\" width=\"" + fixed(lw) +
              "\" height=\"12\" fill=\"url(#ramp)\" stroke=\"#999999\"/>\n";
    auto legend_text = [&](double x, double y, const char *anchor, const std::string &text) {
        legend += "<text x=\"" + fixed(x) + "\" y=\"" + fixed(y) + "\" text-anchor=\"" + anchor +
                  "\" font-family=\"sans-serif\" font-size=\"12\">" + text + "</text>\n";
    };
    char low_label[32], high_label[32];
    std::snprintf(low_label, sizeof low_label, "%g", drawing.scale.low);
    std::snprintf(high_label, sizeof high_label, "%g or more", drawing.scale.high);
    legend_text(layout.margin, ly + 26, "start", low_label);
    legend_text(layout.margin + lw, ly + 26, "end", high_label);
    const std::string range = low <= high ? "; this map " + fixed(low) + " to " + fixed(high) : "";
    legend_text(layout.margin, ly + 42, "start",
                metric + " stretch of each triangle, log scale" + range +
                    "; cut sides alike in colour, mesh boundary black");
    const std::string tail = "</svg>\n";

    const std::size_t frame = head.size() + title.size() + legend.size() + tail.size();
    const std::size_t budget = svg_size_cap > frame ? svg_size_cap - frame : 0;
    std::string body;
    if (!vector_layout(drawing, budget, body)) body = raster_layout(drawing, budget);
    file.put(head);
    file.put(body);
    file.put(title);
    file.put(legend);
    file.put(tail);
}
