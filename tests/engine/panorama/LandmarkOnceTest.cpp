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
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DibManager.h"
#include "FreeThreading.h"
#include "LandmarkCount.h"
#include "Panorama.h"
#include "PanoramaFixtures.h"
#include "TestData.h"
#include "TiledPanorama.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

using PanoramaFixtures::W;

// Sugarloaf as bay-51 shows it whole.
constexpr const char* kLandmarkPhoto = "bay-sweep/bay-51.png";
constexpr Landmark::Box kLandmarkBox{15, 70, 90, 60};
// Found: one peak from kHigh. Clean: no other peak from kLow.
constexpr double kHigh = Landmark::kFoundScore;
constexpr double kLow = Landmark::kCleanScore;

// The Mitchell-Netravali cubic (B = C = 1/3).
double Mitchell(double x) {
    x = std::fabs(x);
    constexpr double B = 1.0 / 3, C = 1.0 / 3;
    if (x < 1)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) /
               6;
    return 0;
}

// Per output position along one axis, the four source positions and weights.
struct Taps {
    std::vector<int> first;
    std::vector<double> weights;  // four per output position
};

Taps MakeTaps(int in, int out) {
    Taps t;
    const double scale = double(out) / in;
    for (int o = 0; o < out; ++o) {
        const double u = (o + 0.5) / scale - 0.5;
        const int f = int(std::floor(u)) - 1;
        t.first.push_back(f);
        double sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += Mitchell(u - (f + k));
        for (int k = 0; k < 4; ++k)
            t.weights.push_back(Mitchell(u - (f + k)) / sum);
    }
    return t;
}

// Top row first, three bytes a pixel.
struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t* At(int x, int y) { return bytes.data() + (std::size_t(y) * width + x) * 3; }
    const std::uint8_t* At(int x, int y) const { return bytes.data() + (std::size_t(y) * width + x) * 3; }
};

Rgb FromElement(PanoramaLib::IPanoElement* e) {
    Rgb p{e->GetWidth(), e->GetHeight(), {}};
    p.bytes.resize(std::size_t(p.width) * p.height * 3);
    const int channels = e->GetBpp() / 8;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* row = e->GetBits() + std::ptrdiff_t(p.height - 1 - y) * e->GetStride();
        for (int x = 0; x < p.width; ++x)
            for (int k = 0; k < 3; ++k)  // B, G, R in the engine's buffers
                p.At(x, y)[k] = row[x * channels + (channels >= 3 ? 2 - k : 0)];
    }
    return p;
}

Rgb Enlarged(const Rgb& in, int factor) {
    const int w = in.width * factor, h = in.height * factor;
    const Taps across = MakeTaps(in.width, w), down = MakeTaps(in.height, h);
    std::vector<double> rows(std::size_t(w) * in.height * 3);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = 0; k < 4; ++k)
                    s += across.weights[std::size_t(x) * 4 + k] *
                         in.At(std::clamp(across.first[std::size_t(x)] + k, 0, in.width - 1), y)[c];
                rows[(std::size_t(y) * w + x) * 3 + c] = s;
            }
    Rgb out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = 0; k < 4; ++k)
                    s += down.weights[std::size_t(y) * 4 + k] *
                         rows[(std::size_t(std::clamp(down.first[std::size_t(y)] + k, 0, in.height - 1)) * w +
                               x) *
                                  3 +
                              c];
                out.At(x, y)[c] = std::uint8_t(std::clamp(std::lround(s), 0L, 255L));
            }
    return out;
}

void WriteJpeg(const Rgb& p, const std::string& path, int quality) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = JDIMENSION(p.width);
    info.image_height = JDIMENSION(p.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(p.At(0, int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

// The sweep's photos as a case asks for them, written into a scratch folder
// and opened from their files, which the engines unload and reload.
class Sweep {
public:
    explicit Sweep(int factor) : previous_(g_pDibManager) {
        g_pDibManager = &manager_;
        for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo("bay-sweep"))) {
            std::string path = f.string();  // as shared, as stitch_bench opens it
            if (factor != 1) {
                PanoramaLib::IPanoElement* shared = CreatePanoElement(0);
                EXPECT_TRUE(shared->Load(W(f.string()))) << f;
                const Rgb p = FromElement(shared);
                shared->Release();
                path = scratch_ / f.stem().concat(".jpg").string();
                WriteJpeg(Enlarged(p, factor), path, 92);
            }
            PanoramaLib::IPanoElement* e = CreatePanoElement(0);
            EXPECT_TRUE(e->Load(W(path))) << path;
            e->Unload();
            list.push_back(e);
        }
    }
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;
    ~Sweep() {
        ReleaseElementVector(list);
        g_pDibManager = previous_;
    }
    std::vector<PanoramaLib::IPanoElement*> list;

private:
    CDibManager manager_;
    PanoramaLib::IDibManager* previous_;
    TestData::ScratchDir scratch_;
};

enum class Model { Planar, Tiled };

struct Built {
    int status = 0;
    std::size_t placed = 0;
    Landmark::Grey picture;  // at the photos' own scale
};

// The full-size result, shrunk back to the photos' own scale.
Built Build(const std::vector<PanoramaLib::IPanoElement*>& photos, Model model, int factor) {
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
        options.lensCompensation = 1;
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
};

std::string Name(const SweepCase& c) {
    return std::string(c.model == Model::Planar ? "planar" : "tiled") + "_x" + std::to_string(c.factor);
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
    Sweep sweep(c.factor);
    const Built b = Build(sweep.list, c.model, c.factor);
    // A photo whose pairs place it in two ways may be left out and named
    // as unmatched; what is drawn must show the landmark once.
    ASSERT_EQ(b.status, 1);
    EXPECT_GE(b.placed, sweep.list.size() - 3);
    ASSERT_FALSE(b.picture.v.empty());
    SaveShot(b.picture, Name(c));
    ExpectLandmarkOnce(b);
}

INSTANTIATE_TEST_SUITE_P(BaySweep, LandmarkOnceTest,
                         ::testing::Values(SweepCase{Model::Planar, 1}, SweepCase{Model::Planar, 2},
                                           SweepCase{Model::Tiled, 2}),
                         [](const auto& info) { return Name(info.param); });

// Still wrong: at four times the size the planar summit is drawn by a wide
// photo (bay-42, drawn two and a half times its size) beside the sharp
// bay-27, their far scenes a few pixels apart, so it shows spoiled (a score
// near 0.75). The tiled model, the zoomed photos left out, shows one summit
// but blended from the sharp and the wide photos a pixel or two apart (0.79
// at 1x and 4x). Enable these once they show it clean.
INSTANTIATE_TEST_SUITE_P(DISABLED_BaySweepStillWrong, LandmarkOnceTest,
                         ::testing::Values(SweepCase{Model::Planar, 4}, SweepCase{Model::Tiled, 1},
                                           SweepCase{Model::Tiled, 4}),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
