// The bay sweep's far landmark drawn once, at every size, in both models.
// The sweep mixes zoomed photos (Sugarloaf close up in bay-49 and bay-51)
// with wider ones, and near leaves and lamp posts shift against the far town
// between frames. When a zoomed photo's far scene lands beside the wider
// photos', the result shows the landmark twice, or spoiled by a copy of
// itself, while the build reports success. Sugarloaf, cut from bay-51, is
// searched for in each result by band-passed normalized cross-correlation
// (the counter of the landmark_count tool): it must be found exactly once,
// with a high score, and nothing else may come near it. Right results score
// about 0.95, a landmark spoiled by a copy of itself 0.56 to 0.73, the other
// hills of the bay at most about 0.58.
//
// The photos are enlarged at test time as a camera's larger photos would
// show the scene: resampled with a smooth cubic (Mitchell-Netravali, as
// ImageMagick enlarges) and stored as JPEG files of quality 92.
//
// The photos enlarged four times take a few hundred megabytes and the builds
// minutes, so the sanitizer builds leave these cases to the plain build.
//
// The same results must show their even sky and water without a straight
// edge of another brightness: the sharp photos along the beach are exposed
// about 1.6 to 2 times as brightly as the wide ones, and a gain that did not
// even them out drew them (or the wide photos over them) as blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "EnlargedPhotos.h"
#include "FreeThreading.h"
#include "LandmarkCount.h"
#include "LowerEdge.h"
#include "Panorama.h"
#include "PanoramaFixtures.h"
#include "TestData.h"
#include "TiledPanorama.h"

namespace {

using EnlargedPhotos::kUnderSanitizer;
using PanoramaFixtures::W;

// Sugarloaf as bay-51 shows it whole.
constexpr const char* kLandmarkPhoto = "bay-sweep/bay-51.png";
constexpr Landmark::Box kLandmarkBox{15, 70, 90, 60};
// Found: one peak from kHigh. Clean: no other peak from kLow.
constexpr double kHigh = Landmark::kFoundScore;
constexpr double kLow = Landmark::kCleanScore;

// The sweep's photos as a case asks for them, written into a scratch folder
// and opened from their files, which the engines unload and reload.
class Sweep : public EnlargedPhotos::PhotoFiles {
public:
    explicit Sweep(int factor, bool brighter = false) {
        for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("bay-sweep"))) {
            std::string path = f.string();  // as shared, as stitch_bench opens it
            if (factor != 1 || brighter) {
                PanoramaLib::IPanoElement* shared = CreatePanoElement(0);
                EXPECT_TRUE(shared->Load(W(f.string()))) << f;
                EnlargedPhotos::Rgb p = EnlargedPhotos::FromElement(shared);
                shared->Release();
                if (brighter)
                    p = EnlargedPhotos::Brightened(std::move(p));
                path = Scratch(f.stem().concat(".jpg").string());
                EnlargedPhotos::WriteJpeg(EnlargedPhotos::Enlarged(p, factor), path, 92);
            }
            EXPECT_TRUE(Add(path)) << path;
        }
    }
};

enum class Model { Planar, Tiled };

struct Built {
    int status = 0;
    std::size_t placed = 0;
    Landmark::Grey picture;   // at the photos' own scale
    LowerEdge::Measure edge;  // of the full-size picture
};

