// Projection surfaces: geometry (bounds, output sizes, focal for a size) and
// rendering (scale, crop, weights, gain, cancel, threads, ground truth).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DibManager.h"
#include "ExposureGains.h"
#include "LensModel.h"
#include "RecordingCallbacks.h"
#include "Surfaces.h"
#include "SyntheticViews.h"
#include "TestData.h"
#include "ThreadPool.h"

using OrvexBase::Rect;
using Synthetic::Pose;

namespace {

constexpr double kPi = 3.141592653589793;

// Opens the protected bounds so that output sizes can be checked on their own.
template <class Base>
struct Probe : Base {
    void SetBounds(double lonMin, double lonMax, double hMin, double hMax, double F) {
        this->lonMin = lonMin;
        this->lonMax = lonMax;
        this->hMin = hMin;
        this->hMax = hMax;
        this->pose.focal = F;
        this->ComputeOutputSize();
    }
    void SetFocal(double F) {
        this->pose.focal = F;
        this->ComputeOutputSize();
    }
};

class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = g_pDibManager;
        g_pDibManager = &manager;
    }
    void TearDown() override {
        for (auto* e : photos)
            e->Release();
        g_pDibManager = previous;
        g_nLensModel = 1;
    }

    // A textured in-memory photo (no file, so it is never unloaded).
    CPanoElement* MakePhoto(int width, int height, int seed = 0) {
        auto* e = new CPanoElement(0);
        e->CreateImage(true, width, height, true);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = e->GetBits() + static_cast<std::ptrdiff_t>(y) * e->GetStride();
            for (int x = 0; x < width; ++x) {
                row[3 * x] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + seed) * 0.05));
                row[3 * x + 1] = static_cast<std::uint8_t>(128 + 100 * std::cos(y * 0.07));
                row[3 * x + 2] = static_cast<std::uint8_t>((x * 3 + y * 5 + seed) & 255);
            }
        }
        photos.push_back(e);
        return e;
    }

    CDibManager manager;
    PanoramaLib::IDibManager* previous = nullptr;
    std::vector<CPanoElement*> photos;
};

TEST(SurfaceGeometryTest, OutputSizesFollowTheBounds) {
    Probe<CSphericalSurface> sphere;
    sphere.SetBounds(-150, 150, -30, 30, 1000);
    EXPECT_EQ(sphere.OutputWidth(), 5236);
    EXPECT_EQ(sphere.OutputHeight(), 1047);

    Probe<CCylindricalSurface> cylinder;
    cylinder.SetBounds(-150, 150, -0.25, 0.5, 1000);  // heights, not angles
    EXPECT_EQ(cylinder.OutputWidth(), 5236);
    EXPECT_EQ(cylinder.OutputHeight(), 750);

    // The cylinder's heights are no angles and stay as they are; the
    // sphere's latitudes turn from radians into degrees.
    double lo = -0.25, hi = 0.5;
    cylinder.ConvertElevationBounds(lo, hi);
    EXPECT_EQ(lo, -0.25);
    EXPECT_EQ(hi, 0.5);
    lo = -kPi / 6;
    hi = kPi;
    sphere.ConvertElevationBounds(lo, hi);
    EXPECT_NEAR(lo, -30, 1e-12);
    EXPECT_EQ(hi, -180);
}

TEST(SurfaceGeometryTest, FocalForPixelsMakesTheShorterSideThatLong) {
    Probe<CSphericalSurface> sphere;
    sphere.SetBounds(-150, 150, -30, 30, 1000);
    sphere.SetFocal(sphere.FocalForPixels(480));
    EXPECT_EQ(sphere.OutputHeight(), 480);
    Probe<CCylindricalSurface> cylinder;
    cylinder.SetBounds(-20, 20, -0.8, 0.8, 1000);  // higher than wide
    ASSERT_GT(cylinder.OutputHeight(), cylinder.OutputWidth());
    cylinder.SetFocal(cylinder.FocalForPixels(480));
    EXPECT_EQ(cylinder.OutputWidth(), 480);
}

TEST(SurfaceGeometryTest, UnusableOutputSizesBecomeEmpty) {
    Probe<CCylindricalSurface> cylinder;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double lonMin, lonMax, hMin, hMax, F;
    } cases[] = {{-180, 180, -1e6, 1e6, 1000},  {-180, 180, -1, 1, 1e9},
                 {-180, 180, -1, inf, 1000},    {-180, 180, -1, std::nan(""), 1000},
                 {-180, 180, -0.7, 0.7, 10500},  // 65973 columns, one side over the cap
                 {-180, 180, -30, 30, 1500}};    // 90000 rows
    for (const auto& k : cases) {
        cylinder.SetBounds(k.lonMin, k.lonMax, k.hMin, k.hMax, k.F);
        EXPECT_EQ(cylinder.OutputWidth(), 0);
        EXPECT_EQ(cylinder.OutputHeight(), 0);
    }
}

// Fifty-six photos enlarged twenty times make about 59500 x 13500 pixels,
// well past 2^29: every size the image store holds passes, sized only.
TEST(SurfaceGeometryTest, OutputsAsLargeAsTheImageStoreHoldsPass) {
    Probe<CCylindricalSurface> cylinder;
    const struct {
        double hMin, hMax, F;
        int width, height;
    } cases[] = {
        {-0.7, 0.7, 9470, 59502, 13258}, {-20, 20, 1500, 9425, 60000}, {-0.99, 0.99, 10430, 65534, 20651}};
    for (const auto& k : cases) {
        cylinder.SetBounds(-180, 180, k.hMin, k.hMax, k.F);
        EXPECT_EQ(cylinder.OutputWidth(), k.width) << k.F;
        EXPECT_EQ(cylinder.OutputHeight(), k.height) << k.F;
    }
    Probe<CSphericalSurface> sphere;
    sphere.SetBounds(-180, 180, -40, 40, 9470);
    EXPECT_EQ(sphere.OutputWidth(), 59502);
    EXPECT_EQ(sphere.OutputHeight(), 13223);
}

// The largest output's planes outgrow most machines; its mapping would not
// be refused, only its use end the program: such a result is not made.
TEST(SurfaceGeometryTest, AResultIsMadeOnlyWhereTheMachineHoldsItsPlanes) {
    const std::uint64_t GiB = std::uint64_t(1) << 30;
    // Colour 3, coverage 1 and weight 2 bytes a pixel, a sharpness, a
    // weight, the next sharpness and its weight and a heaviest photo's
    // sharpness byte a 4 x 4 cell.
    EXPECT_EQ(CCylindricalSurface::ResultBytes(Rect(0, 0, 8, 4)), 4u * (24 + 3 * 8) + 10);
    EXPECT_EQ(CCylindricalSurface::ResultBytes(Rect(10, 20, 15, 21)), 16u + 3 * 8 + 10);
    const std::uint64_t sweep = CCylindricalSurface::ResultBytes(Rect(0, 0, 59502, 13258));
    EXPECT_GT(sweep, 4 * GiB);
    EXPECT_TRUE(CCylindricalSurface::ResultFits(sweep, 8 * GiB));
    EXPECT_FALSE(CCylindricalSurface::ResultFits(sweep, 4 * GiB));
    const int side = CCylindricalSurface::kMaxOutputSide;
    const std::uint64_t largest = CCylindricalSurface::ResultBytes(Rect(0, 0, side, side));
    EXPECT_EQ(largest, std::uint64_t(side) * side * 6 + 5 * std::uint64_t(side / 4) * (side / 4));
    EXPECT_FALSE(CCylindricalSurface::ResultFits(largest, 16 * GiB));
    // Where the memory cannot be told, the allocation itself decides.
    EXPECT_TRUE(CCylindricalSurface::ResultFits(largest, 0));
}

