// The comparison of two builds' placements of one set (bench/
// PlacementCompare.h) on a drawn sweep: a row of photos at one zoom and a
// row of wider ones below, as the second build of an enlarged copy could
// place them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "PlacementCompare.h"

namespace {

using PlacementCompare::Placed;

// Twenty photos in a row, one reference width each, and six wide photos
// (2.5 widths) under them.
std::vector<Placed> Sweep() {
    std::vector<Placed> photos;
    for (int i = 0; i < 20; ++i)
        photos.push_back({i, 0.8 * i, 0.0, 1.0});
    for (int i = 0; i < 6; ++i)
        photos.push_back({20 + i, 2.6 * i, 0.6, 2.5});
    return photos;
}

std::vector<int> MovedOf(const std::vector<Placed>& second) {
    std::vector<int> out;
    for (const auto& m : PlacementCompare::Compare(Sweep(), second).moved)
        out.push_back(m.photo);
    return out;
}

TEST(PlacementCompareTest, TellsAPhotoPlacedApartFromTheSameArrangementDrawnLarger) {
    struct Case {
        const char* what;
        std::function<void(Placed&)> change;
        std::vector<int> moved;
    };
    const std::vector<Case> cases = {
        // Another reference and a chain drawn 2 % larger: the same arrangement.
        {"scaled and shifted",
         [](Placed& p) { p.x = 1.02 * p.x - 3.1, p.y = 1.02 * p.y + 0.2, p.width *= 1.02; },
         {}},
        // A long chain bends slowly: neighbours move together.
        {"slow drift", [](Placed& p) { p.y += 0.001 * p.x * p.x; }, {}},
        // Scale errors of a few per cent between sizes are no fault.
        {"wide photo 6 % narrower",
         [](Placed& p) {
             if (p.photo == 21)
                 p.width *= 0.94;
         },
         {}},
        // A wide photo placed by a near tree: drawn far narrower.
        {"wide photo drawn at 0.75",
         [](Placed& p) {
             if (p.photo == 21)
                 p.width *= 0.75;
         },
         {21}},
        // Or put a third of its width beside its neighbours.
        {"wide photo shifted",
         [](Placed& p) {
             if (p.photo == 20)
                 p.x -= 0.3 * 2.5, p.y -= 0.1;
         },
         {20}},
        {"row photo shifted",
         [](Placed& p) {
             if (p.photo == 7)
                 p.y += 0.15;
         },
         {7}},
    };
    for (const Case& c : cases) {
        std::vector<Placed> second = Sweep();
        for (Placed& p : second)
            c.change(p);
        EXPECT_EQ(MovedOf(second), c.moved) << c.what;
    }
}

TEST(PlacementCompareTest, ListsPhotosPlacedByOneBuildOnly) {
    std::vector<Placed> second = Sweep();
    second.erase(second.begin() + 3);
    second.push_back({30, 5.0, 0.3, 0.8});
    const PlacementCompare::Result r = PlacementCompare::Compare(Sweep(), second);
    EXPECT_EQ(r.compared, Sweep().size() - 1);
    EXPECT_EQ(r.onlyFirst, std::vector<int>{3});
    EXPECT_EQ(r.onlySecond, std::vector<int>{30});
    EXPECT_TRUE(r.moved.empty());
}

}  // namespace
