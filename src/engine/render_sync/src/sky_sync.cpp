// Sky components into the one sky the renderer draws: the last sky applied defines it, and
// when the world's last Sky goes the sky is switched off (no fallback sky is installed).

#include "vorn_engine/render_sync.hpp"

#include "system_guard.hpp"

#include "vorn_engine/scene_lighting.hpp"

#include <ecs/query.hpp>
#include <ecs/system.hpp>
#include <ecs/world.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <vector>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::rendering::Light;
using components::rendering::Sky;
using components::rendering::TextInstance;

// Builds the label handed to the slow-system guard: "cs.sync_sky_added" becomes
// "system.schedule.post_logic.cs.sync_sky_added". The argument repeats the name the system is
// registered under, so the two should be changed together.
std::string sky_label(const char* name) {
    return std::string("system.schedule.post_logic.") + name;
}

// At most 32 characters of the content, never cutting a UTF-8 sequence apart.
std::string_view content_head(const std::string& content) {
    // Counts bytes, while the loop counter counts characters: 32 three-byte characters give an end
    // of 96.
    std::size_t end = 0;
    for (int characters = 0; end < content.size() && characters < 32; ++characters) {
        ++end;
        // Bytes of the form 10xxxxxx continue the character before them. For the pair C3 A9, the
        // step above moves end to 1 and this loop moves it to 2, all within one character.
        while (end < content.size() && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80)
            ++end;
    }
    // The view points into the caller's string and must not outlive it; the log calls here use it
    // at once.
    return std::string_view(content).substr(0, end);
}

}  // namespace

// A full day is one turn, π/12 per hour, with angle zero at six. Noon gives π/2 and a light
// pointing straight down, about (0, -1, 0); midnight gives -π/2 and one pointing straight up. The
// result has unit length and z stays zero.
std::array<float, 3> sun_light_direction(float hour) {
    const float angle = (hour - 6.0f) * std::numbers::pi_v<float> / 12.0f;
    // The sun rises in +x at six and stands overhead at noon; the light travels away from it.
    return {-std::cos(angle), -std::sin(angle), 0.0f};
}

// Advances the sky's clock first and then points the default sun by it, so the direction matches
// the new time. Does nothing in a world without sky settings.
void sky_update(ecs::World& world, float dt) {
    const auto* sky = world.resource<SkySettings>();
    if (sky == nullptr) return;
    if (sky->auto_cycle && dt > 0.0f) {
        auto* state = world.resource_mut<SkySettings>();
        // At a cycle_speed of 3600, a dt of 1 moves the clock by one hour: 23.5 becomes 24.5 and
        // wraps to 0.5. fmod keeps the sign of its input, so a negative speed can take 0.25 to
        // -0.25, which the next line turns into 23.75.
        state->time_of_day = std::fmod(state->time_of_day + dt * state->cycle_speed / 3600.0f, 24.0f);
        if (state->time_of_day < 0.0f) state->time_of_day += 24.0f;
    }
    if (!sky->sync_sun_to_light || sky->sky_type != SkyType::Procedural) return;
    // A directional light placed in the world is the sun; the sky only drives the default one.
    bool placed = false;
    world.query<ecs::Read<Light>>().each([&](const Light& light) {
        if (light.light_type == components::rendering::LightType::Directional) placed = true;
    });
    if (placed) return;
    const auto* lighting = world.resource<SceneLighting>();
    if (lighting == nullptr) return;
    // sky refers to the same resource that was advanced above, so this reads the updated time.
    const std::array<float, 3> direction = sun_light_direction(sky->time_of_day);
    // Exact comparison works because the same hour yields the same floats: a stopped clock does
    // not mark the lighting dirty on every call. Both copies are tested, so if either was
    // overwritten elsewhere, both are set again.
    if (lighting->directional.direction == direction && lighting->sky.sun_direction == direction)
        return;
    auto* lit = world.resource_mut<SceneLighting>();
    lit->directional.direction = direction;
    lit->sky.sun_direction = direction;
    lit->dirty = true;
}

