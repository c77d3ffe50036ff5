#pragma once
// Rendering components: material and texture references, visibility and per-entity
// visual state, mesh instances and lights, the sky, text instances, UI widgets and
// tessellation requests. Colours are separate float channels, arrays of four floats or
// strings, never a colour type.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <vorn_reflect/record.hpp>
#include <vorn_reflect/types.hpp>

namespace vorn::engine::components::rendering {

using vorn::reflect::types::LightType;

struct MaterialRef {
    std::string id;
};

struct MaterialOverride {
    std::array<float, 4> color{1, 1, 1, 0};  // fourth: blend over the material's colour
    float roughness = 0.5f;
    float metallic = 0.0f;
    float emissive = 0.0f;
};

struct TextureRef {
    std::string url;
};

struct BaseColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
};

struct Visible {
    bool visible = true;
};

struct RenderLayer {
    uint32_t mask = 1;
};

// Drawn while start <= distance < end; an end of 0 or less switches the band off.
struct VisibilityRange {
    float start = 0.0f;
    float end = std::numeric_limits<float>::infinity();
};

struct EntityVisuals {
    std::array<float, 4> tint{1, 1, 1, 0};     // fourth: blend
    std::array<float, 4> outline{0, 0, 0, 0};  // fourth: intensity
};

struct Highlight {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float intensity = 0.0f;
};

struct MeshInstance {
    std::string mesh;
    bool visible = true;
    float weight_influence = 1.0f;
    float tint_r = 1.0f;
    float tint_g = 1.0f;
    float tint_b = 1.0f;
    float tint_blend = 0.0f;
    float outline_r = 0.0f;
    float outline_g = 0.0f;
    float outline_b = 0.0f;
    float outline_intensity = 0.0f;
    bool casts_shadows = true;
    bool receives_shadows = true;
    bool update_when_offscreen = false;
    std::optional<vorn::reflect::u64> instance_id;  // kept out of reflection
};

struct MeshTransformSlot {
    uint32_t slot = 0;
};

struct Light {
    LightType light_type = LightType::Point;
    float color_r = 1.0f;
    float color_g = 1.0f;
    float color_b = 1.0f;
    float intensity = 1.0f;
    float radius = 10.0f;
    float direction_x = 0.0f;
    float direction_y = -1.0f;
    float direction_z = 0.0f;
    float cone_inner_deg = 20.0f;
    float cone_outer_deg = 30.0f;
    float face_x = 0.0f;
    float face_y = 0.0f;
    float face_z = 1.0f;
    bool casts_shadows = false;
    int32_t cookie_layer = -1;  // negative: no cookie
    float area_width = 2.0f;
    float area_height = 2.0f;
    bool two_sided = false;
    std::optional<vorn::reflect::u64> handle;  // kept out of reflection
};

struct Sky {
    std::string sky_type = "procedural";
    std::string material_name;
    float time_of_day = 14.0f;
    bool auto_cycle = false;
    float cycle_speed = 60.0f;
    bool sync_sun_to_light = true;
    std::string texture;
    float exposure = 1.0f;
    float rotation = 0.0f;
    float solid_r = 0.2f;
    float solid_g = 0.2f;
    float solid_b = 0.2f;
    float zenith_r = 0.1f;
    float zenith_g = 0.3f;
    float zenith_b = 0.6f;
    float horizon_r = 0.5f;
    float horizon_g = 0.7f;
    float horizon_b = 1.0f;
    float ground_r = 0.3f;
    float ground_g = 0.25f;
    float ground_b = 0.2f;
    float sun_size = 0.02f;
    float sun_intensity = 20.0f;
    float stars_intensity = 1.0f;
    float moon_size = 0.03f;
    float turbidity = 4.0f;
    std::optional<vorn::reflect::u64> handle;  // kept out; set when the renderer took it up
};

struct TextInstance {
    std::string content;
    float font_size = 0.0f;
    std::string color;
    std::string alignment;
    bool rich_text = false;
    float max_width = 0.0f;
    float outline = 0.0f;
    std::string outline_color;
    std::string background;
    float scale = 0.0f;
    float shadow_x = 0.0f;
    float shadow_y = 0.0f;
    std::string font_family;
    std::string weight;
    std::string slant;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float offset_z = 0.0f;
    float pivot_x = 0.0f;
    float pivot_y = 0.0f;
    std::optional<vorn::reflect::u64> handle;  // kept out of reflection
};

struct UiWidget {
    std::string mode;
    int32_t layer = 0;
    bool visible = false;
    std::string source;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float offset_z = 0.0f;
    float max_distance = 0.0f;
    float font_size = 0.0f;
    std::string text_color;
    std::string background;
    float billboard_scale = 0.0f;
    std::string theme;
};

struct Tessellation {
    uint32_t level = 2;  // above 6 is processed as 6
    float displacement_scale = 0.0f;
    std::string mode = "static";
    std::string status;
    // Kept out of reflection; owned by the tessellation system.
    std::string source_mesh;
    std::string tessellated_mesh;
    vorn::reflect::u64 params_hash = 0;
};

}  // namespace vorn::engine::components::rendering

VORN_REFLECT_DECLARE(vorn::engine::components::rendering::MaterialRef);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::MaterialOverride);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::TextureRef);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::BaseColor);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::Visible);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::RenderLayer);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::VisibilityRange);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::EntityVisuals);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::Highlight);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::MeshInstance);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::MeshTransformSlot);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::Light);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::Sky);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::TextInstance);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::UiWidget);
VORN_REFLECT_DECLARE(vorn::engine::components::rendering::Tessellation);
