#include "Exposure.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CpuFeatures.h"
#include "ExposureGains.h"
#include "Gaussian.h"
#include "Smoothing.h"
#include "ThreadPool.h"
#include "Warp.h"

using OrvexBase::Rect;
using OrvexBase::RefPtr;

namespace {

Rect Overlap(const Rect& a, const Rect& b) {
    return Rect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
}

bool Is24Bit(CPanoElement* e) {
    return e && e->IsValid() && e->GetBpp() == 24;
}

std::uint8_t* PixelAt(CPanoElement* e, int x, int y) {
    return e->GetBits() + static_cast<std::size_t>(y - e->y) * e->GetStride() +
           3 * static_cast<std::size_t>(x - e->x);
}

const std::uint8_t* MaskRow(CPanoElement* e, int y) {
    const std::uint8_t* m = e->GetMask();
    return m ? m + static_cast<std::size_t>(y - e->y) * e->GetMaskStride() : nullptr;
}

std::uint8_t Clamp255(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

void ParallelRows(int top, int bottom, const std::function<void(int)>& row) {
    if (bottom <= top)
        return;
    Platform::ParallelFor(
        static_cast<std::size_t>(top), static_cast<std::size_t>(bottom),
        [&](std::size_t b, std::size_t e) {
            for (std::size_t y = b; y < e; ++y)
                row(static_cast<int>(y));
        },
        16);
}

// t = clamp(t + sign * ((c - base) / 2)) over n bytes, the division
// truncating towards zero; a lift takes a byte below kBurnt at most three
// quarters of the way there. The photos' difference is measured mostly in
// their middle levels; lifted by all of it, what a darker frame holds just
// below white (an ice floe its gain held there) went flat white where that
// frame draws it. With SSE2 sixteen bytes at once in 16-bit lanes.
void CorrectLine(std::uint8_t* t, const std::uint8_t* c, int n, int base, int sign) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), vbase = _mm_set1_epi16(static_cast<short>(base));
    const __m128i burnt = _mm_set1_epi16(ExposureGains::kBurnt);
    auto half = [&](__m128i v) {
        const __m128i diff = _mm_sub_epi16(v, vbase);
        // Negative differences round up: add their sign bit before the shift.
        return _mm_srai_epi16(_mm_add_epi16(diff, _mm_srli_epi16(diff, 15)), 1);
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i vt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i clo = half(_mm_unpacklo_epi8(vc, zero)), chi = half(_mm_unpackhi_epi8(vc, zero));
        const __m128i tlo = _mm_unpacklo_epi8(vt, zero), thi = _mm_unpackhi_epi8(vt, zero);
        // t + step, a lift at most 3 / 4 of the gap to kBurnt.
        auto held = [&](__m128i t, __m128i step) {
            const __m128i gap = _mm_max_epi16(_mm_sub_epi16(burnt, t), zero);
            const __m128i room = _mm_srai_epi16(_mm_add_epi16(gap, _mm_add_epi16(gap, gap)), 2);
            return _mm_add_epi16(t, _mm_min_epi16(step, _mm_max_epi16(room, _mm_min_epi16(step, zero))));
        };
        const __m128i lo = held(tlo, sign < 0 ? _mm_sub_epi16(zero, clo) : clo);
        const __m128i hi = held(thi, sign < 0 ? _mm_sub_epi16(zero, chi) : chi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) {
        const int step = sign * ((c[i] - base) / 2);
        const int room = std::max(0, 3 * (ExposureGains::kBurnt - t[i]) / 4);
        t[i] = Clamp255(t[i] + (step > 0 ? std::min(step, room) : step));
    }
}

// Per pixel x0 .. x0 + n - 1 of row y: 255 where its photo position under
// m, each coordinate taken as trunc(value + 0.5), lies in pr, else 0.
void MarkInsidePhotoScalar(const double m[9], int y, int x0, int n, const Rect& pr, std::uint8_t* out) {
    for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        const double xs = std::trunc(m[0] * x + m[1] * y + m[2] + 0.5);
        const double ys = std::trunc(m[3] * x + m[4] * y + m[5] + 0.5);
        out[i] = xs >= pr.left && xs < pr.right && ys >= pr.top && ys < pr.bottom ? 255 : 0;
    }
}

#if defined(__x86_64__)
const bool kHaveAvx = CpuUsesAvx();