// The full-size result, shrunk back to the photos' own scale.
Built Build(const std::vector<PanoramaLib::IPanoElement*>& photos, Model model, int factor,
            bool lensCompensation) {
    Built b;
    auto take = [&](PanoramaLib::IPanoElement* result) {
        if (!result || !result->IsValid())
            return;
        b.picture = Landmark::FromRows(result->GetBits(), result->GetWidth(), result->GetHeight(),
                                       result->GetStride(), result->GetBpp() / 8, true, factor);
        b.edge = LowerEdge::Measured(LowerEdge::FromRows(result->GetBits(), result->GetWidth(),
                                                         result->GetHeight(), result->GetStride(),
                                                         result->GetBpp() / 8, true));
    };
    if (model == Model::Planar) {
        auto* engine = new CPanorama();
        engine->Init(nullptr, nullptr, nullptr);
        PanoramaFixtures::UseBenchmarkSettings(engine, false);
        if (!lensCompensation) {
            HVPanoramaOptions options;
            engine->GetOptions(&options);
            options.lensCompensation = 0;
            engine->SetOptions(&options);
        }
        engine->Build(photos, nullptr, 0, 0, 0);
        b.status = engine->GetBuildReport()->status;
        b.placed = photos.size() - engine->GetBuildReport()->unmatched.size();
        if (b.status == 1 && engine->Render())
            take(engine->GetResult(true));
        engine->Release();
    } else {
        CFreeThreading threads;
        auto* engine = new Tiled_Panorama::CPanorama();
        engine->Init(&threads, nullptr, nullptr);
        HVPanoramaOptions options;
        engine->GetOptions(&options);
        options.lensCompensation = lensCompensation ? 1 : 0;
        options.surfaceKind = SurfaceSphere;
        options.autoCrop = 0;
        engine->SetOptions(&options);
        engine->Build(photos, nullptr, 0, 0, 0);
        b.status = engine->GetBuildReport()->status;
        b.placed = engine->PlacementOrder().size();
        if (b.status == 1 && engine->RenderForPrint(0, 0, 0))
            take(engine->GetResult(true));
        engine->Release();
    }
    return b;
}

const Landmark::Finder& Sugarloaf() {
    static const Landmark::Finder finder = [] {
        PanoramaLib::IPanoElement* e = CreatePanoElement(0);
        EXPECT_TRUE(e->Load(W(TestData::Photo(kLandmarkPhoto).string())));
        const Landmark::Grey photo = Landmark::FromRows(e->GetBits(), e->GetWidth(), e->GetHeight(),
                                                        e->GetStride(), e->GetBpp() / 8, true);
        e->Release();
        return Landmark::Finder(photo, kLandmarkBox);
    }();
    return finder;
}

// The result at the photos' scale beside the screenshots, for a reviewer.
void SaveShot(const Landmark::Grey& g, const std::string& name) {
    const std::filesystem::path dir = OVH_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    OrvexBase::RefPtr<CPanoElement> e(new CPanoElement(0));
    ASSERT_TRUE(e->Create(24, g.width, g.height));
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            std::fill_n(e->GetBits() + std::ptrdiff_t(g.height - 1 - y) * e->GetStride() + 3 * x, 3,
                        std::uint8_t(std::clamp(std::lround(g.At(x, y)), 0L, 255L)));
    e->Save(W((dir / ("landmark-" + name + ".png")).string()));
}

std::string Describe(const std::vector<Landmark::Peak>& peaks) {
    std::string s;
    char line[128];
    for (std::size_t i = 0; i < peaks.size() && i < 4; ++i) {
        std::snprintf(line, sizeof line, "\n  peak %.3f at %.0f,%.0f scale %.3f", peaks[i].score,
                      peaks[i].CentreX(), peaks[i].CentreY(), peaks[i].scale);
        s += line;
    }
    return s;
}

// Sugarloaf once and clean: one peak from the high score, none other from the low.
std::vector<Landmark::Peak> ExpectLandmarkOnce(const Built& b) {
    const std::vector<Landmark::Peak> peaks = Sugarloaf().Find(b.picture);
    const Landmark::Verdict v = Landmark::Judge(peaks, kHigh, kLow);
    EXPECT_EQ(v.strong, 1) << "Sugarloaf found " << v.strong << " times from a score of "
                           << std::setprecision(2) << kHigh << Describe(peaks);
    EXPECT_EQ(v.weak, v.strong) << "another peak from a score of " << std::setprecision(2) << kLow
                                << Describe(peaks);
    return peaks;
}

