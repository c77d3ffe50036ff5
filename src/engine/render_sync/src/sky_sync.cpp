// Sky components into the one sky the renderer draws: the last sky applied defines it, and
// when the world's last Sky goes the sky is switched off (no fallback sky is installed).

#include "vorn_engine/render_sync.hpp"

#include "system_guard.hpp"

#include "vorn_engine/scene_lighting.hpp"

#include <ecs/system.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::rendering::Sky;

std::string sky_label(const char* name) {
    return std::string("system.schedule.post_logic.") + name;
}

}  // namespace

void apply_sky(SkySettings& state, const Sky& sky) {
    state.sky_type = sky_type_from_name(sky.sky_type);
    // A sky that names no material keeps the one drawn so far: only its parameters change.
    if (!sky.material_name.empty()) state.material_name = sky.material_name;
    state.texture = sky.texture;
    state.time_of_day = sky.time_of_day;
    state.cycle_speed = sky.cycle_speed;
    state.exposure = sky.exposure;
    state.rotation = sky.rotation;
    state.solid_color = {sky.solid_r, sky.solid_g, sky.solid_b};
    state.zenith_color = {sky.zenith_r, sky.zenith_g, sky.zenith_b};
    state.horizon_color = {sky.horizon_r, sky.horizon_g, sky.horizon_b};
    state.ground_color = {sky.ground_r, sky.ground_g, sky.ground_b};
    state.sun_size = sky.sun_size;
    state.sun_intensity = sky.sun_intensity;
    state.stars_intensity = sky.stars_intensity;
    state.moon_size = sky.moon_size;
    state.turbidity = sky.turbidity;
    state.auto_cycle = sky.auto_cycle;
    state.sync_sun_to_light = sky.sync_sun_to_light;
    state.dirty = true;
}

ecs::Entry sync_sky_added_entry() {
    return ecs::system(
        "cs.sync_sky_added",
        [](ecs::Query<ecs::Read<EntityId>, ecs::Write<Sky>, ecs::Added<Sky>> added,
           ecs::ResMut<SkySettings> state, ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(sky_label("cs.sync_sky_added"), profiler);
            added.each([&](const EntityId& id, Sky& sky) {
                VORN_DEBUG("[component_sync] Sky added: entity='{}' type='{}'", id.id,
                           sky.sky_type);
                apply_sky(*state, sky);
                sky.handle = 1;
            });
        });
}

ecs::Entry sync_sky_changed_entry() {
    return ecs::system(
        "cs.sync_sky_changed",
        [](ecs::Query<ecs::Read<Sky>, ecs::Changed<Sky>> changed, ecs::ResMut<SkySettings> state,
           ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(sky_label("cs.sync_sky_changed"), profiler);
            changed.each([&](const Sky& sky) {
                if (sky.handle) apply_sky(*state, sky);
            });
        });
}

ecs::Entry sync_sky_removed_entry() {
    return ecs::system(
        "cs.sync_sky_removed",
        [](ecs::RemovedComponents<Sky> removed, ecs::Query<ecs::Read<Sky>> remaining,
           ecs::ResMut<SkySettings> state, ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(sky_label("cs.sync_sky_removed"), profiler);
            bool any = false;
            for (ecs::Entity entity : removed) {
                (void)entity;
                any = true;
            }
            if (!any) return;
            bool left = false;
            remaining.each([&](const Sky&) { left = true; });
            if (left) return;
            VORN_INFO(
                "[component_sync] last Sky removed \u2192 SkyType::None (no fallback installed).");
            state->sky_type = SkyType::None;
            state->material_name.clear();
            state->dirty = true;
        });
}

}  // namespace vorn::engine
