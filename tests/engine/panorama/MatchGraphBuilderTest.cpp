#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AnalysedPanorama.h"
#include "DibManager.h"
#include "Features.h"
#include "MatchGraphBuilder.h"
#include "PairMatching.h"
#include "Panorama.h"
#include "RecordingCallbacks.h"
#include "TestData.h"
#include "ThreadPool.h"

using match_graph::CEdge;
using match_graph::CGraph;
using OrvexBase::Rect;
using OrvexBase::RefPtr;

namespace {

class MatchGraphBuilderTest : public ::testing::Test {
protected:
    void SetUp() override { g_pDibManager = &manager; }
    void TearDown() override { g_pDibManager = nullptr; }
    CDibManager manager;
};

const CEdge* EdgeBetween(const CGraph& g, int a, int b) {
    for (const CEdge* e : g.Edges())
        if (e->firstImage == a && e->secondImage == b)
            return e;
    return nullptr;
}

}  // namespace

TEST_F(MatchGraphBuilderTest, NoneOrOnePhotoGivesNodesOnly) {
    AnalysedPanorama engine;
    EXPECT_TRUE(engine.BuildMatchGraph(&engine.matchGraph_));
    EXPECT_TRUE(engine.matchGraph_.Nodes().empty());
    RefPtr<CPanoElement> grey(new CPanoElement(0));
    ASSERT_TRUE(grey->Create(24, 64, 64));
    engine.AddAnalysed(grey.Get());
    EXPECT_TRUE(engine.BuildMatchGraph(&engine.matchGraph_));
    EXPECT_EQ(engine.matchGraph_.Nodes().size(), 1u);
    EXPECT_TRUE(engine.matchGraph_.Edges().empty());
}

TEST_F(MatchGraphBuilderTest, CropsAtKnownOffsetsAreFoundAndFeaturelessPhotosSkipped) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> photo = LoadPhoto("boat-row/boat3.jpg");
    ASSERT_TRUE(photo->IsValid());
    // Three crops shifted by (110, 20) each, and a flat photo without features.
    const int dx = 110, dy = 20;
    AnalysedPanorama engine;
    std::vector<RefPtr<CPanoElement>> crops;
    for (int k = 0; k < 3; ++k) {
        crops.emplace_back(photo->ExtractRegion(false, Rect(k * dx, k * dy, k * dx + 300, k * dy + 300)));
        ASSERT_NE(crops.back().Get(), nullptr);
        engine.AddAnalysed(crops.back().Get());
    }
    RefPtr<CPanoElement> flat(new CPanoElement(0));
    ASSERT_TRUE(flat->Create(24, 300, 300));
    flat->FillImageGrey();
    engine.AddAnalysed(flat.Get());
    ASSERT_TRUE(engine.keypointSets_[3]->keypoints.empty());

    TestDoubles::RecordingUserInterface ui;
    engine.Init(nullptr, nullptr, &ui);
    ASSERT_TRUE(engine.BuildMatchGraph(&engine.matchGraph_));
    EXPECT_EQ(engine.matchGraph_.Nodes().size(), 4u);
    for (auto [a, b] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{0, 2}}) {
        const CEdge* e = EdgeBetween(engine.matchGraph_, a, b);
        ASSERT_NE(e, nullptr) << a << "-" << b;
        // Crop k starts at (k dx, k dy): a point of crop a lies (b - a) steps
        // further up and left in crop b.
        EXPECT_NEAR(e->transform[0], 1.0, 0.01);
        EXPECT_NEAR(e->transform[2], -(b - a) * dx, 1.0) << a << "-" << b;
        EXPECT_NEAR(e->transform[5], -(b - a) * dy, 1.0) << a << "-" << b;
        EXPECT_EQ(e->inliers1.size(), static_cast<std::size_t>(e->inlierCount));
        EXPECT_GT(e->inlierCount, 10);
    }
    for (const CEdge* e : engine.matchGraph_.Edges())
        EXPECT_NE(e->secondImage, 3);
    EXPECT_GT(ui.log.Count("RepaintNow"), 0);
}

