// The compositing stage of the planar model (see Compositing.h).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Blender.h"
#include "Compositing.h"
#include "Exposure.h"
#include "ExposureGains.h"
#include "LensPresets.h"
#include "LookAheadPipeline.h"
#include "PlaneMemory.h"
#include "ThreadPool.h"
#include "Warp.h"

using match_graph::CNode;
using OrvexBase::Rect;

namespace {

using Matrix = RenderPass::Matrix;

bool IsIdentity(const Matrix& m) {
    static const Matrix kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return m == kIdentity;
}

// Places of an overlap sampled for its exposures' ratio, at most; and of a
// photo for its highlights.
constexpr double kGainSamples = 40000.0;

// Draws the pixels of a rectangle of an element (clipped to it) with a gain,
// a lift holding what the photo holds below white.
void ApplyGain(CPanoElement* e, const Rect& area, double gain) {
    if (!e || !e->IsValid() || e->GetBpp() != 24 || gain == 1.0)
        return;
    const Rect hit = area.Intersect(e->GetRect());
    if (hit.Width() <= 0 || hit.Height() <= 0)
        return;
    std::uint8_t table[256];
    ExposureGains::Table(gain, table, true);

    Platform::ParallelFor(
        static_cast<std::size_t>(hit.top), static_cast<std::size_t>(hit.bottom),
        [&](std::size_t b, std::size_t end) {
            for (std::size_t y = b; y < end; ++y) {
                std::uint8_t* p = e->GetBits() + (static_cast<std::ptrdiff_t>(y) - e->y) * e->GetStride() +
                                  3 * static_cast<std::ptrdiff_t>(hit.left - e->x);
                for (int i = 0; i < 3 * hit.Width(); ++i)
                    p[i] = table[p[i]];
            }
        },
        16);
}

}  // namespace

CPanoElement* CCompositor::Photo(int index) const {
    const auto& photos = *pass_.photos;
    return index >= 0 && index < static_cast<int>(photos.size()) ? photos[index].Get() : nullptr;
}

bool CCompositor::WarpElement(int index) {
    ElementList& warped = pass_.warped;
    if (index < 0 || index >= static_cast<int>(warped.size()))
        return false;
    if (warped[index])
        return true;
    CPanoElement* photo = Photo(index);
    const auto& transforms = pass_.transforms;
    if (!photo || index >= static_cast<int>(transforms.size()))
        return false;
    warped[index].Reset(WarpPhotoElement(photo, transforms[index].data()));
    if (warped[index])
        ApplyGain(warped[index].Get(), warped[index]->GetRect(), GainOf(index));
    return static_cast<bool>(warped[index]);
}

double CCompositor::GainOf(int index) const {
    const std::vector<double>& gains = pass_.fullSize && build_.preview ? build_.preview->gains : pass_.gains;
    return index >= 0 && index < static_cast<int>(gains.size()) ? gains[static_cast<std::size_t>(index)]
                                                                : 1.0;
}

