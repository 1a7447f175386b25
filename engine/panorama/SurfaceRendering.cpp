// Rendering of a projection surface: each photo is warped by inverse mapping
// into a temporary element over its output rectangle (colour, mask and a
// 16-bit weight falling from its centre), then composed into the result with
// a brightness gain and a weight-driven blend that sharpens where the two
// disagree.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include <immintrin.h>
#include <unistd.h>

#include "CpuFeatures.h"
#include "ExposureGains.h"
#include "Gaussian.h"
#include "LensModel.h"
#include "Surfaces.h"
#include "ThreadPool.h"

using OrvexBase::Rect;
using PanoramaLib::IPanoElement;

// Where a photo's samples come from during one warp: the photo itself or its
// proxy, resolved once before the rows so that the rows can run in parallel.
struct SampleSource {
    const std::uint8_t* bits = nullptr;
    std::int32_t stride = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Set when the proxy stands in for the photo: positions are rescaled.
    bool isProxy = false;
    std::int32_t photoWidth = 0;
    std::int32_t photoHeight = 0;
};

namespace {

// Row r, counted in the output's rows, of an element's colour, coverage and
// weight planes.
template <class Element>
auto BitsRow(Element* e, std::int32_t r) {
    return e->GetBits() + static_cast<std::ptrdiff_t>(r - e->y) * e->GetStride();
}
template <class Element>
auto MaskRow(Element* e, std::int32_t r) {
    return e->GetMask() + static_cast<std::ptrdiff_t>(r - e->y) * e->GetMaskStride();
}
template <class Element>
auto WeightRow(Element* e, std::int32_t r) {
    return e->GetBlendBuffer() + static_cast<std::ptrdiff_t>(r - e->y) * e->GetMaskStride();
}

// Whether the tone look-ups may take eight pixels at a time.
const bool kHaveAvx = CpuUsesAvx();

// Rows per block between progress reports; fixed, so a cancelled render
// leaves the same partial result whatever the thread count.
constexpr std::int32_t kRowBlock = 16;
// Warped photos (and photos read back for them) held at once ahead of
// their composing: warps of several photos share the threads instead of
// each photo's rows waiting on its slowest one, block after block.
constexpr std::size_t kWarpAheadBytes = std::size_t{64} << 20;

// The broad tones' cell, as an angle of the scene: well above the pixel or
// two by which photos of unlike sharpness agree, well below the spread of a
// photo's vignetting and its gain's error.
constexpr double kToneCellAngle = 0.01;  // radians
// A cell's tone is checked against the cells this many cells around it.
constexpr std::int32_t kToneNeighbours = 3;
// ... unless it agrees with the cells of a square this many cells wide
// that has it at a corner: then it lies at the edge of a region of its own
// tone, wider than a strip (where two sharp photos of unlike exposure
// meet, the brighter one's side, cut short by cells a near branch leaves
// without a tone).
constexpr std::int32_t kToneSide = 5;
// ... and against those this many cells around it, where it may stand off
// by up to kToneStray: a near branch drawn in one photo only that covers
// most of the nearer cells (the bay sweep's brighter copy: leaves about half
// as bright as the sky, within what an exposure explains) is no tone.
constexpr std::int32_t kToneSurroundings = 8;
constexpr float kToneStray = 48.0f;
// Photos of unlike sharpness may lie a few pixels of the wide photo apart
// (the bay sweep at eight times its size: a wide photo 50 to 100 pixels of
// the result off a sharp one). The mean difference within this angle of a
// pixel tells the strip between two such outlines (the whole difference of
// hill and sky) from one outline drawn sharper in one photo (about none).
constexpr double kOffsetAngle = 0.0025;  // radians
// Pixels whose values differ by more than this, their broad tones' difference
// taken out, show different things (a near branch against the sky): they
// blend as photos of like sharpness do.
constexpr float kStructureDifference = 48.0f;
// Up to this, the two show the same thing: the bands blend apart in full.
constexpr float kToneAgreement = 12.0f;
// Pixels whose values differ by up to this show the same thing, whatever
// lies near them (noise, a compressed file's blocks): they blend softly.
// Pixels that differ by more, within kOffsetAngle of pixels that differ by
// kStructureDifference or more, belong to the different thing those show.
constexpr int kSameThing = 4;
// Largest ratio of two photos' levels (each raised by kToneFloor, for the
// noise of dark parts) that a difference of exposure explains: photos of
// the bay sweep taken with unlike exposures differ by about 1.6 to 2.
constexpr float kToneRatio = 2.5f;
constexpr float kToneFloor = 16.0f;
// Below this weight (about the outer eighth of a photo's half-width) the
// sharper of two photos of unlike sharpness gives way, in proportion to its
// weight, to what the plain blend draws, whatever they show.
constexpr double kBorderFeather = 0.25;

// std::lround (halves away from zero), inline: the library call took more
// than the arithmetic about it. For values well within the range of long,
// where the part after the point is found exactly.
template <class T>
long RoundHalfAway(T x) {
    const long whole = static_cast<long>(x);
    const T rest = x - static_cast<T>(whole);
    return whole + (rest >= T(0.5)) - (rest <= T(-0.5));
}

// A lifted pixel's bytes are held below white (ExposureGains::Table's
// hold) as far as the pixel itself goes towards white: in part from its
// darkest byte lifted to kHoldFrom on, in full from kHeld. Lifted straight,
// what a darker photo holds near white (a white facade, a cloud's core,
// a near-white sky) went flat white; held byte by byte, a bright blue sky
// whose blue the photo beside it burns met that photo's white a few levels
// lower, a colour step across the blend.
constexpr int kHoldFrom = ExposureGains::kHeld - 30;

// Draws a gain above 1 into a warped photo's pixels, in place.
void DrawLift(CPanoElement* warped, double gain, Platform::ThreadPool& pool) {
    std::uint8_t straight[256], held[256];
    ExposureGains::Table(gain, straight);
    ExposureGains::Table(gain, held, true);
    // The hold's share (in 256ths) by the pixel's darkest byte.
    std::uint16_t share[256];
    for (int v = 0; v < 256; ++v)
        share[v] = static_cast<std::uint16_t>(
            std::clamp((straight[v] - kHoldFrom) * 256 / (ExposureGains::kHeld - kHoldFrom), 0, 256));
    const std::int32_t width = warped->GetWidth();
    pool.ParallelFor(0, static_cast<std::size_t>(warped->GetHeight()), [&](std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j) {
            std::uint8_t* row = warped->GetBits() + static_cast<std::ptrdiff_t>(j) * warped->GetStride();
            for (std::int32_t c = 0; c < width; ++c) {
                std::uint8_t* q = row + 3 * c;
                const int h = share[std::min({q[0], q[1], q[2]})];
                for (int k = 0; k < 3; ++k) {
                    const int s = straight[q[k]];
                    q[k] = static_cast<std::uint8_t>(s - (((s - held[q[k]]) * h + 128) >> 8));
                }
            }
        }
    });
}

std::uint8_t SharpLevel(double sharpness) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(255.0 * sharpness)), 1, 255));
}

// The broad tones of the result minus those of the new photo (its gain
// applied) over an overlap: in each cell of `cell` pixels the median of the
// differences where both have a pixel (a near branch in one against the sky
// in the other moves a median little, where it would spread over a mean),
// weighted by their count and blurred, read back between cells' centres.
class ToneDifference {
public:
    ToneDifference(CPanoElement* result, CPanoElement* warped, const Rect& overlap, std::int32_t cell,
                   const std::uint8_t scaled[256], Platform::ThreadPool& pool)
        : overlap_(overlap), cell_(std::max(1, cell)) {
        cw_ = (overlap.Width() + cell_ - 1) / cell_;
        ch_ = (overlap.Height() + cell_ - 1) / cell_;
        // Per cell: three medians times the count, and the count.
        std::vector<float> cells(static_cast<std::size_t>(cw_) * ch_ * kStep, 0.0f);
        std::vector<Guide> guide(static_cast<std::size_t>(cw_) * ch_);
        pool.ParallelFor(0, static_cast<std::size_t>(ch_), [&](std::size_t b, std::size_t e) {
            CellCounts counts;
            for (std::size_t j = b; j < e; ++j) {
                const std::int32_t top = overlap.top + static_cast<std::int32_t>(j) * cell_;
                const std::int32_t bottom = std::min(overlap.bottom, top + cell_);
                float* row = cells.data() + j * cw_ * kStep;
                for (std::int32_t i = 0; i < cw_; ++i) {
                    const std::int32_t left = overlap.left + i * cell_;
                    const std::int32_t right = std::min(overlap.right, left + cell_);
                    for (std::int32_t r = top; r < bottom; ++r) {
                        const std::uint8_t* wb = BitsRow(warped, r);
                        const std::uint8_t* rb = BitsRow(result, r);
                        const std::uint8_t* wm = MaskRow(warped, r);
                        const std::uint8_t* rm = MaskRow(result, r);
                        for (std::int32_t c = left; c < right; ++c) {
                            const std::int32_t wc = c - warped->x, rc = c - result->x;
                            if (!rm[rc] || !wm[wc])
                                continue;
                            counts.Add(rb + 3 * rc, wb + 3 * wc, scaled);
                        }
                    }
                    const std::uint32_t n = counts.n;
                    if (n == 0)
                        continue;
                    // A cell whose differences spread (part branch, part
                    // sky) tells no tone: its neighbours' blur stands in.
                    bool steady = true;
                    float median[3], level[3] = {};
                    for (int k = 0; k < 3 && steady; ++k) {
                        const int m = counts.DifferenceAt(k, n / 2);
                        const std::uint32_t near = counts.DifferencesWithin(k, m, kAgreementLevels);
                        steady = 4 * static_cast<std::size_t>(near) >= 3 * static_cast<std::size_t>(n);
                        // Photos of one scene differ in exposure by a gain;
                        // a cell whose two sides lie further apart than
                        // kToneRatio shows two things (a near branch drawn
                        // in one, the sky behind it in the other), and
                        // taken for a tone it would lay the branch's
                        // darkness over the sky.
                        const int v = counts.ValueAt(k, n / 2);
                        const float mine = v + kToneFloor, theirs = v + m + kToneFloor;
                        level[k] = static_cast<float>(v + m);
                        steady = steady && theirs <= kToneRatio * mine && mine <= kToneRatio * theirs;
                        median[k] = static_cast<float>(m);
                    }
                    counts.Clear();
                    if (!steady)
                        continue;
                    for (int k = 0; k < 3; ++k) {
                        row[kStep * i + k] = median[k] * static_cast<float>(n);
                        guide[j * cw_ + i].level[k] = level[k];
                    }
                    row[kStep * i + 3] = static_cast<float>(n);
                }
            }
        });
        DropOutliers(cells, guide);
        for (std::size_t i = 0; i < guide.size(); ++i) {
            const float* c = cells.data() + kStep * i;
            for (int k = 0; k < 3; ++k) {
                if (c[3] > 0.0f)
                    guide[i].own[k] = c[k] / c[3];
                else
                    guide[i].level[k] = kNoLevel;
            }
        }
        Pad(guide);
        Blur(cells);
        // One more, never read: the three colours of a cell load as four.
        diff_.assign(static_cast<std::size_t>(cw_) * ch_ * 3 + 1, 0.0f);
        for (std::size_t i = 0; i < static_cast<std::size_t>(cw_) * ch_; ++i) {
            const float* c = cells.data() + kStep * i;
            if (c[3] > 0.0f)
                for (int k = 0; k < 3; ++k)
                    diff_[3 * i + k] = c[k] / c[3];
        }
    }

    // The difference at a pixel of the overlap where the result shows
    // `level`: mostly from the cells about it whose result shows about that
    // level, each as it is; the blurred difference where none does. Blurred
    // alone, a step of tone (two sharp photos of unlike exposure meeting, a
    // brighter sky above the horizon) was spread over cells either side,
    // and the sky beside it drawn too light: a halo about the near branch
    // in front of it.
    void At(std::int32_t x, std::int32_t y, const std::uint8_t level[3], float out[3]) const {
        Blurred(x, y, out);
        const float fx = CellX(x);
        const float fy = (y - overlap_.top + 0.5f) / cell_ - 0.5f;
        const auto x0 = static_cast<std::int32_t>(std::floor(fx)),
                   y0 = static_cast<std::int32_t>(std::floor(fy));
        // Two cells either way, falling with the distance: columns x0 - 1 ..
        // x0 + 2 and rows y0 - 1 .. y0 + 2, always four of each (the border
        // cells have no level and weigh nothing; a pixel of the overlap has
        // x0 in -1 .. cw_ - 1, y0 likewise). Four columns at once, the
        // weighted differences still added cell by cell in the same order:
        // the result is the same to the bit.
        const Float4 columns = {static_cast<float>(x0 - 1), static_cast<float>(x0),
                                static_cast<float>(x0 + 1), static_cast<float>(x0 + 2)};
        const Float4 dx = fx - columns;
        const Float4 zero = {};
        const Float4 across = 1.0f - (dx < zero ? -dx : dx) / 2.0f;
        const float mine[3] = {static_cast<float>(level[0]), static_cast<float>(level[1]),
                               static_cast<float>(level[2])};
        Float4 sum = {};  // the three differences' and the total weight
        for (std::int32_t j = y0 - 1; j <= y0 + 2; ++j) {
            const float down = 1.0f - std::fabs(fy - static_cast<float>(j)) / 2.0f;
            const std::size_t at = static_cast<std::size_t>(j + kBorder) * paddedWidth_ + (x0 - 1 + kBorder);
            Float4 apart = zero;
            for (int k = 0; k < 3; ++k) {
                Float4 d = mine[k] - Load(levels_[k].data() + at);
                d = d < zero ? -d : d;
                apart = apart < d ? d : apart;
            }
            const Float4 off = apart / (2.0f * kToneAgreement);
            const Float4 fall = 1.0f - off * off;
            // None from a cell whose result shows another level, or none.
            const Float4 w = across * down * (zero < fall ? fall : zero);
            for (int i = 0; i < 4; ++i)
                sum += w[i] * owns_[at + i];
        }
        for (int k = 0; k < 3; ++k)
            out[k] = (sum[k] + kBlurredShare * out[k]) / (sum[3] + kBlurredShare);
    }

