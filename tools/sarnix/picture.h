// Shaded pictures of meshes, cuts and geometry images, drawn by the library into an offscreen
// framebuffer, side by side in panels.
#pragma once

#include <string>
#include <vector>

#include "library.h"
#include "offscreen_gl.h"

// Where the surface is seen from: a rotation and the sphere around the bounding box it frames.
struct Camera {
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // rows: the picture's right, up, towards the viewer
    double centre[3] = {0, 0, 0};
    double radius = 1.0;
};

// The names of --view: front, back, left, right, top, bottom, iso.
const std::vector<std::string> &view_names();
// The box around points of 3 floats each.
void bounding_box(const std::vector<float> &points, float low[3], float high[3]);

Camera make_camera(const std::string &view, const float aabb_min[3], const float aabb_max[3]);

class Picture {
  public:
    // `panels` side by side, each panel_size pixels square.
    Picture(int panel_size, int panels, const std::string &purpose, const std::string &advice = "");
    // Sets up the view and light of the panel, the panel cleared first when asked (a surface
    // drawn in parts is not).
    void set_panel(int panel, const Camera &camera, bool clear);
    // The bound mesh (or its active patch), lit, in the surface colour.
    void draw_mesh(Session &session);
    // The patch boundaries of the bound mesh, as dark red lines over the surface.
    void draw_cut(Session &session);
    // The geometry image of the position slot's image, lit by the normal slot's when it has one.
    void draw_geometry_image(Session &session, bool with_normals);
    std::vector<std::uint8_t> png() const;

  private:
    void check(Session &session, const char *what);
    OffscreenGL gl_;
    int panel_size_;
};
