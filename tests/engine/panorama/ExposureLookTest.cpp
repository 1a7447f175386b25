// What evening out the photos' exposures must keep of what they show: a
// cloud drawn whole, not cut where one photo's border meets another's; a sky
// and the highlights a camera held by exposing a frame darker, not burnt to
// white by lifting that frame to its neighbours' exposure, and drawn by the
// frame that holds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DibManager.h"
#include "EmptyCanvas.h"
#include "EnlargedPhotos.h"
#include "FreeThreading.h"
#include "Panorama.h"
#include "PanoramaFixtures.h"
#include "TestData.h"
#include "TiledPanorama.h"

using OrvexBase::RefPtr;
using PanoramaFixtures::W;

namespace {

// A picture region in fractions of its width and height, from its top.
struct Region {
    double left, top, right, bottom;
};

class Picture {
public:
    // The empty canvas is the pure white joined to the border through pure
    // white; a burnt cloud inside the sky is no canvas.
    explicit Picture(PanoramaLib::IPanoElement* e)
        : e_(e), canvas_(EmptyCanvas::Find(Width(), Height(), [this](int x, int y) {
              const std::uint8_t* p = At(x, y);
              return p[0] == 255 && p[1] == 255 && p[2] == 255;
          })) {}
    bool Canvas(int x, int y) const { return canvas_[std::size_t(y) * Width() + x] != 0; }
    int Width() const { return e_->GetWidth(); }
    int Height() const { return e_->GetHeight(); }
    // B G R of a pixel, rows counted from the top.
    const std::uint8_t* At(int x, int y) const {
        return e_->GetBits() + static_cast<std::ptrdiff_t>(Height() - 1 - y) * e_->GetStride() + 3 * x;
    }
    double Grey(int x, int y) const {
        const std::uint8_t* p = At(x, y);
        return (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100.0;
    }
    void Bounds(const Region& r, int& x0, int& y0, int& x1, int& y1) const {
        x0 = static_cast<int>(r.left * Width());
        x1 = static_cast<int>(r.right * Width());
        y0 = static_cast<int>(r.top * Height());
        y1 = static_cast<int>(r.bottom * Height());
    }
    // The white pixels (every byte 250 or more) of a region, and the
    // covered ones.
    long White(const Region& r, long* covered = nullptr) const {
        int x0, y0, x1, y1;
        Bounds(r, x0, y0, x1, y1);
        long white = 0, all = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                if (Canvas(x, y))
                    continue;
                ++all;
                const std::uint8_t* p = At(x, y);
                white += p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
            }
        if (covered)
            *covered = all;
        return white;
    }
    // Their share of the covered ones.
    double WhiteShare(const Region& r) const {
        long all = 0;
        const long white = White(r, &all);
        return all ? static_cast<double>(white) / all : 0.0;
    }
    // The largest straight vertical step through bright parts of a region:
    // per column, the mean over the rows where three pixels either side are
    // all at least `bright` of the difference of the two sides' means. A cut
    // down a cloud adds up along its rows; the cloud's own edges, which run
    // every way, do not.
    double StraightStep(const Region& r, double bright, int* where = nullptr) const {
        int x0, y0, x1, y1;
        Bounds(r, x0, y0, x1, y1);
        double best = 0.0;
        for (int x = x0 + 3; x < x1 - 3; ++x) {
            double sum = 0.0;
            int rows = 0;
            for (int y = y0; y < y1; ++y) {
                double left = 0.0, right = 0.0;
                bool ok = true;
                for (int k = 1; k <= 3 && ok; ++k) {
                    left += Grey(x - k, y);
                    right += Grey(x + k - 1, y);
                    ok = Grey(x - k, y) >= bright && Grey(x + k - 1, y) >= bright && !Canvas(x - k, y) &&
                         !Canvas(x + k - 1, y);
                }
                if (ok) {
                    sum += (right - left) / 3.0;
                    ++rows;
                }
            }
            if (rows >= 20 && std::abs(sum / rows) > best) {
                best = std::abs(sum / rows);
                if (where)
                    *where = x;
            }
        }
        return best;
    }

private:
    PanoramaLib::IPanoElement* e_;
    std::vector<char> canvas_;
};

void SaveShot(PanoramaLib::IPanoElement* result, const std::string& name) {
    const std::filesystem::path shots = OVH_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    result->Save(W((shots / (name + ".png")).string()));
}

// Builds and renders the photos with the planar model as the program starts
// (lens compensation off) or with it on.
class PlanarRun {
public:
    PlanarRun(const std::vector<PanoramaLib::IPanoElement*>& photos, bool lens) : engine_(new CPanorama()) {
        engine_->Init(nullptr, nullptr, nullptr);
        PanoramaFixtures::UseBenchmarkSettings(engine_.get(), false);
        HVPanoramaOptions o;
        engine_->GetOptions(&o);
        o.lensCompensation = lens ? 1 : 0;
        engine_->SetOptions(&o);
        engine_->Build(photos, nullptr, 0, 0, 0);
        status_ = engine_->GetBuildReport()->status;
        if (status_ == 1 && engine_->Render())
            result_ = engine_->GetResult(true);
    }
    int Status() const { return status_; }
    PanoramaLib::IPanoElement* Result() const { return result_ && result_->IsValid() ? result_ : nullptr; }

private:
    struct Release {
        void operator()(CPanorama* e) const { e->Release(); }
    };
    std::unique_ptr<CPanorama, Release> engine_;
    int status_ = 0;
    PanoramaLib::IPanoElement* result_ = nullptr;
};

// Builds the photos with the tiled model on a sphere, without the crop, and
// renders them at full size as a saved picture is.
class TiledRun {
public:
    explicit TiledRun(const std::vector<PanoramaLib::IPanoElement*>& photos)
        : previous_(g_pDibManager),
          engine_(static_cast<Tiled_Panorama::CPanorama*>(CreateTiledPanorama(&manager_))) {
        engine_->Init(&threads_, nullptr, nullptr);
        HVPanoramaOptions o;
        engine_->GetOptions(&o);
        o.surfaceKind = SurfaceSphere;
        o.autoCrop = 0;
        engine_->SetOptions(&o);
        engine_->Build(photos, nullptr, 0, 0, 0);
        status_ = engine_->GetBuildReport()->status;
        if (status_ == 1 && engine_->RenderForPrint(0, 0, 0))
            result_ = engine_->GetFullResult();
    }
    ~TiledRun() {
        engine_.reset();
        g_pDibManager = previous_;
    }
    int Status() const { return status_; }
    PanoramaLib::IPanoElement* Result() const { return result_ && result_->IsValid() ? result_ : nullptr; }

private:
    struct Release {
        void operator()(Tiled_Panorama::CPanorama* e) const { e->Release(); }
    };
    CDibManager manager_;
    PanoramaLib::IDibManager* previous_;
    CFreeThreading threads_;
    std::unique_ptr<Tiled_Panorama::CPanorama, Release> engine_;
    int status_ = 0;
    PanoramaLib::IPanoElement* result_ = nullptr;
};

// The share of white pixels over every photo of a list.
double PhotosWhiteShare(const std::vector<PanoramaLib::IPanoElement*>& photos) {
    long white = 0, all = 0;
    for (PanoramaLib::IPanoElement* p : photos) {
        const bool loaded = p->IsValid();
        if (!loaded)
            p->Reload();
        for (int y = 0; y < p->GetHeight(); ++y) {
            const std::uint8_t* row = p->GetBits() + static_cast<std::ptrdiff_t>(y) * p->GetStride();
            for (int x = 0; x < p->GetWidth(); ++x, ++all)
                white += row[3 * x] >= 250 && row[3 * x + 1] >= 250 && row[3 * x + 2] >= 250;
        }
        if (!loaded)
            p->Unload();
    }
    return all ? static_cast<double>(white) / all : 0.0;
}

// The upper right cloud of the boat row, where the photo ending on its left
// meets the next: the cloud was cut by a straight seam there, one half 16
// levels darker (a lowered photo's burnt cloud gave way to the next photo up
// to that photo's border); the cloud's own edges stay below 9.
TEST(ExposureLookTest, TheBoatRowsCloudIsWhole) {
    OVH_REQUIRE_PHOTOS();
    EnlargedPhotos::PhotoFiles photos;
    for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("boat-row")))
        ASSERT_TRUE(photos.Add(f.string()));
    const PlanarRun run(photos.list, false);
    ASSERT_EQ(run.Status(), 1);
    ASSERT_NE(run.Result(), nullptr);
    SaveShot(run.Result(), "exposure-boat-row-lens-off");
    const Picture picture(run.Result());
    int at = -1;
    const double step = picture.StraightStep({0.849, 0.024, 0.943, 0.236}, 170.0, &at);
    std::printf("boat-row cloud: largest straight step %.1f at x %d of %d\n", step, at, picture.Width());
    EXPECT_LE(step, 12.0);
}

