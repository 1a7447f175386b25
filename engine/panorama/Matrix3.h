#pragma once
// 3 x 3 homogeneous transforms as the planar arrangement composes them,
// row-major, applied to column vectors.

#include <array>

#include "OrvexBase.h"

namespace Matrix3 {

using Matrix = std::array<double, 9>;

inline Matrix Identity() {
    return {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

inline Matrix Inverse(const double m[9]) {
    Matrix r;
    InvertMatrix3x3(r.data(), m);
    return r;
}

inline Matrix Inverse(const Matrix& m) {
    return Inverse(m.data());
}

// a x b: b applied first.
inline Matrix Multiply(const double a[9], const double b[9]) {
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    return r;
}

inline Matrix Multiply(const Matrix& a, const Matrix& b) {
    return Multiply(a.data(), b.data());
}

}  // namespace Matrix3
