#include "ExposureGains.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ExposureGains {

int Bin(int a, int b) {
    if (a < kDarkest || b < kDarkest)
        return -1;
    const double at = (std::log(static_cast<double>(b) / a) / kReach + 1.0) * 0.5 * kBins;
    return at >= 0.0 && at < kBins ? static_cast<int>(at) : -1;
}

bool MedianLog(const std::uint32_t hist[kBins], std::uint32_t counted, double& logRatio) {
    if (counted < kLeastCounted)
        return false;
    std::uint64_t sum = 0;
    for (int i = 0; i < kBins; ++i) {
        sum += hist[i];
        if (2 * sum > counted) {
            logRatio = ((i + 0.5) / kBins * 2.0 - 1.0) * kReach;
            return true;
        }
    }
    return false;
}

void Table(double gain, std::uint8_t table[256], bool holdLifted) {
    const double knee = kKnee * gain;
    const double held = kHeld / gain;  // the level a lift takes to kHeld
    // Just below kBurnt: level kBurnt - 1 comes out as itself for a gain
    // of about 1.
    const double below = kBurnt - 0.6;
    for (int v = 0; v < 256; ++v) {
        double out;
        if (gain < 1.0)
            out = v <= kKnee ? v * gain : knee + (255.0 - knee) * (v - kKnee) / (255 - kKnee);
        else if (!holdLifted || v <= held)
            out = v * gain;
        else if (v < kBurnt)
            out = kHeld + (below - kHeld) * (v - held) / (kBurnt - held);
        else
            out = v;
        table[v] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(out + 0.5), 0, 255));
    }
}

double Headroom(const std::uint32_t brightest[256]) {
    std::uint64_t total = 0;
    for (int v = 0; v < 256; ++v)
        total += brightest[v];
    if (total == 0)
        return std::exp(kReach);
    // The darkest level v whose pixels up to burnt are few enough: lifted
    // so that v reaches kBurnt, no more than that share turns white.
    const double allowed = kLiftedToWhite * static_cast<double>(total);
    std::uint64_t above = 0;
    int v = kBurnt;
    while (v > 1 && static_cast<double>(above + brightest[v - 1]) <= allowed)
        above += brightest[--v];
    return std::clamp(static_cast<double>(kBurnt) / v, kFreeLift, std::exp(kReach));
}

double PhotoHeadroom(const std::uint8_t* bits, int width, int height, std::ptrdiff_t stride, double samples) {
    std::uint32_t brightest[256] = {};
    const int step =
        std::max(1, static_cast<int>(std::sqrt(double(width) * height / std::max(samples, 1.0))));
    for (int y = step / 2; y < height; y += step) {
        const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = step / 2; x < width; x += step) {
            const std::uint8_t* q = row + 3 * static_cast<std::ptrdiff_t>(x);
            ++brightest[std::max({q[0], q[1], q[2]})];
        }
    }
    return Headroom(brightest);
}

namespace {

// Solves the symmetric positive definite m x m system A x = rhs in place
// (Cholesky); false when it is not positive definite.
bool SolveSpd(std::vector<double>& A, std::vector<double>& x, std::size_t m) {
    for (std::size_t j = 0; j < m; ++j) {
        double d = A[j * m + j];
        for (std::size_t k = 0; k < j; ++k)
            d -= A[j * m + k] * A[j * m + k];
        if (!(d > 0.0))
            return false;
        d = std::sqrt(d);
        A[j * m + j] = d;
        for (std::size_t i = j + 1; i < m; ++i) {
            double s = A[i * m + j];
            for (std::size_t k = 0; k < j; ++k)
                s -= A[i * m + k] * A[j * m + k];
            A[i * m + j] = s / d;
        }
    }
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t k = 0; k < i; ++k)
            x[i] -= A[i * m + k] * x[k];
        x[i] /= A[i * m + i];
    }
    for (std::size_t i = m; i-- > 0;) {
        for (std::size_t k = i + 1; k < m; ++k)
            x[i] -= A[k * m + i] * x[k];
        x[i] /= A[i * m + i];
    }
    return true;
}

}  // namespace

