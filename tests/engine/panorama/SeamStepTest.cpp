// The brightness step that both engines leave where the picture passes from
// one photo to another, on the shared sets and on small grey copies of them.
// Every pixel of a result belongs to one photo: in the planar engine the
// last one laid over it with its cut mask, in the tiled engine the one that
// gives it the largest weight. Wherever two neighbouring pixels belong to
// different photos the picture changes source: along a seam line, and also
// along any edge of a photo that no seam cut back. Across each such place
// the result a few pixels to either side is compared with what one of the
// two photos shows at the same places; where that photo is even there (sky,
// water), the difference is what the joining adds. The steps are averaged
// over short runs along the boundary, so that a step over part of a seam
// (one cloud, one strip of water) is not lost among its other points.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DibManager.h"
#include "FreeThreading.h"
#include "LensModel.h"
#include "Panorama.h"
#include "PanoramaFixtures.h"
#include "Seams.h"
#include "Surfaces.h"
#include "TestData.h"
#include "TiledPanorama.h"

using OrvexBase::RefPtr;
using PanoramaFixtures::ColourCopy;
using PanoramaFixtures::GreyCopy;
using PanoramaFixtures::W;

namespace {

class SeamPanorama : public CPanorama {
public:
    using CPanorama::fullResult_;
    using CPanorama::laplacianBlending_;
    using CPanorama::preview_;
    using CPanorama::previewResult_;
};

// A planar build of the photos as the tests measure it: no automatic crop,
// the status checked. The caller releases the engine.
SeamPanorama* BuildPlanar(const std::vector<PanoramaLib::IPanoElement*>& photos, bool ring = false,
                          bool blend = true) {
    auto* engine = new SeamPanorama();
    engine->Init(nullptr, nullptr, nullptr);
    HVPanoramaOptions o;
    engine->GetOptions(&o);
    o.is360 = ring ? 1 : 0;
    o.autoCrop = 0;
    engine->SetOptions(&o);
    engine->laplacianBlending_ = blend;
    engine->Build(photos, nullptr, 0, 0, 0);
    EXPECT_EQ(engine->GetBuildReport()->status, 1);
    return engine;
}

struct Step {
    double step = 0.0;  // grey levels
    int photo = -1, side = 0, points = 0;
    OrvexBase::Rect strip;  // around the point that steps most
    // The largest step of one byte, and which byte (0 blue, 1 green, 2 red).
    double channelStep = 0.0;
    int channel = -1;
};

// Grey level as the planar seam search weighs the bytes.
double GreyAt(const std::uint8_t* p) {
    return (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100.0;
}

// a and b lie kGap pixels off the boundary on either side, f and g kSpan
// further out; the step is measured between f and g, so that a ramp over
// some ten pixels counts as well as a one-column step. Each run of kRun
// pixels along a boundary is averaged on its own; fewer than kPoints even
// places are no area of sky or water.
// Places closer than kBorder to the picture's ragged border are left out:
// there a photo's lens-bent edge can meet a neighbour that no third photo
// evens out, and the program's crop takes it off.
constexpr int kGap = 2, kSpan = 3, kEven = 4, kRun = 24, kPoints = 12, kBorder = 8;

// One run of a boundary: the photos on its two sides, the direction (0
// across columns, 1 across rows) and the run's index along it.
using RunKey = std::tuple<int, int, int, int>;

// An even place on a boundary of the preview, kept for the full-size
// rendering.
struct EvenPoint {
    RunKey key;
    int x, y;        // the pixel before the boundary, in the preview result
    double inPhoto;  // the step the measuring photo itself shows there
};

// Who shows each pixel of a result, and what each photo shows there.
class Owners {
public:
    virtual ~Owners() = default;

    int Owner(int x, int y) const {
        return x < 0 || y < 0 || x >= width_ || y >= height_
                   ? -1
                   : owner_[static_cast<std::size_t>(y) * width_ + x];
    }

    // The grey level (channel -1) or one byte's value photo k shows at a
    // pixel of the result; false where it shows nothing.
    virtual bool PhotoGrey(int k, int x, int y, double& grey, int channel = -1) const = 0;

    double ResultGrey(int x, int y, int channel = -1) const {
        const std::uint8_t* p =
            result_->GetBits() + static_cast<std::ptrdiff_t>(y) * result_->GetStride() + 3 * x;
        return channel < 0 ? GreyAt(p) : p[channel];
    }

    // The largest step of the boundaries within an area of the result (all
    // of it when the area is empty); the even places go to `points`.
    Step Largest(const OrvexBase::Rect& within = OrvexBase::Rect(),
                 std::vector<EvenPoint>* points = nullptr) const {
        const std::vector<int> inside = DistanceInside();
        auto inArea = [&](int x, int y) {
            return inside[static_cast<std::size_t>(y) * width_ + x] >= kBorder &&
                   (within.IsEmpty() ||
                    (x >= within.left && x < within.right && y >= within.top && y < within.bottom));
        };
        struct Sum {
            double sum = 0, most = -1;
            double channels[3] = {};
            int n = 0;
            OrvexBase::Rect box;
        };
        std::map<RunKey, Sum> sums;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const int first = Owner(x, y);
                if (first < 0)
                    continue;
                for (int across = 0; across < 2; ++across) {
                    const int dx = across == 0 ? 1 : 0, dy = 1 - dx;
                    const int second = Owner(x + dx, y + dy);
                    if (second < 0 || second == first)
                        continue;
                    const int ax = x - dx * (kGap - 1), ay = y - dy * (kGap - 1);
                    const int bx = x + dx * kGap, by = y + dy * kGap;
                    const int fx = ax - dx * kSpan, fy = ay - dy * kSpan, gx = bx + dx * kSpan,
                              gy = by + dy * kSpan;
                    if (Owner(fx, fy) < 0 || Owner(gx, gy) < 0 || !inArea(fx, fy) || !inArea(gx, gy))
                        continue;
                    // Both photos even wherever they show these places (an
                    // edge that one shows and the other does not, a few
                    // pixels off, is no step of the joining); measured
                    // against the first photo, or the second where the first
                    // ends at the boundary (an edge no seam cut).
                    int witness = -1;
                    double pf = 0, pg = 0;
                    bool even = true;
                    for (int k : {first, second}) {
                        double v[4];
                        bool has[4];
                        const int px[4] = {fx, ax, bx, gx}, py[4] = {fy, ay, by, gy};
                        for (int j = 0; j < 4; ++j)
                            has[j] = PhotoGrey(k, px[j], py[j], v[j]);
                        for (int j = 0; j + 1 < 4; ++j)
                            even = even && (!has[j] || !has[j + 1] || std::abs(v[j] - v[j + 1]) <= kEven);
                        if (witness < 0 && has[0] && has[1] && has[2] && has[3]) {
                            witness = k;
                            pf = v[0];
                            pg = v[3];
                        }
                    }
                    if (witness < 0 || !even)
                        continue;
                    const int along = across == 0 ? y : x;
                    const RunKey key{first, second, across, along / kRun};
                    Sum& s = sums[key];
                    const double d = (ResultGrey(fx, fy) - ResultGrey(gx, gy)) - (pf - pg);
                    s.sum += d;
                    ++s.n;
                    if (points)
                        points->push_back({key, x, y, pf - pg});
                    // What each byte steps: a seam can join colours of equal grey.
                    for (int ch = 0; ch < 3; ++ch) {
                        double cf = 0, cg = 0;
                        PhotoGrey(witness, fx, fy, cf, ch);
                        PhotoGrey(witness, gx, gy, cg, ch);
                        s.channels[ch] += (ResultGrey(fx, fy, ch) - ResultGrey(gx, gy, ch)) - (cf - cg);
                    }
                    if (std::abs(d) > s.most) {
                        s.most = std::abs(d);
                        s.box = OrvexBase::Rect(x - 40, y - 40, x + 40, y + 40);
                    }
                }
            }
        Step worst;
        for (const auto& [key, s] : sums) {
            if (s.n < kPoints)
                continue;
            const double step = std::abs(s.sum) / s.n;
            if (step > worst.step) {
                const double channelStep = worst.channelStep;
                const int channel = worst.channel;
                worst = {step,
                         std::get<0>(key),
                         std::get<2>(key) == 0 ? SEAM_RIGHT : SEAM_BOTTOM,
                         s.n,
                         s.box,
                         channelStep,
                         channel};
            }
            for (int ch = 0; ch < 3; ++ch)
                if (std::abs(s.channels[ch]) / s.n > worst.channelStep) {
                    worst.channelStep = std::abs(s.channels[ch]) / s.n;
                    worst.channel = ch;
                }
        }
        return worst;
    }

protected:
    // Per pixel the chessboard distance to the nearest pixel no photo shows
    // (or the result's edge), up to kBorder.
    std::vector<int> DistanceInside() const {
        std::vector<int> d(owner_.size());
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const bool edge = x == 0 || y == 0 || x == width_ - 1 || y == height_ - 1;
                d[static_cast<std::size_t>(y) * width_ + x] = Owner(x, y) < 0 ? 0 : edge ? 1 : kBorder;
            }
        auto relax = [&](int x, int y, int nx, int ny) {
            if (nx >= 0 && ny >= 0 && nx < width_ && ny < height_) {
                int& v = d[static_cast<std::size_t>(y) * width_ + x];
                v = std::min(v, d[static_cast<std::size_t>(ny) * width_ + nx] + 1);
            }
        };
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                for (auto [nx, ny] : {std::pair{x - 1, y}, {x - 1, y - 1}, {x, y - 1}, {x + 1, y - 1}})
                    relax(x, y, nx, ny);
        for (int y = height_ - 1; y >= 0; --y)
            for (int x = width_ - 1; x >= 0; --x)
                for (auto [nx, ny] : {std::pair{x + 1, y}, {x + 1, y + 1}, {x, y + 1}, {x - 1, y + 1}})
                    relax(x, y, nx, ny);
        return d;
    }

