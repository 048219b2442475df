/*
 * Samples a parameterized mesh into square images of its attributes and writes them with a JSON
 * description and a preview picture. run_param hands each component to a Sampler, which appends
 * one image per patch to every AttributeImages and draws into the Picture while the library
 * session still holds that component. After the run gim_to_files works out value ranges, measures
 * how far the sampled grid strays from the input, fills the output files and commits them
 * together. render_mesh_picture uses the same Sampler but returns a picture instead of writing
 * files.
 */
#include "gim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "components.h"
#include "output_files.h"
#include "picture.h"
#include "pipeline.h"
#include "quality.h"
#include "report.h"
#include "topology.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// One attribute the tool can sample; slot is also the bit that stands for it in the masks of
// sampled attributes, so slots must differ and fit an SXint.
struct AttributeKind {
    Attribute attribute;
    const char *name;
    SXuint slot;
    int components;
};

// kind_of indexes this table with the enum's value, so the rows must stand in the order of the
// enumerators.
constexpr AttributeKind kinds[] = {
    {Attribute::position, "position", slot_position, 3},
    {Attribute::normal, "normal", slot_normal, 3},
    {Attribute::uv, "uv", slot_texcoord, 2},
    {Attribute::color, "color", slot_colour, 3},
};

const AttributeKind &kind_of(Attribute a)
{
    return kinds[static_cast<int>(a)];
}

struct FormatName {
    const char *name;
    ImageFormat format;
};

constexpr FormatName formats[] = {
    {"png16", ImageFormat::png16}, {"png8", ImageFormat::png8}, {"exr", ImageFormat::exr}, {"pfm", ImageFormat::pfm}};

const char *format_name(ImageFormat f)
{
    for (const FormatName &n : formats)
        if (n.format == f) return n.name;
    return "unknown";
}

bool is_png(ImageFormat f) { return f == ImageFormat::png16 || f == ImageFormat::png8; }

// Unit normals per vertex, from the areas of the triangles around it; vertices at one position
// share their normal, so that a seam of the file shows no crease.
std::vector<float> vertex_normals(const MeshData &mesh)
{
    // Welding gives an index per triangle corner, not per vertex, so sums are looked up with 3 * f
    // + k.
    std::size_t welded_count = 0;
    const std::vector<std::uint32_t> welded = weld_by_position(mesh, &welded_count);
    std::vector<double> sum(3 * welded_count, 0.0);
    for (std::size_t f = 0; f < mesh.triangle_count(); ++f) {
        const float *p[3];
        for (int k = 0; k < 3; ++k) p[k] = &mesh.positions[3 * mesh.indices[3 * f + k]];
        const double e1[3] = {double(p[1][0]) - p[0][0], double(p[1][1]) - p[0][1], double(p[1][2]) - p[0][2]};
        const double e2[3] = {double(p[2][0]) - p[0][0], double(p[2][1]) - p[0][1], double(p[2][2]) - p[0][2]};
        // The length of the cross product is twice the triangle's area, so adding it unnormalized
        // weights each triangle by area.
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) sum[3 * welded[3 * f + k] + c] += n[c];
    }
    // A vertex that no triangle uses is not reached below and keeps the normal 0, 0, 0.
    std::vector<float> normals(3 * mesh.vertex_count(), 0.0f);
    for (std::size_t f = 0; f < mesh.triangle_count(); ++f)
        for (int k = 0; k < 3; ++k) {
            const double *n = &sum[3 * welded[3 * f + k]];
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            float *out = &normals[3 * mesh.indices[3 * f + k]];
            // A vertex of no area points nowhere; up is as good as any.
            for (int c = 0; c < 3; ++c) out[c] = length > 0 ? static_cast<float>(n[c] / length) : (c == 2 ? 1.0f : 0.0f);
        }
    return normals;
}

// The images of one attribute: one per patch, in the order of the patches.
struct AttributeImages {
    const AttributeKind *kind;
    std::vector<FloatImage> patches;
    // Shared by all patches and set after the run, so that equal values get equal texels in
    // different patches.
    ValueRange range;
};

struct AtlasLayout {
    int columns = 1, rows = 1;
};

