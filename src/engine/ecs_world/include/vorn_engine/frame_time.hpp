#pragma once
// The time resource of the frame step and the fixed-step arithmetic of the logic pass.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::engine {

struct FrameTime {
    std::uint64_t frame_count = 0;
    float delta = 1.0f / 30.0f;  // the fixed step inside logic, the frame's dt elsewhere
    float frame_delta = 1.0f / 60.0f;
    float elapsed = 0;
    float tick_rate = 30;        // the rate of the last logic pass
    float interpolation = 1.0f;  // remainder / step
    float remainder = 0;         // carried to the next frame's logic pass
    float time_scale = 1.0f;
};

inline constexpr float kDefaultTickRate = 30.0f;
inline constexpr std::uint32_t kDefaultMaxSubsteps = 8;

// A world setting's text read as a number: the whole text, decimal, "inf" and "nan"
// allowed; nothing for anything else.
std::optional<double> parse_setting_number(std::string_view text);

// physics.tick_rate: only a finite rate above 0 counts. Any other rate would make the
// step infinite, negative or NaN, and with it a carry that grows without bound or turns
// negative, so such a value counts as not set.
std::optional<float> tick_rate_setting(std::optional<double> value);
// physics.max_substeps: clamped to the unsigned 32-bit range (NaN as 0), fraction
// dropped, at least 1; 8 when not set.
std::uint32_t max_substeps_setting(std::optional<double> value);
// physics.solver_iterations: truncated to unsigned 64 bits (negative and NaN as 0,
// saturating), at least 1.
std::uint64_t solver_iterations_setting(double value);

struct FixedStepPlan {
    float rate = kDefaultTickRate;
    float step = 1.0f / kDefaultTickRate;
    std::uint32_t steps = 0;  // logic runs this frame
    float remainder = 0;
    float interpolation = 1.0f;
};

// At most `max_substeps` steps within min(max_substeps x step, scale x dt + carry); the
// rest is carried. Single precision, and the budget consumed by repeated subtraction,
// exactly as the logic loop does it.
FixedStepPlan plan_fixed_step(float rate, std::uint32_t max_substeps, float scale, float dt,
                              float carry);

}  // namespace vorn::engine