    explicit Owners(CPanoElement* result)
        : result_(result),
          width_(result->GetWidth()),
          height_(result->GetHeight()),
          owner_(static_cast<std::size_t>(width_) * height_, -1) {}

    CPanoElement* result_;
    int width_, height_;
    std::vector<int> owner_;
};

// The planar engine's preview: each pixel the result shows belongs to the
// last photo laid over it with a cut mask of at least half, in the order of
// compositing;
// what a photo shows is its warped (and exposure-balanced) copy.
class PlanarSeams : public Owners {
public:
    explicit PlanarSeams(SeamPanorama& engine)
        : Owners(engine.previewResult_), warped_(engine.preview_.warped) {
        CPanoElement* r = result_;
        const std::uint8_t* shown = r->GetMask();
        for (std::int32_t k : engine.CompositedList()) {
            CPanoElement* e = Warped(k);
            if (!e || !e->GetMask())
                continue;
            for (int y = 0; y < e->GetHeight(); ++y)
                for (int x = 0; x < e->GetWidth(); ++x) {
                    const int rx = x + e->x - r->x, ry = y + e->y - r->y;
                    if (rx >= 0 && ry >= 0 && rx < width_ && ry < height_ &&
                        e->GetMask()[y * e->GetMaskStride() + x] >= 128 &&
                        (!shown || shown[ry * r->GetMaskStride() + rx] != 0))
                        owner_[static_cast<std::size_t>(ry) * width_ + rx] = k;
                }
        }
    }

