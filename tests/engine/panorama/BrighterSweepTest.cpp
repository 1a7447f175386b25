// The bay sweep brightened as a viewer's tools brighten a linear picture
// (every byte taken as a linear light level and coded for the screen, as
// ImageMagick's "-set colorspace RGB -colorspace sRGB" does), as it stands
// and enlarged twice with a smooth cubic filter. The near tree on the right
// is cut off in some photos and shown in others, and close photos place its
// branches against the far sky: where a photo's branch lies over the
// result's sky, their difference is that of the things, not of the
// exposures, and the balance must not paint it into the sky as a dark cloud
// beside the tree.
//
// The twice-enlarged run composes 56 photos of 512 x 384 at full size; the
// sanitizer builds leave it out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EnlargedPhotos.h"
#include "Panorama.h"
#include "PanoramaFixtures.h"
#include "TestData.h"

using OrvexBase::RefPtr;
using PanoramaFixtures::W;

namespace {

using EnlargedPhotos::kUnderSanitizer;

// The brightened photo, enlarged `factor` times with the cubic filter. The
// rows stay in the buffer's order (bottom row first, B G R) throughout.
RefPtr<CPanoElement> Brighter(PanoramaLib::IPanoElement* photo, int factor) {
    const int w = photo->GetWidth(), h = photo->GetHeight();
    EnlargedPhotos::Rgb raw{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(3) * w * h)};
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = photo->GetBits() + static_cast<std::ptrdiff_t>(y) * photo->GetStride();
        std::copy_n(row, 3 * w, raw.At(0, y));
    }
    const EnlargedPhotos::Rgb enlarged =
        EnlargedPhotos::Enlarged(EnlargedPhotos::Brightened(std::move(raw)), factor);
    RefPtr<CPanoElement> out(new CPanoElement(0));
    EXPECT_TRUE(out->CreateImage(true, enlarged.width, enlarged.height, true));
    for (int y = 0; y < enlarged.height; ++y)
        std::copy_n(enlarged.At(0, y), 3 * enlarged.width,
                    out->GetBits() + static_cast<std::ptrdiff_t>(y) * out->GetStride());
    return out;
}

class BrighterSweepTest : public ::testing::TestWithParam<int> {
protected:
    // The brightened photos, saved into the scratch folder (BMP: lossless
    // and quick) and opened from there, as the engine unloads and reloads.
    void LoadBrighter(int factor) {
        for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("bay-sweep"))) {
            PanoramaLib::IPanoElement* e = CreatePanoElement(0);
            ASSERT_TRUE(e->Load(W(f.string()))) << f;
            const std::string path = photos_.Scratch(f.stem().concat(".bmp").string());
            ASSERT_TRUE(Brighter(e, factor)->Save(W(path))) << path;
            e->Release();
            ASSERT_TRUE(photos_.Add(path)) << path;
        }
    }

    EnlargedPhotos::PhotoFiles photos_;
};

// Mean grey of columns [x0, x1) over rows [y0, y1) counted from the top of
// the picture (the buffer's rows run from the bottom).
double MeanGrey(PanoramaLib::IPanoElement* r, int x0, int x1, int y0, int y1) {
    const int h = r->GetHeight();
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = r->GetBits() + static_cast<std::ptrdiff_t>(h - 1 - y) * r->GetStride();
        for (int x = x0; x < x1; ++x, ++n)
            sum += (30 * row[3 * x] + 59 * row[3 * x + 1] + 11 * row[3 * x + 2]) / 100;
    }
    return n ? sum / n : 0.0;
}

// The sky left of the right-hand tree, in a band of rows level with the
// lower canopy: the tree's edge is the first block of columns from x = 1800
// (1x scale) that is darker than any sky; the sky brightens slowly towards
// the tree, so the blocks from 120 to 50 pixels left of the edge give a line,
// and every block from 45 to 10 pixels left of the edge (past the blur of
// its fringe) must lie within a few levels of it. The dark cloud that a
// branch's difference left there lay 35 to 65 levels below the sky around
// it; a shade of about 6 levels remains next to the canopy at 1x.
TEST_P(BrighterSweepTest, SkyBesideTheRightHandTreeKeepsItsLevel) {
    OVH_REQUIRE_PHOTOS();
    const int f = GetParam();
    if (f > 1 && kUnderSanitizer)
        GTEST_SKIP() << "the enlarged sweep is left to the plain build";
    LoadBrighter(f);
    ASSERT_EQ(photos_.list.size(), 56u);

    auto* engine = new CPanorama();
    const std::unique_ptr<CPanorama, void (*)(CPanorama*)> release(engine,
                                                                   [](CPanorama* e) { e->Release(); });
    engine->Init(nullptr, nullptr, nullptr);
    PanoramaFixtures::UseBenchmarkSettings(engine, false);
    engine->Build(photos_.list, nullptr, 0, 0, 0);
    ASSERT_EQ(engine->GetBuildReport()->status, 1);
    ASSERT_TRUE(engine->Render());
    PanoramaLib::IPanoElement* result = engine->GetResult(true);
    ASSERT_NE(result, nullptr);
    {
        const std::filesystem::path shots = OVH_SCREENSHOT_DIR;
        std::filesystem::create_directories(shots);
        result->Save(W((shots / ("brighter-bay-sweep-" + std::to_string(f) + "x.png")).string()));
    }

    const int block = 5 * f, top = 200 * f, bottom = 240 * f;
    ASSERT_GE(result->GetWidth(), 2000 * f);
    ASSERT_GE(result->GetHeight(), bottom);
    int edge = -1;
    for (int x = 1800 * f; x + block <= 2000 * f && edge < 0; x += block)
        if (MeanGrey(result, x, x + block, top, bottom) < 150)
            edge = x;
    ASSERT_GE(edge, 1850 * f) << "the tree's edge";
    // The line through the sky further left (least squares over the blocks).
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (int x = edge - 120 * f; x < edge - 50 * f; x += block, ++n) {
        const double v = MeanGrey(result, x, x + block, top, bottom);
        ASSERT_GT(v, 180) << "sky at x " << x;
        sx += x;
        sy += v;
        sxx += static_cast<double>(x) * x;
        sxy += x * v;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - slope * sx) / n;
    double worst = 0;
    int worstAt = 0;
    for (int x = edge - 45 * f; x < edge - 10 * f; x += block) {
        const double off = MeanGrey(result, x, x + block, top, bottom) - (offset + slope * x);
        if (std::abs(off) > std::abs(worst)) {
            worst = off;
            worstAt = x;
        }
    }
    std::printf(
        "brighter bay-sweep %dx (%dx%d): tree edge at x %d, sky beside it off its line by %.1f at x %d\n", f,
        result->GetWidth(), result->GetHeight(), edge, worst, worstAt);
    EXPECT_LE(std::abs(worst), 10.0) << "at x " << worstAt;
}

INSTANTIATE_TEST_SUITE_P(Sizes, BrighterSweepTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "x";
                         });

}  // namespace
