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

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "EnlargedPhotos.h"
#include "FreeThreading.h"
#include "LandmarkCount.h"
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
    Landmark::Grey picture;  // at the photos' own scale
};

// The full-size result, shrunk back to the photos' own scale.
Built Build(const std::vector<PanoramaLib::IPanoElement*>& photos, Model model, int factor,
            bool lensCompensation) {
    Built b;
    auto take = [&](PanoramaLib::IPanoElement* result) {
        if (result && result->IsValid())
            b.picture = Landmark::FromRows(result->GetBits(), result->GetWidth(), result->GetHeight(),
                                           result->GetStride(), result->GetBpp() / 8, true, factor);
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