    bool PhotoGrey(int k, int x, int y, double& grey, int channel = -1) const override {
        CPanoElement* e = Warped(k);
        if (!e)
            return false;
        const int px = x + result_->x - e->x, py = y + result_->y - e->y;
        if (px < 0 || py < 0 || px >= e->GetWidth() || py >= e->GetHeight())
            return false;
        const std::uint8_t* coverage = e->GetSavedMaskIfAny() ? e->GetSavedMaskIfAny() : e->GetMask();
        if (coverage && coverage[py * e->GetMaskStride() + px] == 0)
            return false;
        const std::uint8_t* p = e->GetBits() + py * e->GetStride() + 3 * px;
        grey = channel < 0 ? GreyAt(p) : p[channel];
        return true;
    }

private:
    CPanoElement* Warped(int k) const {
        return k >= 0 && k < static_cast<int>(warped_.size()) ? warped_[static_cast<std::size_t>(k)].Get()
                                                              : nullptr;
    }
    const ElementList& warped_;
};

bool Covered(CPanoElement* e, int x, int y) {
    return x >= 0 && y >= 0 && x < e->GetWidth() && y < e->GetHeight() &&
           (!e->GetMask() || e->GetMask()[y * e->GetMaskStride() + x] != 0);
}

double GreyOf(CPanoElement* e, int x, int y) {
    return GreyAt(e->GetBits() + y * e->GetStride() + 3 * x);
}

// The largest step across the same boundaries in the full-size rendering:
// the even places of the preview carried over by the ratio of the two
// results' sizes, the gap widened by that ratio less one so that the carried
// boundary lies between the two sides.
Step LargestFullSizeStep(const std::vector<EvenPoint>& points, int previewWidth, int previewHeight,
                         CPanoElement* full) {
    const double sx = static_cast<double>(full->GetWidth()) / std::max(1, previewWidth),
                 sy = static_cast<double>(full->GetHeight()) / std::max(1, previewHeight);
    std::map<RunKey, std::pair<double, int>> sums;
    for (const EvenPoint& p : points) {
        const bool vertical = std::get<2>(p.key) == 0;
        const int dx = vertical ? 1 : 0, dy = 1 - dx;
        // The boundary between the pixel and its next, at full size.
        const int cx = static_cast<int>((p.x + dx) * sx), cy = static_cast<int>((p.y + dy) * sy);
        const int gap = kGap + static_cast<int>(std::ceil(vertical ? sx : sy)) - 1;
        const int ax = cx - dx * gap, ay = cy - dy * gap, bx = cx + dx * (gap - 1), by = cy + dy * (gap - 1);
        const int fx = ax - dx * kSpan, fy = ay - dy * kSpan, gx = bx + dx * kSpan, gy = by + dy * kSpan;
        bool covers = true;
        for (auto [x, y] : {std::pair{ax, ay}, {bx, by}, {fx, fy}, {gx, gy}})
            covers = covers && Covered(full, x, y);
        if (!covers)
            continue;
        auto& [sum, n] = sums[p.key];
        sum += (GreyOf(full, fx, fy) - GreyOf(full, gx, gy)) - p.inPhoto;
        ++n;
    }
    Step worst;
    for (const auto& [key, value] : sums)
        if (value.second >= kPoints && std::abs(value.first) / value.second > worst.step)
            worst = {std::abs(value.first) / value.second, std::get<0>(key),
                     std::get<2>(key) == 0 ? SEAM_RIGHT : SEAM_BOTTOM, value.second, OrvexBase::Rect()};
    return worst;
}

// The tiled engine's render of its surface: every output pixel belongs to
// the photo that gives it the largest weight. The render is taken
// uncropped, so output and result coordinates are the same.
class TiledSeams : public Owners {
public:
    TiledSeams(CCylindricalSurface& surface, CPanoElement* result) : Owners(result), surface_(surface) {
        const auto& images = surface.Images();
        std::vector<std::uint16_t> best(owner_.size(), 0);
        for (std::size_t k = 0; k < images.size(); ++k) {
            if (!images[k].element->IsValid())
                images[k].element->Reload();
            const OrvexBase::Rect& r = images[k].rect;
            for (int y = std::max(0, r.top); y < std::min(height_, r.bottom); ++y)
                for (int x = std::max(0, r.left); x < std::min(width_, r.right); ++x) {
                    double u, v, weight;
                    if (!Offset(static_cast<int>(k), x, y, u, v, weight))
                        continue;
                    const auto w = static_cast<std::uint16_t>(weight);
                    const std::size_t at = static_cast<std::size_t>(y) * width_ + x;
                    if (w > best[at]) {
                        best[at] = w;
                        owner_[at] = static_cast<int>(k);
                    }
                }
        }
    }

