#pragma once
// Counts how often a landmark appears in a stitched picture: a crop of one
// photo (the template) is searched for by normalized cross-correlation over a
// range of template scales, both pictures band-passed first (the difference
// of two Gaussian blurs), so that the blur of a panorama drawn from wider
// shots and the exposure of a brighter copy do not decide the score, while
// the outline and texture of the landmark do. A landmark drawn once and
// cleanly gives one high peak; one spoiled by a displaced copy of itself
// gives a lower one, and one drawn twice apart gives two.
//
// The picture is searched at the photos' own scale: a result of photos
// enlarged N times is first shrunk N times (block averages). The search runs
// on pictures halved once more, and every candidate is then refined at the
// photos' scale around its place and scale. Peaks whose centres lie closer
// than a template's size are one: the best of them stands for all.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ThreadPool.h"

namespace Landmark {

// A grey picture, top row first, values as the 8-bit levels.
struct Grey {
    int width = 0, height = 0;
    std::vector<float> v;

    Grey() = default;
    Grey(int w, int h) : width(w), height(h), v(std::size_t(w) * std::size_t(h), 0.0f) {}
    float* Row(int y) { return v.data() + std::size_t(y) * std::size_t(width); }
    const float* Row(int y) const { return v.data() + std::size_t(y) * std::size_t(width); }
    float At(int x, int y) const { return Row(y)[x]; }
};

// From 8-bit rows of 1, 3 or 4 bytes a pixel (the mean of the first three
// channels), shrunk by averaging blocks of factor x factor pixels (a last
// partial block is dropped); bottomUp: the first row in memory is the
// picture's last, as the engine's buffers run.
inline Grey FromRows(const std::uint8_t* bits, int width, int height, std::ptrdiff_t stride,
                     int bytesPerPixel, bool bottomUp, int factor = 1) {
    factor = std::max(1, factor);
    Grey g(width / factor, height / factor);
    const int channels = bytesPerPixel >= 3 ? 3 : 1;
    const float norm = 1.0f / float(channels * factor * factor);
    Platform::ParallelFor(0, std::size_t(g.height), [&](std::size_t b, std::size_t e) {
        std::vector<std::uint32_t> sum(static_cast<std::size_t>(g.width));
        for (std::size_t y = b; y < e; ++y) {
            std::fill(sum.begin(), sum.end(), 0u);
            for (int r = 0; r < factor; ++r) {
                const int row = int(y) * factor + r;
                const std::uint8_t* p = bits + std::ptrdiff_t(bottomUp ? height - 1 - row : row) * stride;
                for (int x = 0; x < g.width; ++x)
                    for (int c = 0; c < factor; ++c, p += bytesPerPixel)
                        for (int k = 0; k < channels; ++k)
                            sum[std::size_t(x)] += p[k];
            }
            float* q = g.Row(int(y));
            for (int x = 0; x < g.width; ++x)
                q[x] = float(sum[std::size_t(x)]) * norm;
        }
    });
    return g;
}

// Block averages of factor x factor pixels; a last partial block is dropped.
inline Grey Shrunk(const Grey& in, int factor) {
    if (factor <= 1)
        return in;
    Grey out(in.width / factor, in.height / factor);
    const float norm = 1.0f / float(factor * factor);
    Platform::ParallelFor(0, std::size_t(out.height), [&](std::size_t b, std::size_t e) {
        std::vector<double> sum(static_cast<std::size_t>(out.width));
        for (std::size_t y = b; y < e; ++y) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int r = 0; r < factor; ++r) {
                const float* p = in.Row(int(y) * factor + r);
                for (int x = 0; x < out.width; ++x)
                    for (int c = 0; c < factor; ++c)
                        sum[std::size_t(x)] += p[x * factor + c];
            }
            float* q = out.Row(int(y));
            for (int x = 0; x < out.width; ++x)
                q[x] = float(sum[std::size_t(x)]) * norm;
        }
    });
    return out;
}

