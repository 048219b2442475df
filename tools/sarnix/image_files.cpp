/*
 * Turns float images into PNG, PFM or OpenEXR bytes in memory and reads such files back into float
 * images. PNG holds integers, so its encoder maps each component through a ValueRange to 0..1 and
 * its reader needs the same range to undo that; the other two formats store the floats themselves
 * and ignore the range. The PFM and OpenEXR readers are counterparts of the encoders here and
 * depend on their exact layout, so a change to one side must be made on the other. Failures leave
 * as ToolError.
 */
#include "image_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <png.h>

#include "mesh_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void append_bytes(Bytes &out, const void *data, std::size_t size)
{
    const std::size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}

template <typename T>
void append_value(Bytes &out, T value)
{
    append_bytes(out, &value, sizeof value);  // OpenEXR and PFM (scale -1) are little-endian, as this machine
}

// Copies the terminating zero as well, since OpenEXR ends its header strings with one.
void append_text(Bytes &out, const std::string &text)
{
    append_bytes(out, text.c_str(), text.size() + 1);
}

// libpng reports failures by longjmp: no object with a destructor may live in the frames it
// jumps over, so the encoder keeps its state in plain records.
struct PngSink {
    // Belongs to the caller of write_png_rows, outside the frames a longjmp skips.
    Bytes *out;
    bool failed;
};

// Growing the vector can throw, and an exception must not travel through libpng's C frames. It is
// caught and noted here, and png_error is called only after the handler has ended, so the jump
// does not leave a live exception behind.
extern "C" void png_append(png_structp png, png_bytep data, png_size_t size)
{
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    try {
        sink->out->insert(sink->out->end(), data, data + size);
    } catch (...) {
        sink->failed = true;
    }
    if (sink->failed) png_error(png, "out of memory");
}

// The sink is memory, so there is nothing to flush; the callback is given so that libpng does not
// use its own for a FILE.
extern "C" void png_flush_nothing(png_structp) {}

// Returns false on failure, when `out` may hold part of a file; both callers then throw and drop
// it. The row pointers must stay valid until this returns.
bool write_png_rows(Bytes &out, int width, int height, int bits, int colour_type, png_bytep *rows)
{
    PngSink sink{&out, false};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A libpng error in the calls below comes back here as a nonzero setjmp, so this branch cleans
    // up for them as well as for a failed info struct.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, png_append, png_flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits, colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Geometry images are large and smooth: a light zlib level writes them about twice as fast
    // as the default for files under a tenth larger.
    png_set_compression_level(png, 3);
    png_set_rows(png, info, rows);
    // PNG stores 16-bit samples big-endian; the rows hold them in the machine's order.
    png_write_png(png, info, bits == 16 ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return !sink.failed;
}

// PNG's two-channel type is grey with alpha, so two components are stored as RGB with a third
// channel of zeros.
int png_channels(int components) { return components == 2 ? 3 : components; }

int png_colour_type(int channels)
{
    switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 4: return PNG_COLOR_TYPE_RGBA;
    default: return PNG_COLOR_TYPE_RGB;
    }
}

// Only one of `wide` and `narrow` gets any size, depending on `bits`, which must be 16 or 8.
Bytes encode_png(const FloatImage &image, int bits, const ValueRange &range)
{
    const int channels = png_channels(image.components);
    const double top = bits == 16 ? 65535.0 : 255.0;
    const std::size_t row_values = static_cast<std::size_t>(image.width) * channels;
    std::vector<std::uint16_t> wide(bits == 16 ? row_values * image.height : 0);
    std::vector<std::uint8_t> narrow(bits == 8 ? row_values * image.height : 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < channels; ++c) {
                double stored = 0.0;
                if (c < image.components) {
                    // A constant component has extent 0; dividing by 1 instead gives t = 0, and
                    // the reader's low + 0 restores the constant.
                    const double extent = range.extent[c] > 0.0f ? range.extent[c] : 1.0;
                    // With min -1 and extent 2, the value 0 gives t = 0.5 and at 16 bits 32767.5,
                    // stored as 32768; reading it back gives about 0.000015.
                    const double t = (image.texel(x, y)[c] - range.min[c]) / extent;
                    // NaN passes through clamp unchanged and has no defined integer conversion, so
                    // it is stored as 0.
                    stored = std::isnan(t) ? 0.0 : std::round(std::clamp(t, 0.0, 1.0) * top);
                }
                const std::size_t at = static_cast<std::size_t>(y) * row_values + static_cast<std::size_t>(x) * channels + c;
                if (bits == 16) wide[at] = static_cast<std::uint16_t>(stored);
                else narrow[at] = static_cast<std::uint8_t>(stored);
            }
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[y] = bits == 16 ? reinterpret_cast<png_bytep>(&wide[y * row_values]) : &narrow[y * row_values];
    Bytes out;
    if (!write_png_rows(out, image.width, image.height, bits, png_colour_type(channels), rows.data()))
        throw ToolError{exit_internal, "the PNG library could not encode an image"};
    return out;
}

