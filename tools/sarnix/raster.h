// A small RGB canvas for pictures too detailed to stay vectors, and its PNG encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    std::uint8_t r, g, b;
};

// "#rrggbb" as a colour.
Rgb parse_colour(const char *hex);

class Canvas {
  public:
    Canvas(int width, int height, Rgb background);
    int width() const { return width_; }
    int height() const { return height_; }
    // Fills the pixels whose centres lie in the triangle (corners in pixels), and at least the
    // pixel of its centroid, so that triangles smaller than a pixel still show.
    void fill_triangle(const double x[3], const double y[3], Rgb colour);
    // A line of about the given width in pixels.
    void draw_line(double x0, double y0, double x1, double y1, double width, Rgb colour);
    void outline_rect(double x, double y, double w, double h, Rgb colour);
    // The canvas as a PNG file (8-bit RGB, compressed).
    std::string png() const;

  private:
    void put(int x, int y, Rgb colour);
    int width_, height_;
    std::vector<std::uint8_t> pixels_;  // 3 bytes per pixel, rows from the top
};

// Base64 text of the bytes, as a data URI takes it.
std::string base64(const std::string &bytes);