void CCompositor::MeasureGains() {
    const int photoCount = static_cast<int>(pass_.photos->size());
    pass_.gains.clear();
    // Each placed photo's rectangle in the panorama.
    struct Placed {
        int index;
        double left, top, right, bottom;
    };
    std::vector<Placed> placed;
    const auto& nodes = pass_.group.Nodes();
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const int i = pass_.PlacedPhoto(k);
        CPanoElement* photo = Photo(i);
        if (!photo || !photo->IsValid() || photo->GetBpp() != 24 ||
            i >= static_cast<int>(pass_.transforms.size()))
            continue;
        bool again = false;
        for (const Placed& p : placed)
            again = again || p.index == i;
        if (again)
            continue;
        Matrix inv;
        InvertMatrix3x3(inv.data(), pass_.transforms[static_cast<std::size_t>(i)].data());
        Placed p{i, std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                 -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
        for (double cx : {0.0, double(photo->GetWidth())})
            for (double cy : {0.0, double(photo->GetHeight())}) {
                const double x = inv[0] * cx + inv[1] * cy + inv[2], y = inv[3] * cx + inv[4] * cy + inv[5];
                p.left = std::min(p.left, x);
                p.right = std::max(p.right, x);
                p.top = std::min(p.top, y);
                p.bottom = std::max(p.bottom, y);
            }
        if (std::isfinite(p.left) && std::isfinite(p.top) && std::isfinite(p.right) &&
            std::isfinite(p.bottom))
            placed.push_back(p);
    }
    std::vector<std::pair<std::size_t, std::size_t>> overlapping;
    for (std::size_t a = 0; a < placed.size(); ++a)
        for (std::size_t b = a + 1; b < placed.size(); ++b)
            if (std::max(placed[a].left, placed[b].left) < std::min(placed[a].right, placed[b].right) &&
                std::max(placed[a].top, placed[b].top) < std::min(placed[a].bottom, placed[b].bottom))
                overlapping.emplace_back(a, b);
    std::vector<ExposureGains::PairRatio> pairs(overlapping.size());
    // A photo's three bytes at a panorama place, where it fully covers it.
    auto at = [&](int i, double x, double y) -> const std::uint8_t* {
        CPanoElement* photo = Photo(i);
        const Matrix& m = pass_.transforms[static_cast<std::size_t>(i)];
        const double xs = m[0] * x + m[1] * y + m[2], ys = m[3] * x + m[4] * y + m[5];
        if (!(xs >= 0.0 && ys >= 0.0 && xs < photo->GetWidth() - 1 && ys < photo->GetHeight() - 1))
            return nullptr;
        const int px = static_cast<int>(xs + 0.5), py = static_cast<int>(ys + 0.5);
        const std::uint8_t* mask = photo->GetMask();
        if (mask && mask[static_cast<std::ptrdiff_t>(py) * photo->GetMaskStride() + px] != 255)
            return nullptr;
        return photo->GetBits() + static_cast<std::ptrdiff_t>(py) * photo->GetStride() + 3 * px;
    };
    Platform::ParallelFor(0, overlapping.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const Placed& a = placed[overlapping[k].first];
            const Placed& b = placed[overlapping[k].second];
            const double left = std::max(a.left, b.left), right = std::min(a.right, b.right);
            const double top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
            const double step = std::max(1.0, std::sqrt((right - left) * (bottom - top) / kGainSamples));
            std::vector<std::uint32_t> hist(ExposureGains::kBins, 0);
            std::uint32_t counted = 0;
            for (double y = top + step / 2; y < bottom; y += step)
                for (double x = left + step / 2; x < right; x += step) {
                    const std::uint8_t* pa = at(a.index, x, y);
                    const std::uint8_t* pb = pa ? at(b.index, x, y) : nullptr;
                    if (!pb || !ExposureGains::Unburnt(pa) || !ExposureGains::Unburnt(pb))
                        continue;
                    const int bin = ExposureGains::Bin(ExposureGains::Level(pa), ExposureGains::Level(pb));
                    if (bin < 0)
                        continue;
                    ++hist[static_cast<std::size_t>(bin)];
                    ++counted;
                }
            ExposureGains::PairRatio& pair = pairs[k];
            pair.a = a.index;
            pair.b = b.index;
            if (ExposureGains::MedianLog(hist.data(), counted, pair.logRatio))
                pair.weight = counted;
        }
    });
    // Each placed photo's share of the panorama, and how far its highlights
    // let it be lifted.
    std::vector<ExposureGains::PhotoSay> say(static_cast<std::size_t>(std::max(0, photoCount)));
    Platform::ParallelFor(0, placed.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const Placed& p = placed[k];
            CPanoElement* photo = Photo(p.index);
            ExposureGains::PhotoSay& s = say[static_cast<std::size_t>(p.index)];
            s.share = (p.right - p.left) * (p.bottom - p.top);
            s.limit = ExposureGains::PhotoHeadroom(photo->GetBits(), photo->GetWidth(), photo->GetHeight(),
                                                   photo->GetStride(), kGainSamples);
        }
    });
    pass_.gains = ExposureGains::Solve(photoCount, pairs, say);
}

bool CCompositor::ComputeSeamMask(int index) {
    ElementList& warped = pass_.warped;
    if (index < 0 || index >= static_cast<int>(warped.size()) ||
        index >= static_cast<int>(build_.seams->size()))
        return false;
    return ::ComputeSeamMask(warped[index].Get(), pass_.result, settings_.motionModel,
                             &(*build_.seams)[index]);
}

