#pragma once
// `__rendering`: renderer switches and quality settings the scripts request, the per-frame data
// they hand the renderer (shadow cascades, projection jitter, wind, content bounds) and the
// figures the renderer reports back. The renderer reads the requested state once per frame, so
// a change takes effect on the next frame.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> rendering_functions();

// The built-in debug passes in channel order (aliases excluded), and a name's channel.
const std::vector<std::string>& debug_pass_names();
std::optional<int> debug_pass_channel(std::string_view name);

struct ShadowCascades {
    std::vector<std::array<double, 16>> view_projs;  // at most four, row-major world to light clip
    std::vector<double> splits;
    std::optional<double> frame_id;
};

struct ShadowConfig {
    double resolution = 2048, cascades = 4, distance = 100, split_lambda = 0.75,
           fade_fraction = 0.1, softness = 0.5;
};

struct ContentBounds {
    std::array<double, 3> min{}, max{};
};

struct RenderingSettings {
    int anisotropy = 1;
    std::string culling_mode = "gpu";
    bool shadows = true, deferred = true, occlusion_culling = false, depth_prepass = false;
    bool transmission_shadows = false, oit = false, raytrace = false;
    std::array<double, 2> projection_offset{0, 0};
    std::array<double, 3> wind_direction{1, 0, 0};
    double wind_strength = 0, wind_gustiness = 0;
    double resolution_scale = 1.0, min_screen_size = 0;
    std::optional<ShadowCascades> cascades;
    ShadowConfig shadow_config;
    std::map<std::string, ContentBounds> bounds;  // by entity id
};
RenderingSettings rendering_settings();
// The engine seeds the settings from the world settings (render.anisotropy, render.shadow_*).
void seed_rendering_settings(RenderingSettings settings);
// The level the world asks of the samplers, as the scripts' starting point: `anisotropy()`
// reports it and `setAnisotropy` changes away from it. The samplers never exceed the device.
void seed_rendering_anisotropy(int level);

struct RenderObjectRow {
    std::string entity_id, owner_entity_id, mesh_guid;
    double slot = 4294967295.0;
    bool visible = false;
    int alpha_mode = 0;
};
struct RenderingReport {
    int max_anisotropy = 1;
    bool hardware_ray_query = false;
    double culled = 0, total = 0, visible = 0, occlusion_tested = 0, occlusion_culled = 0;
    double draws = 0, instances = 0;
    double shadow_directional = 0, shadow_spot = 0, shadow_point = 0;
    std::optional<std::array<double, 19>> main_camera_view;
    std::vector<RenderObjectRow> render_objects, render_objects_cache;
};
// The renderer's figures of the frame it just completed.
void publish_rendering_report(RenderingReport report);
void reset_rendering_state();

}  // namespace vorn::scripting
