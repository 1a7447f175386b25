// The arrangement check (ArrangementCheck.h) on a small fixture: photos at
// known places, each overlapping pair matched at points that the known
// places map onto each other, one photo's transform then made wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Arrangement.h"
#include "ArrangementCheck.h"
#include "Matrix3.h"

using arrangement_check::Matrix;
using match_graph::CEdge;
using match_graph::CGraph;

namespace {

constexpr int kWidth = 200, kHeight = 150;

using Matrix3::Inverse;
using Matrix3::Multiply;

// Photo pixels to panorama pixels: scale s (turned by angle a), then a shift.
Matrix Place(double s, double x, double y, double a = 0.0) {
    return {s * std::cos(a), -s * std::sin(a), x, s * std::sin(a), s * std::cos(a), y, 0, 0, 1};
}

// Photos at known places; every pair whose photos overlap is matched at a
// grid of points of the overlap, its transform the one the places give.
class Fixture {
public:
    explicit Fixture(std::vector<Matrix> places, int motionModel = 2) : places_(std::move(places)) {
        for (std::size_t i = 0; i < places_.size(); ++i) {
            sets_.push_back(std::make_unique<CKeypointSet>());
            graph_.AddNode(static_cast<int>(i));
        }
        input.matches = &graph_;
        input.motionModel = motionModel;
        for (std::size_t i = 0; i < places_.size(); ++i) {
            input.keypoints.push_back(sets_[i].get());
            input.sizes.push_back({kWidth, kHeight});
        }
        for (std::size_t a = 0; a < places_.size(); ++a)
            for (std::size_t b = a + 1; b < places_.size(); ++b)
                Match(static_cast<int>(a), static_cast<int>(b));
    }

    // The pair (a, b) matched as if a were at `aToB` in b: its transform and
    // its points in b (a pair matched on something close by, which moves
    // against the distance when the camera moves).
    void MatchWrongly(int a, int b, const Matrix& aToB) {
        CEdge* e = EdgeOf(a, b);
        ASSERT_NE(e, nullptr);
        std::copy(aToB.begin(), aToB.end(), e->transform);
        for (std::size_t k = 0; k < e->inliers1.size(); ++k) {
            const Keypoint* p = sets_[std::size_t(a)]->keypoints[e->inliers1[k]];
            Keypoint* q = sets_[std::size_t(b)]->keypoints[e->inliers2[k]];
            q->x = aToB[0] * p->x + aToB[1] * p->y + aToB[2];
            q->y = aToB[3] * p->x + aToB[4] * p->y + aToB[5];
        }
    }

    // Every other matched point of the pair (a, b) moved by `shift` pixels
    // along x in b.
    void SplitMatches(int a, int b, double shift) {
        CEdge* e = EdgeOf(a, b);
        ASSERT_NE(e, nullptr);
        for (std::size_t k = 1; k < e->inliers2.size(); k += 2)
            sets_[std::size_t(b)]->keypoints[e->inliers2[k]]->x += shift;
    }

    // The pair (a, b) matched as if a lay at `placeA` (as the pair across a
    // 360-degree ring's cut, matched where the ring closes).
    void MatchAt(int a, int b, const Matrix& placeA) { Match(a, b, &placeA); }

    // The pair (a, b)'s edge, or null.
    CEdge* EdgeOf(int a, int b) {
        for (CEdge* e : graph_.Edges())
            if (e->firstImage == a && e->secondImage == b)
                return e;
        return nullptr;
    }
    // The pair (a, b) left with its first `keep` matches only.
    void Thin(int a, int b, std::size_t keep) {
        CEdge* e = EdgeOf(a, b);
        ASSERT_NE(e, nullptr);
        ASSERT_LE(keep, e->inliers1.size());
        e->inliers1.resize(keep);
        e->inliers2.resize(keep);
        e->inlierCount = static_cast<std::int32_t>(keep);
    }
    // The pair (a, b) left with its `keep` matches nearest their middle in
    // a (matches on one small thing).
    void Cluster(int a, int b, std::size_t keep) {
        CEdge* e = EdgeOf(a, b);
        ASSERT_NE(e, nullptr);
        ASSERT_LE(keep, e->inliers1.size());
        const auto& points = sets_[std::size_t(a)]->keypoints;
        double mx = 0, my = 0;
        for (const std::int32_t i : e->inliers1)
            mx += points[std::size_t(i)]->x, my += points[std::size_t(i)]->y;
        mx /= double(e->inliers1.size()), my /= double(e->inliers1.size());
        std::vector<std::size_t> order(e->inliers1.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        const auto away = [&](std::size_t k) {
            const Keypoint* q = points[std::size_t(e->inliers1[k])];
            return std::hypot(q->x - mx, q->y - my);
        };
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return away(x) < away(y); });
        std::vector<std::int32_t> first, second;
        for (std::size_t k = 0; k < keep; ++k)
            first.push_back(e->inliers1[order[k]]), second.push_back(e->inliers2[order[k]]);
        e->inliers1 = first;
        e->inliers2 = second;
        e->inlierCount = static_cast<std::int32_t>(keep);
    }
    // The pair (a, b) not matched at all.
    void Unmatch(int a, int b) { graph_.RemoveEdge(graph_.FindNode(a), graph_.FindNode(b), nullptr); }
    const CGraph& Graph() const { return graph_; }
    const Matrix& TruePlace(int i) const { return places_[std::size_t(i)]; }

    // Every photo at its true place.
    arrangement_check::Placement Truth() const {
        arrangement_check::Placement truth;
        truth.toPanorama = places_;
        truth.placed.assign(places_.size(), 1);
        return truth;
    }

