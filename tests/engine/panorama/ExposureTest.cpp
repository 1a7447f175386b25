#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <utility>

#include "Exposure.h"
#include "ExposureGains.h"
#include "PanoramaFixtures.h"

using namespace PanoramaFixtures;
using OrvexBase::Rect;

namespace {

class ExposureTest : public PixelTest {};

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The photo transform of a photo placed at (x, y): panorama -> photo.
struct Placed {
    double m[9];
    explicit Placed(int x, int y)
        : m{1, 0, static_cast<double>(-x), 0, 1, static_cast<double>(-y), 0, 0, 1} {}
};

TEST_F(ExposureTest, IdenticalOverlapChangesNothing) {
    for (bool raw : {true, false}) {
        auto result =
            MakeElement(120, 40, 0, 0, [](int c, int r, int k) { return (c * 3 + r * 5 + k * 40) & 255; });
        result->CreateMask(true);
        auto photo = MakeElement(80, 40, 60, 0,
                                 [](int c, int r, int k) { return ((c + 60) * 3 + r * 5 + k * 40) & 255; });
        photo->CreateMask(true);
        const auto r0 = Snapshot(result.Get()), p0 = Snapshot(photo.Get());
        BalanceExposure(result.Get(), photo.Get(), Rect(0, 0, 80, 40), Placed(60, 0).m, raw);
        EXPECT_EQ(Snapshot(result.Get()), r0) << raw;
        EXPECT_EQ(Snapshot(photo.Get()), p0) << raw;
    }
}

TEST_F(ExposureTest, UniformOffsetIsSplitHalfAndHalf) {
    auto result = Uniform(500, 400, 0, 0, 120);
    result->CreateMask(true);
    auto photo = Uniform(500, 400, 100, 0, 100);
    photo->CreateMask(true);
    BalanceExposure(result.Get(), photo.Get(), Rect(0, 0, 500, 400), Placed(100, 0).m, true);
    // The middle of the 400-wide overlap: result down by 10, photo up by 10.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(PixelAt(result.Get(), 300, 200)[k], 110);
        EXPECT_EQ(PixelAt(photo.Get(), 200, 200)[k], 110);
    }
}

// The balance carries the whole difference up to the overlap's edge, where
// the seams run: measured over a narrow overlap (a tenth of the photo) the
// two meet within a level at its edges, not halfway (the smoothed difference
// alone falls to about half at an edge and a quarter at a corner); at a
// corner at least half of it (the division is held at half the weight, so
// that a thin sliver does not speak for an area many times its size), and
// beyond the overlap the correction fades out.
TEST_F(ExposureTest, DifferenceKeepsItsStrengthAtTheOverlapsEdge) {
    auto result = Uniform(500, 400, 0, 0, 120);
    SetMask(result.Get(), [](int c, int) { return c < 500 ? 255 : 0; });
    auto photo = Uniform(500, 400, 450, 0, 100);
    photo->CreateMask(true);
    BalanceExposure(result.Get(), photo.Get(), Rect(0, 0, 500, 400), Placed(450, 0).m, true);
    for (int r : {100, 200, 300}) {
        // Both sides of the overlap's edges (columns 450 and 499 of the result).
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(PixelAt(result.Get(), 451, r)[k], PixelAt(photo.Get(), 1, r)[k], 1) << "row " << r;
            EXPECT_NEAR(PixelAt(result.Get(), 498, r)[k], PixelAt(photo.Get(), 48, r)[k], 1) << "row " << r;
        }
        // Far from the overlap nothing changes.
        EXPECT_EQ(PixelAt(result.Get(), 100, r)[1], 120);
        EXPECT_EQ(PixelAt(photo.Get(), 400, r)[1], 100);
    }
    // Corners of the overlap.
    EXPECT_LE(PixelAt(result.Get(), 451, 2)[1] - PixelAt(photo.Get(), 1, 2)[1], 10);
    EXPECT_LE(PixelAt(result.Get(), 498, 397)[1] - PixelAt(photo.Get(), 48, 397)[1], 10);
}