bool CCompositor::RescaleSeams(int index, std::vector<std::uint8_t>& coverage) {
    CPanoElement* full = pass_.warped[index].Get();
    coverage = CopyMask(full);
    CSeamRescaler rescaler(build_.preview->warped[index].Get(), full, (*build_.seams)[index]);
    return rescaler.Rescale();
}

void CCompositor::BalanceExposure(int index) {
    ElementList& warped = pass_.warped;
    CPanoElement* photo = Photo(index);
    const auto& transforms = pass_.transforms;
    if (!photo || index >= static_cast<int>(warped.size()) || index >= static_cast<int>(transforms.size()))
        return;
    ::BalanceExposure(pass_.result, warped[index].Get(), photo->GetRect(), transforms[index].data(),
                      settings_.rawExposureDifference);
}

bool CCompositor::CompositeOver(int index, Rect* written) {
    ElementList& warped = pass_.warped;
    if (written)
        *written = Rect();
    if (index < 0 || index >= static_cast<int>(warped.size()))
        return false;
    return ::CompositeOver(pass_.result, warped[index].Get(), Rect(), written);
}

void CCompositor::PasteIntoResult(CPanoElement* element, Rect* written) {
    if (written)
        *written = Rect();
    CPanoElement* result = pass_.result;
    if (!element || !result || !element->IsValid() || !result->IsValid() || element->GetBpp() != 24)
        return;
    const Rect hit = element->GetRect().Intersect(result->GetRect());
    if (hit.Width() <= 0 || hit.Height() <= 0)
        return;
    const std::uint8_t* emask = element->GetMask();
    std::uint8_t* rmask = result->GetMask();
    for (int y = hit.top; y < hit.bottom; ++y) {
        const std::uint8_t* src =
            element->GetBits() + static_cast<std::size_t>(y - element->y) * element->GetStride();
        std::uint8_t* dst = result->GetBits() + static_cast<std::size_t>(y - result->y) * result->GetStride();
        std::memcpy(dst + 3 * (hit.left - result->x), src + 3 * (hit.left - element->x), 3 * hit.Width());
        if (!rmask)
            continue;
        std::uint8_t* mrow = rmask + static_cast<std::size_t>(y - result->y) * result->GetMaskStride();
        if (emask)
            std::memcpy(mrow + (hit.left - result->x),
                        emask + static_cast<std::size_t>(y - element->y) * element->GetMaskStride() +
                            (hit.left - element->x),
                        hit.Width());
        else
            std::memset(mrow + (hit.left - result->x), 255, hit.Width());
    }
    if (written)
        *written = result->GetRect();
}

bool CCompositor::PlaceFirstElement(int index, CPanoElement* photo, Rect* written) {
    if (!photo || !photo->IsValid())
        return false;
    if (!IsIdentity(pass_.ringTransform)) {
        if (!WarpElement(index) || !CompositeOver(index, nullptr))
            return false;
        resolution_.Record(pass_.warped[index].Get(), DensityCode(index));
        return true;
    }
    const auto& transforms = pass_.transforms;
    if (index < 0 || index >= static_cast<int>(transforms.size()))
        return false;
    Matrix inv;
    InvertMatrix3x3(inv.data(), transforms[index].data());
    const Rect r = photo->GetRect();
    const double pts[4][2] = {
        {0, 0}, {double(r.right), 0}, {0, double(r.bottom)}, {double(r.right), double(r.bottom)}};
    double minX = std::numeric_limits<double>::max(), minY = std::numeric_limits<double>::max();
    for (const auto& p : pts) {
        minX = std::min(minX, inv[0] * p[0] + inv[1] * p[1] + inv[2]);
        minY = std::min(minY, inv[3] * p[0] + inv[4] * p[1] + inv[5]);
    }
    if (!std::isfinite(minX) || !std::isfinite(minY))
        return false;
    ElementList& warped = pass_.warped;
    photo->AddRef();
    warped[index].Reset(photo);
    photo->CreateMask(true);
    photo->x = static_cast<std::int32_t>(std::floor(minX));
    photo->y = static_cast<std::int32_t>(std::floor(minY));
    PasteIntoResult(photo, written);
    // The photo itself was pasted: its gain goes onto the result.
    ApplyGain(pass_.result, photo->GetRect(), GainOf(index));
    resolution_.Record(photo, DensityCode(index));
    return true;
}