// The ice floe at the lower right of the boat row, as the program starts
// (lens compensation off). The seam goes round it, so one photo (boat4)
// draws it whole; that photo, a little darker than its neighbours, is lifted
// to them, and lifted straight its floe went flat white: three and a half
// times the white the photo itself holds there. It keeps its texture: its
// white no more than the photo's own and a sliver.
TEST(ExposureLookTest, TheBoatRowsIceFloeKeepsItsTexture) {
    OVH_REQUIRE_PHOTOS();
    EnlargedPhotos::PhotoFiles photos;
    for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("boat-row")))
        ASSERT_TRUE(photos.Add(f.string()));
    ASSERT_EQ(photos.list.size(), 6u);
    PanoramaLib::IPanoElement* boat4 = photos.list[3];
    const bool loaded = boat4->IsValid();
    if (!loaded)
        boat4->Reload();
    ASSERT_EQ(boat4->GetWidth(), 600);
    ASSERT_EQ(boat4->GetHeight(), 400);
    const long own = Picture(boat4).White({400.0 / 600, 325.0 / 400, 580.0 / 600, 395.0 / 400});
    if (!loaded)
        boat4->Unload();
    const PlanarRun run(photos.list, false);
    ASSERT_EQ(run.Status(), 1);
    ASSERT_NE(run.Result(), nullptr);
    SaveShot(run.Result(), "exposure-boat-row-floe");
    const Picture picture(run.Result());
    ASSERT_EQ(picture.Width(), 1696);
    ASSERT_EQ(picture.Height(), 424);
    const long floe = picture.White({1060.0 / 1696, 345.0 / 424, 1280.0 / 1696, 405.0 / 424});
    std::printf("boat-row floe: %ld white pixels, the photo's own %ld\n", floe, own);
    EXPECT_GT(own, 200);
    EXPECT_LE(floe, own + own / 4);
}