TEST(SurfaceGeometryTest, ProjectionRefusesPointsBehindOrOnTheFocalPlane) {
    const double B[9] = {500, 0, 0, 0, 500, 0, 0, 0, 1};
    double u = 0, v = 0;
    EXPECT_TRUE(CCylindricalSurface::ProjectDirection(B, 0.1, -0.2, 1, u, v));
    EXPECT_DOUBLE_EQ(u, 50);
    EXPECT_DOUBLE_EQ(v, -100);
    EXPECT_FALSE(CCylindricalSurface::ProjectDirection(B, 0.1, 0.1, -1, u, v));
    EXPECT_FALSE(CCylindricalSurface::ProjectDirection(B, 0.1, 0.1, 0, u, v));
    EXPECT_FALSE(CCylindricalSurface::ProjectDirection(B, std::nan(""), 0.1, 1, u, v));
    EXPECT_FALSE(CCylindricalSurface::ProjectDirection(B, 1e308, 0.1, 1e-300, u, v));
}

TEST(SurfaceGeometryTest, WeightsFallFromTheCentreToTheEdge) {
    EXPECT_EQ(CCylindricalSurface::PixelWeight(0, 0), 65535);
    EXPECT_EQ(CCylindricalSurface::PixelWeight(1, 1), 1);
    EXPECT_EQ(CCylindricalSurface::PixelWeight(3, 0.2), 1);
    const auto mid = CCylindricalSurface::PixelWeight(0.5, 0);
    EXPECT_EQ(mid, static_cast<int>((1 - 0.25) * 65534.0 + 1.0));
    EXPECT_GT(CCylindricalSurface::PixelWeight(0.2, 0.2), CCylindricalSurface::PixelWeight(0.4, 0.2));
    // At the top and bottom edges too, not a quarter of the centre's: where
    // a photo of one row ended over one of another, that one took over in a
    // single row.
    EXPECT_EQ(CCylindricalSurface::PixelWeight(0, 1), 1);
    EXPECT_EQ(CCylindricalSurface::PixelWeight(0.3, 1), 1);
    EXPECT_LT(CCylindricalSurface::PixelWeight(0, 0.99), CCylindricalSurface::PixelWeight(0, 0.9));
    EXPECT_EQ(CCylindricalSurface::PixelWeight(0, 0.5), static_cast<int>((1 - 0.25) * 65534.0 + 1.0));
}

// Photos of like sharpness keep their weights (and so blend as they always
// did); a wide photo among zoomed ones gives way in fine detail, by how
// much coarser it samples the scene.
TEST(SurfaceGeometryTest, FineDetailWeighsByHowFinelyAPhotoSamplesTheScene) {
    std::vector<SurfaceImage> images(5);
    const double focals[5] = {1000, 900, 800, 500, 0};  // the last unusable
    for (int i = 0; i < 5; ++i)
        images[i].pose.focal = focals[i];
    CCylindricalSurface::SharpnessWeights(images);
    EXPECT_EQ(images[0].sharpness, 1.0);
    EXPECT_EQ(images[1].sharpness, 1.0);
    EXPECT_EQ(images[2].sharpness, 1.0);  // just within the tolerance
    EXPECT_NEAR(images[3].sharpness, std::pow(0.5 * CCylindricalSurface::kSharpTolerance, 2), 1e-12);
    EXPECT_EQ(images[4].sharpness, 1.0);
}

// The gain is the median ratio of the levels, in full: a photo exposed 1.6
// times as brightly as what is drawn comes down to it (0.625; a third of the
// ratio left over, and measured only where the two lay within 50 levels,
// showed as a block).
TEST(SurfaceGeometryTest, GainIsTheMedianRatioOfTheLevels) {
    std::vector<std::uint32_t> ratios(ExposureGains::kBins, 0);
    std::uint32_t counted = 0;
    auto add = [&](int photo, int result, int n) {
        ratios[static_cast<std::size_t>(ExposureGains::Bin(4 * photo, 4 * result))] += n;
        counted += n;
    };
    EXPECT_EQ(CCylindricalSurface::GainFromRatios(ratios.data(), counted), 1.0) << "nothing measured";
    add(144, 90, 150);  // 1.6
    add(160, 40, 60);   // a near branch in one photo against the other's sky
    EXPECT_NEAR(CCylindricalSurface::GainFromRatios(ratios.data(), counted), 0.625, 0.005);
    EXPECT_EQ(CCylindricalSurface::GainFromRatios(ratios.data(), ExposureGains::kLeastCounted - 1), 1.0);
}

