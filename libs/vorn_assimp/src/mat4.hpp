#pragma once
// Column-major 4x4 helpers for the scene conversion (element [c * 4 + r]).

#include "vorn_assimp/imported_model.hpp"

#include <cmath>

namespace vorn::assimp {

inline Mat4 transpose(const std::array<float, 16>& m) {
    Mat4 t{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t[c * 4 + r] = m[r * 4 + c];
    return t;
}

// a x b: b applies first.
inline Mat4 mul(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = sum;
        }
    return out;
}

inline std::array<float, 3> transform_point(const Mat4& m, const std::array<float, 3>& p) {
    std::array<float, 3> out{};
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    return out;
}

inline std::array<float, 3> transform_vector(const Mat4& m, const std::array<float, 3>& v) {
    std::array<float, 3> out{};
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2];
    return out;
}

// The general inverse; a singular matrix gives the zero matrix.
Mat4 inverse(const Mat4& m);

inline std::array<float, 3> normalized(const std::array<float, 3>& v) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float inv = 1.0f / len;
    if (!(std::isfinite(inv) && inv > 0.0f)) return {0.0f, 0.0f, 0.0f};
    return {v[0] * inv, v[1] * inv, v[2] * inv};
}

}  // namespace vorn::assimp