// The bay sweep's middle sky, with lens compensation on and off: the sky
// photos, exposed darker than the tree's and the town's, were lifted to
// their exposure and their clouds burnt (54 % and 35 % of the sky white);
// the photos themselves hold a fraction of a percent.
TEST(ExposureLookTest, TheBaySweepsSkyKeepsItsClouds) {
    OVH_REQUIRE_PHOTOS();
    EnlargedPhotos::PhotoFiles photos;
    for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("bay-sweep")))
        ASSERT_TRUE(photos.Add(f.string()));
    const double own = PhotosWhiteShare(photos.list);
    for (const bool lens : {true, false}) {
        SCOPED_TRACE(lens ? "lens compensation on" : "lens compensation off");
        const PlanarRun run(photos.list, lens);
        ASSERT_EQ(run.Status(), 1);
        ASSERT_NE(run.Result(), nullptr);
        SaveShot(run.Result(), lens ? "exposure-bay-sweep" : "exposure-bay-sweep-lens-off");
        const double sky = Picture(run.Result()).WhiteShare({0.46, 0.15, 0.76, 0.36});
        std::printf("bay-sweep lens %s: middle sky %.1f %% white, the photos %.1f %%\n", lens ? "on" : "off",
                    100 * sky, 100 * own);
        EXPECT_LE(sky, own + 0.03);
    }
    // The tiled model: each photo's gain solved over all overlaps lifted
    // the darker sky photos to the town's exposure, their clouds burnt
    // where they meet the brighter photos.
    const TiledRun run(photos.list);
    ASSERT_EQ(run.Status(), 1);
    ASSERT_NE(run.Result(), nullptr);
    SaveShot(run.Result(), "exposure-bay-sweep-tiled");
    const double sky = Picture(run.Result()).WhiteShare({0.46, 0.15, 0.76, 0.36});
    std::printf("bay-sweep tiled: middle sky %.1f %% white, the photos %.1f %%\n", 100 * sky, 100 * own);
    EXPECT_LE(sky, own + 0.03);
}

// The bay sweep tiled, the sky between the two left hills under the tree's
// hanging twigs: the zoomed photos there show it burnt or held, some 90
// levels apart with their gains, and the blend, sharpened by that
// difference, turned from one tone to the other in a hard curved edge
// around a lighter patch (46 places where the sky stepped by 20 levels or
// more within a few pixels). Even sky on both sides of a place, stepping
// that much, is an edge the joining drew.
TEST(ExposureLookTest, TheBaySweepsTiledSkyBetweenTheHillsHasNoHardEdge) {
    OVH_REQUIRE_PHOTOS();
    EnlargedPhotos::PhotoFiles photos;
    for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("bay-sweep")))
        ASSERT_TRUE(photos.Add(f.string()));
    const TiledRun run(photos.list);
    ASSERT_EQ(run.Status(), 1);
    ASSERT_NE(run.Result(), nullptr);
    SaveShot(run.Result(), "exposure-bay-sweep-tiled-hills");
    const Picture picture(run.Result());
    int x0, y0, x1, y1;
    picture.Bounds({0.295, 0.269, 0.336, 0.448}, x0, y0, x1, y1);
    constexpr int kSide = 3, kEven = 6, kSky = 100, kHard = 20;
    int hard = 0;
    double largest = 0.0;
    for (int y = y0 + kSide; y < y1 - kSide; ++y)
        for (int x = x0 + kSide; x < x1 - kSide; ++x)
            for (const bool across : {true, false}) {
                // Three pixels each side of (x, y), along the row or down the column.
                double lo[2] = {255, 255}, hi[2] = {0, 0}, sum[2] = {0, 0};
                for (int side = 0; side < 2; ++side)
                    for (int k = 1; k <= kSide; ++k) {
                        const int d = side == 0 ? -k : k;
                        const double g = across ? picture.Grey(x + d, y) : picture.Grey(x, y + d);
                        lo[side] = std::min(lo[side], g);
                        hi[side] = std::max(hi[side], g);
                        sum[side] += g;
                    }
                if (hi[0] - lo[0] > kEven || hi[1] - lo[1] > kEven ||
                    std::min(sum[0], sum[1]) < kSky * kSide)
                    continue;
                const double step = std::abs(sum[1] - sum[0]) / kSide;
                largest = std::max(largest, step);
                hard += step >= kHard;
            }
    std::printf("bay-sweep tiled, sky between the hills: %d places step by %d or more, the largest %.1f\n", hard,
                kHard, largest);
    EXPECT_LE(hard, 20);
}