TEST_F(MatchGraphBuilderTest, DistractorMatchesNothing) {
    OVH_REQUIRE_PHOTOS();
    AnalysedPanorama engine;
    std::vector<RefPtr<CPanoElement>> photos;
    for (const char* name : {"weir_1.jpg", "weir_noise.jpg", "weir_2.jpg", "weir_3.jpg"}) {
        RefPtr<CPanoElement> full = LoadPhoto(std::string("weir-row-distractor/") + name);
        RefPtr<PanoramaLib::IPanoElement> copy(engine.PrepareElement(full.Get()));
        ASSERT_NE(copy.Get(), nullptr);
        photos.emplace_back(static_cast<CPanoElement*>(copy.Detach()));
        engine.AddAnalysed(photos.back().Get());
    }
    ASSERT_TRUE(engine.BuildMatchGraph(&engine.matchGraph_));
    for (const CEdge* e : engine.matchGraph_.Edges()) {
        EXPECT_NE(e->firstImage, 1);
        EXPECT_NE(e->secondImage, 1);
    }
    EXPECT_NE(EdgeBetween(engine.matchGraph_, 0, 2), nullptr);
    EXPECT_NE(EdgeBetween(engine.matchGraph_, 2, 3), nullptr);
}

TEST_F(MatchGraphBuilderTest, CancelAfterTheFirstRowKeepsItsEdges) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> photo = LoadPhoto("boat-row/boat2.jpg");
    AnalysedPanorama engine;
    std::vector<RefPtr<CPanoElement>> crops;
    for (int k = 0; k < 3; ++k) {
        crops.emplace_back(photo->ExtractRegion(false, Rect(k * 100, 0, k * 100 + 300, 300)));
        engine.AddAnalysed(crops.back().Get());
    }
    TestDoubles::RecordingProgress progress;
    progress.cancelAfter = 0;
    engine.SetProgressIndicator(&progress);
    EXPECT_FALSE(engine.BuildMatchGraph(&engine.matchGraph_));
    EXPECT_TRUE(engine.IsCancelled());
    EXPECT_EQ(engine.position_, 4);
    EXPECT_EQ(progress.progressCalls, 1);
    EXPECT_NE(EdgeBetween(engine.matchGraph_, 0, 1), nullptr);
    EXPECT_EQ(EdgeBetween(engine.matchGraph_, 1, 2), nullptr);
}

TEST_F(MatchGraphBuilderTest, OneThreadAndManyGiveTheSameGraph) {
    OVH_REQUIRE_PHOTOS();
    AnalysedPanorama engine;
    std::vector<RefPtr<CPanoElement>> photos;
    for (const char* name :
         {"small-01.jpg", "small-02.jpg", "small-03.jpg", "small-04.jpg", "small-05.jpg"}) {
        photos.push_back(LoadPhoto(std::string("apartment-ring/") + name));
        engine.AddAnalysed(photos.back().Get());
    }
    auto describe = [&] {
        std::vector<std::vector<double>> out;
        for (const CEdge* e : engine.matchGraph_.Edges()) {
            std::vector<double> v(e->transform, e->transform + 9);
            v.insert(v.end(), {double(e->firstImage), double(e->secondImage), e->residual,
                               double(e->inlierCount), double(e->outlierCount)});
            v.insert(v.end(), e->inliers1.begin(), e->inliers1.end());
            v.insert(v.end(), e->inliers2.begin(), e->inliers2.end());
            out.push_back(v);
        }
        return out;
    };
    Platform::ThreadPool one(1), many(8);
    std::vector<std::vector<double>> single, parallel;
    {
        Platform::ThreadPool::ScopedShared use(one);
        ASSERT_TRUE(engine.BuildMatchGraph(&engine.matchGraph_));
        single = describe();
    }
    {
        Platform::ThreadPool::ScopedShared use(many);
        ASSERT_TRUE(engine.BuildMatchGraph(&engine.matchGraph_));
        parallel = describe();
    }
    EXPECT_GE(single.size(), 4u);
    EXPECT_EQ(single, parallel);
}

