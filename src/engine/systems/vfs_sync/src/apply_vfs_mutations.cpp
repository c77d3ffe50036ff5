#include "vorn_engine/apply_vfs_mutations.hpp"
#include "vorn_engine/composed_assets.hpp"
#include "vorn_engine/scene_registry.hpp"

#include "json_numbers.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_mcp/engine_state.hpp"

#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/world_resources.hpp"

#include <ecs/query.hpp>
#include <ecs/transform.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace vorn::engine {
namespace {

using components::identity::EntityId;

// Every named component a number, or none.
template <std::size_t N>
std::optional<std::array<float, N>> numbers(const nlohmann::json& object,
                                            const std::array<const char*, N>& keys) {
    if (!object.is_object()) return std::nullopt;
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto found = object.find(keys[i]);
        if (found == object.end() || !found->is_number()) return std::nullopt;
        out[i] = json_f32(*found);
    }
    return out;
}

std::string self_text(const vfs::SceneVfs& vfs) {
    char self[32];
    std::snprintf(self, sizeof self, "%p", static_cast<const void*>(&vfs));
    return self;
}

}  // namespace

void apply_set_transform(ecs::World& world, vfs::VfsMutation mutation) {
    const std::string& id = mutation.first;
    nlohmann::json document = nlohmann::json::parse(mutation.second, nullptr, false);
    if (document.is_discarded()) return;  // not JSON: dropped without a message
    const bool has_position = document.is_object() && document.contains("position");
    const bool has_rotation = document.is_object() && document.contains("rotation");
    const bool has_scale = document.is_object() && document.contains("scale");
    std::optional<ecs::Entity> target;
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::With<ecs::Transform>>().each(
        [&](ecs::Entity entity, const EntityId& entity_id) {
            if (!target && entity_id.id == id) target = entity;
        });
    if (!target) {
        VORN_WARN("[VFS] SetTransform: entity '{}' not found in transform query", id);
        return;
    }
    if (has_position || has_rotation || has_scale) {
        ecs::Transform* transform = world.get_mut<ecs::Transform>(*target);
        if (has_position) {
            if (auto p = numbers<3>(document["position"], {"x", "y", "z"}))
                transform->translation = {(*p)[0], (*p)[1], (*p)[2]};
        }
        if (has_rotation) {
            if (auto r = numbers<4>(document["rotation"], {"x", "y", "z", "w"}))
                transform->rotation = glm::quat((*r)[3], (*r)[0], (*r)[1], (*r)[2]);
        }
        if (has_scale) {
            if (auto s = numbers<3>(document["scale"], {"x", "y", "z"}))
                transform->scale = {(*s)[0], (*s)[1], (*s)[2]};
        }
    }
    VORN_INFO("[VFS] SetTransform applied to '{}': pos={} rot={} scale={}", id, has_position,
              has_rotation, has_scale);
}

namespace {

// Three elements of an array that is longer than two, each a number or else `fallback`.
std::optional<std::array<float, 3>> lenient_triple(const nlohmann::json& document, const char* key,
                                                   float fallback) {
    auto found = document.find(key);
    if (found == document.end() || !found->is_array() || found->size() <= 2) return std::nullopt;
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = (*found)[i].is_number() ? json_f32((*found)[i]) : fallback;
    return out;
}

template <class T>
void take_number(const nlohmann::json& document, const char* key, T& field) {
    auto found = document.find(key);
    if (found != document.end() && found->is_number()) field = json_f32(*found);
}

void take_bool(const nlohmann::json& document, const char* key, bool& field) {
    auto found = document.find(key);
    if (found != document.end() && found->is_boolean()) field = found->get<bool>();
}

void take_string(const nlohmann::json& document, const char* key, std::string& field) {
    auto found = document.find(key);
    if (found != document.end() && found->is_string()) field = found->get<std::string>();
}

std::string trimmed(const std::string& text) {
    auto begin = std::find_if_not(text.begin(), text.end(),
                                  [](unsigned char c) { return std::isspace(c) != 0; });
    auto end = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) {
                   return std::isspace(c) != 0;
               }).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// A field's value text that is not JSON: a number, a boolean, else the text itself.
