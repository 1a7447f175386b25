// Whole-panorama checks for artefacts of the planar engine on crops of real
// photos: seams, exposure balance and blend must neither leave lines nor show
// pixels that no photo covers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "Blender.h"
#include "DibManager.h"
#include "Exposure.h"
#include "LensPresets.h"
#include "Panorama.h"
#include "PanoramaFixtures.h"
#include "Seams.h"
#include "TestData.h"
#include "Warp.h"

using OrvexBase::Rect;
using OrvexBase::RefPtr;
using PanoramaFixtures::Snapshot;
using PanoramaFixtures::W;
using PanoramaLib::IPanoElement;

namespace {

class PlanarArtefactsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pDibManager = &manager;
        engine = new CPanorama();
        HVPanoramaOptions o;
        engine->GetOptions(&o);
        o.autoCrop = 0;
        engine->SetOptions(&o);
    }
    void TearDown() override {
        ReleaseElementVector(photos);
        engine->Release();
        g_pDibManager = nullptr;
    }
    void SetOptions(bool lens, int preset = 7) {
        HVPanoramaOptions o;
        engine->GetOptions(&o);
        o.lensCompensation = lens ? 1 : 0;
        o.lensPresetId = preset;
        engine->SetOptions(&o);
    }

    static RefPtr<CPanoElement> Load(const std::string& relative) {
        RefPtr<CPanoElement> e(new CPanoElement(0));
        EXPECT_TRUE(e->Load(W(TestData::Photo(relative).string()))) << relative;
        return e;
    }

    // Crops of source, each scaled in brightness by its gain and darkened
    // towards its corners by vignetting, saved to files so that the engine can
    // unload and reload them.
    void MakeCrops(CPanoElement* source, const std::vector<Rect>& rects, const std::vector<double>& gains,
                   double vignetting = 0.0) {
        for (std::size_t k = 0; k < rects.size(); ++k) {
            RefPtr<CPanoElement> crop(source->ExtractRegion(false, rects[k]));
            ASSERT_NE(crop.Get(), nullptr);
            const double gain = k < gains.size() ? gains[k] : 1.0;
            const double cx = crop->GetWidth() / 2.0, cy = crop->GetHeight() / 2.0;
            for (int y = 0; y < crop->GetHeight(); ++y)
                for (int i = 0; i < crop->GetWidth() * 3; ++i) {
                    const double r2 =
                        ((i / 3 - cx) * (i / 3 - cx) + (y - cy) * (y - cy)) / (cx * cx + cy * cy);
                    std::uint8_t& b = crop->GetBits()[y * crop->GetStride() + i];
                    b = static_cast<std::uint8_t>(
                        std::min(255.0, std::round(b * gain * (1 - vignetting * r2))));
                }
            const std::string path = dir / ("crop" + std::to_string(k) + ".png");
            ASSERT_TRUE(crop->Save(W(path)));
            IPanoElement* photo = CreatePanoElement(0);
            ASSERT_TRUE(photo->Load(W(path)));
            photos.push_back(photo);
        }
    }

    CDibManager manager;
    CPanorama* engine = nullptr;
    std::vector<IPanoElement*> photos;
    TestData::ScratchDir dir;
};

// Rows [top, bottom) of e painted in one flat colour.
void PaintBand(CPanoElement* e, int top, int bottom) {
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < e->GetWidth(); ++x) {
            std::uint8_t* p = e->GetBits() + y * e->GetStride() + 3 * x;
            p[0] = 205;
            p[1] = 170;
            p[2] = 125;
        }
}