namespace {

// A stage context that never cancels.
class QuietContext : public StageContext {
public:
    bool Advance(int) override { return false; }
    bool IsCancelled() const override { return false; }
    void RepaintNow() override {}
};

// n keypoints with distinct random descriptors on a grid of a 600 x 400
// picture measured in units of `pixels` pixels (positions, scales and size
// alike), each moved by `jitter` of those pixels in its own direction, so
// that no affine map takes the moves up.
std::unique_ptr<CKeypointSet> GridSet(int n, double pixels, double jitter, unsigned seed) {
    auto set = std::make_unique<CKeypointSet>();
    for (int k = 0; k < n; ++k) {
        const double x = 60.0 + 480.0 * (k % 8) / 7.0, y = 60.0 + 280.0 * (k / 8) / 4.0;
        // A turn of the golden angle per keypoint: no four keypoints move alike.
        const double turn = 2.39996 * k;
        set->keypoints.push_back(new Keypoint{x * pixels + jitter * std::cos(turn),
                                              y * pixels + jitter * std::sin(turn), 0.0, 0, 0, 2.0 * pixels});
        auto* d = new double[kDescriptorLength];
        unsigned state = seed + 977u * static_cast<unsigned>(k);
        double norm = 0.0;
        for (int c = 0; c < kDescriptorLength; ++c) {
            state = state * 1103515245u + 12345u;
            d[c] = static_cast<double>((state >> 16) & 0x7FFF);
            norm += d[c] * d[c];
        }
        for (int c = 0; c < kDescriptorLength; ++c)
            d[c] /= std::sqrt(norm);
        set->descriptors.push_back(d);
    }
    set->BuildIndex(OrvexBase::Size(static_cast<int>(600 * pixels), static_cast<int>(400 * pixels)));
    return set;
}

}  // namespace

// Two photos of one view whose keypoints are measured in pixels of
// different sizes (a photo four times larger than its neighbour, each in
// its own full-size pixels). A fit's residual is measured in the second
// photo's pixels, so it is held to that photo's tolerance: six analysis
// pixels are 24 of the larger photo's.
TEST(MatchGraphBuilderToleranceTest, AFitIsHeldToTheToleranceOfThePhotoItsResidualIsMeasuredIn) {
    struct Case {
        const char* what;
        double pixelsI, pixelsJ;  // full-size pixels per analysis pixel
        double jitter;            // in photo j's pixels
        bool accepted;
    } cases[] = {
        {"off by 10 of the larger second photo's pixels (2.5 analysis pixels)", 1.0, 4.0, 10.0, true},
        {"off by 10 of the smaller second photo's pixels (10 analysis pixels)", 4.0, 1.0, 10.0, false},
        {"off by 2.5 of the smaller second photo's pixels", 4.0, 1.0, 2.5, true},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<CKeypointSet> i = GridSet(40, c.pixelsI, 0.0, 11);
        const std::unique_ptr<CKeypointSet> j = GridSet(40, c.pixelsJ, c.jitter, 11);
        MatchSettings settings;
        settings.fit = MatchSettings::FitModel::Affine;
        settings.requireKeypoints = true;
        settings.tolerance = {6.0 * c.pixelsI, 6.0 * c.pixelsJ};
        CMatchGraphBuilder builder(std::move(settings), {i.get(), j.get()},
                                   {i->imageSizes.front(), j->imageSizes.front()});
        CGraph graph;
        QuietContext context;
        ASSERT_TRUE(builder.BuildAll(&graph, context)) << c.what;
        EXPECT_EQ(graph.Edges().size(), c.accepted ? 1u : 0u) << c.what;
        for (const CEdge* e : graph.Edges())
            EXPECT_NEAR(e->transform[0], c.pixelsJ / c.pixelsI, 0.01) << c.what;
    }
}