    // The blurred difference alone (no level guides): a cheap look-up for
    // telling a thing shown in one photo only from a tone.
    void Broad(std::int32_t x, std::int32_t y, float out[3]) const { Blurred(x, y, out); }

    // Where a pixel column (or row) lies between the cells' centres for the
    // blurred difference, worked out once for the pixels that share it.
    struct Place {
        std::int32_t first, second;
        float along;
    };
    Place BroadColumn(std::int32_t x) const { return PlaceOf(static_cast<float>(x - overlap_.left), cw_); }
    Place BroadRow(std::int32_t y) const { return PlaceOf(static_cast<float>(y - overlap_.top), ch_); }
    // Broad() at the pixel of that column and row.
    // The three colours side by side in the lanes, each lane the steps of
    // one colour.
    void Broad(const Place& column, const Place& row, float out[3]) const {
        const std::int32_t x0 = column.first, x1 = column.second, y0 = row.first, y1 = row.second;
        const float ax = column.along, ay = row.along;
        using Lanes = float __attribute__((vector_size(16)));
        auto cell = [&](std::int32_t x, std::int32_t y) {
            Lanes v;
            std::memcpy(&v, diff_.data() + Index(x, y), sizeof v);
            return v;
        };
        const Lanes top = cell(x0, y0) * (1 - ax) + cell(x1, y0) * ax;
        const Lanes bottom = cell(x0, y1) * (1 - ax) + cell(x1, y1) * ax;
        const Lanes v = top * (1 - ay) + bottom * ay;
        for (int k = 0; k < 3; ++k)
            out[k] = v[k];
    }

    // The column of cells about which At() weighs the cells for pixel column x.
    std::int32_t Column(std::int32_t x) const { return static_cast<std::int32_t>(std::floor(CellX(x))); }

    // At() for four pixels of row y of one Column(), the pixels side by side
    // in the lanes: each lane takes the same steps as At() in the same order,
    // so its result is the same to the bit, but four pixels' sums grow at
    // once instead of each cell's term waiting on the one before.
    void At4(const std::int32_t x[4], std::int32_t y, const std::uint8_t* const level[4],
             float* const out[4]) const {
        const Float4 fx = {CellX(x[0]), CellX(x[1]), CellX(x[2]), CellX(x[3])};
        const float fy = (y - overlap_.top + 0.5f) / cell_ - 0.5f;
        const auto x0 = static_cast<std::int32_t>(std::floor(fx[0])),
                   y0 = static_cast<std::int32_t>(std::floor(fy));
        const Float4 zero = {};
        Float4 across[4];
        for (int i = 0; i < 4; ++i) {
            const Float4 dx = fx - static_cast<float>(x0 - 1 + i);
            across[i] = 1.0f - (dx < zero ? -dx : dx) / 2.0f;
        }
        const Float4 mine[3] = {Levels(level, 0), Levels(level, 1), Levels(level, 2)};
        Float4 sum[4] = {};  // the three differences' and the total weight
        for (std::int32_t j = y0 - 1; j <= y0 + 2; ++j) {
            const float down = 1.0f - std::fabs(fy - static_cast<float>(j)) / 2.0f;
            const Float4* cells =
                spread_.data() +
                kSpread * (static_cast<std::size_t>(j + kBorder) * paddedWidth_ + (x0 - 1 + kBorder));
            // The cells one by one, each lane's terms added in At()'s order.
            auto cell = [&]<int I>() {
                const Float4* c = cells + kSpread * I;
                // |d| by its sign bit and the largest starting from the
                // first, not from +0: the same largest |d| as At() finds.
                Float4 apart = Abs(mine[0] - c[0]);
                for (int k = 1; k < 3; ++k) {
                    const Float4 d = Abs(mine[k] - c[k]);
                    apart = apart < d ? d : apart;
                }
                const Float4 off = apart / (2.0f * kToneAgreement);
                const Float4 fall = 1.0f - off * off;
                const Float4 w = across[I] * down * (zero < fall ? fall : zero);
                sum[0] += w * c[3];
                sum[1] += w * c[4];
                sum[2] += w * c[5];
                sum[3] += w;  // w times 1
            };
            cell.template operator()<0>();
            cell.template operator()<1>();
            cell.template operator()<2>();
            cell.template operator()<3>();
        }
        // The blurred differences, as Blurred() gives them: the four pixels
        // of one column of cells lie between the same two centres.
        const float bx = std::clamp(fx[0], 0.0f, float(cw_ - 1)), by = std::clamp(fy, 0.0f, float(ch_ - 1));
        const std::int32_t bx0 = static_cast<std::int32_t>(bx), by0 = static_cast<std::int32_t>(by);
        const std::int32_t bx1 = std::min(bx0 + 1, cw_ - 1), by1 = std::min(by0 + 1, ch_ - 1);
        const Float4 ax =
            Float4{std::clamp(fx[0], 0.0f, float(cw_ - 1)), std::clamp(fx[1], 0.0f, float(cw_ - 1)),
                   std::clamp(fx[2], 0.0f, float(cw_ - 1)), std::clamp(fx[3], 0.0f, float(cw_ - 1))} -
            static_cast<float>(bx0);
        const float ay = by - by0;
        for (int k = 0; k < 3; ++k) {
            const Float4 top = diff_[Index(bx0, by0) + k] * (1 - ax) + diff_[Index(bx1, by0) + k] * ax;
            const Float4 bottom = diff_[Index(bx0, by1) + k] * (1 - ax) + diff_[Index(bx1, by1) + k] * ax;
            const Float4 blur = top * (1 - ay) + bottom * ay;
            const Float4 v = (sum[k] + kBlurredShare * blur) / (sum[3] + kBlurredShare);
            for (int p = 0; p < 4; ++p)
                out[p][k] = v[p];
        }
#ifndef NDEBUG
        // Debug builds hold each lane to At() bit for bit.
        for (int p = 0; p < 4; ++p) {
            float alone[3];
            At(x[p], y, level[p], alone);
            assert(Column(x[p]) == x0 && std::memcmp(alone, out[p], sizeof alone) == 0);
        }
#endif
    }

#if defined(__x86_64__)
    // At4() for eight pixels, with AVX: each lane takes At4()'s steps in its
    // order, so the result is the same to the bit.
    __attribute__((target("avx"))) void At8(const std::int32_t x[8], std::int32_t y,
                                            const std::uint8_t* const level[8], float* const out[8]) const {
        float fxs[8];
        for (int p = 0; p < 8; ++p)
            fxs[p] = CellX(x[p]);
        const __m256 fx = _mm256_loadu_ps(fxs);
        const float fy = (y - overlap_.top + 0.5f) / cell_ - 0.5f;
        const auto x0 = static_cast<std::int32_t>(std::floor(fxs[0])),
                   y0 = static_cast<std::int32_t>(std::floor(fy));
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
        const __m256 sign = _mm256_set1_ps(-0.0f);
        __m256 across[4];
        for (int i = 0; i < 4; ++i) {
            const __m256 dx = _mm256_sub_ps(fx, _mm256_set1_ps(static_cast<float>(x0 - 1 + i)));
            across[i] = _mm256_sub_ps(one, _mm256_div_ps(_mm256_andnot_ps(sign, dx), _mm256_set1_ps(2.0f)));
        }
        __m256 mine[3];
        for (int k = 0; k < 3; ++k)
            mine[k] = _mm256_setr_ps(level[0][k], level[1][k], level[2][k], level[3][k], level[4][k],
                                     level[5][k], level[6][k], level[7][k]);
        const __m256 spread = _mm256_set1_ps(2.0f * kToneAgreement);
        __m256 sum[4] = {zero, zero, zero, zero};
        for (std::int32_t j = y0 - 1; j <= y0 + 2; ++j) {
            const float down = 1.0f - std::fabs(fy - static_cast<float>(j)) / 2.0f;
            const std::size_t at = static_cast<std::size_t>(j + kBorder) * paddedWidth_ + (x0 - 1 + kBorder);
            for (int i = 0; i < 4; ++i) {
                __m256 apart =
                    _mm256_andnot_ps(sign, _mm256_sub_ps(mine[0], _mm256_broadcast_ss(&levels_[0][at + i])));
                for (int k = 1; k < 3; ++k) {
                    const __m256 d = _mm256_andnot_ps(
                        sign, _mm256_sub_ps(mine[k], _mm256_broadcast_ss(&levels_[k][at + i])));
                    apart = _mm256_max_ps(d, apart);
                }
                const __m256 off = _mm256_div_ps(apart, spread);
                const __m256 fall = _mm256_sub_ps(one, _mm256_mul_ps(off, off));
                const __m256 w =
                    _mm256_mul_ps(_mm256_mul_ps(across[i], _mm256_set1_ps(down)), _mm256_max_ps(fall, zero));
                for (int k = 0; k < 3; ++k)
                    sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(w, _mm256_set1_ps(owns_[at + i][k])));
                sum[3] = _mm256_add_ps(sum[3], w);
            }
        }
        // The blurred differences, as At4() weighs them in.
        const float last = float(cw_ - 1);
        const float bx = std::clamp(fxs[0], 0.0f, last), by = std::clamp(fy, 0.0f, float(ch_ - 1));
        const std::int32_t bx0 = static_cast<std::int32_t>(bx), by0 = static_cast<std::int32_t>(by);
        const std::int32_t bx1 = std::min(bx0 + 1, cw_ - 1), by1 = std::min(by0 + 1, ch_ - 1);
        const __m256 ax = _mm256_sub_ps(_mm256_min_ps(_mm256_max_ps(fx, zero), _mm256_set1_ps(last)),
                                        _mm256_set1_ps(static_cast<float>(bx0)));
        const __m256 rest = _mm256_sub_ps(one, ax);
        const float ay = by - by0;
        const __m256 share = _mm256_set1_ps(kBlurredShare);
        const __m256 total = _mm256_add_ps(sum[3], share);
        for (int k = 0; k < 3; ++k) {
            const __m256 top = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(diff_[Index(bx0, by0) + k]), rest),
                                             _mm256_mul_ps(_mm256_set1_ps(diff_[Index(bx1, by0) + k]), ax));
            const __m256 bottom =
                _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(diff_[Index(bx0, by1) + k]), rest),
                              _mm256_mul_ps(_mm256_set1_ps(diff_[Index(bx1, by1) + k]), ax));
            const __m256 blur = _mm256_add_ps(_mm256_mul_ps(top, _mm256_set1_ps(1 - ay)),
                                              _mm256_mul_ps(bottom, _mm256_set1_ps(ay)));
            float v[8];
            _mm256_storeu_ps(v, _mm256_div_ps(_mm256_add_ps(sum[k], _mm256_mul_ps(share, blur)), total));
            for (int p = 0; p < 8; ++p)
                out[p][k] = v[p];
        }
#ifndef NDEBUG
        for (int p = 0; p < 8; ++p) {
            float alone[3];
            At(x[p], y, level[p], alone);
            assert(Column(x[p]) == x0 && std::memcmp(alone, out[p], sizeof alone) == 0);
        }
#endif
    }
#endif