// The same, four pixels at a time: the same products and sums per lane, and
// rounding towards zero is trunc.
__attribute__((target("avx"))) void MarkInsidePhotoAvx(const double m[9], int y, int x0, int n,
                                                       const Rect& pr, std::uint8_t* out) {
    const __m256d m0 = _mm256_set1_pd(m[0]), m3 = _mm256_set1_pd(m[3]);
    const __m256d m1y = _mm256_set1_pd(m[1] * y), m4y = _mm256_set1_pd(m[4] * y);
    const __m256d m2 = _mm256_set1_pd(m[2]), m5 = _mm256_set1_pd(m[5]), half = _mm256_set1_pd(0.5);
    const __m256d left = _mm256_set1_pd(pr.left), right = _mm256_set1_pd(pr.right);
    const __m256d top = _mm256_set1_pd(pr.top), bottom = _mm256_set1_pd(pr.bottom);
    const __m256d step = _mm256_set_pd(3, 2, 1, 0);
    constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x0 + i)), step);
        const __m256d xs = _mm256_round_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m0, x), m1y), m2), half), kTrunc);
        const __m256d ys = _mm256_round_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m3, x), m4y), m5), half), kTrunc);
        const __m256d in = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(xs, left, _CMP_GE_OQ), _mm256_cmp_pd(xs, right, _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(ys, top, _CMP_GE_OQ), _mm256_cmp_pd(ys, bottom, _CMP_LT_OQ)));
        const int bits = _mm256_movemask_pd(in);
        for (int k = 0; k < 4; ++k)
            out[i + k] = bits >> k & 1 ? 255 : 0;
    }
    MarkInsidePhotoScalar(m, y, x0 + i, n - i, pr, out + i);
}
#endif

void MarkInsidePhoto(const double m[9], int y, int x0, int n, const Rect& pr, std::uint8_t* out) {
#if defined(__x86_64__)
    if (kHaveAvx) {
        MarkInsidePhotoAvx(m, y, x0, n, pr, out);
        return;
    }
#endif
    MarkInsidePhotoScalar(m, y, x0, n, pr, out);
}

// Differences that stray from the typical one by up to the reach weigh less
// and less, past it nothing. The spread of the differences in the sky, in
// water, on an evenly lit wall is a few levels about their block's median;
// between a branch and the sky, a hill and the sky, fifty and more.
constexpr int kLeastReach = 24, kMostReach = 48;
// A difference that strays more than this from the overlap's median is
// taken for one of the things shown, not of the exposures: such a pixel is
// not measured.
constexpr int kMostDifference = 48;
// The blocks' side, in the correction's sigmas: an exposure difference
// changes over more, a branch or a rooftop fills less.
constexpr double kBlocksPerSigma = 2.0;
// Rows measured per block: enough for its median.
constexpr int kRowsPerBlock = 32;
// The most blocks an overlap is measured in (their histograms 24 MB).
constexpr std::int64_t kMostBlocks = 4096;

// How far a pixel's difference lies from the typical difference around it
// decides whether it speaks for the exposure. Where the photos show
// different things (a branch of a near tree against the far sky, a landmark
// that one photo places beside the other's), the difference is that of the
// things, often half the range and more, and smoothed into the correction it
// paints a blurred shade of them onto both photos: a dark cloud in the sky, a
// light veil over a peak. An exposure difference changes only slowly across
// the overlap (a lens's shading, a neighbour of another exposure under part
// of it), so the typical difference is taken in blocks of the overlap, by
// their median, which what a few things show does not move, and read between
// the blocks' centres bilinearly.
class TypicalDifference {
public:
    static constexpr int kFull = 256;

    // Measures the blocks of `block` pixels over the overlap.
    template <class Rows>
    bool Measure(const Rect& overlap, int block, Rows rowsOf);

    // Per pixel of row y of the overlap with its differences d (three a
    // pixel, -128 .. 127) and weights: the weights scaled by how well each
    // difference fits the typical one, out of kFull: the biweight
    // (1 - (e / reach)^2)^2 of the channel that strays most.
    void Weigh(int y, const int* d, const std::uint8_t* weights, std::uint8_t* out) const;

private:
    // The typical differences at row y, per block column.
    void CentreRow(int y, double* out) const;
    // The typical difference of channel k at overlap column i, from its row.
    double Centre(const double* row, int i, int k) const {
        const double* left = row + 3 * columnBlock_[static_cast<std::size_t>(i)];
        const double* right = columns_ < 2 ? left : left + 3;
        return left[k] + (right[k] - left[k]) * columnFraction_[static_cast<std::size_t>(i)];
    }

