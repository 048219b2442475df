// `sarnix render` of a gim run's JSON: the geometry images read back from their files.
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "gim.h"
#include "image_files.h"
#include "mesh_data.h"
#include "picture.h"

namespace {

using Json = nlohmann::json;

// Complaints about what the JSON says leave through here as a ToolError with exit_input. It never
// returns, so the code after a failed check can rely on what was checked.
[[noreturn]] void bad_json(const std::string &path, const std::string &why)
{
    throw ToolError{exit_input, path + ": " + why};
}

// The patches' images of one attribute, cut out of the atlas when there is one; empty when the
// run wrote none of that attribute.
std::vector<FloatImage> patch_images(const std::string &path, const Json &doc, const char *attribute)
{
    // File names in the JSON are taken relative to the JSON's own directory, not the working
    // directory; an absolute name replaces that directory.
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    for (const Json &entry : doc.at("images")) {
        // The first entry of the attribute decides the result, since each path below it returns or
        // throws.
        if (entry.at("attribute") != attribute) continue;
        // Minimum 0 and extent 1 in all four components stand for no rescaling; a normalized entry
        // replaces them with its stored range.
        ValueRange range{{0, 0, 0, 0}, {1, 1, 1, 1}};
        if (entry.at("normalized").get<bool>())
            range = {entry.at("normalization").at("min").get<std::vector<float>>(),
                     entry.at("normalization").at("extent").get<std::vector<float>>()};
        std::vector<FloatImage> images;
        for (const Json &name : entry.at("files")) images.push_back(read_image_file((dir / name.get<std::string>()).string(), range));
        // An entry without files is an error, unlike an absent attribute, and the check guarantees
        // that images[0] exists below.
        if (images.empty()) bad_json(path, std::string("names no ") + attribute + " image files (the run wrote no images)");
        const int size = doc.at("size").get<int>(), patches = doc.at("patches").get<int>();
        if (!doc.contains("atlas")) {
            for (const FloatImage &image : images)
                if (image.width != size || image.height != size) bad_json(path, "an image file is not of the size the JSON gives");
            return images;
        }
        const int columns = doc.at("atlas").at("columns").get<int>();
        const FloatImage &atlas = images[0];
        // The rows are rounded up: 5 patches in 2 columns need (5 + 1) / 2 = 3 rows. Testing
        // columns first keeps the division from seeing zero, and the size test keeps the tile
        // reads below inside the atlas.
        if (columns < 1 || atlas.width < columns * size || atlas.height < ((patches + columns - 1) / columns) * size)
            bad_json(path, "the atlas is smaller than its layout");
        std::vector<FloatImage> tiles;
        for (int k = 0; k < patches; ++k) {
            FloatImage tile{size, size, atlas.components, {}};
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    // Tiles run row by row: with 3 columns, patch 4 is in column 1, row 1, so its
                    // texels start at (size, size).
                    const float *from = atlas.texel((k % columns) * size + x, (k / columns) * size + y);
                    tile.texels.insert(tile.texels.end(), from, from + atlas.components);
                }
            tiles.push_back(std::move(tile));
        }
        return tiles;
    }
    // The caller decides what absence means: it is fatal for positions, while missing normals only
    // turn off the lighting.
    return {};
}

}  // namespace

std::vector<std::uint8_t> render_gim_json(const std::string &path, const std::string &view, int pixels)
{
    std::ifstream in(path);
    if (!in) throw ToolError{exit_input, path + ": cannot be opened"};
    // With exceptions off, a syntax error gives a discarded value, which the next test reports
    // along with documents of another kind.
    const Json doc = Json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.value("sarnix", "") != "gim")
        bad_json(path, "is not the JSON of a sarnix gim run");
    std::vector<FloatImage> positions, normals;
    // A missing key or a wrong type throws Json::exception, reworded below; a ToolError from
    // patch_images passes through with its own message.
    try {
        positions = patch_images(path, doc, "position");
        normals = patch_images(path, doc, "normal");
    } catch (const Json::exception &e) {
        bad_json(path, std::string("lacks what the geometry images need (") + e.what() + ")");
    }
    if (positions.empty()) bad_json(path, "has no position images (the run was given --attribs without position)");
    for (const FloatImage &image : positions)
        if (image.components < 3) bad_json(path, "a position image has fewer than 3 components");
    std::vector<float> points;
    // The step is the component count, so a 4-component image is read at 0, 4, 8 and only its
    // first three values enter the box.
    for (const FloatImage &image : positions)
        for (std::size_t i = 0; i + 2 < image.texels.size(); i += image.components)
            points.insert(points.end(), &image.texels[i], &image.texels[i] + 3);
    float low[3], high[3];
    bounding_box(points, low, high);
    Picture picture(pixels, 1, "sarnix render");
    Session session;
    picture.set_panel(0, make_camera(view, low, high), true);
    // Lighting needs a normal image for each position image, since they are paired by index.
    const bool lit = normals.size() == positions.size();
    SXuint ids[2] = {0, 0};
    sxGenImages(2, ids);
    for (std::size_t k = 0; k < positions.size(); ++k) {
        // A null second source ends the inner loop early, so no normal image is attached when
        // unlit.
        FloatImage *sources[2] = {&positions[k], lit ? &normals[k] : nullptr};
        const SXuint slots[2] = {slot_position, slot_normal};
        for (int a = 0; a < 2 && sources[a]; ++a) {
            sxBindImage(ids[a]);
            sxImageExternalData(sources[a]->width, sources[a]->height, sources[a]->components, SX_FLOAT, sources[a]->texels.data());
            sxAttribImage(slots[a], ids[a]);
        }
        picture.draw_geometry_image(session, lit);
    }
    return picture.png();
}