TEST_F(SurfaceTest, APhotoAtTheReferenceHasTheDiagonalMatricesAndSitsAtTheOrigin) {
    for (bool sphere : {false, true}) {
        std::unique_ptr<CCylindricalSurface> s(sphere ? new CSphericalSurface : new CCylindricalSurface);
        // The reference orientation is the photo's heading on the level
        // frame the alignment leaves.
        s->AddImage(MakePhoto(400, 300), Pose(500, 0, 20, 0), nullptr);
        s->SelectReference(0);
        ASSERT_TRUE(s->Render(100.0, nullptr, nullptr, 0, 0));
        const SurfaceImage& img = s->Images()[0];
        const double want[9] = {500, 0, 0, 0, 500, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(img.inverse[i], want[i], 1e-9) << i;
        EXPECT_NEAR(img.lonMin, -img.lonMax, 1e-9);
        EXPECT_NEAR(img.hMin, -img.hMax, 1e-9);
        EXPECT_NEAR(s->Focal(), 500, 1e-9);
        EXPECT_TRUE(s->IsFullScale());
        // The photo's centre pixel lands in the middle of the output with
        // the highest weight.
        PanoramaLib::IPanoElement* result = s->GetResult();
        ASSERT_NE(result, nullptr);
        auto* r = static_cast<CPanoElement*>(result);
        const int cx = r->GetWidth() / 2, cy = r->GetHeight() / 2;
        EXPECT_GE(r->GetBlendBuffer()[cy * r->GetMaskStride() + cx], 65000);
        EXPECT_EQ(r->GetMask()[cy * r->GetMaskStride() + cx], 255);
        result->Release();
    }
}

TEST_F(SurfaceTest, PhotosAllRoundMakeAStripOfOneFullTurn) {
    // Twelve photos 30 degrees apart, one of them across the -180/180 seam:
    // the strip is one turn at the focal, and the seam's photo is drawn at
    // both ends.
    for (bool sphere : {false, true}) {
        std::unique_ptr<CCylindricalSurface> s(sphere ? new CSphericalSurface : new CCylindricalSurface);
        for (int i = 0; i < 12; ++i)
            s->AddImage(MakePhoto(400, 300, i), Pose(300, 0, 15 + 30.0 * i, 0), nullptr);
        s->SelectReference(0);
        ASSERT_TRUE(s->Render(100.0, nullptr, nullptr, 0, 0));
        EXPECT_EQ(s->OutputWidth(), static_cast<int>(2 * 3.141592653589793 * 300 + 0.5));
        const SurfaceImage& seam = s->Images()[5];  // centred at 165 degrees
        EXPECT_EQ(seam.rect.left, 0);
        EXPECT_EQ(seam.rect.right, s->OutputWidth());
        PanoramaLib::IPanoElement* result = s->GetResult();
        auto* r = static_cast<CPanoElement*>(result);
        const int row = r->GetHeight() / 2;
        EXPECT_EQ(r->GetMask()[row * r->GetMaskStride()], 255);
        EXPECT_EQ(r->GetMask()[row * r->GetMaskStride() + r->GetWidth() - 1], 255);
        result->Release();
    }
}

TEST_F(SurfaceTest, ScaleKeepsTheFocalAtFullSizeAndNeverGoesBelowFourHundredEightyRows) {
    CSphericalSurface s;
    s.AddImage(MakePhoto(400, 300), Pose(500, 0, 0, 0), nullptr);
    s.AddImage(MakePhoto(400, 300, 7), Pose(500, 0, 30, 0), nullptr);
    s.SelectReference(0);
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    EXPECT_TRUE(s.IsFullScale());
    EXPECT_NEAR(s.Focal(), 500, 1e-9);
    // A scale whose focal stays above the 480-row focal is used as it is.
    ASSERT_TRUE(s.Render(200.0, nullptr, nullptr, 0, 0));
    EXPECT_NEAR(s.Focal(), 1000, 1e-9);
    EXPECT_FALSE(s.IsFullScale());

    // Large photos at 20%: the shorter side is held at 480 rows.
    CSphericalSurface big;
    big.AddImage(MakePhoto(1600, 1200), Pose(2000, 0, 0, 0), nullptr);
    big.AddImage(MakePhoto(1600, 1200, 7), Pose(2000, 0, 30, 0), nullptr);
    big.SelectReference(0);
    ASSERT_TRUE(big.Render(20.0, nullptr, nullptr, 0, 0));
    EXPECT_FALSE(big.IsFullScale());
    EXPECT_EQ(std::min(big.OutputWidth(), big.OutputHeight()), 480);
    EXPECT_GT(big.Focal(), 400.0);
    EXPECT_LT(big.Focal(), 2000.0);
}

TEST_F(SurfaceTest, CropIsScaledByTheReferenceWidthAndDroppedAfterOneRender) {
    CCylindricalSurface s;
    s.AddImage(MakePhoto(400, 300), Pose(500, 0, 0, 0), nullptr);
    s.SelectReference(0);
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    const int w = s.OutputWidth(), h = s.OutputHeight();

    s.SetCrop(Rect(40, 20, 200, 120), 2 * w);
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    EXPECT_EQ(s.OutputRect(), Rect(20, 10, 100, 60));
    PanoramaLib::IPanoElement* result = s.GetResult();
    EXPECT_EQ(result->GetRect(), Rect(0, 0, 80, 50));
    result->Release();

    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    EXPECT_EQ(s.OutputRect(), Rect(0, 0, w, h));

    // A preview without width cannot scale a crop: it is ignored.
    s.SetCrop(Rect(40, 20, 200, 120), 0);
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    EXPECT_EQ(s.OutputRect(), Rect(0, 0, w, h));

    // A crop outside the output ends the render without a result.
    s.SetCrop(Rect(w + 10, 0, w + 50, 40), w);
    EXPECT_FALSE(s.Render(100.0, nullptr, nullptr, 0, 0));
    EXPECT_EQ(s.GetResult(), nullptr);
}

TEST_F(SurfaceTest, NoPhotosGiveFalseAndKeepTheEarlierResult) {
    CSphericalSurface s;
    s.AddImage(MakePhoto(200, 150), Pose(300, 0, 0, 0), nullptr);
    s.SelectReference(0);
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    PanoramaLib::IPanoElement* before = s.GetResult();
    s.ClearImages();
    TestDoubles::RecordingWaitCursor cursor;
    EXPECT_FALSE(s.Render(100.0, nullptr, &cursor, 0, 0));
    PanoramaLib::IPanoElement* after = s.GetResult();
    EXPECT_EQ(after, before);
    EXPECT_EQ(cursor.log.Lines(), (std::vector<std::string>{"BeginWaitCursor", "EndWaitCursor"}));
    before->Release();
    after->Release();
}

TEST_F(SurfaceTest, ADivergedPoseGivesNoResultInsteadOfAHugeAllocation) {
    CCylindricalSurface s;
    // A focal of a million pixels over a quarter turn: about 1.6 million
    // columns, far beyond what can be allocated.
    s.AddImage(MakePhoto(400, 300), Pose(1e6, 0, 0, 0), nullptr);
    s.AddImage(MakePhoto(400, 300), Pose(1e6, 0, 90, 0), nullptr);
    s.SelectReference(0);
    EXPECT_FALSE(s.Render(100.0, nullptr, nullptr, 0, 0));
    EXPECT_EQ(s.GetResult(), nullptr);
}

// A photo whose warp finds no memory would be missing from the panorama:
// the render fails instead of handing out the rest as a success.
TEST_F(SurfaceTest, AWarpWithoutMemoryFailsTheRender) {
    struct Starved : CDibManager {
        int left = 0;
        PanoramaLib::IDib* CreateDib(int reserved) override {
            return left-- > 0 ? CDibManager::CreateDib(reserved) : nullptr;
        }
    };
    CCylindricalSurface s;
    s.AddImage(MakePhoto(400, 300), Pose(500, 0, 0, 0), nullptr);
    s.AddImage(MakePhoto(400, 300, 7), Pose(500, 0, 30, 0), nullptr);
    s.SelectReference(0);
    // The result's image is made first, then one per warp: the first or
    // the second warp goes without.
    for (int images : {1, 2}) {
        Starved starved;
        starved.left = images;
        g_pDibManager = &starved;
        EXPECT_FALSE(s.Render(100.0, nullptr, nullptr, 0, 0)) << images;
        EXPECT_EQ(s.GetResult(), nullptr) << images;
        g_pDibManager = &manager;
    }
    // With memory again, the same photos render.
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    PanoramaLib::IPanoElement* result = s.GetResult();
    ASSERT_NE(result, nullptr);
    result->Release();
}

TEST_F(SurfaceTest, ProgressCoversEveryRowTwiceAndACancelLeavesAPartialResult) {
    CSphericalSurface s;
    s.AddImage(MakePhoto(300, 200), Pose(400, 0, 0, 0), nullptr);
    s.AddImage(MakePhoto(300, 200, 3), Pose(400, 0, 25, 0), nullptr);
    s.SelectReference(0);
    TestDoubles::RecordingProgress progress;
    ASSERT_TRUE(s.Render(100.0, &progress, nullptr, 100, 200));
    const auto lines = progress.log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "SetProgress 200 200");
    int rows = 0;
    for (const auto& image : s.Images())
        rows += image.rect.Height();
    EXPECT_EQ(progress.progressCalls, 2 * rows);
    EXPECT_FALSE(s.IsCancelled());

    TestDoubles::RecordingProgress cancelling;
    cancelling.cancelAfter = 5;
    EXPECT_TRUE(s.Render(100.0, &cancelling, nullptr, 0, 100));
    EXPECT_TRUE(s.IsCancelled());
    EXPECT_EQ(cancelling.progressCalls, 6);
    PanoramaLib::IPanoElement* partial = s.GetResult();
    ASSERT_NE(partial, nullptr);
    partial->Release();
}

struct RecordingListener : ISRNotify {
    void OnRenderDone(const Rect* changed) override { rects.push_back(*changed); }
    std::vector<Rect> rects;
};

TEST_F(SurfaceTest, TheListenerHearsOfEachComposedPhotoRelativeToTheResult) {
    CCylindricalSurface s;
    s.AddImage(MakePhoto(300, 200), Pose(400, 0, 0, 0), nullptr);
    s.AddImage(MakePhoto(300, 200, 3), Pose(400, 0, 25, 0), nullptr);
    s.SelectReference(0);
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    // Cropped, so that the result's top-left is not the output's.
    RecordingListener listener;
    s.SetChangeListener(&listener);
    s.SetCrop(Rect(100, 20, 600, 150), s.OutputWidth());
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    ASSERT_EQ(s.OutputRect(), Rect(100, 20, s.OutputWidth(), 150));
    ASSERT_EQ(listener.rects.size(), 2u);
    const Rect& out = s.OutputRect();
    for (std::size_t i = 0; i < 2; ++i) {
        const Rect& photoRect = s.Images()[i].rect;
        const Rect expected(std::max(photoRect.left, out.left) - out.left,
                            std::max(photoRect.top, out.top) - out.top,
                            std::min(photoRect.right, out.right) - out.left,
                            std::min(photoRect.bottom, out.bottom) - out.top);
        EXPECT_EQ(listener.rects[i], expected) << i;
    }
}