    Rect overlap_;
    int block_ = 1, columns_ = 0, rows_ = 0;
    std::vector<double> median_;          // per block, three channels
    std::vector<int> columnBlock_;        // per overlap column: the block column left of it
    std::vector<double> columnFraction_;  // and the weight of the one to its right
    std::uint16_t table_[256] = {};
    int overall_[3] = {0, 0, 0};  // the overlap's median difference

    // Whether a difference (biased by `bias`) lies too far from the
    // overlap's median to be one of exposure.
    template <class T>
    bool Far(const T* d, int bias) const {
        for (int k = 0; k < 3; ++k)
            if (std::abs(static_cast<int>(d[k]) - bias - overall_[k]) > kMostDifference)
                return true;
        return false;
    }
};

void TypicalDifference::CentreRow(int y, double* out) const {
    const double at = (y - overlap_.top + 0.5) / block_ - 0.5;
    const int j = std::clamp(static_cast<int>(std::floor(at)), 0, std::max(0, rows_ - 2));
    const double fy = rows_ < 2 ? 0.0 : std::clamp(at - j, 0.0, 1.0);
    const double* upper = median_.data() + 3 * static_cast<std::size_t>(j) * columns_;
    const double* lower = rows_ < 2 ? upper : upper + 3 * static_cast<std::size_t>(columns_);
    for (int i = 0; i < 3 * columns_; ++i)
        out[i] = upper[i] + (lower[i] - upper[i]) * fy;
}

void TypicalDifference::Weigh(int y, const int* d, const std::uint8_t* weights, std::uint8_t* out) const {
    thread_local std::vector<double> centres;
    centres.resize(3 * static_cast<std::size_t>(columns_));
    CentreRow(y, centres.data());
    for (int i = 0; i < overlap_.Width(); ++i) {
        out[i] = 0;
        if (weights[i] == 0)
            continue;
        int e = 0;
        for (int k = 0; k < 3; ++k) {
            e = std::max(e, static_cast<int>(std::abs(d[3 * i + k] - Centre(centres.data(), i, k)) + 0.5));
        }
        if (Far(d + 3 * i, 0))
            e = 255;
        out[i] = static_cast<std::uint8_t>(weights[i] * table_[std::min(e, 255)] / kFull);
    }
}

