// Larger surfaces generated in code, shaped like the meshes users bring: closed bodies with
// long protrusions, thin knotted tubes, several handles, disks with holes. Every generator can
// turn its triangulation irregular (random edge flips and vertex jitter) and number vertices
// and triangles in random order, as scanned and converted meshes come.
#pragma once

#include <cstdint>
#include <vector>

#include "support/test_meshes.h"

// How far a generated triangulation departs from its regular construction.
struct Irregularity {
    uint32_t seed = 1;
    double flip_fraction = 0.5;   // share of the edges tried for a random flip
    double jitter = 0.3;          // vertex moves within the tangent plane, in local edge lengths
    bool shuffle = true;          // random vertex order, triangle order and first corner
};

// A closed genus-0 body: a rounded cube with one tube on each of the first `tubes` (1 to 6)
// faces, tube k `lengths[k]` tube radii long, smoothed by `levels` Catmull-Clark steps (4 give
// about 50k to 70k triangles).
TestMesh make_tubed_sphere(int tubes, const std::vector<double> &lengths, int levels, const Irregularity &irregular);

// A closed tube of radius `radius` around the (p, q) torus knot on a torus of radii 1 and 0.4,
// with `rings` cross-sections of `around` vertices.
TestMesh make_torus_knot(int p, int q, double radius, int rings, int around, const Irregularity &irregular);

// The closed genus-3 slab of make_holed_slab, every triangle split into k x k.
TestMesh make_genus3_slab(int k, const Irregularity &irregular);

// An n x n grid over the unit square with three round holes, bent into a low dome: genus 0
// with four boundary loops.
TestMesh make_disk_with_three_holes(int n, const Irregularity &irregular);

// Applies the flips, the jitter and the shuffle to a manifold triangle mesh; edges on the
// boundary and at creases keep their place.
void make_irregular(TestMesh &mesh, const Irregularity &irregular);

// Six times the signed volume of a closed mesh: positive when its triangles face outwards.
double signed_volume6(const TestMesh &mesh);
