// Both models at the size a camera makes: a shared set enlarged eight times
// at test time must give the match graph of the set as it stands and the
// same poses, scaled. Eight times, because the halved analysis copy of the
// enlarged photo is then as large as the photo as shared, so the analysis sees the
// same picture, while the neighbours' shifts (1,300 to 2,000 full-size
// pixels) lie well past the range where matching broke down when a part of
// it measured in analysis pixels and the rest in full-size ones.
//
// The enlarged photos take a few hundred megabytes and the planar model
// composes them at full size, so the sanitizer builds leave these cases out:
// they check every other path, and ten times slower these alone would take
// many minutes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EnlargedPhotos.h"
#include "FreeThreading.h"
#include "Panorama.h"
#include "PanoramaFixtures.h"
#include "TestData.h"
#include "TiledPanorama.h"

namespace {

using EnlargedPhotos::kUnderSanitizer;
using PanoramaFixtures::W;

constexpr int kFactor = 8;

// The photo enlarged `factor` times, every pixel a factor x factor block.
// Averaged back down to the analysis size the blocks give the shared photo's
// picture again, so any difference between the two sizes' results comes
// from the sizes alone. (A smoothing resize changes the picture the
// analysis sees: its results then differ from the shared photos' by a few
// tenths of a degree at twice the size just as at eight times.)
OrvexBase::RefPtr<CPanoElement> Enlarged(PanoramaLib::IPanoElement* photo, int factor) {
    const int w = photo->GetWidth(), h = photo->GetHeight();
    OrvexBase::RefPtr<CPanoElement> out(new CPanoElement(0));
    EXPECT_TRUE(out->CreateImage(true, w * factor, h * factor, true));
    for (int y = 0; y < h * factor; ++y) {
        const std::uint8_t* p =
            photo->GetBits() + static_cast<std::ptrdiff_t>(y / factor) * photo->GetStride();
        std::uint8_t* q = out->GetBits() + static_cast<std::ptrdiff_t>(y) * out->GetStride();
        for (int x = 0; x < w * factor; ++x)
            std::copy_n(p + 3 * (x / factor), 3, q + 3 * x);
    }
    return out;
}

// The photos of a shared set, as they stand or enlarged into a scratch
// folder (as BMP files: lossless, and quick to write and read), opened
// from their files, which the engines unload and reload.
class Photos : public EnlargedPhotos::PhotoFiles {
public:
    Photos(const std::string& set, int factor) {
        for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo(set))) {
            if (factor == 1) {
                EXPECT_TRUE(Add(f.string(), /*unload=*/false)) << f;
                continue;
            }
            PanoramaLib::IPanoElement* e = CreatePanoElement(0);
            EXPECT_TRUE(e->Load(W(f.string()))) << f;
            const std::string path = Scratch(f.stem().concat(".bmp").string());
            EXPECT_TRUE(Enlarged(e, factor)->Save(W(path))) << path;
            e->Release();
            EXPECT_TRUE(Add(path)) << path;
        }
    }
};

using EdgeSet = std::set<std::pair<int, int>>;

EdgeSet Edges(const match_graph::CGraph& graph) {
    EdgeSet edges;
    for (const match_graph::CEdge* e : graph.Edges())
        edges.insert({e->firstImage, e->secondImage});
    return edges;
}

class PlanarProbe : public CPanorama {
public:
    using CPanorama::full_;
    using CPanorama::matchGraph_;
};

struct PlanarResult {
    int status = 0;
    std::vector<std::int32_t> unmatched;
    EdgeSet edges;
    std::vector<RenderPass::Matrix> transforms;  // full size
    int width = 0, height = 0;                   // the full-size result's
};

PlanarResult BuildPlanar(const std::vector<PanoramaLib::IPanoElement*>& photos, bool ring) {
    auto* engine = new PlanarProbe();
    engine->Init(nullptr, nullptr, nullptr);
    PanoramaFixtures::UseBenchmarkSettings(engine, ring);
    PlanarResult r;
    engine->Build(photos, nullptr, 0, 0, 0);
    r.status = engine->GetBuildReport()->status;
    r.unmatched = engine->GetBuildReport()->unmatched;
    r.edges = Edges(engine->matchGraph_);
    if (r.status == 1 && engine->Render()) {
        r.transforms = engine->full_.transforms;
        if (PanoramaLib::IPanoElement* result = engine->GetResult(true)) {
            r.width = result->GetWidth();
            r.height = result->GetHeight();
        }
    }
    engine->Release();
    return r;
}

struct TiledResult {
    int status = 0;
    std::vector<std::int32_t> unmatched;
    EdgeSet edges;
    std::vector<TiledImagePose> poses;
    bool preview = false;
};

