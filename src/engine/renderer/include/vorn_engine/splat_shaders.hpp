#pragma once
// The particle and Gaussian splat programs: instanced camera-facing quads whose records are
// pulled from a float array. Billboards come in four fragment flavours (depth, thickness,
// thickness with colour, premultiplied sprite); Gaussians project their 3D covariance to an
// ellipse and add view-dependent colour from quantised spherical harmonics.

#include <array>
#include <cstdint>
#include <string_view>

namespace vorn::engine {

// Group 0 binding 0 of "splat_pass.wgsl" (320 bytes, the WGSL layout byte for byte).
struct SplatUniforms {
    std::array<float, 16> view_proj{};
    std::array<float, 4> cam_right{};  // xyz right, w particle radius
    std::array<float, 4> cam_up{};     // xyz up, w velocity stretch (seconds)
    std::array<float, 4> cam_pos{};    // xyz position, w lowest record y drawn
    // Stride in floats, position offset, velocity offset + 1, colour offset + 1 (0 = none).
    std::array<std::uint32_t, 4> packing{};
    // Weight offset + 1, flags (bit 0: test scene depth), order buffer bound, SH words a record.
    std::array<std::uint32_t, 4> packing2{};
    // Perspective fit ndc_z = x + y / depth, occlusion bias, size cap (0 = none).
    std::array<float, 4> depth_map{};
    std::array<float, 16> gs_view{};   // world to view, the camera looking down -z
    std::array<float, 16> gs_model{};  // object to world
    std::array<float, 4> gs_focal{};   // focal x, y (pixels), viewport width, height
    // Opacity scale, size scale, alpha cull threshold, SH degree.
    std::array<float, 4> gs_params{};
};
static_assert(sizeof(SplatUniforms) == 320);

// The WGSL of "splat_pass.wgsl": `vs_splat` with `fs_depth`, `fs_thickness`,
// `fs_thickness_color` and `fs_sprite`; `vs_gaussian` with `fs_gaussian`.
std::string_view splat_shader_source();

}  // namespace vorn::engine