// The counter itself, on bay-51 as it stands, enlarged, twice side by side,
// and blended with a copy of itself shifted as a doubled landmark is.
class LandmarkCounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        OVH_REQUIRE_PHOTOS();
        PanoramaLib::IPanoElement* e = CreatePanoElement(0);
        ASSERT_TRUE(e->Load(W(TestData::Photo(kLandmarkPhoto).string())));
        photo = Landmark::FromRows(e->GetBits(), e->GetWidth(), e->GetHeight(), e->GetStride(),
                                   e->GetBpp() / 8, true);
        e->Release();
    }
    Landmark::Grey photo;
    static constexpr double kCentreX = kLandmarkBox.x + 0.5 * kLandmarkBox.w;
    static constexpr double kCentreY = kLandmarkBox.y + 0.5 * kLandmarkBox.h;
};

TEST_F(LandmarkCounterTest, FindsTheLandmarkInItsOwnPhotoOnce) {
    const std::vector<Landmark::Peak> peaks = Sugarloaf().Find(photo);
    ASSERT_FALSE(peaks.empty());
    // The nearest scale searched is 0.99, not 1.
    EXPECT_GT(peaks[0].score, 0.97);
    EXPECT_NEAR(peaks[0].CentreX(), kCentreX, 1.0);
    EXPECT_NEAR(peaks[0].CentreY(), kCentreY, 1.0);
    EXPECT_NEAR(peaks[0].scale, 1.0, 0.04);
    EXPECT_TRUE(Landmark::Judge(peaks, kHigh, kLow).OnceAndClean()) << Describe(peaks);
}

TEST_F(LandmarkCounterTest, FindsTheLandmarkEnlargedAtItsScale) {
    constexpr double kScale = 1.3;
    const std::vector<Landmark::Peak> peaks = Sugarloaf().Find(Landmark::Scaled(photo, kScale));
    ASSERT_FALSE(peaks.empty());
    EXPECT_GT(peaks[0].score, kHigh);
    EXPECT_NEAR(peaks[0].CentreX(), kCentreX * kScale, 2.0);
    EXPECT_NEAR(peaks[0].CentreY(), kCentreY * kScale, 2.0);
    EXPECT_NEAR(peaks[0].scale, kScale, 0.05);
    EXPECT_TRUE(Landmark::Judge(peaks, kHigh, kLow).OnceAndClean()) << Describe(peaks);
}

TEST_F(LandmarkCounterTest, CountsTwoCopiesApartAsTwo) {
    Landmark::Grey twice(2 * photo.width, photo.height);
    for (int y = 0; y < photo.height; ++y)
        for (int k = 0; k < 2; ++k)
            std::copy_n(photo.Row(y), photo.width, twice.Row(y) + k * photo.width);
    const std::vector<Landmark::Peak> peaks = Sugarloaf().Find(twice);
    const Landmark::Verdict v = Landmark::Judge(peaks, kHigh, kLow);
    EXPECT_EQ(v.strong, 2) << Describe(peaks);
    EXPECT_FALSE(v.OnceAndClean());
    ASSERT_GE(peaks.size(), 2u);
    EXPECT_NEAR(std::fabs(peaks[0].CentreX() - peaks[1].CentreX()), photo.width, 2.0);
}

// Two copies of the landmark overlapping 25 pixels apart, half each (as
// the tiled results of the sweep showed it): one place, and a spoiled score.
TEST_F(LandmarkCounterTest, OverlappingCopiesSpoilTheScore) {
    constexpr int kDx = 25, kDy = 6;
    Landmark::Grey blended = photo;
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x)
            blended.Row(y)[x] =
                0.5f * (photo.At(x, y) + photo.At(std::max(0, x - kDx), std::max(0, y - kDy)));
    const std::vector<Landmark::Peak> peaks = Sugarloaf().Find(blended);
    const Landmark::Verdict v = Landmark::Judge(peaks, kHigh, kLow);
    EXPECT_EQ(v.strong, 0) << Describe(peaks);
    EXPECT_FALSE(v.OnceAndClean());
    ASSERT_FALSE(peaks.empty());
    EXPECT_GT(peaks[0].score, kLow) << "the blend still shows the landmark there" << Describe(peaks);
}