// One engine builds on the cylinder, then on the sphere (which reuses the
// first build's analysis, graph and poses).
std::vector<TiledResult> BuildTiled(const std::vector<PanoramaLib::IPanoElement*>& photos) {
    CFreeThreading threads;
    auto* engine = new Tiled_Panorama::CPanorama();
    engine->Init(&threads, nullptr, nullptr);
    std::vector<TiledResult> out;
    for (SurfaceKind kind : {SurfaceCylinder, SurfaceSphere}) {
        HVPanoramaOptions options;
        engine->GetOptions(&options);
        options.surfaceKind = kind;
        engine->SetOptions(&options);
        TiledResult r;
        engine->Build(photos, nullptr, 0, 0, 0);
        r.status = engine->GetBuildReport()->status;
        r.unmatched = engine->GetBuildReport()->unmatched;
        r.edges = Edges(engine->MatchGraph());
        r.poses = engine->Poses();
        PanoramaLib::IPanoElement* preview = engine->GetResult(false);
        r.preview = preview && preview->IsValid();
        out.push_back(std::move(r));
    }
    engine->Release();
    return out;
}

double AngleApart(double a, double b) {
    return std::fabs(std::remainder(a - b, 360.0));
}

struct CameraCase {
    const char* set;
    bool ring;  // the planar model closes the set as a 360-degree ring
};

void PrintTo(const CameraCase& c, std::ostream* os) {
    *os << c.set;
}

class CameraSizeTest : public ::testing::TestWithParam<CameraCase> {};

TEST_P(CameraSizeTest, EnlargedSetGivesTheSameGraphAndScaledPoses) {
    OVH_REQUIRE_PHOTOS();
    if (kUnderSanitizer)
        GTEST_SKIP() << "camera-size photos are left to the plain build";
    const CameraCase& c = GetParam();
    Photos asShared(c.set, 1);
    Photos enlarged(c.set, kFactor);
    const std::size_t n = asShared.list.size();
    ASSERT_GT(n, 1u);

    const PlanarResult planar1 = BuildPlanar(asShared.list, c.ring);
    const PlanarResult planarN = BuildPlanar(enlarged.list, c.ring);
    ASSERT_EQ(planar1.status, 1);
    EXPECT_EQ(planarN.status, 1);
    EXPECT_TRUE(planarN.unmatched.empty());
    EXPECT_EQ(planarN.edges, planar1.edges);
    // Full-size placements: every photo's centre lands where its shared copy's
    // does, scaled, within 1 % of a photo's width (both measured from the
    // first photo's centre, as the panoramas' origins may differ).
    // A ring places its first photo once more at the far end.
    ASSERT_GE(planar1.transforms.size(), n);
    ASSERT_EQ(planarN.transforms.size(), planar1.transforms.size());
    auto centre = [&](const RenderPass::Matrix& m, std::size_t i, double factor) {
        const double cx = 0.5 * asShared.list[i % n]->GetWidth() * factor;
        const double cy = 0.5 * asShared.list[i % n]->GetHeight() * factor;
        return std::pair<double, double>{(m[0] * cx + m[1] * cy + m[2]) / factor,
                                         (m[3] * cx + m[4] * cy + m[5]) / factor};
    };
    const double width = asShared.list[0]->GetWidth();
    const auto [a0x, a0y] = centre(planar1.transforms[0], 0, 1.0);
    const auto [b0x, b0y] = centre(planarN.transforms[0], 0, kFactor);
    for (std::size_t i = 1; i < planar1.transforms.size(); ++i) {
        const auto [ax, ay] = centre(planar1.transforms[i], i, 1.0);
        const auto [bx, by] = centre(planarN.transforms[i], i, kFactor);
        EXPECT_NEAR(bx - b0x, ax - a0x, 0.01 * width) << "planar photo " << i;
        EXPECT_NEAR(by - b0y, ay - a0y, 0.01 * width) << "planar photo " << i;
    }

    const std::vector<TiledResult> tiled1 = BuildTiled(asShared.list);
    const std::vector<TiledResult> tiledN = BuildTiled(enlarged.list);
    ASSERT_EQ(tiled1.size(), 2u);
    ASSERT_EQ(tiledN.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        const char* surface = s == 0 ? "cylinder" : "sphere";
        const TiledResult& a = tiled1[s];
        const TiledResult& b = tiledN[s];
        ASSERT_EQ(a.status, 1) << surface;
        ASSERT_TRUE(a.unmatched.empty()) << surface;
        EXPECT_EQ(b.status, 1) << surface;
        EXPECT_TRUE(b.unmatched.empty()) << surface;
        EXPECT_TRUE(b.preview) << surface;
        EXPECT_EQ(b.edges, a.edges) << surface;
        ASSERT_EQ(a.poses.size(), n);
        ASSERT_EQ(b.poses.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(b.poses[i].focal / kFactor, a.poses[i].focal, 0.02 * a.poses[i].focal)
                << surface << " photo " << i;
            EXPECT_LT(AngleApart(b.poses[i].yaw, a.poses[i].yaw), 0.2) << surface << " photo " << i;
            EXPECT_LT(AngleApart(b.poses[i].pitch, a.poses[i].pitch), 0.2) << surface << " photo " << i;
            EXPECT_LT(AngleApart(b.poses[i].roll, a.poses[i].roll), 0.2) << surface << " photo " << i;
        }
    }
}