template <class Rows>
bool TypicalDifference::Measure(const Rect& overlap, int block, Rows rowsOf) {
    overlap_ = overlap;
    block_ = std::max(1, block);
    const int ow = overlap.Width(), oh = overlap.Height();
    // An overlap too thin to smooth asks for blocks of a pixel, each with
    // histograms of its own (6 KB): 15 x 3000 pixels took 276 MB. The blocks
    // grow until they are few enough, which wider overlaps' blocks are.
    const auto count = [&](int side) {
        return static_cast<std::int64_t>((ow + side - 1) / side) * ((oh + side - 1) / side);
    };
    while (count(block_) > kMostBlocks)
        ++block_;
    columns_ = (ow + block_ - 1) / block_;
    rows_ = (oh + block_ - 1) / block_;
    const int step = std::max(1, block_ / kRowsPerBlock);
    std::vector<int> sampled;
    for (int y = overlap.top + step / 2; y < overlap.bottom; y += step)
        sampled.push_back(y);
    // The sampled rows' differences (biased by 128) and weights.
    const std::size_t n = sampled.size();
    std::vector<std::uint8_t> diff(3 * static_cast<std::size_t>(ow) * n),
        weight(static_cast<std::size_t>(ow) * n);
    ParallelRows(0, static_cast<int>(n), [&](int r) {
        const std::uint8_t* pa = nullptr;
        const std::uint8_t* pb = nullptr;
        std::uint8_t* wr = weight.data() + static_cast<std::size_t>(r) * ow;
        rowsOf(sampled[static_cast<std::size_t>(r)], wr, &pa, &pb);
        std::uint8_t* dr = diff.data() + 3 * static_cast<std::size_t>(r) * ow;
        for (int i = 0; i < 3 * ow; ++i)
            dr[i] = Clamp255(pa[i] - pb[i] + 128);
    });
    // Weighted histograms per block and of the whole overlap.
    const std::size_t blocks = static_cast<std::size_t>(columns_) * rows_;
    std::vector<std::int64_t> histogram(768 * (blocks + 1), 0);
    std::int64_t* whole = histogram.data() + 768 * blocks;
    auto fill = [&](int j) {
        std::fill_n(histogram.data() + 768 * static_cast<std::size_t>(j) * columns_, 768 * columns_, 0);
        for (std::size_t r = 0; r < n; ++r) {
            if ((sampled[r] - overlap.top) / block_ != j)
                continue;
            const std::uint8_t* dr = diff.data() + 3 * r * ow;
            const std::uint8_t* wr = weight.data() + r * ow;
            for (int i = 0; i < ow; ++i) {
                if (wr[i] == 0)
                    continue;
                std::int64_t* h =
                    histogram.data() + 768 * (static_cast<std::size_t>(j) * columns_ + i / block_);
                for (int k = 0; k < 3; ++k)
                    h[256 * k + dr[3 * i + k]] += wr[i];
            }
        }
    };
    ParallelRows(0, rows_, fill);
    for (std::size_t b = 0; b < blocks; ++b)
        for (int v = 0; v < 768; ++v)
            whole[v] += histogram[768 * b + v];
    auto median = [](const std::int64_t* h) {
        std::int64_t total = 0, below = 0;
        for (int v = 0; v < 256; ++v)
            total += h[v];
        if (total == 0)
            return -1;
        for (int v = 0; v < 256; ++v) {
            below += h[v];
            if (2 * below >= total)
                return v;
        }
        return 255;
    };
    int overall[3];
    for (int k = 0; k < 3; ++k)
        overall[k] = median(whole + 256 * k);
    if (overall[0] < 0)
        return false;
    for (int k = 0; k < 3; ++k)
        overall_[k] = overall[k] - 128;
    // The blocks again without what lies far from the overlap's median, so
    // that a block that things fill takes no median of theirs.
    for (std::size_t i = 0; i < weight.size(); ++i)
        if (Far(&diff[3 * i], 128))
            weight[i] = 0;
    ParallelRows(0, rows_, fill);
    columnBlock_.resize(static_cast<std::size_t>(ow));
    columnFraction_.resize(static_cast<std::size_t>(ow));
    for (int i = 0; i < ow; ++i) {
        // Block centres lie at (b + 1/2) block - 1/2.
        const double at = (i + 0.5) / block_ - 0.5;
        const int b = std::clamp(static_cast<int>(std::floor(at)), 0, std::max(0, columns_ - 2));
        columnBlock_[static_cast<std::size_t>(i)] = b;
        columnFraction_[static_cast<std::size_t>(i)] = columns_ < 2 ? 0.0 : std::clamp(at - b, 0.0, 1.0);
    }
    // A block that nothing measured takes the overlap's median.
    median_.resize(3 * blocks);
    for (std::size_t b = 0; b < blocks; ++b)
        for (int k = 0; k < 3; ++k) {
            const int m = median(histogram.data() + 768 * b + 256 * k);
            median_[3 * b + k] = (m < 0 ? overall[k] : m) - 128;
        }
    // The spread about the typical difference: the median of the largest
    // channel's deviation, scaled to a normal distribution's standard
    // deviation and taken three times.
    std::vector<std::int64_t> deviation(256, 0);
    std::vector<double> centres(3 * static_cast<std::size_t>(columns_));
    for (std::size_t r = 0; r < n; ++r) {
        CentreRow(sampled[r], centres.data());
        const std::uint8_t* dr = diff.data() + 3 * r * ow;
        const std::uint8_t* wr = weight.data() + r * ow;
        for (int i = 0; i < ow; ++i) {
            if (wr[i] == 0)
                continue;
            int e = 0;
            for (int k = 0; k < 3; ++k)
                e = std::max(
                    e, static_cast<int>(std::abs(dr[3 * i + k] - 128 - Centre(centres.data(), i, k)) + 0.5));
            deviation[static_cast<std::size_t>(std::min(e, 255))] += wr[i];
        }
    }
    const int spread = std::max(0, median(deviation.data()));
    const int reach =
        std::clamp(static_cast<int>(std::lround(3.0 * 1.4826 * spread)), kLeastReach, kMostReach);
    for (int e = 0; e < 256; ++e) {
        const double u = static_cast<double>(e) / reach;
        table_[e] = u >= 1.0 ? 0 : static_cast<std::uint16_t>(std::lround(kFull * (1 - u * u) * (1 - u * u)));
    }
    return true;
}