// A separable Gaussian blur (kernel cut at 3.5 sigma), the edge pixels repeated.
inline Grey Blurred(const Grey& in, double sigma) {
    if (!(sigma > 0))
        return in;
    const int radius = std::max(1, int(std::ceil(3.5 * sigma)));
    std::vector<float> k(std::size_t(2 * radius + 1));
    double total = 0;
    for (int i = -radius; i <= radius; ++i)
        total += k[std::size_t(i + radius)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& w : k)
        w = float(w / total);
    Grey across(in.width, in.height), out(in.width, in.height);
    Platform::ParallelFor(0, std::size_t(in.height), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y) {
            const float* p = in.Row(int(y));
            float* q = across.Row(int(y));
            for (int x = 0; x < in.width; ++x) {
                float s = 0;
                for (int i = -radius; i <= radius; ++i)
                    s += k[std::size_t(i + radius)] * p[std::clamp(x + i, 0, in.width - 1)];
                q[x] = s;
            }
        }
    });
    Platform::ParallelFor(0, std::size_t(in.height), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y) {
            float* q = out.Row(int(y));
            for (int i = -radius; i <= radius; ++i) {
                const float w = k[std::size_t(i + radius)];
                const float* p = across.Row(std::clamp(int(y) + i, 0, in.height - 1));
                for (int x = 0; x < in.width; ++x)
                    q[x] += w * p[x];
            }
        }
    });
    return out;
}

// The difference of two blurs: the detail between the two scales.
inline Grey BandPassed(const Grey& in, double fineSigma, double coarseSigma) {
    Grey fine = Blurred(in, fineSigma);
    const Grey coarse = Blurred(in, coarseSigma);
    for (std::size_t i = 0; i < fine.v.size(); ++i)
        fine.v[i] -= coarse.v[i];
    return fine;
}