// The longest run of rows in one column whose pixel stands out from its two
// horizontal neighbours while these agree and the area around is flat: a line
// one pixel wide through an even area.
int LongestVerticalLine(CPanoElement* e) {
    auto at = [&](int x, int y, int c) {
        return static_cast<int>(e->GetBits()[y * e->GetStride() + 3 * x + c]);
    };
    int longest = 0;
    for (int x = 2; x + 2 < e->GetWidth(); ++x) {
        int run = 0;
        for (int y = 0; y < e->GetHeight(); ++y) {
            bool line = false;
            for (int c = 0; c < 3 && !line; ++c) {
                const int l = at(x - 1, y, c), r = at(x + 1, y, c), p = at(x, y, c);
                const bool flat = std::abs(l - r) <= 2 && std::abs(at(x - 2, y, c) - l) <= 2 &&
                                  std::abs(at(x + 2, y, c) - r) <= 2;
                line = flat && std::abs(p - (l + r) / 2) >= 5;
            }
            run = line ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

}  // namespace

TEST_F(PlanarArtefactsTest, SeamLeavesNoLineThroughAnEvenSky) {
    OVH_REQUIRE_PHOTOS();
    SetOptions(false);
    RefPtr<CPanoElement> source = Load("weir-row-distractor/weir_1.jpg");
    ASSERT_TRUE(source->IsValid());
    // Two rows, the lower photo darker; most of their overlap is an even sky.
    PaintBand(source.Get(), 170, 330);
    MakeCrops(source.Get(), {Rect(100, 50, 500, 350), Rect(130, 150, 530, 450)}, {1.0, 0.8});
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    ASSERT_EQ(engine->GetBuildReport()->status, 1);
    auto* preview = static_cast<CPanoElement*>(engine->GetResult(false));
    EXPECT_LT(LongestVerticalLine(preview), 8);
    RefPtr<CPanoElement> previewCopy(preview->ExtractRegion(false, preview->GetRect()));
    // The photos are smaller than the analysis size: the full-size render
    // works at the same scale and must cut the photos along the very seams
    // of the preview, to the last row and column of every strip.
    ASSERT_TRUE(engine->Render());
    auto* full = static_cast<CPanoElement*>(engine->GetFullResult());
    ASSERT_TRUE(full->IsValid());
    ASSERT_EQ(full->GetWidth(), previewCopy->GetWidth());
    ASSERT_EQ(full->GetHeight(), previewCopy->GetHeight());
    int worst = 0, worstX = -1;
    for (int y = 0; y < full->GetHeight(); ++y)
        for (int i = 0; i < 3 * full->GetWidth(); ++i) {
            const int d = std::abs(full->GetBits()[y * full->GetStride() + i] -
                                   previewCopy->GetBits()[y * previewCopy->GetStride() + i]);
            if (d > worst) {
                worst = d;
                worstX = i / 3;
            }
        }
    EXPECT_LE(worst, 2) << "at column " << worstX;
    EXPECT_LT(LongestVerticalLine(full), 8);
}

namespace {

// A shared set's full-size panorama as stitch_bench makes it by default.
RefPtr<CPanoElement> RenderSet(const std::string& set) {
    std::vector<std::string> files;
    for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo(set)))
        files.push_back(f.string());
    std::vector<IPanoElement*> photos = PanoramaFixtures::OpenPhotos(files);
    CPanorama* engine = new CPanorama();
    engine->Init(nullptr, nullptr, nullptr);
    PanoramaFixtures::UseBenchmarkSettings(engine, false);
    RefPtr<CPanoElement> result;
    if (engine->Build(photos, nullptr, 0, 0, 0) && engine->GetBuildReport()->status == 1 &&
        engine->Render()) {
        auto* full = static_cast<CPanoElement*>(engine->GetFullResult());
        result = RefPtr<CPanoElement>(full->ExtractRegion(false, full->GetRect()));
    }
    engine->Release();
    ReleaseElementVector(photos);
    return result;
}

// Grey level at (x, y) counted from the top, as a viewer shows the picture
// (the element's rows run bottom-up).
int GreyFromTop(CPanoElement* e, int x, int y) {
    const std::uint8_t* p = e->GetBits() + (e->GetHeight() - 1 - y) * e->GetStride() + 3 * x;
    return (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
}

}  // namespace

// On the weir row the last photo fades towards its right edge over the
// others, and below their bottom edge (x 1436-1485, y 812-911 of the result)
// it lies alone. There a column's mean over those rows differs from its
// neighbour's by a level or two, as the water has it; the others' last row
// drawn down into the faded photo made vertical streaks, jumps of 20 levels.
TEST_F(PlanarArtefactsTest, APhotoFadingWhereItLiesAloneShowsNoStreaks) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> result = RenderSet("weir-row-distractor");
    ASSERT_TRUE(result && result->IsValid());
    ASSERT_EQ(result->GetWidth(), 2745);
    ASSERT_EQ(result->GetHeight(), 948);
    std::vector<double> columns;
    for (int x = 1436; x < 1486; ++x) {
        double sum = 0;
        for (int y = 812; y < 912; ++y)
            sum += GreyFromTop(result.Get(), x, y);
        columns.push_back(sum / 100);
    }
    double largest = 0;
    for (std::size_t i = 1; i < columns.size(); ++i)
        largest = std::max(largest, std::abs(columns[i] - columns[i - 1]));
    EXPECT_LT(largest, 8.0);
}