    arrangement_check::Input input;

private:
    int AddKeypoint(int photo, double x, double y) {
        auto* k = new Keypoint;
        k->x = x;
        k->y = y;
        k->scale = 1.0;
        sets_[std::size_t(photo)]->keypoints.push_back(k);
        return static_cast<int>(sets_[std::size_t(photo)]->keypoints.size()) - 1;
    }

    void Match(int a, int b, const Matrix* placeA = nullptr) {
        const Matrix aToB =
            Multiply(Inverse(places_[std::size_t(b)]), placeA ? *placeA : places_[std::size_t(a)]);
        std::vector<std::pair<int, int>> pairs;
        for (int gy = 0; gy < 8; ++gy)
            for (int gx = 0; gx < 8; ++gx) {
                const double x = (gx + 0.5) * kWidth / 8.0, y = (gy + 0.5) * kHeight / 8.0;
                const double qx = aToB[0] * x + aToB[1] * y + aToB[2],
                             qy = aToB[3] * x + aToB[4] * y + aToB[5];
                if (qx < 0 || qy < 0 || qx >= kWidth || qy >= kHeight)
                    continue;
                pairs.push_back({AddKeypoint(a, x, y), AddKeypoint(b, qx, qy)});
            }
        if (pairs.size() < 6)
            return;
        CEdge* e = graph_.AddEdge(a, b);
        e->firstImage = a;
        e->secondImage = b;
        std::copy(aToB.begin(), aToB.end(), e->transform);
        e->inlierCount = static_cast<std::int32_t>(pairs.size());
        for (auto [i, j] : pairs) {
            e->inliers1.push_back(i);
            e->inliers2.push_back(j);
        }
    }

    std::vector<Matrix> places_;
    std::vector<std::unique_ptr<CKeypointSet>> sets_;
    CGraph graph_;
};

// A row of seven photos, each a quarter of a photo on from the last, one a
// little larger: every photo overlaps three neighbours on either side.
std::vector<Matrix> Row() {
    return {Place(1.0, 0, 0),   Place(1.0, 50, 4),  Place(1.1, 100, -3), Place(1.0, 160, 2),
            Place(1.0, 210, 0), Place(1.0, 260, 3), Place(1.0, 310, -2)};
}
constexpr int kPhotos = 7;

// Where photo i's centre lands, in the frame of photo `frame` (so two
// placements with different references compare).
std::array<double, 2> CentreIn(const arrangement_check::Placement& p, int i, int frame) {
    const Matrix m = Multiply(Inverse(p.toPanorama[std::size_t(frame)]), p.toPanorama[std::size_t(i)]);
    return {m[0] * kWidth / 2.0 + m[1] * kHeight / 2.0 + m[2],
            m[3] * kWidth / 2.0 + m[4] * kHeight / 2.0 + m[5]};
}

// Each photo below `count` but those `out` placed, its centre where the
// fixture put it (in photo 2's frame).
void ExpectTruePlaces(const arrangement_check::Placement& placed, const Fixture& f, int count,
                      const std::vector<int>& out = {}) {
    const arrangement_check::Placement truth = f.Truth();
    for (int i = 0; i < count; ++i) {
        if (std::find(out.begin(), out.end(), i) != out.end())
            continue;
        ASSERT_TRUE(placed.placed[std::size_t(i)]) << i;
        const auto got = CentreIn(placed, i, 2), want = CentreIn(truth, i, 2);
        EXPECT_NEAR(got[0], want[0], 1e-6) << i;
        EXPECT_NEAR(got[1], want[1], 1e-6) << i;
    }
}

// What the arrangement makes of a fixture's pairs through the checked star
// (photo 2 the reference): whether it built and refined the star, the photos
// it leaves out and the places it gives.
struct Checked {
    bool built = false, refined = false;
    std::vector<std::int32_t> unmatched;
    arrangement_check::Placement placed;
};

Checked CheckedStar(const Fixture& f, int photos) {
    CArrangement arrangement(photos, -1, {}, false);
    CGraph star;
    Checked c;
    c.built = arrangement.BuildCheckedStar(star, f.input, 2, c.refined);
    arrangement.ListUnmatched(star, c.unmatched);
    c.placed = arrangement_check::FromStar(star, photos);
    return c;
}

TEST(ArrangementCheckTest, TruePlacementsAgreeWithEveryPair) {
    Fixture f(Row());
    const arrangement_check::Placement truth = f.Truth();
    const auto measures = arrangement_check::Measure(f.input, truth);
    EXPECT_EQ(measures.size(), f.Graph().Edges().size());
    EXPECT_GE(measures.size(), 7u);
    for (const auto& m : measures) {
        EXPECT_NEAR(m.error, 0.0, 1e-9);
        EXPECT_NEAR(m.limit, arrangement_check::kAgreement * std::hypot(kWidth, kHeight), 1e-9);
    }
    EXPECT_TRUE(arrangement_check::AllAgree(measures));
}