// Rows bottom to top, little-endian as the negative scale says.
Bytes encode_pfm(const FloatImage &image)
{
    // PFM has one or three channels only: two components gain a zero third, and a fourth is left
    // out.
    const int channels = image.components == 1 ? 1 : 3;
    Bytes out;
    const std::string header = std::string(channels == 1 ? "Pf" : "PF") + "\n" + std::to_string(image.width) + " " +
                               std::to_string(image.height) + "\n-1.0\n";
    append_bytes(out, header.data(), header.size());
    for (int y = image.height - 1; y >= 0; --y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < channels; ++c) append_value(out, c < image.components ? image.texel(x, y)[c] : 0.0f);
    return out;
}

// The channel names in the order OpenEXR wants them, sorted, each with its component.
std::vector<std::pair<std::string, int>> exr_channels(int components)
{
    // The first index is the component count minus one, so the count must be 1 to 4. Sorting RGB
    // gives B, G, R with components 2, 1, 0.
    static const char *names[4][4] = {{"Y"}, {"R", "G"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
    std::vector<std::pair<std::string, int>> channels;
    for (int c = 0; c < components; ++c) channels.emplace_back(names[components - 1][c], c);
    std::sort(channels.begin(), channels.end());
    return channels;
}

// Writes name, type, byte size and value. An array binds by reference and keeps its full size, so
// the four integers of a box write 16 bytes.
template <typename T>
void exr_attribute(Bytes &out, const char *name, const char *type, const T &value)
{
    append_text(out, name);
    append_text(out, type);
    append_value<std::int32_t>(out, sizeof value);
    append_bytes(out, &value, sizeof value);
}

// An uncompressed scanline OpenEXR file of 32-bit float channels.
Bytes encode_exr(const FloatImage &image)
{
    Bytes out;
    append_value<std::uint32_t>(out, 20000630);  // the magic number
    append_value<std::uint32_t>(out, 2);         // version 2, single-part scanline
    const auto channels = exr_channels(image.components);
    // Built apart from `out` because its byte size has to be written before it.
    Bytes list;
    for (const auto &[name, component] : channels) {
        append_text(list, name);
        append_value<std::int32_t>(list, 2);  // FLOAT
        append_value<std::uint32_t>(list, 0);  // pLinear and reserved
        // The x and y sampling steps: the channel has a value at every pixel.
        append_value<std::int32_t>(list, 1);
        append_value<std::int32_t>(list, 1);
    }
    list.push_back(0);
    append_text(out, "channels");
    append_text(out, "chlist");
    append_value<std::int32_t>(out, static_cast<std::int32_t>(list.size()));
    out.insert(out.end(), list.begin(), list.end());
    exr_attribute(out, "compression", "compression", std::uint8_t{0});
    // Both corners are inclusive, hence the -1; the reader adds it back.
    const std::int32_t box[4] = {0, 0, image.width - 1, image.height - 1};
    exr_attribute(out, "dataWindow", "box2i", box);
    exr_attribute(out, "displayWindow", "box2i", box);
    exr_attribute(out, "lineOrder", "lineOrder", std::uint8_t{0});
    exr_attribute(out, "pixelAspectRatio", "float", 1.0f);
    const float centre[2] = {0.0f, 0.0f};
    exr_attribute(out, "screenWindowCenter", "v2f", centre);
    exr_attribute(out, "screenWindowWidth", "float", 1.0f);
    // An empty attribute name ends the header.
    out.push_back(0);
    const std::size_t line_bytes = static_cast<std::size_t>(image.width) * channels.size() * sizeof(float);
    // Taken before the offset table is appended, so the table's own 8 bytes per line are added
    // here.
    const std::size_t first_line = out.size() + sizeof(std::uint64_t) * image.height;
    // A block is 8 bytes of line number and size, then the data: 257 pixels of 3 channels take
    // 3084 bytes, so blocks start 3092 apart.
    for (int y = 0; y < image.height; ++y) append_value<std::uint64_t>(out, first_line + y * (8 + line_bytes));
    for (int y = 0; y < image.height; ++y) {
        append_value<std::int32_t>(out, y);
        append_value<std::int32_t>(out, static_cast<std::int32_t>(line_bytes));
        // Within a line each channel is stored as a whole run, not interleaved by pixel.
        for (const auto &[name, component] : channels)
            for (int x = 0; x < image.width; ++x) append_value(out, image.texel(x, y)[component]);
    }
    return out;
}

[[noreturn]] void unreadable(const std::string &path, const std::string &why)
{
    throw ToolError{exit_input, path + ": cannot be read as an image the tool wrote (" + why + ")"};
}

Bytes file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError{exit_input, path + ": cannot be opened (" + std::strerror(errno) + ")"};
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses libpng's simplified API, which reports errors by return value and message, so C++ objects
// can live here without the setjmp care of the writer.
FloatImage read_png(const std::string &path, const ValueRange &range)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    const Bytes bytes = file_bytes(path);
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) unreadable(path, png.message);
    // The linear flag marks 16-bit samples, two bytes each; otherwise they are single bytes.
    const bool wide = (png.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    FloatImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.components = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(png.format));
    std::vector<std::uint16_t> samples(PNG_IMAGE_SIZE(png) / (wide ? 2 : 1));
    std::vector<std::uint8_t> narrow(wide ? 0 : PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, wide ? static_cast<void *>(samples.data()) : narrow.data(), 0, nullptr))
        unreadable(path, png.message);
    // Widened to 16 bits so that one loop below serves both depths.
    if (!wide) samples.assign(narrow.begin(), narrow.end());
    const double top = wide ? 65535.0 : 255.0;
    image.texels.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t c = i % image.components;
        // Channels past the end of the range, such as the padding of a two-component image, are
        // read as plain 0..1.
        const float low = c < range.min.size() ? range.min[c] : 0.0f;
        const float extent = c < range.extent.size() ? range.extent[c] : 1.0f;
        image.texels[i] = static_cast<float>(low + extent * (samples[i] / top));
    }
    return image;
}

