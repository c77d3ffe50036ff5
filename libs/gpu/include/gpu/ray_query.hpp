#pragma once
// Ray queries in shaders: a WGSL module that traces rays against acceleration structures
// starts with this directive, and only a device made with Feature::RayQuery runs it.

#include <string_view>

namespace gpu {

inline constexpr std::string_view kRayQueryEnableDirective = "enable ray_query;";

}  // namespace gpu
