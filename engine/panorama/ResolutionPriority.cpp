// Resolution priority of the planar compositing (see ResolutionPriority.h).

#include "ResolutionPriority.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "ThreadPool.h"

using OrvexBase::Rect;

namespace {

// Codes per doubling of the area density: a step is about 2 % linear.
constexpr double kStepsPerOctave = 16.0;
constexpr int kMidCode = 128;

// The least code difference that means much finer: the linear ratio squared
// (area), in steps, rounded up past the quantization.
int MuchFinerSteps() {
    static const int steps = static_cast<int>(
        std::floor(kStepsPerOctave * std::log2(CResolutionMap::kMuchFiner * CResolutionMap::kMuchFiner)) + 1);
    return steps;
}

// Rows [top, bottom) side by side when there are enough samples.
template <class Body>
void ForRows(int top, int bottom, std::size_t perRow, Body body) {
    if (bottom <= top)
        return;
    constexpr std::size_t kChunkSamples = 1 << 15;
    perRow = std::max<std::size_t>(perRow, 1);
    if (static_cast<std::size_t>(bottom - top) * perRow < 2 * kChunkSamples) {
        for (int y = top; y < bottom; ++y)
            body(y);
        return;
    }
    Platform::ParallelFor(
        static_cast<std::size_t>(top), static_cast<std::size_t>(bottom),
        [&](std::size_t b, std::size_t e) {
            for (std::size_t y = b; y < e; ++y)
                body(static_cast<int>(y));
        },
        std::max<std::size_t>(1, kChunkSamples / perRow));
}

}  // namespace

double CResolutionMap::Density(const double transform[9], double scale) {
    return std::fabs(transform[0] * transform[4] - transform[1] * transform[3]) * scale * scale;
}

std::uint8_t CResolutionMap::Code(double density) {
    if (!(density > 0) || !std::isfinite(density))
        return kMidCode;
    const double code = kMidCode + std::round(kStepsPerOctave * std::log2(density));
    return static_cast<std::uint8_t>(std::clamp(code, 1.0, 255.0));
}

bool CResolutionMap::Reset(const CPanoElement* result) {
    cells_.clear();
    left_ = top_ = right_ = bottom_ = columns_ = rows_ = 0;
    if (!result || !result->IsValid())
        return true;
    const Rect r = result->GetRect();
    if (r.Width() <= 0 || r.Height() <= 0)
        return true;
    const int columns = (r.Width() + kCell - 1) / kCell, rows = (r.Height() + kCell - 1) / kCell;
    try {
        cells_.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    left_ = r.left;
    top_ = r.top;
    right_ = r.right;
    bottom_ = r.bottom;
    columns_ = columns;
    rows_ = rows;
    return true;
}

std::uint8_t CResolutionMap::At(int x, int y) const {
    if (x < left_ || x >= right_ || y < top_ || y >= bottom_)
        return 0;
    return cells_[static_cast<std::size_t>((y - top_) / kCell) * columns_ + (x - left_) / kCell];
}

void CResolutionMap::Record(const CPanoElement* warped, std::uint8_t code) {
    if (cells_.empty() || !warped || !warped->IsValid() || code == 0)
        return;
    const Rect hit = warped->GetRect().Intersect(Rect(left_, top_, right_, bottom_));
    if (hit.Width() <= 0 || hit.Height() <= 0)
        return;
    // Cells touched by the photo; pixels of a cell outside the photo count
    // as not drawn, pixels outside the result not at all.
    const int c0 = (hit.left - left_) / kCell, c1 = (hit.right - 1 - left_) / kCell + 1;
    const int r0 = (hit.top - top_) / kCell, r1 = (hit.bottom - 1 - top_) / kCell + 1;
    const std::uint8_t* mask = const_cast<CPanoElement*>(warped)->GetMask();
    const std::size_t stride = static_cast<std::size_t>(warped->GetMaskStride());
    ForRows(r0, r1, static_cast<std::size_t>(hit.Width()) * kCell, [&](int row) {
        const int cy0 = top_ + row * kCell, cy1 = std::min(cy0 + kCell, bottom_);
        const int y0 = std::max(cy0, hit.top), y1 = std::min(cy1, hit.bottom);
        std::vector<unsigned> sums(static_cast<std::size_t>(c1 - c0), 0);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* m = mask ? mask + static_cast<std::size_t>(y - warped->y) * stride : nullptr;
            for (int x = hit.left; x < hit.right; ++x)
                sums[(x - left_) / kCell - c0] += m ? m[x - warped->x] : 255u;
        }
        std::uint8_t* out = cells_.data() + static_cast<std::size_t>(row) * columns_;
        for (int c = c0; c < c1; ++c) {
            const int cx0 = left_ + c * kCell, cx1 = std::min(cx0 + kCell, right_);
            const unsigned pixels = static_cast<unsigned>((cx1 - cx0) * (cy1 - cy0));
            if (sums[c - c0] >= 128u * pixels)
                out[c] = code;
        }
    });
}

void CResolutionMap::Apply(CPanoElement* warped, std::uint8_t code, const CPanoElement* result) const {
    if (cells_.empty() || !warped || !warped->IsValid() || !warped->GetMask() || !result || code == 0)
        return;
    const Rect hit =
        warped->GetRect().Intersect(Rect(left_, top_, right_, bottom_)).Intersect(result->GetRect());
    if (hit.Width() <= 0 || hit.Height() <= 0)
        return;
    const int steps = MuchFinerSteps();
    std::uint8_t* mask = warped->GetMask();
    const std::uint8_t* coverage = warped->GetSavedMaskIfAny();
    const std::size_t stride = static_cast<std::size_t>(warped->GetMaskStride());
    const std::uint8_t* resultMask = const_cast<CPanoElement*>(result)->GetMask();
    const std::size_t resultStride = resultMask ? static_cast<std::size_t>(result->GetMaskStride()) : 0;
    ForRows(hit.top, hit.bottom, static_cast<std::size_t>(hit.Width()), [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y - warped->y) * stride;
        std::uint8_t* m = mask + row;
        const std::uint8_t* c = coverage ? coverage + row : nullptr;
        const std::uint8_t* rm =
            resultMask ? resultMask + static_cast<std::size_t>(y - result->y) * resultStride : nullptr;
        const std::uint8_t* cells = cells_.data() + static_cast<std::size_t>((y - top_) / kCell) * columns_;
        for (int x = hit.left; x < hit.right; ++x) {
            const int drawer = cells[(x - left_) / kCell];
            if (drawer == 0)
                continue;
            const unsigned covered = rm ? rm[x - result->x] : 255u;
            const int finer = drawer - code;
            const int i = x - warped->x;
            if (finer >= steps) {
                // Only where the result shows fully: no pixel turns thinner.
                if (covered == 255)
                    m[i] = 0;
            } else if (-finer >= steps && c && covered != 0) {
                m[i] = c[i];
            }
        }
    });
}