std::vector<double> Solve(int n, const std::vector<PairRatio>& pairs, const std::vector<PhotoSay>& photos) {
    std::vector<double> gains(static_cast<std::size_t>(std::max(0, n)), 1.0);
    if (n <= 0 || pairs.empty())
        return gains;
    const std::size_t m = static_cast<std::size_t>(n);
    std::vector<char> paired(m, 0);
    double pairWeight = 0.0;
    std::size_t used = 0;
    for (const PairRatio& p : pairs)
        if (p.a >= 0 && p.b >= 0 && p.a < n && p.b < n && p.a != p.b && p.weight > 0.0) {
            paired[static_cast<std::size_t>(p.a)] = paired[static_cast<std::size_t>(p.b)] = 1;
            pairWeight += p.weight;
            ++used;
        }
    if (used == 0)
        return gains;
    pairWeight /= static_cast<double>(used);
    // Shares and limits, the shares as parts of the paired photos' mean.
    std::vector<double> share(m, 1.0), bound(m, kReach);
    double shares = 0.0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < m && i < photos.size(); ++i) {
        share[i] = std::max(0.0, photos[i].share);
        bound[i] = std::clamp(std::log(std::max(photos[i].limit, 1.0)), 0.0, kReach);
    }
    for (std::size_t i = 0; i < m; ++i)
        if (paired[i]) {
            shares += share[i];
            ++counted;
        }
    const double meanShare = shares > 0.0 ? shares / static_cast<double>(counted) : 1.0;
    // Least squares of sum w (x_a - x_b - r)^2 + sum pull_i x_i^2 over the
    // log gains x, with x_i <= bound_i: solved, the photos past their bound
    // held there, and solved again for the others, until none is past.
    std::vector<char> held(m, 0);
    std::vector<double> x(m, 0.0);
    for (std::size_t round = 0; round <= m; ++round) {
        std::vector<double> A(m * m, 0.0), rhs(m, 0.0);
        for (std::size_t i = 0; i < m; ++i) {
            // A photo of no pair or held stays as it is by a unit row.
            A[i * m + i] = paired[i] && !held[i]
                               ? kOwnExposure * pairWeight * std::max(share[i] / meanShare, 1e-3)
                               : 1.0;
            rhs[i] = held[i] ? x[i] : 0.0;
        }
        for (const PairRatio& p : pairs) {
            if (p.a < 0 || p.b < 0 || p.a >= n || p.b >= n || p.a == p.b || !(p.weight > 0.0))
                continue;
            const std::size_t a = static_cast<std::size_t>(p.a), b = static_cast<std::size_t>(p.b);
            // Photo b shows e^r times photo a's levels: x_a - x_b = r evens them.
            const double r = p.logRatio;
            if (!held[a]) {
                A[a * m + a] += p.weight;
                rhs[a] += p.weight * (held[b] ? x[b] + r : r);
                if (!held[b])
                    A[a * m + b] -= p.weight;
            }
            if (!held[b]) {
                A[b * m + b] += p.weight;
                rhs[b] += p.weight * (held[a] ? x[a] - r : -r);
                if (!held[a])
                    A[b * m + a] -= p.weight;
            }
        }
        std::vector<double> solved(rhs);
        if (!SolveSpd(A, solved, m))
            return gains;
        bool past = false;
        for (std::size_t i = 0; i < m; ++i) {
            if (held[i])
                continue;
            x[i] = solved[i];
            if (paired[i] && x[i] > bound[i]) {
                x[i] = bound[i];
                held[i] = 1;
                past = true;
            }
        }
        if (!past)
            break;
    }
    // The pulls leave the level at the photos' mean exposure by their
    // shares; the panorama takes the exposure that most of the view was
    // taken with (their median by share), as far as no photo is then lifted
    // past its highlights. A few photos of another exposure do not move it.
    std::vector<std::pair<double, double>> byLevel;  // log gain, share
    double total = 0.0, highest = -kReach;
    for (std::size_t i = 0; i < m; ++i)
        if (paired[i]) {
            byLevel.emplace_back(x[i], share[i]);
            total += share[i];
            highest = std::max(highest, x[i] - bound[i]);
        }
    std::sort(byLevel.begin(), byLevel.end());
    double median = byLevel.back().first, below = 0.0;
    for (const auto& [level, s] : byLevel) {
        below += s;
        if (2.0 * below >= total) {
            median = level;
            break;
        }
    }
    const double shift = total > 0.0 ? std::max(median, highest) : 0.0;
    for (std::size_t i = 0; i < m; ++i)
        if (paired[i])
            gains[i] = std::exp(std::clamp(x[i] - shift, -kReach, bound[i]));
    return gains;
}

}  // namespace ExposureGains