TEST(ArrangementCheckTest, OnePhotoPlacedWrongDisagreesWithItsOwnPairsOnly) {
    Fixture f(Row());
    arrangement_check::Placement placement;
    for (int i = 0; i < kPhotos; ++i) {
        placement.toPanorama.push_back(f.TruePlace(i));
        placement.placed.push_back(1);
    }
    // Photo 3 a fifth of a photo too far right.
    placement.toPanorama[3][2] += 40.0;
    const auto measures = arrangement_check::Measure(f.input, placement);
    EXPECT_FALSE(arrangement_check::AllAgree(measures));
    for (const auto& m : measures) {
        const CEdge* e = f.Graph().Edges()[m.edge];
        const bool touches = e->firstImage == 3 || e->secondImage == 3;
        EXPECT_EQ(m.Agrees(), !touches) << e->firstImage << "-" << e->secondImage;
        // 40 pixels in photo 3's pixels, 40 / 1.1 in photo 2's: the mean.
        if (touches) {
            EXPECT_NEAR(m.error, e->firstImage == 2 ? 20.0 + 20.0 / 1.1 : 40.0, 1e-6);
        }
    }
    // A photo not placed is not measured.
    placement.placed[3] = 0;
    EXPECT_TRUE(arrangement_check::AllAgree(arrangement_check::Measure(f.input, placement)));
}

TEST(ArrangementCheckTest, JointSolveFindsTheTruePlacesOfConsistentPairs) {
    for (int model : {2, 1, 0}) {
        std::vector<Matrix> places = Row();
        if (model != 2)
            places[3] = Place(0.95, 250, 2, 0.05);
        if (model == 0)
            places[1] = {1.05, 0.04, 80, -0.02, 0.97, 4, 0, 0, 1};
        Fixture f(places, model);
        arrangement_check::Placement solved;
        std::vector<char> kept;
        ASSERT_TRUE(arrangement_check::Solve(f.input, 2, solved, kept)) << model;
        for (char k : kept)
            EXPECT_TRUE(k) << model;
        for (int i = 0; i < kPhotos; ++i) {
            ASSERT_TRUE(solved.placed[std::size_t(i)]);
            const Matrix expected = Multiply(Inverse(places[2]), places[std::size_t(i)]);
            for (int c = 0; c < 6; ++c)
                EXPECT_NEAR(solved.toPanorama[std::size_t(i)][std::size_t(c)], expected[std::size_t(c)], 1e-6)
                    << "model " << model << " photo " << i << " entry " << c;
        }
    }
}

// The fixture's photo 3 given a wrong transform by its best pair (as a pair
// matched on something close by gets one): the plain star places it
// by that pair, the check finds its other pairs disagree, and the joint
// solve drops the wrong pair and places photo 3 where its others put it.
TEST(ArrangementCheckTest, WrongPairIsDroppedAndItsPhotoPlacedByTheOthers) {
    Fixture f(Row());
    CEdge* wrong = f.EdgeOf(2, 3);
    ASSERT_NE(wrong, nullptr);
    // A fifth too small, and shifted.
    f.MatchWrongly(2, 3,
                   {wrong->transform[0] * 0.8, 0, wrong->transform[2] + 30.0, 0, wrong->transform[4] * 0.8,
                    wrong->transform[5], 0, 0, 1});
    wrong->inlierCount = 1000;  // the star takes it first
    const int wrongIndex = static_cast<int>(
        std::find(f.Graph().Edges().begin(), f.Graph().Edges().end(), wrong) - f.Graph().Edges().begin());

    CArrangement arrangement(kPhotos, -1, {}, false);
    CGraph star;
    ASSERT_TRUE(arrangement.BuildStar(star, f.Graph(), 2));
    EXPECT_FALSE(arrangement_check::AllAgree(
        arrangement_check::Measure(f.input, arrangement_check::FromStar(star, kPhotos))));

    bool refined = false;
    ASSERT_TRUE(arrangement.BuildCheckedStar(star, f.input, 2, refined));
    EXPECT_TRUE(refined);
    const arrangement_check::Placement placed = arrangement_check::FromStar(star, kPhotos);
    for (int i = 0; i < kPhotos; ++i)
        EXPECT_TRUE(placed.placed[std::size_t(i)]) << i;
    // The pairs kept agree; the wrong one is the only one that does not.
    for (const auto& m : arrangement_check::Measure(f.input, placed))
        EXPECT_EQ(m.Agrees(), static_cast<int>(m.edge) != wrongIndex) << m.edge;
    ExpectTruePlaces(placed, f, kPhotos);
}

// A photo joined to the others by one pair only, whose matched points fit
// no one place (half of them a fifth of a photo off the others, as matches
// split between something close by and the distance): no place of it agrees
// with its own matches, so it is left out of the group and the build lists
// it as unmatched; the others are placed as before.
TEST(ArrangementCheckTest, PhotoThatNoPlaceAgreesWithIsLeftOut) {
    std::vector<Matrix> places = Row();
    places.push_back(Place(1.0, 470, 0));  // overlaps photo 6 only
    Fixture f(places);
    const int last = kPhotos;
    CEdge* only = f.EdgeOf(kPhotos - 1, last);
    ASSERT_NE(only, nullptr);
    ASSERT_EQ(f.Graph().FindNode(last)->edges.size(), 1u);
    f.SplitMatches(kPhotos - 1, last, 40.0);

    const Checked checked = CheckedStar(f, kPhotos + 1);
    ASSERT_TRUE(checked.built);
    EXPECT_TRUE(checked.refined);
    EXPECT_EQ(checked.unmatched, std::vector<std::int32_t>{last});
    const arrangement_check::Placement& placed = checked.placed;
    EXPECT_TRUE(arrangement_check::AllAgree(arrangement_check::Measure(f.input, placed)));
    for (int i = 0; i < kPhotos; ++i) {
        const auto got = CentreIn(placed, i, 2);
        const Matrix m = Multiply(Inverse(places[2]), places[std::size_t(i)]);
        EXPECT_NEAR(got[0], m[0] * kWidth / 2.0 + m[1] * kHeight / 2.0 + m[2], 1e-6) << i;
        EXPECT_NEAR(got[1], m[3] * kWidth / 2.0 + m[4] * kHeight / 2.0 + m[5], 1e-6) << i;
    }
}