TEST_F(SurfaceTest, SetImagesTakesTheListedPhotosWithTheSharedLensAndMatchingProxies) {
    CPanoElement *a = MakePhoto(40, 30), *b = MakePhoto(40, 30), *c = MakePhoto(40, 30);
    CPanoElement *pa = MakePhoto(20, 15), *pb = MakePhoto(20, 15), *pc = MakePhoto(20, 15);
    const std::vector<TiledImagePose> poses = {Pose(100, 1, 2, 3), Pose(110, 4, 5, 6), Pose(120, 7, 8, 9)};
    TiledImagePose shared;
    shared.hasOwnLens = 1;
    shared.a = 1e-7;
    shared.b = 2e-12;
    shared.c = 3e-9;
    CSphericalSurface s;
    s.SetImages({2, 0, 7, -1}, shared, poses, {a, b, c}, {pa, pb, pc});
    ASSERT_EQ(s.Images().size(), 2u);  // indices outside the lists are skipped
    EXPECT_EQ(s.Images()[0].element, c);
    EXPECT_EQ(s.Images()[0].proxy, pc);
    EXPECT_EQ(s.Images()[0].pose.focal, 120);
    EXPECT_EQ(s.Images()[0].pose.hasOwnLens, 1);
    EXPECT_EQ(s.Images()[0].pose.c, 3e-9);
    EXPECT_EQ(s.Images()[1].element, a);
    s.SelectReference(0);
    s.AddAngleOffsets(10, 20, 30);
    // The reference photo's heading only: the view starts level.
    EXPECT_EQ(s.ReferencePose().pitch, 10);
    EXPECT_EQ(s.ReferencePose().yaw, 28);
    EXPECT_EQ(s.ReferencePose().roll, 30);

    // Proxies of another count are not used; without a shared lens the
    // photos keep their own.
    CSphericalSurface t;
    t.SetImages({1}, TiledImagePose(), poses, {a, b, c}, {pa});
    ASSERT_EQ(t.Images().size(), 1u);
    EXPECT_EQ(t.Images()[0].proxy, nullptr);
    EXPECT_EQ(t.Images()[0].pose.hasOwnLens, 0);
}

TEST_F(SurfaceTest, OutputIsByteIdenticalForAnyThreadCount) {
    auto render = [this](unsigned threads, std::vector<std::uint8_t>& bytes,
                         std::vector<std::uint16_t>& weights) {
        Platform::ThreadPool pool(threads);
        CSphericalSurface s;
        s.SetThreadPool(&pool);
        s.AddImage(MakePhoto(320, 240, 1), Pose(380, 2, -12, 1), nullptr);
        s.AddImage(MakePhoto(320, 240, 9), Pose(390, -3, 14, -2), nullptr);
        s.AddImage(MakePhoto(320, 240, 5), Pose(385, 15, 0, 0), nullptr);
        // A zoomed photo among them: the two-band blend's planes run too.
        s.AddImage(MakePhoto(320, 240, 3), Pose(1200, 1, 2, 0), nullptr);
        s.SelectReference(0);
        s.AddAngleOffsets(3, 4, 5);
        s.SetInterpolation(1);
        ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
        auto* r = static_cast<CPanoElement*>(s.GetResult());
        bytes.assign(r->GetBits(), r->GetBits() + static_cast<std::size_t>(r->GetStride()) * r->GetHeight());
        const std::uint16_t* w = r->GetBlendBuffer();
        weights.assign(w, w + static_cast<std::size_t>(r->GetMaskStride()) * r->GetHeight());
        r->Release();
    };
    std::vector<std::uint8_t> one, many;
    std::vector<std::uint16_t> wOne, wMany;
    render(1, one, wOne);
    render(6, many, wMany);
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == many);
    EXPECT_TRUE(wOne == wMany);
}

TEST_F(SurfaceTest, NearestSamplerDrawsFromTheProxyWhileThePhotoIsUnloaded) {
    OVH_REQUIRE_PHOTOS();
    const std::string path = TestData::Photo("apartment-ring/small-01.jpg").string();
    auto* photo = new CPanoElement(0);
    photos.push_back(photo);
    ASSERT_TRUE(photo->Load(std::wstring(path.begin(), path.end())))
        << TestDoubles::Narrow(photo->GetErrorText()) << path;
    photo->Unload();
    ASSERT_FALSE(photo->IsValid());
    // A proxy of half size, uniform so that every sample is recognisable.
    CPanoElement* proxy = MakePhoto(300, 199);
    std::memset(proxy->GetBits(), 77, static_cast<std::size_t>(proxy->GetStride()) * proxy->GetHeight());

    CSphericalSurface s;
    s.AddImage(photo, Pose(458, 0, 0, 0), proxy);
    s.SelectReference(0);
    s.SetInterpolation(0);
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    auto* r = static_cast<CPanoElement*>(s.GetResult());
    const int cx = r->GetWidth() / 2, cy = r->GetHeight() / 2;
    EXPECT_EQ(r->GetBits()[cy * r->GetStride() + 3 * cx], 77);
    r->Release();
    EXPECT_FALSE(photo->IsValid());  // not reloaded

    // The bilinear sampler reads the photo itself, reloading it.
    s.SetInterpolation(1);
    ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
    r = static_cast<CPanoElement*>(s.GetResult());
    EXPECT_NE(r->GetBits()[cy * r->GetStride() + 3 * cx], 77);
    r->Release();
}

// Photos that are not in memory are read back for their warp, several side
// by side, and unloaded again afterwards; the picture is the one the loaded
// photos give. A photo listed twice is read back by one warp at a time.
TEST_F(SurfaceTest, UnloadedPhotosAreReadBackForTheirWarpAndUnloadedAfterwards) {
    OVH_REQUIRE_PHOTOS();
    std::vector<CPanoElement*> loaded;
    for (const char* name : {"small-01.jpg", "small-02.jpg", "small-03.jpg"}) {
        const std::string path = TestData::Photo(std::string("apartment-ring/") + name).string();
        auto* photo = new CPanoElement(0);
        photos.push_back(photo);
        ASSERT_TRUE(photo->Load(std::wstring(path.begin(), path.end())))
            << TestDoubles::Narrow(photo->GetErrorText()) << path;
        loaded.push_back(photo);
    }
    auto render = [&](std::vector<std::uint8_t>& bytes) {
        CSphericalSurface s;
        s.AddImage(loaded[0], Pose(480, 0, 0, 0), nullptr);
        s.AddImage(loaded[1], Pose(480, 1, 25, 0), nullptr);
        s.AddImage(loaded[0], Pose(480, 0, -25, 0), nullptr);
        s.AddImage(loaded[2], Pose(480, -1, 50, 1), nullptr);
        s.SelectReference(0);
        s.SetInterpolation(1);
        ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
        auto* r = static_cast<CPanoElement*>(s.GetResult());
        bytes.assign(r->GetBits(), r->GetBits() + static_cast<std::size_t>(r->GetStride()) * r->GetHeight());
        r->Release();
    };
    std::vector<std::uint8_t> fromMemory, readBack;
    render(fromMemory);
    for (CPanoElement* photo : loaded)
        EXPECT_TRUE(photo->IsValid());  // the caller's pixels stay
    for (CPanoElement* photo : loaded)
        photo->Unload();
    render(readBack);
    for (CPanoElement* photo : loaded)
        EXPECT_FALSE(photo->IsValid());
    ASSERT_FALSE(fromMemory.empty());
    EXPECT_TRUE(fromMemory == readBack);
}

double Psnr(double squaredError, long count) {
    return 10 * std::log10(255.0 * 255.0 / (squaredError / count));
}