    // Bilinear in the photo.
    bool PhotoGrey(int k, int x, int y, double& grey, int channel = -1) const override {
        double u, v, weight;
        if (!Offset(k, x, y, u, v, weight))
            return false;
        const PanoramaLib::IPanoElement* e = surface_.Images()[static_cast<std::size_t>(k)].element;
        const double sx = e->GetWidth() / 2 + u, sy = e->GetHeight() / 2 + v;
        const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
        const double fx = sx - x0, fy = sy - y0;
        const int rowBytes = e->GetStride();
        const std::uint8_t* p00 = e->GetBits() + static_cast<std::ptrdiff_t>(y0) * rowBytes + 3 * x0;
        const std::uint8_t* p01 = p00 + rowBytes;
        auto value = [channel](const std::uint8_t* p) { return channel < 0 ? GreyAt(p) : p[channel]; };
        grey = value(p00) * (1 - fx) * (1 - fy) + value(p00 + 3) * fx * (1 - fy) +
               value(p01) * (1 - fx) * fy + value(p01 + 3) * fx * fy;
        return true;
    }

private:
    // The centred offset of an output pixel in photo k and its weight; false
    // where photo k does not cover the pixel.
    bool Offset(int k, int x, int y, double& u, double& v, double& weight) const {
        const SurfaceImage& image = surface_.Images()[static_cast<std::size_t>(k)];
        double dx, dy, dz;
        surface_.PixelToDirection(x + surface_.OutputRect().left, y + surface_.OutputRect().top, dx, dy, dz);
        if (!CCylindricalSurface::ProjectDirection(image.inverse, dx, dy, dz, u, v))
            return false;
        if (image.pose.hasOwnLens) {
            double pu, pv;
            const bool ok = surface_.LensModel() == 1 ? InvertLensModelQuartic(&pu, &pv, &image.pose, u, v)
                                                      : InvertLensModelCubic(&pu, &pv, &image.pose, u, v);
            if (!ok)
                return false;
            u = pu;
            v = pv;
        }
        const PanoramaLib::IPanoElement* e = image.element;
        const double hw = e->GetWidth() / 2, hh = e->GetHeight() / 2;
        const double sx = hw + u, sy = hh + v;
        if (!(sx >= 0 && sy >= 0 && sx < e->GetWidth() - 1 && sy < e->GetHeight() - 1))
            return false;
        weight = CCylindricalSurface::PixelWeight(std::fabs(u) / hw, std::fabs(v) / hh);
        return true;
    }

    CCylindricalSurface& surface_;
};

class SeamTiledPanorama : public Tiled_Panorama::CPanorama {
public:
    using CPanorama::cropRect_;
    using CPanorama::fullResult_;
    using CPanorama::OwnSurface;
    using CPanorama::previewResult_;

    // Builds the photos without the automatic crop, so that every seam
    // shows; returns the options it built with.
    HVPanoramaOptions BuildUncropped(CFreeThreading& threads,
                                     const std::vector<PanoramaLib::IPanoElement*>& photos) {
        Init(&threads, nullptr, nullptr);
        HVPanoramaOptions o;
        GetOptions(&o);
        o.autoCrop = 0;
        SetOptions(&o);
        EXPECT_TRUE(Build(photos, nullptr, 0, 0, 0));
        return o;
    }
};

struct SetCase {
    const char* set;
    bool ring;
};

// Saves a result and its worst seam's area (in the result's own pixels),
// four times enlarged, for a reviewer: at most kSide pixels of the area
// around its centre.
void SaveShots(const std::string& name, CPanoElement* r, const OrvexBase::Rect& within) {
    const std::filesystem::path shots = OVH_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    r->Save(W((shots / ("seams-" + name + ".png")).string()));
    constexpr int kSide = 160, kZoom = 4;
    const OrvexBase::Rect area(within.left + r->x, within.top + r->y, within.right + r->x,
                               within.bottom + r->y);
    OrvexBase::Rect strip = area;
    auto limit = [](int& lo, int& hi) {
        if (hi - lo > kSide) {
            const int mid = (lo + hi) / 2;
            lo = mid - kSide / 2;
            hi = mid + kSide / 2;
        }
    };
    limit(strip.left, strip.right);
    limit(strip.top, strip.bottom);
    strip = strip.Intersect(OrvexBase::Rect(r->x, r->y, r->x + r->GetWidth(), r->y + r->GetHeight()));
    if (strip.IsEmpty())
        return;
    RefPtr<CPanoElement> zoom(new CPanoElement(0));
    EXPECT_TRUE(zoom->Create(24, kZoom * strip.Width(), kZoom * strip.Height()));
    for (int y = 0; y < zoom->GetHeight(); ++y)
        for (int x = 0; x < zoom->GetWidth(); ++x)
            std::copy_n(r->GetBits() + (strip.top - r->y + y / kZoom) * r->GetStride() +
                            3 * (strip.left - r->x + x / kZoom),
                        3, zoom->GetBits() + y * zoom->GetStride() + 3 * x);
    zoom->Save(W((shots / ("seams-" + name + "-worst.png")).string()));
}

// A set, built from its photos or from grey copies 256 pixels wide, and the
// largest step each model may leave. The photos' exposures are evened out
// before they are joined (one gain per photo from all overlaps; tiled: met
// to what is drawn by up to 5 %), so most sets now step by 1 to 3 levels.
// Above 3: on the skyline a later photo's correction falls across an
// earlier seam (planar, 5) and the set's two shooting places double edges
// (tiled, 13.1 where photo 28 meets its neighbour; 8.6 when a third of each
// photo's ratio was left, the sky then darker); in the tiled model the
// photos' weights fall to nothing at every edge, so the change of photo
// runs into the corners where two photos' edges meet: the grey boat row's
// clouds (4.7), the grey exposure pair's wall on the preview (3.4) and the
// dome's top strip on the preview (3.5; 2.8 with each photo matched in full
// to what was drawn, which took the first photo's exposure). The colour
// exposure pair's teal and blue skies, which one gain for three channels
// cannot even out, step by 4.2 on the preview on this grey measure where
// the two colours meet (6.8 before the darker photo held its sky; 20 at
// full size with each photo matched in full).
struct SeamCase {
    SetCase set;
    bool grey;
    double planar, tiled;
};

class SeamStepTest : public ::testing::TestWithParam<SeamCase> {
protected:
    void SetUp() override {
        previous = g_pDibManager;
        g_pDibManager = &manager;
    }
    void TearDown() override { g_pDibManager = previous; }
    // The set's photos, or copies 256 pixels wide: grey, or in colour.
    std::vector<PanoramaLib::IPanoElement*> Load(const char* set, bool small, bool colour = false);
    double BuildAndMeasure(const SetCase& c, bool grey, bool blend);
    // The tiled engine's largest seam steps in its preview and its full-size
    // render: over the whole picture and within the crop rectangle the
    // engine proposes (what the program shows and saves).
    struct TiledSteps {
        double preview = -1, previewCropped = -1, full = -1, fullCropped = -1;
    };
    TiledSteps BuildAndMeasureTiled(const SetCase& c, bool grey);
    CDibManager manager;
    PanoramaLib::IDibManager* previous = nullptr;
    TestData::ScratchDir dir;
};