// The correction D of the balance over an area (the overlap widened by the
// margin): per channel the difference of result and photo where both cover,
// weighed by how surely both show the pixel and by how well the difference
// fits the typical one around it (TypicalDifference), smoothed with a
// Gaussian of sigma and divided by the weight smoothed alike, so that D holds the local
// difference itself wherever the overlap lies, also near its edges and
// corners, and fades out beyond it. (Smoothing the weighed differences alone
// thinned D to about half at the overlap's edge and a quarter at its
// corners, where the seams run: the rest of the difference was left to the
// blend, a step of ten levels and more between photos whose exposures differ
// by twenty.) Where the photos cover less than half of the area, D falls
// with their coverage, so that a thin sliver of overlap is not made to speak
// for an area many times its size; where most of what they cover shows
// different things, D falls towards no correction.
//
// D changes only over about sigma, so it is measured in square cells of
// about a quarter of sigma: the differences and weights are summed per cell
// (whole numbers), the cells smoothed with sigma in cells, and D read back
// at every pixel bilinearly between the cells' centres and rounded to whole
// levels. The work does not grow with sigma squared as a smoothing of every
// pixel does, and every pixel's value comes out the same however the rows
// are shared out.
class CorrectionField {
public:
    // rows(y, weights, &a, &b) gives, for row y of the overlap, each pixel's
    // weight (overlap width bytes, 0 .. 255) and the rows of the two
    // difference sources at the overlap's left. False when there is nothing
    // to measure (an empty area or overlap).
    template <class Rows>
    bool Measure(const Rect& area, const Rect& overlap, double sigma, Rows rows);
    // result -= (D - 128) / 2 and photo += (D - 127) / 2, each truncated
    // towards zero, a lift held below white (CorrectLine), over the area.
    void Apply(CPanoElement* result, CPanoElement* photo) const;

private:
    // D's three bytes at one row of the area, from its columns' cells.
    void Row(int y, std::uint8_t* out) const;

    static constexpr double kCellsPerSigma = 4.0;
    // Where the smoothed weight falls below half the full weight, D falls
    // with it.
    static constexpr double kLeastWeight = 127.5;
    // The share of the covered pixels below which too few speak for the
    // exposure to say what it is.
    static constexpr double kLeastInliers = 0.25;

    Rect area_;
    int cell_ = 1, columns_ = 0, rows_ = 0;
    std::vector<double> levels_;          // per cell, three channels
    std::vector<int> columnCell_;         // per column of the area: left cell
    std::vector<double> columnFraction_;  // and the weight of the cell to its right
};

