// A row shot with the camera held upright: the photos store their pixels
// turned a quarter and say so in their EXIF orientation (6), as phones and
// cameras write them. Both models must stitch them as the untouched row:
// the same match graph and a panorama of the same size.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DibManager.h"
#include "FreeThreading.h"
#include "MatchGraph.h"
#include "Panorama.h"
#include "PanoramaFixtures.h"
#include "TestData.h"
#include "TiledPanorama.h"
#include "TurnedJpeg.h"

namespace {

using Edges = std::set<std::pair<int, int>>;

// What one stitch yields: the panorama's width and height, left at 0 when the engine gives no
// valid result, and the set of match-graph edges.
struct Outcome {
    int width = 0;
    int height = 0;
    Edges edges;
};

// Each edge is stored smaller image first, so edge 3→1 and edge 1→3 both become (1,3); the two
// models' graphs can then be compared as plain sets whatever direction an edge was found in.
Edges EdgesOf(const match_graph::CGraph& graph) {
    Edges edges;
    for (const match_graph::CEdge* e : graph.Edges())
        edges.insert({std::min(e->firstImage, e->secondImage), std::max(e->firstImage, e->secondImage)});
    return edges;
}

// The using-declaration makes the protected matchGraph_ public, so Planar can read the graph after
// Build.
class GraphPanorama : public CPanorama {
public:
    using CPanorama::matchGraph_;
};

// The folder is created first because it may not exist yet; the name picks the file inside
// OVH_SCREENSHOT_DIR.
void SaveForReview(PanoramaLib::IPanoElement* result, const std::string& name) {
    const std::filesystem::path dir = OVH_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    result->Save(PanoramaFixtures::W((dir / name).string()));
}

// The edges are taken after Build and before Render. The size is filled only when GetResult gives
// a valid element, so a failed render shows up as a 0 size in the caller's checks.
Outcome Planar(const std::vector<std::string>& files, const std::string& shot) {
    std::vector<PanoramaLib::IPanoElement*> photos = PanoramaFixtures::OpenPhotos(files);
    auto* engine = new GraphPanorama();
    engine->Init(nullptr, nullptr, nullptr);
    PanoramaFixtures::UseBenchmarkSettings(engine, false);
    Outcome out;
    EXPECT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    EXPECT_EQ(engine->GetBuildReport()->status, 1);
    out.edges = EdgesOf(engine->matchGraph_);
    EXPECT_TRUE(engine->Render());
    if (PanoramaLib::IPanoElement* result = engine->GetResult(true); result && result->IsValid()) {
        out.width = result->GetWidth();
        out.height = result->GetHeight();
        SaveForReview(result, shot);
    }
    engine->Release();
    ReleaseElementVector(photos);
    return out;
}

// GetOptions comes first so that only the surface and the crop change and every other option keeps
// the engine's value. The threads object on the stack outlives the engine, which is released
// before return.
Outcome TiledSphere(const std::vector<std::string>& files, const std::string& shot) {
    std::vector<PanoramaLib::IPanoElement*> photos = PanoramaFixtures::OpenPhotos(files);
    CFreeThreading threads;
    auto* engine = new Tiled_Panorama::CPanorama();
    engine->Init(&threads, nullptr, nullptr);
    HVPanoramaOptions options;
    engine->GetOptions(&options);
    options.surfaceKind = SurfaceSphere;
    options.autoCrop = 0;
    engine->SetOptions(&options);
    Outcome out;
    EXPECT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    out.edges = EdgesOf(engine->MatchGraph());
    EXPECT_TRUE(engine->RenderForPrint(0, 0, 0));
    if (PanoramaLib::IPanoElement* result = engine->GetResult(true); result && result->IsValid()) {
        out.width = result->GetWidth();
        out.height = result->GetHeight();
        SaveForReview(result, shot);
    }
    engine->Release();
    ReleaseElementVector(photos);
    return out;
}

// The fixture only gives the test a name; all its setup comes from PixelTest.
class TurnedPhotoSetTest : public PanoramaFixtures::PixelTest {};

}  // namespace

TEST_F(TurnedPhotoSetTest, StitchesAsTheUntouchedRow) {
    OVH_REQUIRE_PHOTOS();
    TestData::ScratchDir dir;
    std::vector<std::string> untouched, turned;
    // Each photo is decoded and written again under the same file name in the scratch folder, with
    // its pixels turned for orientation 6.
    for (const auto& file : PanoramaFixtures::JpegsByName(TestData::Photo("boat-row"))) {
        untouched.push_back(file.string());
        const TurnedJpeg::Picture shown = TurnedJpeg::Decode(TurnedJpeg::ReadFile(file));
        const std::filesystem::path copy = dir / file.filename();
        TurnedJpeg::WriteFile(copy, TurnedJpeg::TurnedPhoto(shown, 6));
        turned.push_back(copy.string());
    }
    // The boat row has six photos; a different count means the test data is not the expected row.
    ASSERT_EQ(turned.size(), 6u);

    const Outcome planarUntouched = Planar(untouched, "turned-row-planar-untouched.png");
    const Outcome planarTurned = Planar(turned, "turned-row-planar.png");
    const Outcome sphereUntouched = TiledSphere(untouched, "turned-row-sphere-untouched.png");
    const Outcome sphereTurned = TiledSphere(turned, "turned-row-sphere.png");
    // The outcomes are held by reference; all four live until the end of the test.
    struct Pair {
        const char* model;
        const Outcome& untouched;
        const Outcome& turned;
    };
    for (const Pair& p :
         {Pair{"planar", planarUntouched, planarTurned}, Pair{"sphere", sphereUntouched, sphereTurned}}) {
        // The untouched panorama must be wider than tall, so a row that failed in the same way for
        // both inputs cannot pass.
        ASSERT_GT(p.untouched.width, p.untouched.height) << p.model;
        // The tolerance is 2% of the untouched size: a width of 4000 allows 3920 to 4080.
        EXPECT_NEAR(p.turned.width, p.untouched.width, 0.02 * p.untouched.width) << p.model;
        EXPECT_NEAR(p.turned.height, p.untouched.height, 0.02 * p.untouched.height) << p.model;
        EXPECT_EQ(p.turned.edges, p.untouched.edges) << p.model;
        // Six photos in a row need at least five edges to join them all.
        EXPECT_GE(p.untouched.edges.size(), 5u) << p.model;
    }
}
