/*
 * Steps whole buffers of packed elements at once: sines with cosines, a random yaw walk that moves
 * positions, yaw to quaternion, velocity integration and normalising. Functions taking a
 * BufferView check its words per element and return false before writing if the layout is wrong.
 * Where several views take part, the smallest element count limits the loop and later elements
 * keep their values. Inputs that might share memory with an output are copied first.
 */
#include "vorn_engine/substrate/nx.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorn::engine::nx {

void sin_cos(std::span<const float> angles, std::vector<float>& sine, std::vector<float>& cosine) {
    // Resizing may reallocate, so `angles` must not view the storage of either output.
    sine.resize(angles.size());
    cosine.resize(angles.size());
    for (std::size_t i = 0; i < angles.size(); ++i) {
        sine[i] = std::sin(angles[i]);
        cosine[i] = std::cos(angles[i]);
    }
}

bool wander_yaw2d(BufferView positions, BufferView yaws, std::optional<BufferView> rotations,
                  float speed, float jitter, std::uint64_t seed) {
    if (positions.words_per_element != 3 || yaws.words_per_element != 1) return false;
    if (rotations && rotations->words_per_element != 4) return false;
    // Working copies, so that one buffer passed in two roles still reads its old values.
    std::vector<float> pos(positions.words.begin(), positions.words.end());
    std::vector<float> yaw(yaws.words.begin(), yaws.words.end());
    std::vector<float> rot;
    std::size_t n = std::min(positions.element_count(), yaws.element_count());
    if (rotations) {
        rot.assign(rotations->words.begin(), rotations->words.end());
        n = std::min(n, rotations->element_count());
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The draw lies in 0..1 with 1 excluded, so the turn stays within `jitter` either way:
        // jitter 0.1 and a draw of 0.75 add 0.05. It depends only on seed and index, so reusing a
        // seed repeats the same turns.
        const float angle = yaw[i] + 2.0f * jitter * (seeded_unit(seed, i) - 0.5f);
        yaw[i] = angle;
        pos[3 * i] += std::sin(angle) * speed;
        pos[3 * i + 2] += std::cos(angle) * speed;
        if (rotations) {
            const float half = angle / 2.0f;
            rot[4 * i] = 0.0f;
            // A rotation by -angle about the y axis, with the scalar part last.
            rot[4 * i + 1] = -std::sin(half);
            rot[4 * i + 2] = 0.0f;
            rot[4 * i + 3] = std::cos(half);
        }
    }
    auto copy_back = [](std::span<float> to, const std::vector<float>& from) {
        std::copy_n(from.begin(), std::min(to.size(), from.size()), to.begin());
    };
    // If roles share memory the last write wins: yaws over positions, positions over rotations.
    if (rotations) copy_back(rotations->words, rot);
    copy_back(positions.words, pos);
    copy_back(yaws.words, yaw);
    return true;
}

bool quat_from_yaw(BufferView output, BufferView yaws) {
    if (output.words_per_element != 4 || yaws.words_per_element != 1) return false;
    // Four words are written for each one read, so with shared memory the first element would
    // overwrite later yaws.
    const std::vector<float> yaw(yaws.words.begin(), yaws.words.end());
    const std::size_t n = std::min(output.element_count(), yaws.element_count());
    for (std::size_t i = 0; i < n; ++i) {
        const float half = yaw[i] * 0.5f;
        output.words[4 * i] = 0.0f;
        output.words[4 * i + 1] = -std::sin(half);
        output.words[4 * i + 2] = 0.0f;
        output.words[4 * i + 3] = std::cos(half);
    }
    return true;
}

bool integrate_position(BufferView positions, BufferView velocities, float dt) {
    if (positions.words_per_element != 3 || velocities.words_per_element != 3) return false;
    const std::vector<float> vel(velocities.words.begin(), velocities.words.end());
    const std::size_t n = std::min(positions.element_count(), velocities.element_count());
    for (std::size_t i = 0; i < 3 * n; ++i)
        positions.words[i] += vel[i] * dt;
    return true;
}

bool normalize_vec3(BufferView buffer) {
    if (buffer.words_per_element != 3) return false;
    for (std::size_t i = 0; i < buffer.element_count(); ++i) {
        float* v = buffer.words.data() + 3 * i;
        const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // Vectors shorter than about 1e-8 are left as they are, which also avoids dividing by
        // zero.
        if (len2 < 1e-16f) continue;
        const float inv = 1.0f / std::sqrt(len2);
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    }
    return true;
}

}  // namespace vorn::engine::nx