// The tiled model, sets whose darker photos hold bright clouds and skies
// that their neighbours show near white: lifted to the neighbours'
// exposure straight, those photos burnt them (the skyline's and the dome's
// cloud cores, seventeen and one and a quarter times the photos' own share of
// white over the whole picture).
TEST(ExposureLookTest, TheTiledModelKeepsTheHighlightsThePhotosHold) {
    OVH_REQUIRE_PHOTOS();
    for (const char* set : {"skyline-multirow", "dome-two-rows"}) {
        SCOPED_TRACE(set);
        EnlargedPhotos::PhotoFiles photos;
        for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo(set)))
            ASSERT_TRUE(photos.Add(f.string()));
        const double own = PhotosWhiteShare(photos.list);
        const TiledRun run(photos.list);
        ASSERT_EQ(run.Status(), 1);
        ASSERT_NE(run.Result(), nullptr);
        SaveShot(run.Result(), std::string("exposure-tiled-") + set);
        const double white = Picture(run.Result()).WhiteShare({0.0, 0.0, 1.0, 1.0});
        std::printf("%s tiled: %.2f %% white, the photos %.2f %%\n", set, 100 * white, 100 * own);
        EXPECT_LE(white, own);
    }
}

// A bracketed boat row: every other frame taken at twice the light (its
// values as linear light, doubled and clipped at white, coded back), so
// only the frames between hold the cloud's highlights, as a camera holds
// them by exposing a frame darker. The cloud keeps their detail: the
// brighter frames' burnt cloud showed a fifth of it white.
TEST(ExposureLookTest, TheHighlightsOnlyTheDarkerFramesHoldAreKept) {
    OVH_REQUIRE_PHOTOS();
    EnlargedPhotos::PhotoFiles photos;
    std::vector<PanoramaLib::IPanoElement*> darker;
    std::uint8_t twice[256];
    for (int v = 0; v < 256; ++v) {
        const double c = v / 255.0;
        const double linear =
            std::min(1.0, 2 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)));
        const double coded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        twice[v] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(coded * 255 + 0.5), 0, 255));
    }
    int index = 0;
    for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("boat-row"))) {
        PanoramaLib::IPanoElement* e = CreatePanoElement(0);
        ASSERT_TRUE(e->Load(W(f.string()))) << f;
        if (index % 2 == 0)
            for (int y = 0; y < e->GetHeight(); ++y) {
                std::uint8_t* row = e->GetBits() + static_cast<std::ptrdiff_t>(y) * e->GetStride();
                for (int x = 0; x < 3 * e->GetWidth(); ++x)
                    row[x] = twice[row[x]];
            }
        const std::string path = photos.Scratch(f.stem().concat(".bmp").string());
        ASSERT_TRUE(e->Save(W(path))) << path;
        e->Release();
        ASSERT_TRUE(photos.Add(path)) << path;
        if (index % 2 == 1)
            darker.push_back(photos.list.back());
        ++index;
    }
    const PlanarRun run(photos.list, false);
    ASSERT_EQ(run.Status(), 1);
    ASSERT_NE(run.Result(), nullptr);
    SaveShot(run.Result(), "exposure-boat-row-bracketed");
    const double cloud = Picture(run.Result()).WhiteShare({0.849, 0.024, 0.943, 0.236});
    const double own = PhotosWhiteShare(darker);
    std::printf("bracketed boat-row: cloud %.1f %% white, the darker frames %.1f %%\n", 100 * cloud,
                100 * own);
    EXPECT_LE(cloud, own + 0.03);
}

}  // namespace