private:
    // Differences within this many levels of a cell's median agree with it.
    static constexpr int kAgreementLevels = static_cast<int>(kToneAgreement);
    static_assert(kAgreementLevels == kToneAgreement);

    // One cell's differences (result minus the photo's scaled value) and
    // the photo's scaled values, per colour, counted by level: the k-th
    // smallest is read off the counts, as a sort would place it, and the
    // differences near a level are a sum of a few counts. Only the levels
    // between the least and the largest seen are cleared and searched.
    struct CellCounts {
        static constexpr int kOffset = 255;
        std::uint32_t n = 0;
        std::uint32_t differences[3][511] = {};
        std::uint32_t values[3][256] = {};
        int lowDifference[3] = {511, 511, 511}, highDifference[3] = {-1, -1, -1};
        int lowValue[3] = {256, 256, 256}, highValue[3] = {-1, -1, -1};

        void Add(const std::uint8_t* result, const std::uint8_t* photo, const std::uint8_t scaled[256]) {
            ++n;
            for (int k = 0; k < 3; ++k) {
                const int v = scaled[photo[k]];
                const int d = result[k] - v + kOffset;
                ++differences[k][d];
                ++values[k][v];
                lowDifference[k] = std::min(lowDifference[k], d);
                highDifference[k] = std::max(highDifference[k], d);
                lowValue[k] = std::min(lowValue[k], v);
                highValue[k] = std::max(highValue[k], v);
            }
        }
        // The difference at place `at` (from 0) in increasing order.
        int DifferenceAt(int k, std::uint32_t at) const {
            std::uint32_t seen = 0;
            for (int i = lowDifference[k];; ++i) {
                seen += differences[k][i];
                if (seen > at)
                    return i - kOffset;
            }
        }
        int ValueAt(int k, std::uint32_t at) const {
            std::uint32_t seen = 0;
            for (int i = lowValue[k];; ++i) {
                seen += values[k][i];
                if (seen > at)
                    return i;
            }
        }
        // How many differences lie within `reach` of m.
        std::uint32_t DifferencesWithin(int k, int m, int reach) const {
            std::uint32_t count = 0;
            const int from = std::max(lowDifference[k], m + kOffset - reach);
            const int to = std::min(highDifference[k], m + kOffset + reach);
            for (int i = from; i <= to; ++i)
                count += differences[k][i];
            return count;
        }
        void Clear() {
            for (int k = 0; k < 3; ++k) {
                if (highDifference[k] >= lowDifference[k])
                    std::fill(differences[k] + lowDifference[k], differences[k] + highDifference[k] + 1, 0u);
                if (highValue[k] >= lowValue[k])
                    std::fill(values[k] + lowValue[k], values[k] + highValue[k] + 1, 0u);
                lowDifference[k] = 511;
                highDifference[k] = -1;
                lowValue[k] = 256;
                highValue[k] = -1;
            }
            n = 0;
        }
    };

    // The blurred difference's share, against up to 4 of the cells'.
    static constexpr float kBlurredShare = 0.25f;

    // A pixel column's place among the cells' centres.
    float CellX(std::int32_t x) const {
        return (x - overlap_.left + 0.5f) / cell_ - 0.5f;
    }

    // The blurred difference at a pixel, bilinear between cell centres.
    void Blurred(std::int32_t x, std::int32_t y, float out[3]) const {
        Broad(BroadColumn(x), BroadRow(y), out);
    }
    // `offset` pixels from the overlap's edge, among `count` cells.
    Place PlaceOf(float offset, std::int32_t count) const {
        const float f = std::clamp((offset + 0.5f) / cell_ - 0.5f, 0.0f, float(count - 1));
        const std::int32_t first = static_cast<std::int32_t>(f);
        return {first, std::min(first + 1, count - 1), f - first};
    }

    static constexpr int kStep = 4;

    std::size_t Index(std::int32_t x, std::int32_t y) const {
        return 3 * (static_cast<std::size_t>(y) * cw_ + x);
    }

    // Per cell: the result's level and the cell's own difference; a cell
    // dropped has no level.
    static constexpr float kNoLevel = 1e6f;
    struct Guide {
        float level[3] = {};
        float own[3] = {};
    };
    // From this level of the result on, a cell is held against the cells of
    // about its level only: near white the two photos' levels crowd, a gain's
    // knee makes them up (ExposureGains::Table), and the difference follows
    // the level. Held against darker cells, a strip of near-white sky along
    // a lowered photo's border reads as an outline and is dropped, and that
    // sky is drawn as a light strip over the sky the others hold.
    static constexpr float kBrightCell = 192.0f;
    // Whether two cells' results show about one level, as At() weighs them.
    static bool LevelNear(const Guide& a, const Guide& b) {
        for (int k = 0; k < 3; ++k)
            if (std::fabs(a.level[k] - b.level[k]) >= 2.0f * kToneAgreement)
                return false;
        return true;
    }

    // Drops each cell whose difference stands more than kToneAgreement off
    // the median of the cells around it. A tone spreads over much of a
    // photo; a strip of cells that differ alike among cells that agree is
    // an outline one photo shows some pixels off the other (hill against
    // sky between the two), and taken for a tone it would draw the sharp
    // photo's outline with the other's tones beside the other's outline.
    // A cell that agrees with a square of kToneSide cells at one of its
    // corners is kept: it ends a region wider than such a strip.
    void DropOutliers(std::vector<float>& cells, const std::vector<Guide>& guide) const {
        std::vector<char> drop(static_cast<std::size_t>(cw_) * ch_, 0);
        std::vector<float> around;
        for (std::int32_t y = 0; y < ch_; ++y)
            for (std::int32_t x = 0; x < cw_; ++x) {
                const float* c = cells.data() + kStep * (static_cast<std::size_t>(y) * cw_ + x);
                if (c[3] <= 0.0f)
                    continue;
                const Guide& mine = guide[static_cast<std::size_t>(y) * cw_ + x];
                const bool bright = std::min({mine.level[0], mine.level[1], mine.level[2]}) >= kBrightCell;
                // How far the cell's difference lies off the median of the
                // cells of columns x0..x1 and rows y0..y1 that have one, and
                // how many have one.
                auto offMedian = [&](int k, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                                     std::int32_t y1, float& off) {
                    around.clear();
                    for (std::int32_t j = std::max(0, y0); j <= std::min(ch_ - 1, y1); ++j)
                        for (std::int32_t i = std::max(0, x0); i <= std::min(cw_ - 1, x1); ++i) {
                            const float* n = cells.data() + kStep * (static_cast<std::size_t>(j) * cw_ + i);
                            if (n[3] > 0.0f &&
                                (!bright || LevelNear(mine, guide[static_cast<std::size_t>(j) * cw_ + i])))
                                around.push_back(n[k] / n[3]);
                        }
                    std::nth_element(around.begin(), around.begin() + std::ptrdiff_t(around.size() / 2),
                                     around.end());
                    off = std::fabs(c[k] / c[3] - around[around.size() / 2]);
                    return around.size();
                };
                auto standsOut = [&](int k) {
                    float off = 0.0f;
                    offMedian(k, x - kToneNeighbours, x + kToneNeighbours, y - kToneNeighbours,
                              y + kToneNeighbours, off);
                    if (off <= kToneAgreement)
                        return false;
                    constexpr std::int32_t reach = kToneSide - 1;
                    for (int corner = 0; corner < 4; ++corner) {
                        const std::int32_t x0 = corner & 1 ? x : x - reach, y0 = corner & 2 ? y : y - reach;
                        const std::size_t n = offMedian(k, x0, x0 + reach, y0, y0 + reach, off);
                        if (2 * n >= static_cast<std::size_t>(kToneSide * kToneSide) && off <= kToneAgreement)
                            return false;
                    }
                    return true;
                };
                for (int k = 0; k < 3 && !drop[static_cast<std::size_t>(y) * cw_ + x]; ++k) {
                    float stray = 0.0f;
                    offMedian(k, x - kToneSurroundings, x + kToneSurroundings, y - kToneSurroundings,
                              y + kToneSurroundings, stray);
                    if (standsOut(k) || stray > kToneStray)
                        drop[static_cast<std::size_t>(y) * cw_ + x] = 1;
                }
            }
        for (std::size_t i = 0; i < drop.size(); ++i)
            if (drop[i])
                std::fill_n(cells.data() + kStep * i, kStep, 0.0f);
    }

    // Twice the binomial 1 4 6 4 1 along rows and columns.
    void Blur(std::vector<float>& cells) const {
        std::vector<float> line;
        auto pass = [&](std::int32_t n, std::int32_t lines, std::size_t step, std::size_t lineStep) {
            line.resize(static_cast<std::size_t>(n) * kStep);
            for (std::int32_t l = 0; l < lines; ++l) {
                float* base = cells.data() + l * lineStep;
                for (std::int32_t i = 0; i < n; ++i)
                    std::copy_n(base + i * step, kStep, line.data() + kStep * i);
                for (std::int32_t i = 0; i < n; ++i)
                    for (int k = 0; k < kStep; ++k) {
                        static constexpr float kTaps[5] = {1, 4, 6, 4, 1};
                        float v = 0.0f;
                        for (int t = -2; t <= 2; ++t) {
                            const std::int32_t at = std::clamp(i + t, 0, n - 1);
                            v += kTaps[t + 2] * line[kStep * at + k];
                        }
                        base[i * step + k] = v / 16.0f;
                    }
            }
        };
        for (int repeat = 0; repeat < 2; ++repeat) {
            pass(cw_, ch_, kStep, static_cast<std::size_t>(cw_) * kStep);
            pass(ch_, cw_, static_cast<std::size_t>(cw_) * kStep, kStep);
        }
    }

    Rect overlap_;
    std::int32_t cell_, cw_ = 0, ch_ = 0;
    std::vector<float> diff_;
    // The cells' guides laid out for At(): with a border of kBorder cells of no
    // level all round, each level colour in a plane of its own, the own
    // differences with a weight of 1 as a fourth (for the total).
    using Float4 = float __attribute__((vector_size(16)));
    static constexpr std::int32_t kBorder = 2;
    static Float4 Load(const float* p) {
        Float4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    using Int4 = std::int32_t __attribute__((vector_size(16)));
    static Float4 Abs(Float4 v) {
        return reinterpret_cast<Float4>(reinterpret_cast<Int4>(v) & 0x7fffffff);
    }
    // Colour k of four pixels' levels.
    static Float4 Levels(const std::uint8_t* const level[4], int k) {
        return Float4{static_cast<float>(level[0][k]), static_cast<float>(level[1][k]),
                      static_cast<float>(level[2][k]), static_cast<float>(level[3][k])};
    }
    void Pad(const std::vector<Guide>& guide) {
        paddedWidth_ = static_cast<std::size_t>(cw_) + 2 * kBorder;
        const std::size_t n = paddedWidth_ * (static_cast<std::size_t>(ch_) + 2 * kBorder);
        for (auto& plane : levels_)
            plane.assign(n, kNoLevel);
        owns_.assign(n, Float4{0.0f, 0.0f, 0.0f, 1.0f});
        for (std::int32_t j = 0; j < ch_; ++j)
            for (std::int32_t i = 0; i < cw_; ++i) {
                const Guide& g = guide[static_cast<std::size_t>(j) * cw_ + i];
                const std::size_t at = static_cast<std::size_t>(j + kBorder) * paddedWidth_ + (i + kBorder);
                for (int k = 0; k < 3; ++k)
                    levels_[k][at] = g.level[k];
                owns_[at] = Float4{g.own[0], g.own[1], g.own[2], 1.0f};
            }
        // For At4(), every level and own difference of a cell spread over the
        // four lanes.
        spread_.resize(kSpread * n);
        for (std::size_t i = 0; i < n; ++i) {
            Float4* c = spread_.data() + kSpread * i;
            for (int k = 0; k < 3; ++k) {
                const float level = levels_[k][i], own = owns_[i][k];
                c[k] = Float4{level, level, level, level};
                c[3 + k] = Float4{own, own, own, own};
            }
        }
    }
    static constexpr std::size_t kSpread = 6;
    std::vector<Float4> spread_;
    std::size_t paddedWidth_ = 0;
    std::vector<float> levels_[3];
    std::vector<Float4> owns_;
};

// The mean over a square of (2 radius + 1) pixels around each pixel of an
// overlap of the result minus the new photo, their broad tones' difference
// taken out, where both have a pixel: about nothing where the two show the
// same outline, one sharper than the other (a blur moves no level from one
// side of an outline to the other), but the whole difference of hill and sky
// in a strip between two outlines that lie some pixels apart.
//
// Worked out block by block of `block` rows alongside the render, which
// reads the means and the broad tones of a block's rows while they go on
// with the rows the next blocks need: each pixel's tone is looked up once,
// and only a few blocks' rows are held (sums and means over the whole
// overlap took 8 bytes a pixel, over 100 MB for a photo twenty times the bay
// sweep's size, and the tones would take 12 more). The render writes only
// the rows of its block, so the rows read here ahead of it are still the
// result as it was before the photo.
class LocalOffset {
public:
    LocalOffset(CPanoElement* result, CPanoElement* warped, const Rect& overlap, std::int32_t radius,
                std::int32_t block, const std::uint8_t scaled[256], const ToneDifference& tones,
                Platform::ThreadPool& pool)
        : result_(result),
          warped_(warped),
          overlap_(overlap),
          radius_(radius),
          block_(block),
          width_(overlap.Width()),
          scaled_(scaled),
          tones_(tones) {
        const std::int32_t h = overlap.Height();
        // The rows in use during a block, from its first row on: the tones
        // of its rows and of those prepared for the next two blocks, and the
        // sums of the rows around the next block and those prepared.
        toneRows_ = std::min(h, 3 * block_ + radius_);
        sumRows_ = std::min(h, 2 * block_ + 2 * radius_ + 1);
        meanRows_ = std::min(h, 2 * block_);
        tone_.resize(static_cast<std::size_t>(toneRows_) * width_ * 3);
        rowSum_.resize(static_cast<std::size_t>(sumRows_) * width_);
        rowCount_.resize(static_cast<std::size_t>(sumRows_) * width_);
        mean_.resize(static_cast<std::size_t>(meanRows_) * width_);
        columnSum_.resize(width_);
        columnCount_.resize(width_);
        // What the first block needs before it starts: the rows of the
        // first two blocks and those around them, then its means.
        const std::int32_t ready = Prepared(overlap.top - block_);
        pool.ParallelFor(static_cast<std::size_t>(overlap.top), static_cast<std::size_t>(ready),
                         [&](std::size_t b, std::size_t e) {
                             for (std::size_t q = b; q < e; ++q)
                                 PrepareRow(static_cast<std::int32_t>(q));
                         });
        pool.ParallelFor(0, ColumnBlocks(), [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i)
                Means(overlap.top, i);
        });
    }

    // The work to run alongside the render of the block from row `first`:
    // the rows the block after next needs prepared, then the next block's
    // means, a block of columns each.
    std::size_t Tasks(std::int32_t first) const {
        const std::size_t rows = static_cast<std::size_t>(Prepared(first) - Prepared(first - block_));
        return rows + (first + block_ < overlap_.bottom ? ColumnBlocks() : 0);
    }
    void Task(std::int32_t first, std::size_t i) {
        const std::int32_t from = Prepared(first - block_);
        const std::size_t rows = static_cast<std::size_t>(Prepared(first) - from);
        if (i < rows)
            PrepareRow(from + static_cast<std::int32_t>(i));
        else
            Means(first + block_, i - rows);
    }

    // The mean difference per colour at a pixel of the overlap, in the block
    // being rendered.
    int At(std::int32_t x, std::int32_t y) const {
        return mean_[static_cast<std::size_t>((y - overlap_.top) % meanRows_) * width_ + (x - overlap_.left)];
    }
    // The broad tones' difference at a pixel of the block being rendered
    // where the result had a pixel before this photo, as
    // ToneDifference::At gave it for the result's pixel there.
    const float* Tone(std::int32_t x, std::int32_t y) const { return tone_.data() + ToneIndex(x, y); }