std::vector<PanoramaLib::IPanoElement*> SeamStepTest::Load(const char* set, bool small, bool colour) {
    const std::vector<std::filesystem::path> files = PanoramaFixtures::PhotosByName(TestData::Photo(set));
    std::vector<PanoramaLib::IPanoElement*> photos;
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::string path = files[k].string();
        if (small) {
            RefPtr<CPanoElement> photo(new CPanoElement(0));
            EXPECT_TRUE(photo->Load(W(path)));
            path = dir / (std::string(set) + (colour ? "-small" : "-grey") + std::to_string(k) + ".png");
            EXPECT_TRUE((colour ? ColourCopy(photo.Get(), 256) : GreyCopy(photo.Get(), 256))->Save(W(path)));
        }
        PanoramaLib::IPanoElement* e = CreatePanoElement(0);
        EXPECT_TRUE(e->Load(W(path)));
        photos.push_back(e);
    }
    return photos;
}

// Builds the set (or its grey copies) and returns its largest seam step;
// the preview and its worst seam go to the screenshots.
double SeamStepTest::BuildAndMeasure(const SetCase& c, bool grey, bool blend) {
    std::vector<PanoramaLib::IPanoElement*> photos = Load(c.set, grey);
    SeamPanorama* engine = BuildPlanar(photos, c.ring, blend);
    double step = -1.0;
    if (engine->previewResult_ && engine->previewResult_->IsValid()) {
        std::vector<EvenPoint> points;
        const Step s = PlanarSeams(*engine).Largest(OrvexBase::Rect(), &points);
        std::printf("planar %s%s: largest seam step %.2f (photo %d side %d, %d even points, around %d,%d)\n",
                    c.set, grey ? " grey" : "", s.step, s.photo, s.side, s.points,
                    (s.strip.left + s.strip.right) / 2, (s.strip.top + s.strip.bottom) / 2);
        SaveShots(std::string(c.set) + (grey ? "-grey" : "") + (blend ? "" : "-cut"), engine->previewResult_,
                  s.strip);
        step = s.step;
        // The same seams in the full-size rendering.
        if (blend) {
            const int pw = engine->previewResult_->GetWidth(), ph = engine->previewResult_->GetHeight();
            EXPECT_TRUE(engine->Render());
            if (engine->fullResult_ && engine->fullResult_->IsValid()) {
                const Step f = LargestFullSizeStep(points, pw, ph, engine->fullResult_);
                std::printf(
                    "planar %s%s full size %dx%d (preview %dx%d): largest seam step %.2f (photo %d side %d, "
                    "%d even points)\n",
                    c.set, grey ? " grey" : "", engine->fullResult_->GetWidth(),
                    engine->fullResult_->GetHeight(), pw, ph, f.step, f.photo, f.side, f.points);
                step = std::max(step, f.step);
            } else {
                ADD_FAILURE() << "no full-size result";
            }
        }
    }
    engine->Release();
    ReleaseElementVector(photos);
    return step;
}

SeamStepTest::TiledSteps SeamStepTest::BuildAndMeasureTiled(const SetCase& c, bool grey) {
    std::vector<PanoramaLib::IPanoElement*> photos = Load(c.set, grey);
    CFreeThreading threads;
    TiledSteps steps;
    {
        SeamTiledPanorama engine;
        const HVPanoramaOptions o = engine.BuildUncropped(threads, photos);
        EXPECT_EQ(engine.GetBuildReport()->status, 1);
        CCylindricalSurface& surface = engine.OwnSurface(o.surfaceKind);
        const std::string name = std::string("tiled-") + c.set + (grey ? "-grey" : "");
        auto measure = [&](CPanoElement* result, const char* size, const std::string& shot, double& whole,
                           double& inCrop) {
            if (!result || !result->IsValid())
                return;
            const TiledSeams seams(surface, result);
            const Step s = seams.Largest(), cropped = seams.Largest(engine.cropRect_);
            std::printf(
                "tiled %s%s %s: largest seam step %.2f (photo %d side %d, %d even points, around "
                "%d,%d); within the crop %d,%d-%d,%d %.2f (photo %d side %d, around %d,%d), of one byte %.2f "
                "(byte %d)\n",
                c.set, grey ? " grey" : "", size, s.step, s.photo, s.side, s.points,
                (s.strip.left + s.strip.right) / 2, (s.strip.top + s.strip.bottom) / 2, engine.cropRect_.left,
                engine.cropRect_.top, engine.cropRect_.right, engine.cropRect_.bottom, cropped.step,
                cropped.photo, cropped.side, (cropped.strip.left + cropped.strip.right) / 2,
                (cropped.strip.top + cropped.strip.bottom) / 2, cropped.channelStep, cropped.channel);
            SaveShots(shot, result, s.strip);
            whole = s.step;
            inCrop = cropped.step;
        };
        measure(engine.previewResult_, "preview", name, steps.preview, steps.previewCropped);
        EXPECT_TRUE(engine.RenderForPrint(0, 0, 0));
        measure(engine.fullResult_, "full size", name + "-full", steps.full, steps.fullCropped);
    }
    ReleaseElementVector(photos);
    return steps;
}

TEST_P(SeamStepTest, EvenAreasShowNoStepAcrossASeam) {
    OVH_REQUIRE_PHOTOS();
    const SeamCase& c = GetParam();
    const double step = BuildAndMeasure(c.set, c.grey, true);
    EXPECT_GE(step, 0.0) << "no panorama";
    EXPECT_LE(step, c.planar);
}