struct SweepCase {
    Model model;
    int factor;
    // Photos whose pairs place them in two ways may be left out, and with
    // them the closer views taken from the same spot: three of 47 to 51 in
    // the planar model, four in the tiled one (38 among them at four times),
    // and at twice the size all five (50 held only by photos that saw
    // 49's other place).
    std::size_t leftOutAtMost = 3;
    // Off, as the application starts: the wide photos' lens warp is left
    // in, and their pairs with the zoomed photos agree only as closely as
    // the wide photos' pixels can.
    bool lensCompensation = true;
    // The brighter copy: its hazy far scene gives fewer matches, so the
    // zoomed photos 49 to 51 are held to the row by the near tree alone
    // (at four times 47 and 48 go too).
    bool brighter = false;
};

std::string Name(const SweepCase& c) {
    return std::string(c.model == Model::Planar ? "planar" : "tiled") + "_x" + std::to_string(c.factor) +
           (c.lensCompensation ? "" : "_lens_off") + (c.brighter ? "_brighter" : "");
}

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << Name(c);
}

class LandmarkOnceTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(LandmarkOnceTest, SugarloafOnceAndClean) {
    OVH_REQUIRE_PHOTOS();
    if (kUnderSanitizer)
        GTEST_SKIP() << "the enlarged sweep is left to the plain build";
    const SweepCase& c = GetParam();
    Sweep sweep(c.factor, c.brighter);
    const Built b = Build(sweep.list, c.model, c.factor, c.lensCompensation);
    // A photo whose pairs place it in two ways may be left out and named
    // as unmatched; what is drawn must show the landmark once.
    ASSERT_EQ(b.status, 1);
    EXPECT_GE(b.placed, sweep.list.size() - c.leftOutAtMost);
    ASSERT_FALSE(b.picture.v.empty());
    SaveShot(b.picture, Name(c));
    ExpectLandmarkOnce(b);
}

// No part of the picture's lower edge cut away by empty canvas. The
// brighter copy enlarged twice, lens compensation off, left out the three
// wide beach-front photos that alone cover the water below the town's left
// half (their strong pairs with each other fit more loosely than their
// pairs with the zoomed row, so each was placed two ways), and a bay of
// empty canvas 23 % of the picture's height deep was cut into the water
// (the check of a photo's cover no longer knew them once the rest was
// solved again without them, and asked their two places to be near). The
// photos' own borders leave the edge ragged by up to 15 % of the height
// (the left end lies higher than the rest in every result of the sweep)
// and notched by up to 5 %.
//
// The photos are made as bench/sweep_landmark.sh makes them, by ImageMagick
// (which scripts/deps.sh installs): the photos the build leaves out change
// with the last bits of the enlarged photos, and the cut showed in these.
class MagickSweep : public EnlargedPhotos::PhotoFiles {
public:
    MagickSweep(int factor, bool brighter) {
        for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("bay-sweep"))) {
            std::string from = f.string();
            if (brighter) {
                const std::string png = Scratch(f.stem().concat("-brighter.png").string());
                Run("convert '" + from +
                    "' -set colorspace RGB -colorspace sRGB -type TrueColor -define png:color-type=2 '" +
                    png + "'");
                from = png;
            }
            const std::string path = Scratch(f.stem().concat(".jpg").string());
            Run("convert '" + from + "' -resize " + std::to_string(100 * factor) +
                "% -type TrueColor -quality 92 '" + path + "'");
            EXPECT_TRUE(Add(path)) << path;
        }
    }

private:
    static void Run(const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; }
};

class SweepLowerEdgeTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepLowerEdgeTest, NoBayOfEmptyCanvasCutIntoTheWater) {
    OVH_REQUIRE_PHOTOS();
    if (kUnderSanitizer)
        GTEST_SKIP() << "the enlarged sweep is left to the plain build";
    const SweepCase& c = GetParam();
    MagickSweep sweep(c.factor, c.brighter);
    ASSERT_EQ(sweep.list.size(), 56u);
    const Built b = Build(sweep.list, c.model, c.factor, c.lensCompensation);
    ASSERT_EQ(b.status, 1);
    ASSERT_GT(b.edge.height, 0);
    std::printf("%s: %s\n", Name(c).c_str(), LowerEdge::Line(b.edge).c_str());
    EXPECT_LT(b.edge.GapShare(), 0.2) << LowerEdge::Line(b.edge);
    EXPECT_LT(b.edge.NotchShare(), 0.08) << LowerEdge::Line(b.edge);
}