// Views of a real photo at known poses, rendered back onto the sphere with the
// same poses, must reproduce the photo over the covered area.
TEST_F(SurfaceTest, RenderedViewsReproduceTheirSource) {
    OVH_REQUIRE_PHOTOS();
    const std::string path = TestData::Photo("apartment-ring/small-03.jpg").string();
    auto* source = new CPanoElement(0);
    photos.push_back(source);
    ASSERT_TRUE(source->Load(std::wstring(path.begin(), path.end())));
    const double sourceFocal = 458;
    const std::vector<TiledImagePose> poses = {Pose(458, 0, -9, 0), Pose(470, 4, 7, 2),
                                               Pose(450, -6, -1, -1.5)};
    // Without distortion, and with a barrel distortion (about 8 px at the
    // corners) that the render must take out through the lens inverse.
    for (double lensA : {0.0, -2e-6}) {
        const bool lens = lensA != 0.0;
        CSphericalSurface s;
        for (const auto& pose : poses) {
            CPanoElement* view = Synthetic::RenderView(*source, sourceFocal, pose, 256, 192, lensA);
            photos.push_back(view);
            TiledImagePose p = pose;
            p.hasOwnLens = lens ? 1 : 0;
            p.a = lensA;
            s.AddImage(view, p, nullptr);
        }
        s.SelectReference(0);
        s.SetInterpolation(1);
        ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
        auto* r = static_cast<CPanoElement*>(s.GetResult());
        double Rs[9];
        const TiledImagePose& ref = s.ReferencePose();
        RotationFromAngles(Rs, ref.pitch, ref.yaw, ref.roll);
        double error = 0;
        long count = 0;
        for (int y = 0; y < r->GetHeight(); ++y) {
            for (int x = 0; x < r->GetWidth(); ++x) {
                if (!r->GetMask()[y * r->GetMaskStride() + x])
                    continue;
                double d[3];
                s.PixelToDirection(x, y, d[0], d[1], d[2]);
                // Surface frame -> panorama frame -> the source's pixels.
                const double D[3] = {Rs[0] * d[0] + Rs[3] * d[1] + Rs[6] * d[2],
                                     Rs[1] * d[0] + Rs[4] * d[1] + Rs[7] * d[2],
                                     Rs[2] * d[0] + Rs[5] * d[1] + Rs[8] * d[2]};
                double want[3];
                if (D[2] <= 0 ||
                    !Synthetic::Sample(*source, sourceFocal * D[0] / D[2] + source->GetWidth() / 2,
                                       sourceFocal * D[1] / D[2] + source->GetHeight() / 2, want))
                    continue;
                const std::uint8_t* got =
                    r->GetBits() + static_cast<std::ptrdiff_t>(y) * r->GetStride() + 3 * x;
                for (int k = 0; k < 3; ++k)
                    error += (got[k] - want[k]) * (got[k] - want[k]);
                count += 3;
            }
        }
        r->Release();
        ASSERT_GT(count, 3 * 256 * 192);  // more than one view's worth is covered
        const double psnr = Psnr(error, count);
        RecordProperty(lens ? "psnr_lens" : "psnr", std::to_string(psnr));
        EXPECT_GE(psnr, 30.0) << (lens ? "with lens" : "without lens");
    }
}

constexpr int kSky = 200, kHill = 120;

// A photo at yaw 0 of a far hill's flank: sky left of the angle `edge`
// (radians right of the photo's axis), hill right of it; the pixel the
// edge crosses holds the two by their shares.
CPanoElement* FlankPhoto(std::vector<CPanoElement*>& owned, int width, int height, double focal,
                         double edge) {
    auto* e = new CPanoElement(0);
    e->CreateImage(true, width, height, true);
    const double at = width / 2.0 + focal * std::tan(edge);
    for (int x = 0; x < width; ++x) {
        const double hill = std::clamp(x + 1 - at, 0.0, 1.0);
        const auto v = static_cast<std::uint8_t>(std::lround(kSky + (kHill - kSky) * hill));
        for (int y = 0; y < height; ++y)
            std::fill_n(e->GetBits() + static_cast<std::ptrdiff_t>(y) * e->GetStride() + 3 * x, 3, v);
    }
    owned.push_back(e);
    return e;
}

// A sharp photo and a wide one (four times coarser, whose centre weighs
// more there) show a hill's flank some pixels apart, as the bay sweep's
// photos lie at eight times their size. Where the two agree the fine detail
// comes from the sharp photo and the broad tones blend; in the strip
// between the two outlines they show different things (hill against sky),
// and one of them must draw it. The result must show one outline: no light
// rim above the sky, and no more columns between sky and hill than one soft
// edge takes. (With broad tones taken over cells narrower than the strip,
// the sharp outline was drawn at the wide photo's sky level beside the wide
// outline, with a rim of 8 levels over the sky.)
// A sharp photo (focal 1000) and a wide one (focal 250) facing the same way,
// either drawn first, the sharp one the reference.
void AddSharpAndWide(CSphericalSurface& s, CPanoElement* sharp, CPanoElement* wide, bool sharpFirst) {
    if (sharpFirst)
        s.AddImage(sharp, Pose(1000, 0, 0, 0), nullptr);
    s.AddImage(wide, Pose(250, 0, 0, 0), nullptr);
    if (!sharpFirst)
        s.AddImage(sharp, Pose(1000, 0, 0, 0), nullptr);
    s.SelectReference(0);
}

TEST_F(SurfaceTest, AWidePhotoSomePixelsOffASharpOneDrawsTheOutlineOnce) {
    // The strip's width in radians (pixels of the result at focal 1000):
    // the wide photo's outline right or left of the sharp one's.
    // Either photo drawn first.
    for (double apart : {0.006, 0.012, 0.02, -0.012, -0.02})
        for (bool sharpFirst : {true, false}) {
            CSphericalSurface s;
            CPanoElement* sharp = FlankPhoto(photos, 200, 150, 1000, 0.07 - apart / 2);
            CPanoElement* wide = FlankPhoto(photos, 200, 150, 250, 0.07 + apart / 2);
            AddSharpAndWide(s, sharp, wide, sharpFirst);
            s.SetInterpolation(1);
            ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
            auto* r = static_cast<CPanoElement*>(s.GetResult());
            std::string profile;
            int above = 0, between = 0, outlines = 0;
            const std::uint8_t* row =
                r->GetBits() + static_cast<std::ptrdiff_t>(r->GetHeight() / 2) * r->GetStride();
            const std::uint8_t* mask =
                r->GetMask() + static_cast<std::ptrdiff_t>(r->GetHeight() / 2) * r->GetMaskStride();
            for (int x = 0; x < r->GetWidth(); ++x) {
                if (!mask[x] || (x > 0 && !mask[x - 1]))
                    continue;
                const int v = row[3 * x];
                above += v > kSky + 2;
                between += v > kHill + 10 && v < kSky - 10;
                // Crossings of the middle level, from sky to hill or back.
                outlines += x > 0 && (row[3 * x - 3] >= (kSky + kHill) / 2) != (v >= (kSky + kHill) / 2);
                if (v != kSky && v != kHill)
                    profile += " " + std::to_string(v);
            }
            r->Release();
            EXPECT_EQ(outlines, 1) << "apart " << apart << (sharpFirst ? "" : ", wide first") << ":"
                                   << profile;
            EXPECT_EQ(above, 0) << "apart " << apart << (sharpFirst ? "" : ", wide first") << ":" << profile;
            EXPECT_LE(between, 5) << "apart " << apart << (sharpFirst ? "" : ", wide first") << ":"
                                  << profile;
        }
}

// A photo of even sky at `level`, with a square of `dark` (a near branch)
// of `side` pixels about its centre when side > 0.
CPanoElement* SkyPhoto(std::vector<CPanoElement*>& owned, int width, int height, int level, int side = 0,
                       int dark = 0) {
    auto* e = new CPanoElement(0);
    e->CreateImage(true, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool branch = std::abs(2 * x - width) < side && std::abs(2 * y - height) < side;
            std::fill_n(e->GetBits() + static_cast<std::ptrdiff_t>(y) * e->GetStride() + 3 * x, 3,
                        static_cast<std::uint8_t>(branch ? dark : level));
        }
    owned.push_back(e);
    return e;
}

struct SkyRun {
    int left = 0, right = 0;  // the sharp photo's columns in the result
    std::vector<int> levels;  // the middle row, -1 where empty
};