bool CCompositor::LensDue(int index) const {
    return settings_.lensCompensation && index < static_cast<int>(build_.lensDue->size()) &&
           (*build_.lensDue)[index];
}

bool CCompositor::LensWarp(int index, const std::function<bool()>& progress) {
    const auto& sources = *build_.sources;
    CPanoElement* source = index < static_cast<int>(sources.size()) ? sources[index].Get() : nullptr;
    CPanoElement* target = Photo(index);
    if (!source || !target)
        return false;
    source->Reload();
    const bool ok = WarpElementToSphere(target, source, settings_.focalFactor, nullptr, progress);
    source->Unload();
    if (!ok) {
        target->Unload();
        return false;
    }
    (*build_.lensDue)[index] = 0;
    return true;
}

bool CCompositor::LensStep(int index) {
    if (!LensDue(index)) {
        context_.Advance(2);
        return true;
    }
    return LensWarp(index, [this] { return context_.Advance(1); });
}

bool CCompositor::PreparePhoto(int i, bool fullSize, const std::atomic<bool>* abort, PreparedPhoto& out) {
    CPanoElement* p = Photo(i);
    if (fullSize) {
        if (!abort) {
            if (!LensStep(i))
                return false;
        } else if (LensDue(i)) {
            if (!LensWarp(i, [&] {
                    ++out.steps;
                    return abort->load();
                }))
                return false;
        } else {
            out.steps += 2;
        }
        if (p)
            p->Reload();
    }
    const bool warpedOk = WarpElement(i);
    if (fullSize && p)
        p->Unload();
    // A photo that cannot be warped (no memory at full size) must not
    // silently go missing from the panorama.
    if (!warpedOk)
        return false;
    ElementList& warped = pass_.warped;
    if (i == settings_.userCropElement && warped[i])
        warped[i]->ClearMaskRect(&settings_.userCropRect);
    if (warped[i])
        warped[i]->GetSavedMask();
    if (fullSize && build_.preview && i < static_cast<int>(build_.preview->warped.size()) &&
        i < static_cast<int>(pass_.warped.size()) && i < static_cast<int>(build_.seams->size())) {
        RescaleSeams(i, out.coverage);
        out.rescaled = true;
    }
    out.ok = true;
    return true;
}

std::uint8_t CCompositor::DensityCode(int index) const {
    const auto& transforms = pass_.transforms;
    if (index < 0 || index >= static_cast<int>(transforms.size()))
        return CResolutionMap::Code(1.0);
    const auto* scales = build_.scales;
    const double scale =
        scales && index < static_cast<int>(scales->size()) && (*scales)[index] > 0 ? (*scales)[index] : 1.0;
    return CResolutionMap::Code(CResolutionMap::Density(transforms[index].data(), scale));
}

std::vector<char> CCompositor::PlacesSharingAnElement() const {
    // The photo and its working copy at one index are one photo's; the same
    // element at two indices (a ring's repeated photo) is not.
    const auto& nodes = pass_.group.Nodes();
    std::vector<std::pair<const void*, int>> seen;  // element, photo index
    std::vector<char> shares(nodes.size(), 0);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const int i = pass_.PlacedPhoto(k);
        for (const auto* list : {pass_.photos, build_.sources}) {
            if (i < 0 || i >= static_cast<int>(list->size()) || !(*list)[i])
                continue;
            for (const auto& [element, index] : seen)
                if (element == (*list)[i].Get() && index != i)
                    shares[k] = 1;
            seen.emplace_back((*list)[i].Get(), i);
        }
    }
    return shares;
}

namespace {

// Photos up to this size are prepared ahead and composited side by side.
constexpr std::size_t kSmallPhotoPixels = 600'000;
// Pyramid planes kept from one blend for the next.
constexpr std::size_t kKeptPlaneBytes = std::size_t{8} << 20;

}  // namespace