INSTANTIATE_TEST_SUITE_P(BrighterBaySweep, SweepLowerEdgeTest,
                         ::testing::Values(SweepCase{Model::Planar, 2, 5, false, true},
                                           SweepCase{Model::Planar, 2, 5, true, true},
                                           SweepCase{Model::Planar, 4, 5, false, true},
                                           SweepCase{Model::Planar, 4, 5, true, true},
                                           SweepCase{Model::Planar, 8, 5, false, true},
                                           SweepCase{Model::Planar, 8, 5, true, true}),
                         [](const auto& info) { return Name(info.param); });

// The largest straight step of brightness in an area of a picture: per
// pixel the difference of the means of kSide pixels either side, less the
// mean of the same differences kSide * 2 pixels before and after (a smooth
// ramp of the sky gives none), averaged along kRun pixels of a straight
// line, upright or leaning by up to half a pixel a pixel. A step between two
// photos runs straight for hundreds of pixels; clouds, ripples and the
// leaves' shadows do not. Across rows only where asked: the water's ripples
// run along the rows.
struct StraightStep {
    double step = 0.0;
    int x = 0, y = 0;
    bool acrossColumns = true;
};

StraightStep LargestStraightStep(const Landmark::Grey& g, const OrvexBase::Rect& area, bool acrossRows) {
    constexpr int kSide = 3, kRun = 64;
    StraightStep worst;
    for (bool acrossColumns : {true, false}) {
        if (!acrossColumns && !acrossRows)
            continue;
        const int dx = acrossColumns ? 1 : 0, dy = 1 - dx;
        auto side = [&](int x, int y) {
            double before = 0, after = 0;
            for (int k = 0; k < kSide; ++k) {
                before += g.At(x - dx * (k + 1), y - dy * (k + 1));
                after += g.At(x + dx * k, y + dy * k);
            }
            return (after - before) / kSide;
        };
        // The step response per pixel, where its reach stays in the area.
        const int reach = 3 * kSide;
        std::vector<double> response(static_cast<std::size_t>(area.Width()) * area.Height(), 0.0);
        std::vector<char> has(response.size(), 0);
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                const int across = acrossColumns ? x : y;
                if (across - reach < (acrossColumns ? area.left : area.top) ||
                    across + reach > (acrossColumns ? area.right : area.bottom))
                    continue;
                const std::size_t i = static_cast<std::size_t>(y - area.top) * area.Width() + (x - area.left);
                response[i] = side(x, y) - 0.5 * (side(x - 2 * kSide * dx, y - 2 * kSide * dy) +
                                                  side(x + 2 * kSide * dx, y + 2 * kSide * dy));
                has[i] = 1;
            }
        const int acrossFirst = acrossColumns ? area.left : area.top,
                  acrossEnd = acrossColumns ? area.right : area.bottom;
        const int alongFirst = acrossColumns ? area.top : area.left,
                  alongEnd = acrossColumns ? area.bottom : area.right;
        for (double lean : {-0.5, -0.25, 0.0, 0.25, 0.5})
            for (int across = acrossFirst; across < acrossEnd; ++across)
                for (int along = alongFirst; along + kRun <= alongEnd; along += kRun / 4) {
                    double sum = 0;
                    int n = 0;
                    for (int t = 0; t < kRun; ++t) {
                        const int a = across + static_cast<int>(std::lround(lean * t));
                        const int x = acrossColumns ? a : along + t, y = acrossColumns ? along + t : a;
                        if (x < area.left || x >= area.right || y < area.top || y >= area.bottom)
                            continue;
                        const std::size_t i =
                            static_cast<std::size_t>(y - area.top) * area.Width() + (x - area.left);
                        if (has[i]) {
                            sum += response[i];
                            ++n;
                        }
                    }
                    if (4 * n >= 3 * kRun && std::fabs(sum / n) > worst.step)
                        worst = {std::fabs(sum / n), acrossColumns ? across : along,
                                 acrossColumns ? along : across, acrossColumns};
                }
    }
    return worst;
}