nlohmann::json plain_value(const std::string& text) {
    const std::string value = trimmed(text);
    if (value == "true") return true;
    if (value == "false") return false;
    double number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error == std::errc() && end == value.data() + value.size() && !value.empty()) return number;
    return value;
}

// The last segment of a shader's name without its source extension: "shaders/water.wgsl",
// "water.glsl" and "@lib.water" all name "water".
std::string normalised_shader_name(const std::string& name) {
    const bool dotted = name.find('@') != std::string::npos && name.find('/') == std::string::npos;
    std::string last = name.substr(name.rfind(dotted ? '.' : '/') + 1);
    for (const char* extension : {".wgsl", ".glsl", ".shader"}) {
        const std::string ext = extension;
        if (last.size() > ext.size() && last.ends_with(ext)) {
            last.resize(last.size() - ext.size());
            break;
        }
    }
    return last;
}

}  // namespace

void apply_set_lighting(ecs::World& world, vfs::VfsMutation mutation) {
    nlohmann::json document = nlohmann::json::parse(mutation.second, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return;
    const std::string& kind = mutation.first;
    if (kind != "directional" && kind != "ambient") return;
    SceneLighting* lighting = world.resource_mut<SceneLighting>();
    if (lighting == nullptr) return;
    float* intensity = nullptr;
    if (kind == "directional") {
        if (auto direction = lenient_triple(document, "direction", 0.0f))
            lighting->directional.direction = *direction;
        if (auto color = lenient_triple(document, "color", 1.0f))
            lighting->directional.color = *color;
        intensity = &lighting->directional.intensity;
    } else {
        if (auto color = lenient_triple(document, "color", 1.0f)) lighting->ambient.color = *color;
        intensity = &lighting->ambient.intensity;
    }
    take_number(document, "intensity", *intensity);
    lighting->dirty = true;
}

std::optional<std::array<float, 3>> parse_rgb_array(const nlohmann::json& array) {
    if (!array.is_array() || array.size() < 3) return std::nullopt;
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!array[i].is_number()) return std::nullopt;
        out[i] = json_f32(array[i]);
    }
    return out;
}

void apply_sky_document(SkySettings& sky, const nlohmann::json& document) {
    sky.dirty = true;
    if (!document.is_object()) return;
    if (auto type = document.find("sky_type"); type != document.end() && type->is_string())
        sky.sky_type = sky_type_from_name(type->get<std::string>());
    take_string(document, "material_name", sky.material_name);
    take_number(document, "time_of_day", sky.time_of_day);
    take_bool(document, "auto_cycle", sky.auto_cycle);
    take_number(document, "cycle_speed", sky.cycle_speed);
    take_bool(document, "sync_sun_to_light", sky.sync_sun_to_light);
    take_string(document, "texture", sky.texture);
    take_number(document, "exposure", sky.exposure);
    take_number(document, "rotation", sky.rotation);
    for (auto [key, field] :
         {std::pair{"solid_color", &sky.solid_color}, std::pair{"zenith_color", &sky.zenith_color},
          std::pair{"horizon_color", &sky.horizon_color},
          std::pair{"ground_color", &sky.ground_color}}) {
        auto found = document.find(key);
        if (found == document.end()) continue;
        if (auto color = parse_rgb_array(*found)) *field = *color;
    }
    take_number(document, "sun_size", sky.sun_size);
    take_number(document, "sun_intensity", sky.sun_intensity);
    take_number(document, "stars_intensity", sky.stars_intensity);
    take_number(document, "moon_size", sky.moon_size);
    take_number(document, "turbidity", sky.turbidity);
}

void apply_set_sky(ecs::World& world, vfs::VfsMutation mutation) {
    nlohmann::json value = nlohmann::json::parse(mutation.second, nullptr, false);
    nlohmann::json document;
    if (mutation.first.empty()) {
        if (value.is_discarded()) return;
        document = std::move(value);
    } else {
        document = nlohmann::json::object();
        document[mutation.first] = value.is_discarded() ? plain_value(mutation.second) : value;
    }
    if (SkySettings* sky = world.resource_mut<SkySettings>()) apply_sky_document(*sky, document);
}

