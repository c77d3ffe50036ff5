#include "vorn_engine/frame_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vorn::engine {

std::optional<double> parse_setting_number(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // strtod also reads hexadecimal; a setting never means that.
    if (text.find_first_of("xX") != std::string_view::npos) return std::nullopt;
    std::string owned(text);
    char* end = nullptr;
    double value = std::strtod(owned.c_str(), &end);
    if (end != owned.c_str() + owned.size()) return std::nullopt;
    return value;
}

std::optional<float> tick_rate_setting(std::optional<double> value) {
    if (!value) return std::nullopt;
    float rate = static_cast<float>(*value);
    if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
    return rate;
}

std::uint32_t max_substeps_setting(std::optional<double> value) {
    if (!value) return kDefaultMaxSubsteps;
    double v = std::isnan(*value) ? 0.0 : std::clamp(*value, 0.0, 4294967295.0);
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(v), 1);
}

std::uint64_t solver_iterations_setting(double value) {
    std::uint64_t n;
    if (std::isnan(value) || value <= 0)
        n = 0;
    else if (value >= 18446744073709551616.0)
        n = std::numeric_limits<std::uint64_t>::max();
    else
        n = static_cast<std::uint64_t>(value);
    return std::max<std::uint64_t>(n, 1);
}

FixedStepPlan plan_fixed_step(float rate, std::uint32_t max_substeps, float scale, float dt,
                              float carry) {
    FixedStepPlan plan;
    plan.rate = rate;
    plan.step = 1.0f / rate;
    float remaining = std::min(static_cast<float>(max_substeps) * plan.step, scale * dt + carry);
    while (remaining >= plan.step && plan.steps < max_substeps) {
        plan.steps += 1;
        remaining -= plan.step;
    }
    plan.remainder = remaining;
    plan.interpolation = plan.step > 0 ? remaining / plan.step : 1.0f;
    return plan;
}

}  // namespace vorn::engine