// A sharp photo of even sky and a wide one (four times coarser, whose
// centre weighs more there) of the same sky at another exposure, too far
// apart for the gain to even them; the result's middle row.
SkyRun RenderSkies(std::vector<CPanoElement*>& owned, CPanoElement* sharp, CPanoElement* wide,
                   bool sharpFirst) {
    CSphericalSurface s;
    AddSharpAndWide(s, sharp, wide, sharpFirst);
    s.SetInterpolation(1);
    SkyRun run;
    if (!s.Render(100.0, nullptr, nullptr, 0, 0))
        return run;
    for (const SurfaceImage& image : s.Images())
        if (image.element == sharp) {
            run.left = image.rect.left;
            run.right = image.rect.right;
        }
    auto* r = static_cast<CPanoElement*>(s.GetResult());
    const std::int32_t y = r->GetHeight() / 2;
    const std::uint8_t* row = r->GetBits() + static_cast<std::ptrdiff_t>(y) * r->GetStride();
    const std::uint8_t* mask = r->GetMask() + static_cast<std::ptrdiff_t>(y) * r->GetMaskStride();
    for (int x = 0; x < r->GetWidth(); ++x)
        run.levels.push_back(mask[x] ? row[3 * x] : -1);
    r->Release();
    (void)owned;
    return run;
}

std::string Profile(const std::vector<int>& levels, int left, int right) {
    std::string s;
    for (int x = std::max(0, left); x < std::min<int>(right, static_cast<int>(levels.size())); x += 4)
        s += " " + std::to_string(levels[static_cast<std::size_t>(x)]);
    return s;
}

// A zoomed photo whose sky is brighter (or burnt out) beside a wide photo
// of the same sky, exposed darker: the zoomed photo's edge must not show.
// The panorama takes the exposure of the photo that shows most of the view,
// the wide one, whichever is drawn first: the zoomed photo takes it
// whatever the ratio (1.4 and 1.6 here, beyond what levels within 50 of
// each other measured), its levels above the knee lowered less
// (ExposureGains::Table); a burnt sky gives no ratio. Over the zoomed photo
// the sky turns from the wide photo's level to what the zoomed one's maps
// to by the weights, a level or two a column, and stays between the two:
// even where the two agree. A step where the weights cross drew the zoomed
// photo as a block with hard edges (the bay sweep at four times its size: a
// white block in the sky above the hills, light streaks on the water).
TEST_F(SurfaceTest, APhotoOfOtherExposureAmongPhotosOfOtherSharpnessShowsNoEdge) {
    struct Case {
        int sharpSky, wideSky;
    };
    for (const Case c : {Case{230, 160}, Case{255, 180}, Case{110, 180}})
        for (bool sharpFirst : {true, false}) {
            CPanoElement* sharp = SkyPhoto(photos, 200, 150, c.sharpSky);
            CPanoElement* wide = SkyPhoto(photos, 200, 150, c.wideSky);
            const SkyRun run = RenderSkies(photos, sharp, wide, sharpFirst);
            ASSERT_FALSE(run.levels.empty());
            ASSERT_GT(run.right - run.left, 150);
            std::uint8_t table[256];
            ExposureGains::Table(std::max(c.sharpSky, c.wideSky) < ExposureGains::kBurnt
                                     ? double(c.wideSky) / c.sharpSky
                                     : 1.0,
                                 table);
            const int low = std::min<int>(c.wideSky, table[c.sharpSky]),
                      high = std::max<int>(c.wideSky, table[c.sharpSky]);
            int step = 0, outside = 0;
            for (int x = run.left - 10; x < run.right + 10; ++x) {
                const int v = run.levels[static_cast<std::size_t>(x)],
                          before = run.levels[std::size_t(x - 1)];
                ASSERT_GE(v, 0);
                step = std::max(step, std::abs(v - before));
                outside += v < low - 2 || v > high + 2;
            }
            const std::string what = "sky " + std::to_string(c.sharpSky) + " beside " +
                                     std::to_string(c.wideSky) + (sharpFirst ? "" : ", wide first") + ":" +
                                     Profile(run.levels, run.left - 10, run.right + 10);
            EXPECT_LE(step, 3) << what;
            EXPECT_EQ(outside, 0) << what;
            // Beyond the zoomed photo: the wide photo's sky as it was taken,
            // or as far off as it may move to meet the zoomed one drawn first.
            EXPECT_NEAR(run.levels[static_cast<std::size_t>(run.left - 20)], c.wideSky,
                        2 + (sharpFirst ? c.wideSky * (CCylindricalSurface::kMatchReach - 1.0) : 0.0))
                << what;
        }
}

// A near branch drawn in the wide photo only (the zoomed photo, taken from
// a little aside, shows the sky behind it) is no difference of exposure:
// taken for one, its darkness was laid over the sky around it, a dark
// smudge wider than the branch. Beside the branch the sky must be what it
// is without the branch. The branch may be far darker than the sky, or
// (as in a brighter copy of the photos) dark by less than any difference
// of exposure.
TEST_F(SurfaceTest, ABranchInOnePhotoOnlyDoesNotDarkenTheSkyAroundIt) {
    struct Case {
        int sharpSky, wideSky, branch;
    };
    for (const Case c : {Case{230, 170, 30}, Case{240, 235, 120}})
        for (bool sharpFirst : {true, false}) {
            // 24 of the wide photo's pixels: 96 of the result's, several tone cells.
            const SkyRun with = RenderSkies(photos, SkyPhoto(photos, 200, 150, c.sharpSky),
                                            SkyPhoto(photos, 200, 150, c.wideSky, 24, c.branch), sharpFirst);
            const SkyRun without = RenderSkies(photos, SkyPhoto(photos, 200, 150, c.sharpSky),
                                               SkyPhoto(photos, 200, 150, c.wideSky), sharpFirst);
            ASSERT_FALSE(with.levels.empty());
            ASSERT_EQ(with.levels.size(), without.levels.size());
            ASSERT_GT(with.right - with.left, 150);
            const int centre = (with.left + with.right) / 2;
            int worst = 0;
            for (int x = with.left; x < with.right; ++x)
                if (std::abs(x - centre) > 56)
                    worst = std::max(worst, std::abs(with.levels[static_cast<std::size_t>(x)] -
                                                     without.levels[static_cast<std::size_t>(x)]));
            EXPECT_LE(worst, 4) << "branch " << c.branch << " in sky " << c.wideSky << " beside "
                                << c.sharpSky << (sharpFirst ? "" : ", wide first")
                                << "\n with the branch:" << Profile(with.levels, with.left, with.right)
                                << "\n without:" << Profile(without.levels, without.left, without.right);
        }
}

