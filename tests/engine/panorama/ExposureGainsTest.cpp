// One exposure gain per photo from the ratios of the levels two photos show
// at the same places.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "ExposureGains.h"

namespace {

using ExposureGains::Bin;
using ExposureGains::PairRatio;

// Only levels both photos hold count: not a dark pixel's, not a ratio
// beyond what exposures explain.
TEST(ExposureGainsTest, OnlyLevelsBothPhotosHoldCount) {
    struct Case {
        int a, b;
        bool counted;
    };
    const Case cases[] = {
        {400, 640, true},   // 1.6 brighter
        {400, 200, true},   // half
        {63, 200, false},   // too dark to say
        {400, 63, false},   //
        {100, 401, false},  // beyond a factor of 4
        {401, 100, false},  //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(Bin(c.a, c.b) >= 0, c.counted);
    }
    const std::uint8_t burnt[3] = {120, 250, 120}, bright[3] = {249, 249, 249};
    EXPECT_FALSE(ExposureGains::Unburnt(burnt));
    EXPECT_TRUE(ExposureGains::Unburnt(bright));
}

TEST(ExposureGainsTest, TheMedianRatioStandsOverWhatTheTwoShowDifferently) {
    std::vector<std::uint32_t> hist(ExposureGains::kBins, 0);
    std::uint32_t counted = 0;
    auto add = [&](int a, int b, int n) {
        hist[static_cast<std::size_t>(Bin(a, b))] += n;
        counted += n;
    };
    add(300, 480, 700);  // the sky and the water: 1.6
    add(300, 120, 300);  // a near branch in one photo over the other's sky
    double logRatio = 0;
    ASSERT_TRUE(ExposureGains::MedianLog(hist.data(), counted, logRatio));
    EXPECT_NEAR(std::exp(logRatio), 1.6, 0.01);
    EXPECT_FALSE(ExposureGains::MedianLog(hist.data(), ExposureGains::kLeastCounted - 1, logRatio));
}

// A strip of photos whose exposures differ by up to 2 (exposure: how bright
// each shows the scene), each pair's ratio known: neighbours are evened out,
// from pairs that are not all consistent (a noisy pair weighs little), at
// the exposure most of the strip was taken with.
TEST(ExposureGainsTest, GainsEvenOutNeighboursAndKeepTheStripsExposure) {
    const double exposure[5] = {1.0, 1.6, 2.0, 1.0, 0.8};
    std::vector<PairRatio> pairs;
    for (int i = 0; i + 1 < 5; ++i)
        pairs.push_back({i, i + 1, std::log(exposure[i + 1] / exposure[i]), 1000});
    pairs.push_back({0, 2, std::log(exposure[2] / exposure[0]) + 0.3, 10});
    const std::vector<double> gains = ExposureGains::Solve(6, pairs, {});
    ASSERT_EQ(gains.size(), 6u);
    for (int i = 0; i + 1 < 5; ++i)
        EXPECT_NEAR(gains[i + 1] * exposure[i + 1] / (gains[i] * exposure[i]), 1.0, 0.03) << i;
    // The exposure most of them were taken with: the median photo keeps 1.
    std::vector<double> sorted(gains.begin(), gains.begin() + 5);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[2], 1.0, 1e-9);
    EXPECT_EQ(gains[5], 1.0);  // in no pair
    // Without pairs nothing changes.
    for (double g : ExposureGains::Solve(3, {}, {}))
        EXPECT_EQ(g, 1.0);
}