// Photo 3 seen by two scenes: its pairs with photos 0-2 and 6 match the far
// scene at its true place, those with photos 4 and 5 something close by
// that moved against it between shots from different places, both as if
// photo 3 lay 30 pixels further right. Either group agrees with itself, so
// either place would draw one scene twice: photo 3 is left out, and every
// other photo keeps its true place.
TEST(ArrangementCheckTest, PhotoWhosePairsAgreeOnTwoPlacesIsLeftOut) {
    Fixture f(Row());
    const Matrix elsewhere = Place(1.0, 190, 2);
    for (int b = 4; b < 6; ++b) {
        ASSERT_NE(f.EdgeOf(3, b), nullptr) << b;
        f.MatchWrongly(3, b, Multiply(Inverse(f.TruePlace(b)), elsewhere));
    }

    const Checked checked = CheckedStar(f, kPhotos);
    ASSERT_TRUE(checked.built);
    EXPECT_TRUE(checked.refined);
    EXPECT_EQ(checked.unmatched, std::vector<std::int32_t>{3});
    ExpectTruePlaces(checked.placed, f, kPhotos, {3});
}

// Photo 3 and photo 7, a closer view taken from the same spot, seen past a
// tree that stood between them and the row: some of 3's pairs matched the
// leaves, as if 3 lay 30 pixels further right, its other pairs the far
// scene at its true place. The pair of 3 and 7 matched everything they show,
// many points. However the solve decides photo 3 (by the leaves, keeping
// the pair with 7, or by the far scene, dropping it), 3 is contested, and 7
// is as doubtful when it hangs on the same choice: held by 3 far more than
// by anything else, or held only through the leaves, whose pairs with 3
// agree with the place the solve did not give it. Placed by the leaves, 7
// would draw the far scene a second time. Where the solve gave 3 the
// leaves' place, pairs fitting loosely (the leaves lie at several depths),
// 7 held only through the leaves goes as well. A closer view that stands
// with the place 3 was given, on pairs that fit as closely as the others,
// is no more doubtful than the photos that placed 3 there and stays.
struct TiedCase {
    const char* name;
    Matrix closer;            // photo 7's true place
    std::vector<int> leaves;  // the photos whose pairs with 3 matched the leaves
    bool closerOnLeaves;      // 7's pairs but the one with 3 matched the leaves
    std::vector<int> apart;   // the photos that found no matches with 7 (the far scene in haze)
    bool tieFarAbove;         // 3 and 7 share six times their matches; else just the most of 3's pairs
    bool beyond;              // photo 8, out of 3's reach, holds 7 by the leaves more than 3 does
    double leavesFit;         // the fit residual of pairs matched on the leaves, pixels (the far scene's 1)
    bool closerLeftOut;
};

void PrintTo(const TiedCase& c, std::ostream* os) {
    *os << c.name;
}

class TiedToContestedTest : public ::testing::TestWithParam<TiedCase> {};

TEST_P(TiedToContestedTest, PhotoThatHangsOnAContestedPhotosDoubtfulPlaceIsLeftOutWithIt) {
    const TiedCase& param = GetParam();
    std::vector<Matrix> places = Row();
    places.push_back(param.closer);
    const int closer = kPhotos;
    if (param.beyond)
        places.push_back(Place(1.0, 400, 0));
    const int n = static_cast<int>(places.size());
    Fixture f(places);
    for (const int a : param.apart)
        f.Unmatch(a, closer);
    const auto shifted = [&](int i) {
        Matrix m = f.TruePlace(i);
        m[2] += 60;
        return m;
    };
    const auto moves = [&](int i) { return i == 3 || (i == closer && param.closerOnLeaves); };
    for (CEdge* e : f.Graph().Edges()) {
        const int a = e->firstImage, b = e->secondImage;
        const bool aMoves = moves(a), bMoves = moves(b);
        const int other = a == 3 ? b : a;
        e->residual = 1.0;
        if (aMoves == bMoves || ((a == 3 || b == 3) && std::find(param.leaves.begin(), param.leaves.end(),
                                                                 other) == param.leaves.end()))
            continue;
        e->residual = param.leavesFit;
        f.MatchWrongly(
            a, b,
            Multiply(Inverse(bMoves ? shifted(b) : f.TruePlace(b)), aMoves ? shifted(a) : f.TruePlace(a)));
    }
    CEdge* tie = f.EdgeOf(3, closer);
    ASSERT_NE(tie, nullptr);
    if (param.tieFarAbove) {
        tie->inlierCount *= 6;
    } else {
        std::int32_t most = 0;
        for (const CEdge* e : f.Graph().Edges())
            if (e != tie && (e->firstImage == 3 || e->secondImage == 3))
                most = std::max(most, e->inlierCount);
        tie->inlierCount = most + 1;
    }
    if (param.beyond) {
        CEdge* held = f.EdgeOf(closer, closer + 1);
        ASSERT_NE(held, nullptr);
        held->inlierCount = 2 * tie->inlierCount;
    }

    const Checked checked = CheckedStar(f, n);
    ASSERT_TRUE(checked.built);
    EXPECT_TRUE(checked.refined);
    const std::vector<std::int32_t> expected =
        param.closerLeftOut ? std::vector<std::int32_t>{3, closer} : std::vector<std::int32_t>{3};
    EXPECT_EQ(checked.unmatched, expected);
    ExpectTruePlaces(checked.placed, f, n,
                     param.closerLeftOut ? std::vector<int>{3, closer} : std::vector<int>{3});
}

