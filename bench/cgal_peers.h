// The CGAL side of the comparisons: the same arrays built into CGAL::Surface_mesh, an estimate
// of its memory, and its fixed-border parameterizations onto the square. Header-only, and
// empty unless CGAL was found.
#pragma once

#ifdef SARNIX_HAVE_CGAL

#ifndef CGAL_EIGEN3_ENABLED
#define CGAL_EIGEN3_ENABLED
#endif

#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_parameterization/Discrete_conformal_map_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/Error_code.h>
#include <CGAL/Surface_mesh_parameterization/Mean_value_coordinates_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/Square_border_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>

#include <bit>
#include <cstddef>
#include <vector>

namespace cgal_peer {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;
using Point2 = Kernel::Point_2;
using SurfaceMesh = CGAL::Surface_mesh<Point>;
using VertexIndex = SurfaceMesh::Vertex_index;
using HalfedgeIndex = SurfaceMesh::Halfedge_index;
using FaceIndex = SurfaceMesh::Face_index;
using UvMap = SurfaceMesh::Property_map<VertexIndex, Point2>;

// Adds the vertices (3 floats each, with a normal property when normals is not null) and the
// triangles in input order, as a host would with add_vertex and add_face. False when CGAL
// refuses a face.
inline bool build(SurfaceMesh &mesh, const float *positions, size_t vertices, const unsigned *indices,
                  size_t triangles, const float *normals)
{
    std::vector<VertexIndex> vertex(vertices);
    for (size_t v = 0; v < vertices; ++v)
        vertex[v] = mesh.add_vertex(Point(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]));
    if (normals) {
        auto normal = mesh.add_property_map<VertexIndex, Vector>("v:normal").first;
        for (size_t v = 0; v < vertices; ++v)
            normal[vertex[v]] = Vector(normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]);
    }
    for (size_t t = 0; t < triangles; ++t) {
        const unsigned *c = indices + 3 * t;
        if (mesh.add_face(vertex[c[0]], vertex[c[1]], vertex[c[2]]) == SurfaceMesh::null_face())
            return false;
    }
    return true;
}

// Bytes of the mesh's property arrays: the connectivity records, the points, the normals if
// present, and the bit vectors of removal flags. `payload` counts the elements; `capacity`
// the std::vector capacities that growth by push_back from empty leaves (the next power of
// two of each count).
struct Memory {
    double payload;
    double capacity;
};

inline Memory memory(const SurfaceMesh &mesh, bool normals)
{
    struct Array {
        size_t count;
        double bytes;  // per element
    };
    size_t v = mesh.number_of_vertices(), h = mesh.number_of_halfedges(), e = mesh.number_of_edges(),
           f = mesh.number_of_faces();
    const double flag = 1.0 / 8.0;
    const Array arrays[] = {
        {v, sizeof(HalfedgeIndex)},                                 // v:connectivity
        {v, sizeof(Point)},                                         // v:point
        {v, flag},                                                  // v:removed
        {normals ? v : 0, sizeof(Vector)},                          // v:normal
        {h, sizeof(FaceIndex) + sizeof(VertexIndex) + 2 * sizeof(HalfedgeIndex)},  // h:connectivity
        {e, flag},                                                  // e:removed
        {f, sizeof(HalfedgeIndex)},                                 // f:connectivity
        {f, flag},                                                  // f:removed
    };
    Memory total{0.0, 0.0};
    for (const Array &array : arrays) {
        total.payload += array.bytes * static_cast<double>(array.count);
        total.capacity += array.bytes * static_cast<double>(array.count ? std::bit_ceil(array.count) : 0);
    }
    return total;
}

// A halfedge on the mesh's border, or null_halfedge when it has none.
inline HalfedgeIndex border_halfedge(const SurfaceMesh &mesh)
{
    for (HalfedgeIndex h : mesh.halfedges())
        if (mesh.is_border(h))
            return h;
    return SurfaceMesh::null_halfedge();
}

using Border = CGAL::Surface_mesh_parameterization::Square_border_arc_length_parameterizer_3<SurfaceMesh>;
using MeanValue = CGAL::Surface_mesh_parameterization::Mean_value_coordinates_parameterizer_3<SurfaceMesh, Border>;
using Conformal = CGAL::Surface_mesh_parameterization::Discrete_conformal_map_parameterizer_3<SurfaceMesh, Border>;

// Maps the mesh onto the unit square with the parameterizer's default solver. With corners
// (four border vertices) those go to the square's corners; without, the border parameterizer
// picks them by arc length.
template <class Parameterizer>
CGAL::Surface_mesh_parameterization::Error_code parameterize(SurfaceMesh &mesh, HalfedgeIndex border,
                                                             const VertexIndex *corners, UvMap uv)
{
    Border square = corners ? Border(corners[0], corners[1], corners[2], corners[3]) : Border();
    return CGAL::Surface_mesh_parameterization::parameterize(mesh, Parameterizer(square), border, uv);
}

} // namespace cgal_peer

#endif