bool CCompositor::Compose() {
    // Photos, their lens and panorama warps and the exposure planes come and
    // go photo by photo at similar sizes.
    PlaneMemory::KeepFreedBlocks keepBlocks;
    const bool fullSize = pass_.fullSize;
    build_.composited->clear();
    const int levels = settings_.levels;
    const auto& nodes = pass_.group.Nodes();
    if (nodes.empty())
        return false;
    const int photoCount = static_cast<int>(pass_.photos->size());
    ElementList& warped = pass_.warped;
    warped.resize(photoCount);
    if (!resolution_.Reset(pass_.result))
        return false;
    if (!fullSize)
        MeasureGains();
    std::wstring marked;
    auto unmark = [&] {
        if (!marked.empty() && ui_)
            ui_->AddFile(marked, false);
        marked.clear();
    };
    auto mark = [&](CPanoElement* photo) {
        if (fullSize || !ui_ || !photo)
            return;
        marked = photo->GetFileName();
        ui_->AddFile(marked, true);
    };

    // While photos are composited, the next one is warped (and at full size
    // lens-warped and cut along its seams) on another thread: that work does
    // not read the result, and it fills the pool while the compositing runs
    // serial steps. Small photos are prepared further ahead and composited
    // side by side where their reach does not meet; large photos one ahead
    // and one at a time: more held photos would add to the peak.
    constexpr int kLanes = 2;
    std::size_t largestPhoto = 0;
    for (const auto& e : *pass_.photos)
        if (e)
            largestPhoto = std::max(largestPhoto, static_cast<std::size_t>(std::max(0, e->GetWidth())) *
                                                      static_cast<std::size_t>(std::max(0, e->GetHeight())));
    CLookAheadPipeline::Config config;
    config.count = nodes.size();
    config.ahead = Platform::ThreadPool::Shared().ThreadCount() > 1 && nodes.size() > 2;
    config.smallItems = largestPhoto <= kSmallPhotoPixels;
    // A photo whose element an earlier one also uses is prepared and
    // composited only once every earlier one is finished.
    config.barrier = PlacesSharingAnElement();
    // Each photo reads and writes the result only within its warped
    // rectangle widened by the exposure margin and the blend's padding, so
    // the order between photos whose reach does not meet changes no pixel.
    // Without a mask on the result the first paste makes one: one at a time.
    config.lanes = config.smallItems && pass_.result && pass_.result->GetMask() ? kLanes : 1;
    std::vector<PreparedPhoto> prepared(nodes.size());
    LaplacianPyramid::LevelFactory lanePlanes[kLanes];
    // The part of a photo's compositing that needs the result: seam cut,
    // exposure, blend and paste. step(n) counts progress; true cancels.
    auto composite = [&](int i, PreparedPhoto& prep, LaplacianPyramid::LevelFactory& planes,
                         const std::function<bool(int)>& step) {
        CPanoElement* result = pass_.result;
        if (fullSize) {
            if (prep.rescaled)
                KeepCutWithinCoverage(warped[i].Get(), prep.coverage, result);
            prep.coverage = std::vector<std::uint8_t>();
        } else {
            ComputeSeamMask(i);
        }
        // The seams looked only at pixel differences: a much finer photo's
        // pixels stay, a much coarser one's are taken over where both show
        // the same.
        const std::uint8_t density = DensityCode(i);
        resolution_.Apply(warped[i].Get(), density, result, settings_.previewScale);
        // Pixels beyond the result's end rise in full only at full size: the
        // preview's result is what every later photo's seam is found
        // against, and a change of its border tones moves seams far from it.
        FeatherCutMask(warped[i].Get(), result, 2 << levels, fullSize);
        bool compose = true;
        if (settings_.ring360 && i < static_cast<int>(build_.seams->size())) {
            std::int32_t sides = 0;
            for (std::int32_t side : {SEAM_LEFT, SEAM_RIGHT, SEAM_TOP, SEAM_BOTTOM})
                if (!(*build_.seams)[i][side].points.empty())
                    sides |= side;
            sides &= settings_.wideStrip ? (SEAM_TOP | SEAM_BOTTOM) : (SEAM_LEFT | SEAM_RIGHT);
            if (sides)
                compose = false;
        }
        if (compose)
            BalanceExposure(i);
        if (step(1))
            return false;
        // The pyramid planes come from the heap and the blender's own pool.
        keepBlocks.GiveBackKept();
        LaplacianBlender blender(&planes);
        if (compose) {
            Rect blended;
            if (settings_.laplacianBlending) {
                if (blender.Blend(levels, warped[i].Get(), result))
                    blended = blender.GetOverlapRect();
            }
            ::CompositeOver(result, warped[i].Get(), blended, nullptr);
            // Only within the photo's rectangle: photos composited side by
            // side are further apart than a cell.
            resolution_.Record(warped[i].Get(), density);
        }
        if (fullSize) {
            warped[i].Reset();
        }
        if (compose && settings_.laplacianBlending)
            blender.WriteResult(result);
        planes.Trim(kKeptPlaneBytes);
        return !(step(levels - 1) || step(1));
    };
    auto reachOf = [&](int i) {
        CPanoElement* e = warped[i].Get();
        if (!e)
            return Rect();
        const Rect r = e->GetRect();
        const std::int64_t pad = (std::int64_t{1} << std::min(levels, 30)) + 2;
        const std::int64_t margin = std::max<std::int64_t>(std::max(r.Width(), r.Height()) / 4 + 2, pad);
        const auto widen = [&](std::int64_t v, std::int64_t by) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(
                v + by, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
        };
        return Rect(widen(r.left, -margin), widen(r.top, -margin), widen(r.right, margin),
                    widen(r.bottom, margin));
    };
    const auto photoAt = [&](std::size_t k) { return pass_.PlacedPhoto(k); };
    const auto placeable = [&](std::size_t k) {
        const int i = photoAt(k);
        return i >= 0 && i < photoCount;
    };

    CLookAheadPipeline::Hooks hooks;
    hooks.placeable = placeable;
    hooks.prepare = [&](std::size_t k, const std::atomic<bool>* abort) {
        return PreparePhoto(photoAt(k), fullSize, abort, prepared[k]);
    };
    hooks.preparedOk = [&](std::size_t k) { return prepared[k].ok; };
    hooks.heldBytes = [&](std::size_t k) {
        const CPanoElement* e = warped[photoAt(k)].Get();
        return e ? 5 * static_cast<std::size_t>(e->GetWidth()) * static_cast<std::size_t>(e->GetHeight())
                 : std::size_t{0};
    };
    hooks.reach = [&](std::size_t k) { return reachOf(photoAt(k)); };
    hooks.begin = [&](std::size_t k) {
        mark(Photo(photoAt(k)));
        const PreparedPhoto& prep = prepared[k];
        if (prep.steps != 0 && context_.Advance(prep.steps))
            return false;
        if (!prep.ok || context_.Advance(1)) {
            unmark();
            return false;
        }
        return true;
    };
    hooks.release = unmark;
    hooks.finish = [&](std::size_t k, int lane, const std::function<bool(int)>& step) {
        return composite(photoAt(k), prepared[k], lanePlanes[lane], step);
    };
    hooks.collected = [&](std::size_t k) { build_.composited->push_back(photoAt(k)); };
    hooks.advance = [&](int steps) { return context_.Advance(steps); };
    CLookAheadPipeline pipeline(std::move(config), std::move(hooks));
    pipeline.Start();

    // The reference is placed while the next photo is prepared.
    const int r = nodes.front()->imageIndex;
    CPanoElement* photo = Photo(r);
    if (fullSize) {
        if (!LensStep(r))
            return false;
        if (photo)
            photo->Reload();
        // A reference photo that cannot be read back must fail the render,
        // not leave a hole in it.
        if (!photo || !photo->IsValid())
            return false;
    }
    mark(photo);
    Rect written;
    const bool placed = PlaceFirstElement(r, photo, &written);
    if (fullSize) {
        if (photo)
            photo->Unload();
        warped[r].Reset();
    }
    unmark();
    if (!placed)
        return false;
    const int increment = ((photoCount - static_cast<int>(nodes.size())) + 1) * (levels + 2);
    if (increment != 0) {
        if (context_.Advance(increment))
            return false;
    }
    build_.composited->push_back(r);
    return pipeline.Run();
}