private:
    static constexpr std::size_t kColumns = 64;

    // The rows prepared once the block from row `first` is done with (that
    // block's work being the rows the block after next needs): up to the
    // radius past the block after it.
    std::int32_t Prepared(std::int32_t first) const {
        return std::min(overlap_.bottom, first + 3 * block_ + radius_);
    }
    std::size_t ColumnBlocks() const { return (width_ + kColumns - 1) / kColumns; }
    std::size_t ToneIndex(std::int32_t x, std::int32_t y) const {
        return 3 * (static_cast<std::size_t>((y - overlap_.top) % toneRows_) * width_ + (x - overlap_.left));
    }

    // A row's tones, differences and their sums along the row.
    void PrepareRow(std::int32_t r) {
        const std::int32_t w = static_cast<std::int32_t>(width_);
        std::vector<std::int32_t> value(width_);
        std::vector<std::uint8_t> has(width_);
        const std::uint8_t* wb = BitsRow(warped_, r);
        const std::uint8_t* rb = BitsRow(result_, r);
        const std::uint8_t* wm = MaskRow(warped_, r);
        const std::uint8_t* rm = MaskRow(result_, r);
        const std::uint16_t* rw = WeightRow(result_, r);
        float* tone = tone_.data() + ToneIndex(overlap_.left, r);
        // The tones where both have a pixel, four pixels at a time (eight
        // with AVX) where they share the cells they are weighed by.
        const int lanes = kHaveAvx ? 8 : 4;
        std::int32_t xs[8];
        const std::uint8_t* levels[8];
        float* outs[8];
        float spare[3];
        int n = 0;
        std::int32_t column = 0;
        auto lookUp = [&] {
            if (n == 1) {
                tones_.At(xs[0], r, levels[0], outs[0]);
            } else if (n > 1) {
                const int group = n > 4 ? 8 : 4;
                for (int p = n; p < group; ++p) {
                    xs[p] = xs[0];
                    levels[p] = levels[0];
                    outs[p] = spare;
                }
#if defined(__x86_64__)
                if (group == 8)
                    tones_.At8(xs, r, levels, outs);
                else
#endif
                    tones_.At4(xs, r, levels, outs);
            }
            n = 0;
        };
        for (std::int32_t i = 0; i < w; ++i) {
            const std::int32_t c = overlap_.left + i, wc = c - warped_->x, rc = c - result_->x;
            has[i] = rm[rc] && wm[wc] && rw[rc] != 0;
            if (!has[i])
                continue;
            const std::int32_t at = tones_.Column(c);
            if (n > 0 && at != column)
                lookUp();
            column = at;
            xs[n] = c;
            levels[n] = rb + 3 * rc;
            outs[n] = tone + 3 * static_cast<std::size_t>(i);
            if (++n == lanes)
                lookUp();
        }
        lookUp();
        for (std::int32_t i = 0; i < w; ++i) {
            const std::int32_t c = overlap_.left + i, wc = c - warped_->x, rc = c - result_->x;
            value[i] = 0;
            if (!has[i])
                continue;
            const float* t = tone + 3 * static_cast<std::size_t>(i);
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k)
                sum += rb[3 * rc + k] - scaled_[wb[3 * wc + k]] - t[k];
            value[i] = static_cast<std::int32_t>(RoundHalfAway(sum));
        }
        const std::size_t at = static_cast<std::size_t>((r - overlap_.top) % sumRows_) * width_;
        std::int32_t* rowSum = rowSum_.data() + at;
        std::uint16_t* rowCount = rowCount_.data() + at;
        std::int32_t sum = 0, count = 0;
        for (std::int32_t i = -radius_; i < w; ++i) {
            if (i + radius_ < w) {
                sum += value[i + radius_];
                count += has[i + radius_];
            }
            if (i - radius_ - 1 >= 0) {
                sum -= value[i - radius_ - 1];
                count -= has[i - radius_ - 1];
            }
            if (i >= 0) {
                rowSum[i] = sum;
                rowCount[i] = static_cast<std::uint16_t>(count);
            }
        }
    }

    // The means of the block of rows from `first` in the block of columns
    // `block`: the sums along the rows added down the columns, carried on
    // from the block above.
    void Means(std::int32_t first, std::size_t block) {
        const std::int32_t last = std::min(overlap_.bottom, first + block_);
        const std::size_t left = block * kColumns;
        const std::size_t columns = std::min(kColumns, width_ - left);
        std::int32_t sum[kColumns] = {}, count[kColumns] = {};
        auto add = [&](std::int32_t q, std::int32_t sign) {
            const std::size_t at = static_cast<std::size_t>((q - overlap_.top) % sumRows_) * width_ + left;
            for (std::size_t i = 0; i < columns; ++i) {
                sum[i] += sign * rowSum_[at + i];
                count[i] += sign * rowCount_[at + i];
            }
        };
        const bool carried = first > overlap_.top;
        if (carried) {
            // The sums of the rows about the row above: the ring holds the
            // row that leaves them still (one more than the radius above).
            std::copy_n(columnSum_.data() + left, columns, sum);
            std::copy_n(columnCount_.data() + left, columns, count);
        } else {
            for (std::int32_t q = overlap_.top; q < std::min(overlap_.bottom, first + radius_); ++q)
                add(q, 1);
        }
        for (std::int32_t r = first; r < last; ++r) {
            if (r + radius_ < overlap_.bottom)
                add(r + radius_, 1);
            if ((carried || r > first) && r - radius_ - 1 >= overlap_.top)
                add(r - radius_ - 1, -1);
            std::int16_t* out =
                mean_.data() + static_cast<std::size_t>((r - overlap_.top) % meanRows_) * width_ + left;
            for (std::size_t i = 0; i < columns; ++i)
                out[i] = count[i] > 0 ? static_cast<std::int16_t>(sum[i] / (3 * count[i])) : 0;
        }
        std::copy_n(sum, columns, columnSum_.data() + left);
        std::copy_n(count, columns, columnCount_.data() + left);
    }

    CPanoElement* result_;
    CPanoElement* warped_;
    Rect overlap_;
    std::int32_t radius_, block_;
    std::size_t width_;
    const std::uint8_t* scaled_;
    const ToneDifference& tones_;
    // Rings of rows, a row's place its distance from the overlap's top
    // modulo their number.
    std::int32_t toneRows_ = 1, sumRows_ = 1, meanRows_ = 1;
    std::vector<float> tone_;
    std::vector<std::int32_t> rowSum_;
    std::vector<std::uint16_t> rowCount_;
    std::vector<std::int16_t> mean_;
    // Per column, the sums about the last row whose means are worked out.
    std::vector<std::int32_t> columnSum_, columnCount_;
};

#if defined(__x86_64__)
// A bilinear sample's three colours side by side in the lanes, each lane the
// steps of CCylindricalSurface::SampleBilinear for one colour.
// A pixel's three bytes as doubles in the first three lanes.
__attribute__((target("avx"), always_inline)) inline __m256d Colours(const std::uint8_t* p) {
    const int packed = p[0] | p[1] << 8 | p[2] << 16;
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(packed)));
}

__attribute__((target("avx"))) void BilinearAvx(const std::uint8_t* p00, const std::uint8_t* p01, double fx,
                                                double fy, std::uint8_t* out) {
    const __m256d x = _mm256_set1_pd(fx), y = _mm256_set1_pd(fy);
    const __m256d restX = _mm256_set1_pd(1 - fx), restY = _mm256_set1_pd(1 - fy);
    __m256d value = _mm256_mul_pd(_mm256_mul_pd(Colours(p00), restX), restY);
    value = _mm256_add_pd(value, _mm256_mul_pd(_mm256_mul_pd(Colours(p00 + 3), x), restY));
    value = _mm256_add_pd(value, _mm256_mul_pd(_mm256_mul_pd(Colours(p01), restX), y));
    value = _mm256_add_pd(value, _mm256_mul_pd(_mm256_mul_pd(Colours(p01 + 3), x), y));
    // Positions just left of or above the first pixel extrapolate a little.
    const __m128i bytes =
        _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(value), _mm_setzero_si128()), _mm_set1_epi32(255));
    out[0] = static_cast<std::uint8_t>(_mm_extract_epi32(bytes, 0));
    out[1] = static_cast<std::uint8_t>(_mm_extract_epi32(bytes, 1));
    out[2] = static_cast<std::uint8_t>(_mm_extract_epi32(bytes, 2));
}
#endif

// Bytes of a warped element over rect: colour, mask and weight.
std::size_t WarpedBytes(const Rect& rect) {
    const std::size_t w = static_cast<std::size_t>(std::max(0, rect.Width()));
    const std::size_t h = static_cast<std::size_t>(std::max(0, rect.Height()));
    return h * (((3 * w + 3) & ~std::size_t{3}) + 3 * ((w + 3) & ~std::size_t{3}));
}

Rect Clip(const Rect& a, const Rect& b) {
    Rect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom));
    if (r.IsEmpty())
        return Rect();
    return r;
}

bool HasArea(const Rect& r) {
    return r.right > r.left && r.bottom > r.top;
}

CPanoElement* NewPlanarElement(const Rect& rect) {
    auto* element = new (std::nothrow) CPanoElement(0);
    if (!element)
        return nullptr;
    if (!element->GetImage() || !element->CreateImage(true, rect.Width(), rect.Height(), true) ||
        !element->IsValid()) {
        element->Release();
        return nullptr;
    }
    element->CreateMask(false);
    if (!element->GetMask() || !element->GetBlendBuffer()) {
        element->Release();
        return nullptr;
    }
    element->x = rect.left;
    element->y = rect.top;
    return element;
}

// For each pixel of an overlap, row by row from its top left, the largest
// difference of `strong` or more (over the three channels, between the
// result and the new photo with its gain applied) within `radius` pixels (a
// square), counting pixels where the result is drawn and the photo has a
// pixel; 0 where there is none. With `tones`, `outTones` gets the same with
// the two's broad tones' difference taken out, from the same pass over the
// pixels. The running maxima of van Herk and Gil-Werman take three
// comparisons a pixel in each direction, whatever the radius.
void NearbyDifference(CPanoElement* result, CPanoElement* warped, const Rect& overlap, std::int32_t radius,
                      int strong, const std::uint8_t scaled[256], const ToneDifference* tones,
                      Platform::ThreadPool& pool, std::vector<std::uint8_t>& out,
                      std::vector<std::uint8_t>& outTones) {
    const std::int32_t w = overlap.Width(), h = overlap.Height();
    const std::int32_t window = 2 * radius + 1;
    const std::size_t planes = tones ? 2 : 1;
    std::vector<std::uint8_t>* const outs[2] = {&out, &outTones};
    for (std::size_t p = 0; p < planes; ++p)
        outs[p]->assign(static_cast<std::size_t>(w) * h, 0);
    std::vector<ToneDifference::Place> columns;
    if (tones) {
        columns.resize(static_cast<std::size_t>(w));
        for (std::int32_t i = 0; i < w; ++i)
            columns[static_cast<std::size_t>(i)] = tones->BroadColumn(overlap.left + i);
    }
    // Maxima over `window` values of a line padded with `radius` zeros each
    // side (no difference is below 0): from each block's start and to its
    // end, the window ending at i + 2 radius spanning at most two blocks.
    pool.ParallelFor(0, static_cast<std::size_t>(h), [&](std::size_t b, std::size_t e) {
        const std::size_t n = static_cast<std::size_t>(w + 2 * radius);
        std::vector<std::uint8_t> lines[2] = {std::vector<std::uint8_t>(n, 0),
                                              std::vector<std::uint8_t>(n, 0)};
        std::vector<std::uint8_t> g(n), hm(n);
        for (std::size_t j = b; j < e; ++j) {
            const std::int32_t r = overlap.top + static_cast<std::int32_t>(j);
            const std::uint8_t* wb = BitsRow(warped, r);
            const std::uint8_t* rb = BitsRow(result, r);
            const std::uint8_t* wm = MaskRow(warped, r);
            const std::uint16_t* rw = WeightRow(result, r);
            std::uint8_t* line = lines[0].data() + radius;
            std::uint8_t* lineTones = lines[1].data() + radius;
            const ToneDifference::Place row = tones ? tones->BroadRow(r) : ToneDifference::Place{};
            for (std::int32_t i = 0; i < w; ++i) {
                const std::int32_t c = overlap.left + i, wc = c - warped->x, rc = c - result->x;
                int d = 0, dt = 0;
                if (wm[wc] && rw[rc] != 0) {
                    float apart[3];
                    for (int k = 0; k < 3; ++k) {
                        // Of two bytes: at most 255, and exact as a float.
                        const int difference = rb[3 * rc + k] - scaled[wb[3 * wc + k]];
                        apart[k] = static_cast<float>(difference);
                        d = std::max(d, std::abs(difference));
                    }
                    if (tones) {
                        float tone[3];
                        tones->Broad(columns[static_cast<std::size_t>(i)], row, tone);
                        for (int k = 0; k < 3; ++k)
                            dt = std::max(dt,
                                          static_cast<int>(std::min(255.0f, std::fabs(apart[k] - tone[k]))));
                    }
                }
                line[i] = d >= strong ? static_cast<std::uint8_t>(d) : 0;
                lineTones[i] = dt >= strong ? static_cast<std::uint8_t>(dt) : 0;
            }
            for (std::size_t p = 0; p < planes; ++p) {
                const std::uint8_t* in = lines[p].data();
                for (std::size_t start = 0; start < n; start += std::size_t(window)) {
                    const std::size_t end = std::min(n, start + std::size_t(window));
                    g[start] = in[start];
                    for (std::size_t i = start + 1; i < end; ++i)
                        g[i] = std::max(g[i - 1], in[i]);
                    hm[end - 1] = in[end - 1];
                    for (std::size_t i = end - 1; i-- > start;)
                        hm[i] = std::max(hm[i + 1], in[i]);
                }
                std::uint8_t* o = outs[p]->data() + j * static_cast<std::size_t>(w);
                for (std::size_t i = 0; i < static_cast<std::size_t>(w); ++i)
                    o[i] = std::max(hm[i], g[i + 2 * static_cast<std::size_t>(radius)]);
            }
        }
    });
    // Then down the columns, a strip of columns at a time, row by row.
    constexpr std::size_t kColumns = 64;
    pool.ParallelFor(
        0, (static_cast<std::size_t>(w) + kColumns - 1) / kColumns, [&](std::size_t b, std::size_t e) {
            const std::size_t n = static_cast<std::size_t>(h + 2 * radius);
            std::vector<std::uint8_t> g(n * kColumns), hm(n * kColumns);
            static constexpr std::uint8_t kNone[kColumns] = {};
            for (std::size_t strip = b; strip < e; ++strip)
                for (std::size_t p = 0; p < planes; ++p) {
                    std::uint8_t* plane = outs[p]->data();
                    const std::size_t first = strip * kColumns;
                    const std::size_t cols = std::min(kColumns, static_cast<std::size_t>(w) - first);
                    // The strip's row at padded position i.
                    const auto row = [&](std::size_t i) -> const std::uint8_t* {
                        const std::ptrdiff_t y = static_cast<std::ptrdiff_t>(i) - radius;
                        return y < 0 || y >= h ? kNone : plane + static_cast<std::size_t>(y) * w + first;
                    };
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::uint8_t* in = row(i);
                        std::uint8_t* gi = g.data() + i * kColumns;
                        if (i % std::size_t(window) == 0)
                            std::copy_n(in, cols, gi);
                        else
                            for (std::size_t x = 0; x < cols; ++x)
                                gi[x] = std::max(gi[x - kColumns], in[x]);
                    }
                    for (std::size_t i = n; i-- > 0;) {
                        const std::uint8_t* in = row(i);
                        std::uint8_t* hi = hm.data() + i * kColumns;
                        if (i + 1 == n || (i + 1) % std::size_t(window) == 0)
                            std::copy_n(in, cols, hi);
                        else
                            for (std::size_t x = 0; x < cols; ++x)
                                hi[x] = std::max(hi[x + kColumns], in[x]);
                    }
                    for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y) {
                        const std::uint8_t* hy = hm.data() + y * kColumns;
                        const std::uint8_t* gy =
                            g.data() + (y + 2 * static_cast<std::size_t>(radius)) * kColumns;
                        std::uint8_t* o = plane + y * w + first;
                        for (std::size_t x = 0; x < cols; ++x)
                            o[x] = std::max(hy[x], gy[x]);
                    }
                }
        });
}

}  // namespace