FloatImage read_pfm(const std::string &path, const Bytes &bytes)
{
    int width = 0, height = 0, used = 0;
    char kind = 0;
    double scale = 0;
    std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    // %n is not counted in sscanf's result, so 4 means the letter, both sizes and the scale were
    // read. A scale that is not negative means big-endian data and is refused.
    if (std::sscanf(head.c_str(), "P%c %d %d %lf%n", &kind, &width, &height, &scale, &used) != 4 || (kind != 'F' && kind != 'f') ||
        width < 1 || height < 1 || scale >= 0)
        unreadable(path, "not a little-endian PFM");
    FloatImage image{width, height, kind == 'F' ? 3 : 1, {}};
    // One whitespace byte follows the scale: "PF\n257 257\n-1.0\n" gives used = 15, so the samples
    // start at byte 16.
    const std::size_t start = static_cast<std::size_t>(used) + 1;
    const std::size_t count = static_cast<std::size_t>(width) * height * image.components;
    if (bytes.size() < start + count * sizeof(float)) unreadable(path, "the file ends early");
    image.texels.resize(count);
    const std::size_t row = static_cast<std::size_t>(width) * image.components;
    // The file's first row is the bottom one, so row 0 goes to height - 1.
    for (int y = 0; y < height; ++y)
        std::memcpy(&image.texels[(height - 1 - y) * row], &bytes[start + y * row * sizeof(float)], row * sizeof(float));
    return image;
}