// Agents see a shader's compile error under every name it was registered by (its file path
// and the base name materials use) until a later source compiles.
void publish_shader_failures(const ShaderRegistry& registry, const std::string& name,
                             const std::string& base) {
    static std::mutex mutex;
    static std::map<std::string, std::set<std::string>> aliases;
    std::lock_guard lock(mutex);
    aliases[base].insert(name);
    std::map<std::string, std::string> failures;
    for (const auto& [key, record] : registry.shaders) {
        if (!record.error || record.is_builtin) continue;
        failures[key] = *record.error;
        if (auto found = aliases.find(normalised_shader_name(key)); found != aliases.end())
            for (const std::string& alias : found->second)
                failures[alias] = *record.error;
    }
    mcp::publish_shader_compile_failures(std::move(failures));
}

void apply_register_shader(ecs::World& world, vfs::VfsMutation mutation) {
    const std::string& name = mutation.first;
    ShaderRegistry* registry = world.resource_mut<ShaderRegistry>();
    if (registry == nullptr) return;
    auto fail = [&](const std::string& message) {
        VORN_ERROR("[VFS] Failed to register shader '{}': {}", name, message);
        ++registry->generation;
    };
    // Records are filed under the base name ("shaders/water.wgsl" is "water"), the name
    // materials use.
    const std::string base = normalised_shader_name(name);
    const auto* resource = world.resource<RendererResource>();
    Renderer* renderer =
        resource != nullptr && resource->renderer ? resource->renderer.get() : nullptr;
    if (const ShaderRecord* existing = shader_map_get_by_name(*registry, base);
        existing != nullptr && existing->is_builtin)
        return fail("Cannot overwrite built-in shader '" + name + "'");
    if (renderer != nullptr && renderer->state) {
        const auto& builtin = renderer->state->pipeline_manager.builtin_shaders;
        for (const std::string& candidate : {name, base})
            if (builtin.count(candidate) != 0)
                return fail("Cannot overwrite built-in shader '" + name + "'");
    }
    // Records made from an older source of the same shader are stale under either name.
    std::erase_if(registry->shaders, [&](const auto& entry) {
        return !entry.second.is_builtin &&
               (entry.first == name || normalised_shader_name(entry.first) == base);
    });
    // The payload: the name, the language ("glsl" or WGSL), the source as the content.
    ShaderRecord record;
    record.name = base;
    record.source.assign(reinterpret_cast<const char*>(mutation.content.data()),
                         mutation.content.size());
    record.is_glsl = mutation.second == "glsl";
    record.domain = shader_domain_from_header(record.source);
    if (auto stored = compile_shader_source(*registry, std::move(record)); !stored)
        return fail(stored.error());
    publish_shader_failures(*registry, name, base);
    // Everything built from the old source goes; the next frame that draws it builds anew.
    if (renderer != nullptr && renderer->state) invalidate_scene_shader(*renderer->state, base);
    std::size_t dirty = 0;
    if (auto* materials = world.resource_mut<MaterialRegistry>()) {
        std::vector<std::string> keys = materials_using_shader(*materials, base);
        if (name != base)
            for (std::string& key : materials_using_shader(*materials, name))
                keys.push_back(std::move(key));
        // Materials may name the shader by its library key or file path instead.
        for (const auto& [key, material] : materials->materials())
            if (material.shader != base && material.shader != name &&
                normalised_shader_name(material.shader) == base)
                keys.push_back(key);
        for (const std::string& key : keys)
            if (MaterialDefinition* material = materials->lookup(key)) {
                material->structure_dirty = true;
                ++dirty;
            }
    }
    if (auto* materials = world.resource_mut<MaterialRegistryResource>())
        for (auto& [material_name, material] : materials->definitions)
            if (material.shader == name || normalised_shader_name(material.shader) == base) {
                material.needs_rebuild = true;
                ++dirty;
            }
    VORN_INFO("[VFS] Updated shader '{}', {} materials marked dirty", name, dirty);
}

std::vector<std::string> materials_using_shader(const MaterialRegistry& registry,
                                                std::string_view shader) {
    std::vector<std::string> keys;
    for (const auto& [key, material] : registry.materials())
        if (material.shader == shader) keys.push_back(key);
    return keys;
}