std::uint16_t CCylindricalSurface::PixelWeight(double a, double b) {
    const double m = std::max(a, b);
    // The weight falls to its least at every edge of the photo, the top and
    // bottom ones too (at most 1 - max(a, b) squared): by the first term
    // alone it kept a quarter of the centre's at the middle of those edges,
    // so where a photo of one row ended over one of another, the other took
    // over in one row (the bay sweep's bottom border, a step of 20 levels).
    const double s = std::max((0.5 * b * b + a * a + m * m) * 0.5, m * m);
    const double t = std::isfinite(s) ? std::clamp(s, 0.0, 1.0) : 1.0;
    return static_cast<std::uint16_t>(static_cast<int>((1.0 - t) * 65534.0 + 1.0));
}

std::uint64_t CCylindricalSurface::ResultBytes(const Rect& rect) {
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(0, rect.Width()));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(0, rect.Height()));
    const std::uint64_t colour = (3 * w + 3) & ~std::uint64_t{3}, mask = (w + 3) & ~std::uint64_t{3};
    const std::uint64_t cells = ((w + kSharpCell - 1) / kSharpCell) * ((h + kSharpCell - 1) / kSharpCell);
    return h * (colour + 3 * mask) + 5 * cells;
}

bool CCylindricalSurface::ResultFits(std::uint64_t resultBytes, std::uint64_t physical) {
    return physical == 0 || resultBytes <= physical;
}

bool CCylindricalSurface::ProjectDirection(const double B[9], double x, double y, double z, double& u,
                                           double& v) {
    const double w = B[6] * x + B[7] * y + B[8] * z;
    // Behind the camera, on its focal plane (w = 0) or undefined: no pixel.
    if (!(w > 0.0))
        return false;
    u = (B[0] * x + B[1] * y + B[2] * z) / w;
    v = (B[3] * x + B[4] * y + B[5] * z) / w;
    return std::isfinite(u) && std::isfinite(v);
}

double CCylindricalSurface::GainFromRatios(const std::uint32_t* ratios, std::uint32_t counted) {
    double logRatio = 0.0;
    return ExposureGains::MedianLog(ratios, counted, logRatio) ? std::exp(logRatio) : 1.0;
}

void CCylindricalSurface::MeasureExposures() {
    const std::size_t n = images.size();
    exposures_.assign(n, 0.0);
    // Each photo's pixels at the size the previews read (its proxy), its
    // centre's direction and how far from it its corners lie.
    struct Photo {
        const IPanoElement* source = nullptr;
        double hw = 0.0, hh = 0.0;
        double centre[3] = {};
        double reach = 0.0;  // radians
        double lensReach = 0.0;
    };
    const std::int32_t model = lensModel;
    std::vector<Photo> photos(n);
    auto direction = [&](const SurfaceImage& image, double u, double v, double d[3]) {
        if (image.pose.hasOwnLens) {
            const double factor = LensFactor(model, image.pose, u * u + v * v);
            u *= factor;
            v *= factor;
        }
        // The render scaled the forward matrix's first two rows by its focal.
        const double* F = image.forward;
        d[0] = (F[0] * u + F[1] * v + F[2]) / pose.focal;
        d[1] = (F[3] * u + F[4] * v + F[5]) / pose.focal;
        d[2] = F[6] * u + F[7] * v + F[8];
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int j = 0; j < 3; ++j)
            d[j] /= length;
    };
    // Without a proxy an unloaded photo is read back for the measure, and
    // stays for its warp (RenderPhotos unloads it): the gains must not
    // depend on what was loaded, nor a photo be decoded twice.
    for (const SurfaceImage& image : images)
        if (!(image.proxy && image.proxy->IsValid()) && !image.element->IsValid() &&
            std::find(readBack_.begin(), readBack_.end(), image.element) == readBack_.end()) {
            image.element->Reload();
            readBack_.push_back(image.element);
        }
    for (std::size_t k = 0; k < n; ++k) {
        const SurfaceImage& image = images[k];
        Photo& p = photos[k];
        const IPanoElement* from = image.proxy && image.proxy->IsValid() ? image.proxy
                                   : image.element->IsValid()            ? image.element
                                                                         : nullptr;
        if (!HasArea(image.rect) || !from || from->GetBpp() != 24 || from->GetWidth() < 2 ||
            from->GetHeight() < 2)
            continue;
        p.hw = static_cast<double>(image.element->GetWidth() / 2);
        p.hh = static_cast<double>(image.element->GetHeight() / 2);
        direction(image, 0.0, 0.0, p.centre);
        for (const double su : {-1.0, 1.0})
            for (const double sv : {-1.0, 1.0}) {
                double d[3];
                direction(image, su * p.hw, sv * p.hh, d);
                const double dot = d[0] * p.centre[0] + d[1] * p.centre[1] + d[2] * p.centre[2];
                p.reach = std::max(p.reach, std::acos(std::clamp(dot, -1.0, 1.0)));
            }
        if (!std::isfinite(p.reach))
            continue;
        p.lensReach = image.pose.hasOwnLens
                          ? LensModelReach(model, image.pose, std::hypot(p.hw + 1.0, p.hh + 1.0))
                          : std::numeric_limits<double>::infinity();
        p.source = from;
    }
    std::vector<std::pair<std::size_t, std::size_t>> overlapping;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            const Photo &pa = photos[a], &pb = photos[b];
            if (!pa.source || !pb.source || images[a].element == images[b].element)
                continue;
            const double dot =
                pa.centre[0] * pb.centre[0] + pa.centre[1] * pb.centre[1] + pa.centre[2] * pb.centre[2];
            if (std::acos(std::clamp(dot, -1.0, 1.0)) < pa.reach + pb.reach)
                overlapping.emplace_back(a, b);
        }
    // A photo's three bytes at a centred offset, nearest, from its source.
    auto at = [&](std::size_t k, double u, double v) -> const std::uint8_t* {
        const Photo& p = photos[k];
        const double x = (p.hw + u) * p.source->GetWidth() / images[k].element->GetWidth();
        const double y = (p.hh + v) * p.source->GetHeight() / images[k].element->GetHeight();
        if (!(x >= 0.0 && y >= 0.0 && x < p.source->GetWidth() - 1 && y < p.source->GetHeight() - 1))
            return nullptr;
        return p.source->GetBits() + static_cast<std::ptrdiff_t>(y) * p.source->GetStride() +
               3 * static_cast<std::ptrdiff_t>(x);
    };
    std::vector<ExposureGains::PairRatio> pairs(overlapping.size());
    Platform::ThreadPool& pool = threadPool ? *threadPool : Platform::ThreadPool::Shared();
    pool.ParallelFor(0, overlapping.size(), [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint32_t> hist(ExposureGains::kBins);
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t a = overlapping[i].first, b = overlapping[i].second;
            const Photo &pa = photos[a], &pb = photos[b];
            std::fill(hist.begin(), hist.end(), 0u);
            std::uint32_t counted = 0;
            const double step = std::max(1.0, std::sqrt(4.0 * pa.hw * pa.hh / kExposureSamples));
            for (double v = -pa.hh + step / 2; v < pa.hh; v += step)
                for (double u = -pa.hw + step / 2; u < pa.hw; u += step) {
                    const std::uint8_t* cA = at(a, u, v);
                    if (!cA || !ExposureGains::Unburnt(cA))
                        continue;
                    double d[3], ub, vb;
                    direction(images[a], u, v, d);
                    if (!ProjectDirection(images[b].inverse, d[0], d[1], d[2], ub, vb))
                        continue;
                    if (images[b].pose.hasOwnLens) {
                        if (std::sqrt(ub * ub + vb * vb) > pb.lensReach)
                            continue;
                        double pu, pv;
                        const bool ok = model == 1 ? InvertLensModelQuartic(&pu, &pv, &images[b].pose, ub, vb)
                                                   : InvertLensModelCubic(&pu, &pv, &images[b].pose, ub, vb);
                        if (!ok)
                            continue;
                        ub = pu;
                        vb = pv;
                    }
                    const std::uint8_t* cB = at(b, ub, vb);
                    if (!cB || !ExposureGains::Unburnt(cB))
                        continue;
                    const int bin = ExposureGains::Bin(ExposureGains::Level(cA), ExposureGains::Level(cB));
                    if (bin < 0)
                        continue;
                    ++hist[static_cast<std::size_t>(bin)];
                    ++counted;
                }
            ExposureGains::PairRatio& pair = pairs[i];
            pair.a = static_cast<int>(a);
            pair.b = static_cast<int>(b);
            if (ExposureGains::MedianLog(hist.data(), counted, pair.logRatio))
                pair.weight = counted;
        }
    });
    // Each photo's share of the view, and how far its highlights let it be
    // lifted.
    std::vector<ExposureGains::PhotoSay> say(n);
    pool.ParallelFor(0, n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const Photo& p = photos[k];
            const double f = images[k].pose.focal;
            if (!p.source || !(f > 0.0)) {
                say[k].share = 0.0;
                continue;
            }
            say[k].share = 4.0 * p.hw * p.hh / (f * f);
            say[k].limit =
                ExposureGains::PhotoHeadroom(p.source->GetBits(), p.source->GetWidth(), p.source->GetHeight(),
                                             p.source->GetStride(), kExposureSamples);
        }
    });
    const std::vector<double> gains = ExposureGains::Solve(static_cast<int>(n), pairs, say);
    for (const ExposureGains::PairRatio& pair : pairs)
        if (pair.weight > 0.0)
            for (const int k : {pair.a, pair.b})
                exposures_[static_cast<std::size_t>(k)] = gains[static_cast<std::size_t>(k)];
}