// A photo the camera exposed darker to hold its highlights is lifted no
// further than they allow; its neighbours come down to it instead.
TEST(ExposureGainsTest, APhotoIsNeverLiftedPastItsHighlights) {
    const double exposure[4] = {1.0, 1.0, 0.5, 1.0};
    std::vector<PairRatio> pairs;
    for (int i = 0; i + 1 < 4; ++i)
        pairs.push_back({i, i + 1, std::log(exposure[i + 1] / exposure[i]), 1000});
    std::vector<ExposureGains::PhotoSay> say(4);
    say[2].limit = 1.1;
    const std::vector<double> gains = ExposureGains::Solve(4, pairs, say);
    EXPECT_LE(gains[2], 1.1 + 1e-9);
    EXPECT_NEAR(gains[1] * exposure[1] / (gains[2] * exposure[2]), 1.0, 0.03);
    EXPECT_NEAR(gains[3] * exposure[3] / (gains[2] * exposure[2]), 1.0, 0.03);
    // A limit below 1 still allows the photo as shot.
    say[2].limit = 0.5;
    EXPECT_GE(ExposureGains::Solve(4, pairs, say)[2], 1.0 - 1e-9);
}

// The photo that shows most of the view keeps its exposure; a small one
// inside it (a zoomed shot the camera exposed brighter) follows it.
TEST(ExposureGainsTest, ASmallPhotoFollowsTheWideOneItLiesIn) {
    const std::vector<PairRatio> pairs = {{0, 1, std::log(2.0), 1000}};
    std::vector<ExposureGains::PhotoSay> say(2);
    say[0].share = 100.0;
    say[1].share = 1.0;
    const std::vector<double> gains = ExposureGains::Solve(2, pairs, say);
    EXPECT_NEAR(gains[0], 1.0, 0.01);
    EXPECT_NEAR(gains[1], 0.5, 0.01);
}

// A gain's table: lowered, the highlights are held from the knee and rise
// straight to white. Lifted with the hold (the planar model's photos), the
// middle levels take the whole gain up to kHeld, and what the photo holds
// below white stays below it, in order: lifted straight, an ice floe the
// camera held at 240 went flat white. Burnt levels stay white.
TEST(ExposureGainsTest, ALiftHoldsWhatThePhotoHoldsBelowWhite) {
    for (const double gain : {1.0, 1.02, 1.08, 1.3, 2.0}) {
        SCOPED_TRACE(gain);
        std::uint8_t up[256];
        ExposureGains::Table(gain, up, true);
        for (int v = 1; v < 256; ++v) {
            EXPECT_GE(up[v], up[v - 1]) << v;
            if (v * gain <= ExposureGains::kHeld) {
                EXPECT_NEAR(up[v], v * gain, 0.5) << v;
            } else if (v < ExposureGains::kBurnt) {
                EXPECT_LT(up[v], ExposureGains::kBurnt) << v;
                EXPECT_GE(up[v], v - 1) << v;
            } else {
                EXPECT_EQ(up[v], v) << v;
            }
        }
        // Without the hold a lift is straight.
        std::uint8_t straight[256];
        ExposureGains::Table(gain, straight);
        EXPECT_EQ(straight[240], std::min(255, static_cast<int>(240 * gain + 0.5)));
    }
    std::uint8_t down[256];
    ExposureGains::Table(0.8, down, true);
    EXPECT_EQ(down[100], 80);
    EXPECT_EQ(down[255], 255);
}

// How far a photo may be lifted: until more than a few of its pixels that
// hold a level would turn white (a small lift always); pixels burnt already
// do not count.
TEST(ExposureGainsTest, HeadroomIsWhereThePhotosHighlightsWouldBurn) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::uint32_t>> levels;  // level, pixels
        double headroom;
    };
    const double reach = std::exp(ExposureGains::kReach);
    const Case cases[] = {
        {"dark scene", {{60, 10000}}, reach},
        {"mid tones", {{125, 10000}}, 250.0 / 126},
        {"a bright sky", {{100, 9000}, {200, 1000}}, 250.0 / 201},
        {"a few specks", {{100, 9990}, {240, 10}}, 250.0 / 101},
        {"a burnt sky", {{100, 9000}, {255, 1000}}, 250.0 / 101},
        {"near white", {{100, 9000}, {249, 1000}}, ExposureGains::kFreeLift},
        {"nothing", {}, reach},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t brightest[256] = {};
        for (const auto& [level, count] : c.levels)
            brightest[level] += count;
        EXPECT_NEAR(ExposureGains::Headroom(brightest), c.headroom, 1e-6);
    }
}

}  // namespace