TEST_P(SeamStepTest, EvenAreasShowNoStepAcrossATiledSeam) {
    OVH_REQUIRE_PHOTOS();
    const SeamCase& c = GetParam();
    const TiledSteps steps = BuildAndMeasureTiled(c.set, c.grey);
    EXPECT_GE(steps.preview, 0.0) << "no panorama";
    EXPECT_GE(steps.full, 0.0) << "no full-size panorama";
    // Outside the crop, on the ragged border, a photo's dark corner that no
    // other photo covers can meet the edge of the next photo: the boat row's
    // bottom border steps there by about 10 levels. The tiled gain is one
    // factor per photo, so nothing evens out a corner.
    EXPECT_LE(steps.previewCropped, c.tiled);
    EXPECT_LE(steps.fullCropped, c.tiled);
}

// Two or three grey crops of one photo, 256 pixels wide, whose exposures
// differ: the low-contrast sky and water of the photo meet across seams whose
// step is known to come from the joining alone.
TEST_F(SeamStepTest, GreyCropsWithDifferentExposuresMeetWithoutAStep) {
    OVH_REQUIRE_PHOTOS();
    struct Case {
        const char* photo;
        int width;  // of the grey copy the crops come from
        int step;   // between crop origins
        double gains[3];
        // The largest step the planar model may leave: on the boat's sky a
        // gain's difference is larger in the bright sky than in the dark
        // water, and the balance, one smoothed difference for both, leaves
        // part of it to the blend, which spreads it over some ten pixels.
        double planar;
        // The tiled model's: on the exposure pair's crops its preview still
        // leaves a step of 3.8 levels in the sky, which this bound holds; on
        // the ring's crops, scaled by exact factors, the lowered crop's
        // levels above the knee rise to white faster than the factor says
        // (4.4 on the bright wall; a camera's own levels crowd there).
        double tiled;
    };
    const Case cases[] = {
        {"boat-row/boat3.jpg", 520, 132, {0.92, 1.08, 0.95}, 5.0, 3.0},
        {"boat-row/boat5.jpg", 520, 132, {1.1, 0.9, 1.0}, 8.5, 3.0},
        {"exposure-pair/exposure_error_1.jpg", 520, 132, {0.9, 1.1, 0.95}, 3.0, 4.0},
        {"apartment-ring/small-05.jpg", 520, 132, {1.08, 0.92, 1.0}, 3.0, 4.5},
    };
    for (const Case& c : cases) {
        for (bool tiled : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.photo << (tiled ? " tiled" : " planar"));
            RefPtr<CPanoElement> source(new CPanoElement(0));
            ASSERT_TRUE(source->Load(W(TestData::Photo(c.photo).string())));
            RefPtr<CPanoElement> grey = GreyCopy(source.Get(), c.width);
            std::vector<PanoramaLib::IPanoElement*> photos;
            for (int k = 0; k < 3; ++k) {
                RefPtr<CPanoElement> crop(new CPanoElement(0));
                const int h = std::min(171, grey->GetHeight());
                ASSERT_TRUE(crop->Create(24, 256, h));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < 256; ++x) {
                        const std::uint8_t* from =
                            grey->GetBits() + y * grey->GetStride() + 3 * (x + k * c.step);
                        std::uint8_t* to = crop->GetBits() + y * crop->GetStride() + 3 * x;
                        for (int b = 0; b < 3; ++b)
                            to[b] = static_cast<std::uint8_t>(
                                std::clamp(static_cast<int>(from[b] * c.gains[k] + 0.5), 0, 255));
                    }
                const std::string path = dir / ("crop" + std::to_string(k) + ".png");
                ASSERT_TRUE(crop->Save(W(path)));
                PanoramaLib::IPanoElement* e = CreatePanoElement(0);
                ASSERT_TRUE(e->Load(W(path)));
                photos.push_back(e);
            }
            const std::string name = std::string("crops-") + (tiled ? "tiled-" : "") +
                                     std::filesystem::path(c.photo).stem().string();
            double step = -1;
            if (!tiled) {
                SeamPanorama* engine = BuildPlanar(photos);
                if (engine->previewResult_ && engine->previewResult_->IsValid()) {
                    const Step s = PlanarSeams(*engine).Largest();
                    std::printf("planar %s: largest seam step %.2f (photo %d side %d, %d points)\n",
                                name.c_str(), s.step, s.photo, s.side, s.points);
                    SaveShots(name, engine->previewResult_, s.strip);
                    step = s.step;
                }
                engine->Release();
            } else {
                CFreeThreading threads;
                SeamTiledPanorama engine;
                const HVPanoramaOptions o = engine.BuildUncropped(threads, photos);
                if (engine.previewResult_->IsValid()) {
                    const Step s = TiledSeams(engine.OwnSurface(o.surfaceKind), engine.previewResult_)
                                       .Largest(engine.cropRect_);
                    std::printf("tiled %s: largest seam step %.2f (photo %d side %d, %d points)\n",
                                name.c_str(), s.step, s.photo, s.side, s.points);
                    SaveShots(name, engine.previewResult_, s.strip);
                    step = s.step;
                }
            }
            ReleaseElementVector(photos);
            EXPECT_GE(step, 0.0);
            EXPECT_LE(step, tiled ? c.tiled : c.planar);
        }
    }
}