template <class Rows>
bool CorrectionField::Measure(const Rect& area, const Rect& overlap, double sigma, Rows rowsOf) {
    if (area.IsEmpty() || overlap.IsEmpty())
        return false;
    area_ = area;
    // A sigma of 0 (an overlap or photo of fewer than 20 pixels) smooths
    // nothing: D is then each pixel's own difference.
    cell_ = sigma > 0.0 ? std::max(1, static_cast<int>(sigma / kCellsPerSigma)) : 1;
    columns_ = (area.Width() + cell_ - 1) / cell_;
    rows_ = (area.Height() + cell_ - 1) / cell_;
    const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
    std::vector<std::int64_t> sums(3 * cells, 0), weights(cells, 0), coverage(cells, 0);
    const int ow = overlap.Width();
    TypicalDifference typical;
    if (!typical.Measure(overlap, std::max(1, static_cast<int>(kBlocksPerSigma * sigma)), rowsOf))
        return false;
    // One row of cells at a time: each writes only its own cells.
    ParallelRows(0, rows_, [&](int j) {
        const int top = std::max(overlap.top, area.top + j * cell_);
        const int bottom = std::min(overlap.bottom, area.top + (j + 1) * cell_);
        thread_local std::vector<std::uint8_t> w, inlier;
        thread_local std::vector<int> d;
        w.resize(static_cast<std::size_t>(ow));
        inlier.resize(static_cast<std::size_t>(ow));
        d.resize(3 * static_cast<std::size_t>(ow));
        std::int64_t* sum = sums.data() + 3 * static_cast<std::size_t>(j) * columns_;
        std::int64_t* weight = weights.data() + static_cast<std::size_t>(j) * columns_;
        std::int64_t* covered = coverage.data() + static_cast<std::size_t>(j) * columns_;
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* pa = nullptr;
            const std::uint8_t* pb = nullptr;
            rowsOf(y, w.data(), &pa, &pb);
            for (int i = 0; i < 3 * ow; ++i)
                d[static_cast<std::size_t>(i)] = std::clamp(pa[i] - pb[i] + 128, 0, 255) - 128;
            typical.Weigh(y, d.data(), w.data(), inlier.data());
            for (int i = 0; i < ow; ++i) {
                if (w[static_cast<std::size_t>(i)] == 0)
                    continue;
                const int c = (overlap.left + i - area.left) / cell_;
                covered[c] += w[static_cast<std::size_t>(i)];
                const int wi = inlier[static_cast<std::size_t>(i)];
                for (int k = 0; k < 3; ++k)
                    sum[3 * c + k] += d[3 * static_cast<std::size_t>(i) + k] * wi;
                weight[c] += wi;
            }
        }
    });
    // Cell means, mapped into [0, 1] for the smoothing of doubles: the
    // differences from [-128, 128) x 255, the weights from [0, 255].
    const double perCell = static_cast<double>(cell_) * cell_;
    std::vector<double> planes[5];
    for (auto& p : planes)
        p.resize(cells);
    for (std::size_t c = 0; c < cells; ++c) {
        for (int k = 0; k < 3; ++k)
            planes[k][c] = (static_cast<double>(sums[3 * c + k]) / perCell + 32768.0) / 65536.0;
        planes[3][c] = static_cast<double>(weights[c]) / perCell / 255.0;
        planes[4][c] = static_cast<double>(coverage[c]) / perCell / 255.0;
    }
    for (auto& p : planes)
        RecursiveGaussianBlur(columns_, rows_, columns_, p.data(), sigma / cell_);
    levels_.resize(3 * cells);
    for (std::size_t c = 0; c < cells; ++c) {
        // The mean difference of what speaks for the exposure, faded where
        // the photos cover less than half of the area; where most of what
        // both cover shows different things it falls towards no correction.
        const double covered = planes[4][c] * 255.0;
        const double weight = std::max({planes[3][c] * 255.0, kLeastInliers * covered, 1e-9});
        const double fade = std::min(1.0, covered / kLeastWeight);
        for (int k = 0; k < 3; ++k)
            levels_[3 * c + k] = (planes[k][c] * 65536.0 - 32768.0) / weight * fade;
    }
    columnCell_.resize(static_cast<std::size_t>(area.Width()));
    columnFraction_.resize(static_cast<std::size_t>(area.Width()));
    for (int x = 0; x < area.Width(); ++x) {
        // Cell centres lie at (c + 1/2) cell - 1/2.
        const double at = (x + 0.5) / cell_ - 0.5;
        const int c = std::clamp(static_cast<int>(std::floor(at)), 0, std::max(0, columns_ - 2));
        columnCell_[static_cast<std::size_t>(x)] = c;
        columnFraction_[static_cast<std::size_t>(x)] = columns_ < 2 ? 0.0 : std::clamp(at - c, 0.0, 1.0);
    }
    return true;
}

void CorrectionField::Row(int y, std::uint8_t* out) const {
    const double at = (y - area_.top + 0.5) / cell_ - 0.5;
    const int j = std::clamp(static_cast<int>(std::floor(at)), 0, std::max(0, rows_ - 2));
    const double fy = rows_ < 2 ? 0.0 : std::clamp(at - j, 0.0, 1.0);
    const double* upper = levels_.data() + 3 * static_cast<std::size_t>(j) * columns_;
    const double* lower = rows_ < 2 ? upper : upper + 3 * static_cast<std::size_t>(columns_);
    // The cells' row at y, then along it.
    thread_local std::vector<double> cells;
    cells.resize(3 * static_cast<std::size_t>(columns_));
    for (int i = 0; i < 3 * columns_; ++i)
        cells[static_cast<std::size_t>(i)] = upper[i] + (lower[i] - upper[i]) * fy;
    const int w = area_.Width();
    for (int x = 0; x < w; ++x) {
        const int c = columnCell_[static_cast<std::size_t>(x)];
        const double fx = columnFraction_[static_cast<std::size_t>(x)];
        const double* left = cells.data() + 3 * c;
        const double* right = columns_ < 2 ? left : left + 3;
        for (int k = 0; k < 3; ++k) {
            // 128 + v rounded: v + 384.5 is positive for every v that
            // matters, so its truncation is its floor.
            const double v = left[k] + (right[k] - left[k]) * fx;
            out[3 * x + k] = Clamp255(static_cast<int>(v + 384.5) - 256);
        }
    }
}