// Only reports additions and changes to the log; it writes to no component.
ecs::Entry sync_text_instance_entry() {
    return ecs::system(
        "cs.sync_text_instance",
        [](ecs::Query<ecs::Read<EntityId>, ecs::Read<TextInstance>, ecs::Added<TextInstance>> added,
           ecs::Query<ecs::Read<EntityId>, ecs::Read<TextInstance>, ecs::Changed<TextInstance>>
               changed,
           ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(sky_label("cs.sync_text_instance"), profiler);
            // Lives for one run, so a text added in this run is still reported when it changes in
            // a later one.
            std::vector<std::string> seen;
            added.each([&](const EntityId& id, const TextInstance& text) {
                VORN_DEBUG("[component_sync] TextInstance added: entity='{}' content='{}' fontSize={}",
                           id.id, content_head(text.content), text.font_size);
                seen.push_back(id.id);
            });
            // An addition also counts as a change; it was told once above.
            changed.each([&](const EntityId& id, const TextInstance& text) {
                if (std::find(seen.begin(), seen.end(), id.id) != seen.end()) return;
                VORN_DEBUG("[component_sync] TextInstance changed: entity='{}' content='{}'", id.id,
                           content_head(text.content));
            });
        });
}

// The map is owned through a shared pointer captured by the system, so it keeps its contents from
// one run to the next. Each call of this function makes a separate map.
ecs::Entry sync_text_instance_removed_entry() {
    // A despawned entity's EntityId is gone with it: the id is remembered from the addition.
    auto names = std::make_shared<std::unordered_map<std::uint64_t, std::string>>();
    return ecs::system(
        "cs.sync_text_instance_removed",
        [names](ecs::RemovedComponents<TextInstance> removed,
                ecs::Query<ecs::Entity, ecs::Read<EntityId>, ecs::Added<TextInstance>> added,
                ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(sky_label("cs.sync_text_instance_removed"), profiler);
            added.each([&](ecs::Entity entity, const EntityId& id) {
                (*names)[entity.to_bits()] = id.id;
            });
            for (ecs::Entity entity : removed) {
                auto found = names->find(entity.to_bits());
                // An entity whose addition was never recorded here, for instance one without an
                // EntityId, has no name to report and is passed over.
                if (found == names->end()) continue;
                VORN_INFO("[component_sync] TextInstance removed: entity='{}'", found->second);
                // Erased once reported, so the map does not keep growing as texts come and go.
                names->erase(found);
            }
        });
}

// Overwrites the shared settings with the component's values, including the clock: applying a sky
// again sets the time back to the component's time_of_day, whatever sky_update had advanced it to.
// An empty texture is copied as it is, unlike an empty material name.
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

// Sky is requested for writing because its handle is set here. When several are added in one run,
// each is applied in query order and the last one stays.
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
                // A nonzero handle marks the sky as applied, which the changed system requires
                // before it reacts.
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
                // A sky with a zero handle has not been through the added system yet and is left
                // to it. One that was just added may match here too; applying it twice writes the
                // same values.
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
            // Without this exit, a world that has no Sky at all would have its settings reset and
            // marked dirty on every run.
            if (!any) return;
            bool left = false;
            remaining.each([&](const Sky&) { left = true; });
            // While another Sky exists the settings stay as last applied. This also covers a Sky
            // replaced by a new one between two runs: the new one is found here and nothing is
            // switched off.
            if (left) return;
            VORN_INFO(
                "[component_sync] last Sky removed \u2192 SkyType::None (no fallback installed).");
            state->sky_type = SkyType::None;
            // apply_sky keeps the current material when a sky names none, so a name left here
            // would pass to the next sky added. The other settings are kept; with the type at
            // None, sky_update no longer steers the sun.
            state->material_name.clear();
            state->dirty = true;
        });
}

}  // namespace vorn::engine