INSTANTIATE_TEST_SUITE_P(
    ArrangementCheckTest, TiedToContestedTest,
    ::testing::Values(
        TiedCase{"LeavesWin", Place(1.0, 255, 6), {2, 4, 5, 6}, true, {}, true, false, 1.0, true},
        TiedCase{"FarSceneWins", Place(1.0, 255, 6), {4, 5}, true, {}, true, false, 1.0, true},
        TiedCase{"FarSceneWinsCloserHeldByLeavesOnly",
                 Place(1.0, 255, 6),
                 {4, 5},
                 true,
                 {2, 6},
                 false,
                 true,
                 1.0,
                 true},
        TiedCase{"LooseLeavesWinCloserHeldByLeavesOnly",
                 Place(1.0, 255, 6),
                 {2, 4, 5, 6},
                 true,
                 {},
                 false,
                 false,
                 1.6,
                 true},
        TiedCase{"CloserViewOnTheFarSceneStays",
                 Place(1.0, 255, 6),
                 {4, 5},
                 false,
                 {4, 5},
                 false,
                 false,
                 2.0,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Photos 4 to 6 tied to the rest of the row by photo 4's few matches with
// photos 2 and 3 only (the hazy far scene), and photos 7 and 8, closer views
// taken from another spot, matched with photos 2 and 3 on the far scene and
// with 5 and 6 on near leaves that fit loosely, as if the three lay 24 pixels
// further right. The leaves outweigh the far scene: the solve moves 4 to 6
// along and breaks 4's pairs with 2 and 3, so 4 looks placed in two ways.
// Leaving 4 out would keep 5 and 6 beside their true place, the far scene
// drawn twice; it is the closer views that hold them there, and they go.
TEST(ArrangementCheckTest, CloserViewsThatMoveAGroupByTheLeavesGoInsteadOfTheGroupsPhoto) {
    std::vector<Matrix> places = Row();
    const std::vector<int> closer = {kPhotos, kPhotos + 1};
    places.push_back(Place(1.0, 235, 6));
    places.push_back(Place(1.0, 225, -4));
    const int n = kPhotos + 2;
    Fixture f(places);
    for (const auto& [a, b] : {std::pair{1, 4}, {2, 5}, {3, 5}, {3, 6}})
        f.Unmatch(a, b);
    for (const int c : closer)
        for (const int a : {1, 4})
            f.Unmatch(a, c);
    for (CEdge* e : f.Graph().Edges())
        e->residual = 1.0;
    for (const int a : {2, 3}) {
        f.Thin(a, 4, 5);
        f.EdgeOf(a, 4)->residual = 1.5;
    }
    for (const int c : closer)
        for (const int b : {5, 6}) {
            Matrix moved = f.TruePlace(b);
            moved[2] += 24;
            f.MatchWrongly(b, c, Multiply(Inverse(f.TruePlace(c)), moved));
            f.EdgeOf(b, c)->residual = 1.6;
        }

    // The solve moves the group, and photo 4 looks placed in two ways.
    arrangement_check::Placement solved;
    std::vector<char> kept;
    ASSERT_TRUE(arrangement_check::Solve(f.input, 2, solved, kept));
    ASSERT_EQ(arrangement_check::Contested(f.input, 2, solved, kept), std::vector<int>{4});

    const Checked checked = CheckedStar(f, n);
    ASSERT_TRUE(checked.built);
    EXPECT_EQ(checked.unmatched, (std::vector<std::int32_t>{closer[0], closer[1]}));
    ExpectTruePlaces(checked.placed, f, kPhotos);
}

// One pair matched on something close by is no second place: the pair is
// dropped and its photo placed by the others, as above, not left out.
TEST(ArrangementCheckTest, OneDisagreeingPairLeavesNoPhotoContested) {
    Fixture f(Row());
    f.MatchWrongly(3, 5, Multiply(Inverse(f.TruePlace(5)), Place(1.0, 190, 2)));
    arrangement_check::Placement placement;
    std::vector<char> kept;
    ASSERT_TRUE(arrangement_check::Solve(f.input, 2, placement, kept));
    EXPECT_TRUE(arrangement_check::Contested(f.input, 2, placement, kept).empty());
}

// Photo 3 under a tree the photographer stepped past: its pairs with photos
// 0 and 4 to 6 matched the leaves, many points, all as if photo 3 lay 30
// pixels further right, each fitting its transform loosely (the leaves lie
// at several depths); its pairs with photos 1 and 2 matched the hazy far
// scene, few points fitting tightly, at its true place. Counted pair by pair
// or point by point the leaves win; weighed by how closely their matches
// fit, the far scene does: the solve keeps the tight pairs, drops the loose
// ones and places photo 3 where the far scene has it.
TEST(ArrangementCheckTest, TightPairsOutweighMoreLoosePairsThatAgreeElsewhere) {
    Fixture f(Row());
    const Matrix elsewhere = Place(1.0, 190, 2);
    std::vector<std::size_t> loose, tight;
    for (std::size_t k = 0; k < f.Graph().Edges().size(); ++k) {
        CEdge* e = f.Graph().Edges()[k];
        e->residual = 1.5;
        const int a = e->firstImage, b = e->secondImage;
        if (a != 3 && b != 3)
            continue;
        if (a == 1 || a == 2) {
            tight.push_back(k);
            continue;
        }
        // Photo 3's pixels to the other's, or the other's to photo 3's.
        f.MatchWrongly(a, b,
                       a == 3 ? Multiply(Inverse(f.TruePlace(b)), elsewhere)
                              : Multiply(Inverse(elsewhere), f.TruePlace(a)));
        e->residual = 6.0;
        e->inlierCount *= 4;
        loose.push_back(k);
    }
    ASSERT_EQ(tight.size(), 2u);
    ASSERT_EQ(loose.size(), 4u);

    arrangement_check::Placement placement;
    std::vector<char> kept;
    ASSERT_TRUE(arrangement_check::Solve(f.input, 2, placement, kept));
    for (std::size_t k : tight)
        EXPECT_TRUE(kept[k]) << "tight pair " << k;
    for (std::size_t k : loose)
        EXPECT_FALSE(kept[k]) << "loose pair " << k;
    ExpectTruePlaces(placement, f, kPhotos);
}

// Photo 4's pairs with the row fit loosely (a wide lens's warp against a
// scale-only fit), and one tight pair of it, matched on a small near thing
// in photo 1, gives it a scale a quarter off and a place beside its own.
// That pair alone outweighs the loose ones, and its few close matches
// agree with nearly any scale: it would place photo 4 a quarter too small,
// against every other pair of it. The pairs' scales, each read at its other
// photo's place, show the minority: the tight pair goes, and photo 4 is
// placed where its row puts it.
TEST(ArrangementCheckTest, PhotoIsPlacedAtTheScaleMostOfItsPairsGiveIt) {
    Fixture f(Row());
    constexpr int kPhoto = 4, kNear = 1;
    std::size_t nearPair = 0;
    for (std::size_t k = 0; k < f.Graph().Edges().size(); ++k) {
        CEdge* e = f.Graph().Edges()[k];
        const bool ofPhoto = e->firstImage == kPhoto || e->secondImage == kPhoto;
        e->residual = ofPhoto ? 8.0 : 1.5;
        if (e->firstImage == kNear && e->secondImage == kPhoto)
            nearPair = k;
    }
    CEdge* near = f.EdgeOf(kNear, kPhoto);
    ASSERT_NE(near, nullptr);
    // The true map of photo 1's pixels into photo 4's, then shrunk by a
    // quarter about the overlap's middle in photo 4 and moved 15 pixels.
    const Matrix truth = Multiply(Inverse(f.TruePlace(kPhoto)), f.TruePlace(kNear));
    const double cx = 20.0, cy = kHeight / 2.0, s = 0.75;
    const Matrix shrink = {s, 0, (1 - s) * cx + 15.0, 0, s, (1 - s) * cy, 0, 0, 1};
    f.MatchWrongly(kNear, kPhoto, Multiply(shrink, truth));
    f.Cluster(kNear, kPhoto, 6);
    near->residual = 1.0;

    arrangement_check::Placement placement;
    std::vector<char> kept;
    ASSERT_TRUE(arrangement_check::Solve(f.input, 2, placement, kept));
    EXPECT_FALSE(kept[nearPair]);
    for (std::size_t k = 0; k < kept.size(); ++k)
        EXPECT_TRUE(kept[k] || k == nearPair) << k;
    ExpectTruePlaces(placement, f, kPhotos);

    const Checked checked = CheckedStar(f, kPhotos);
    ASSERT_TRUE(checked.built);
    EXPECT_TRUE(checked.unmatched.empty());
    ExpectTruePlaces(checked.placed, f, kPhotos);
}

// Six zoomed photos in a row and two wide photos that each show the whole
// row at two and a half times less detail. Where the last zoomed photo lies,
// at the wide photos' edge, their matches lie `edgeShift` of their own
// pixels further in than the places have them (as a lens warp that the
// model leaves alone moves a wide photo's edges), and the pairs' transforms
// say so. A few pixels of the wide photo are a few percent of its diagonal,
// as close as it can place anything there: the pairs are kept and every
// photo placed. Matches that far off that the wide photos place the zoomed
// one a tenth of their width away are dropped, and the zoomed photo, which
// the pairs then place in two ways, is left out.
TEST(ArrangementCheckTest, ZoomedPhotosPairsWithWidePhotosAgreeAsCloselyAsTheWidePhotos) {
    struct Case {
        double edgeShift;  // in the wide photos' pixels
        std::vector<std::int32_t> leftOut;
    };
    constexpr int kZoomed = 6, kLast = kZoomed - 1, kWide = 2;
    for (const Case& c : {Case{10.0, {}}, Case{26.0, {kLast}}}) {
        SCOPED_TRACE(c.edgeShift);
        std::vector<Matrix> places;
        for (int i = 0; i < kZoomed; ++i)
            places.push_back(Place(1.0, 60.0 * i, i % 2 ? 2.0 : -1.0));
        places.push_back(Place(2.5, 0, -110));
        places.push_back(Place(2.5, 12, -104));
        Fixture f(places);
        const int photos = kZoomed + kWide;
        for (int w = kZoomed; w < photos; ++w) {
            ASSERT_NE(f.EdgeOf(kLast, w), nullptr) << w;
            // The wide photo's points moved left, towards its middle.
            const Matrix truth = Multiply(Inverse(places[std::size_t(w)]), places[kLast]);
            f.MatchWrongly(kLast, w, {truth[0], 0, truth[2] - c.edgeShift, 0, truth[4], truth[5], 0, 0, 1});
        }
        for (int w = kZoomed; w < photos; ++w)
            for (int z = 0; z < kZoomed; ++z)
                ASSERT_NE(f.EdgeOf(z, w), nullptr) << z << "-" << w;

        const Checked checked = CheckedStar(f, photos);
        ASSERT_TRUE(checked.built);
        EXPECT_EQ(checked.unmatched, c.leftOut);
        const arrangement_check::Placement& placed = checked.placed;
        // The zoomed photos placed keep the places their own pairs give.
        for (int i = 0; i < kZoomed; ++i) {
            if (!placed.placed[std::size_t(i)])
                continue;
            const auto got = CentreIn(placed, i, 0);
            const Matrix m = Multiply(Inverse(places[0]), places[std::size_t(i)]);
            EXPECT_NEAR(got[0], m[0] * kWidth / 2.0 + m[2], 4.0) << i;
            EXPECT_NEAR(got[1], m[4] * kHeight / 2.0 + m[5], 4.0) << i;
        }
    }
}

// A pair that no strip can keep (as the one across a 360-degree ring's cut)
// disagrees with the star; the star agrees with every other pair, so it
// stands as the pairs chain it, untouched.
TEST(ArrangementCheckTest, StarThatAgreesWithEveryPairKeptStands) {
    Fixture f(Row());
    CEdge* across = f.EdgeOf(0, 3);
    ASSERT_NE(across, nullptr);
    f.MatchWrongly(0, 3, {1, 0, -100.0, 0, 1, 30.0, 0, 0, 1});
    // The star reaches photo 3 by its better-matched pairs, not this one.
    CArrangement arrangement(kPhotos, -1, {}, false);
    CGraph plain, checked;
    ASSERT_TRUE(arrangement.BuildStar(plain, f.Graph(), 2));
    EXPECT_FALSE(arrangement_check::AllAgree(
        arrangement_check::Measure(f.input, arrangement_check::FromStar(plain, kPhotos))));
    bool refined = true;
    ASSERT_TRUE(arrangement.BuildCheckedStar(checked, f.input, 2, refined));
    EXPECT_FALSE(refined);
    ASSERT_EQ(checked.Edges().size(), plain.Edges().size());
    for (std::size_t k = 0; k < plain.Edges().size(); ++k) {
        EXPECT_EQ(checked.Edges()[k]->secondImage, plain.Edges()[k]->secondImage);
        for (int c = 0; c < 9; ++c)
            EXPECT_EQ(checked.Edges()[k]->transform[c], plain.Edges()[k]->transform[c]);
    }
}

// A 360-degree ring's strip: photos 0-5 in a row, each overlapping its
// neighbours only, photo 6 the far end's copy before the start (matched to
// photo 0), the closing pair (5, 0) matched where the ring closes, and
// photo 7 below photo 2 given a wrong transform by its best pair, which the
// star places it by. The closing pair disagrees with the strip by a whole
// turn and counts for nothing; photo 7 disagrees with every other pair of
// its own and is taken out; every other photo keeps its star place.
TEST(ArrangementCheckTest, RingTakesOutAPhotoItsPairsDisagreeWithButNotTheClosingPair) {
    std::vector<Matrix> places;
    for (int i = 0; i < 6; ++i)
        places.push_back(Place(1.0, 120.0 * i, i % 2 ? 3.0 : -2.0));
    const int farEnd = 5, duplicate = 6, stray = 7, photos = 8;
    places.push_back(Place(1.0, -140.0, places[farEnd][5]));
    places.push_back(Place(1.0, 240.0, 40.0));
    Fixture f(places);
    f.MatchAt(farEnd, 0, places[duplicate]);
    ASSERT_EQ(f.Graph().FindNode(farEnd)->edges.size(), 2u);
    ASSERT_EQ(f.Graph().FindNode(stray)->edges.size(), 3u);
    const CEdge* closing = f.EdgeOf(farEnd, 0);
    ASSERT_NE(closing, nullptr);
    const auto isClosing = [&](const arrangement_check::EdgeMeasure& m) {
        return f.Graph().Edges()[m.edge] == closing;
    };

    // At the true places the closing pair alone disagrees, and it is the
    // one pair across the cut.
    const arrangement_check::Placement truth = f.Truth();
    auto measures = arrangement_check::Measure(f.input, truth);
    auto across = arrangement_check::AcrossRingCut(f.input, truth, measures, duplicate, farEnd);
    ASSERT_EQ(across.size(), measures.size());
    for (std::size_t k = 0; k < measures.size(); ++k) {
        EXPECT_EQ(measures[k].Agrees(), !isClosing(measures[k])) << measures[k].edge;
        EXPECT_EQ(across[k] != 0, isClosing(measures[k])) << measures[k].edge;
    }
    EXPECT_TRUE(arrangement_check::Misplaced(f.input, measures, across, 2).empty());

    CEdge* wrong = f.EdgeOf(2, stray);
    ASSERT_NE(wrong, nullptr);
    f.MatchWrongly(2, stray, {1, 0, wrong->transform[2] + 40.0, 0, 1, wrong->transform[5], 0, 0, 1});

    CArrangement arrangement(photos, -1, {duplicate, farEnd}, true);
    CGraph plain, checked;
    ASSERT_TRUE(arrangement.BuildStar(plain, f.Graph(), 2));
    bool dropped = false;
    ASSERT_TRUE(arrangement.BuildCheckedRing(checked, f.input, 2, dropped));
    EXPECT_TRUE(dropped);
    std::vector<std::int32_t> unmatched;
    arrangement.ListUnmatched(checked, unmatched);
    EXPECT_EQ(unmatched, std::vector<std::int32_t>{stray});
    // The others keep the places the pairs chain them to.
    ASSERT_EQ(checked.Edges().size() + 1, plain.Edges().size());
    std::size_t k = 0;
    for (const CEdge* e : plain.Edges()) {
        if (e->secondImage == stray)
            continue;
        const CEdge* c = checked.Edges()[k++];
        EXPECT_EQ(c->secondImage, e->secondImage);
        for (int j = 0; j < 9; ++j)
            EXPECT_EQ(c->transform[j], e->transform[j]) << e->secondImage;
    }
    measures = arrangement_check::Measure(f.input, arrangement_check::FromStar(checked, photos));
    for (const auto& m : measures)
        EXPECT_EQ(m.Agrees(), !isClosing(m)) << m.edge;

    // A ring whose ends are not known yet keeps its star unchecked.
    CArrangement open(photos, -1, {}, true);
    ASSERT_TRUE(open.BuildCheckedRing(checked, f.input, 2, dropped));
    EXPECT_FALSE(dropped);
    EXPECT_EQ(checked.Edges().size(), plain.Edges().size());
}

// A closed ring: a photo its best pair puts more than half the strip away
// is placed wrong, not joined across the cut, and is taken out as one put
// a little off would be.
TEST(ArrangementCheckTest, ClosedRingTakesOutAPhotoPlacedHalfATurnWrong) {
    std::vector<Matrix> places;
    for (int i = 0; i < 6; ++i)
        places.push_back(Place(1.0, 120.0 * i, i % 2 ? 3.0 : -2.0));
    const int farEnd = 5, duplicate = 6, stray = 7, photos = 8;
    places.push_back(Place(1.0, -140.0, places[farEnd][5]));
    places.push_back(Place(1.0, 240.0, 40.0));
    Fixture f(places);
    f.MatchAt(farEnd, 0, places[duplicate]);
    CEdge* wrong = f.EdgeOf(2, stray);
    ASSERT_NE(wrong, nullptr);
    // The strip then spans 1280 px: its other pairs are off by more than half.
    f.MatchWrongly(2, stray, {1, 0, wrong->transform[2] + 700.0, 0, 1, wrong->transform[5], 0, 0, 1});

    CArrangement arrangement(photos, -1, {duplicate, farEnd}, true);
    CGraph checked;
    bool dropped = false;
    ASSERT_TRUE(arrangement.BuildCheckedRing(checked, f.input, 2, dropped));
    EXPECT_TRUE(dropped);
    std::vector<std::int32_t> unmatched;
    arrangement.ListUnmatched(checked, unmatched);
    EXPECT_EQ(unmatched, std::vector<std::int32_t>{stray});
}

// A ring whose far end's copy matched nothing (the pair where the strip is
// cut could not be matched): photos 0-5 in a row, each overlapping its
// neighbours only, the pair (5, 0) matched where the ring closes, photo 6
// the copy without a pair, and photo 7 below photo 2 given a wrong
// transform by its best pair. The closing pair disagrees by a whole turn,
// which no place of photo 0 or 5 beside their neighbours could mend: both
// ends stay; the stray is still taken out.
TEST(ArrangementCheckTest, RingWhoseCopyMatchedNothingKeepsItsEnds) {
    std::vector<Matrix> places;
    for (int i = 0; i < 6; ++i)
        places.push_back(Place(1.0, 120.0 * i, i % 2 ? 3.0 : -2.0));
    const int farEnd = 5, duplicate = 6, stray = 7, photos = 8;
    places.push_back(Place(1.0, 0.0, 600.0));  // far from every other photo: no pair
    places.push_back(Place(1.0, 240.0, 40.0));
    Fixture f(places);
    // The ring closes 150 px before photo 0: fewer matches than a neighbour.
    f.MatchAt(farEnd, 0, Place(1.0, -150.0, places[farEnd][5]));
    ASSERT_NE(f.EdgeOf(farEnd, 0), nullptr);
    ASSERT_TRUE(f.Graph().FindNode(duplicate)->edges.empty());
    CEdge* wrong = f.EdgeOf(2, stray);
    ASSERT_NE(wrong, nullptr);
    f.MatchWrongly(2, stray, {1, 0, wrong->transform[2] + 40.0, 0, 1, wrong->transform[5], 0, 0, 1});

    CArrangement arrangement(photos, -1, {duplicate, farEnd}, true);
    CGraph plain, checked;
    ASSERT_TRUE(arrangement.BuildStar(plain, f.Graph(), 2));
    // The star chains the strip's neighbours; the closing pair is no edge of it.
    const auto starPlacement = arrangement_check::FromStar(plain, photos);
    EXPECT_FALSE(starPlacement.placed[duplicate]);
    for (int i = 0; i < 6; ++i) {
        const auto c = CentreIn(starPlacement, i, 2);
        EXPECT_NEAR(c[0], 120.0 * (i - 2) + kWidth / 2.0, 1e-6) << i;
    }
    bool dropped = false;
    ASSERT_TRUE(arrangement.BuildCheckedRing(checked, f.input, 2, dropped));
    EXPECT_TRUE(dropped);
    std::vector<std::int32_t> unmatched;
    arrangement.ListUnmatched(checked, unmatched);
    EXPECT_EQ(unmatched, std::vector<std::int32_t>{stray});
    EXPECT_NE(checked.FindNode(0), nullptr);
    EXPECT_NE(checked.FindNode(farEnd), nullptr);
}

}  // namespace