// Two photos of like sharpness side by side, of one even sky, the second
// with a dark blob (a near branch seen from a little aside) whose edge fades
// into the sky over a few pixels, where the two photos weigh about alike.
// Where the two show different things one of them is drawn: the blob, or
// the sky about it. Along every row across the blob the dark pixels form one
// run. (Each pixel's own difference made the choice: the blob's core gave
// way to the sky, and its faded edge, differing less, was blended in by
// half, a thin dark ring drawn over the sky where the blob was: the bay
// sweep's sky about the near branches, traced with such lines.)
TEST_F(SurfaceTest, ABlobInOnePhotoIsDrawnWholeOrNotAtAll) {
    constexpr int kSkyLevel = 200, kBlob = 50, kCore = 12, kFade = 5;
    for (double blobYaw : {0.0, -0.004, 0.004})
        for (bool blobFirst : {false, true}) {
            CPanoElement* sky = SkyPhoto(photos, 200, 150, kSkyLevel);
            CPanoElement* blob = SkyPhoto(photos, 200, 150, kSkyLevel);
            // The blob's centre where the photos' weights cross, or a little
            // to either side; the photos lie 0.1 radians apart at focal 1000.
            const double cx = 50 + 1000 * blobYaw, cy = 75;
            for (int y = 0; y < 150; ++y)
                for (int x = 0; x < 200; ++x) {
                    const double fade = std::clamp((std::hypot(x - cx, y - cy) - kCore) / kFade, 0.0, 1.0);
                    std::fill_n(blob->GetBits() + static_cast<std::ptrdiff_t>(y) * blob->GetStride() + 3 * x,
                                3,
                                static_cast<std::uint8_t>(std::lround(kBlob + (kSkyLevel - kBlob) * fade)));
                }
            CSphericalSurface s;
            s.AddImage(blobFirst ? blob : sky, Pose(1000, 0, blobFirst ? 0.05 : -0.05, 0), nullptr);
            s.AddImage(blobFirst ? sky : blob, Pose(1000, 0, blobFirst ? -0.05 : 0.05, 0), nullptr);
            s.SelectReference(0);
            s.SetInterpolation(1);
            ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
            auto* r = static_cast<CPanoElement*>(s.GetResult());
            int worstRuns = 0, darkest = 255;
            std::string profile;
            for (int y = r->GetHeight() / 2 - kCore - kFade; y <= r->GetHeight() / 2 + kCore + kFade; ++y) {
                const std::uint8_t* row = r->GetBits() + static_cast<std::ptrdiff_t>(y) * r->GetStride();
                const std::uint8_t* mask = r->GetMask() + static_cast<std::ptrdiff_t>(y) * r->GetMaskStride();
                int runs = 0;
                bool inRun = false;
                std::string levels;
                for (int x = 0; x < r->GetWidth(); ++x) {
                    const bool dark = mask[x] && row[3 * x] < kSkyLevel - 3;
                    runs += dark && !inRun;
                    inRun = dark;
                    if (mask[x]) {
                        darkest = std::min<int>(darkest, row[3 * x]);
                        if (row[3 * x] != kSkyLevel)
                            levels += " " + std::to_string(row[3 * x]);
                    }
                }
                if (runs > worstRuns) {
                    worstRuns = runs;
                    profile = "row " + std::to_string(y) + ":" + levels;
                }
            }
            r->Release();
            EXPECT_LE(worstRuns, 1) << "blob at " << blobYaw << (blobFirst ? ", drawn first" : "") << ", "
                                    << profile;
            // Drawn or not, the blob is not blended half into the sky.
            EXPECT_TRUE(darkest <= kBlob + 10 || darkest >= kSkyLevel - 3)
                << "blob at " << blobYaw << (blobFirst ? ", drawn first" : "") << ": darkest " << darkest;
        }
}

// Two sharp photos of one sky at unlike exposures, side by side (or one
// above the other), the brighter first, and a wide photo of the same sky
// over both (drawn last, or first). Along a line across where the two meet,
// the result falls from the brighter sky's level to the darker one's and
// never rises on the way by more than a few levels: beside the step the
// broad tones must follow it.
// (Taken over cells either side of the step, they left the brighter side
// lighter and the darker side darker along it: the bay sweep at four times
// its size, a light halo about a near branch in the sky beside the first
// hill.) The brighter sky is burnt and gives no ratio: it keeps its level,
// while the darker photo is lowered to the wide one's exposure, so the
// step is 92 levels, not the 62 of the darker photo kept as it is, and the
// broad tones' rise before it grows with it (8 and 10; 6 was the bound).
TEST_F(SurfaceTest, TwoSharpPhotosOfUnlikeExposureMeetUnderAWidePhotoWithoutARim) {
    const double apart = 0.08 * 180 / kPi;  // either sharp photo's axis off the wide one's
    for (bool above : {false, true})
        for (bool wideFirst : {false, true}) {
            CPanoElement* brighter = SkyPhoto(photos, 400, 300, 252);
            CPanoElement* wide = SkyPhoto(photos, 200, 150, 160);
            CSphericalSurface s;
            if (wideFirst)
                s.AddImage(wide, Pose(250, 0, 0, 0), nullptr);
            s.AddImage(brighter, above ? Pose(1000, apart, 0, 0) : Pose(1000, 0, -apart, 0), nullptr);
            CPanoElement* darker = SkyPhoto(photos, 400, 300, 190);
            s.AddImage(darker, above ? Pose(1000, -apart, 0, 0) : Pose(1000, 0, apart, 0), nullptr);
            if (!wideFirst)
                s.AddImage(wide, Pose(250, 0, 0, 0), nullptr);
            s.SelectReference(0);
            s.SetInterpolation(1);
            ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
            Rect first, second;  // the brighter photo's and the darker one's
            for (const SurfaceImage& image : s.Images()) {
                if (image.element == brighter)
                    first = image.rect;
                if (image.element == darker)
                    second = image.rect;
            }
            auto* r = static_cast<CPanoElement*>(s.GetResult());
            // From 100 pixels before the middle of their overlap to 60 past
            // it, from the brighter photo's side.
            const int middle = above ? (first.left + first.right) / 2 : (first.top + first.bottom) / 2;
            const int meet =
                above ? (std::max(first.top, second.top) + std::min(first.bottom, second.bottom)) / 2
                      : (std::max(first.left, second.left) + std::min(first.right, second.right)) / 2;
            const int way = (above ? first.top < second.top : first.left < second.left) ? 1 : -1;
            std::string profile;
            int lowest = 255, rise = 0;
            for (int t = -100; t < 60; ++t) {
                const int at = meet + way * t;
                const int x = above ? middle : at, y = above ? at : middle;
                const int v = r->GetBits()[static_cast<std::ptrdiff_t>(y) * r->GetStride() + 3 * x];
                lowest = std::min(lowest, v);
                rise = std::max(rise, v - lowest);
                if (t % 4 == 0)
                    profile += " " + std::to_string(v);
            }
            r->Release();
            EXPECT_LE(rise, 10) << (above ? "one above the other" : "side by side")
                                << (wideFirst ? ", wide first" : "") << ":" << profile;
        }
}

// A wide photo whose upper part (or left part) is near leaves, photographed
// from a little aside: the sharp photo in front of it shows the sky behind
// them. Its top (or left) border crosses the leaves.
CPanoElement* LeavesPhoto(std::vector<CPanoElement*>& owned, int width, int height, double focal, bool top,
                          double edge, int sky, int leaves) {
    auto* e = new CPanoElement(0);
    e->CreateImage(true, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double angle = std::atan(top ? (y - height / 2.0) / focal : (x - width / 2.0) / focal);
            std::fill_n(e->GetBits() + static_cast<std::ptrdiff_t>(y) * e->GetStride() + 3 * x, 3,
                        static_cast<std::uint8_t>(angle < edge ? leaves : sky));
        }
    owned.push_back(e);
    return e;
}

// The result's levels across the top (or left) border of `photo`, through
// the middle of that side; `at` counts result pixels from its top (left).
class AcrossBorder {
public:
    AcrossBorder(CSphericalSurface& s, const CPanoElement* photo, bool top)
        : top_(top), result_(static_cast<CPanoElement*>(s.GetResult())) {
        Rect rect;
        for (const SurfaceImage& image : s.Images())
            if (image.element == photo)
                rect = image.rect;
        border = top ? rect.top : rect.left;
        middle_ = top ? (rect.left + rect.right) / 2 : (rect.top + rect.bottom) / 2;
    }
    ~AcrossBorder() { result_->Release(); }
    AcrossBorder(const AcrossBorder&) = delete;
    AcrossBorder& operator=(const AcrossBorder&) = delete;

    int Level(int at) const {
        const int x = top_ ? middle_ : at, y = top_ ? at : middle_;
        return static_cast<int>(
            result_->GetBits()[static_cast<std::ptrdiff_t>(y) * result_->GetStride() + 3 * x]);
    }
    // The largest step between neighbouring pixels from `from` to `to`
    // (relative to the border), and the levels there.
    int Step(int from, int to, std::string& profile) const {
        int step = 0;
        for (int at = border + from; at < border + to; ++at) {
            step = std::max(step, std::abs(Level(at) - Level(at - 1)));
            profile += " " + std::to_string(Level(at));
        }
        return step;
    }

    int border = 0;

private:
    bool top_;
    int middle_ = 0;
    CPanoElement* result_;
};

