// Resolution priority of the planar compositing (see ResolutionPriority.h).

#include "ResolutionPriority.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "RowsSideBySide.h"
#include "Warp.h"

using OrvexBase::Rect;

namespace {

// Codes per doubling of the area density: a step is about 2 % linear.
constexpr double kStepsPerOctave = 16.0;
// The code a density of exactly 1 gets, and the fallback for a density that is zero, negative, NaN
// or infinite; each step of 16 per doubling moves away from it, e.g. density 4 gives 128 + 32 =
// 160 and 0.25 gives 96.
constexpr int kMidCode = 128;
// A photo takes over from a much coarser one only where the two show the
// same thing: their mean grey levels over the cells within kAgreeRadius (at
// the preview's scale) at most kAgreeLevels apart.
constexpr int kAgreeRadius = 2;
// Compared with the absolute difference of two mean grey levels over the agreement window; e.g.
// means 120 and 100 differ by 20, so the photo does not take over there.
constexpr double kAgreeLevels = 12.0;

// The least code difference that means much finer: the linear ratio squared
// (area), in steps, rounded up past the quantization.
int MuchFinerSteps() {
    // Worked through: log2(1.75 * 1.75) is about 1.615, times 16 is about 25.8, floored to 25 plus
    // one, so 26 codes apart mark much finer.
    static const int steps = static_cast<int>(
        std::floor(kStepsPerOctave * std::log2(CResolutionMap::kMuchFiner * CResolutionMap::kMuchFiner)) + 1);
    return steps;
}

}  // namespace

double CResolutionMap::Density(const double transform[9], double scale) {
    // The determinant of the affine 2x2 part is the area factor from result to photo pixels; e.g.
    // a transform scaling both axes by 2 gives 4 photo pixels per result pixel, and scale
    // multiplies each axis, hence squared.
    return std::fabs(transform[0] * transform[4] - transform[1] * transform[3]) * scale * scale;
}

std::uint8_t CResolutionMap::Code(double density) {
    if (!(density > 0) || !std::isfinite(density))
        return kMidCode;
    // Rounding to whole steps is the quantization that the much-finer threshold steps past.
    const double code = kMidCode + std::round(kStepsPerOctave * std::log2(density));
    // The clamp keeps 0 free, since 0 means no photo drew the cell; densities past either end
    // saturate at 1 or 255.
    return static_cast<std::uint8_t>(std::clamp(code, 1.0, 255.0));
}

bool CResolutionMap::Reset(const CPanoElement* result) {
    // Cleared first so that any early return leaves an empty map, on which Record and Apply do
    // nothing.
    cells_.clear();
    left_ = top_ = right_ = bottom_ = columns_ = 0;
    if (!result || !result->IsValid())
        return true;
    const Rect r = result->GetRect();
    if (r.Width() <= 0 || r.Height() <= 0)
        return true;
    // Rounded up so a partial cell covers the last pixels; e.g. width 10 with 4-pixel cells gives
    // 3 columns, the last 2 pixels wide.
    const int columns = (r.Width() + kCell - 1) / kCell, rows = (r.Height() + kCell - 1) / kCell;
    try {
        cells_.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    } catch (const std::bad_alloc&) {
        // On allocation failure the map is left empty, with all bounds zero.
        return false;
    }
    left_ = r.left;
    top_ = r.top;
    right_ = r.right;
    bottom_ = r.bottom;
    columns_ = columns;
    return true;
}

void CResolutionMap::Record(const CPanoElement* warped, std::uint8_t code) {
    if (cells_.empty() || !warped || !warped->IsValid() || code == 0)
        return;
    // Only the part of the photo inside the result's bounds can set cells.
    const Rect hit = warped->GetRect().Intersect(Rect(left_, top_, right_, bottom_));
    if (hit.Width() <= 0 || hit.Height() <= 0)
        return;
    // Cells touched by the photo; pixels of a cell outside the photo count
    // as not drawn, pixels outside the result not at all.
    const int c0 = (hit.left - left_) / kCell, c1 = (hit.right - 1 - left_) / kCell + 1;
    const int r0 = (hit.top - top_) / kCell, r1 = (hit.bottom - 1 - top_) / kCell + 1;
    // The mask is only read here; a null mask counts every pixel of the photo as fully drawn.
    const std::uint8_t* mask = const_cast<CPanoElement*>(warped)->GetMask();
    const std::size_t stride = static_cast<std::size_t>(warped->GetMaskStride());
    // Each call handles one cell row, with its own sums, and writes only that row of cells_.
    ForRowsSideBySide(r0, r1, hit.Width() * kCell, [&](int row) {
        // The last cell row is clipped to the result's bottom, so its pixel count matches what
        // exists.
        const int cy0 = top_ + row * kCell, cy1 = std::min(cy0 + kCell, bottom_);
        const int y0 = std::max(cy0, hit.top), y1 = std::min(cy1, hit.bottom);
        std::vector<unsigned> sums(static_cast<std::size_t>(c1 - c0), 0);
        for (int y = y0; y < y1; ++y) {
            // Mask rows and columns are taken relative to the photo's own origin, not the
            // result's.
            const std::uint8_t* m = mask ? mask + static_cast<std::size_t>(y - warped->y) * stride : nullptr;
            for (int x = hit.left; x < hit.right; ++x)
                sums[(x - left_) / kCell - c0] += m ? m[x - warped->x] : 255u;
        }
        std::uint8_t* out = cells_.data() + static_cast<std::size_t>(row) * columns_;
        for (int c = c0; c < c1; ++c) {
            const int cx0 = left_ + c * kCell, cx1 = std::min(cx0 + kCell, right_);
            // The divisor is the cell's whole area within the result, so cell pixels the photo
            // misses add 0 to the sum and lower the mean.
            const unsigned pixels = static_cast<unsigned>((cx1 - cx0) * (cy1 - cy0));
            // A sum of at least 128 per pixel is a mean mask of at least half; otherwise the cell
            // keeps its earlier code.
            if (sums[c - c0] >= 128u * pixels)
                out[c] = code;
        }
    });
}

