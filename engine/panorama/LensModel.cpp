#include "LensModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "CpuFeatures.h"

std::atomic<std::int32_t> g_nLensModel{1};

double LensFactor(std::int32_t model, const TiledImagePose& lens, double r2) {
    if (model == 1)
        return 1.0 + r2 * (lens.a + lens.b * r2);
    return 1.0 + r2 * (lens.b + lens.c * std::sqrt(r2));
}

void ScaleLensTerms(std::int32_t model, TiledImagePose& lens, double pixelsPerUnit) {
    const double u2 = pixelsPerUnit * pixelsPerUnit;
    if (model == 1) {
        lens.a /= u2;
        lens.b /= u2 * u2;
    } else {
        lens.b /= u2;
        lens.c /= u2 * pixelsPerUnit;
    }
}

namespace {

constexpr double kTolerance = 1e-6;
constexpr int kMaxSteps = 100;

struct Quartic {
    double a, b;
    double F(double r) const {
        const double r2 = r * r;
        return r * (1.0 + r2 * (a + b * r2));
    }
    double dF(double r) const {
        const double r2 = r * r;
        return 1.0 + r2 * (3.0 * a + 5.0 * b * r2);
    }
};

struct Cubic {
    double b, c;
    double F(double r) const { return r * (1.0 + r * r * (b + c * r)); }
    double dF(double r) const { return 1.0 + r * r * (3.0 * b + 4.0 * c * r); }
};

template <class Model>
bool Invert(const Model& model, double* outX, double* outY, double x, double y) {
    const double R = std::sqrt(x * x + y * y);
    // At the exact centre the ratio r / R is undefined; the centre is fixed by
    // every radial model.
    if (R == 0.0) {
        *outX = x;
        *outY = y;
        return true;
    }
    double r = R;
    double e = model.F(r) - R;
    bool ok = std::isfinite(e);
    for (int step = 0; ok && std::fabs(e) > kTolerance && step < kMaxSteps; ++step) {
        const double d = model.dF(r);
        // A flat or non-finite derivative would throw the iterate to infinity.
        if (d == 0.0 || !std::isfinite(d)) {
            ok = false;
            break;
        }
        const double next = r - e / d;
        const double nextE = model.F(next) - R;
        if (!std::isfinite(next) || !std::isfinite(nextE)) {
            ok = false;
            break;
        }
        r = next;
        e = nextE;
    }
    const double s = r / R;
    *outX = s * x;
    *outY = s * y;
    // A negative radius solves the odd polynomial too, but it is the point
    // mirrored through the centre, not the photo position.
    return ok && std::fabs(e) <= kTolerance && r >= 0.0;
}

#if defined(__x86_64__)
// Invert() of the quartic in four lanes: a lane stops where the scalar loop
// would (met, failed or out of steps) and keeps its radius and error from
// then on; the polynomials are evaluated in Quartic's order.
__attribute__((target("avx"))) void InvertQuartic4(const Quartic& model, double* outX, double* outY, bool* ok,
                                                   const double* xs, const double* ys) {
    const __m256d x = _mm256_loadu_pd(xs), y = _mm256_loadu_pd(ys);
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d sign = _mm256_set1_pd(-0.0),
                  infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    const __m256d tolerance = _mm256_set1_pd(kTolerance);
    const __m256d a = _mm256_set1_pd(model.a), b = _mm256_set1_pd(model.b);
    const __m256d a3 = _mm256_set1_pd(3.0 * model.a), b5 = _mm256_set1_pd(5.0 * model.b);
    const __m256d R = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)));
    // F(r) - R and dF(r) as Quartic has them.
    auto error = [&](__m256d r) __attribute__((always_inline, target("avx"))) {
        const __m256d r2 = _mm256_mul_pd(r, r);
        return _mm256_sub_pd(
            _mm256_mul_pd(r, _mm256_add_pd(one, _mm256_mul_pd(r2, _mm256_add_pd(a, _mm256_mul_pd(b, r2))))),
            R);
    };
    auto slope = [&](__m256d r) __attribute__((always_inline, target("avx"))) {
        const __m256d r2 = _mm256_mul_pd(r, r);
        return _mm256_add_pd(one, _mm256_mul_pd(r2, _mm256_add_pd(a3, _mm256_mul_pd(b5, r2))));
    };
    auto finite = [&](__m256d v) __attribute__((always_inline, target("avx"))) {
        return _mm256_cmp_pd(_mm256_andnot_pd(sign, v), infinity, _CMP_LT_OQ);
    };
    auto over = [&](__m256d e) __attribute__((always_inline, target("avx"))) {
        return _mm256_cmp_pd(_mm256_andnot_pd(sign, e), tolerance, _CMP_GT_OQ);
    };
    __m256d r = R;
    __m256d e = error(r);
    __m256d good = finite(e);
    __m256d active = _mm256_and_pd(good, over(e));
    for (int step = 0; step < kMaxSteps && _mm256_movemask_pd(active) != 0; ++step) {
        const __m256d d = slope(r);
        const __m256d next = _mm256_sub_pd(r, _mm256_div_pd(e, d));
        const __m256d nextE = error(next);
        // A flat or non-finite derivative, or a non-finite iterate, fails.
        const __m256d sound = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(d, zero, _CMP_NEQ_UQ), finite(d)),
                                            _mm256_and_pd(finite(next), finite(nextE)));
        good = _mm256_andnot_pd(_mm256_andnot_pd(sound, active), good);
        const __m256d moved = _mm256_and_pd(active, sound);
        r = _mm256_blendv_pd(r, next, moved);
        e = _mm256_blendv_pd(e, nextE, moved);
        active = _mm256_and_pd(moved, over(e));
    }
    const __m256d s = _mm256_div_pd(r, R);
    const __m256d centre = _mm256_cmp_pd(R, zero, _CMP_EQ_OQ);
    _mm256_storeu_pd(outX, _mm256_blendv_pd(_mm256_mul_pd(s, x), x, centre));
    _mm256_storeu_pd(outY, _mm256_blendv_pd(_mm256_mul_pd(s, y), y, centre));
    const __m256d met =
        _mm256_and_pd(good, _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, e), tolerance, _CMP_LE_OQ),
                                          _mm256_cmp_pd(r, zero, _CMP_GE_OQ)));
    const int flags = _mm256_movemask_pd(_mm256_or_pd(met, centre));
    for (int i = 0; i < 4; ++i)
        ok[i] = (flags >> i) & 1;
}