// A nearly square grid: 5 patches give ceil(2.24) = 3 columns and (5 + 3 - 1) / 3 = 2 rows, with
// one tile empty. There must be at least one patch, as columns is a divisor.
AtlasLayout atlas_layout(std::size_t patches)
{
    AtlasLayout l;
    l.columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(patches))));
    l.rows = static_cast<int>((patches + l.columns - 1) / l.columns);
    return l;
}

// The patches' images as tiles, row after row; tiles without a patch are 0.
FloatImage atlas_of(const std::vector<FloatImage> &patches, const AtlasLayout &layout)
{
    // Takes the size from the first patch, so all must be of one size and component count.
    const int size = patches[0].width, components = patches[0].components;
    FloatImage atlas{layout.columns * size, layout.rows * size, components, {}};
    atlas.texels.assign(static_cast<std::size_t>(atlas.width) * atlas.height * components, 0.0f);
    for (std::size_t k = 0; k < patches.size(); ++k) {
        // With 3 columns of 257 texels, patch 4 lies in column 1 of row 1 and starts at 257, 257.
        const int x0 = static_cast<int>(k % layout.columns) * size, y0 = static_cast<int>(k / layout.columns) * size;
        for (int y = 0; y < size; ++y) std::copy_n(patches[k].texel(0, y), size * components, atlas.texel(x0, y0 + y));
    }
    return atlas;
}

// Minimum and extent of each component over all patches. The images must hold finite numbers,
// which sampling_failure has checked by then.
ValueRange texel_range(const std::vector<FloatImage> &images, int components)
{
    ValueRange range;
    std::vector<float> high(components, -INFINITY);
    range.min.assign(components, INFINITY);
    for (const FloatImage &image : images)
        for (std::size_t i = 0; i < image.texels.size(); ++i) {
            // Components are interleaved: with 3 of them, the value at index 7 belongs to
            // component 1.
            const int c = static_cast<int>(i % components);
            range.min[c] = std::min(range.min[c], image.texels[i]);
            high[c] = std::max(high[c], image.texels[i]);
        }
    for (int c = 0; c < components; ++c) range.extent.push_back(high[c] - range.min[c]);
    return range;
}

bool all_finite(const FloatImage &image)
{
    return std::all_of(image.texels.begin(), image.texels.end(), [](float v) { return std::isfinite(v); });
}

// Where a sampler draws: the panel of the mesh with its cut, and that of the geometry images;
// -1 for none.
struct Panels {
    int mesh = -1, geometry_image = -1;
};

// Samples the patches of each component as it is parameterized, and draws the picture's panels.
class Sampler {
  public:
    // Keeps references to the options, images and progress, which must outlive it; picture may be
    // null, and then nothing is drawn.
    Sampler(const GimOptions &options, std::vector<AttributeImages> &images, Picture *picture, Panels panels,
            const Camera &camera, Progress &progress)
        : options_(options), images_(images), picture_(picture), panels_(panels), camera_(camera), progress_(progress)
    {
    }