// Resampled to scale s (bilinear; smoothed first when it shrinks, so that it
// averages rather than skips).
inline Grey Scaled(const Grey& in, double s) {
    const Grey& src = s < 1 ? Blurred(in, 0.5 * std::sqrt(1.0 / (s * s) - 1.0)) : in;
    Grey out(std::max(1, int(std::lround(in.width * s))), std::max(1, int(std::lround(in.height * s))));
    for (int y = 0; y < out.height; ++y) {
        const double sy = std::clamp((y + 0.5) / s - 0.5, 0.0, double(in.height - 1));
        const int y0 = std::min(int(sy), in.height - 2 < 0 ? 0 : in.height - 2);
        const double fy = in.height > 1 ? sy - y0 : 0.0;
        for (int x = 0; x < out.width; ++x) {
            const double sx = std::clamp((x + 0.5) / s - 0.5, 0.0, double(in.width - 1));
            const int x0 = std::min(int(sx), in.width - 2 < 0 ? 0 : in.width - 2);
            const double fx = in.width > 1 ? sx - x0 : 0.0;
            const int x1 = std::min(x0 + 1, in.width - 1), y1 = std::min(y0 + 1, in.height - 1);
            out.Row(y)[x] = float((1 - fy) * ((1 - fx) * src.At(x0, y0) + fx * src.At(x1, y0)) +
                                  fy * ((1 - fx) * src.At(x0, y1) + fx * src.At(x1, y1)));
        }
    }
    return out;
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

inline Grey Cut(const Grey& in, Box b) {
    Grey out(b.w, b.h);
    for (int y = 0; y < b.h; ++y)
        std::copy_n(in.Row(b.y + y) + b.x, b.w, out.Row(y));
    return out;
}

struct Options {
    double minScale = 0.7, maxScale = 1.5;      // of the template against the picture
    double scaleStep = 1.08;                    // between the scales searched, refined to its square root
    double fineSigma = 1.5, coarseSigma = 4.0;  // the band, in pixels of the photos' scale
    double floor = 0.3;                         // peaks below this score are not reported
    double apart = 1.0;  // peaks whose centres are closer than this share of a template's size are one
};

// The template's top left corner and size in the searched picture, the score
// and the template's scale.
struct Peak {
    double score = 0;
    double x = 0, y = 0, w = 0, h = 0;
    double scale = 1;
    double CentreX() const { return x + 0.5 * w; }
    double CentreY() const { return y + 0.5 * h; }
};

namespace detail {

// Sums of a picture and of its squares over any window.
struct Integral {
    int width = 0, height = 0;
    std::vector<double> sum, sum2;  // (width + 1) x (height + 1)

    explicit Integral(const Grey& g) : width(g.width), height(g.height) {
        const std::size_t w1 = std::size_t(width) + 1;
        sum.assign(w1 * std::size_t(height + 1), 0.0);
        sum2.assign(sum.size(), 0.0);
        for (int y = 0; y < height; ++y) {
            double row = 0, row2 = 0;
            for (int x = 0; x < width; ++x) {
                const double v = g.At(x, y);
                row += v;
                row2 += v * v;
                sum[std::size_t(y + 1) * w1 + std::size_t(x + 1)] =
                    sum[std::size_t(y) * w1 + std::size_t(x + 1)] + row;
                sum2[std::size_t(y + 1) * w1 + std::size_t(x + 1)] =
                    sum2[std::size_t(y) * w1 + std::size_t(x + 1)] + row2;
            }
        }
    }
    // Sum and sum of squares over the w x h window at (x, y).
    void Window(int x, int y, int w, int h, double& s, double& s2) const {
        const std::size_t w1 = std::size_t(width) + 1;
        auto at = [&](const std::vector<double>& t, int xx, int yy) {
            return t[std::size_t(yy) * w1 + std::size_t(xx)];
        };
        s = at(sum, x + w, y + h) - at(sum, x, y + h) - at(sum, x + w, y) + at(sum, x, y);
        s2 = at(sum2, x + w, y + h) - at(sum2, x, y + h) - at(sum2, x + w, y) + at(sum2, x, y);
    }
};

// The template less its mean, scaled to unit length; false when it is flat.
inline bool Normalised(Grey& t) {
    double mean = 0;
    for (float v : t.v)
        mean += v;
    mean /= double(t.v.size());
    double norm = 0;
    for (float& v : t.v) {
        v = float(v - mean);
        norm += double(v) * v;
    }
    if (!(norm > 0))
        return false;
    const float k = float(1.0 / std::sqrt(norm));
    for (float& v : t.v)
        v *= k;
    return true;
}

// The correlation of a normalised template with the window at (x, y); 0
// where the window's variance per pixel is below floorVariance.
inline double ScoreAt(const Grey& picture, const Integral& integral, const Grey& t, int x, int y,
                      double floorVariance) {
    double s, s2;
    integral.Window(x, y, t.width, t.height, s, s2);
    const double n = double(t.width) * t.height;
    const double variance = s2 - s * s / n;
    if (!(variance > floorVariance * n))
        return 0;
    double dot = 0;
    for (int r = 0; r < t.height; ++r) {
        const float* p = picture.Row(y + r) + x;
        const float* q = t.Row(r);
        float acc = 0;
        for (int c = 0; c < t.width; ++c)
            acc += p[c] * q[c];
        dot += acc;
    }
    return dot / std::sqrt(variance);
}

inline void Accumulate(float* __restrict out, const float* __restrict in, float weight, int count) {
    for (int x = 0; x < count; ++x)
        out[x] += weight * in[x];
}

// The correlation at every window of the picture, kept per window centre in
// best (with the scale in bestScale) where it beats what is there.
inline void CorrelateAll(const Grey& picture, const Integral& integral, const Grey& t, double scale,
                         double floorVariance, Grey& best, std::vector<float>& bestScale) {
    const int ow = picture.width - t.width + 1, oh = picture.height - t.height + 1;
    if (ow <= 0 || oh <= 0)
        return;
    const double n = double(t.width) * t.height;
    Platform::ParallelFor(0, std::size_t(oh), [&](std::size_t b, std::size_t e) {
        std::vector<float> acc(static_cast<std::size_t>(ow));
        for (std::size_t y = b; y < e; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int r = 0; r < t.height; ++r) {
                const float* p = picture.Row(int(y) + r);
                const float* q = t.Row(r);
                for (int c = 0; c < t.width; ++c)
                    Accumulate(acc.data(), p + c, q[c], ow);
            }
            const int cy = int(y) + t.height / 2;
            for (int x = 0; x < ow; ++x) {
                double s, s2;
                integral.Window(x, int(y), t.width, t.height, s, s2);
                const double variance = s2 - s * s / n;
                const float score =
                    variance > floorVariance * n ? float(acc[std::size_t(x)] / std::sqrt(variance)) : 0.0f;
                const int cx = x + t.width / 2;
                float& slot = best.Row(cy)[cx];
                if (score > slot) {
                    slot = score;
                    bestScale[std::size_t(cy) * std::size_t(best.width) + std::size_t(cx)] = float(scale);
                }
            }
        }
    });
}

}  // namespace detail

