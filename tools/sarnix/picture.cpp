/*
 * Has the library draw shaded views into one offscreen framebuffer divided into square panels, and
 * returns the whole as a PNG. A caller frames a bounding box with make_camera, aims at a panel
 * with set_panel, calls one or more draw methods, and takes png at the end. Viewport, matrices,
 * light position and depth test are OpenGL state that set_panel leaves in force, so the draw
 * methods rely on it having run. Each draw method clears the session's log first, so check blames
 * it only for its own errors.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>

#include <GL/gl.h>

#include "image_files.h"
#include "mesh_data.h"

namespace {

constexpr float background[3] = {1.0f, 1.0f, 1.0f};

// A rotation from yaw about the up axis and pitch about the right axis, in degrees.
Camera turned(double yaw, double pitch)
{
    const double pi = std::acos(-1.0);
    const double a = yaw * pi / 180, b = pitch * pi / 180;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    // Yaw turns the surface under the camera, then pitch tips the camera up to look down on it.
    Camera c;
    const double r[9] = {ca, 0, -sa, sa * sb, cb, ca * sb, sa * cb, -sb, ca * cb};
    std::copy(r, r + 9, c.rotation);
    return c;
}

}  // namespace

const std::vector<std::string> &view_names()
{
    // Each name here except "front" needs its own branch in make_camera; one without a branch is
    // drawn from the front.
    static const std::vector<std::string> names = {"front", "back", "left", "right", "top", "bottom", "iso"};
    return names;
}

void bounding_box(const std::vector<float> &points, float low[3], float high[3])
{
    for (int c = 0; c < 3; ++c) {
        low[c] = points.empty() ? 0.0f : INFINITY;
        high[c] = points.empty() ? 0.0f : -INFINITY;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The coordinates lie as x, y, z, x, ..., so i % 3 picks the axis: points[4] is the y of
        // the second point.
        low[i % 3] = std::min(low[i % 3], points[i]);
        high[i % 3] = std::max(high[i % 3], points[i]);
    }
}

Camera make_camera(const std::string &view, const float aabb_min[3], const float aabb_max[3])
{
    Camera c = view == "back"     ? turned(180, 0)
               : view == "left"   ? turned(90, 0)
               : view == "right"  ? turned(-90, 0)
               : view == "top"    ? turned(0, 90)
               : view == "bottom" ? turned(0, -90)
               : view == "iso"    ? turned(-35, 30)
                                  : turned(0, 0);
    double diagonal = 0;
    for (int k = 0; k < 3; ++k) {
        c.centre[k] = 0.5 * (double(aabb_min[k]) + aabb_max[k]);
        diagonal += std::pow(double(aabb_max[k]) - aabb_min[k], 2);
    }
    // Half the diagonal, so the box fits whichever way it is turned: a 2 x 2 x 2 box gives
    // sqrt(12) / 2 = 1.73. A box that is a single point gets 1, as a radius of 0 would leave Ortho
    // an empty volume.
    c.radius = diagonal > 0 ? 0.5 * std::sqrt(diagonal) : 1.0;
    return c;
}

Picture::Picture(int panel_size, int panels, const std::string &purpose, const std::string &advice)
    : gl_(panel_size * panels, panel_size, purpose, advice), panel_size_(panel_size)
{
}

void Picture::set_panel(int panel, const Camera &camera, bool clear)
{
    const GLFunctions &g = gl_.gl();
    g.Viewport(panel * panel_size_, 0, panel_size_, panel_size_);
    if (clear) {
        // The scissor keeps the clear inside the panel.
        g.Scissor(panel * panel_size_, 0, panel_size_, panel_size_);
        g.Enable(GL_SCISSOR_TEST);
        g.ClearColor(background[0], background[1], background[2], 1.0f);
        g.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        g.Disable(GL_SCISSOR_TEST);
    }
    g.MatrixMode(GL_PROJECTION);
    g.LoadIdentity();
    const double r = camera.radius * 1.05;
    // The matrix below puts the box's centre at the eye, so the near plane has to be negative to
    // keep the part of the surface behind the eye.
    g.Ortho(-r, r, -r, r, -4 * r, 4 * r);
    g.MatrixMode(GL_MODELVIEW);
    g.LoadIdentity();
    const float light[4] = {0.3f, 0.5f, 1.0f, 0.0f};  // from over the viewer's shoulder, in eye space
    const float ambient[4] = {0.25f, 0.25f, 0.25f, 1.0f};
    // OpenGL transforms a light position by the modelview matrix of the moment. Set while that is
    // the identity, the light stays fixed to the viewer; after LoadMatrixd it would turn with the
    // surface.
    g.Lightfv(GL_LIGHT0, GL_POSITION, light);
    g.Lightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    const double *m = camera.rotation;
    // OpenGL stores matrices by columns, so the rotation is written transposed. The last column
    // becomes -R * centre, which moves the box's centre to the origin.
    double matrix[16] = {m[0], m[3], m[6], 0, m[1], m[4], m[7], 0, m[2], m[5], m[8], 0, 0, 0, 0, 1};
    for (int row = 0; row < 3; ++row)
        matrix[12 + row] = -(m[3 * row] * camera.centre[0] + m[3 * row + 1] * camera.centre[1] + m[3 * row + 2] * camera.centre[2]);
    g.LoadMatrixd(matrix);
    g.Enable(GL_DEPTH_TEST);
    g.DepthFunc(GL_LEQUAL);
}

void Picture::check(Session &session, const char *what)
{
    if (!session.log.count) return;
    const std::string errors = session.log.texts();
    session.log.clear();
    throw ToolError{session.log.has(SX_UNSUPPORTED_OPERATION) ? exit_no_opengl : exit_internal,
                    std::string("the library could not draw ") + what + ": " + errors};
}

namespace {

// Two-sided lighting of a surface of the given colour, whatever its normals' lengths.
void light_surface(const GLFunctions &g, float red, float green, float blue)
{
    g.Enable(GL_LIGHTING);
    g.Enable(GL_LIGHT0);
    g.Enable(GL_NORMALIZE);
    g.LightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    g.ColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    g.Enable(GL_COLOR_MATERIAL);
    g.Color3f(red, green, blue);
}

} // namespace

void Picture::draw_mesh(Session &session)
{
    const GLFunctions &g = gl_.gl();
    session.log.clear();
    light_surface(g, 0.62f, 0.70f, 0.82f);
    g.Enable(GL_POLYGON_OFFSET_FILL);
    // Pushes the filled triangles slightly back in depth, so that cut lines drawn later along
    // their edges are not partly hidden by them.
    g.PolygonOffset(1.0f, 1.0f);
    sxGLAttribRenderParameteri(slot_position, SX_GL_RENDER_SEMANTIC, SX_GL_VERTEX);
    sxGLAttribRenderParameteri(slot_normal, SX_GL_RENDER_SEMANTIC, SX_GL_NORMAL);
    sxGLDrawMesh();
    g.Disable(GL_POLYGON_OFFSET_FILL);
    g.Disable(GL_LIGHTING);
    check(session, "the mesh");
}

void Picture::draw_cut(Session &session)
{
    const GLFunctions &g = gl_.gl();
    session.log.clear();
    g.Disable(GL_LIGHTING);
    g.Color3f(0.75f, 0.08f, 0.08f);
    g.LineWidth(2.0f);
    sxGLDrawCut();
    check(session, "the cut");
}

void Picture::draw_geometry_image(Session &session, bool with_normals)
{
    const GLFunctions &g = gl_.gl();
    session.log.clear();
    light_surface(g, 0.85f, 0.66f, 0.45f);
    sxGLAttribRenderParameteri(slot_position, SX_GL_RENDER_SEMANTIC, SX_GL_VERTEX);
    // 0 takes back the normal role that draw_mesh may have given the slot.
    sxGLAttribRenderParameteri(slot_normal, SX_GL_RENDER_SEMANTIC, with_normals ? SX_GL_NORMAL : 0);
    sxGLDrawTESSEL();
    g.Disable(GL_LIGHTING);
    check(session, "the geometry image");
}

std::vector<std::uint8_t> Picture::png() const
{
    return encode_rgb_png(gl_.width(), gl_.height(), gl_.read_rgb());
}