// The bay sweep (56 photos of 256 x 192 at two zooms, close tree crowns and
// lamp posts before a distant town) twice as large: its analysis copies are
// then the photos themselves, twice the size of the shared ones, and find
// the leaves' finer detail, which matches photos shot from a step apart
// (and so shifted against the distance) well enough to pass as pairs. The
// plain star placed every close-up beyond such a pair at a wrong
// scale (2723 x 458, where about 4480 x 1050 is right) and reported success;
// the arrangement check now solves the placements anew. The enlarged sweep
// must come out as the shared photos do, twice as large: the same photos
// placed, the result twice the size, and every photo where its shared copy
// is, scaled (measured from the mean of all photos' centres, as the two
// panoramas' corners may differ).
TEST(EnlargedSweepTest, TwiceAsLargeSweepKeepsTheLayout) {
    OVH_REQUIRE_PHOTOS();
    if (kUnderSanitizer)
        GTEST_SKIP() << "camera-size photos are left to the plain build";
    constexpr int kTwice = 2;
    Photos asShared("bay-sweep", 1);
    Photos enlarged("bay-sweep", kTwice);
    const std::size_t n = asShared.list.size();
    ASSERT_EQ(n, 56u);

    const PlanarResult a = BuildPlanar(asShared.list, false);
    const PlanarResult b = BuildPlanar(enlarged.list, false);
    ASSERT_EQ(a.status, 1);
    ASSERT_EQ(b.status, 1);
    EXPECT_EQ(b.unmatched, a.unmatched);
    ASSERT_GT(a.width, 0);
    EXPECT_NEAR(b.width / double(kTwice), a.width, 0.05 * a.width);
    EXPECT_NEAR(b.height / double(kTwice), a.height, 0.05 * a.height);

    ASSERT_EQ(a.transforms.size(), n);
    ASSERT_EQ(b.transforms.size(), n);
    std::set<std::int32_t> unmatched(a.unmatched.begin(), a.unmatched.end());
    unmatched.insert(b.unmatched.begin(), b.unmatched.end());
    // Each placed photo's centre in the panorama, in pixels of the photos as shared (1x).
    auto centres = [&](const PlanarResult& r, double factor) {
        std::vector<std::pair<double, double>> c(n);
        double mx = 0, my = 0;
        int placed = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (unmatched.count(static_cast<std::int32_t>(i)))
                continue;
            double inv[9];
            InvertMatrix3x3(inv, r.transforms[i].data());
            const double px = 0.5 * asShared.list[i]->GetWidth() * factor;
            const double py = 0.5 * asShared.list[i]->GetHeight() * factor;
            c[i] = {(inv[0] * px + inv[1] * py + inv[2]) / factor,
                    (inv[3] * px + inv[4] * py + inv[5]) / factor};
            mx += c[i].first;
            my += c[i].second;
            ++placed;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (!unmatched.count(static_cast<std::int32_t>(i)))
                c[i] = {c[i].first - mx / placed, c[i].second - my / placed};
        return c;
    };
    const auto ca = centres(a, 1.0), cb = centres(b, kTwice);
    // The shared photos are matched at their own size, the enlarged photos at
    // twice it: each finds its own keypoints, and the two layouts differ by
    // a few pixels, a little more towards the ends of the sweep. The wrong
    // arrangement put photos hundreds of pixels away.
    const double tolerance = 0.15 * asShared.list[0]->GetWidth();
    for (std::size_t i = 0; i < n; ++i) {
        if (unmatched.count(static_cast<std::int32_t>(i)))
            continue;
        EXPECT_NEAR(cb[i].first, ca[i].first, tolerance) << "photo " << i;
        EXPECT_NEAR(cb[i].second, ca[i].second, tolerance) << "photo " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(SharedSets, CameraSizeTest,
                         ::testing::Values(CameraCase{"apartment-ring", true}, CameraCase{"boat-row", false}),
                         [](const auto& info) {
                             std::string name = info.param.set;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
