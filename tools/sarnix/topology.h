// Counts and defects of a triangle mesh given as indices, computed by the tool itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh_data.h"

struct Topology {
    std::size_t vertices = 0;        // vertices used by a face
    std::size_t edges = 0;
    std::size_t faces = 0;
    std::size_t boundary_edges = 0;  // edges used by one face
    std::size_t boundary_loops = 0;
    std::size_t components = 0;
    long genus = 0;                  // summed over components, by Euler's formula
    std::size_t crowded_edges = 0;   // edges of more than two faces
    std::size_t flipped_edges = 0;   // edges two faces run through in the same direction
    std::size_t pinched_vertices = 0;  // vertices whose faces form more than one fan
    std::size_t degenerate_faces = 0;  // faces with a corner repeated
};

Topology analyze_topology(std::size_t vertex_count, const std::vector<std::uint32_t> &indices);

// The component of every triangle, numbered from 0 in the order of each component's first
// triangle; vertices are shared through the indices. Sets *count to the number of components.
std::vector<std::uint32_t> triangle_components(std::size_t vertex_count, const std::vector<std::uint32_t> &indices,
                                               std::size_t *count);

// The indices of the mesh with vertices at bitwise equal positions merged, as the library welds them.
std::vector<std::uint32_t> weld_by_position(const MeshData &mesh, std::size_t *welded_count);

// Why a mesh with these figures is not a manifold surface, or an empty string when it is one.
std::string manifold_problem(const Topology &topology);