void CorrectionField::Apply(CPanoElement* result, CPanoElement* photo) const {
    const Rect rHit = Overlap(area_, result->GetRect()), pHit = Overlap(area_, photo->GetRect());
    const int top =
        std::min(rHit.IsEmpty() ? area_.bottom : rHit.top, pHit.IsEmpty() ? area_.bottom : pHit.top);
    const int bottom =
        std::max(rHit.IsEmpty() ? area_.top : rHit.bottom, pHit.IsEmpty() ? area_.top : pHit.bottom);
    ParallelRows(top, bottom, [&](int y) {
        thread_local std::vector<std::uint8_t> d;
        d.resize(3 * static_cast<std::size_t>(area_.Width()));
        Row(y, d.data());
        if (!rHit.IsEmpty() && y >= rHit.top && y < rHit.bottom)
            CorrectLine(PixelAt(result, rHit.left, y), d.data() + 3 * (rHit.left - area_.left),
                        3 * rHit.Width(), 128, -1);
        if (!pHit.IsEmpty() && y >= pHit.top && y < pHit.bottom)
            CorrectLine(PixelAt(photo, pHit.left, y), d.data() + 3 * (pHit.left - area_.left),
                        3 * pHit.Width(), 127, +1);
    });
}

}  // namespace

void BalanceExposure(CPanoElement* result, CPanoElement* warped, const Rect& photoRectIn, const double m[9],
                     bool raw) {
    if (!Is24Bit(result) || !Is24Bit(warped) || !m)
        return;
    Rect eb, rb;
    warped->GetMaskBounds(&eb, nullptr);
    if (eb.IsEmpty())
        return;
    result->GetMaskBounds(&rb, &eb);
    if (rb.IsEmpty())
        return;
    const Rect o = Overlap(Overlap(eb, rb), Overlap(result->GetRect(), warped->GetRect()));
    if (o.IsEmpty())
        return;

    const Rect er = warped->GetRect();
    const int margin = std::max(er.Width(), er.Height()) / 4;
    const int ow = o.Width();

    // What the photo covers: its mask before the seam cut. Pixels outside it
    // hold no picture (a lens-bent border repeats its edge colour there) and
    // must not be measured.
    const std::uint8_t* coverage =
        warped->GetSavedMaskIfAny() ? warped->GetSavedMaskIfAny() : warped->GetMask();
    auto coverageRow = [&](int y) {
        return coverage ? coverage + static_cast<std::size_t>(y - warped->y) * warped->GetMaskStride()
                        : nullptr;
    };

    // Difference sources: the images themselves, or smoothed copies of the overlap.
    RefPtr<CPanoElement> copyA, copyB;
    CPanoElement* a = result;
    CPanoElement* b = warped;
    if (!raw) {
        copyA.Reset(result->ExtractRegion(false, o));
        copyB.Reset(warped->ExtractRegion(false, o));
        if (!copyA || !copyB)
            return;
        // Where only one side covers, the copies agree, so that what the
        // smoothing spreads from there makes no difference.
        ParallelRows(o.top, o.bottom, [&](int y) {
            const std::uint8_t* rm = MaskRow(result, y);
            const std::uint8_t* em = coverageRow(y);
            std::uint8_t* pa = PixelAt(copyA.Get(), o.left, y);
            std::uint8_t* pb = PixelAt(copyB.Get(), o.left, y);
            for (int x = o.left; x < o.right; ++x, pa += 3, pb += 3) {
                const bool resultCovers = !rm || rm[x - result->x] != 0;
                const bool photoCovers = !em || em[x - warped->x] != 0;
                if (!photoCovers)
                    std::copy(pa, pa + 3, pb);
                else if (!resultCovers)
                    std::copy(pb, pb + 3, pa);
            }
        });
        const double sigma = static_cast<double>(ow / 8);
        SmoothColourPlane(copyA->GetWidth(), copyA->GetHeight(), copyA->GetStride(), copyA->GetBits(), sigma);
        SmoothColourPlane(copyB->GetWidth(), copyB->GetHeight(), copyB->GetStride(), copyB->GetBits(), sigma);
        a = copyA.Get();
        b = copyB.Get();
    }

    // Corners ordered, half-open in both directions.
    const Rect pr(
        std::min(photoRectIn.left, photoRectIn.right), std::min(photoRectIn.top, photoRectIn.bottom),
        std::max(photoRectIn.left, photoRectIn.right), std::max(photoRectIn.top, photoRectIn.bottom));

    // The raw differences are smoothed over a twentieth of the photo. Over
    // a tenth the smoothing reached far past an overlap of a fifth to a
    // third of the photo and averaged away how the difference changes along
    // the seam (a lens's darker corners).
    const double sigma =
        raw ? static_cast<double>(std::max(er.Width(), er.Height()) / 20) : static_cast<double>(ow / 20);
    // Unsmoothed (an overlap under 20 pixels), the correction ends where the
    // overlap does: a margin would be cells of one pixel, hundreds of
    // megabytes of them, that no difference reaches.
    const int reach = sigma > 0.0 ? margin : 0;
    const Rect dr(o.left - reach, o.top - reach, o.right + reach, o.bottom + reach);
    CorrectionField field;
    if (!field.Measure(dr, o, sigma,
                       [&](int y, std::uint8_t* weights, const std::uint8_t** pa, const std::uint8_t** pb) {
                           const std::uint8_t* rm = MaskRow(result, y);
                           const std::uint8_t* em = coverageRow(y);
                           *pa = PixelAt(a, o.left, y);
                           *pb = PixelAt(b, o.left, y);
                           thread_local std::vector<std::uint8_t> insideRow;
                           insideRow.resize(static_cast<std::size_t>(o.Width()));
                           MarkInsidePhoto(m, y, o.left, o.Width(), pr, insideRow.data());
                           for (int x = o.left; x < o.right; ++x) {
                               const unsigned inside = insideRow[x - o.left];
                               const unsigned covered = em ? em[x - warped->x] : 255u;
                               weights[x - o.left] = static_cast<std::uint8_t>(
                                   ((((rm ? rm[x - result->x] : 255u) * inside) / 255u) * covered) / 255u);
                           }
                       }))
        return;
    field.Apply(result, warped);
}

