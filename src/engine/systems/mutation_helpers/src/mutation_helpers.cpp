#include "vorn_engine/mutation_helpers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <shared_mutex>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <ecs/query.hpp>
#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <siphash/siphash.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_render_pass/compute_call_order.hpp>

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/entity_query_cache.hpp"

namespace vorn::engine {
namespace {

using nlohmann::json;
using vorn::reflect::JsonValue;

constexpr int kMaxAncestors = 65;

// SipHash-1-3 with the keys (0, 0).
std::uint64_t siphash13(const std::uint8_t* data, std::size_t size) {
    hash::SipHasher13 hasher(0, 0);
    hasher.write(data, size);
    return hasher.finish();
}

enum class NumberClass { NonNegativeInteger, NegativeInteger, Float };

NumberClass number_class(const json& value) {
    if (value.is_number_float()) return NumberClass::Float;
    if (value.is_number_unsigned()) return NumberClass::NonNegativeInteger;
    return value.get<std::int64_t>() < 0 ? NumberClass::NegativeInteger
                                         : NumberClass::NonNegativeInteger;
}

bool strict_equal(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) {
        if (number_class(a) != number_class(b)) return false;
        return a == b;
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!strict_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !strict_equal(it.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

JsonValue diff_record(const LiveComponent& component) {
    json record = {{"type", component.type}};
    if (component.name) record["name"] = *component.name;
    if (component.data) record["data"] = component.data->get();
    return JsonValue(std::move(record));
}

bool has_template_type(const std::vector<DiffTemplateComponent>& templ, const std::string& type) {
    for (const auto& component : templ)
        if (component.type == type) return true;
    return false;
}

}  // namespace

std::set<std::string> extend_with_descendants(std::set<std::string> ids,
                                              const EntityQueryCache* cache) {
    if (cache == nullptr || !cache->shared) return ids;
    const EntityQueryCacheData& data = *cache->shared;
    std::shared_lock lock(data.lock);
    std::vector<std::string> all;
    all.reserve(data.entities.size());
    for (const auto& entry : data.entities)
        all.push_back(entry.first);
    for (const std::string& id : all) {
        if (ids.count(id)) continue;
        auto row = data.entities.find(id);
        std::optional<std::string> ancestor = row->second.parent_id;
        for (int step = 0; ancestor && step < kMaxAncestors; ++step) {
            if (ids.count(*ancestor)) {
                ids.insert(id);
                break;
            }
            auto parent_row = data.entities.find(*ancestor);
            if (parent_row == data.entities.end()) break;
            ancestor = parent_row->second.parent_id;
        }
    }
    return ids;
}

bool has_bundle_state_keys(const JsonValue* value) {
    if (value == nullptr || !value->get().is_object()) return false;
    return value->get().contains("idMap") || value->get().contains("diff");
}

std::vector<JsonValue> added_components(const std::vector<LiveComponent>& live,
                                        const std::vector<DiffTemplateComponent>& templ) {
    std::vector<JsonValue> out;
    for (const auto& component : live)
        if (!has_template_type(templ, component.type)) out.push_back(diff_record(component));
    return out;
}

std::vector<std::string> removed_components(const std::vector<DiffTemplateComponent>& templ,
                                            const std::vector<LiveComponent>& live) {
    std::vector<std::string> out;
    for (const auto& component : templ) {
        bool present = false;
        for (const auto& other : live)
            present = present || other.type == component.type;
        if (!present) out.push_back(component.type);
    }
    return out;
}

std::vector<JsonValue> modified_components(const std::vector<LiveComponent>& live,
                                           const std::vector<DiffTemplateComponent>& templ) {
    std::vector<JsonValue> out;
    for (const auto& component : live) {
        const DiffTemplateComponent* counterpart = nullptr;
        for (const auto& candidate : templ)
            if (candidate.type == component.type) {
                counterpart = &candidate;
                break;
            }
        if (counterpart == nullptr) continue;
        bool live_data = component.data.has_value(), template_data = counterpart->data.has_value();
        if (!live_data && !template_data) continue;
        if (live_data && template_data &&
            strict_equal(component.data->get(), counterpart->data->get()))
            continue;
        out.push_back(diff_record(component));
    }
    return out;
}

bool json_equal_strict(const JsonValue& a, const JsonValue& b) {
    return strict_equal(a.get(), b.get());
}

bool json_is_not_null(const JsonValue& value) {
    return !value.get().is_null();
}

std::vector<std::pair<std::string, JsonValue>> kept_fields(const JsonValue& object) {
    std::vector<std::pair<std::string, JsonValue>> out;
    if (!object.get().is_object()) return out;
    for (auto it = object.get().begin(); it != object.get().end(); ++it) {
        if (it.key().rfind("__", 0) == 0 || it.value().is_null()) continue;
        out.emplace_back(it.key(), JsonValue(it.value()));
    }
    return out;
}

bool json_enabled_flag(const JsonValue& value) {
    const json& v = value.get();
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_object()) {
        if (auto it = v.find("enabled"); it != v.end() && it->is_boolean()) return it->get<bool>();
        if (auto it = v.find("value"); it != v.end() && it->is_boolean()) return it->get<bool>();
    }
    return true;
}

std::string new_scene_id() {
    static std::atomic<std::uint64_t> counter{0};
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    std::uint64_t count = counter.fetch_add(1);
    // The time as a 128-bit little-endian number, then the counter.
    std::uint8_t bytes[24] = {};
    auto time = static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos);
    for (int b = 0; b < 8; ++b)
        bytes[b] = static_cast<std::uint8_t>(time >> (8 * b));
    for (int b = 0; b < 8; ++b)
        bytes[16 + b] = static_cast<std::uint8_t>(count >> (8 * b));
    return fmt::format("scn_{:016x}", siphash13(bytes, sizeof bytes));
}

std::vector<std::string> find_entity_ids_by_scene(ecs::World& world, const std::string& scene,
                                                  bool accept_empty) {
    std::vector<std::string> out;
    world
        .query<ecs::Read<components::identity::EntityId>,
               ecs::Read<components::identity::SceneOwner>>()
        .each([&](const components::identity::EntityId& id,
                  const components::identity::SceneOwner& owner) {
            if (owner.scene == scene || (accept_empty && owner.scene.empty())) out.push_back(id.id);
        });
    return out;
}

std::vector<std::string> find_entity_ids_in_scenes(ecs::World& world,
                                                   const std::set<std::string>& excluded,
                                                   const std::vector<std::string>& scenes) {
    std::vector<std::string> out;
    world
        .query<ecs::Read<components::identity::EntityId>,
               ecs::Read<components::identity::SceneOwner>>()
        .each([&](const components::identity::EntityId& id,
                  const components::identity::SceneOwner& owner) {
            if (excluded.count(id.id) || id.id.rfind("__", 0) == 0) return;
            for (const std::string& scene : scenes)
                if (owner.scene == scene) {
                    out.push_back(id.id);
                    return;
                }
        });
    return out;
}

void apply_camera_rig_to_entity(ecs::World& world, const CameraRig& rig,
                                const std::optional<std::string>& active_camera_id) {
    using components::camera::Camera;
    using components::camera::CameraData;
    using components::identity::EntityId;
    const std::string wanted = active_camera_id.value_or("__player_local");
    std::optional<ecs::Entity> found;
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::With<Camera>>().each(
        [&](ecs::Entity entity, const EntityId& id) {
            if (!found && id.id == wanted) found = entity;
        });
    if (!found) return;
    if (auto* pose = world.get_mut<components::transform::Transform>(*found)) {
        pose->rotation = rig.rotation;
        pose->translation = rig.position;
    }
    if (world.get<components::transform::PreviousTransform>(*found) != nullptr) {
        auto* previous = world.get_mut<components::transform::PreviousTransform>(*found);
        previous->transform.rotation = rig.rotation;
        previous->transform.translation = rig.position;
    }
    if (world.get<CameraData>(*found) != nullptr) {
        auto* camera = world.get_mut<CameraData>(*found);
        camera->rotation = rig.rotation;
        camera->position = rig.position;
        camera->mode = rig.mode;
        camera->target = rig.target;
        camera->fov = rig.fov;
        camera->near = rig.near;
        camera->far = rig.far;
        camera->distance = rig.distance;
        camera->height = rig.height;
    }
}

std::vector<std::string> compute_command_resource_names(const compute::ComputeCommand& command) {
    using namespace compute;
    std::vector<std::string> writes, reads;
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, CreateBuffer> || std::is_same_v<T, WriteBuffer> ||
                          std::is_same_v<T, DestroyBuffer>) {
                writes = {c.name};
            } else if constexpr (std::is_same_v<T, ReadBuffer>) {
                reads = {c.name};
            } else if constexpr (std::is_same_v<T, Dispatch> ||
                                 std::is_same_v<T, DispatchOnVertices>) {
                // A shader may write any buffer bound to it.
                writes = c.buffers;
            } else if constexpr (std::is_same_v<T, CopyBufferToTexture>) {
                writes = {c.texture};
                reads = {c.buffer};
            } else if constexpr (std::is_same_v<T, DestroyTexture>) {
                writes = {c.texture};
            } else if constexpr (std::is_same_v<T, TessellationHeightCopy>) {
                writes = {c.height_buffer, c.params_buffer};
                reads = {c.texture};
            } else if constexpr (std::is_same_v<T, CreateMeshFromBuffers>) {
                // The buffers become the mesh's own.
                writes = {c.vertex_buffer, c.index_buffer};
                if (c.lightmap_uv_buffer) writes.push_back(*c.lightmap_uv_buffer);
            } else if constexpr (std::is_same_v<T, ConfigureFeatureTextures>) {
                reads = {kFeatureTextureArrayName};
            } else if constexpr (std::is_same_v<T, FillFeatureTextureLayer>) {
                reads = {c.texture, kFeatureTextureArrayName};
            }
            // Shader registration and destruction touch no buffer or texture.
        },
        command);
    writes.insert(writes.end(), std::make_move_iterator(reads.begin()),
                  std::make_move_iterator(reads.end()));
    return writes;
}

void queue_compute_command(ComputeCommandQueue& queue, compute::ComputeCommand command) {
    if (!queue.hold) {
        queue.ready.push_back(std::move(command));
        queue.ready_order.push_back(render_pass::next_compute_call_order());
        return;
    }
    std::vector<std::string> names = compute_command_resource_names(command);
    const bool waits = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return queue.held_names.count(name) > 0;
    });
    if (!waits) {
        queue.ready.push_back(std::move(command));
        queue.ready_order.push_back(render_pass::next_compute_call_order());
        return;
    }
    for (auto& name : names)
        queue.held_names.insert(std::move(name));
    queue.held_order.resize(queue.held.size(), 0);
    queue.held.push_back(std::move(command));
    queue.held_order.push_back(render_pass::next_compute_call_order());
}

}  // namespace vorn::engine
