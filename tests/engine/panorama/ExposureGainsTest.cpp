// One exposure gain per photo from the ratios of the levels two photos show
// at the same places.

#include <gtest/gtest.h>

#include <cmath>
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

// A strip of photos whose exposures differ by up to 2: each pair's ratio
// known, the gains even them out with the anchor's exposure kept, from
// pairs that are not all consistent (a noisy pair weighs little).
TEST(ExposureGainsTest, GainsEvenOutAStripWithTheAnchorsExposure) {
    const double exposure[5] = {1.0, 1.6, 2.0, 1.0, 0.8};
    std::vector<PairRatio> pairs;
    for (int i = 0; i + 1 < 5; ++i)
        pairs.push_back({i, i + 1, std::log(exposure[i + 1] / exposure[i]), 1000});
    pairs.push_back({0, 2, std::log(exposure[2] / exposure[0]) + 0.3, 10});
    const int anchor = 3;
    const std::vector<double> gains = ExposureGains::Solve(6, pairs, anchor);
    ASSERT_EQ(gains.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(gains[i] * exposure[i], exposure[anchor], 0.01) << i;
    EXPECT_EQ(gains[5], 1.0);  // in no pair
    // Without an anchor, at the photos' typical exposure.
    const std::vector<double> typical = ExposureGains::Solve(6, pairs, -1);
    double product = 1.0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(typical[i] / gains[i], typical[0] / gains[0], 1e-6) << i;
        product *= typical[i];
    }
    EXPECT_NEAR(product, 1.0, 1e-6);
    // Without pairs nothing changes.
    for (double g : ExposureGains::Solve(3, {}, 0))
        EXPECT_EQ(g, 1.0);
}

}  // namespace