// Photo i (256 x 170) mapped into photo j by scale s and shift (tx, ty),
// with the fit's residual in photo j's pixels; the tolerance is 22.
TEST(PlanarNeighbourFitTest, ShrinkingFitsMeetTheToleranceInBothPhotosAndNoPhotoIsAPatchOfTheOther) {
    struct Case {
        const char* what;
        double s, tx, ty, residual;
        int wJ, hJ;
        bool accepted;
    } cases[] = {
        {"a neighbour to the right", 1.0, 180.0, -6.0, 3.0, 256, 170, true},
        {"the same photo twice", 1.0, 0.0, 0.0, 0.5, 256, 170, true},
        {"a neighbour of lower resolution, crossing the border", 0.55, 100.0, 20.0, 3.0, 150, 100, true},
        {"a third-size patch in the middle of j", 0.3, 90.0, 60.0, 3.0, 256, 170, false},
        {"j shrunk into the middle of i (the other order)", 1 / 0.3, -300.0, -200.0, 10.0, 256, 170, false},
        {"a shrinking fit whose residual is 20 of j's pixels, 40 of i's", 0.5, 200.0, 10.0, 20.0, 256, 170,
         false},
        {"an enlarging fit, residual 20 in j and 10 in i", 2.0, -400.0, -10.0, 20.0, 256, 170, true},
    };
    for (const Case& c : cases) {
        const double h[9] = {c.s, 0, c.tx, 0, c.s, c.ty, 0, 0, 1};
        EXPECT_EQ(
            IsPlanarNeighbourFit(c.residual, 22.0, OrvexBase::Size(256, 170), OrvexBase::Size(c.wJ, c.hJ), h),
            c.accepted)
            << c.what;
    }
}

// Someone walked on between two frames: of 40 matches, the room behind
// (its matches spread up to `spread` px by parallax) moves by (-300, 10),
// and `moved` matches on the person 60 px further. A fit over both groups
// straddles them, its residual above the tolerance; the pair is fitted on
// the larger group and kept, unless the person holds most matches (then
// the fit is of the person, and the room, the larger rest, refuses it) or
// the room itself does not agree within the tolerance.
TEST(MatchGraphBuilderMovedSubjectTest, APairIsFittedOnItsLargerConsistentGroup) {
    struct Case {
        const char* what;
        int moved;
        double spread;
        bool accepted;
    } cases[] = {
        {"16 of 40 on the person, the room spread 20 px", 16, 20.0, true},
        {"12 of 40 on the person, the room spread 24 px", 12, 24.0, true},
        {"20 of 40 on the person: no larger group", 20, 20.0, false},
        {"16 of 40 on the person, the room spread 90 px", 16, 90.0, false},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<CKeypointSet> i = GridSet(40, 1.0, 0.0, 11);
        std::unique_ptr<CKeypointSet> j = GridSet(40, 1.0, 0.0, 11);
        for (int k = 0; k < 40; ++k) {
            Keypoint& p = *j->keypoints[std::size_t(k)];
            // The person's matches spread evenly among the room's.
            const bool person = k * c.moved % 40 < c.moved;
            const double turn = 2.39996 * k, radius = c.spread * ((k * 7) % 10) / 9.0;
            p.x += -300.0 + (person ? 60.0 : radius * std::cos(turn));
            p.y += 10.0 + (person ? 0.0 : radius * std::sin(turn));
        }
        MatchSettings settings;
        settings.fit = MatchSettings::FitModel::Similarity;
        settings.requireKeypoints = true;
        settings.tolerance = {22.0, 22.0};
        CMatchGraphBuilder builder(std::move(settings), {i.get(), j.get()},
                                   {i->imageSizes.front(), j->imageSizes.front()});
        CGraph graph;
        QuietContext context;
        ASSERT_TRUE(builder.BuildAll(&graph, context)) << c.what;
        ASSERT_EQ(graph.Edges().size(), c.accepted ? 1u : 0u) << c.what;
        for (const CEdge* e : graph.Edges()) {
            // The picture's centre lands where the room took it.
            const double* m = e->transform;
            EXPECT_NEAR(m[0] * 300.0 + m[1] * 200.0 + m[2], 0.0, 8.0) << c.what;
            EXPECT_NEAR(m[3] * 300.0 + m[4] * 200.0 + m[5], 210.0, 8.0) << c.what;
            EXPECT_LE(e->inlierCount, 40 - c.moved) << c.what;
        }
    }
}