// A near branch in the photo over the result's even sky: its difference is
// that of the things, not of the exposures. The balance evens out the sky's
// difference of 20 and leaves the rest: the result's sky around and under the
// branch moves by the same 10 levels as everywhere (it does not take on a
// dark shade of the branch), and the branch is not lightened beyond them.
TEST_F(ExposureTest, ABranchAgainstTheSkyIsNotTakenForExposure) {
    auto result = Uniform(500, 400, 0, 0, 120);
    result->CreateMask(true);
    auto photo = Uniform(500, 400, 100, 0, 100);
    photo->CreateMask(true);
    // The branch: photo columns 150-190, rows 180-220 (result columns 250-290).
    for (int r = 180; r < 220; ++r)
        for (int c = 150; c < 190; ++c)
            for (int k = 0; k < 3; ++k)
                photo->GetBits()[r * photo->GetStride() + 3 * c + k] = 30;
    BalanceExposure(result.Get(), photo.Get(), Rect(0, 0, 500, 400), Placed(100, 0).m, true);
    for (int k = 0; k < 3; ++k) {
        // Beside, above and under the branch, and in the open sky.
        for (auto [c, r] : {std::pair{235, 200}, {270, 170}, {270, 200}, {305, 200}, {400, 300}})
            EXPECT_NEAR(PixelAt(result.Get(), c, r)[k], 110, 1) << "result at " << c << "," << r;
        EXPECT_NEAR(PixelAt(photo.Get(), 170, 200)[k], 40, 1) << "the branch";
        EXPECT_NEAR(PixelAt(photo.Get(), 300, 200)[k], 110, 1) << "the photo's sky";
    }
}

// The balance lifts the darker side by half the difference, but a bright
// thing that side holds below white (an ice floe, a cloud's core) stays
// below it, its levels in their order: lifted straight it went flat white.
// Either side may be the darker one; a burnt pixel stays white, and the
// brighter side comes down as before.
TEST_F(ExposureTest, ALiftKeepsWhatTheDarkerSideHoldsBelowWhite) {
    for (const bool photoDarker : {true, false}) {
        SCOPED_TRACE(photoDarker ? "the photo darker" : "the result darker");
        auto result = Uniform(500, 400, 0, 0, photoDarker ? 140 : 100);
        result->CreateMask(true);
        auto photo = Uniform(500, 400, 100, 0, photoDarker ? 100 : 140);
        photo->CreateMask(true);
        CPanoElement* darker = photoDarker ? photo.Get() : result.Get();
        CPanoElement* brighter = photoDarker ? result.Get() : photo.Get();
        // The bright thing in the darker side, in the overlap: levels 230,
        // 240, 248 and 255 in bands of rows, 41 pixels wide, so that the
        // bytes of a pixel fall in every place of the sixteen taken at once.
        const int left = photoDarker ? 150 : 250;
        auto level = [](int r) { return r < 186 ? 230 : r < 192 ? 240 : r < 198 ? 248 : 255; };
        for (int r = 180; r < 204; ++r)
            for (int c = 0; c < 41; ++c)
                for (int k = 0; k < 3; ++k)
                    darker->GetBits()[r * darker->GetStride() + 3 * (left + c) + k] =
                        static_cast<std::uint8_t>(level(r));
        BalanceExposure(result.Get(), photo.Get(), Rect(0, 0, 500, 400), Placed(100, 0).m, true);
        const int open = photoDarker ? 300 : 200;  // an even place of the overlap
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(PixelAt(darker, open, 300)[k], 120, 1);
            EXPECT_NEAR(PixelAt(brighter, open, 300)[k], 120, 1);
        }
        for (int r = 180; r < 204; ++r)
            for (int c = 0; c < 41; ++c)
                for (int k = 0; k < 3; ++k) {
                    const int v = PixelAt(darker, left + c, r)[k];
                    if (level(r) == 255)
                        EXPECT_EQ(v, 255) << c << "," << r;
                    else
                        EXPECT_TRUE(v > level(r) && v < ExposureGains::kBurnt) << v << " at " << c << "," << r;
                    // Every byte of a band alike, wherever it fell.
                    EXPECT_EQ(v, PixelAt(darker, left, r)[k]) << c << "," << r;
                }
        EXPECT_LT(PixelAt(darker, left, 183)[0], PixelAt(darker, left, 189)[0]);
        EXPECT_LT(PixelAt(darker, left, 189)[0], PixelAt(darker, left, 195)[0]);
    }
}

