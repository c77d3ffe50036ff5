#pragma once
// The composed assets of a world (models decomposed into the world's assets): each has a
// stable registry name derived from where it came from, its origin is remembered so that one
// source is never registered twice, and its sub-assets (mesh references, material and
// animation documents, node lists, entity templates) sit in a tree addressed by slash-separated
// paths below the registry name.

#include "vorn_engine/entity_template.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::engine {

struct AssetNode {
    enum class Kind : std::uint8_t { Directory, Text, EntityTemplate };
    Kind kind = Kind::Directory;
    std::map<std::string, AssetNode> children;  // Directory: by path segment
    // Text: a reference key of a sub-asset inside the decomposed model, or a JSON document.
    std::string text;
    std::vector<EntityTemplateEntry> entity_template;  // EntityTemplate

    static AssetNode directory() { return {}; }
    static AssetNode text_leaf(std::string text) {
        AssetNode node;
        node.kind = Kind::Text;
        node.text = std::move(text);
        return node;
    }
    static AssetNode template_leaf(std::vector<EntityTemplateEntry> entries) {
        AssetNode node;
        node.kind = Kind::EntityTemplate;
        node.entity_template = std::move(entries);
        return node;
    }
    bool operator==(const AssetNode&) const = default;
};

struct ComposedAssetRecord {
    std::string name;  // the registry name
    std::string display_name;
    std::string origin;
    std::vector<std::string> members;
    std::optional<std::string> root_original_id;  // set when restored from the VFS
};

// A world resource.
struct AssetRegistry {
    AssetNode root;  // always a directory; its first level is the registry names
    std::unordered_map<std::string, std::string> origin_index;     // origin -> registry name
    std::unordered_map<std::string, ComposedAssetRecord> records;  // registry name -> record
    std::uint64_t generation = 0;  // counts registrations, for readers to notice changes
};

// The registry name of the composed asset from `origin`, registered first when the origin is
// new. The name is the asset id of the origin: equal origins give equal names in every process.
std::string register_composed_asset(AssetRegistry& registry, std::string display_name,
                                    std::string origin);
// Stores the payload at "{name}/{kind}"; the kind may itself hold "/" ("mesh/body").
void register_sub_asset(AssetRegistry& registry, std::string_view name, std::string_view kind,
                        AssetNode payload);
// Stores the payload at the path below the root, replacing what was there; a payload whose
// path runs into a leaf, or a path with no pieces (the root), is dropped. Directories on the way
// are created.
void insert_asset_path(AssetRegistry& registry, std::string_view path, AssetNode payload);
// The node at the path below `root`, or none. Empty pieces of the path are skipped, so an empty
// path (or one of slashes only) is `root` itself. The node is borrowed from the tree: do not keep
// it across a change of the registry.
const AssetNode* asset_registry_lookup(const AssetNode& root, std::string_view path);
// asset_registry_lookup from the registry's root.
const AssetNode* find_asset_node(const AssetRegistry& registry, std::string_view path);

// The tree as the runtime view lists it: one (path, text) pair per leaf, depth first in name
// order, paths joined by "/" from the registry name down; an entity template leaf is its
// compact JSON document.
std::vector<std::pair<std::string, std::string>> asset_registry_entries(
    const AssetRegistry& registry);

}  // namespace vorn::engine
