// No empty canvas inside the planar picture's outline. The bay sweep enlarged
// eight times with ImageMagick and stitched with lens compensation off (as
// the application starts) left out two of its wide beach-front photos as
// placed two ways while they alone covered a strip of the bay: the picture
// showed a slit of white canvas from its lower edge deep into the water, and
// a gap at its top. The photos enlarged here differ from those in the last
// bits, and the photos the build leaves out change with such bits; the
// picture they make must hold the same.
//
// Empty canvas is pure white. The photos' highlights are capped a little
// below it so that a saturated sky does not count as empty, and only the
// outline's lower half, the water, is measured: the exposure evening raises
// the wide photos' capped sky to white. The outline is
// the covered rows of each column, closed over a fortieth of the picture's
// width on either side: the ragged edges the photos' own borders make stay
// outside it, a slit narrower than that is inside (the slit above took 27 %
// of its column).
//
// The photos enlarged eight times take a few hundred megabytes and the build
// half a minute, so the sanitizer builds leave this to the plain build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "EnlargedPhotos.h"
#include "Panorama.h"
#include "PanoramaFixtures.h"
#include "TestData.h"

namespace {

using EnlargedPhotos::kUnderSanitizer;
using PanoramaFixtures::W;

// Below white by more than a JPEG file's ringing around leaves on the sky.
constexpr std::uint8_t kHighlightCap = 240;

class CappedSweep : public EnlargedPhotos::PhotoFiles {
public:
    explicit CappedSweep(int factor) {
        for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("bay-sweep"))) {
            PanoramaLib::IPanoElement* shared = CreatePanoElement(0);
            EXPECT_TRUE(shared->Load(W(f.string()))) << f;
            EnlargedPhotos::Rgb p = EnlargedPhotos::Enlarged(EnlargedPhotos::FromElement(shared), factor);
            shared->Release();
            for (std::uint8_t& b : p.bytes)
                b = std::min(b, kHighlightCap);
            const std::string path = Scratch(f.stem().concat(".jpg").string());
            EnlargedPhotos::WriteJpeg(p, path, 92);
            EXPECT_TRUE(Add(path)) << path;
        }
    }
};

// The column with the largest share of empty canvas inside the outline.
struct WorstColumn {
    int x = -1, top = 0, bottom = 0;
    double share = 0;
};

WorstColumn EmptyInsideOutline(PanoramaLib::IPanoElement* result) {
    const int w = result->GetWidth(), h = result->GetHeight(), bpp = result->GetBpp() / 8;
    std::vector<char> empty(std::size_t(w) * h);
    std::vector<int> first(w, h), last(w, -1);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = result->GetBits() + std::ptrdiff_t(y) * result->GetStride();
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* px = row + bpp * x;
            const bool white =
                std::all_of(px, px + std::min(bpp, 3), [](std::uint8_t v) { return v == 255; });
            empty[std::size_t(y) * w + x] = white;
            if (!white) {
                first[x] = std::min(first[x], y);
                last[x] = y;
            }
        }
    }
    const int reach = std::max(1, w / 40);
    WorstColumn worst;
    for (int x = 0; x < w; ++x) {
        // Covered rows reached on both sides within the reach.
        int lastLeft = -1, lastRight = -1, firstLeft = h, firstRight = h;
        for (int k = std::max(0, x - reach); k <= x; ++k) {
            lastLeft = std::max(lastLeft, last[k]);
            firstLeft = std::min(firstLeft, first[k]);
        }
        for (int k = x; k <= std::min(w - 1, x + reach); ++k) {
            lastRight = std::max(lastRight, last[k]);
            firstRight = std::min(firstRight, first[k]);
        }
        const int top = std::max(firstLeft, firstRight), bottom = std::min(lastLeft, lastRight);
        if (bottom < top)
            continue;
        // The lower half only (the buffer runs bottom-up): the exposure
        // evening may raise a capped sky to white, water it never does.
        const int middle = (top + bottom) / 2;
        int n = 0;
        for (int y = top; y <= middle; ++y)
            n += empty[std::size_t(y) * w + x];
        const double share = double(n) / (middle - top + 1);
        if (share > worst.share)
            worst = {x, top, middle, share};
    }
    return worst;
}

TEST(PlanarOutlineTest, BaySweepEightTimesLensOffHasNoEmptyCanvasInside) {
    OVH_REQUIRE_PHOTOS();
    if (kUnderSanitizer)
        GTEST_SKIP() << "the enlarged sweep is left to the plain build";
    CappedSweep sweep(8);
    auto* engine = new CPanorama();
    engine->Init(nullptr, nullptr, nullptr);
    PanoramaFixtures::UseBenchmarkSettings(engine, false);
    HVPanoramaOptions options;
    engine->GetOptions(&options);
    options.lensCompensation = 0;
    engine->SetOptions(&options);
    engine->Build(sweep.list, nullptr, 0, 0, 0);
    ASSERT_EQ(engine->GetBuildReport()->status, 1);
    ASSERT_TRUE(engine->Render());
    PanoramaLib::IPanoElement* result = engine->GetResult(true);
    ASSERT_TRUE(result && result->IsValid());
    const WorstColumn worst = EmptyInsideOutline(result);
    // A few empty pixels where a blend overshoots to white.
    EXPECT_LT(worst.share, 0.02) << "column " << worst.x << " of " << result->GetWidth() << ", rows "
                                 << worst.top << " to " << worst.bottom;
    engine->Release();
}

}  // namespace