    // Called for one component while its session is current. Appends an image per patch to each
    // attribute, draws the panels asked for, and on a failed sampling throws ToolError only after
    // the library's images are released.
    void operator()(Session &session, const ComponentResult &component, RunResult &run)
    {
        auto start = Clock::now();
        progress_stage(progress_, "sampling");
        session.log.clear();
        sxSamplerParameteri(SX_SAMPLER, static_cast<SXint>(options_.sampler));
        sxAttribSamplerParameteri(slot_normal, SX_SAMPLING_MODE, SX_SAMPLE_NORMALIZED);
        std::vector<SXuint> ids(images_.size());
        sxGenImages(static_cast<SXint>(ids.size()), ids.data());
        std::string failure;
        // With no images, as for a picture of the mesh and its cut alone, no patch is sampled at
        // all; the first failure ends the loop.
        for (SXint k = 0; k < component.patch_count && failure.empty() && !images_.empty(); ++k) {
            sxMeshActivePatch(k);
            SXint wanted = 0;
            for (std::size_t a = 0; a < images_.size(); ++a) {
                FloatImage &image = images_[a].patches.emplace_back();
                image = FloatImage{options_.size, options_.size, images_[a].kind->components, {}};
                // NAN marks every texel as unwritten, so one that the sampler leaves out is found
                // by all_finite afterwards.
                image.texels.assign(static_cast<std::size_t>(options_.size) * options_.size * image.components, NAN);
                sxBindImage(ids[a]);
                // The library gets a pointer into texels, so the vector must not be resized before
                // sampling is over.
                sxImageExternalData(options_.size, options_.size, image.components, SX_FLOAT, image.texels.data());
                sxAttribImage(images_[a].kind->slot, ids[a]);
                // One bit per slot: slots 0 and 2, say, would give 5. sampling_failure compares
                // this with what the library reports.
                wanted |= 1 << images_[a].kind->slot;
            }
            session.log.clear();
            sxSample();
            SXint sampled = 0;
            sxGetIntegerv(SX_SAMPLED_ATTRIBS, &sampled);
            // k counts within the component; first_patch makes it the number in the whole mesh,
            // which the message shows.
            failure = sampling_failure(session, sampled, wanted, component.first_patch + k);
            if (failure.empty() && picture_ && panels_.geometry_image >= 0) {
                const auto drawing = Clock::now();
                // Closes the sampling interval before drawing, and start is reset after it, so
                // that neither time includes the other.
                sample_seconds += std::chrono::duration<double>(drawing - start).count();
                // The last argument is true for the first patch of the first component only; the
                // others go into the same panel after it.
                picture_->set_panel(panels_.geometry_image, camera_, !drawn_ && k == 0);
                picture_->draw_geometry_image(session, has_normals());
                start = Clock::now();
                draw_seconds += std::chrono::duration<double>(start - drawing).count();
            }
        }
        // Reached after a failure too, so that attribute slots are unbound and image names freed
        // before the exception leaves.
        for (std::size_t a = 0; a < images_.size(); ++a) sxAttribImage(images_[a].kind->slot, 0);
        sxDeleteImages(static_cast<SXint>(ids.size()), ids.data());
        sxMeshActivePatch(-1);
        session.log.clear();
        sample_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!failure.empty()) throw ToolError{failure_code_, run.source + ": " + failure};
        if (picture_ && panels_.mesh >= 0) {
            const auto drawing = Clock::now();
            picture_->set_panel(panels_.mesh, camera_, !drawn_);
            picture_->draw_mesh(session);
            picture_->draw_cut(session);
            draw_seconds += std::chrono::duration<double>(Clock::now() - drawing).count();
        }
        drawn_ = true;
    }

    double sample_seconds = 0, draw_seconds = 0;

  private:
    bool has_normals() const
    {
        return std::any_of(images_.begin(), images_.end(), [](const AttributeImages &a) { return a.kind->attribute == Attribute::normal; });
    }

    // Returns what went wrong with the patch just sampled, or nothing, and sets failure_code_ as
    // the exit code to go with it.
    std::string sampling_failure(Session &session, SXint sampled, SXint wanted, int patch)
    {
        failure_code_ = exit_internal;
        // Tested before the general errors, so that a missing OpenGL sampler gets its own exit
        // code and a remedy instead of the library's messages.
        if (session.log.has(SX_UNSUPPORTED_OPERATION) && options_.sampler == SX_SAMPLER_OPENGL) {
            failure_code_ = exit_no_opengl;
            return "--sampler opengl: the OpenGL sampler is unavailable (the library cannot sample with OpenGL "
                   "here); use --sampler software";
        }
        if (session.log.out_of_memory) return "out of memory while sampling";
        // Success needs every wanted bit and an empty log; extra bits in sampled do no harm.
        if (session.log.count || (sampled & wanted) != wanted)
            return "the library could not sample patch " + std::to_string(patch) +
                   (session.log.count ? ": " + session.log.texts() : "");
        for (const AttributeImages &a : images_)
            if (!all_finite(a.patches.back()))
                return "the sampled " + std::string(a.kind->name) + " image of patch " + std::to_string(patch) +
                       " has texels that are not finite numbers";
        return {};
    }

    const GimOptions &options_;
    std::vector<AttributeImages> &images_;
    Picture *picture_;
    Panels panels_;
    Camera camera_;
    Progress &progress_;
    bool drawn_ = false;
    int failure_code_ = exit_internal;
};

