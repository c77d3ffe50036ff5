#include "vorn_engine/composed_assets.hpp"

#include "vorn_engine/asset_registry.hpp"
#include "vorn_engine/texture_uploads.hpp"

#include <nlohmann/json.hpp>
#include <vorn_fs/file_system.hpp>
#include <vorn_log/log.hpp>
#include <vorn_texture/image.hpp>
#include <vorn_vfs/asset_categories.hpp>

#include <deque>
#include <mutex>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

std::mutex compose_results_mutex;
std::deque<ComposeResult>& compose_results() {
    static auto* queue = new std::deque<ComposeResult>();
    return *queue;
}

std::string last_segment(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string text_member(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool template_registered(const AssetRegistry& registry, const std::string& origin) {
    auto known = registry.origin_index.find(origin);
    if (known == registry.origin_index.end()) return false;
    const AssetNode* node = find_asset_node(registry, known->second + "/entity_template");
    return node != nullptr && node->kind == AssetNode::Kind::EntityTemplate;
}

std::size_t register_meshes(AssetRegistry& registry, const std::string& name, const Json& record) {
    auto refs = record.find("mesh_refs");
    if (refs == record.end() || !refs->is_array()) return 0;
    std::size_t meshes = 0;
    for (const Json& ref : *refs) {
        if (!ref.is_string()) continue;
        const std::string text = ref.get<std::string>();
        register_sub_asset(registry, name, "mesh/" + last_segment(text),
                           AssetNode::text_leaf(text));
        ++meshes;
    }
    return meshes;
}

// Albedo and emissive maps hold colours; every other map holds data.
bool srgb_stem(const std::string& stem) {
    return stem.ends_with("_albedo") || stem.ends_with("_emissive");
}

std::size_t queue_textures(ecs::World& world, vfs::SceneVfs& vfs, const std::string& bundle,
                           const std::string& name) {
    const std::string folder = bundle + "/texture/";
    std::size_t textures = 0;
    for (const std::string& path : vfs.memfs().list_prefix(folder)) {
        const std::string file = path.substr(folder.size());
        if (file.find('/') != std::string::npos || !file.ends_with(".png")) continue;
        auto bytes = vfs.read(path);
        if (!bytes) continue;
        auto image = texture::decode_image_rgba8(*bytes);
        if (!image) continue;
        auto* uploads = world.resource_mut<PendingTextureUploads>();
        if (uploads == nullptr) {
            world.insert_resource(PendingTextureUploads{});
            uploads = world.resource_mut<PendingTextureUploads>();
        }
        const std::string stem = file.substr(0, file.size() - 4);
        queue_decoded_texture(*uploads, name + "/" + stem, std::move(*image), srgb_stem(stem));
        ++textures;
    }
    return textures;
}

}  // namespace

std::string composed_asset_name(const std::string& bundle_path) {
    const std::string segment = last_segment(bundle_path);
    for (const vfs::AssetCategory& category : vfs::asset_categories_snapshot())
        if (category.is_container && !category.suffix.empty() && segment.ends_with(category.suffix))
            return segment.substr(0, segment.size() - category.suffix.size());
    return bundle_path;
}

void apply_restore_composed_asset(ecs::World& world, vfs::SceneVfs& vfs,
                                  vfs::VfsMutation mutation) {
    const std::string& bundle = mutation.first;
    const std::string asset_name = composed_asset_name(bundle);
    const Json record =
        Json::parse(fs::utf8_lossy({reinterpret_cast<const char*>(mutation.content.data()),
                                    mutation.content.size()}),
                    nullptr, false);
    if (record.is_discarded() || !record.is_object()) return;
    std::string origin = text_member(record, "origin");
    if (origin.empty()) return;
    if (!world.contains_resource<AssetRegistry>()) world.insert_resource(AssetRegistry{});
    if (template_registered(*world.resource<AssetRegistry>(), origin)) return;

    AssetRegistry& registry = *world.resource_mut<AssetRegistry>();
    const std::string name = register_composed_asset(registry, asset_name, std::move(origin));
    if (auto root = record.find("root_original_id"); root != record.end() && root->is_string()) {
        registry.records[name].root_original_id = root->get<std::string>();
        ++registry.generation;
    }
    if (auto bytes = vfs.read(bundle + "/entity_template")) {
        auto entries = read_entity_template_text(
            fs::utf8_lossy({reinterpret_cast<const char*>(bytes->data()), bytes->size()}));
        if (entries)
            register_sub_asset(registry, name, "entity_template",
                               AssetNode::template_leaf(std::move(*entries)));
    }
    const std::size_t meshes = register_meshes(registry, name, record);
    const std::size_t textures = queue_textures(world, vfs, bundle, name);
    VORN_INFO("[VFS] Restored composed asset '{}' \u2192 {} ({} meshes, {} textures)", asset_name,
              name, meshes, textures);
}

void queue_decoded_texture(PendingTextureUploads& uploads, std::string name,
                           texture::MipLevel image, bool srgb) {
    PendingTextureUpload upload;
    upload.name = std::move(name);
    upload.pixels = std::move(image.data);
    upload.width = image.width;
    upload.height = image.height;
    upload.format = UploadTexelFormat::Rgba8;
    upload.srgb = srgb;
    uploads.uploads.push_back(std::move(upload));
}

void queue_compose_result(ComposeResult result) {
    std::lock_guard lock(compose_results_mutex);
    compose_results().push_back(std::move(result));
}

void write_compose_results(vfs::SceneVfs& vfs) {
    std::deque<ComposeResult> taken;
    {
        std::lock_guard lock(compose_results_mutex);
        taken.swap(compose_results());
    }
    for (const ComposeResult& result : taken) {
        for (const auto& [file, bytes] : result.files)
            (void)vfs.write(result.folder + "/" + file, bytes);
        VORN_INFO("[VFS] Wrote {} binary files from background compose to '{}'",
                  result.files.size(), result.folder);
    }
}

}  // namespace vorn::engine