// The template cut from a photo, band-passed at every scale searched.
class Finder {
public:
    Finder(const Grey& photo, Box box, Options options = {}) : options_(options) {
        // Every scale of the search, and those half a step between them for
        // the refinement.
        const double fineStep = std::sqrt(options_.scaleStep);
        const int last = int(std::ceil(
            2 * std::log(options_.maxScale / options_.minScale) / std::log(options_.scaleStep) - 1e-6));
        for (int j = 0; j <= last; ++j) {
            Scale t;
            t.scale = options_.minScale * std::pow(fineStep, j);
            t.searched = j % 2 == 0 || j == last;
            const Grey band = BandPassed(Scaled(photo, t.scale), options_.fineSigma, options_.coarseSigma);
            Box b{int(std::lround(box.x * t.scale)), int(std::lround(box.y * t.scale)),
                  int(std::lround(box.w * t.scale)), int(std::lround(box.h * t.scale))};
            b.w = std::min(b.w, band.width - b.x);
            b.h = std::min(b.h, band.height - b.y);
            t.full = Cut(band, b);
            const Grey halfBand = Shrunk(band, 2);
            t.half = Cut(halfBand, {b.x / 2, b.y / 2, std::min(b.w / 2, halfBand.width - b.x / 2),
                                    std::min(b.h / 2, halfBand.height - b.y / 2)});
            if (detail::Normalised(t.full) && detail::Normalised(t.half))
                scales_.push_back(std::move(t));
        }
    }

