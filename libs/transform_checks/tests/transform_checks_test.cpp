#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "transform_checks/transform_checks.hpp"

using namespace transform_checks;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct VectorCase {
    glm::vec3 input;
    bool valid;
    glm::vec3 sanitized;
};

TEST(TransformChecks, Scales) {
    const VectorCase cases[] = {
        {{1, 1, 1}, true, {1, 1, 1}},       {{0, 1, 1}, false, {1, 1, 1}},
        {{-1, 1, 1}, false, {1, 1, 1}},     {{1, 1, 100000}, false, {1, 1, 1}},
        {{1, kNaN, 1}, false, {1, 1, 1}},   {{99999.99f, 1, 1}, true, {99999.99f, 1, 1}},
        {{0.5f, 2, 3}, true, {0.5f, 2, 3}},
    };
    for (const VectorCase& c : cases) {
        EXPECT_EQ(is_valid_scale(c.input), c.valid)
            << c.input.x << " " << c.input.y << " " << c.input.z;
        EXPECT_EQ(sanitize_scale(c.input), c.sanitized);
    }
}

TEST(TransformChecks, Positions) {
    const VectorCase cases[] = {
        {{-99999, 0, 99999}, true, {-99999, 0, 99999}},
        {{100000, 0, 0}, false, {0, 0, 0}},
        {{0, -100000, 0}, false, {0, 0, 0}},
        {{0, kInf, 0}, false, {0, 0, 0}},
    };
    for (const VectorCase& c : cases) {
        EXPECT_EQ(is_valid_position(c.input), c.valid);
        EXPECT_EQ(sanitize_position(c.input), c.sanitized);
    }
}

TEST(TransformChecks, Rotations) {
    struct Case {
        glm::quat input;  // GLM order: w, x, y, z
        bool valid;
        glm::quat sanitized;
    };
    const Case cases[] = {
        {glm::quat(0, 0, 0, 0), false, glm::quat(1, 0, 0, 0)},
        {glm::quat(2, 0, 0, 0), true, glm::quat(1, 0, 0, 0)},
        {glm::quat(1e-30f, 0, 0, 0), false, glm::quat(1, 0, 0, 0)},  // squares vanish in 32 bits
        {glm::quat(kNaN, 0, 0, 0), false, glm::quat(1, 0, 0, 0)},
        // Squares overflow a float: still a direction, normalised rather than zeroed.
        {glm::quat(0, 3e38f, 0, 0), true, glm::quat(0, 1, 0, 0)},
        {glm::quat(3e38f, 3e38f, 0, 0), true, glm::quat(std::sqrt(0.5f), std::sqrt(0.5f), 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_rotation(c.input), c.valid);
        glm::quat out = sanitize_rotation(c.input);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(out[i], c.sanitized[i], 1e-6f);
    }
}

TEST(TransformChecks, DecompositionOfAffineMatrices) {
    const glm::quat turn = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
    const glm::mat4 matrix = glm::translate(glm::mat4(1), glm::vec3(4, 5, 6)) *
                             glm::mat4_cast(turn) * glm::scale(glm::mat4(1), glm::vec3(2, 3, 4));
    DecomposedTransform parts = decompose_transform_matrix(matrix);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(parts.scale[i], glm::vec3(2, 3, 4)[i], 1e-5f);
        EXPECT_NEAR(parts.translation[i], glm::vec3(4, 5, 6)[i], 1e-5f);
    }
    EXPECT_NEAR(std::fabs(glm::dot(parts.rotation, turn)), 1.0f, 1e-5f);
    EXPECT_TRUE(is_valid_transform_matrix(matrix));

    DecomposedTransform identity = decompose_transform_matrix(glm::mat4(1));
    EXPECT_EQ(identity.rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(identity.scale, glm::vec3(1));
    EXPECT_EQ(identity.translation, glm::vec3(0));
}

TEST(TransformChecks, InvalidMatrices) {
    glm::mat4 mirror = glm::scale(glm::mat4(1), glm::vec3(-1, 1, 1));
    EXPECT_LT(decompose_transform_matrix(mirror).scale.x, 0.0f);
    glm::mat4 far_away = glm::translate(glm::mat4(1), glm::vec3(200000, 0, 0));
    glm::mat4 with_nan(1);
    with_nan[1][2] = kNaN;
    glm::mat4 flat = glm::scale(glm::mat4(1), glm::vec3(1, 0, 1));
    for (const glm::mat4& m : {mirror, far_away, with_nan, flat}) {
        EXPECT_FALSE(is_valid_transform_matrix(m));
        EXPECT_EQ(sanitize_transform_matrix(m), glm::mat4(1));
    }
    EXPECT_FALSE(is_valid_matrix_elements(far_away));
    EXPECT_FALSE(is_valid_matrix_elements(with_nan));
    EXPECT_TRUE(is_valid_matrix_elements(mirror));
}

// The validity check skips taking the rotation apart; it must still answer exactly what the
// parts of the decomposition say, for sheared, mirrored, degenerate and non-finite matrices.
TEST(TransformChecks, MatrixValidityAgreesWithTheDecomposedParts) {
    auto by_parts = [](const glm::mat4& m) {
        const DecomposedTransform parts = decompose_transform_matrix(m);
        return is_valid_scale(parts.scale) && is_valid_rotation(parts.rotation) &&
               is_valid_position(parts.translation);
    };
    std::vector<glm::mat4> cases;
    const float specials[] = {0.0f,     -0.0f, 1e-30f, -1e-30f, 1e-20f, 0.5f, -2.0f,
                              99999.0f, 1e5f,  3e19f,  kNaN,    kInf,   -kInf};
    for (int slot = 0; slot < 16; ++slot)
        for (float v : specials) {
            glm::mat4 m = glm::rotate(glm::mat4(1), 0.7f, glm::normalize(glm::vec3(1, 2, 3)));
            m[slot / 4][slot % 4] = v;
            cases.push_back(m);
        }
    for (float s : {1e-30f, 1e-20f, 1e-10f, 0.001f, 99999.0f, 1e5f})
        cases.push_back(glm::scale(glm::mat4(1), glm::vec3(s, 1, 1)));
    // Pseudo-random matrices, most sheared, some mirrored, some with a projective row.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1 << 24) * 4.0f - 2.0f;
    };
    for (int i = 0; i < 4000; ++i) {
        glm::mat4 m(1);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < (i % 3 == 0 ? 4 : 3); ++r)
                m[c][r] = next() * (i % 7 == 0 ? 1e5f : 1.0f);
        cases.push_back(m);
    }
    std::size_t valid = 0;
    for (const glm::mat4& m : cases) {
        const bool expected = by_parts(m);
        valid += expected ? 1 : 0;
        ASSERT_EQ(is_valid_transform_matrix(m), expected)
            << m[0][0] << ' ' << m[0][1] << ' ' << m[0][2] << ' ' << m[0][3] << " / " << m[1][0]
            << ' ' << m[1][1] << ' ' << m[1][2] << ' ' << m[1][3] << " / " << m[2][0] << ' '
            << m[2][1] << ' ' << m[2][2] << ' ' << m[2][3] << " / " << m[3][0] << ' ' << m[3][1]
            << ' ' << m[3][2];
    }
    EXPECT_GT(valid, 1000u);  // both answers are exercised
    EXPECT_LT(valid, cases.size() - 1000);
}

}  // namespace