// On the weir row the others end at row 812 of the result (x 1330-1485),
// over the last photo, which goes on alone below them. Its cut mask gave the
// others' side to them up to that very row, so the change of source lay on
// the edge itself, where the blend cannot soften it: a straight seam cut a
// rock in two, from 59 to 33 in one row. The photo now shows fully near the
// others' edge and fades out away from it: from row 811 to 814, clear of the
// photo's own right edge (x 1440 on, where the two edges meet), no run of
// ten columns steps by more than the water's ripples do.
TEST_F(PlanarArtefactsTest, WhereTheOthersEndUnderAPhotoNoStraightSeamRemains) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> result = RenderSet("weir-row-distractor");
    ASSERT_TRUE(result && result->IsValid());
    ASSERT_EQ(result->GetWidth(), 2745);
    ASSERT_EQ(result->GetHeight(), 948);
    double worst = 0;
    int worstX = 0, worstY = 0;
    for (int y = 811; y < 814; ++y)
        for (int x0 = 1330; x0 < 1440; x0 += 10) {
            double sum = 0;
            for (int x = x0; x < x0 + 10; ++x)
                sum += GreyFromTop(result.Get(), x, y + 1) - GreyFromTop(result.Get(), x, y);
            if (std::abs(sum / 10) > worst) {
                worst = std::abs(sum / 10);
                worstX = x0;
                worstY = y;
            }
        }
    std::printf("weir row: largest straight step %.1f (x %d-%d, rows %d-%d)\n", worst, worstX, worstX + 9,
                worstY, worstY + 1);
    EXPECT_LE(worst, 7.0);
}

namespace {

class WitnessPanorama : public CPanorama {
public:
    using CPanorama::preview_;
    using CPanorama::previewResult_;
};

// A shared set's preview (for photos no larger than the analysis size the
// same pixels as the full-size render, see SeamLeavesNoLineThroughAnEvenSky)
// with, for each of its pixels, the photo it shows: the last one composited
// over it with a cut mask of at least half.
class WitnessedSet {
public:
    explicit WitnessedSet(const std::string& set) {
        std::vector<std::string> files;
        for (const auto& f : PanoramaFixtures::PhotosByName(TestData::Photo(set)))
            files.push_back(f.string());
        photos_ = PanoramaFixtures::OpenPhotos(files);
        engine_ = new WitnessPanorama();
        engine_->Init(nullptr, nullptr, nullptr);
        PanoramaFixtures::UseBenchmarkSettings(engine_, false);
        if (!engine_->Build(photos_, nullptr, 0, 0, 0) || engine_->GetBuildReport()->status != 1)
            return;
        result_ = engine_->previewResult_;
        w_ = result_->GetWidth();
        h_ = result_->GetHeight();
        owner_.assign(static_cast<std::size_t>(w_) * h_, -1);
        for (std::int32_t k : engine_->CompositedList()) {
            CPanoElement* e = Warped(k);
            if (!e || !e->GetMask())
                continue;
            for (int y = 0; y < e->GetHeight(); ++y)
                for (int x = 0; x < e->GetWidth(); ++x) {
                    const int rx = x + e->x - result_->x, ry = y + e->y - result_->y;
                    if (rx >= 0 && ry >= 0 && rx < w_ && ry < h_ &&
                        e->GetMask()[y * e->GetMaskStride() + x] >= 128)
                        owner_[static_cast<std::size_t>(ry) * w_ + rx] = k;
                }
        }
    }
    ~WitnessedSet() {
        engine_->Release();
        ReleaseElementVector(photos_);
    }
    WitnessedSet(const WitnessedSet&) = delete;
    WitnessedSet& operator=(const WitnessedSet&) = delete;

