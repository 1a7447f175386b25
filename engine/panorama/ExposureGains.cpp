#include "ExposureGains.h"

#include <algorithm>
#include <cmath>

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

void Table(double gain, std::uint8_t table[256]) {
    const double knee = kKnee * gain;
    for (int v = 0; v < 256; ++v) {
        const double out =
            gain >= 1.0 || v <= kKnee ? v * gain : knee + (255.0 - knee) * (v - kKnee) / (255 - kKnee);
        table[v] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(out + 0.5), 0, 255));
    }
}

std::vector<double> Solve(int n, const std::vector<PairRatio>& pairs, int anchor) {
    std::vector<double> gains(static_cast<std::size_t>(std::max(0, n)), 1.0);
    if (n <= 0 || pairs.empty())
        return gains;
    // Normal equations of sum w (x_a - x_b - r)^2, x the log gains; a touch
    // of sum x^2 fixes the common level (and holds photos of no pair at 0).
    const std::size_t m = static_cast<std::size_t>(n);
    std::vector<double> A(m * m, 0.0), rhs(m, 0.0);
    std::vector<char> paired(m, 0);
    double heaviest = 0.0;
    for (const PairRatio& p : pairs) {
        if (p.a < 0 || p.b < 0 || p.a >= n || p.b >= n || p.a == p.b || !(p.weight > 0.0))
            continue;
        const std::size_t a = static_cast<std::size_t>(p.a), b = static_cast<std::size_t>(p.b);
        A[a * m + a] += p.weight;
        A[b * m + b] += p.weight;
        A[a * m + b] -= p.weight;
        A[b * m + a] -= p.weight;
        rhs[a] += p.weight * p.logRatio;
        rhs[b] -= p.weight * p.logRatio;
        paired[a] = paired[b] = 1;
        heaviest = std::max(heaviest, p.weight);
    }
    if (heaviest == 0.0)
        return gains;
    for (std::size_t i = 0; i < m; ++i)
        A[i * m + i] += 1e-6 * heaviest;
    // Symmetric and positive definite: Cholesky, in place.
    for (std::size_t j = 0; j < m; ++j) {
        double d = A[j * m + j];
        for (std::size_t k = 0; k < j; ++k)
            d -= A[j * m + k] * A[j * m + k];
        if (!(d > 0.0))
            return gains;
        d = std::sqrt(d);
        A[j * m + j] = d;
        for (std::size_t i = j + 1; i < m; ++i) {
            double s = A[i * m + j];
            for (std::size_t k = 0; k < j; ++k)
                s -= A[i * m + k] * A[j * m + k];
            A[i * m + j] = s / d;
        }
    }
    std::vector<double> x(rhs);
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
    double level = 0.0;
    if (anchor >= 0 && anchor < n && paired[static_cast<std::size_t>(anchor)]) {
        level = x[static_cast<std::size_t>(anchor)];
    } else {
        std::size_t count = 0;
        for (std::size_t i = 0; i < m; ++i)
            if (paired[i]) {
                level += x[i];
                ++count;
            }
        level /= static_cast<double>(count);
    }
    for (std::size_t i = 0; i < m; ++i)
        if (paired[i])
            gains[i] = std::exp(std::clamp(x[i] - level, -kReach, kReach));
    return gains;
}

}  // namespace ExposureGains