// The surface of the components the run kept, for the reconstruction error.
TriangleMesh kept_surface(const MeshData &mesh, const RunResult &r)
{
    // Split again here, relying on r.components being in the same order, so that part c and
    // component c are the same piece.
    const std::vector<MeshData> parts = split_components(mesh);
    std::vector<const MeshData *> kept;
    for (std::size_t c = 0; c < parts.size(); ++c)
        if (r.components[c].skipped.empty()) kept.push_back(&parts[c]);
    // An empty split means one component, so the whole mesh is used.
    const MeshData surface = parts.empty() ? mesh : joined_meshes(kept);
    return TriangleMesh{surface.positions, surface.indices};
}

Json figure_json(double value)
{
    // JSON has no infinity or NaN, so such a figure is written as text.
    return std::isfinite(value) ? Json(value) : Json(figure_text(value, 0));
}

Json floats_json(const std::vector<float> &values)
{
    Json array = Json::array();
    for (float v : values) array.push_back(v);
    return array;
}

void put_bytes(TextFile &file, const std::vector<std::uint8_t> &bytes)
{
    file.put(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

std::string image_file_name(const std::string &prefix, const GimOptions &o, std::size_t patches, std::size_t patch,
                            const AttributeKind &kind)
{
    // Patch 1 of 3 with the prefix bunny gives bunny-patch1-normal and the extension; a single
    // patch or an atlas gives bunny-normal.
    const std::string patch_part = patches > 1 && !o.atlas ? "-patch" + std::to_string(patch) : "";
    return prefix + patch_part + "-" + kind.name + image_extension(o.format);
}

}  // namespace

const char *attribute_name(Attribute attribute)
{
    return kind_of(attribute).name;
}

void add_sampling_options(CLI::App &command, GimOptions &o, const char *output_help)
{
    add_cut_and_map_options(command, o.param, output_help);
    command.add_option("--size", o.size, "texels per side of each geometry image; default 257")
        ->type_name("N")
        ->check(whole_number_within(2, max_image_size));
    command
        .add_option_function<std::string>(
            "--sampler",
            [&o](const std::string &name) {
                // Throwing CLI::ValidationError makes a wrong name a command-line error, reported
                // while the arguments are parsed.
                if (name != "software" && name != "opengl")
                    throw CLI::ValidationError("--sampler", "'" + name + "' is not one of software, opengl");
                o.sampler = name == "opengl" ? SX_SAMPLER_OPENGL : SX_SAMPLER_SOFTWARE;
            },
            "sample on the CPU (software) or with OpenGL (opengl); default software")
        ->type_name("NAME");
}

void add_gim_options(CLI::App &command, GimOptions &o, const char *output_help)
{
    add_sampling_options(command, o, output_help);
    command
        .add_option_function<std::string>(
            "--attribs",
            [&o](const std::string &list) {
                // The list replaces what was set before; left empty, gim_to_files picks the
                // attributes from the mesh.
                o.attributes.clear();
                for (const std::string &name : comma_list(list)) {
                    const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                                   [&](const AttributeKind &k) { return name == k.name; });
                    if (kind == std::end(kinds))
                        throw CLI::ValidationError("--attribs", "'" + name + "' is not one of position, normal, uv, color");
                    if (std::find(o.attributes.begin(), o.attributes.end(), kind->attribute) != o.attributes.end())
                        throw CLI::ValidationError("--attribs", "'" + name + "' is named twice");
                    o.attributes.push_back(kind->attribute);
                }
            },
            "the attributes to write, a list of position, normal, uv, color; default position, normal, and uv and "
            "color when the mesh has them")
        ->type_name("LIST");
    command
        .add_option_function<std::string>(
            "--format",
            [&o](const std::string &name) {
                for (const FormatName &f : formats)
                    if (name == f.name) {
                        o.format = f.format;
                        return;
                    }
                throw CLI::ValidationError("--format", "'" + name + "' is not one of png16, png8, exr, pfm");
            },
            "image files: png16 or png8 (values mapped from their range), exr or pfm (raw floats); default png16")
        ->type_name("NAME");
    command.add_flag("--atlas", o.atlas, "with several patches: one image per attribute, the patches as its tiles");
    command
        .add_option_function<std::string>(
            "--outputs",
            [&o](const std::string &list) {
                // Cleared first, so that naming one kind switches off the others: json alone gives
                // neither images nor preview.
                o.images = o.json = o.preview = false;
                for (const std::string &name : comma_list(list)) {
                    if (name == "images") o.images = true;
                    else if (name == "json") o.json = true;
                    else if (name == "preview") o.preview = true;
                    else throw CLI::ValidationError("--outputs", "'" + name + "' is not one of images, json, preview");
                }
            },
            "the files to write, a list of images, json, preview; default all three")
        ->type_name("LIST");
    command.add_flag_callback("--no-preview", [&o] { o.preview = false; }, "write no preview, and draw nothing: needs no OpenGL");
}