bool CCylindricalSurface::Render(double scalePercent, PanoramaLib::IProgressIndicator* progressIndicator,
                                 PanoramaLib::IWaitCursor* cursor, std::int32_t rangeStart,
                                 std::int32_t rangeEnd) {
    if (cursor)
        cursor->BeginWaitCursor();
    cancelled = false;
    allocationFailed_ = false;
    bool done = false;
    if (!images.empty()) {
        pose.focal = 1.0;
        BuildPhotoMatrices();
        SharpnessWeights(images);
        ComputeNaturalFocal();
        ComputeBounds();
        const double naturalFocal = pose.focal;
        fullScale = true;
        if (scalePercent != 100.0) {
            const double scaled = scalePercent * pose.focal / 100.0;
            const double F = std::max(scaled, FocalForPixels(480));
            if (F != pose.focal) {
                pose.focal = F;
                ComputeBounds();
                fullScale = false;
            }
        }
        ReleaseResult();
        for (SurfaceImage& image : images)
            for (int j = 0; j < 6; ++j)
                image.forward[j] *= pose.focal;

        outRect = Rect(0, 0, outWidth, outHeight);
        bool cropOk = true;
        // A crop given for a preview without a width cannot be scaled.
        if (cropRequested && cropReferenceWidth > 0) {
            auto scale = [this](std::int32_t v) {
                return static_cast<std::int32_t>(static_cast<std::int64_t>(v) * outWidth /
                                                 cropReferenceWidth);
            };
            const Rect scaled(scale(cropRect.left), scale(cropRect.top), scale(cropRect.right),
                              scale(cropRect.bottom));
            const Rect clipped = Clip(scaled, outRect);
            if (!HasArea(clipped))
                cropOk = false;
            else
                outRect = clipped;
        }
        if (cropOk && HasArea(outRect)) {
            const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
            const std::uint64_t physical =
                pages > 0 && pageSize > 0
                    ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                    : 0;
            if (ResultFits(ResultBytes(outRect), physical))
                result = NewPlanarElement(outRect);
            if (result) {
                // The picture's extent grows with the focal: full-size pixels per pixel.
                result->scale = pose.focal > 0.0 ? naturalFocal / pose.focal : 1.0;
                result->FillImageWhite();
                RenderPhotos(progressIndicator, rangeStart, rangeEnd);
                result->x = 0;
                result->y = 0;
            }
        }
        // A photo whose warp found no memory is missing from the result.
        if (allocationFailed_)
            ReleaseResult();
        done = result != nullptr;
    }
    cropRequested = false;
    if (cursor)
        cursor->EndWaitCursor();
    return done;
}

void CCylindricalSurface::RenderPhotos(PanoramaLib::IProgressIndicator* progressIndicator,
                                       std::int32_t rangeStart, std::int32_t rangeEnd) {
    progress = progressIndicator;
    progressStart = rangeStart;
    progressEnd = rangeEnd;
    stepsDone = 0;
    std::int64_t total = 0;
    for (const SurfaceImage& image : images) {
        const Rect r = Clip(image.rect, outRect);
        if (HasArea(r))
            total += r.Height();
    }
    totalSteps = static_cast<std::int32_t>(
        std::min<std::int64_t>(2 * total, std::numeric_limits<std::int32_t>::max()));
    BuildDirectionTables();
    sharpMap_.clear();
    if (std::any_of(images.begin(), images.end(), [](const SurfaceImage& i) { return i.sharpness < 1.0; })) {
        sharpMapWidth_ = (outRect.Width() + kSharpCell - 1) / kSharpCell;
        sharpMapHeight_ = (outRect.Height() + kSharpCell - 1) / kSharpCell;
        sharpMap_.assign(static_cast<std::size_t>(sharpMapWidth_) * sharpMapHeight_, 0);
        sharpWeight_.assign(sharpMap_.size(), 0);
        nextMap_.assign(sharpMap_.size(), 0);
        nextWeight_.assign(sharpMap_.size(), 0);
        heavyLevel_.assign(sharpMap_.size(), 0);
        toneCell_ = std::max(2, static_cast<std::int32_t>(std::lround(pose.focal * kToneCellAngle)));
    }
    MeasureExposures();
    std::size_t warpedUpTo = 0;
    for (std::size_t k = 0; k < images.size() && !cancelled && !allocationFailed_; ++k) {
        if (k == warpedUpTo)
            warpedUpTo = WarpAhead(k);
        SurfaceImage& image = images[k];
        if (!image.warped)
            continue;
        // The warp's progress, reported where it used to run.
        StepRows(image.warped->y, image.warped->y + image.warped->GetHeight());
        (this->*compose)(image);
        image.warped.Reset();
    }
    ReleaseWarped();
    for (IPanoElement* e : readBack_)
        if (e->IsValid())
            e->Unload();
    readBack_.clear();
    FreeDirectionTables();
    difference_ = std::vector<std::uint16_t>();
    sharpMap_ = std::vector<std::uint8_t>();
    sharpWeight_ = std::vector<std::uint8_t>();
    nextMap_ = std::vector<std::uint8_t>();
    nextWeight_ = std::vector<std::uint8_t>();
    heavyLevel_ = std::vector<std::uint8_t>();
}

bool CCylindricalSurface::StepProgress() {
    ++stepsDone;
    if (!progress)
        return true;
    const std::int64_t span = static_cast<std::int64_t>(progressEnd) - progressStart;
    const std::int64_t position = progressStart + (totalSteps > 0 ? span * stepsDone / totalSteps : 0);
    if (progress->SetProgress(progressEnd, static_cast<std::int32_t>(position))) {
        cancelled = true;
        return false;
    }
    return true;
}

template <class Body>
void CCylindricalSurface::ForRows(std::int32_t top, std::int32_t bottom, Body body) {
    struct None {
        std::size_t Tasks(std::int32_t) const { return 0; }
        void Task(std::int32_t, std::size_t) {}
    } none;
    ForRows(top, bottom, body, none);
}

template <class Body, class Alongside>
void CCylindricalSurface::ForRows(std::int32_t top, std::int32_t bottom, Body body, Alongside& alongside) {
    Platform::ThreadPool& pool = threadPool ? *threadPool : Platform::ThreadPool::Shared();
    for (std::int32_t first = top; first < bottom && !cancelled; first += kRowBlock) {
        const std::int32_t last = std::min(bottom, first + kRowBlock);
        // Every row writes only its own pixels, so the split changes nothing.
        // The tasks alongside come first: they may take longer than a row.
        const std::size_t tasks = alongside.Tasks(first);
        pool.ParallelFor(0, tasks + static_cast<std::size_t>(last - first),
                         [&](std::size_t b, std::size_t e) {
                             for (std::size_t i = b; i < e; ++i) {
                                 if (i < tasks)
                                     alongside.Task(first, i);
                                 else
                                     body(first + static_cast<std::int32_t>(i - tasks));
                             }
                         });
        for (std::int32_t r = first; r < last; ++r)
            if (!StepProgress())
                break;
    }
}

void CCylindricalSurface::StepRows(std::int32_t top, std::int32_t bottom) {
    for (std::int32_t first = top; first < bottom && !cancelled; first += kRowBlock) {
        const std::int32_t last = std::min(bottom, first + kRowBlock);
        for (std::int32_t r = first; r < last; ++r)
            if (!StepProgress())
                break;
    }
}

bool CCylindricalSurface::PrepareWarp(SurfaceImage& photo, SampleSource& source, bool& reloadedHere) {
    reloadedHere = false;
    // A warp left by a render that ended early belongs to other geometry.
    photo.warped.Reset();
    const Rect rect = Clip(photo.rect, outRect);
    if (!HasArea(rect))
        return false;
    photo.warped.Reset(NewPlanarElement(rect));
    if (!photo.warped) {
        allocationFailed_ = true;
        return false;
    }
    // The nearest sampler falls back to the proxy while the photo is
    // unloaded, the bilinear one always reads the photo.
    IPanoElement* element = photo.element;
    if (sampler == &CCylindricalSurface::SampleNearest && !element->IsValid() && photo.proxy &&
        photo.proxy->IsValid()) {
        source.isProxy = true;
        return true;
    }
    reloadedHere = !element->IsValid();
    return true;
}

std::size_t CCylindricalSurface::WarpAhead(std::size_t first) {
    struct Pending {
        SurfaceImage* photo;
        SampleSource source;
        bool reloadedHere;
        double reach;
    };
    std::vector<Pending> batch;
    std::size_t bytes = 0, k = first;
    for (; k < images.size(); ++k) {
        SurfaceImage& photo = images[k];
        const Rect rect = Clip(photo.rect, outRect);
        std::size_t need = HasArea(rect) ? WarpedBytes(rect) : 0;
        if (need && !photo.element->IsValid())
            need += 3 * static_cast<std::size_t>(std::max(0, photo.element->GetWidth())) *
                    static_cast<std::size_t>(std::max(0, photo.element->GetHeight()));
        if (!batch.empty() && bytes + need > kWarpAheadBytes)
            break;
        // A photo listed twice is read back and unloaded by one warp at a time.
        bool twice = false;
        for (const Pending& p : batch)
            twice = twice || p.photo->element == photo.element;
        if (twice)
            break;
        bytes += need;
        Pending pending{&photo, SampleSource(), false, 0.0};
        if (PrepareWarp(photo, pending.source, pending.reloadedHere))
            batch.push_back(pending);
        else if (allocationFailed_)
            break;
    }
    Platform::ThreadPool& pool = threadPool ? *threadPool : Platform::ThreadPool::Shared();
    // Resolve each source once, reading back the photos the warps need
    // side by side.
    const std::int32_t model = lensModel;
    pool.ParallelFor(0, batch.size(), [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            Pending& p = batch[i];
            IPanoElement* element = p.photo->element;
            IPanoElement* from = p.source.isProxy ? p.photo->proxy : nullptr;
            if (!p.source.isProxy) {
                if (p.reloadedHere)
                    element->Reload();
                if (element->IsValid())
                    from = element;
            }
            SampleSource& source = p.source;
            source.photoWidth = element->GetWidth();
            source.photoHeight = element->GetHeight();
            if (from && from->GetBpp() == 24) {
                source.bits = from->GetBits();
                source.stride = from->GetStride();
                source.width = from->GetWidth();
                source.height = from->GetHeight();
            }
            // Every sampler refuses a position more than half the photo plus
            // one pixel off its centre along either axis.
            const double inside = std::hypot(static_cast<double>(source.photoWidth / 2) + 1.0,
                                             static_cast<double>(source.photoHeight / 2) + 1.0);
            p.reach = p.photo->pose.hasOwnLens ? LensModelReach(model, p.photo->pose, inside)
                                               : std::numeric_limits<double>::infinity();
        }
    });
    const bool bilinear = sampler == &CCylindricalSurface::SampleBilinear;
    // All their rows in one run: every row writes only its own pixels.
    std::vector<std::size_t> firstRow(batch.size() + 1, 0);
    for (std::size_t i = 0; i < batch.size(); ++i)
        firstRow[i + 1] = firstRow[i] + static_cast<std::size_t>(batch[i].photo->warped->GetHeight());
    pool.ParallelFor(0, firstRow.back(), [&](std::size_t b, std::size_t e) {
        std::size_t i = static_cast<std::size_t>(std::upper_bound(firstRow.begin(), firstRow.end(), b) -
                                                 firstRow.begin()) -
                        1;
        for (std::size_t r = b; r < e; ++r) {
            while (r >= firstRow[i + 1])
                ++i;
            Pending& p = batch[i];
            const std::int32_t row = p.photo->warped->y + static_cast<std::int32_t>(r - firstRow[i]);
            if (bilinear)
                WarpRow<true>(*p.photo, p.source, row, model, p.reach);
            else
                WarpRow<false>(*p.photo, p.source, row, model, p.reach);
        }
    });
    // Pixels the caller had loaded stay: only what was read back here goes.
    for (Pending& p : batch)
        if (p.reloadedHere)
            p.photo->element->Unload();
    return k;
}

template <bool Bilinear>
void CCylindricalSurface::WarpRow(SurfaceImage& photo, const SampleSource& source, std::int32_t row,
                                  std::int32_t lensModel, double lensReach) {
    CPanoElement* warped = photo.warped.Get();
    const std::int32_t localRow = row - warped->y;
    std::uint8_t* bits = warped->GetBits() + static_cast<std::ptrdiff_t>(localRow) * warped->GetStride();
    const std::ptrdiff_t maskOffset = static_cast<std::ptrdiff_t>(localRow) * warped->GetMaskStride();
    std::uint8_t* mask = warped->GetMask() + maskOffset;
    std::uint16_t* weight = warped->GetBlendBuffer() + maskOffset;
    const double hw = static_cast<double>(source.photoWidth / 2),
                 hh = static_cast<double>(source.photoHeight / 2);
    const double y = rowTable[row - outRect.top];
    const std::int32_t right = warped->x + warped->GetWidth();
    auto draw = [&](std::int32_t column, double u, double v) {
        std::uint8_t colour[3];
        if (!(Bilinear ? SampleBilinear(source, hw + u, hh + v, colour)
                       : SampleNearest(source, hw + u, hh + v, colour)))
            return;
        const std::int32_t i = column - warped->x;
        std::memcpy(bits + 3 * i, colour, 3);
        mask[i] = 255;
        weight[i] = PixelWeight(std::fabs(u) / hw, std::fabs(v) / hh);
    };
    // The quartic's inverse four positions at a time where it can be: the
    // Newton steps of one position wait on each other, four side by side
    // do not.
    std::int32_t columns[4];
    double us[4], vs[4];
    int pending = 0;
    auto invertPending = [&] {
        for (int p = pending; p < 4; ++p) {
            us[p] = us[0];
            vs[p] = vs[0];
        }
        double pu[4], pv[4];
        bool ok[4];
        if (!InvertLensModelQuartic4(pu, pv, ok, &photo.pose, us, vs))
            for (int p = 0; p < pending; ++p)
                ok[p] = InvertLensModelQuartic(&pu[p], &pv[p], &photo.pose, us[p], vs[p]);
        for (int p = 0; p < pending; ++p)
            draw(columns[p], ok[p] ? pu[p] : -100.0 - hw, ok[p] ? pv[p] : vs[p]);
        pending = 0;
    };
    const bool fourAtOnce = photo.pose.hasOwnLens && lensModel == 1 && kHaveAvx;
    for (std::int32_t column = warped->x; column < right; ++column) {
        const std::int32_t tc = column - outRect.left;
        double u, v;
        if (!ProjectDirection(photo.inverse, sinTable[tc], y, cosTable[tc], u, v))
            continue;
        if (photo.pose.hasOwnLens) {
            // Far outside, the inverse's search only runs out of steps, and
            // whatever it found would lie outside the photo.
            if (std::sqrt(u * u + v * v) > lensReach)
                continue;
            if (fourAtOnce) {
                columns[pending] = column;
                us[pending] = u;
                vs[pending] = v;
                if (++pending == 4)
                    invertPending();
                continue;
            }
            double pu, pv;
            const bool ok = lensModel == 1 ? InvertLensModelQuartic(&pu, &pv, &photo.pose, u, v)
                                           : InvertLensModelCubic(&pu, &pv, &photo.pose, u, v);
            u = ok ? pu : -100.0 - hw;
            v = ok ? pv : v;
        }
        draw(column, u, v);
    }
    if (pending > 0)
        invertPending();
}

