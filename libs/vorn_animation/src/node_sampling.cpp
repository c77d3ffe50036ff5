/*
 * Samples keyframed vector and rotation channels at a given time, returning a fallback when no
 * usable key is found. Each sampler passes its floats-per-key stride to keyframe_span, which
 * clamps the time, picks the neighbouring keys and keeps their values inside the array. The
 * sampler then holds a key, blends two keys or evaluates a cubic. Vector samplers also check
 * magnitudes and flag a fallback in their result. Mutable state is kept only for logging: a
 * throttle shared by malformed channels and a set of clamped channels already reported.
 */
#include "vorn_animation/node_sampling.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <vorn_log/log.hpp>
#include <vorn_log/throttle.hpp>

namespace vorn::animation {
namespace {

bool node_sampling_finite(glm::vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Every component finite and at most `bound` in magnitude.
bool within(glm::vec3 v, float bound) {
    // The finite test still matters if `bound` has itself overflowed to infinity, because an
    // infinite component would pass `<=` alone.
    return node_sampling_finite(v) && std::abs(v.x) <= bound && std::abs(v.y) <= bound &&
           std::abs(v.z) <= bound;
}
// Every component finite and strictly below `bound` in magnitude.
bool below(glm::vec3 v, float bound) {
    return node_sampling_finite(v) && std::abs(v.x) < bound && std::abs(v.y) < bound &&
           std::abs(v.z) < bound;
}

// Does no bounds check of its own; the samplers rely on keyframe_span to cap the key index first.
glm::vec3 vec3_at(std::span<const float> values, std::size_t at) {
    return {values[at], values[at + 1], values[at + 2]};
}
glm::quat quat_at(std::span<const float> values, std::size_t at) {
    return glm::quat(values[at + 3], values[at], values[at + 1], values[at + 2]);  // x, y, z, w
}

// Limits can widen the bounds but not narrow them: 3 gives 3, 0.25 gives 1, and NaN or infinity
// also gives 1.
float guard_factor(float limit) {
    return std::isfinite(limit) ? std::max(limit, 1.0f) : 1.0f;
}

struct Hermite {
    float h00, h10, h01, h11;
};
// Weights for start value, start tangent, end value and end tangent. At s = 0.5 they are 0.5,
// 0.125, 0.5 and -0.125. At s = 0 only h00 is nonzero and at s = 1 only h01, so the curve passes
// through its keys.
Hermite hermite(float s) {
    const float s2 = s * s, s3 = s2 * s;
    return {2 * s3 - 3 * s2 + 1, s3 - 2 * s2 + s, -2 * s3 + 3 * s2, s3 - s2};
}

vorn::log::LogThrottle& malformed_throttle() {
    // Never deleted, so it remains usable while other static objects are being destroyed at exit.
    static auto* throttle = new vorn::log::LogThrottle(std::chrono::seconds(5));
    return *throttle;
}

void warn_malformed(std::size_t times, std::size_t keys, std::size_t values, std::size_t stride,
                    std::size_t last) {
    const auto decision = malformed_throttle().check();
    if (!decision.emit) return;
    std::string message = fmt::format(
        "[animation] channel carries {} keyframe times but {} keyframe values (output {} / stride "
        "{}) — it holds keyframe {} for the rest of the clip. The asset it was imported from is "
        "malformed.",
        times, keys, values, stride, last);
    if (decision.count > 1)
        message = fmt::format("{} (x{} since the previous line)", message, decision.count);
    VORN_LOG_TYPED(vorn::log::RecordLevel::Warn, "RENDERER", "{}", message);
}

// The samplers' strides are known where they call, so the keyframe count needs no division
// by a variable.
template <class Stride>
std::optional<KeyframeSpan> keyframe_span(std::span<const float> times, std::size_t value_count,
                                          float time, Stride stride) {
    const std::size_t n = times.size();
    if (n == 0 || value_count == 0 || stride == 0) return std::nullopt;
    // Only whole keys count: 7 values at stride 3 make 2 keys, so `last` is 1. A mismatch with the
    // number of times is logged, and sampling carries on with capped indices.
    const std::size_t keys = value_count / stride;
    const std::size_t last = keys == 0 ? 0 : keys - 1;
    if (n != keys) warn_malformed(n, keys, value_count, stride, last);

    const float first = times[0], end = times[n - 1];
    float t = time;  // a NaN stays NaN
    if (t < first) t = first;
    if (t > end) t = end;
    KeyframeSpan span;
    // Outside the keyed range both indices name the same end key, which holds the pose there
    // instead of extrapolating.
    if (n == 1 || t <= first) {
        span = {0, 0, 0.0f};
    } else if (t >= end) {
        span = {n - 1, n - 1, 0.0f};
    } else {
        // Bisection by selects rather than branches: which half holds the time is what a
        // branch predictor cannot guess, and every channel of every bone asks it each frame.
        std::size_t lo = 0, hi = n - 1;
        // Unless t is NaN, times[lo] <= t < times[hi] holds at each step. With times 0, 1, 2, 4
        // and t = 3, lo moves 0, 1, 2 while hi stays 3, and the fraction is (3 - 2) / (4 - 2) =
        // 0.5. A NaN fails every comparison, so the search ends on keys 0 and 1.
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            const bool below_time = times[mid] <= t;
            lo = below_time ? mid : lo;
            hi = below_time ? hi : mid;
        }
        span.index0 = lo;
        span.index1 = hi;
        span.fraction = times[lo] < times[hi] ? (t - times[lo]) / (times[hi] - times[lo]) : 0.0f;
    }
    // Extra times can select keys that have no values. Capping both indices makes them meet at the
    // last real key, so the blend holds it.
    span.index1 = std::min(span.index1, last);
    // After the cap this fails only when not even one whole key exists, such as 2 values at stride
    // 3.
    if ((span.index1 + 1) * stride > value_count) return std::nullopt;
    span.index0 = std::min(span.index0, last);
    return span;
}

}  // namespace

// An empty list is stored as a null pointer, which saves an allocation; other lists are moved into
// one immutable shared vector.
SharedKeys::SharedKeys(std::vector<float> keys)
    : keys_(keys.empty() ? nullptr : std::make_shared<const std::vector<float>>(std::move(keys))) {}

const std::vector<float>& SharedKeys::no_keys() {
    static const std::vector<float> none;
    return none;
}

std::string_view channel_path_name(ChannelPath path) {
    switch (path) {
        case ChannelPath::Translation:
            return "Translation";
        case ChannelPath::Rotation:
            return "Rotation";
        case ChannelPath::Scale:
            return "Scale";
    }
    return "Translation";
}

std::optional<KeyframeSpan> find_keyframe_span(std::span<const float> times,
                                               std::size_t value_count, float time,
                                               std::size_t stride) {
    return keyframe_span(times, value_count, time, stride);
}

Vec3Sample sample_vec3_channel(std::span<const float> times, std::span<const float> values,
                               float time, Interpolation interpolation, glm::vec3 fallback,
                               float limit) {
    const auto span =
        keyframe_span(times, values.size(), time, std::integral_constant<std::size_t, 3>());
    if (!span) return {fallback, true};
    const float bound = std::isfinite(limit) ? 1000.0f * std::max(limit, 1.0f) : 1000.0f;
    const glm::vec3 a = vec3_at(values, span->index0 * 3);
    if (!within(a, bound)) return {fallback, true};
    // Step returns before the later key is read, so a bad later key does not reject a held one.
    if (interpolation == Interpolation::Step) return {a, false};
    const glm::vec3 b = vec3_at(values, span->index1 * 3);
    if (!within(b, bound)) return {fallback, true};
    const float f = span->fraction;
    return {b * f + a * (1.0f - f), false};
}

Vec3Sample sample_vec3_cubic(std::span<const float> times, std::span<const float> values,
                             float time, glm::vec3 fallback, float limit) {
    const auto span =
        keyframe_span(times, values.size(), time, std::integral_constant<std::size_t, 9>());
    if (!span) return {fallback, true};
    const float r = guard_factor(limit);
    // Nine floats per key: arriving tangent at 0, value at 3, leaving tangent at 6. A segment
    // therefore uses the leaving tangent of its first key and the arriving tangent of its second.
    const glm::vec3 p0 = vec3_at(values, span->index0 * 9 + 3);
    const glm::vec3 p1 = vec3_at(values, span->index1 * 9 + 3);
    if (!within(p0, 1000.0f * r) || !within(p1, 1000.0f * r)) return {fallback, true};
    // Tangents are slopes per unit of time, so they are scaled by the segment length. The floor
    // covers both indices naming one key, where the difference is 0.
    const float dt = std::max(times[span->index1] - times[span->index0], 0.000001f);
    bool fell_back = false;
    auto tangent = [&](std::size_t at) {
        const glm::vec3 m = vec3_at(values, at) * dt;
        // An oversized tangent is replaced by zero and flagged, but the curve is still evaluated
        // from its two valid end values.
        if (within(m, 100.0f * r)) return m;
        fell_back = true;
        return glm::vec3(0.0f);
    };
    const glm::vec3 m0 = tangent(span->index0 * 9 + 6);
    const glm::vec3 m1 = tangent(span->index1 * 9);
    const Hermite h = hermite(span->fraction);
    const glm::vec3 p = h.h00 * p0 + h.h10 * m0 + h.h01 * p1 + h.h11 * m1;
    // The result has a tighter bound than the keys: with r = 1, keys may reach 1000 but the
    // sampled point must stay under 100.
    if (!below(p, 100.0f * r)) return {fallback, true};
    return {p, fell_back};
}

Vec3Sample sample_translation_channel(std::span<const float> times, std::span<const float> values,
                                      float time, Interpolation interpolation, glm::vec3 fallback,
                                      float limit_scale) {
    const float r = guard_factor(limit_scale);
    const Vec3Sample s = interpolation == Interpolation::CubicSpline
                             ? sample_vec3_cubic(times, values, time, fallback, r)
                             : sample_vec3_channel(times, values, time, interpolation, fallback, r);
    // The linear and step paths accept keys up to 1000 * r, so the tighter limit is applied here.
    // It also rejects the NaN that a NaN time produces when blending.
    if (!below(s.value, 100.0f * r)) return {fallback, true};
    return s;
}

glm::quat sample_rotation_channel(std::span<const float> times, std::span<const float> values,
                                  float time, Interpolation interpolation, glm::quat fallback) {
    if (interpolation == Interpolation::CubicSpline) {
        const auto span =
            keyframe_span(times, values.size(), time, std::integral_constant<std::size_t, 12>());
        if (!span) return fallback;
        const float dt = std::max(times[span->index1] - times[span->index0], 0.000001f);
        const std::size_t k0 = span->index0 * 12, k1 = span->index1 * 12;
        const glm::quat p0 = quat_at(values, k0 + 4);
        const glm::quat m0 = quat_at(values, k0 + 8) * dt;
        glm::quat p1 = quat_at(values, k1 + 4);
        glm::quat m1 = quat_at(values, k1) * dt;
        // q and -q are the same rotation, so the end key is negated when needed to take the
        // shorter way round. Its tangent must change sign with it, or the curve would arrive in
        // the opposite direction.
        if (glm::dot(p0, p1) < 0.0f) {
            p1 = -p1;
            m1 = -m1;
        }
        const Hermite h = hermite(span->fraction);
        const glm::quat p = p0 * h.h00 + m0 * h.h10 + p1 * h.h01 + m1 * h.h11;
        const float length2 = glm::dot(p, p);
        // A zero or NaN length fails the comparison and gives the identity rotation instead of a
        // division by zero.
        return length2 > 0.0f ? p / std::sqrt(length2) : glm::quat(1, 0, 0, 0);
    }
    const auto span =
        keyframe_span(times, values.size(), time, std::integral_constant<std::size_t, 4>());
    if (!span) return fallback;
    const glm::quat q0 = quat_at(values, span->index0 * 4);
    if (interpolation == Interpolation::Step) return q0;
    glm::quat q1 = quat_at(values, span->index1 * 4);
    float d = glm::dot(q0, q1);
    if (d < 0.0f) {
        q1 = -q1;
        d = -d;
    }
    const float f = span->fraction;
    // Nearly equal keys make sin(theta) approach 0, and rounding can push d above 1, where acos
    // gives NaN. A normalized linear blend avoids both.
    if (d > 0.99999988f) return glm::normalize(q0 * (1.0f - f) + q1 * f);
    const float theta = std::acos(d);
    // With d = 0.5, theta is 60 degrees, and halfway through both weights are sin(30) / sin(60),
    // about 0.577.
    return (q0 * std::sin((1.0f - f) * theta) + q1 * std::sin(f * theta)) / std::sin(theta);
}

void log_clamped_channel(std::size_t node, ChannelPath path, float limit_scale) {
    static auto* mutex = new std::mutex;
    static auto* reported = new std::set<std::string>;
    std::lock_guard lock(*mutex);
    // The key is node and path, like "3:Scale", so each pair is logged once per process, even if
    // limit_scale later changes. The lock covers both the set and the log call.
    if (!reported->insert(fmt::format("{}:{}", node, channel_path_name(path))).second) return;
    VORN_LOG_TYPED(vorn::log::RecordLevel::Debug, "RENDERER",
                   "🎬 Clamped {} channel for node {} (limit_scale={:.3})", channel_path_name(path),
                   node, limit_scale);
}

}  // namespace vorn::animation
