#pragma once
// The scene's lighting and sky settings as the renderer takes them up each frame. The world
// holds one of each as a resource; whoever writes them takes mutable access, which is what
// tells the runtime views to re-encode them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

struct DirectionalLight {
    std::array<float, 3> direction{0.25f, -1.0f, 0.5f};
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
};

struct AmbientLight {
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    float intensity = 0.3f;
};

struct ScenePointLight {
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float radius = 10.0f;
    std::optional<std::string> entity_id;  // the entity whose light component this came from
};

struct SkyDescriptor {
    bool enabled = true;
    std::array<float, 3> sun_direction{0.25f, -1.0f, 0.5f};
    float turbidity = 4.0f;
    std::array<float, 3> ground_color{0.3f, 0.25f, 0.2f};
};

struct SceneLighting {
    DirectionalLight directional;
    AmbientLight ambient;
    std::vector<ScenePointLight> point_lights;  // in upload order
    SkyDescriptor sky;
    std::optional<std::array<float, 4>> clear_color;
    // Set by writers of the directional or ambient light; the renderer's consumers clear it.
    bool dirty = false;
};

enum class SkyType : std::uint8_t { Procedural, Cubemap, Equirect, Solid, Material, None };

struct SkySettings {
    SkyType sky_type = SkyType::Procedural;
    std::string material_name;
    std::string texture;
    float time_of_day = 14.0f;
    bool auto_cycle = false;
    float cycle_speed = 60.0f;
    bool sync_sun_to_light = true;
    float exposure = 1.0f;
    float rotation = 0.0f;
    std::array<float, 3> solid_color{0.2f, 0.2f, 0.2f};
    std::array<float, 3> zenith_color{0.1f, 0.3f, 0.6f};
    std::array<float, 3> horizon_color{0.5f, 0.7f, 1.0f};
    std::array<float, 3> ground_color{0.3f, 0.25f, 0.2f};
    float sun_size = 0.02f;
    float sun_intensity = 20.0f;
    float stars_intensity = 1.0f;
    float moon_size = 0.03f;
    float turbidity = 4.0f;
    // Set whenever a sky document was applied; the sky's consumers clear it.
    bool dirty = false;
};

// "procedural", "cubemap", "equirect", "solid", "material" or "none".
constexpr const char* sky_type_name(SkyType type) {
    switch (type) {
        case SkyType::Procedural:
            return "procedural";
        case SkyType::Cubemap:
            return "cubemap";
        case SkyType::Equirect:
            return "equirect";
        case SkyType::Solid:
            return "solid";
        case SkyType::Material:
            return "material";
        case SkyType::None:
            return "none";
    }
    return "none";
}

// The kind a sky's type text names: each kind's exact, case-sensitive name ("equirectangular"
// as well), anything else procedural.
constexpr SkyType sky_type_from_name(std::string_view name) {
    if (name == "cubemap") return SkyType::Cubemap;
    if (name == "equirect" || name == "equirectangular") return SkyType::Equirect;
    if (name == "solid") return SkyType::Solid;
    if (name == "material") return SkyType::Material;
    if (name == "none") return SkyType::None;
    return SkyType::Procedural;
}

}  // namespace vorn::engine