bool CCylindricalSurface::SampleNearest(const SampleSource& source, double x, double y,
                                        std::uint8_t* out) const {
    if (!source.bits)
        return false;
    // Tested as doubles first: truncating a huge or NaN position is undefined.
    if (!(x > -1.0 && x < source.photoWidth && y > -1.0 && y < source.photoHeight))
        return false;
    std::int64_t x0 = static_cast<std::int32_t>(x), y0 = static_cast<std::int32_t>(y);
    if (source.isProxy) {
        x0 = source.width * x0 / source.photoWidth;
        y0 = source.height * y0 / source.photoHeight;
    }
    if (x0 < 0 || x0 >= source.width - 1 || y0 < 0 || y0 >= source.height - 1)
        return false;
    std::memcpy(out, source.bits + y0 * source.stride + 3 * x0, 3);
    return true;
}

bool CCylindricalSurface::SampleBilinear(const SampleSource& source, double x, double y,
                                         std::uint8_t* out) const {
    if (!source.bits || source.isProxy)
        return false;
    if (!(x > -1.0 && x < source.width - 1 && y > -1.0 && y < source.height - 1))
        return false;
    const std::int32_t x0 = static_cast<std::int32_t>(x), y0 = static_cast<std::int32_t>(y);
    const double fx = x - x0, fy = y - y0;
    const std::uint8_t* p00 = source.bits + static_cast<std::ptrdiff_t>(y0) * source.stride + 3 * x0;
    const std::uint8_t* p01 = p00 + source.stride;
#if defined(__x86_64__)
    if (kHaveAvx) {
        BilinearAvx(p00, p01, fx, fy, out);
        return true;
    }
#endif
    for (int k = 0; k < 3; ++k) {
        const double value = p00[k] * (1 - fx) * (1 - fy) + p00[3 + k] * fx * (1 - fy) +
                             p01[k] * (1 - fx) * fy + p01[3 + k] * fx * fy;
        // Positions just left of or above the first pixel truncate to it and
        // extrapolate a little; keep the byte in range.
        out[k] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
    }
    return true;
}

void CCylindricalSurface::ComputeGain(SurfaceImage& photo, std::uint16_t* difference, const Rect& overlap,
                                      std::uint8_t scaled[256]) {
    CPanoElement* warped = photo.warped.Get();
    const std::int32_t ow = overlap.Width(), oh = overlap.Height();
    // Slices of rows count on their own, side by side; whole-number sums
    // come out the same however the rows are split.
    struct Counts {
        std::uint32_t ratios[ExposureGains::kBins] = {};
        std::uint32_t counted = 0;
        bool overlapping = false;  // a pixel both cover
    };
    const std::size_t slices = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, oh)), 32);
    std::vector<Counts> counts(slices);
    Platform::ThreadPool& pool = threadPool ? *threadPool : Platform::ThreadPool::Shared();
    auto sliceRows = [&](std::size_t slice, std::int32_t& top, std::int32_t& bottom) {
        top = overlap.top + static_cast<std::int32_t>(oh * slice / slices);
        bottom = overlap.top + static_cast<std::int32_t>(oh * (slice + 1) / slices);
    };
    // The exposures' ratio where both show a level (ExposureGains), in
    // full: a part of it left over sharpens the blend into a step where
    // the weights cross, a photo of another exposure drawn as a block.
    pool.ParallelFor(0, slices, [&](std::size_t sb, std::size_t se) {
        for (std::size_t slice = sb; slice < se; ++slice) {
            Counts& into = counts[slice];
            std::int32_t top, bottom;
            sliceRows(slice, top, bottom);
            for (std::int32_t r = top; r < bottom; ++r) {
                const std::uint8_t* wb = BitsRow(warped, r);
                const std::uint8_t* rb = BitsRow(result, r);
                const std::uint8_t* wm = MaskRow(warped, r);
                const std::uint8_t* rm = MaskRow(result, r);
                for (std::int32_t c = overlap.left; c < overlap.right; ++c) {
                    const std::int32_t wc = c - warped->x, rc = c - result->x;
                    if (!wm[wc] || !rm[rc])
                        continue;
                    into.overlapping = true;
                    const std::uint8_t* pw = wb + 3 * wc;
                    const std::uint8_t* pr = rb + 3 * rc;
                    if (!ExposureGains::Unburnt(pw) || !ExposureGains::Unburnt(pr))
                        continue;
                    const int bin = ExposureGains::Bin(ExposureGains::Level(pw), ExposureGains::Level(pr));
                    if (bin < 0)
                        continue;
                    ++into.ratios[bin];
                    ++into.counted;
                }
            }
        }
    });
    std::vector<std::uint32_t> ratios(ExposureGains::kBins, 0);
    std::uint32_t counted = 0;
    bool overlapping = false;
    for (const Counts& c : counts) {
        for (std::size_t i = 0; i < ratios.size(); ++i)
            ratios[i] += c.ratios[i];
        counted += c.counted;
        overlapping = overlapping || c.overlapping;
    }
    // The gain solved over all the photos' overlaps where there is one,
    // matched to what is drawn by a few percent at most: matched in full,
    // the panorama took the exposure of the first photo drawn (and of its
    // brightest levels as its gain's knee left them). A photo none of whose
    // overlaps showed a ratio is matched to what is drawn.
    const std::size_t index = static_cast<std::size_t>(&photo - images.data());
    const double matched = GainFromRatios(ratios.data(), counted);
    double gain = matched;
    if (index < exposures_.size() && exposures_[index] > 0.0) {
        const double solved = exposures_[index];
        double logRatio = 0.0;
        gain = ExposureGains::MedianLog(ratios.data(), counted, logRatio)
                   ? solved * std::clamp(matched / solved, 1.0 / kMatchReach, kMatchReach)
                   : solved;
    }
    // The table the photo's pixels are read through from here on: a lift
    // is drawn into them (it depends on all three bytes of a pixel).
    if (gain > 1.0) {
        DrawLift(warped, gain, pool);
        for (int v = 0; v < 256; ++v)
            scaled[v] = static_cast<std::uint8_t>(v);
    } else {
        ExposureGains::Table(gain, scaled);
    }
    // The smoothed difference is read only where the photo meets what is
    // composed already: with no such pixel it is never read. It is taken
    // with the gain applied: the exposures' difference is no disagreement.
    if (overlapping) {
        pool.ParallelFor(0, slices, [&](std::size_t sb, std::size_t se) {
            for (std::size_t slice = sb; slice < se; ++slice) {
                std::int32_t top, bottom;
                sliceRows(slice, top, bottom);
                for (std::int32_t r = top; r < bottom; ++r) {
                    const std::uint8_t* wb = BitsRow(warped, r);
                    const std::uint8_t* rb = BitsRow(result, r);
                    const std::uint8_t* wm = MaskRow(warped, r);
                    const std::uint8_t* rm = MaskRow(result, r);
                    std::uint16_t* d = difference + static_cast<std::ptrdiff_t>(r - overlap.top) * ow;
                    for (std::int32_t c = overlap.left; c < overlap.right; ++c) {
                        const std::int32_t wc = c - warped->x, rc = c - result->x;
                        if (!wm[wc] || !rm[rc])
                            continue;
                        const std::uint8_t* pw = wb + 3 * wc;
                        const std::uint8_t* pr = rb + 3 * rc;
                        const int gNew = scaled[pw[0]] + 2 * scaled[pw[1]] + scaled[pw[2]];
                        const int gRes = pr[0] + 2 * pr[1] + pr[2];
                        d[c - overlap.left] = static_cast<std::uint16_t>(std::abs(gNew - gRes) * 64);
                    }
                }
            }
        });
        const double sigma = static_cast<int>(std::sqrt(static_cast<double>(ow) * oh)) * 0.125;
        RecursiveGaussianBlurU16(ow, oh, ow, difference, sigma);
    }
}

