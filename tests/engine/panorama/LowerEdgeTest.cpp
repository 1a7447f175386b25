// The lower-edge measure of stitched pictures (bench/LowerEdge.h) on drawn
// profiles: a bay open below, an end raised out of its row, a slit too
// narrow for it, and a ragged edge, each as the figures must read them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "LowerEdge.h"

namespace {

// A 200 x 100 picture, top row first, covered (grey) from the top down to
// `lowest[x]` in each column, white below.
LowerEdge::Measure MeasureOf(const std::vector<int>& lowest, bool bottomUp = false) {
    const int w = int(lowest.size()), h = 100;
    std::vector<std::uint8_t> bits(std::size_t(w) * h * 3, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (y <= lowest[std::size_t(x)]) {
                const int row = bottomUp ? h - 1 - y : y;
                std::uint8_t* px = bits.data() + (std::size_t(row) * w + x) * 3;
                px[0] = px[1] = px[2] = 128;
            }
    return LowerEdge::Measured(LowerEdge::FromRows(bits.data(), w, h, std::ptrdiff_t(w) * 3, 3, bottomUp));
}

std::vector<int> Edge(int level, int from = 0, int to = 200, int raised = 99) {
    std::vector<int> lowest(200, raised);
    for (int x = from; x < to; ++x)
        lowest[std::size_t(x)] = level;
    return lowest;
}

TEST(LowerEdgeTest, ReadsBaysOpenBelowAndRaisedEnds) {
    struct Case {
        const char* what;
        std::vector<int> lowest;
        int gap, gapFirst, gapLast, notch, notchFirst, notchLast;
    };
    std::vector<int> ragged = Edge(99);
    for (std::size_t x = 0; x < ragged.size(); x += 3)
        ragged[x] = 98;  // within a hundredth of the height
    std::vector<int> slit = Edge(99);
    for (int x = 100; x < 106; ++x)
        slit[std::size_t(x)] = -1;  // no cover at all, narrower than the side reach (4 columns)
    const std::vector<Case> cases = {
        {"whole", Edge(99), 0, -1, -1, 0, -1, -1},
        // The bay's 40 columns less the side reach of 4 on either side.
        {"bay open below", Edge(59, 60, 100), 40, 64, 95, 40, 64, 95},
        {"bay of no cover", Edge(-1, 60, 100), 100, 64, 95, 100, 64, 95},
        // A step at an end is a gap, never a notch: nothing lies beyond it.
        {"left end raised", Edge(69, 0, 72), 30, 0, 67, 0, -1, -1},
        {"right end raised", Edge(69, 150, 200), 30, 154, 199, 0, -1, -1},
        {"slit", slit, 0, -1, -1, 0, -1, -1},
        {"ragged", ragged, 0, -1, -1, 0, -1, -1},
    };
    for (const Case& c : cases)
        for (const bool bottomUp : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (bottomUp ? ", bottom-up" : ""));
            const LowerEdge::Measure m = MeasureOf(c.lowest, bottomUp);
            EXPECT_EQ(m.deepestGap.depth, c.gap);
            EXPECT_EQ(m.deepestGap.first, c.gapFirst);
            EXPECT_EQ(m.deepestGap.last, c.gapLast);
            EXPECT_EQ(m.deepestNotch.depth, c.notch);
            EXPECT_EQ(m.deepestNotch.first, c.notchFirst);
            EXPECT_EQ(m.deepestNotch.last, c.notchLast);
        }
}

TEST(LowerEdgeTest, TheWidestAndTheDeepestRunAreEachTheirOwn) {
    // A shallow wide bay and a deep narrow one.
    std::vector<int> lowest = Edge(99);
    for (int x = 10; x < 110; ++x)
        lowest[std::size_t(x)] = 89;
    for (int x = 140; x < 170; ++x)
        lowest[std::size_t(x)] = 49;
    const LowerEdge::Measure m = MeasureOf(lowest);
    EXPECT_EQ(m.deepestNotch.depth, 50);
    EXPECT_EQ(m.deepestNotch.Width(), 22);
    EXPECT_EQ(m.widestNotch.depth, 10);
    EXPECT_EQ(m.widestNotch.Width(), 92);
    EXPECT_DOUBLE_EQ(m.NotchShare(), 0.5);
    EXPECT_EQ(LowerEdge::Line(m),
              "lower_edge: size 200x100 gap 50 (50.0%) at 144-165 notch 50 (50.0%) at 144-165 widest gap 92 "
              "notch 92 uncovered 0");
}

}  // namespace
