#pragma once
// Sampling the keyframe channels of a clip that drive the nodes of a model, guarded so that a
// malformed or extreme clip falls back to the node's rest values instead of producing NaN,
// infinite or exploding transforms.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace vorn::animation {

enum class ChannelPath : std::uint8_t { Translation = 0, Rotation = 1, Scale = 2 };
enum class Interpolation : std::uint8_t { Linear = 0, Step = 1, CubicSpline = 2 };

std::string_view channel_path_name(ChannelPath path);  // "Translation", "Rotation", "Scale"

// Keyframe floats, shared by every copy of their channel. A clip is copied into each player that
// plays it and its keys never change after import, so a hundred players of one clip read one
// copy, which keeps their sampling in the cache instead of waiting on memory.
class SharedKeys {
  public:
    SharedKeys() = default;
    SharedKeys(std::vector<float> keys);  // NOLINT(google-explicit-constructor): built like one
    SharedKeys(std::initializer_list<float> keys) : SharedKeys(std::vector<float>(keys)) {}

    const std::vector<float>& list() const { return keys_ ? *keys_ : no_keys(); }
    const float* data() const { return list().data(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    std::vector<float>::const_iterator begin() const { return list().begin(); }
    std::vector<float>::const_iterator end() const { return list().end(); }
    float operator[](std::size_t i) const { return list()[i]; }
    float front() const { return list().front(); }
    float back() const { return list().back(); }
    operator std::span<const float>() const { return list(); }  // NOLINT: read as a span
    friend bool operator==(const SharedKeys& a, const SharedKeys& b) {
        return a.list() == b.list();
    }

  private:
    static const std::vector<float>& no_keys();
    std::shared_ptr<const std::vector<float>> keys_;
};

// One channel of a clip, addressed by node index. Values are flat floats per keyframe:
// 3 (x, y, z) for translation and scale, 4 (x, y, z, w) for rotation; a cubic-spline channel
// keeps in-tangent, value and out-tangent per keyframe, so three times as many.
struct NodeChannel {
    SharedKeys times;  // seconds, expected ascending
    SharedKeys values;
    std::size_t node = 0;
    ChannelPath path = ChannelPath::Translation;
    Interpolation interpolation = Interpolation::Linear;
};

struct NodeAnimation {
    std::string name;
    std::vector<NodeChannel> channels;  // in clip order
    float duration = 0.0f;              // seconds
};

struct KeyframeSpan {
    std::size_t index0 = 0;
    std::size_t index1 = 0;  // index0 <= index1
    float fraction = 0.0f;   // in [0, 1]
};

struct Vec3Sample {
    glm::vec3 value{0.0f};
    bool fell_back = false;  // the fallback, or a tangent was discarded
};

// The two keyframes around `time` (clamped into the channel's times) and how far between them
// it lies. None for an empty channel or when the value list cannot hold the keyframes it would
// read. A channel with more times than value keyframes holds its last value keyframe (with a
// throttled warning about the malformed asset).
std::optional<KeyframeSpan> find_keyframe_span(std::span<const float> times,
                                               std::size_t value_count, float time,
                                               std::size_t stride);

// Linear or step sampling of a 3-float channel. Keyframes that are not finite or larger than
// 1000 x max(limit, 1) give the fallback.
Vec3Sample sample_vec3_channel(std::span<const float> times, std::span<const float> values,
                               float time, Interpolation interpolation, glm::vec3 fallback,
                               float limit);
// Cubic-spline sampling of a 3-float channel (9 floats per keyframe).
Vec3Sample sample_vec3_cubic(std::span<const float> times, std::span<const float> values,
                             float time, glm::vec3 fallback, float limit);
// A translation, further bounded to below 100 x max(limit_scale, 1).
Vec3Sample sample_translation_channel(std::span<const float> times, std::span<const float> values,
                                      float time, Interpolation interpolation, glm::vec3 fallback,
                                      float limit_scale);
// A rotation channel's sample (shorter-arc spherical blend, or cubic spline normalised); the
// fallback when there is no span.
glm::quat sample_rotation_channel(std::span<const float> times, std::span<const float> values,
                                  float time, Interpolation interpolation, glm::quat fallback);

// The clamped-channel debug line, once per node and path for the whole process.
void log_clamped_channel(std::size_t node, ChannelPath path, float limit_scale);

}  // namespace vorn::animation
