// Resolution priority in the planar compositing: a sharp photo and a coarse
// one of the same textured scene (the coarse one sampled 2.5 times more
// sparsely, so drawn enlarged and blurred, and placed 2 pixels off) overlap.
// A smooth band near one end of the overlap draws the seams there, which
// would hand most of the overlap to whichever photo comes second. Whichever
// of the two is composited first, the overlap must show the sharp photo,
// and no pixel either photo covers may be left empty.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "Compositing.h"
#include "MatchGraph.h"
#include "PanoramaFixtures.h"
#include "RenderPass.h"
#include "Warp.h"

using namespace PanoramaFixtures;

namespace {

class NoProgress : public StageContext {
public:
    bool Advance(int) override { return false; }
    bool IsCancelled() const override { return false; }
    void RepaintNow() override {}
};

// The scene in result pixels: random texture, except a smooth band.
constexpr int kBandLeft = 64, kBandRight = 80;
int Scene(int x, int y) {
    if (x >= kBandLeft && x < kBandRight)
        return 128;
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return 40 + static_cast<int>(h % 176);
}

// The sharp photo covers result [0, 200) x [0, 100) one to one; the coarse
// photo the scene's [60, 240) x [0, 100), each pixel the mean of a 2.5 x 2.5
// footprint (5 x 5 samples at half steps), drawn 2 pixels to the right; a
// small grey reference lies apart below them.
constexpr int kSharpW = 200, kSharpH = 100;
constexpr double kCoarse = 2.5;
constexpr int kCoarseLeft = 60, kCoarseW = 72, kCoarseH = 40, kShift = 2;
constexpr int kResultW = 250, kResultH = 140, kReferenceTop = 120;

RefPtr<CPanoElement> SharpPhoto() {
    return MakeElement(kSharpW, kSharpH, 0, 0, [](int c, int r, int) { return Scene(c, r); });
}

// The coarse photo of a scene: the shared one, or one with a near thing in
// it that only the coarse photo shows.
using SceneFn = std::function<int(int, int)>;
RefPtr<CPanoElement> CoarsePhoto(const SceneFn& scene) {
    return MakeElement(kCoarseW, kCoarseH, 0, 0, [&](int c, int r, int) {
        double sum = 0;
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
                sum += scene(kCoarseLeft + static_cast<int>((c + i / 5.0) * kCoarse),
                             static_cast<int>((r + j / 5.0) * kCoarse));
        return static_cast<int>(std::lround(sum / 25));
    });
}

// The reference, the sharp and the coarse photo composited into result, the
// sharp photo before the coarse one when sharpFirst; coarseDrawn: the coarse
// photo as drawn.
void Compose(bool sharpFirst, const SceneFn& coarseScene, RefPtr<CPanoElement>* result,
             RefPtr<CPanoElement>* coarseDrawn) {
    enum { kReference = 0, kSharp = 1, kCoarsePhoto = 2 };
    ElementList photos(3);
    photos[kReference] = Uniform(16, 16, 0, 0, 128);
    photos[kSharp] = SharpPhoto();
    photos[kCoarsePhoto] = CoarsePhoto(coarseScene);

    result->Reset(new CPanoElement(0));
    ASSERT_TRUE((*result)->Create(24, kResultW, kResultH));
    (*result)->CreateMask(false);
    (*result)->FillImageWhite();

    RenderPass pass(false, result->Get(), &photos);
    // Result pixels to photo pixels.
    pass.transforms = {
        {1, 0, 0, 0, 1, -double(kReferenceTop), 0, 0, 1},
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
        {1 / kCoarse, 0, -(kCoarseLeft + kShift) / kCoarse, 0, 1 / kCoarse, 0, 0, 0, 1},
    };
    // A star around the reference, its nodes in placement order.
    const int first = sharpFirst ? kSharp : kCoarsePhoto, second = sharpFirst ? kCoarsePhoto : kSharp;
    for (int i : {int(kReference), first, second})
        ASSERT_TRUE(pass.group.AddNode(i));
    for (int i : {first, second}) {
        match_graph::CEdge* edge = pass.group.AddEdge(i, kReference);
        ASSERT_TRUE(edge);
        edge->firstImage = kReference;
        edge->secondImage = i;
    }
    ASSERT_EQ(pass.PlacedPhoto(1), sharpFirst ? kSharp : kCoarsePhoto);

    std::vector<SeamSet> seams(3);
    std::vector<std::int32_t> composited;
    std::vector<char> lensDue(3, 0);
    NoProgress context;
    CCompositor compositor(pass, CCompositor::Settings(), {&seams, &composited, &lensDue, &photos, nullptr},
                           context, nullptr);
    ASSERT_TRUE(compositor.Compose());
    ASSERT_EQ(composited.size(), 3u);
    coarseDrawn->Reset(WarpPhotoElement(photos[kCoarsePhoto].Get(), pass.transforms[2].data()));
    ASSERT_TRUE(*coarseDrawn);
}

struct Order {
    const char* name;
    bool sharpFirst;
};

class ResolutionPriorityTest : public PixelTest, public ::testing::WithParamInterface<Order> {};

TEST_P(ResolutionPriorityTest, OverlapShowsTheSharpPhotoAndNothingIsLeftEmpty) {
    RefPtr<CPanoElement> result, coarseDrawn;
    ASSERT_NO_FATAL_FAILURE(Compose(GetParam().sharpFirst, Scene, &result, &coarseDrawn));

    // The middle of the overlap, clear of the band and of the feathers at
    // the photos' edges (32 pixels): the sharp photo's pixels, not the
    // coarse one's.
    auto grey = [&](int x, int y) { return PixelAt(result.Get(), x, y)[1]; };
    double toSharp = 0, toCoarse = 0;
    int n = 0;
    for (int y = 12; y < 88; ++y)
        for (int x = 100; x < 164; ++x) {
            toSharp += std::abs(grey(x, y) - Scene(x, y));
            toCoarse +=
                std::abs(grey(x, y) - PixelAt(coarseDrawn.Get(), x - coarseDrawn->x, y - coarseDrawn->y)[1]);
            ++n;
        }
    toSharp /= n;
    toCoarse /= n;
    EXPECT_LT(toSharp, 3.0) << "mean distance to the sharp photo; to the coarse one " << toCoarse;
    EXPECT_GT(toCoarse, 20.0);

    // Every pixel either photo covers fully is fully covered in the result.
    int empty = 0;
    for (int y = 0; y < kResultH; ++y)
        for (int x = 0; x < kResultW; ++x) {
            const bool sharp = x < kSharpW && y < kSharpH;
            const bool coarse = x >= kCoarseLeft + kShift + 1 &&
                                x < kCoarseLeft + kShift + kCoarseW * kCoarse - 3 &&
                                y < kCoarseH * kCoarse - 3;
            const bool reference = x < 16 && y >= kReferenceTop && y < kReferenceTop + 16;
            if ((sharp || coarse || reference) && MaskAt(result.Get(), x, y) != 255)
                ++empty;
        }
    EXPECT_EQ(empty, 0);
}

// A near thing (a dark patch) that only the coarse photo shows lies just
// inside the sharp photo's end, where the coarse one goes on alone. Each of
// its pixels shows either the thing or the sharp photo: the change of photo
// there is a seam, not a fade that draws both half through.
TEST_F(PixelTest, NearThingOnlyTheCoarsePhotoShowsIsNotDrawnSeeThrough) {
    constexpr int kLeft = 186, kRight = 198, kTop = 40, kBottom = 60;
    const SceneFn withThing = [](int x, int y) {
        return x >= kLeft && x < kRight && y >= kTop && y < kBottom ? 0 : Scene(x, y);
    };
    RefPtr<CPanoElement> result, coarseDrawn;
    ASSERT_NO_FATAL_FAILURE(Compose(true, withThing, &result, &coarseDrawn));
    // The thing's inner pixels as drawn (kShift to the right), clear of the
    // coarse photo's blur at its outline: the share of the thing in each.
    int between = 0, pixels = 0;
    for (int y = kTop + 3; y < kBottom - 3; ++y)
        for (int x = kLeft + kShift + 2; x < kRight + kShift - 2; ++x) {
            const double share = double(Scene(x, y) - PixelAt(result.Get(), x, y)[1]) / Scene(x, y);
            between += share > 0.25 && share < 0.75;
            ++pixels;
        }
    EXPECT_LE(between, pixels / 10) << "of " << pixels << " pixels drawn a quarter to three quarters through";
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, ResolutionPriorityTest,
                         ::testing::Values(Order{"SharpFirst", true}, Order{"CoarseFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
