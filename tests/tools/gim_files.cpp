/*
 * Loads PNG, PFM and OpenEXR files into flat sample arrays that a test can index by column, row
 * and channel. A failure that a reader detects comes back as text in the result's problem field,
 * so callers look there before they use the sizes or the samples. PNG decoding is left to libpng,
 * while the two float formats are loaded whole and taken apart byte by byte. Both float readers
 * end with the top row first and interleaved channels, whatever order the file has.
 */
#include "gim_files.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace {

// A file that cannot be opened gives an empty vector, which the header checks of both callers then
// report as a problem.
std::vector<unsigned char> bytes_of(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Picture read_png(const std::filesystem::path &path)
{
    Picture p;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        p.problem = "cannot open";
        return p;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error callbacks were given, so when libpng rejects the header in png_read_info it jumps
    // back here, and this branch has to release the read struct and the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        p.problem = "libpng failed";
        return p;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    p.width = static_cast<int>(png_get_image_width(png, info));
    p.height = static_cast<int>(png_get_image_height(png, info));
    p.channels = png_get_channels(png, info);
    p.bits = png_get_bit_depth(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<unsigned char> data(row_bytes * p.height);
    std::vector<png_bytep> rows(p.height);
    for (int y = 0; y < p.height; ++y) rows[y] = &data[y * row_bytes];
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    const std::size_t count = static_cast<std::size_t>(p.width) * p.height * p.channels;
    p.samples.resize(count);
    // PNG stores 16-bit samples high byte first: the bytes 0x12 0x34 become 0x1234, or 4660.
    for (std::size_t i = 0; i < count; ++i)
        p.samples[i] = p.bits == 16 ? static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]) : data[i];
    return p;
}

Floats read_pfm(const std::filesystem::path &path)
{
    Floats f;
    const std::vector<unsigned char> bytes = bytes_of(path);
    std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    char kind = 0;
    double scale = 0;
    int used = 0;
    // sscanf does not count %n, so a full match returns 4. A negative scale marks little-endian
    // data, hence the refusal of zero and above.
    if (std::sscanf(head.c_str(), "P%c %d %d %lf%n", &kind, &f.width, &f.height, &scale, &used) != 4 || scale >= 0) {
        f.problem = "bad header";
        return f;
    }
    f.channels = kind == 'F' ? 3 : 1;
    // One whitespace byte separates the scale from the data. For "PF\n4 2\n-1.0\n" used is 11 and
    // start 12, a row has 12 floats, and the file must be 12 + 12 * 2 * 4 = 108 bytes long.
    const std::size_t row = static_cast<std::size_t>(f.width) * f.channels, start = used + 1;
    if (bytes.size() != start + row * f.height * 4) {
        f.problem = "size does not match the header";
        return f;
    }
    f.values.resize(row * f.height);
    // The file's rows run bottom to top.
    for (int y = 0; y < f.height; ++y)
        std::memcpy(&f.values[(f.height - 1 - y) * row], &bytes[start + y * row * 4], row * 4);
    return f;
}

Floats read_exr(const std::filesystem::path &path)
{
    Floats f;
    const std::vector<unsigned char> b = bytes_of(path);
    // Reading past the end gives 0 instead of failing; memcpy is used because the offsets need not
    // be aligned.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        if (at + 4 <= b.size()) std::memcpy(&v, &b[at], 4);
        return v;
    };
    if (b.size() < 8 || u32(0) != 20000630 || (u32(4) & 0xff) != 2) {
        f.problem = "not a scanline OpenEXR file";
        return f;
    }
    std::size_t at = 8;
    auto text = [&] {
        std::string s;
        while (at < b.size() && b[at]) s += static_cast<char>(b[at++]);
        ++at;
        return s;
    };
    std::vector<std::string> channels;
    int compression = -1, x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    // An attribute is a name, a type, a size and a value, and an empty name ends the header.
    // Stepping by size passes over attributes not handled here.
    while (at < b.size() && b[at]) {
        const std::string name = text(), type = text();
        const std::uint32_t size = u32(at);
        at += 4;
        if (name == "channels") {
            std::size_t c = at;
            while (b[c]) {
                std::string channel;
                while (b[c]) channel += static_cast<char>(b[c++]);
                if (u32(c + 1) != 2) f.problem = "a channel is not float";
                channels.push_back(channel);
                // Past the name lie its terminator and 16 bytes: pixel type, linear flag with
                // padding, and two sampling rates.
                c += 17;
            }
        } else if (name == "compression") {
            compression = b[at];
        } else if (name == "dataWindow") {
            x0 = static_cast<int>(u32(at));
            y0 = static_cast<int>(u32(at + 4));
            x1 = static_cast<int>(u32(at + 8));
            y1 = static_cast<int>(u32(at + 12));
        }
        at += size;
    }
    ++at;
    if (compression != 0) f.problem = "compressed";
    if (!f.problem.empty()) return f;
    f.width = x1 - x0 + 1;
    f.height = y1 - y0 + 1;
    f.channels = static_cast<int>(channels.size());
    // NaN marks samples that no chunk fills, and it compares unequal to any expected value.
    f.values.assign(static_cast<std::size_t>(f.width) * f.height * f.channels, NAN);
    static const std::map<std::string, int> place = {{"R", 0}, {"G", 1}, {"B", 2}, {"A", 3}, {"Y", 0}};
    for (int line = 0; line < f.height; ++line) {
        std::size_t chunk = 0;
        std::memcpy(&chunk, &b[at + 8 * line], 8);
        const int y = static_cast<int>(u32(chunk)) - y0;
        if (chunk + 8 > b.size() || u32(chunk + 4) != static_cast<std::uint32_t>(f.width * f.channels * 4) || y < 0 || y >= f.height) {
            f.problem = "bad line " + std::to_string(line);
            return f;
        }
        std::size_t p = chunk + 8;
        // A line holds all of one channel before the next, so p runs straight on while place picks
        // the interleaved slot.
        for (const std::string &channel : channels)
            for (int x = 0; x < f.width; ++x, p += 4)
                std::memcpy(&f.values[(static_cast<std::size_t>(y) * f.width + x) * f.channels + place.at(channel)], &b[p], 4);
    }
    return f;
}