void check_gim_options(const GimOptions &o)
{
    check_param_options(o.param);
}

// Lists a suffix for every attribute, since the default choice depends on the mesh, which is not
// known here.
std::vector<std::string> gim_output_suffixes(const GimOptions &o)
{
    std::vector<std::string> suffixes;
    if (o.json) suffixes.push_back(".json");
    if (o.preview) suffixes.push_back("-preview.png");
    if (o.images)
        for (const AttributeKind &k : kinds) suffixes.push_back(std::string("-") + k.name + image_extension(o.format));
    return suffixes;
}

int gim_to_files(const MeshData &file_mesh, const std::string &source, const std::string &format,
                 const std::string &input_path, double load_seconds, const std::string &out, const GimOptions &o)
{
    std::vector<Attribute> attributes = o.attributes;
    if (attributes.empty()) {
        attributes = {Attribute::position, Attribute::normal};
        if (!file_mesh.texcoords.empty()) attributes.push_back(Attribute::uv);
        if (!file_mesh.colors.empty()) attributes.push_back(Attribute::color);
    }
    auto wanted = [&](Attribute a) { return std::find(attributes.begin(), attributes.end(), a) != attributes.end(); };
    // Only an explicit --attribs can get here with missing data, as the default list adds uv and
    // color after looking for them.
    if (wanted(Attribute::uv) && file_mesh.texcoords.empty())
        throw ToolError{exit_usage, source + ": --attribs uv needs texture coordinates, and the mesh has none"};
    if (wanted(Attribute::color) && file_mesh.colors.empty())
        throw ToolError{exit_usage, source + ": --attribs color needs vertex colours, and the mesh has none"};
    // A copy, as computed normals may have to be added; computed_normals is kept for the JSON.
    MeshData mesh = file_mesh;
    const bool computed_normals = mesh.normals.empty();
    if (computed_normals) mesh.normals = vertex_normals(mesh);

    // OpenGL first: without it nothing is computed, and nothing written.
    std::unique_ptr<Picture> picture;
    // Needed only when OpenGL samples without a preview: with one, the Picture's own context
    // serves the sampler.
    std::unique_ptr<OffscreenGL> sampler_context;
    if (o.preview)
        picture = std::make_unique<Picture>(o.preview_size, 2, "the preview", "--no-preview leaves it out");
    else if (o.sampler == SX_SAMPLER_OPENGL)
        sampler_context = std::make_unique<OffscreenGL>(16, 16, "the OpenGL sampler (--sampler opengl)", "use --sampler software");

    float low[3], high[3];
    // Framed on the whole mesh, so that all components are drawn with one camera.
    bounding_box(mesh.positions, low, high);
    const Camera camera = make_camera("iso", low, high);

    std::vector<AttributeImages> images;
    for (Attribute a : attributes) images.push_back({&kind_of(a), {}, {}});
    ProgressLine line{make_progress(o.param.quiet || o.param.summary_on_one_line)};
    Sampler sampler(o, images, picture.get(), Panels{0, 1}, camera, line.progress);
    // The sampler does its work inside this call. The lambda refers to it rather than copying it,
    // so that its timings can be read from this object afterwards.
    RunResult r = run_param(mesh, source, o.param, line.progress,
                            [&sampler](Session &s, const ComponentResult &c, RunResult &result) { sampler(s, c, result); });
    progress_clear(line.progress);
    r.format = format;
    // Loading came before the run, so its time goes to the front of the stages.
    r.seconds.insert(r.seconds.begin(), {"load", load_seconds});
    r.seconds.emplace_back("sample", sampler.sample_seconds);
    if (picture) r.seconds.emplace_back("preview", sampler.draw_seconds);

    const std::size_t patches = r.patches.size();
    // Colours keep their own scale, so that a PNG of them shows them as they are.
    for (AttributeImages &a : images)
        a.range = a.kind->attribute == Attribute::position
                      ? ValueRange{{r.input.aabb_min, r.input.aabb_min + 3},
                                   {r.input.aabb_max[0] - r.input.aabb_min[0], r.input.aabb_max[1] - r.input.aabb_min[1],
                                    r.input.aabb_max[2] - r.input.aabb_min[2]}}
                  : a.kind->attribute == Attribute::color ? ValueRange{{0, 0, 0}, {1, 1, 1}}
                                                          : texel_range(a.patches, a.kind->components);

    auto start = Clock::now();
    progress_stage(line.progress, "measuring the reconstruction error");
    ReconstructionError error;
    const auto position = std::find_if(images.begin(), images.end(),
                                       [](const AttributeImages &a) { return a.kind->attribute == Attribute::position; });
    // Without position images there is no surface to rebuild, and the error is left out of the
    // report and the summary.
    if (position != images.end()) {
        std::vector<std::vector<float>> grids;
        for (const FloatImage &image : position->patches) grids.push_back(image.texels);
        // Compared with the kept components only, since a skipped one has no image and would count
        // as error throughout.
        error = reconstruction_error(kept_surface(mesh, r), grid_mesh(grids, o.size, o.size));
    }
    r.seconds.emplace_back("error", seconds_since(start));
    progress_clear(line.progress);

    start = Clock::now();
    const AtlasLayout layout = atlas_layout(patches);
    OutputFiles files;
    // Points into files, so the entries must stay where they are while more are opened.
    std::vector<TextFile *> written;
    Json image_docs = Json::array();
    for (const AttributeImages &a : images) {
        Json doc{{"attribute", a.kind->name}, {"components", a.kind->components}};
        // For PNG files a texel t from 0 to 1 stands for min + t * extent: with min -1 and extent
        // 4, 0.5 means 1.
        doc["normalization"] = Json{{"min", floats_json(a.range.min)}, {"extent", floats_json(a.range.extent)}};
        doc["normalized"] = is_png(o.format);
        Json names = Json::array();
        if (o.images) {
            const std::size_t count = o.atlas ? 1 : patches;
            for (std::size_t k = 0; k < count; ++k) {
                const std::string name = image_file_name(out, o, patches, k, *a.kind);
                TextFile &file = files.open(name, input_path);
                put_bytes(file, encode_image(o.atlas ? atlas_of(a.patches, layout) : a.patches[k], o.format, a.range));
                written.push_back(&file);
                // Names without the directory, so the JSON stays right when the files are moved
                // together.
                names.push_back(std::filesystem::path(name).filename().string());
            }
        }
        doc["files"] = names;
        image_docs.push_back(doc);
    }
    if (picture) {
        TextFile &file = files.open(out + "-preview.png", input_path);
        put_bytes(file, picture->png());
        written.push_back(&file);
    }
    if (o.json) {
        TextFile &file = files.open(out + ".json", input_path);
        // Taken before the JSON is written, because the figure goes into it; it covers the
        // encoding of images and preview, not the commit.
        r.seconds.emplace_back("write", seconds_since(start));
        Json doc{{"sarnix", "gim"}, {"source", r.source}, {"format", r.format}};
        doc["input"] = Json{{"vertices", r.input.vertices}, {"faces", r.input.faces},
                            {"normals", computed_normals ? "computed" : "from the file"}};
        doc["settings"] = Json{{"cutter", cutter_name(static_cast<SXenum>(r.settings.cutter))},
                               {"method", method_name(static_cast<SXenum>(r.settings.method))},
                               {"resolution", r.settings.resolution},
                               {"sampler", o.sampler == SX_SAMPLER_OPENGL ? "opengl" : "software"}};
        doc["image_format"] = format_name(o.format);
        doc["size"] = o.size;
        doc["patches"] = patches;
        if (o.atlas) doc["atlas"] = Json{{"columns", layout.columns}, {"rows", layout.rows}, {"tile", o.size}};
        doc["row_order"] = "the first row holds v = 0, texel (x, y) the value at (x, y) / (size - 1)";
        doc["images"] = image_docs;
        if (position != images.end())
            doc["reconstruction"] = Json{{"hausdorff", error.hausdorff}, {"rms", error.rms},
                                         {"psnr_db", figure_json(error.psnr)}, {"diagonal", error.diagonal},
                                         {"relative_to", "the diagonal of the input's bounding box"}};
        doc["stretch"] = Json{{"max", figure_json(r.overall.max)}, {"rms", figure_json(r.overall.rms)},
                              {"combined", figure_json(r.overall.combined)}};
        doc["folded_triangles"] = r.faults.folded;
        doc["zero_area_triangles"] = r.faults.degenerate;
        if (picture) doc["preview"] = std::filesystem::path(out + "-preview.png").filename().string();
        Json seconds = Json::object();
        for (const auto &[stage, value] : r.seconds) seconds[stage] = value;
        doc["seconds"] = seconds;
        file.put(doc.dump(2));
        file.put("\n");
        written.push_back(&file);
    }
    // Comes after every file has been filled: an exception in the steps above leaves before
    // anything is committed.
    files.commit();

    // Files are written for a faulty map too; the exit code tells it apart.
    const int status = r.faults.any() ? exit_faulty_map : exit_ok;
    if (r.faults.any()) warn_about_faults(r);
    // Quiet drops the summary but not the warning about faults above.
    if (o.param.quiet) return status;
    std::string names, sizes;
    for (const TextFile *f : written) {
        names += (names.empty() ? "" : ", ") + f->path;
        sizes += (sizes.empty() ? "" : ", ") + size_text(f->bytes);
    }
    // Up to 6 files are named with their sizes; beyond that the line reads like 8 files under
    // bunny*.
    if (written.size() > 6) names = std::to_string(written.size()) + " files under " + out + "*";
    // The error is relative to the box diagonal, so it is printed as a percentage: 0.0012 shows as
    // 0.12%. The text stays empty without position images.
    char quality[160] = "";
    if (position != images.end())
        std::snprintf(quality, sizeof quality, "; %d x %d texels, error hausdorff %.3g%%, rms %.3g%%, psnr %s dB",
                      o.size, o.size, 100 * error.hausdorff, 100 * error.rms, figure_text(error.psnr, 1).c_str());
    const std::string wrote = "wrote " + names + (written.size() > 6 ? "" : " (" + sizes + ")");
    warn_skipped(r);
    if (o.param.summary_on_one_line) {
        print_figures(r, quality + std::string("; ") + wrote);
    } else {
        print_figures(r, quality);
        std::printf("%s\n", wrote.c_str());
    }
    return status;
}