    // Every peak of the picture (at the photos' scale) from the floor score
    // up, best first, one for each group closer than a template's size.
    std::vector<Peak> Find(const Grey& picture) const {
        const Grey band = BandPassed(picture, options_.fineSigma, options_.coarseSigma);
        const Grey half = Shrunk(band, 2);
        const detail::Integral fullSums(band), halfSums(half);
        // Flat windows (a clear sky, the empty corners) score nothing: their
        // variance is below a hundredth of the picture's mean square.
        auto floorOf = [](const Grey& g) {
            double m = 0;
            for (float v : g.v)
                m += double(v) * v;
            return 0.01 * m / double(std::max<std::size_t>(1, g.v.size()));
        };
        const double fullFloor = floorOf(band), halfFloor = floorOf(half);

        Grey best(half.width, half.height);
        std::vector<float> bestScale(best.v.size(), 0.0f);
        for (const Scale& t : scales_)
            if (t.searched)
                detail::CorrelateAll(half, halfSums, t.half, t.scale, halfFloor, best, bestScale);

        // Candidates: the local maxima of the halved search.
        struct Candidate {
            float score;
            int cx, cy;
            float scale;
        };
        std::vector<Candidate> candidates;
        const int r = 2;
        for (int y = r; y < best.height - r; ++y)
            for (int x = r; x < best.width - r; ++x) {
                const float v = best.At(x, y);
                if (v < 0.7 * options_.floor)
                    continue;
                bool top = true;
                for (int dy = -r; dy <= r && top; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        if ((dx || dy) &&
                            (best.At(x + dx, y + dy) > v ||
                             (best.At(x + dx, y + dy) == v && (dy < 0 || (dy == 0 && dx < 0))))) {
                            top = false;
                            break;
                        }
                if (top)
                    candidates.push_back(
                        {v, x, y, bestScale[std::size_t(y) * std::size_t(best.width) + std::size_t(x)]});
            }
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        if (candidates.size() > kMostCandidates)
            candidates.resize(kMostCandidates);

        // Each refined at the photos' scale: the place within a few pixels,
        // the scale within a step either way.
        std::vector<Peak> refined(candidates.size());
        Platform::ParallelFor(0, candidates.size(), [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) {
                const Candidate& c = candidates[i];
                Peak top;
                for (const Scale& t : scales_) {
                    if (t.scale < c.scale / options_.scaleStep * 0.9999 ||
                        t.scale > c.scale * options_.scaleStep * 1.0001)
                        continue;
                    const int x0 = 2 * c.cx - t.full.width / 2, y0 = 2 * c.cy - t.full.height / 2;
                    for (int y = y0 - kReach; y <= y0 + kReach; ++y)
                        for (int x = x0 - kReach; x <= x0 + kReach; ++x) {
                            if (x < 0 || y < 0 || x + t.full.width > band.width ||
                                y + t.full.height > band.height)
                                continue;
                            const double s = detail::ScoreAt(band, fullSums, t.full, x, y, fullFloor);
                            if (s > top.score)
                                top = {
                                    s,      double(x), double(y), double(t.full.width), double(t.full.height),
                                    t.scale};
                        }
                }
                refined[i] = top;
            }
        });
        std::sort(refined.begin(), refined.end(),
                  [](const Peak& a, const Peak& b) { return a.score > b.score; });

        std::vector<Peak> peaks;
        for (const Peak& p : refined) {
            if (p.score < options_.floor)
                break;
            const bool near = std::any_of(peaks.begin(), peaks.end(), [&](const Peak& q) {
                return std::fabs(p.CentreX() - q.CentreX()) < options_.apart * q.w &&
                       std::fabs(p.CentreY() - q.CentreY()) < options_.apart * q.h;
            });
            if (!near)
                peaks.push_back(p);
        }
        return peaks;
    }

private:
    static constexpr std::size_t kMostCandidates = 400;
    static constexpr int kReach = 3;  // pixels either way of a candidate's place, refining

    struct Scale {
        double scale = 1;
        Grey full, half;
        bool searched = false;
    };
    Options options_;
    std::vector<Scale> scales_;
};

// The scores that judge Sugarloaf in the bay sweep's results, at the default
// options: right results score 0.94 to 0.96, a landmark spoiled by a copy of
// itself 0.56 to 0.73 (one with light rims along its outline about 0.8), the
// bay's other hills at most about 0.58.
constexpr double kFoundScore = 0.85;
constexpr double kCleanScore = 0.65;

// What the peaks say of the landmark: found once (one peak from the high
// score) and clean (no other peak from the low score).
struct Verdict {
    int strong = 0;  // peaks from the high score
    int weak = 0;    // peaks from the low score, the strong ones included
    double best = 0, second = 0;
    bool OnceAndClean() const { return strong == 1 && weak == 1; }
};

inline Verdict Judge(const std::vector<Peak>& peaks, double high, double low) {
    Verdict v;
    for (const Peak& p : peaks) {
        v.strong += p.score >= high ? 1 : 0;
        v.weak += p.score >= low ? 1 : 0;
    }
    v.best = peaks.empty() ? 0.0 : peaks[0].score;
    v.second = peaks.size() < 2 ? 0.0 : peaks[1].score;
    return v;
}

}  // namespace Landmark
