#include "vorn_engine/vfs_sync.hpp"

#include "json_numbers.hpp"

#include <vorn_vfs/virtual_resolver.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cmath>

namespace vorn::engine {
namespace {

// std::map-backed objects keep the keys in byte order whatever order they are set in.
using Json = nlohmann::json;

Json vec3(const std::array<float, 3>& v) {
    return Json::array({json_number(v[0]), json_number(v[1]), json_number(v[2])});
}

// The encoder only throws on invalid UTF-8 in a text (an entity id, a material name); such a
// byte is replaced rather than taking the engine down.
std::string compact(const Json& doc) {
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void tick(const SystemProfiler* profiler, const std::string& label, const char* view) {
    if (profiler != nullptr)
        profiler->record_duration(label + ".tick." + view, std::chrono::nanoseconds(1));
}

// The new value of each view this run; absent keeps the record's current value.
struct ViewSlots {
    std::optional<std::string> lighting;
    std::optional<std::string> sky;
};

}  // namespace

std::string lighting_view_json(const SceneLighting& lighting) {
    Json points = Json::array();
    for (const auto& light : lighting.point_lights) {
        points.push_back(Json{{"color", vec3(light.color)},
                              {"id", light.entity_id.value_or("")},
                              {"intensity", json_number(light.intensity)},
                              {"position", vec3(light.position)},
                              {"radius", json_number(light.radius)}});
    }
    Json doc{{"ambient", Json{{"color", vec3(lighting.ambient.color)},
                              {"intensity", json_number(lighting.ambient.intensity)}}},
             {"directional", Json{{"color", vec3(lighting.directional.color)},
                                  {"direction", vec3(lighting.directional.direction)},
                                  {"intensity", json_number(lighting.directional.intensity)}}},
             {"point_lights", std::move(points)}};
    return compact(doc);
}

std::string sky_view_json(const SkySettings& sky) {
    Json doc{{"auto_cycle", sky.auto_cycle},
             {"cycle_speed", json_number(sky.cycle_speed)},
             {"exposure", json_number(sky.exposure)},
             {"ground_color", vec3(sky.ground_color)},
             {"horizon_color", vec3(sky.horizon_color)},
             {"material_name", sky.material_name},
             {"moon_size", json_number(sky.moon_size)},
             {"rotation", json_number(sky.rotation)},
             {"sky_type", sky_type_name(sky.sky_type)},
             {"solid_color", vec3(sky.solid_color)},
             {"stars_intensity", json_number(sky.stars_intensity)},
             {"sun_intensity", json_number(sky.sun_intensity)},
             {"sun_size", json_number(sky.sun_size)},
             {"sync_sun_to_light", sky.sync_sun_to_light},
             {"texture", sky.texture},
             {"time_of_day", json_number(sky.time_of_day)},
             {"turbidity", json_number(sky.turbidity)},
             {"zenith_color", vec3(sky.zenith_color)}};
    return compact(doc);
}

void sync_vfs_snapshot(vfs::VirtualResolver* resolver, const SnapshotSources& sources,
                       SnapshotSyncState& state, const SystemProfiler* profiler,
                       const std::string& label) {
    (void)state;
    double start = engine_clock_ms();
    if (resolver != nullptr) {
        ViewSlots slots;
        if (sources.lighting != nullptr && sources.lighting_changed) {
            tick(profiler, label, "lighting");
            slots.lighting = lighting_view_json(*sources.lighting);
        }
        if (sources.sky != nullptr && sources.sky_changed) {
            tick(profiler, label, "sky");
            slots.sky = sky_view_json(*sources.sky);
        }
        if (slots.lighting || slots.sky) {
            resolver->update_snapshot([&slots](vfs::RuntimeViewSnapshot& record) {
                if (slots.lighting) record.lighting_json = std::move(slots.lighting);
                if (slots.sky) record.sky_json = std::move(slots.sky);
            });
        }
    }
    if (profiler != nullptr) warn_slow_system(*profiler, label, start);
}

}  // namespace vorn::engine