    bool Valid() const { return result_ && result_->IsValid(); }
    int Width() const { return w_; }
    int Height() const { return h_; }
    bool Covered(int x, int y) const {
        const std::uint8_t* p =
            result_->GetBits() + static_cast<std::ptrdiff_t>(y) * result_->GetStride() + 3 * x;
        return !(p[0] == 255 && p[1] == 255 && p[2] == 255);  // the empty fill is white
    }
    int Grey(int x, int y) const {
        return GreyOf(result_->GetBits() + static_cast<std::ptrdiff_t>(y) * result_->GetStride() + 3 * x);
    }
    int Owner(int x, int y) const { return owner_[static_cast<std::size_t>(y) * w_ + x]; }
    // What photo k shows at a pixel of the result; false where it covers
    // nothing.
    bool PhotoGrey(int k, int x, int y, int& grey) const {
        CPanoElement* e = Warped(k);
        if (!e)
            return false;
        const int px = x + result_->x - e->x, py = y + result_->y - e->y;
        if (px < 0 || py < 0 || px >= e->GetWidth() || py >= e->GetHeight())
            return false;
        const std::uint8_t* coverage = e->GetSavedMaskIfAny() ? e->GetSavedMaskIfAny() : e->GetMask();
        if (coverage && coverage[py * e->GetMaskStride() + px] == 0)
            return false;
        grey = GreyOf(e->GetBits() + py * e->GetStride() + 3 * px);
        return true;
    }

private:
    static int GreyOf(const std::uint8_t* p) { return (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100; }
    CPanoElement* Warped(int k) const {
        const ElementList& warped = engine_->preview_.warped;
        return k >= 0 && k < static_cast<int>(warped.size()) ? warped[static_cast<std::size_t>(k)].Get()
                                                             : nullptr;
    }

    std::vector<IPanoElement*> photos_;
    WitnessPanorama* engine_ = nullptr;
    CPanoElement* result_ = nullptr;
    int w_ = 0, h_ = 0;
    std::vector<int> owner_;
};

}  // namespace

// Where a photo's edge meets the empty fill at the panorama's outer border,
// the last pixels are the photo's own: measured from the border inwards
// wherever the picture 12 to 24 pixels in is even, the border pixel stands
// no more above the pixel 12 in than it does in the photo that shows it (a
// cloud at the border is the photo's, not a rim). The blend used to draw
// the result's far content or the fill into that edge, a rim up to 40 levels
// lighter than the photo (the dome's grey sky, the boat row's dark lens
// corners).
TEST_F(PlanarArtefactsTest, PhotoEdgesMeetTheEmptyFillWithoutALightRim) {
    OVH_REQUIRE_PHOTOS();
    constexpr int kDepth = 12;
    for (const char* set : {"dome-two-rows", "boat-row"}) {
        WitnessedSet result(set);
        ASSERT_TRUE(result.Valid()) << set;
        const int w = result.Width(), h = result.Height();
        std::vector<int> rises;
        // A line of 2 kDepth + 1 pixels from a border pixel inwards.
        auto probe = [&](int x, int y, int dx, int dy) {
            int lo = 255, hi = 0;
            for (int k = kDepth; k <= 2 * kDepth; ++k) {
                const int g = result.Grey(x + k * dx, y + k * dy);
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
            const int owner = result.Owner(x, y);
            int edge = 0, inside = 0;
            if (hi - lo <= 3 && result.PhotoGrey(owner, x, y, edge) &&
                result.PhotoGrey(owner, x + kDepth * dx, y + kDepth * dy, inside))
                rises.push_back((result.Grey(x, y) - result.Grey(x + kDepth * dx, y + kDepth * dy)) -
                                (edge - inside));
        };
        for (int y = 0; y < h; ++y) {
            int l = 0, r = w - 1;
            while (l < w && !result.Covered(l, y))
                ++l;
            while (r >= 0 && !result.Covered(r, y))
                --r;
            if (r - l > 3 * kDepth) {
                probe(l, y, 1, 0);
                probe(r, y, -1, 0);
            }
        }
        for (int x = 0; x < w; ++x) {
            int t = 0, b = h - 1;
            while (t < h && !result.Covered(x, t))
                ++t;
            while (b >= 0 && !result.Covered(x, b))
                --b;
            if (b - t > 3 * kDepth) {
                probe(x, t, 0, 1);
                probe(x, b, 0, -1);
            }
        }
        ASSERT_GT(rises.size(), 100u) << set;
        std::sort(rises.begin(), rises.end());
        EXPECT_LE(rises[rises.size() * 9 / 10], 15) << set << ", the tenth of the border most raised";
    }
}

namespace {

// Two neighbouring photos with lens-bent borders, as the lens compensation
// makes them: crops of a real photo warped onto the sphere of the widest
// preset, whose corners hold no picture (mask 0, the edge colour repeated).
// The first is the result so far; the second, placed lower right of it and
// darker, is the photo about to join it.
class LensBentPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pDibManager = &manager;
        if (!TestData::HavePhotos())
            return;
        RefPtr<CPanoElement> source(new CPanoElement(0));
        ASSERT_TRUE(source->Load(W(TestData::Photo("weir-row-distractor/weir_1.jpg").string())));
        const double f = LensPresetTable::FocalFactor(0);
        // a and c, below and left of it, are the result so far; b joins them
        // above a and further right.
        RefPtr<CPanoElement> a(source->ExtractRegion(false, Rect(400, 200, 656, 392)));
        RefPtr<CPanoElement> c(source->ExtractRegion(false, Rect(300, 310, 556, 502)));
        RefPtr<CPanoElement> b(source->ExtractRegion(false, Rect(480, 160, 736, 352)));
        for (int y = 0; y < b->GetHeight(); ++y)
            for (int i = 0; i < 3 * b->GetWidth(); ++i) {
                std::uint8_t& v = b->GetBits()[y * b->GetStride() + i];
                v = static_cast<std::uint8_t>(v * 7 / 10);
            }
        RefPtr<CPanoElement> wa(MakeSphereWarpedCopy(a.Get(), nullptr, f));
        RefPtr<CPanoElement> wc(MakeSphereWarpedCopy(c.Get(), nullptr, f));
        photo.Reset(MakeSphereWarpedCopy(b.Get(), nullptr, f));
        ASSERT_TRUE(wa && wc && photo && wa->GetMask() && wc->GetMask() && photo->GetMask());
        result.Reset(new CPanoElement(0));
        ASSERT_TRUE(result->Create(24, 180 + photo->GetWidth(), 150 + wc->GetHeight()));
        result->FillImageWhite();
        result->CreateMask(false);
        for (auto [e, ex, ey] : {std::tuple{wa.Get(), 100, 40}, std::tuple{wc.Get(), 0, 150}})
            for (int y = 0; y < e->GetHeight(); ++y)
                for (int x = 0; x < e->GetWidth(); ++x) {
                    const int m = e->GetMask()[y * e->GetMaskStride() + x];
                    if (m == 0)
                        continue;
                    std::copy_n(e->GetBits() + y * e->GetStride() + 3 * x, 3,
                                result->GetBits() + (y + ey) * result->GetStride() + 3 * (x + ex));
                    result->GetMask()[(y + ey) * result->GetMaskStride() + x + ex] =
                        static_cast<std::uint8_t>(m);
                }
        const double shift[9] = {1, 0, -180, 0, 1, 0, 0, 0, 1};
        photoRect = photo->GetRect();
        RefPtr<CPanoElement> warped(WarpPhotoElement(photo.Get(), shift));
        ASSERT_TRUE(warped);
        photo = std::move(warped);
        photo->GetSavedMask();  // the mask before the seam, as the compositing keeps it
        coverage = CopyMask(photo.Get());
        resultCoverage = CopyMask(result.Get());
        std::copy(shift, shift + 9, transform);
    }
    void TearDown() override {
        result.Reset();
        photo.Reset();
        g_pDibManager = nullptr;
    }
    // A fresh pair, for each case of a table.
    void Fresh() {
        TearDown();
        SetUp();
    }
    int Coverage(int x, int y) const {  // the photo's, panorama coordinates
        return coverage[(y - photo->y) * photo->GetMaskStride() + (x - photo->x)];
    }
    int ResultCoverage(int x, int y) const {
        return resultCoverage[(y - result->y) * result->GetMaskStride() + (x - result->x)];
    }

    CDibManager manager;
    RefPtr<CPanoElement> result, photo;
    Rect photoRect;
    double transform[9];
    std::vector<std::uint8_t> coverage, resultCoverage;
};

}  // namespace

