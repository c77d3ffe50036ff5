#include "vorn_engine/vfs_sync.hpp"

#include "json_numbers.hpp"
#include "vorn_engine/asset_registry.hpp"
#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/dev_library.hpp"
#include "vorn_engine/library_metadata.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/runtime_view_entries.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/ffi/asset_lookup.hpp>

#include <vorn_components/component_errors.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_vfs/virtual_resolver.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <tuple>

namespace vorn::engine {
namespace {

// std::map-backed objects keep the keys in byte order whatever order they are set in.
using Json = nlohmann::json;

Json vec3(const std::array<float, 3>& v) {
    return Json::array({json_number(v[0]), json_number(v[1]), json_number(v[2])});
}

// The encoder only throws on invalid UTF-8 in a text (an entity id, a material name); such a
// byte is replaced rather than taking the engine down.
std::string vfs_sync_compact(const Json& doc) {
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void tick(const SystemProfiler* profiler, const std::string& label, const char* view) {
    if (profiler != nullptr)
        profiler->record_duration(label + ".tick." + view, std::chrono::nanoseconds(1));
}

using NamedTexts = std::vector<std::pair<std::string, std::string>>;

// The new value of each view this run; absent keeps the record's current value.
struct ViewSlots {
    std::optional<std::string> lighting;
    std::optional<std::string> sky;
    std::optional<std::vector<vfs::RuntimeComponentType>> components;
    std::optional<NamedTexts> shaders;
    std::optional<NamedTexts> materials;
    std::optional<NamedTexts> assets;
    std::optional<NamedTexts> meshes;
    std::optional<NamedTexts> sync_files;
    std::optional<std::string> state_text;
    std::optional<std::vector<vfs::RuntimeAssetRecord>> runtime_assets;
    std::optional<std::string> log_text;
    std::optional<std::map<std::string, std::string>> component_errors;

    bool any() const {
        return lighting || sky || components || shaders || materials || assets || meshes ||
               sync_files || state_text || runtime_assets || log_text || component_errors;
    }
};

template <class Producer>
NamedTexts drain_named(Producer producer) {
    NamedTexts out;
    while (auto entry = producer.next())
        out.emplace_back(std::move(entry->name), std::move(entry->text));
    return out;
}

std::string shortest(double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The assets scripts use at run time, by (kind, name): a material with its description, a mesh
// with its primitive counts, each as far as the engine knows it.
std::vector<vfs::RuntimeAssetRecord> runtime_asset_records(const MaterialRegistry* materials,
                                                           const ModelStore* models) {
    std::vector<vfs::RuntimeAssetRecord> records;
    for (const scripting::RuntimeAssetUsage& usage : scripting::runtime_asset_usage_snapshot()) {
        vfs::RuntimeAssetRecord record{usage.type, usage.identity, {}};
        if (usage.type == "material") {
            const MaterialDefinition* material =
                materials != nullptr ? materials->get(usage.identity) : nullptr;
            record.files.push_back({"mat.yaml", material != nullptr
                                                    ? material_view_text(*material)
                                                    : "name: \"" + usage.identity + "\"\n"});
        } else if (usage.type == "mesh") {
            std::string info = "mesh: " + usage.identity + "\n";
            if (models != nullptr) {
                auto store = models->lock();
                if (const Model* model = model_map_get(*store, usage.identity)) {
                    std::vector<PrimitiveCounts> counts;
                    for (const ModelMesh& mesh : model->meshes)
                        counts.push_back({mesh.positions.size(), mesh.indices.size()});
                    const std::string summary = mesh_summary_text(usage.identity, counts);
                    info += summary.substr(summary.find('\n') + 1);  // all but "mesh_id: "
                }
            }
            record.files.push_back({"info", std::move(info)});
        }
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return std::tie(a.kind, a.name) < std::tie(b.kind, b.name);
    });
    return records;
}

// Republished only when a file differs from the last list, so readers see a stable record.
void sync_files_view(const SnapshotSession* session, SnapshotSyncState& state, ViewSlots& slots) {
    if (session != nullptr && (session->connected || !session->synced_entities.empty())) {
        auto files = sync_view_files(*session);
        if (!state.had_sync_files || files != state.cached_sync_files) {
            state.cached_sync_files = files;
            slots.sync_files = std::move(files);
        }
        state.had_sync_files = true;
    } else if (state.had_sync_files) {
        state.cached_sync_files.clear();
        slots.sync_files = NamedTexts{};
        state.had_sync_files = false;
    }
}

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
    return vfs_sync_compact(doc);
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
    return vfs_sync_compact(doc);
}

std::vector<std::pair<std::string, std::string>> sync_view_files(const SnapshotSession& session) {
    std::string head = "connected: false\n";
    if (session.connected) {
        head = "connected: true\npeer_id: " +
               (session.local_peer_id ? std::to_string(*session.local_peer_id) : "?") +
               "\ntick_rate: " + shortest(session.tick_rate) + "\n";
    }
    std::string peers;
    for (const SnapshotPeer& peer : session.peers)
        peers += peer_line(peer.id, peer.name, peer.latency_ms, session.local_peer_id);
    if (peers.empty()) peers = "no peers connected\n";
    std::vector<std::pair<std::string, std::string>> files{{"session", std::move(head)},
                                                           {"peers", std::move(peers)}};
    const std::uint64_t local = session.local_peer_id.value_or(0);
    for (const SnapshotSyncedEntity& entity : session.synced_entities) {
        char hex[17];
        auto end = std::to_chars(hex, hex + sizeof hex, entity.sync_id, 16).ptr;
        files.emplace_back("entities/" + entity.entity_id,
                           "entity: " + entity.entity_id + "\nsync_id: 0x" + std::string(hex, end) +
                               "\nowner: peer_" + std::to_string(entity.owner_peer_id) +
                               (entity.owner_peer_id == local ? " (local)" : " (remote)") +
                               "\nsynced: " + (entity.synced ? "true" : "false") + "\n");
    }
    return files;
}

std::string component_errors_text(const components::scripting::ComponentErrors& errors) {
    std::string text;
    for (const auto& [key, records] : errors.by_component)
        for (const auto& record : records) {
            if (!text.empty()) text += '\n';
            text += "[" + record.component + "][" + (record.origin == 1 ? "lua" : "engine") + "] " +
                    record.reference + ": " + record.message;
        }
    return text;
}

std::string state_view_text(std::string_view engine_mode, std::size_t entities, bool connected) {
    const bool edit = connected && (engine_mode.empty() || engine_mode == "edit");
    return std::string("mode: ") + (edit ? "edit" : "play") +
           "\nentities: " + std::to_string(entities) +
           "\nsync: " + (connected ? "connected" : "disconnected") + "\n";
}

void sync_vfs_snapshot(vfs::VirtualResolver* resolver, const SnapshotSources& sources,
                       SnapshotSyncState& state, const SystemProfiler* profiler,
                       const std::string& label) {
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
        if (sources.components != nullptr && sources.components_changed) {
            tick(profiler, label, "component_registry");
            ComponentRegistryEntries entries(*sources.components);
            slots.components.emplace();
            while (auto entry = entries.next())
                slots.components->push_back(std::move(*entry));
        }
        if (sources.shaders != nullptr && sources.shaders_changed) {
            tick(profiler, label, "shader_registry");
            std::vector<std::string> names;
            for (const auto& [name, record] : sources.shaders->shaders)
                names.push_back(name);
            slots.shaders = drain_named(ShaderRegistryEntries(*sources.shaders, std::move(names)));
        }
        bool materials_rebuilt = false;
        if (sources.materials != nullptr &&
            state.last_material_generation != sources.materials->generation()) {
            materials_rebuilt = true;
            state.last_material_generation = sources.materials->generation();
            tick(profiler, label, "material_registry");
            std::vector<std::string> names;
            for (const auto& [name, material] : sources.materials->materials())
                names.push_back(name);
            slots.materials =
                drain_named(MaterialRegistryEntries(*sources.materials, std::move(names)));
        }
        // Published when an entity's errors differ from the last published ones, so the view
        // empties once when the last error goes.
        if (sources.component_errors != nullptr &&
            *sources.component_errors != state.cached_component_errors) {
            state.cached_component_errors = *sources.component_errors;
            slots.component_errors = *sources.component_errors;
        }
        // The log store's newest sequence number is its change counter.
        if (const std::uint64_t generation = log::log_ring_stats().last_seq;
            generation != state.last_log_generation) {
            state.last_log_generation = generation;
            const std::vector<log::LogEntry> entries = log::log_ring_snapshot();
            if (!entries.empty()) slots.log_text = log::format_log_entries(entries);
        }
        if (sources.assets != nullptr && sources.assets_changed) {
            tick(profiler, label, "asset_registry");
            auto entries = asset_registry_entries(*sources.assets);
            // A tree with no leaves leaves the list published before in place.
            if (!entries.empty()) slots.assets = std::move(entries);
        }
        if (sources.models != nullptr && sources.models_changed) {
            tick(profiler, label, "loaded_models");
            LoadedModelPrimitives primitives;
            {
                auto models = sources.models->lock();
                for (const auto& [id, model] : *models) {
                    auto& counts = primitives[id];
                    for (const ModelMesh& mesh : model.meshes)
                        counts.push_back({mesh.positions.size(), mesh.indices.size()});
                }
            }
            // An empty store leaves the meshes listed before in place.
            if (!primitives.empty()) slots.meshes = drain_named(LoadedMeshSummaries(primitives));
        }
        // The dirty flag is read (and cleared) on every run, whatever else triggers the view.
        const bool assets_dirty = scripting::take_runtime_assets_dirty();
        if (materials_rebuilt || assets_dirty ||
            (sources.models != nullptr && sources.models_changed)) {
            tick(profiler, label, "runtime_assets");
            auto records = runtime_asset_records(sources.materials, sources.models);
            // Emptied once when the last asset goes; quiet afterwards.
            if (!records.empty() || state.had_runtime_assets) {
                state.had_runtime_assets = !records.empty();
                slots.runtime_assets = std::move(records);
            }
        }
        sync_files_view(sources.session, state, slots);
        std::size_t entities = 0;
        {
            auto projection = resolver->projection();
            std::shared_lock guard(projection->lock);
            entities = projection->projection.entities().size();
        }
        std::string state_text =
            state_view_text(sources.engine_mode, entities,
                            sources.session != nullptr && sources.session->connected);
        if (state.cached_state_text != state_text) {
            state.cached_state_text = state_text;
            slots.state_text = std::move(state_text);
        }
        if (slots.any()) {
            resolver->update_snapshot([&slots](vfs::RuntimeViewSnapshot& record) {
                if (slots.lighting) record.lighting_json = std::move(slots.lighting);
                if (slots.sky) record.sky_json = std::move(slots.sky);
                if (slots.components) record.component_registry = std::move(slots.components);
                if (slots.shaders) record.shader_registry = std::move(slots.shaders);
                if (slots.materials) record.material_registry = std::move(slots.materials);
                if (slots.assets) record.asset_registry = std::move(slots.assets);
                if (slots.meshes) record.generated_meshes = std::move(slots.meshes);
                if (slots.sync_files) record.sync_entries = std::move(slots.sync_files);
                if (slots.state_text) record.state_text = std::move(slots.state_text);
                if (slots.runtime_assets) record.runtime_assets = std::move(slots.runtime_assets);
                if (slots.log_text) record.script_log_text = std::move(slots.log_text);
                if (slots.component_errors)
                    record.entity_errors = std::move(*slots.component_errors);
            });
        }
    }
    // Once per process, on the first run with a VFS: the built-in library's files become files
    // of the world's VFS; in development mode the library folder's .metadata files become
    // library documents and its packages are registered. Only then is a live world's content
    // readable.
    static std::once_flag first_run;
    if (resolver != nullptr)
        std::call_once(first_run, [resolver, scene = sources.scene_vfs] {
            if (scene != nullptr) materialize_builtin_library(*scene);
            if (auto root = dev_library_root()) {
                register_dev_library_metadata(*resolver, *root);
                if (scene != nullptr) register_dev_library_packages(*scene, *root);
                install_dev_library_reader(*resolver);
            }
            mark_builtin_library_materialised();
        });
    if (profiler != nullptr) warn_slow_system(*profiler, label, start);
}

}  // namespace vorn::engine