void CCylindricalSurface::ComposePhoto(SurfaceImage& photo) {
    CPanoElement* warped = photo.warped.Get();
    const Rect overlap = Clip(result->GetRect(), warped->GetRect());
    if (!HasArea(overlap))
        return;
    const std::int32_t ow = overlap.Width();
    // One plane for every photo of the render, cleared for each.
    std::vector<std::uint16_t>& difference = difference_;
    difference.assign(static_cast<std::size_t>(ow) * overlap.Height(), 0);
    std::uint8_t scaled[256];
    ComputeGain(photo, difference.data(), overlap, scaled);

    // Over photos of other sharpness the two bands blend apart.
    const bool twoBands = !sharpMap_.empty();
    const std::uint8_t sharpNew = SharpLevel(photo.sharpness);
    std::optional<ToneDifference> tones;
    std::optional<LocalOffset> offsets;
    if (twoBands) {
        Platform::ThreadPool& pool = threadPool ? *threadPool : Platform::ThreadPool::Shared();
        tones.emplace(result, warped, overlap, toneCell_, scaled, pool);
        offsets.emplace(result, warped, overlap,
                        std::max(1, static_cast<std::int32_t>(std::lround(pose.focal * kOffsetAngle))),
                        kRowBlock, scaled, *tones, pool);
    }

    // Where the two show different things the choice between them is hard,
    // and a pixel beside such a thing that differs at all is chosen with it:
    // a thing's blurred outline differs from the other photo's sky by less
    // than its core, and blended in by its own difference it stayed as a
    // thin line over the sky the core gave way to. (Within less than half a
    // pixel there is nothing to take.)
    const auto nearRadius = static_cast<std::int32_t>(std::lround(pose.focal * kOffsetAngle));
    nearby_.clear();
    nearbyTones_.clear();
    if (nearRadius > 0) {
        Platform::ThreadPool& pool = threadPool ? *threadPool : Platform::ThreadPool::Shared();
        NearbyDifference(result, warped, overlap, nearRadius, static_cast<int>(kStructureDifference), scaled,
                         tones ? &*tones : nullptr, pool, nearby_, nearbyTones_);
    }

    auto composeRow = [&](std::int32_t r) {
        std::uint8_t* wb = BitsRow(warped, r);
        std::uint8_t* rb = BitsRow(result, r);
        const std::ptrdiff_t wOff = static_cast<std::ptrdiff_t>(r - warped->y) * warped->GetMaskStride();
        const std::ptrdiff_t rOff = static_cast<std::ptrdiff_t>(r - result->y) * result->GetMaskStride();
        const std::uint8_t* wm = warped->GetMask() + wOff;
        std::uint8_t* rm = result->GetMask() + rOff;
        const std::uint16_t* ww = warped->GetBlendBuffer() + wOff;
        std::uint16_t* rw = result->GetBlendBuffer() + rOff;
        const std::uint16_t* smooth = difference.data() + static_cast<std::ptrdiff_t>(r - overlap.top) * ow;
        for (std::int32_t c = overlap.left; c < overlap.right; ++c) {
            const std::int32_t wc = c - warped->x, rc = c - result->x;
            if (!wm[wc])
                continue;
            const std::uint8_t cNew[3] = {scaled[wb[3 * wc]], scaled[wb[3 * wc + 1]], scaled[wb[3 * wc + 2]]};
            std::uint8_t* pr = rb + 3 * rc;
            // The offsets looked the broad tones up where the result had a
            // pixel, for the pixel it had: this one's, unchanged till now.
            const bool toneLooked = rm[rc] != 0;
            if (!rm[rc])
                rm[rc] = wm[wc];
            if (rw[rc] == 0) {
                std::memcpy(pr, cNew, 3);
                rw[rc] = ww[wc];
                continue;
            }
            int D = 0;
            for (int k = 0; k < 3; ++k)
                D = std::max(D, std::abs(cNew[k] - pr[k]));
            if (D > kSameThing && !nearby_.empty())
                D = std::max(
                    D, int(nearby_[static_cast<std::size_t>(r - overlap.top) * ow + (c - overlap.left)]));
            const int k = std::clamp(D * D / 100, 1, 100);
            const double wr = rw[rc] / 65535.0, wn = ww[wc] / 65535.0;
            const double S = smooth[c - overlap.left];
            const double t = std::clamp((wr / (wn + wr) + S * 0.45 / 65535.0 - 0.5) * k + 0.5, 0.0, 1.0);
            // The broad tones' difference at the pixel, looked up once.
            float tone[3] = {};
            bool toneKnown = false;
            auto lookUpTone = [&] {
                if (toneKnown)
                    return;
                if (toneLooked)
                    std::memcpy(tone, offsets->Tone(c, r), sizeof tone);
                else
                    tones->At(c, r, pr, tone);
                toneKnown = true;
            };
            // The blend of two photos as sharp as each other. Where their
            // broad tones are known, only what the two show differently
            // sharpens the choice between them, and the tones blend by the
            // weights: sharpened by a tone difference (a photo's sky burnt,
            // the other's held) the blend turned from one photo's tone to
            // the other's in a step where the weights cross, a patch of
            // another tone with a hard edge, and the sky through a gap in
            // near leaves drawn as light leaf shapes.
            auto blendPlain = [&](std::uint8_t out[3]) {
                if (!tones) {
                    const int alpha = static_cast<int>(t * 256.0 + 0.5);
                    for (int j = 0; j < 3; ++j)
                        out[j] = static_cast<std::uint8_t>((pr[j] * alpha + cNew[j] * (256 - alpha)) >> 8);
                    return;
                }
                lookUpTone();
                float apart = 0.0f;
                for (int j = 0; j < 3; ++j)
                    apart = std::max(apart, std::fabs(pr[j] - cNew[j] - tone[j]));
                int Dt = static_cast<int>(RoundHalfAway(std::min(apart, 255.0f)));
                if (Dt > kSameThing && !nearbyTones_.empty())
                    Dt = std::max(Dt, int(nearbyTones_[static_cast<std::size_t>(r - overlap.top) * ow +
                                                       (c - overlap.left)]));
                // Never sharper than by the difference itself: where the
                // tones are misread, the blend stays as it was.
                Dt = std::min(Dt, D);
                // The tones blend as the blend goes where the two agree.
                const int kt = std::clamp(Dt * Dt / 100, 1, 100);
                const double tBroad = std::clamp(wr / (wn + wr) + S * 0.45 / 65535.0, 0.0, 1.0);
                const double tt = std::clamp((tBroad - 0.5) * kt + 0.5, 0.0, 1.0);
                // In 256ths, truncated, as the blend without tones.
                const int alpha = static_cast<int>(tt * 256.0 + 0.5);
                for (int j = 0; j < 3; ++j)
                    out[j] = static_cast<std::uint8_t>(std::clamp(
                        static_cast<int>(std::floor((pr[j] * alpha + cNew[j] * (256 - alpha)) / 256.0 +
                                                    (tBroad - tt) * tone[j])),
                        0, 255));
            };
            // The pixel's square of the sharpness maps.
            const std::size_t sharpCell =
                static_cast<std::size_t>(r - result->y) / kSharpCell * sharpMapWidth_ + rc / kSharpCell;
            std::uint8_t sharpRes = twoBands ? sharpMap_[sharpCell] : 0;
            // Where photos as sharp as this one reach only with their
            // border's band, what the result shows was drawn mostly by
            // wider photos (they gave way): this one is drawn over it as
            // over those, by how little those photos weigh, or the cells
            // they reach ended its band in a step. That holds where this
            // one's band meets theirs, and where a photo wider by more
            // than the tolerance outweighs them, whichever part of this
            // photo it is (a sharp photo's side across the near leaves,
            // drawn over by another sharp one: a light strip along it,
            // ending in a straight line).
            double plainShare = 1.0;
            std::uint8_t plain[3] = {};
            const double sharpWeight =
                twoBands && sharpRes == sharpNew ? SharpWeightAt(rc, r - result->y, sharpRes) : 1.0;
            if (sharpWeight < kBorderFeather) {
                const std::uint8_t heavy = heavyLevel_[sharpCell];
                const bool heavyWider = heavy * kSharpTolerance * kSharpTolerance < sharpRes;
                const double wider =
                    wn < kBorderFeather ? 1.0
                    : heavyWider ? std::clamp(2.0 * (wr - sharpWeight) / kBorderFeather - 0.5, 0.0, 1.0)
                                 : 0.0;
                plainShare = 1.0 - (1.0 - sharpWeight / kBorderFeather) * wider;
                if (plainShare < 1.0) {
                    blendPlain(plain);
                    sharpRes = 1;
                }
            }
            if (sharpRes == 0 || sharpRes == sharpNew) {
                std::uint8_t blended[3];
                blendPlain(blended);
                std::memcpy(pr, blended, 3);
            } else {
                // Where the two show the same thing, the fine band by the
                // weights times sharpness and the broad one by the weights
                // (t_f R + (1 - t_f) P + (t_b - t_f)(L_R - L_P)); where they
                // show different things (a near branch against the sky),
                // the plain blend's choice, at the broad tone of the weights.
                lookUpTone();
                float apart = 0.0f;
                for (int j = 0; j < 3; ++j)
                    apart = std::max(apart, std::fabs(pr[j] - cNew[j] - tone[j]));
                // The broad tones blend by the weights alone: sharpened by
                // a tone difference, they would turn from one photo's to the
                // other's in a step where the weights cross (a photo of other
                // exposure drawn as a block with hard edges, the water in
                // streaks). Which photo's things are drawn is still decided
                // by t and t_f.
                const double tBroad = wr / (wn + wr);  // t_b
                const double sr = wr * sharpRes, sn = wn * sharpNew;
                const double tSharp =
                    std::clamp((sr / (sn + sr) + S * 0.45 / 65535.0 - 0.5) * k + 0.5, 0.0, 1.0);
                // Where the two lie apart (a strip between two outlines),
                // the sharper draws it as it draws the fine detail around
                // it: one outline.
                const float offset = static_cast<float>(std::abs(offsets->At(c, r)));
                const double agree = std::max(
                    std::clamp((kStructureDifference - apart) / (kStructureDifference - kToneAgreement), 0.0f,
                               1.0f),
                    std::clamp(offset / kToneAgreement - 1.0f, 0.0f, 1.0f));
                double tf = t + (tSharp - t) * agree;
                // Near the sharper photo's border the choice turns by its
                // weight from the one made at the band's inner edge to the
                // plain blend's, the one made where it is not: where the two
                // show different things (near leaves seen from another
                // place), the step at the weights' crossing lay along the
                // border, a straight cut through the leaves. The result's
                // own weight may be a wider photo's drawn over the sharp
                // one's border, so the sharp one's is looked up.
                const bool resultSharper = sharpRes > sharpNew;
                const double wSharper = resultSharper ? SharpWeightAt(rc, r - result->y, sharpRes) : wn;
                // The choice at the band's inner edge, against a result of
                // that sharpness.
                auto innerChoice = [&](std::uint8_t level) {
                    const double wrB = resultSharper ? std::max(wr, kBorderFeather) : wr;
                    const double wnB = resultSharper ? wn : kBorderFeather;
                    const double tB =
                        std::clamp((wrB / (wnB + wrB) + S * 0.45 / 65535.0 - 0.5) * k + 0.5, 0.0, 1.0);
                    const double srB = wrB * level, snB = wnB * sharpNew;
                    const double tSharpB =
                        std::clamp((srB / (snB + srB) + S * 0.45 / 65535.0 - 0.5) * k + 0.5, 0.0, 1.0);
                    return tB + (tSharpB - tB) * agree;
                };
                if (wSharper < kBorderFeather) {
                    // Where the sharpest photo fades out, what the result
                    // shows is the next sharper one's, where one was drawn:
                    // the choice turns to the one made against it, not to
                    // the plain blend's (a photo of middle sharpness drawn
                    // over the sharpest one's border kept its sky there and
                    // gave way beside it: a patch with straight edges).
                    double fallback = t;
                    const std::uint8_t next = resultSharper ? nextMap_[sharpCell] : 0;
                    if (next > sharpNew) {
                        const double wNext = NextWeightAt(rc, r - result->y, next);
                        const double sr2 = wr * next;
                        const double tSharp2 =
                            std::clamp((sr2 / (sn + sr2) + S * 0.45 / 65535.0 - 0.5) * k + 0.5, 0.0, 1.0);
                        fallback = t + (tSharp2 - t) * agree;
                        if (wNext < kBorderFeather)
                            fallback = t + (innerChoice(next) - t) * (wNext / kBorderFeather);
                    }
                    tf = fallback + (innerChoice(sharpRes) - fallback) * (wSharper / kBorderFeather);
                }
                for (int j = 0; j < 3; ++j)
                    pr[j] = static_cast<std::uint8_t>(
                        std::clamp(RoundHalfAway(tf * pr[j] + (1.0 - tf) * cNew[j] + (tBroad - tf) * tone[j]),
                                   0L, 255L));
                if (plainShare < 1.0)
                    for (int j = 0; j < 3; ++j)
                        pr[j] = static_cast<std::uint8_t>(
                            RoundHalfAway(plainShare * plain[j] + (1.0 - plainShare) * pr[j]));
            }
            rw[rc] = std::max(rw[rc], ww[wc]);
        }
    };
    if (offsets)
        ForRows(overlap.top, overlap.bottom, composeRow, *offsets);
    else
        ForRows(overlap.top, overlap.bottom, composeRow);

    if (twoBands)
        MarkSharpness(photo, sharpNew);

    if (notify) {
        const Rect changed(overlap.left - result->x, overlap.top - result->y, overlap.right - result->x,
                           overlap.bottom - result->y);
        notify->OnRenderDone(&changed);
    }
}

void CCylindricalSurface::MarkSharpness(const SurfaceImage& photo, std::uint8_t level) {
    CPanoElement* warped = photo.warped.Get();
    const Rect area = Clip(result->GetRect(), warped->GetRect());
    if (!HasArea(area))
        return;
    const std::int32_t first = (area.top - result->y) / kSharpCell;
    const std::int32_t last = (area.bottom - 1 - result->y) / kSharpCell;
    Platform::ThreadPool& pool = threadPool ? *threadPool : Platform::ThreadPool::Shared();
    pool.ParallelFor(
        static_cast<std::size_t>(first), static_cast<std::size_t>(last) + 1,
        [&](std::size_t b, std::size_t e) {
            for (std::size_t j = b; j < e; ++j) {
                const std::int32_t y = result->y + static_cast<std::int32_t>(j) * kSharpCell + kSharpCell / 2;
                if (y < warped->y || y >= warped->y + warped->GetHeight())
                    continue;
                const std::uint8_t* wm =
                    warped->GetMask() + static_cast<std::ptrdiff_t>(y - warped->y) * warped->GetMaskStride();
                const std::uint16_t* ww = WeightRow(warped, y);
                const std::uint16_t* rw = WeightRow(result, y);
                std::uint8_t* cells = sharpMap_.data() + j * sharpMapWidth_;
                std::uint8_t* weights = sharpWeight_.data() + j * sharpMapWidth_;
                std::uint8_t* nextCells = nextMap_.data() + j * sharpMapWidth_;
                std::uint8_t* nextWeights = nextWeight_.data() + j * sharpMapWidth_;
                for (std::int32_t i = (area.left - result->x) / kSharpCell;
                     i <= (area.right - 1 - result->x) / kSharpCell; ++i) {
                    const std::int32_t x = result->x + i * kSharpCell + kSharpCell / 2;
                    if (x < warped->x || x >= warped->x + warped->GetWidth() || !wm[x - warped->x])
                        continue;
                    const auto weight = static_cast<std::uint8_t>(ww[x - warped->x] / 257);
                    if (ww[x - warped->x] >= rw[x - result->x])
                        heavyLevel_[j * sharpMapWidth_ + i] = level;
                    if (level > cells[i]) {
                        nextCells[i] = cells[i];
                        nextWeights[i] = weights[i];
                        cells[i] = level;
                        weights[i] = weight;
                    } else if (level == cells[i]) {
                        weights[i] = std::max(weights[i], weight);
                    } else if (level > nextCells[i]) {
                        nextCells[i] = level;
                        nextWeights[i] = weight;
                    } else if (level == nextCells[i]) {
                        nextWeights[i] = std::max(nextWeights[i], weight);
                    }
                }
            }
        });
}

double CCylindricalSurface::SharpWeightAt(std::int32_t column, std::int32_t row, std::uint8_t level) const {
    return WeightOfLevel(column, row, level, false);
}

double CCylindricalSurface::NextWeightAt(std::int32_t column, std::int32_t row, std::uint8_t level) const {
    return WeightOfLevel(column, row, level, true);
}

double CCylindricalSurface::WeightOfLevel(std::int32_t column, std::int32_t row, std::uint8_t level,
                                          bool next) const {
    const std::int32_t cellsHigh = sharpMapHeight_;
    const float fx = std::clamp((column + 0.5f) / kSharpCell - 0.5f, 0.0f, float(sharpMapWidth_ - 1));
    const float fy = std::clamp((row + 0.5f) / kSharpCell - 0.5f, 0.0f, float(cellsHigh - 1));
    const std::int32_t x0 = static_cast<std::int32_t>(fx), y0 = static_cast<std::int32_t>(fy);
    const std::int32_t x1 = std::min(x0 + 1, sharpMapWidth_ - 1), y1 = std::min(y0 + 1, cellsHigh - 1);
    const float ax = fx - x0, ay = fy - y0;
    auto at = [&](std::int32_t x, std::int32_t y) {
        const std::size_t i = static_cast<std::size_t>(y) * sharpMapWidth_ + x;
        // The next level's photos are the sharpest in the cells beyond
        // where a sharper one reaches: their weight goes on there.
        if (sharpMap_[i] == level)
            return sharpWeight_[i] / 255.0f;
        return next && nextMap_[i] == level ? nextWeight_[i] / 255.0f : 0.0f;
    };
    const float top = at(x0, y0) * (1 - ax) + at(x1, y0) * ax;
    const float bottom = at(x0, y1) * (1 - ax) + at(x1, y1) * ax;
    return top * (1 - ay) + bottom * ay;
}