// Small colour copies of the ring align level with about the focal of the
// photos themselves (481 px at 600 pixels wide, so about 205 at 256). Their
// graph holds a false edge (eleven matches between photos 3 and 5, which do
// not overlap), which used to pull every start into one wrong minimum (focal
// about 2000 px, every photo pitched down by 73 degrees, matches 12 px
// apart) that the build reported as a success. Photo 10 keeps only 60
// keypoints at this size and no edge to photo 11, so the turn stays open
// and its focal comes out some 10 % long, as on the grey copies.
TEST_F(SeamStepTest, SmallColourCopiesOfTheRingAlignLevelWithANearFocal) {
    OVH_REQUIRE_PHOTOS();
    std::vector<PanoramaLib::IPanoElement*> photos = Load("apartment-ring", true, true);
    CFreeThreading threads;
    {
        SeamTiledPanorama engine;
        engine.BuildUncropped(threads, photos);
        EXPECT_EQ(engine.PlacementOrder().size(), photos.size());
        for (std::int32_t i : engine.PlacementOrder()) {
            const TiledImagePose& pose = engine.Poses()[i];
            EXPECT_NEAR(pose.focal, 205.0, 40.0) << "photo " << i;
            EXPECT_LT(std::abs(pose.pitch), 10.0) << "photo " << i;
        }
        if (engine.RenderForPrint(0, 0, 0))
            SaveShots("tiled-apartment-ring-small-colour-full", engine.fullResult_, OrvexBase::Rect());
    }
    ReleaseElementVector(photos);
}

// The bay sweep (56 photos of 256 x 192, grey): a town and hills far off
// over an even sky and water, tree crowns and lamps close by. Measured only
// in its sky and its water, where both photos are even and a seam must step
// by a few levels at most; the trees and lamps in front change between
// photos (parallax), which no seam evens out.
// - Planar (2454 x 564, preview and full size alike): the wide photos of the
//   lamps, placed last, were cut back along seams that gave the others' water
//   and sky back to them up to the very edge where the others end, and beyond
//   it the photo alone went on: light blocks with straight edges in the sky
//   (a step of 30 levels in one column), a lighter patch of water below the
//   shore. Their exposure balance also kept only half the difference where
//   the seams ran, near the overlaps' edges.
//   The steps left are of about 4 levels in the sky and 5 in the water (the
//   wide bay-44's lower seam, where the gains raise the wide photo 1.2
//   times and lower the sharp one beside it; 6.6 when the seam weighed the
//   grey difference alone).
// - Tiled (sphere): the upper photos' weight kept a quarter of the centre's
//   at their lower edge, so along the bottom border the lower photos took
//   over in one row, a darker band with a straight top edge.
TEST_F(SeamStepTest, BaySweepSkyAndWaterMeetWithoutSteps) {
    OVH_REQUIRE_PHOTOS();
    std::vector<PanoramaLib::IPanoElement*> photos = Load("bay-sweep", false);
    {
        SeamPanorama* engine = BuildPlanar(photos);
        CPanoElement* result = engine->previewResult_;
        ASSERT_TRUE(result && result->IsValid());
        ASSERT_EQ(result->GetWidth(), 2454);
        ASSERT_EQ(result->GetHeight(), 564);
        // Rows count from the bottom, as the result's buffer runs.
        const OrvexBase::Rect sky(1160, 373, 1880, 563), water(100, 63, 2230, 203);
        const PlanarSeams seams(*engine);
        for (const auto& [name, area] : {std::pair{"sky", sky}, {"water", water}}) {
            const Step s = seams.Largest(area);
            std::printf(
                "planar bay-sweep %s: largest seam step %.2f (photo %d side %d, %d even points, around "
                "%d,%d)\n",
                name, s.step, s.photo, s.side, s.points, (s.strip.left + s.strip.right) / 2,
                (s.strip.top + s.strip.bottom) / 2);
            EXPECT_LE(s.step, name == std::string("sky") ? 5.0 : 5.5) << name;
        }
        SaveShots("bay-sweep-planar", result, OrvexBase::Rect());
        engine->Release();
    }
    {
        CFreeThreading threads;
        // As stitch_bench --tiled sphere renders it.
        SeamTiledPanorama engine;
        engine.Init(&threads, nullptr, nullptr);
        HVPanoramaOptions o;
        engine.GetOptions(&o);
        o.autoCrop = 0;
        o.surfaceKind = SurfaceSphere;
        o.lensCompensation = 1;
        engine.SetOptions(&o);
        EXPECT_TRUE(engine.Build(photos, nullptr, 0, 0, 0));
        EXPECT_EQ(engine.GetBuildReport()->status, 1);
        ASSERT_TRUE(engine.RenderForPrint(0, 0, 0));
        CPanoElement* full = engine.fullResult_;
        ASSERT_TRUE(full && full->IsValid());
        // The zoomed photos bay-49 and bay-51 are left out (their pairs
        // place them in two ways); the others, no longer pulled by both,
        // stand level and a little larger.
        ASSERT_EQ(full->GetWidth(), 2948);
        ASSERT_EQ(full->GetHeight(), 670);
        // Along the bottom border (x 1100-1230, rows 570-620 from the top,
        // where the upper photos end over a lower one, clear of the lower
        // photos' own corners and their lone strip at the very border), the
        // largest mean step from one row to the next over ten columns: a
        // straight edge where the upper photos end shows as a step of 20
        // levels and more (48 with the weight that kept a quarter of the
        // centre's at the edges); the water's ripples stay below 9 (12.9 with
        // each photo's gain in full, 9.2 with a third of its ratio left, 10.0
        // with the blend sharpened by tone differences, 7.9 without).
        auto grey = [&](int x, int y) {
            return GreyAt(full->GetBits() + (full->GetHeight() - 1 - y) * full->GetStride() + 3 * x);
        };
        double worst = 0;
        int worstX = 0, worstY = 0;
        for (int y = 570; y < 620; ++y)
            for (int x0 = 1100; x0 < 1230; x0 += 10) {
                double sum = 0;
                for (int x = x0; x < x0 + 10; ++x)
                    sum += grey(x, y + 1) - grey(x, y);
                if (std::abs(sum / 10) > worst) {
                    worst = std::abs(sum / 10);
                    worstX = x0;
                    worstY = y;
                }
            }
        std::printf("tiled bay-sweep bottom border: largest straight step %.2f (x %d-%d, rows %d-%d)\n",
                    worst, worstX, worstX + 9, worstY, worstY + 1);
        SaveShots("tiled-bay-sweep-full", full, OrvexBase::Rect());
        EXPECT_LE(worst, 9.0);
    }
    ReleaseElementVector(photos);
}