// Areas of sky and water at the photos' own scale (rows from the top),
// clear of the trees, the lamps, the hills and the picture's border.
struct EvenCase {
    SweepCase sweep;
    OrvexBase::Rect sky, water;
    // The largest step each may keep: the clouds' and ripples' own.
    double skyStep, waterStep;
};

void PrintTo(const EvenCase& c, std::ostream* os) {
    *os << Name(c.sweep);
}

class EvenSkyTest : public ::testing::TestWithParam<EvenCase> {};

// A lighter rectangle with straight edges in the sky of the tiled build, a
// lighter block over the middle third of the sky with lens compensation off
// (steps of 15 levels), a step across the water on the left.
TEST_P(EvenSkyTest, SkyAndWaterShowNoStraightStep) {
    OVH_REQUIRE_PHOTOS();
    const EvenCase& c = GetParam();
    if (c.sweep.factor > 1 && kUnderSanitizer)
        GTEST_SKIP() << "the enlarged sweep is left to the plain build";
    Sweep sweep(c.sweep.factor, c.sweep.brighter);
    const Built b = Build(sweep.list, c.sweep.model, c.sweep.factor, c.sweep.lensCompensation);
    ASSERT_EQ(b.status, 1);
    ASSERT_FALSE(b.picture.v.empty());
    SaveShot(b.picture, "even-" + Name(c.sweep));
    for (const auto& [name, area, bound, acrossRows] :
         {std::tuple{"sky", c.sky, c.skyStep, true}, std::tuple{"water", c.water, c.waterStep, false}}) {
        ASSERT_LE(area.right, b.picture.width);
        ASSERT_LE(area.bottom, b.picture.height);
        const StraightStep s = LargestStraightStep(b.picture, area, acrossRows);
        std::printf("%s %s: largest straight step %.2f at %d,%d (%s)\n", Name(c.sweep).c_str(), name, s.step,
                    s.x, s.y, s.acrossColumns ? "upright" : "along a row");
        EXPECT_LE(s.step, bound) << name << " at " << s.x << "," << s.y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BaySweep, EvenSkyTest,
    // Tiled: with the panorama at the first photo's exposure (a bright
    // zoomed one) the whole sky was raised to white and stepped by 2; at the
    // exposure most of the view was taken with the clouds stay, and where
    // the zoomed photos' upper edge crosses them (1300,222) their brightest
    // levels, which no one gain maps onto the wide photos', step by 5.5.
    ::testing::Values(EvenCase{SweepCase{Model::Tiled, 1}, OrvexBase::Rect(1300, 105, 2150, 232),
                               OrvexBase::Rect(200, 470, 2150, 575), 6.0, 4.5},
                      EvenCase{SweepCase{Model::Planar, 4, 3, false}, OrvexBase::Rect(1060, 105, 1800, 195),
                               OrvexBase::Rect(200, 335, 1700, 450), 7.0, 7.0}),
    [](const auto& info) { return Name(info.param.sweep); });

INSTANTIATE_TEST_SUITE_P(BaySweep, LandmarkOnceTest,
                         ::testing::Values(SweepCase{Model::Planar, 1}, SweepCase{Model::Planar, 2},
                                           SweepCase{Model::Planar, 4}, SweepCase{Model::Planar, 1, 3, false},
                                           SweepCase{Model::Planar, 1, 3, true, true},
                                           SweepCase{Model::Planar, 4, 4, true, true},
                                           SweepCase{Model::Planar, 4, 4, false, true},
                                           SweepCase{Model::Tiled, 1}, SweepCase{Model::Tiled, 2, 5},
                                           SweepCase{Model::Tiled, 4, 4}),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