VfsMutationAppliers default_vfs_mutation_appliers() {
    using Kind = vfs::VfsMutation::Kind;
    VfsMutationAppliers appliers;
    auto at = [&](Kind kind) -> VfsMutationApplier& {
        return appliers[static_cast<std::size_t>(kind)];
    };
    // Steps that need only the world.
    for (auto [kind, step] :
         {std::pair{Kind::SetTransform, &apply_set_transform},
          std::pair{Kind::SetLighting, &apply_set_lighting},
          std::pair{Kind::SetSky, &apply_set_sky},
          std::pair{Kind::RegisterShader, &apply_register_shader},
          std::pair{Kind::RegisterComponentType, &apply_register_component_type},
          std::pair{Kind::UnregisterComponentType, &apply_unregister_component_type},
          std::pair{Kind::RegisterScene, &apply_register_scene}})
        at(kind) = [step](ecs::World& world, vfs::SceneVfs&, vfs::VfsMutation mutation) {
            step(world, std::move(mutation));
        };
    for (Kind kind : {Kind::AssetContentChanged, Kind::AssetSourceWritten, Kind::AssetSourceDeleted,
                      Kind::AssetSeedCompleted})
        at(kind) = [](ecs::World& world, vfs::SceneVfs& vfs, vfs::VfsMutation mutation) {
            apply_asset_notification(world, &vfs, std::move(mutation));
        };
    at(Kind::UpdateModuleSource) = &apply_update_module_source;
    at(Kind::RestoreComposedAsset) = &apply_restore_composed_asset;
    at(Kind::DevWriteBack) = [](ecs::World&, vfs::SceneVfs&, vfs::VfsMutation mutation) {
        const DevWriteBackOutcome outcome =
            apply_dev_write_back(process_dev_write_back_context(), mutation);
        if (outcome.kind == DevWriteBackOutcome::Kind::Written)
            VORN_DEBUG("[VFS] Dev writeback: {} -> {}", mutation.first, outcome.file.string());
        else if (outcome.kind == DevWriteBackOutcome::Kind::Failed)
            VORN_ERROR("[VFS] Dev writeback failed for '{}': {}", mutation.first, outcome.message);
    };
    return appliers;
}

VfsApplyRun apply_vfs_mutations(ecs::World& world, vfs::SceneVfs& vfs,
                                const VfsMutationAppliers& appliers,
                                std::chrono::steady_clock::time_point now) {
    VfsApplyRun run;
    // Background compose results are not side effects of writes either: they are written (and
    // their own side effects queued) whatever the gate says.
    write_compose_results(vfs);
    // Compile requests are not side effects of writes: the gate does not hold them.
    hand_over_lazy_compiles(world);
    // Held mutations stay queued, in order, and are applied the first frame after release.
    if (vfs.side_effect_gate_raised.load()) {
        run.gated = true;
        return run;
    }
    // Assets whose content has been quiet for 200 ms are announced once, behind the backlog.
    vfs.settled_touch_guids(now);
    std::vector<vfs::VfsMutation> batch = vfs.drain_mutations(kMutationsPerFrame);
    if (batch.empty()) {
        // A quiet frame: references that waited on an asset that has since arrived are bound.
        for (const std::string& source : vfs.reconcile_waiting_refs())
            VORN_DEBUG("[VFS] {} bound a reference that was waiting on its target", source);
        // Sources that still name a moved asset by its old name are made to name it as it is now.
        for (const std::string& source : vfs.reconcile_moved_refs())
            VORN_INFO("[VFS] {} names a moved reference by its current name", source);
        return run;
    }
    VORN_DEBUG("[VFS] drain_mutations: {} mutations drained (self={})", batch.size(),
               self_text(vfs));
    VORN_DEBUG("[VFS] Processing {} mutations", batch.size());
    run.applied = batch.size();
    for (vfs::VfsMutation& mutation : batch) {
        const auto kind = static_cast<std::size_t>(mutation.kind);
        if (kind < appliers.size() && appliers[kind]) {
            appliers[kind](world, vfs, std::move(mutation));
        } else {
            VORN_DEBUG("[VFS] {}: no apply step for this kind yet; dropped", mutation.display());
        }
    }
    vfs.applied_mutation_count.fetch_add(batch.size());
    // A batch is what brings assets in: fields that waited for one are tried again.
    resume_late_asset_instances(world);
    return run;
}

}  // namespace vorn::engine
