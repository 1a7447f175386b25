// A sphere shot in three rows all round, generated in code, through the
// whole tiled engine: its own analysis, match graph, checks and alignment.
// Every pair is clean (one centre of projection, a textured sphere), so
// every photo belongs, where the generator put it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "EnlargedPhotos.h"
#include "SyntheticViews.h"
#include "TiledEngineFixture.h"

namespace {

// Three rows of 16: with fewer photos a row (12) the flat check of the
// pairs still found every photo placed one way.
constexpr int kPerRow = 16, kWidth = 800, kHeight = 532;
constexpr double kFocal = 667.0;
// How far (degrees) a photo's turn may be from the generator's.
constexpr double kTurnTolerance = 0.1;

struct SphereCase {
    int lens;
    SurfaceKind surface;
};

std::string Name(const SphereCase& c) {
    return std::string(c.surface == SurfaceCylinder ? "cylinder" : "sphere") + "_lens" +
           std::to_string(c.lens);
}

class TiledSphereRowsTest : public ::testing::TestWithParam<SphereCase> {
protected:
    static void SetUpTestSuite() {
        truth = Synthetic::SphereRows(kFocal, kPerRow);
        for (const TiledImagePose& pose : truth)
            photos.push_back(Synthetic::SphereView(pose, kWidth, kHeight));
    }
    static void TearDownTestSuite() {
        ReleaseElementVector(photos);
        truth.clear();
    }
    void SetUp() override {
        previous = g_pDibManager;
        g_pDibManager = &manager;
    }
    void TearDown() override { g_pDibManager = previous; }

    static std::vector<TiledImagePose> truth;
    static std::vector<PanoramaLib::IPanoElement*> photos;
    CDibManager manager;
    PanoramaLib::IDibManager* previous = nullptr;
};

std::vector<TiledImagePose> TiledSphereRowsTest::truth;
std::vector<PanoramaLib::IPanoElement*> TiledSphereRowsTest::photos;

TEST_P(TiledSphereRowsTest, EveryPhotoIsPlacedWhereItWasTaken) {
    if (EnlargedPhotos::kUnderSanitizer)
        GTEST_SKIP() << "the generated sphere is left to the plain build";
    const SphereCase& c = GetParam();
    CFreeThreading threads;
    TiledTest::Engine engine;
    engine.Init(&threads, nullptr, nullptr);
    HVPanoramaOptions o;
    engine.GetOptions(&o);
    o.lensCompensation = static_cast<std::uint8_t>(c.lens);
    o.surfaceKind = c.surface;
    o.autoCrop = 0;
    engine.SetOptions(&o);
    ASSERT_TRUE(engine.Build(photos, nullptr, 0, 0, 0));
    EXPECT_EQ(engine.GetBuildReport()->status, 1);
    std::vector<std::int32_t> order = engine.PlacementOrder();
    std::sort(order.begin(), order.end());
    std::string missing;
    for (std::int32_t i = 0, k = 0; i < std::int32_t(truth.size()); ++i) {
        if (k < std::int32_t(order.size()) && order[std::size_t(k)] == i)
            ++k;
        else
            missing += " " + std::to_string(i);
    }
    ASSERT_EQ(order.size(), truth.size()) << "left out:" << missing;
    for (int i = 1; i < static_cast<int>(truth.size()); ++i)
        EXPECT_LT(Synthetic::RelativeTurnError(engine.Poses(), truth, i), kTurnTolerance) << "photo " << i;
}

INSTANTIATE_TEST_SUITE_P(ThreeRows, TiledSphereRowsTest,
                         ::testing::Values(SphereCase{1, SurfaceSphere}, SphereCase{0, SurfaceCylinder}),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