// Returns the encoded picture. The argument what picks the content: mesh draws the surface
// unmapped, gim the geometry images, any other value the mesh with its cut.
std::vector<std::uint8_t> render_mesh_picture(const MeshData &file_mesh, const std::string &source, const std::string &what,
                                              const std::string &view, const GimOptions &o, int pixels)
{
    MeshData mesh = file_mesh;
    if (mesh.normals.empty()) mesh.normals = vertex_normals(mesh);
    Picture picture(pixels, 1, "sarnix render");
    float low[3], high[3];
    bounding_box(mesh.positions, low, high);
    const Camera camera = make_camera(view, low, high);
    if (what == "mesh") {
        // Drawing the plain surface needs just a described mesh, so no cut or map is computed.
        Session session;
        describe_mesh(session, mesh, source);
        picture.set_panel(0, camera, true);
        picture.draw_mesh(session);
        return picture.png();
    }
    std::vector<AttributeImages> images;
    // Position and normal are sampled whatever o.attributes says; for the other pictures images
    // stays empty and the sampler only draws.
    if (what == "gim") images = {{&kind_of(Attribute::position), {}, {}}, {&kind_of(Attribute::normal), {}, {}}};
    ProgressLine line{make_progress(o.param.quiet)};
    // The picture has a single panel, number 0; -1 keeps the sampler from drawing the other kind.
    Sampler sampler(o, images, &picture, what == "gim" ? Panels{-1, 0} : Panels{0, -1}, camera, line.progress);
    run_param(mesh, source, o.param, line.progress,
              [&sampler](Session &s, const ComponentResult &c, RunResult &result) { sampler(s, c, result); });
    return picture.png();
}