const bool kHaveAvx = CpuUsesAvx();
#endif

}  // namespace

bool InvertLensModelQuartic4(double outX[4], double outY[4], bool ok[4], const TiledImagePose* rec,
                             const double x[4], const double y[4]) {
#if defined(__x86_64__)
    if (kHaveAvx) {
        InvertQuartic4(Quartic{rec->a, rec->b}, outX, outY, ok, x, y);
        return true;
    }
#else
    (void)outX, (void)outY, (void)ok, (void)rec, (void)x, (void)y;
#endif
    return false;
}

bool InvertLensModelQuartic(double* outX, double* outY, const TiledImagePose* rec, double x, double y) {
    return Invert(Quartic{rec->a, rec->b}, outX, outY, x, y);
}

bool InvertLensModelCubic(double* outX, double* outY, const TiledImagePose* rec, double x, double y) {
    return Invert(Cubic{rec->b, rec->c}, outX, outY, x, y);
}

double LensModelReach(std::int32_t model, const TiledImagePose& lens, double radius) {
    constexpr double kUnbounded = std::numeric_limits<double>::infinity();
    if (!(radius >= 0.0) || !std::isfinite(radius))
        return kUnbounded;
    // The derivative, a polynomial in r, must stay positive on [0, radius]:
    // checked at both ends and at its one turning point inside.
    double lowest;
    double reach;
    if (model == 1) {
        const Quartic q{lens.a, lens.b};
        // dF = 1 + 3a s + 5b s^2 in s = r^2; it turns at s = -3a / 10b.
        const double S = radius * radius;
        lowest = std::min(1.0, q.dF(radius));
        if (lens.b != 0.0) {
            const double turn = -3.0 * lens.a / (10.0 * lens.b);
            if (turn > 0.0 && turn < S)
                lowest = std::min(lowest, q.dF(std::sqrt(turn)));
        }
        reach = q.F(radius);
    } else {
        const Cubic c{lens.b, lens.c};
        // dF = 1 + 3b r^2 + 4c r^3 turns at r = -b / 2c.
        lowest = std::min(1.0, c.dF(radius));
        if (lens.c != 0.0) {
            const double turn = -lens.b / (2.0 * lens.c);
            if (turn > 0.0 && turn < radius)
                lowest = std::min(lowest, c.dF(turn));
        }
        reach = c.F(radius);
    }
    if (!(lowest > 0.0) || !std::isfinite(reach))
        return kUnbounded;
    return reach + 1e-3 + std::fabs(reach) * 1e-9;
}