// A sharp photo's border that crosses things the wide photo under it shows
// otherwise (near leaves seen from another place) must not be drawn as a
// straight cut: across the border the result turns from the wide photo's
// leaves to the sharp photo's sky over many pixels, inside the sharp photo
// its sky stays and outside the wide photos' things do. (The sharper photo
// drew up to where its weight times its sharpness met the other's, by its
// border, in one step of the whole difference: the bay sweep's tree cut
// along a photo's top edge. A second wide photo, weighing more there and
// showing the sky, kept the first one's leaves over the sharp photo's
// border, whose cells it took for the sharp photo's: a lamp with a notch.)
TEST_F(SurfaceTest, ASharpPhotosBorderAcrossThingsTheWidePhotoShowsOtherwiseIsNoStep) {
    constexpr int kSkyLevel = 200, kLeaves = 40;
    enum Order { kSharpFirst, kWideFirst, kSharpThenTwoWide, kWideThenTwoSharp };
    for (bool top : {true, false})
        for (Order order : {kSharpFirst, kWideFirst, kSharpThenTwoWide, kWideThenTwoSharp}) {
            // The sharp photo spans 0.2 rad either side and 0.15 above and
            // below; the leaves reach 0.05 rad into it.
            CPanoElement* sharp = SkyPhoto(photos, 400, 300, kSkyLevel);
            const double edge = top ? -0.1 : -0.15;
            CSphericalSurface s;
            if (order == kSharpFirst || order == kWideFirst) {
                AddSharpAndWide(s, sharp, LeavesPhoto(photos, 200, 150, 250, top, edge, kSkyLevel, kLeaves),
                                order == kSharpFirst);
            } else if (order == kWideThenTwoSharp) {
                // Before the sharp photo another as sharp, above (left of)
                // it, whose border lies 0.01 rad inside the sharp one's:
                // where their borders' bands meet over the leaves, the
                // cells the other reaches are no sharper than the rest.
                const double up = top ? 0.29 : 0.39;
                s.AddImage(LeavesPhoto(photos, 200, 150, 250, top, edge, kSkyLevel, kLeaves),
                           Pose(250, 0, 0, 0), nullptr);
                s.AddImage(SkyPhoto(photos, 400, 300, kSkyLevel),
                           Pose(1000, top ? up * 180 / kPi : 0, top ? 0 : -up * 180 / kPi, 0), nullptr);
                s.AddImage(sharp, Pose(1000, 0, 0, 0), nullptr);
                s.SelectReference(0);
            } else {
                // The first wide photo 0.1 rad below (right of) the sharp
                // one, the second, without the leaves, 0.12 rad above (left
                // of) it: the second weighs more about the sharp one's
                // border and draws the sky there.
                const double down = 0.1 * 180 / kPi, up = -0.12 * 180 / kPi;
                s.AddImage(sharp, Pose(1000, 0, 0, 0), nullptr);
                s.AddImage(LeavesPhoto(photos, 200, 150, 250, top, edge - 0.1, kSkyLevel, kLeaves),
                           Pose(250, top ? -down : 0, top ? 0 : down, 0), nullptr);
                s.AddImage(SkyPhoto(photos, 200, 150, kSkyLevel), Pose(250, top ? -up : 0, top ? 0 : up, 0),
                           nullptr);
                s.SelectReference(0);
            }
            s.SetInterpolation(1);
            ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
            // Across the border through the middle of the sharp photo's side.
            const AcrossBorder across(s, sharp, top);
            std::string profile;
            const int step = across.Step(-20, 60, profile);
            const char* orders[] = {"", ", wide first", ", two wide after", ", wide, then two sharp"};
            const std::string what =
                std::string(top ? "top" : "left") + " border" + orders[order] + ":" + profile;
            EXPECT_LE(step, 24) << what;
            if (order != kWideThenTwoSharp) {
                EXPECT_NEAR(across.Level(across.border - 10),
                            order == kSharpThenTwoWide ? kSkyLevel : kLeaves, 4)
                    << what;
            }
            EXPECT_NEAR(across.Level(across.border + 40), kSkyLevel, 4) << what;
        }
}

// A sharp photo's side crossing near leaves that a second sharp photo,
// drawn after it across that side, shows from another place (the first one
// and the wide photo under both show the sky there). Inside the first one's
// border band the wide photo outweighs it, and what the result shows there
// is mostly the wide photo's: the second must draw over it as it draws over
// the wide photo beside it, or its leaves end in a straight line along the
// first one's border, with the sky in the band beyond (the bay sweep at four
// times its size: a light seam down the near tree's leaves). Either sharp
// photo may be drawn first.
TEST_F(SurfaceTest, ASharpPhotosBorderUnderAnotherSharpPhotoShowsNoStrip) {
    constexpr int kSkyLevel = 200, kLeaves = 40;
    for (bool top : {true, false})
        for (bool crossingFirst : {true, false}) {
            // The first sharp photo spans 0.2 rad either side and 0.15
            // above and below; the leaves reach 0.05 rad into it. The
            // second lies across its border, weighing less there than the
            // wide photo.
            const double edge = top ? -0.1 : -0.15;
            const double second = top ? -0.24 : -0.32;
            CPanoElement* sharp = SkyPhoto(photos, 400, 300, kSkyLevel);
            CPanoElement* across =
                LeavesPhoto(photos, 400, 300, 1000, top, edge - second, kSkyLevel, kLeaves);
            const auto acrossPose =
                Pose(1000, top ? -second * 180 / kPi : 0, top ? 0 : second * 180 / kPi, 0);
            CSphericalSurface s;
            s.AddImage(SkyPhoto(photos, 200, 150, kSkyLevel), Pose(250, 0, 0, 0), nullptr);
            if (!crossingFirst)
                s.AddImage(across, acrossPose, nullptr);
            s.AddImage(sharp, Pose(1000, 0, 0, 0), nullptr);
            if (crossingFirst)
                s.AddImage(across, acrossPose, nullptr);
            s.SelectReference(0);
            s.SetInterpolation(1);
            ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
            const AcrossBorder result(s, sharp, top);
            std::string profile;
            const int step = result.Step(-20, 40, profile);
            const std::string what = std::string(top ? "top" : "left") + " border" +
                                     (crossingFirst ? "" : ", the second sharp photo first") + ":" + profile;
            EXPECT_LE(step, 24) << what;
            // Beside the border the second sharp photo draws its leaves.
            EXPECT_NEAR(result.Level(result.border - 10), kLeaves, 4) << what;
        }
}


// A sharp photo whose border lies under a photo of middle sharpness drawn
// after it: that one shows the sky through a gap in near leaves that the
// sharp photo and a wide photo drawn last show closed. Where the sharp photo
// fades out at its border, what the result shows is the middle photo's, and
// the wide photo must draw over it there as it does beside the border, or
// the two choices meet along the sharp photo's border in one step: a light
// block with straight edges in the bay sweep's tree at eight times its size.
TEST_F(SurfaceTest, WhereTheSharpestPhotoFadesOutTheNextSharperOneDecidesAsBesideIt) {
    constexpr int kSkyLevel = 200, kLeaves = 40;
    for (bool top : {true, false}) {
        CPanoElement* sharp = SkyPhoto(photos, 400, 300, kLeaves);
        // The middle photo's centre 0.22 rad beyond the sharp one's border,
        // where the wide photo, centred on the sharp one, weighs more.
        const double beyond = (top ? 0.15 + 0.22 : 0.2 + 0.22) * 180 / kPi;
        CSphericalSurface s;
        s.AddImage(sharp, Pose(1000, 0, 0, 0), nullptr);
        s.AddImage(SkyPhoto(photos, 400, 300, kSkyLevel), Pose(500, top ? beyond : 0, top ? 0 : -beyond, 0),
                   nullptr);
        s.AddImage(SkyPhoto(photos, 400, 300, kLeaves), Pose(250, 0, 0, 0), nullptr);
        s.SelectReference(0);
        s.SetInterpolation(1);
        ASSERT_TRUE(s.Render(100.0, nullptr, nullptr, 0, 0));
        const AcrossBorder across(s, sharp, top);
        std::string profile;
        const int step = across.Step(-40, 60, profile);
        EXPECT_LE(step, 24) << (top ? "top" : "left") << " border:" << profile;
        // Well inside, the sharp photo's leaves.
        EXPECT_NEAR(across.Level(across.border + 100), kLeaves, 4) << (top ? "top" : "left") << " border";
    }
}

}  // namespace
