#include "vorn_engine/asset_registry.hpp"

#include <vorn_scripting/generated_ids.hpp>

namespace vorn::engine {
namespace {

// The pieces between slashes, the empty ones dropped: "/a//b/" and "a/b" name the same node.
std::vector<std::string_view> segments_of(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

void flatten(const AssetNode& node, const std::string& path, Entries& out) {
    switch (node.kind) {
        case AssetNode::Kind::Directory:
            for (const auto& [name, child] : node.children)
                flatten(child, path.empty() ? name : path + "/" + name, out);
            return;
        case AssetNode::Kind::Text:
            out.emplace_back(path, node.text);
            return;
        case AssetNode::Kind::EntityTemplate:
            out.emplace_back(path, entity_template_text(node.entity_template));
            return;
    }
}

}  // namespace

std::string register_composed_asset(AssetRegistry& registry, std::string display_name,
                                    std::string origin) {
    if (auto known = registry.origin_index.find(origin); known != registry.origin_index.end())
        return known->second;
    std::string name = scripting::asset_id_from_path(origin);
    insert_asset_path(registry, name, AssetNode::directory());
    registry.origin_index.insert_or_assign(origin, name);
    registry.records.insert_or_assign(
        name, ComposedAssetRecord{name, std::move(display_name), std::move(origin), {}, {}});
    ++registry.generation;
    return name;
}

void register_sub_asset(AssetRegistry& registry, std::string_view name, std::string_view kind,
                        AssetNode payload) {
    std::string path;
    path.reserve(name.size() + 1 + kind.size());
    path.append(name).append("/").append(kind);
    insert_asset_path(registry, path, std::move(payload));
    ++registry.generation;
}

void insert_asset_path(AssetRegistry& registry, std::string_view path, AssetNode payload) {
    const std::vector<std::string_view> segments = segments_of(path);
    // No pieces name the root, which stays a directory.
    if (segments.empty()) return;
    AssetNode* node = &registry.root;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (node->kind != AssetNode::Kind::Directory) return;  // nothing is stored below a leaf
        const std::string segment(segments[i]);
        if (i + 1 == segments.size()) {
            node->children.insert_or_assign(segment, std::move(payload));
            return;
        }
        node = &node->children.try_emplace(segment).first->second;
    }
}

const AssetNode* asset_registry_lookup(const AssetNode& root, std::string_view path) {
    const AssetNode* node = &root;
    for (std::string_view segment : segments_of(path)) {
        if (node->kind != AssetNode::Kind::Directory) return nullptr;
        auto child = node->children.find(std::string(segment));
        if (child == node->children.end()) return nullptr;
        node = &child->second;
    }
    return node;
}

const AssetNode* find_asset_node(const AssetRegistry& registry, std::string_view path) {
    return asset_registry_lookup(registry.root, path);
}

Entries asset_registry_entries(const AssetRegistry& registry) {
    Entries out;
    // Top-level keys are looked up by name like any path, so a key the lookup cannot reach
    // (one holding a "/") lists nothing rather than a path readers could not find again.
    for (const auto& [key, unused] : registry.root.children) {
        if (const AssetNode* node = find_asset_node(registry, key)) flatten(*node, key, out);
    }
    return out;
}

}  // namespace vorn::engine