void CResolutionMap::Apply(CPanoElement* warped, std::uint8_t code, CPanoElement* result,
                           double windowScale) const {
    // The grey comparison reads 3 bytes per pixel and the mask is rewritten, so both images must
    // be 24-bit and the photo must have a mask.
    if (cells_.empty() || !warped || !warped->IsValid() || warped->GetBpp() != 24 || !warped->GetMask() ||
        !result || !result->IsValid() || result->GetBpp() != 24 || code == 0)
        return;
    const Rect hit =
        warped->GetRect().Intersect(Rect(left_, top_, right_, bottom_)).Intersect(result->GetRect());
    if (hit.Width() <= 0 || hit.Height() <= 0)
        return;
    const int steps = MuchFinerSteps();
    const int c0 = (hit.left - left_) / kCell, c1 = (hit.right - 1 - left_) / kCell + 1;
    const int r0 = (hit.top - top_) / kCell, r1 = (hit.bottom - 1 - top_) / kCell + 1;
    const int cw = c1 - c0, ch = r1 - r0;
    // Nothing to do unless a much finer or much coarser photo drew here.
    bool finerDrew = false, coarserDrew = false;
    // A first pass over the cells only decides whether either rule can apply, so the costlier work
    // is skipped when no drawer differs by 26 or more codes.
    for (int r = r0; r < r1; ++r) {
        const std::uint8_t* cells = cells_.data() + static_cast<std::size_t>(r) * columns_;
        for (int c = c0; c < c1; ++c)
            if (cells[c] != 0) {
                finerDrew = finerDrew || int(cells[c]) - int(code) >= steps;
                coarserDrew = coarserDrew || int(code) - int(cells[c]) >= steps;
            }
    }
    if (!finerDrew && !coarserDrew)
        return;

    // The mask is changed in place; the saved mask, when present, is the photo's coverage before
    // the seam cut.
    std::uint8_t* mask = warped->GetMask();
    const std::uint8_t* coverage = warped->GetSavedMaskIfAny();
    const std::size_t stride = static_cast<std::size_t>(warped->GetMaskStride());
    const std::uint8_t* resultMask = result->GetMask();
    const std::size_t resultStride = resultMask ? static_cast<std::size_t>(result->GetMaskStride()) : 0;
    auto resultCovered = [&](int x, int y) -> unsigned {
        return resultMask
                   ? resultMask[static_cast<std::size_t>(y - result->y) * resultStride + (x - result->x)]
                   : 255u;
    };

    // Per cell: the photo's and the result's grey sums where both cover
    // fully.
    const std::size_t cellCount = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    // Sums are needed only for taking over, so without a much coarser drawer the vectors stay
    // empty.
    std::vector<std::uint32_t> photoSum(coarserDrew ? cellCount : 0, 0), resultSum(photoSum.size(), 0),
        both(photoSum.size(), 0);
    if (coarserDrew)
        ForRowsSideBySide(r0, r1, hit.Width() * kCell, [&](int row) {
            const int y0 = std::max(top_ + row * kCell, hit.top),
                      y1 = std::min(top_ + (row + 1) * kCell, hit.bottom);
            const std::size_t base = static_cast<std::size_t>(row - r0) * cw;
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* cov =
                    (coverage ? coverage : mask) + static_cast<std::size_t>(y - warped->y) * stride;
                const std::uint8_t* pp =
                    warped->GetBits() + static_cast<std::size_t>(y - warped->y) * warped->GetStride();
                const std::uint8_t* rp =
                    result->GetBits() + static_cast<std::size_t>(y - result->y) * result->GetStride();
                for (int x = hit.left; x < hit.right; ++x) {
                    const int i = x - warped->x;
                    // Only pixels that both the photo and the result cover fully enter the sums,
                    // so feathered edges do not bias the means.
                    if (cov[i] != 255 || resultCovered(x, y) != 255)
                        continue;
                    const std::size_t cell = base + static_cast<std::size_t>((x - left_) / kCell - c0);
                    photoSum[cell] += GreyLevel(pp + 3 * i);
                    resultSum[cell] += GreyLevel(rp + 3 * (x - result->x));
                    ++both[cell];
                }
            }
        });
    // Mean grey levels over a window of cells around each: blur and a few
    // pixels of misplacement keep them, a near branch against the far sky
    // or a passer-by does not.
    std::vector<char> agrees(cellCount, 0);
    if (coarserDrew) {
        // One extra row and column of zeros lets box read any window without bounds checks.
        const int w1 = cw + 1;
        const std::size_t planeSize = static_cast<std::size_t>(w1) * static_cast<std::size_t>(ch + 1);
        std::vector<std::uint64_t> sums[3];  // prefix sums of: pixels, photo grey, result grey
        for (auto& v : sums)
            v.assign(planeSize, 0);
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                const std::size_t cell = static_cast<std::size_t>(r) * cw + c;
                const std::uint64_t sample[3] = {both[cell], photoSum[cell], resultSum[cell]};
                const std::size_t at = static_cast<std::size_t>(r + 1) * w1 + (c + 1);
                const std::size_t up = static_cast<std::size_t>(r) * w1 + (c + 1);
                for (int k = 0; k < 3; ++k)
                    sums[k][at] = sample[k] + sums[k][at - 1] + sums[k][up] - sums[k][up - 1];
            }
        auto box = [&](int k, int ra, int ca, int rb, int cb) {
            const std::vector<std::uint64_t>& v = sums[k];
            return v[static_cast<std::size_t>(rb) * w1 + cb] - v[static_cast<std::size_t>(ra) * w1 + cb] -
                   v[static_cast<std::size_t>(rb) * w1 + ca] + v[static_cast<std::size_t>(ra) * w1 + ca];
        };
        // The window is scaled to the pass; e.g. windowScale 4 gives a radius of 8 cells, and the
        // clamp keeps at least 1 and at most 256.
        const int radius = std::clamp(static_cast<int>(std::lround(kAgreeRadius * windowScale)), 1, 256);
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                // Windows are clipped at the hit's edges rather than padded.
                const int ra = std::max(0, r - radius), rb = std::min(ch, r + radius + 1);
                const int ca = std::max(0, c - radius), cb = std::min(cw, c + radius + 1);
                const std::uint64_t n = box(0, ra, ca, rb, cb);
                // With no commonly covered pixel in the window, the cell stays not agreeing and
                // the photo cannot take over there.
                if (n == 0)
                    continue;
                const double difference =
                    (double(box(1, ra, ca, rb, cb)) - double(box(2, ra, ca, rb, cb))) / double(n);
                agrees[static_cast<std::size_t>(r) * cw + c] = std::fabs(difference) <= kAgreeLevels;
            }
    }

    // The second pass works pixel by pixel but decides per cell, from the drawer's code and the
    // cell's agreement.
    ForRowsSideBySide(hit.top, hit.bottom, hit.Width(), [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y - warped->y) * stride;
        std::uint8_t* m = mask + row;
        const std::uint8_t* c = coverage ? coverage + row : nullptr;
        const int cellRow = (y - top_) / kCell;
        const std::uint8_t* cells = cells_.data() + static_cast<std::size_t>(cellRow) * columns_;
        const char* agree = agrees.data() + static_cast<std::size_t>(cellRow - r0) * cw;
        for (int x = hit.left; x < hit.right; ++x) {
            const int cell = (x - left_) / kCell;
            const int drawer = cells[cell];
            // Cells that no photo drew are left to the seam.
            if (drawer == 0)
                continue;
            const unsigned covered = resultCovered(x, y);
            // Positive when the earlier drawer is finer; e.g. drawer 160 against code 128 is 32,
            // at least 26, so the photo gives way.
            const int finer = drawer - code;
            const int i = x - warped->x;
            if (finer >= steps) {
                // Only where the result shows fully: no pixel turns thinner.
                if (covered == 255)
                    m[i] = 0;
            } else if (-finer >= steps && c && covered != 0 && agree[cell - c0]) {
                // The seam's cut is undone here, so the photo's own coverage, feathered edges
                // included, decides the pixel again.
                m[i] = c[i];
            }
        }
    });
}
