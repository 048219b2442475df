// Triangle meshes generated in code for the tests.
#pragma once

#include <vector>

struct TestMesh {
    std::vector<float> positions;  // 3 floats per vertex
    std::vector<unsigned> indices;  // 3 per triangle, counter-clockwise seen from outside
    unsigned vertex_count() const { return static_cast<unsigned>(positions.size() / 3); }
    int index_count() const { return static_cast<int>(indices.size()); }
    int triangle_count() const { return static_cast<int>(indices.size() / 3); }
    // Positions repeated per corner, for non-indexed construction.
    std::vector<float> corner_positions() const;
};

// A flat n x m grid of quads (two triangles each) over [0,1]^2 at z = 0: a disk with one boundary loop.
TestMesh make_grid(int n, int m);
// The unit right triangle (0,0,0), (1,0,0), (0,1,0).
TestMesh make_single_triangle();
// The unit square as two triangles sharing its diagonal.
TestMesh make_two_triangles();
// The closed surface of two triangles on the same three vertices, back to back: every vertex
// has degree 2.
TestMesh make_pillow();
// The closed unit cube [0,1]^3: 8 vertices, 12 triangles.
TestMesh make_cube();
// A closed unit sphere: the icosahedron, each triangle split into four `levels` times.
TestMesh make_icosphere(int levels);
// A closed torus of n x m quads (genus 1), radii 1 and 0.25 around the z axis.
TestMesh make_torus(int n, int m);
// An open cylinder of n x m quads around the z axis (radius 1, height 1): genus 0 with two
// boundary loops.
TestMesh make_open_cylinder(int n, int m);
// A closed surface of the given genus: the boundary of a (2g+1) x 3 x 1 slab of unit cubes with
// g square holes through it.
TestMesh make_holed_slab(int genus);
// A 5 x 5 grid with two interior quads removed: a disk with two holes (three boundary loops).
TestMesh make_perforated_grid();
// Every triangle split into k x k at the k-th points of its edges, points on a shared edge
// shared; with onto_sphere every vertex is moved onto the unit sphere afterwards.
TestMesh make_subdivided(const TestMesh &input, int k, bool onto_sphere);
// An irregular triangulation of a curved disk: the Delaunay triangulation of about `points`
// random points (one per cell of a square lattice) inside an ellipse with semi-axes 1 and 0.75
// and of points along it, lifted onto a smooth height field. Vertices and triangles in the
// order the lattice is swept.
TestMesh make_random_disk(int points, unsigned seed);
// The same surface with its vertices and triangles in random order and each triangle's corners
// rotated at random.
TestMesh make_shuffled(const TestMesh &input, unsigned seed);
// Every vertex moved in a random direction by up to `amount` times the mean length of its edges.
void jitter_vertices(TestMesh *mesh, float amount, unsigned seed);
// Three triangles sharing one edge.
TestMesh make_edge_fan();
// Two triangles touching in a single vertex.
TestMesh make_bowtie();
// Two closed tetrahedra sharing one vertex: two closed fans at that vertex.
TestMesh make_tetrahedra_touching();
// A 2 x 2 grid whose last triangle is given in the opposite orientation.
TestMesh make_flipped_grid();
// A 4 x 2 grid over [0,1]^2 whose left and right halves carry their own unit-square coordinates
// (2 floats per vertex, into uv): the coordinates jump along x = 0.5.
void make_two_halves(TestMesh *m, std::vector<float> *uv);
