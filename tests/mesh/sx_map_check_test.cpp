/*
 * Lays one cut grid out in the parameter plane in several ways and checks the orientation and the
 * counts of folded and collapsed faces for each. A case only overwrites the coordinates of the
 * parameter vertices, so the same cut serves them all. The totals from patch_map_faults are then
 * compared with a face-by-face count by face_is_faulty, which has to agree.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/param_test_support.h"
#include "sx_map_check.h"

namespace {

struct MapCheck : ParamTest {
    // Gives every parameter vertex of the only patch the coordinates map(x, y) of its position.
    void set_coordinates(const std::function<void(double, double, double *, double *)> &map)
    {
        // The coordinates depend on the position alone, so parameter vertices of the same mesh
        // vertex get equal values.
        ring_for_each(patch()->params, [&](ParamVertex *q) { map(q->vertex->position[0], q->vertex->position[1], &q->u, &q->v); });
    }
};

TEST_F(MapCheck, CountsFoldsAndCollapsesInDoubleAndFloat)
{
    struct Case {
        const char *name;
        std::function<void(double, double, double *, double *)> map;
        int orientation;
        bool folds;            // some faces fold, in double and float alike
        bool all_degenerate;   // in double
        bool all_degenerate_float;
    };
    // The grid cells are 0.25 wide. Moving the centre from (0.5, 0.5) to (0.9, 0.6) carries it
    // past neighbours at 0.75, which turns some of its triangles over. In the last case, floats
    // near 0.5 are about 6e-8 apart, so offsets of 1e-10 vanish in float but stay distinct in
    // double.
    const Case cases[] = {
        {"identity", [](double x, double y, double *u, double *v) { *u = x, *v = y; }, 1, false, false, false},
        {"mirrored", [](double x, double y, double *u, double *v) { *u = 1.0 - x, *v = y; }, -1, false, false, false},
        {"centre pushed out",
         [](double x, double y, double *u, double *v) {
             bool centre = x == 0.5 && y == 0.5;
             *u = centre ? 0.9 : x, *v = centre ? 0.6 : y;
         },
         1, true, false, false},
        {"mirrored, centre pushed out",
         [](double x, double y, double *u, double *v) {
             bool centre = x == 0.5 && y == 0.5;
             *u = centre ? 0.1 : 1.0 - x, *v = centre ? 0.6 : y;
         },
         -1, true, false, false},
        {"collinear", [](double x, double, double *u, double *v) { *u = x, *v = 0.0; }, 1, false, true, true},
        // Distinct in double, one point as floats.
        {"below float precision",
         [](double x, double y, double *u, double *v) { *u = 0.5 + 1e-10 * x, *v = 0.5 + 1e-10 * y; }, 1, false,
         false, true},
    };
    load_cut(make_grid(4, 4));
    uint32_t faces = patch()->num_faces;
    for (const Case &c : cases) {
        set_coordinates(c.map);
        EXPECT_EQ(param_orientation(patch()), c.orientation) << c.name;
        MapFaults f = patch_map_faults(patch());
        if (c.folds) {
            EXPECT_GT(f.folded, 0u) << c.name;
            // Folds are counted against the orientation of the patch, so the folded faces have to
            // be the minority.
            EXPECT_LT(f.folded, faces / 2) << c.name;
            EXPECT_EQ(f.folded_float, f.folded) << c.name;
        } else {
            EXPECT_EQ(f.folded, 0u) << c.name;
            EXPECT_EQ(f.folded_float, 0u) << c.name;
        }
        EXPECT_EQ(f.degenerate, c.all_degenerate ? faces : 0u) << c.name;
        EXPECT_EQ(f.degenerate_float, c.all_degenerate_float ? faces : 0u) << c.name;
        // Faulty covers folds and collapses in float. In these cases no face is both, so the two
        // can be added. Below float precision every face is faulty although none is degenerate in
        // double.
        EXPECT_EQ(f.faulty, f.folded + (c.all_degenerate_float ? faces : 0u)) << c.name;
        uint32_t faulty = 0;
        // The predicate takes the orientation as an argument, so a mirrored layout without folds
        // has no faulty faces.
        patch_for_each_face(patch(), [&](Face *face) { faulty += face_is_faulty(face, c.orientation); });
        EXPECT_EQ(faulty, f.faulty) << c.name;
    }
}

} // namespace