TEST_F(LensBentPairTest, SeamNeverUncoversAPixelNorCutsWhereNothingElseShows) {
    OVH_REQUIRE_PHOTOS();
    for (int model : {2, 0}) {
        Fresh();
        SeamSet seams;
        ASSERT_TRUE(ComputeSeamMask(photo.Get(), result.Get(), model, &seams));
        int raised = 0, lost = 0;
        for (int y = photo->y; y < photo->y + photo->GetHeight(); ++y)
            for (int x = photo->x; x < photo->x + photo->GetWidth(); ++x) {
                const int m = photo->GetMask()[(y - photo->y) * photo->GetMaskStride() + (x - photo->x)];
                raised += m > Coverage(x, y);
                lost += m != Coverage(x, y) && ResultCoverage(x, y) == 0;
            }
        EXPECT_EQ(raised, 0) << "model " << model;
        EXPECT_EQ(lost, 0) << "model " << model;
    }
}

TEST_F(LensBentPairTest, ExposureIsMeasuredOnlyWhereBothCover) {
    OVH_REQUIRE_PHOTOS();
    // Where both cover, the result is the photo exactly; where the photo does
    // not, the result shows something else. Nothing may change.
    for (const bool raw : {true, false}) {
        Fresh();
        for (int y = photo->y; y < photo->y + photo->GetHeight(); ++y)
            for (int x = photo->x; x < photo->x + photo->GetWidth(); ++x) {
                std::uint8_t* r = result->GetBits() + y * result->GetStride() + 3 * x;
                const std::uint8_t* p =
                    photo->GetBits() + (y - photo->y) * photo->GetStride() + 3 * (x - photo->x);
                if (Coverage(x, y) != 0)
                    std::copy(p, p + 3, r);
                result->GetMask()[y * result->GetMaskStride() + x] = 255;
            }
        const std::vector<std::uint8_t> before = Snapshot(result.Get());
        const std::vector<std::uint8_t> photoBefore = Snapshot(photo.Get());
        BalanceExposure(result.Get(), photo.Get(), photoRect, transform, raw);
        EXPECT_TRUE(Snapshot(result.Get()) == before) << "raw " << raw;
        EXPECT_TRUE(Snapshot(photo.Get()) == photoBefore) << "raw " << raw;
    }
}