// An overlap too thin to smooth (under 20 pixels) but tall is balanced
// with little memory: in cells and blocks of one pixel it took 550 MB.
// The balance runs in a child process, which answers with its peak's growth.
TEST_F(ExposureTest, AThinTallOverlapTakesLittleMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto result = Uniform(100, 3000, 0, 0, 120);
            result->CreateMask(true);
            auto photo = Uniform(100, 3000, 85, 0, 100);
            photo->CreateMask(true);
            rusage before;
            rusage after;
            ::getrusage(RUSAGE_SELF, &before);
            BalanceExposure(result.Get(), photo.Get(), Rect(0, 0, 100, 3000), Placed(85, 0).m, false);
            ::getrusage(RUSAGE_SELF, &after);
            std::_Exit(after.ru_maxrss - before.ru_maxrss < 64 * 1024 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ExposureTest, NothingToBalance) {
    auto result = Uniform(40, 40, 0, 0, 120);
    auto photo = Uniform(40, 40, 50, 0, 100);
    photo->CreateMask(true);
    const auto r0 = Snapshot(result.Get());
    BalanceExposure(result.Get(), photo.Get(), Rect(0, 0, 40, 40), Placed(50, 0).m, true);
    BalanceExposure(nullptr, photo.Get(), Rect(0, 0, 40, 40), kIdentity, true);
    auto grey = Uniform(40, 40, 0, 0, 100, 8);
    BalanceExposure(result.Get(), grey.Get(), Rect(0, 0, 40, 40), kIdentity, true);
    EXPECT_EQ(Snapshot(result.Get()), r0);
}

// The over operator, one pixel at a time: (as, ad, Cs, Cd) -> (C, aout).
TEST_F(ExposureTest, OverOperatorCases) {
    struct Case {
        int as, ad, cs, cd, c, aout;
    } cases[] = {
        {77, 0, 10, 200, 10, 77},        // uncovered result: the photo's pixel and alpha as they are
        {0, 255, 10, 200, 200, 255},     // transparent photo
        {255, 255, 10, 200, 10, 255},    // opaque photo
        {128, 128, 200, 200, 199, 192},  // the truncations of aout and of the division
        {128, 255, 0, 255, 127, 255},    // (128 * 0 + 127 * 255) / 255
    };
    for (const auto& c : cases) {
        auto result = Uniform(1, 1, 0, 0, c.cd);
        SetMask(result.Get(), [&](int, int) { return c.ad; });
        auto photo = Uniform(1, 1, 0, 0, c.cs);
        SetMask(photo.Get(), [&](int, int) { return c.as; });
        Rect written(1, 2, 3, 4);
        ASSERT_TRUE(CompositeOver(result.Get(), photo.Get(), Rect(), &written));
        EXPECT_EQ(written, Rect(0, 0, 1, 1));
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(PixelAt(result.Get(), 0, 0)[k], c.c) << c.as << "/" << c.ad;
        EXPECT_EQ(MaskAt(result.Get(), 0, 0), c.aout) << c.as << "/" << c.ad;
    }
}

TEST_F(ExposureTest, CompositeLeavesTheBlendedRectangleAndClips) {
    auto result = Uniform(10, 10, 0, 0, 0);
    result->CreateMask(true);
    auto photo = Uniform(10, 10, -4, 3, 200);  // no mask: alpha 255
    Rect written;
    ASSERT_TRUE(CompositeOver(result.Get(), photo.Get(), Rect(2, 5, 4, 7), &written));
    EXPECT_EQ(written, Rect(0, 3, 6, 10));
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) {
            const bool covered = c < 6 && r >= 3;
            const bool blended = c >= 2 && c < 4 && r >= 5 && r < 7;
            EXPECT_EQ(PixelAt(result.Get(), c, r)[1], covered && !blended ? 200 : 0) << c << "," << r;
        }
    auto away = Uniform(3, 3, 20, 20, 1);
    written = Rect(1, 1, 2, 2);
    EXPECT_FALSE(CompositeOver(result.Get(), away.Get(), Rect(), &written));
    EXPECT_EQ(written, Rect());
    auto grey = Uniform(3, 3, 0, 0, 1, 8);
    EXPECT_FALSE(CompositeOver(result.Get(), grey.Get(), Rect(), nullptr));
}

}  // namespace
