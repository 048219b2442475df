/*
 * Paints filled triangles, lines and rectangle outlines into an in-memory RGB buffer and encodes
 * the picture for embedding. The drawing methods all end in put, which drops pixels outside the
 * canvas, so shapes may stick out over its edges. Later drawing overwrites earlier drawing without
 * blending, so the order of calls decides what stays visible. png reads the buffer as it stands,
 * deflates it with zlib and frames it in chunks with a length and a checksum; base64 turns such
 * bytes into text.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <zlib.h>

namespace {

// Most significant byte first, the order PNG uses for its integers: 258 becomes the bytes 0, 0, 1,
// 2.
void put_u32(std::string &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers the type and the data, hence the
// joined body. The type must have four characters, as that many are read.
void put_chunk(std::string &out, const char *type, const std::string &data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
}

}  // namespace

// The first character is stepped over unread. The casts keep the low 8 bits of each shift:
// "#1a2b3c" gives 0x1A, then 0x1A2B cut to 0x2B, then 0x3C.
Rgb parse_colour(const char *hex)
{
    const unsigned long value = std::strtoul(hex + 1, nullptr, 16);
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Canvas::Canvas(int width, int height, Rgb background)
    : width_(width), height_(height), pixels_(3 * static_cast<std::size_t>(width) * height)
{
    for (std::size_t i = 0; i < pixels_.size(); i += 3) {
        pixels_[i] = background.r;
        pixels_[i + 1] = background.g;
        pixels_[i + 2] = background.b;
    }
}

void Canvas::put(int x, int y, Rgb colour)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t *p = &pixels_[3 * (static_cast<std::size_t>(y) * width_ + x)];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

void Canvas::fill_triangle(const double x[3], const double y[3], Rgb colour)
{
    // Twice the signed area; its sign tells which way round the corners run.
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    // This comes before the area test, so a triangle collapsed to a line or point still leaves its
    // one pixel.
    put(static_cast<int>(std::floor((x[0] + x[1] + x[2]) / 3)), static_cast<int>(std::floor((y[0] + y[1] + y[2]) / 3)),
        colour);
    if (area == 0.0 || !std::isfinite(area)) return;
    // The bounding box is cut to the canvas; for a triangle wholly outside it, a range comes out
    // empty and the loops do nothing.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))));
    const int x1 = std::min(width_ - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))));
    const int y1 = std::min(height_ - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))));
    // Multiplying the edge tests by this makes both corner orders give values >= 0 inside.
    const double sign = area > 0 ? 1.0 : -1.0;
    for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px) {
            const double cx = px + 0.5, cy = py + 0.5;
            bool inside = true;
            for (int k = 0; k < 3 && inside; ++k) {
                const int a = k, b = (k + 1) % 3;
                // A centre exactly on an edge counts as inside, so two triangles sharing that edge
                // leave no gap; the later one keeps the pixel.
                inside = sign * ((x[b] - x[a]) * (cy - y[a]) - (cx - x[a]) * (y[b] - y[a])) >= 0;
            }
            if (inside) put(px, py, colour);
        }
}

void Canvas::draw_line(double x0, double y0, double x1, double y1, double width, Rgb colour)
{
    const double length = std::hypot(x1 - x0, y1 - y0);
    // Two samples per pixel of length leave no holes in the line. At least one step keeps the
    // division by steps defined when both ends coincide.
    const int steps = std::max(1, static_cast<int>(std::ceil(length * 2)));
    // Each sample stamps a square of 2 * reach + 1 pixels: width 1 gives reach 0 and one pixel,
    // width 3 gives reach 1 and a 3 x 3 square.
    const int reach = std::max(0, static_cast<int>(std::lround(width / 2 - 0.5)));
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const int cx = static_cast<int>(std::floor(x0 + t * (x1 - x0))), cy = static_cast<int>(std::floor(y0 + t * (y1 - y0)));
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) put(cx + dx, cy + dy, colour);
    }
}

void Canvas::outline_rect(double x, double y, double w, double h, Rgb colour)
{
    draw_line(x, y, x + w, y, 1, colour);
    draw_line(x + w, y, x + w, y + h, 1, colour);
    draw_line(x + w, y + h, x, y + h, 1, colour);
    draw_line(x, y + h, x, y, 1, colour);
}

std::string Canvas::png() const
{
    // Every row starts with its filter byte, 0: the layout's flat areas compress well as they are.
    std::string rows;
    rows.reserve((3 * static_cast<std::size_t>(width_) + 1) * height_);
    for (int y = 0; y < height_; ++y) {
        rows.push_back('\0');
        rows.append(reinterpret_cast<const char *>(&pixels_[3 * static_cast<std::size_t>(y) * width_]),
                    3 * static_cast<std::size_t>(width_));
    }
    uLongf packed_size = compressBound(rows.size());
    std::string packed(packed_size, '\0');
    // packed_size goes in as the buffer's capacity and comes back as the bytes written, so the
    // string must be cut to it afterwards.
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packed_size, reinterpret_cast<const Bytef *>(rows.data()),
                  rows.size(), 6) != Z_OK)
        throw std::bad_alloc();  // with a buffer of compressBound's size only memory can fail it
    packed.resize(packed_size);
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width_));
    put_u32(header, static_cast<std::uint32_t>(height_));
    // The explicit length is needed because the literal holds zero bytes, at which a plain
    // conversion would stop.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, the standard filters, no interlace
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", "");
    return out;
}

std::string base64(const std::string &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Bytes past the end read as 0, so the last group can be shifted like a full one. The
        // single byte "M" (0x4D) gives the digits 19 and 16, "TQ", and then two '=' as padding.
        auto byte = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) : 0u; };
        const unsigned word = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        text += digits[(word >> 18) & 63];
        text += digits[(word >> 12) & 63];
        text += left > 1 ? digits[(word >> 6) & 63] : '=';
        text += left > 2 ? digits[word & 63] : '=';
    }
    return text;
}