TEST_F(LensBentPairTest, BlendShowsThePhotoWhereTheResultHadNothing) {
    OVH_REQUIRE_PHOTOS();
    // One photo's steps of the compositing.
    SeamSet seams;
    ComputeSeamMask(photo.Get(), result.Get(), 2, &seams);
    const std::vector<std::uint8_t> cut = CopyMask(photo.Get());
    BalanceExposure(result.Get(), photo.Get(), photoRect, transform, true);
    LaplacianBlender blender;
    ASSERT_TRUE(blender.Blend(4, photo.Get(), result.Get()));
    CompositeOver(result.Get(), photo.Get(), blender.GetOverlapRect());
    blender.WriteResult(result.Get());
    // Every pixel the result gained shows the photo: the blend weighed it by
    // the photo's mask there. A pixel the photo was cut away from would show
    // what the blend filled the result's empty places with.
    int gained = 0, filled = 0;
    for (int y = photo->y; y < photo->y + photo->GetHeight(); ++y)
        for (int x = photo->x; x < photo->x + photo->GetWidth(); ++x) {
            if (ResultCoverage(x, y) != 0 || result->GetMask()[y * result->GetMaskStride() + x] == 0)
                continue;
            ++gained;
            filled += cut[(y - photo->y) * photo->GetMaskStride() + (x - photo->x)] == 0;
        }
    ASSERT_GT(gained, 1000);
    EXPECT_EQ(filled, 0) << "of " << gained;
}