bool CompositeOver(CPanoElement* result, CPanoElement* warped, const Rect& blended, Rect* written) {
    if (written)
        *written = Rect();
    if (!Is24Bit(result) || !Is24Bit(warped))
        return false;
    const Rect hit = Overlap(result->GetRect(), warped->GetRect());
    if (hit.IsEmpty())
        return false;
    // The result's mask takes the alpha; make it when missing (all covered).
    result->CreateMask(true);
    if (!result->GetMask())
        return false;
    const bool skipBlended = !blended.IsEmpty();
    ParallelRows(hit.top, hit.bottom, [&](int y) {
        const std::uint8_t* em = MaskRow(warped, y);
        std::uint8_t* rm = const_cast<std::uint8_t*>(MaskRow(result, y));
        const bool rowBlended = skipBlended && y >= blended.top && y < blended.bottom;
        for (int x = hit.left; x < hit.right; ++x) {
            if (rowBlended && x >= blended.left && x < blended.right)
                continue;
            const std::uint8_t* s = PixelAt(warped, x, y);
            std::uint8_t* dpx = PixelAt(result, x, y);
            const unsigned as = em ? em[x - warped->x] : 255u;
            std::uint8_t& ad = rm[x - result->x];
            if (ad == 0) {
                dpx[0] = s[0];
                dpx[1] = s[1];
                dpx[2] = s[2];
                ad = static_cast<std::uint8_t>(as);
                continue;
            }
            const unsigned aout = 255u - ((255u - ad) * (255u - as)) / 255u;
            const int ws = static_cast<int>(g_alphaTimes255[as]);
            const int wd = static_cast<int>((255u - as) * ad);
            const int div = static_cast<int>(g_alphaTimes255[aout]);
            for (int c = 0; c < 3; ++c)
                dpx[c] = Clamp255((ws * s[c] + wd * dpx[c]) / div);
            ad = static_cast<std::uint8_t>(aout);
        }
    });
    if (written)
        *written = hit;
    return true;
}