// A hard cut shows what the joining leaves before any blend: the exposure
// pair's photos, a gain apart, used to meet with a step of 7.6 levels there
// (the balance kept a part of it); evened out by their gains they meet
// within 3 (2.7: the lowered photo's bright sky above the knee) where the
// sky's colour agrees. The seam now goes round the chimney, which the two
// photos show from a little apart, through the sky beside it, where their
// colour balances (teal and blue) differ by more than one gain evens out:
// 6.4 there without the blend, 2.5 with it.
TEST_F(SeamStepTest, WithoutTheBlendTheExposurePairMeetsEvenly) {
    OVH_REQUIRE_PHOTOS();
    EXPECT_LE(BuildAndMeasure({"exposure-pair", false}, false, false), 6.5);
}

// The exposure pair's chimney, which the two photos show from a little
// apart: the seam ran through it and drew it half from each photo, the two
// halves' tops at different heights. Where the two photos show a thing
// differently the seam goes round it: the chimney is drawn by one photo, and
// the seam passes beside it through sky whose colour the two photos balance
// differently, which the blend evens out.
TEST_F(SeamStepTest, TheExposurePairsChimneyIsDrawnByOnePhoto) {
    OVH_REQUIRE_PHOTOS();
    std::vector<PanoramaLib::IPanoElement*> photos = Load("exposure-pair", false);
    SeamPanorama* engine = BuildPlanar(photos);
    CPanoElement* result = engine->previewResult_;
    ASSERT_TRUE(result && result->IsValid());
    ASSERT_EQ(result->GetWidth(), 703);
    ASSERT_EQ(result->GetHeight(), 509);
    // Rows count from the bottom, as the result's buffer runs.
    const OrvexBase::Rect chimney(283, 371, 324, 399);
    const PlanarSeams seams(*engine);
    std::map<int, int> drawnBy;
    for (int y = chimney.top; y < chimney.bottom; ++y)
        for (int x = chimney.left; x < chimney.right; ++x)
            ++drawnBy[seams.Owner(x, y)];
    for (const auto& [photo, pixels] : drawnBy)
        std::printf("exposure-pair chimney: photo %d draws %d pixels\n", photo, pixels);
    EXPECT_EQ(drawnBy.size(), 1u);
    SaveShots("exposure-pair-chimney", result, chimney);
    engine->Release();
    ReleaseElementVector(photos);
}

INSTANTIATE_TEST_SUITE_P(SharedSets, SeamStepTest,
                         // The planar model draws a lowered photo's levels
                         // above the knee (ExposureGains::Table) rising to
                         // white, so a burnt sky stays white rather than a
                         // flat grey: a bright wall or sky that the other
                         // photo holds lower meets it a level or so apart
                         // (boat-row 3.2, the pair 2.5 and 2.7). Where two
                         // photos show a thing differently each side of the
                         // seam shows its own photo, mixed only near the
                         // seam, and the seam goes round such a thing where
                         // it can: the ring's largest step, 5.9 levels where
                         // the seam above the cyclist ran along a house's
                         // edge seen from two places, is 4.2 now (3.5 with
                         // a lift taking bright levels straight to white;
                         // held below white, a lifted photo's bright
                         // pavement meets its neighbour's a little apart;
                         // the dome 1.4 against 1.2 alike). On the
                         // ring's grey copies a seam beside the parked
                         // bicycle steps by 4.5 levels in the even road (the
                         // largest step before was 1.8, elsewhere); the
                         // exposure pair's seam goes round its chimney
                         // through sky of two colour balances (2.5; 2.3
                         // before).
                         //
                         // The grey weir's tiled preview: its darker-exposed
                         // photo 2 holds the white wall, so the other two come
                         // down to it and the picture is darker; in the shade
                         // below the wall, where photo 2 meets photo 1, the
                         // three photos' ratios do not close (photo 1 to 2
                         // measured 0.378, through photo 0 0.408), and the
                         // step of 4 to 8 levels this leaves at x 430 (7 to 13
                         // levels there before, at the exposure of the
                         // brighter photos) now lies in an even enough area to
                         // be counted (4.7).
                         ::testing::Values(SeamCase{{"boat-row", false}, false, 3.3, 1.5},
                                           SeamCase{{"boat-row", false}, true, 2.0, 5.0},
                                           SeamCase{{"weir-row-distractor", false}, false, 3.0, 3.0},
                                           SeamCase{{"weir-row-distractor", false}, true, 3.0, 5.0},
                                           SeamCase{{"apartment-ring", true}, false, 4.3, 2.0},
                                           SeamCase{{"apartment-ring", true}, true, 4.6, 2.0},
                                           SeamCase{{"exposure-pair", false}, false, 2.6, 4.5},
                                           SeamCase{{"exposure-pair", false}, true, 3.0, 3.5},
                                           // Grey already, and 256 pixels wide.
                                           SeamCase{{"dome-two-rows", false}, false, 1.5, 3.5},
                                           SeamCase{{"skyline-multirow", false}, false, 6.0, 14.0}),
                         [](const auto& info) {
                             std::string name = info.param.set.set;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + (info.param.grey ? "_grey" : "");
                         });

}  // namespace