// Reads back only what encode_exr writes: uncompressed float channels.
FloatImage read_exr(const std::string &path, const Bytes &bytes)
{
    // The attributes start after the 4-byte magic number and the 4-byte version.
    std::size_t at = 8;
    auto text = [&]() {
        std::string s;
        while (at < bytes.size() && bytes[at]) s += static_cast<char>(bytes[at++]);
        ++at;
        return s;
    };
    // Gives 0 where the four bytes would run past the end of the file.
    auto integer = [&](std::size_t where) {
        std::int32_t v = 0;
        if (where + 4 <= bytes.size()) std::memcpy(&v, &bytes[where], 4);
        return v;
    };
    std::vector<std::string> names;
    int width = 0, height = 0;
    bool compressed = false;
    while (at < bytes.size() && bytes[at]) {
        const std::string name = text(), type = text();
        const std::int32_t size = integer(at);
        at += 4;
        // A negative size must be caught before the cast, which would make it enormous.
        if (size < 0 || at + static_cast<std::size_t>(size) > bytes.size()) unreadable(path, "broken header");
        if (name == "channels") {
            std::size_t c = at;
            while (c < at + size && bytes[c]) {
                std::string channel;
                while (c < at + size && bytes[c]) channel += static_cast<char>(bytes[c++]);
                // `c` stands on the zero that ends the name, so the pixel type is one byte on.
                if (integer(c + 1) != 2) unreadable(path, "channel " + channel + " is not 32-bit float");
                names.push_back(channel);
                // Skips that zero and four 4-byte fields: type, reserved, x and y sampling.
                c += 17;
            }
        } else if (name == "compression") {
            compressed = bytes[at] != 0;
        } else if (name == "dataWindow") {
            width = integer(at + 8) - integer(at) + 1;
            height = integer(at + 12) - integer(at + 4) + 1;
        }
        at += static_cast<std::size_t>(size);
    }
    if (compressed) unreadable(path, "compressed OpenEXR");
    if (names.empty() || names.size() > 4 || width < 1 || height < 1) unreadable(path, "no image in the header");
    FloatImage image{width, height, static_cast<int>(names.size()), {}};
    image.texels.resize(static_cast<std::size_t>(width) * height * names.size());
    // Only the number of names decides the order: three channels are read as runs of B, G and R
    // into components 2, 1 and 0, whatever the file calls them.
    const auto order = exr_channels(image.components);
    // Steps over the header's closing zero and the offset table, which is not used: the blocks are
    // read one after another.
    at += 1 + 8 * static_cast<std::size_t>(height);
    for (int line = 0; line < height; ++line) {
        const std::int32_t y = integer(at);
        at += 8;
        // The line number comes from the file and picks the row to write, so it is checked before
        // use.
        if (y < 0 || y >= height || at + static_cast<std::size_t>(width) * names.size() * 4 > bytes.size())
            unreadable(path, "the file ends early");
        for (const auto &[name, component] : order)
            for (int x = 0; x < width; ++x, at += 4) std::memcpy(image.texel(x, y) + component, &bytes[at], 4);
    }
    return image;
}

}  // namespace

const char *image_extension(ImageFormat format)
{
    switch (format) {
    case ImageFormat::exr: return ".exr";
    case ImageFormat::pfm: return ".pfm";
    default: return ".png";
    }
}

std::vector<std::uint8_t> encode_image(const FloatImage &image, ImageFormat format, const ValueRange &range)
{
    switch (format) {
    case ImageFormat::png16: return encode_png(image, 16, range);
    case ImageFormat::png8: return encode_png(image, 8, range);
    case ImageFormat::exr: return encode_exr(image);
    case ImageFormat::pfm: return encode_pfm(image);
    }
    // Reached only by a value outside the enumeration.
    return {};
}

// `rgb` must hold width * height * 3 bytes, rows from top to bottom. The const_cast is there
// because libpng's row type is not const.
std::vector<std::uint8_t> encode_rgb_png(int width, int height, const std::vector<std::uint8_t> &rgb)
{
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(&rgb[static_cast<std::size_t>(y) * width * 3]);
    Bytes out;
    if (!write_png_rows(out, width, height, 8, PNG_COLOR_TYPE_RGB, rows.data()))
        throw ToolError{exit_internal, "the PNG library could not encode a picture"};
    return out;
}

FloatImage read_image_file(const std::string &path, const ValueRange &range)
{
    // The comparison is case-sensitive, so ".PNG" is refused. The range matters only for PNG.
    const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    if (ext == ".png") return read_png(path, range);
    const Bytes bytes = file_bytes(path);
    if (ext == ".pfm") return read_pfm(path, bytes);
    if (ext == ".exr") return read_exr(path, bytes);
    unreadable(path, "not .png, .pfm or .exr");
}
