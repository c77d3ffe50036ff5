#include "vorn_engine/scene_registry.hpp"

#include "vorn_engine/mutation_helpers.hpp"

#include <nlohmann/json.hpp>
#include <vorn_fs/file_system.hpp>
#include <vorn_log/log.hpp>
#include <vorn_vfs/module_identity.hpp>

#include <string_view>

namespace vorn::engine {
namespace {

constexpr std::string_view kLibsPrefix = "/vorn/source/libs/";

std::string fallback_scene_name(const std::string& path) {
    std::string last = path.substr(path.rfind('/') + 1);
    for (std::string_view suffix : {".scene", ".json"})
        if (last.ends_with(suffix)) {
            last.resize(last.size() - suffix.size());
            break;
        }
    return last;
}

}  // namespace

std::pair<std::string, std::string> scene_identity_from_json(const std::string& text,
                                                             const std::string& fallback_name) {
    const nlohmann::json scene = nlohmann::json::parse(text, nullptr, false);
    auto text_member = [&](const char* key) -> std::optional<std::string> {
        if (!scene.is_object()) return std::nullopt;
        auto found = scene.find(key);
        if (found == scene.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    auto id = text_member("scene_id");
    return {id ? std::move(*id) : new_scene_id(), text_member("name").value_or(fallback_name)};
}

void apply_register_scene(ecs::World& world, vfs::VfsMutation mutation) {
    const std::string& path = mutation.first;
    SceneRecord record;
    record.path = path;
    std::string fallback;
    if (path.starts_with(kLibsPrefix)) {
        record.library = true;
        record.library_path = path.substr(kLibsPrefix.size());
        fallback = vfs::module_identity_for_path(path);
    } else {
        fallback = fallback_scene_name(path);
    }
    auto [id, name] = scene_identity_from_json(
        fs::utf8_lossy(
            {reinterpret_cast<const char*>(mutation.content.data()), mutation.content.size()}),
        fallback);
    record.id = id;
    record.name = name;
    if (!world.contains_resource<SceneRegistry>()) world.insert_resource(SceneRegistry{});
    SceneRegistry& registry = *world.resource_mut<SceneRegistry>();
    registry.names.insert_or_assign(name, id);
    registry.scenes.insert_or_assign(id, std::move(record));
    VORN_DEBUG("[VFS] Registered scene '{}' (id={}, path={})", name, id, path);
}

}  // namespace vorn::engine
