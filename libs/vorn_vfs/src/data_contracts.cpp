// References of typed data: the data type a data folder is bound to, and the assets and data
// instances its values name through the reference-typed fields of that type and its parents.

#include <yaml-cpp/yaml.h>

#include <map>
#include <memory>
#include <set>

#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/structure_rules.hpp"

namespace vorn::vfs {
namespace {

using fs::ends_with;
using fs::starts_with;

// A contract chain longer than this is not followed further.
constexpr std::size_t kContractChainLimit = 32;
// Field declarations nested deeper than this carry no references.
constexpr int kFieldDepthLimit = 64;

// The reference-carrying part of a field declaration, as a tree. ref_spec_of builds it and prunes
// branches without references, so a Struct has at least one field and a List has an item;
// collect_contract_refs dereferences both without a check.
struct RefSpec {
    enum class Kind { Ref, Struct, List } kind = Kind::Ref;
    std::string category;                                    // Ref
    std::map<std::string, std::shared_ptr<RefSpec>> fields;  // Struct, by name
    std::shared_ptr<RefSpec> item;                           // List
};

// Values copied out of the index, so they stay usable after the with_index callback has returned.
struct ResolvedAsset {
    std::string guid;
    std::string path;
    std::optional<std::string> checksum;
    DepOrigin::Kind origin = DepOrigin::Kind::Local;
};

// A file that can't be read, invalid UTF-8, a YAML error and a top level that is not a map all
// give the same empty result, so callers can't tell them apart.
std::optional<YAML::Node> read_yaml_map(SceneVfs& vfs, const std::string& path) {
    auto bytes = vfs.read(path);
    if (!bytes || !fs::is_valid_utf8(*bytes)) return std::nullopt;
    try {
        YAML::Node node = YAML::Load(fs::to_string(*bytes));
        if (!node.IsMap()) return std::nullopt;
        return node;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> text_entry(const YAML::Node& map, const char* key) {
    // The const map matters: yaml-cpp's const lookup leaves the map unchanged and returns an
    // undefined node for a missing key, which the next line tests before asking for its type.
    const YAML::Node value = map[key];
    if (!value || !value.IsScalar() || value.Scalar().empty()) return std::nullopt;
    return value.Scalar();
}

// Returns null for a declaration that holds no reference, which lets the enclosing level drop it.
// An array whose items are of type assetRef becomes a List around a Ref with that assetType; an
// array of plain numbers becomes null.
std::shared_ptr<RefSpec> ref_spec_of(const YAML::Node& field, int depth) {
    if (depth > kFieldDepthLimit || !field.IsMap()) return nullptr;
    const auto type = text_entry(field, "type");
    if (!type) return nullptr;
    auto spec = std::make_shared<RefSpec>();
    if (*type == "dataRef") {
        spec->category = "data";
        return spec;
    }
    if (*type == "assetRef") {
        // Without an assetType there is no category to look the name up in, so the field is
        // ignored.
        auto category = text_entry(field, "assetType");
        if (!category) return nullptr;
        spec->category = *category;
        return spec;
    }
    if (*type == "struct") {
        const YAML::Node fields = field["fields"];
        if (!fields || !fields.IsMap()) return nullptr;
        spec->kind = RefSpec::Kind::Struct;
        for (const auto& entry : fields) {
            if (!entry.first.IsScalar()) continue;
            if (auto sub = ref_spec_of(entry.second, depth + 1))
                spec->fields.emplace(entry.first.Scalar(), sub);
        }
        return spec->fields.empty() ? nullptr : spec;
    }
    if (*type == "array") {
        const YAML::Node items = field["items"];
        if (!items) return nullptr;
        spec->kind = RefSpec::Kind::List;
        spec->item = ref_spec_of(items, depth + 1);
        return spec->item ? spec : nullptr;
    }
    return nullptr;
}

// Walks the value and its spec in step and appends pairs of literal and category. Where the shape
// of the value differs from the declaration, such as a scalar in place of a list, that branch is
// skipped without an error.
void collect_contract_refs(const RefSpec& spec, const YAML::Node& value,
                           std::vector<std::pair<std::string, std::string>>& out, int depth) {
    if (depth > kFieldDepthLimit) return;
    switch (spec.kind) {
        case RefSpec::Kind::Ref:
            if (value.IsScalar() && !value.Scalar().empty())
                out.emplace_back(value.Scalar(), spec.category);
            return;
        case RefSpec::Kind::Struct:
            if (!value.IsMap()) return;
            for (const auto& [name, sub] : spec.fields) {
                if (const YAML::Node entry = value[name])
                    collect_contract_refs(*sub, entry, out, depth + 1);
            }
            return;
        case RefSpec::Kind::List:
            if (!value.IsSequence()) return;
            for (const auto& element : value)
                collect_contract_refs(*spec.item, element, out, depth + 1);
            return;
    }
}

// Looks a name up within one category. Any lookup result other than Found, or a guid without an
// index entry, comes back empty.
std::optional<ResolvedAsset> resolve_typed_asset(SceneVfs& vfs, const std::string& name,
                                                 const std::string& category) {
    return vfs.with_index([&](const AssetIndex& index) -> std::optional<ResolvedAsset> {
        const ModuleLookup found = lookup_module_guid(index, name, category);
        if (found.kind != ModuleLookup::Kind::Found) return std::nullopt;
        auto entry = index.by_guid.find(found.guid);
        if (entry == index.by_guid.end()) return std::nullopt;
        ResolvedAsset asset{found.guid, entry->second.path, std::nullopt, DepOrigin::Kind::Local};
        // Assets under the built-in library path are marked as Engine and carry no checksum; the
        // others stay Local and take theirs from the index.
        if (starts_with(entry->second.path, "/vorn/source/libs/@builtin/")) {
            asset.origin = DepOrigin::Kind::Engine;
        } else {
            asset.checksum = entry->second.checksum;
        }
        return asset;
    });
}

Dep dep_of(const ResolvedAsset& asset, const std::string& literal, const char* via) {
    Dep d;
    d.asset_guid = asset.guid;
    d.origin.kind = asset.origin;
    d.checksum = asset.checksum;
    d.literal = literal;
    d.via = via;
    return d;
}

}  // namespace

// An empty optional means the folder has no readable contract binding: wrong location, a category
// without contracts, or no usable instance file or entry. A binding whose name does not resolve
// still returns a result, with the name in unresolved.
std::optional<DataContractRefs> data_contract_refs(SceneVfs& vfs, const std::string& folder) {
    if (!starts_with(folder, kSourcePrefix)) return std::nullopt;
    std::string path = folder;
    // Trailing slashes must go first, or the last path component used for the category lookup
    // would be empty.
    while (ends_with(path, "/"))
        path.pop_back();
    const auto row = asset_category_for_path(path.substr(path.rfind('/') + 1));
    if (!row || !row->contract_field || !row->contract_category || row->primary_files.empty())
        return std::nullopt;
    const std::string& primary = row->primary_files.front();
    const auto instance = read_yaml_map(vfs, path + "/" + primary);
    if (!instance) return std::nullopt;
    const auto contract = text_entry(*instance, row->contract_field->c_str());
    if (!contract) return std::nullopt;

    DataContractRefs out;
    const std::string& category = *row->contract_category;
    const auto resolved = resolve_typed_asset(vfs, *contract, category);
    if (!resolved) {
        out.unresolved.push_back({*contract, std::nullopt, "data_contract"});
        return out;
    }
    out.deps.push_back(dep_of(*resolved, *contract, "data_contract"));
    // Starts with the contract's own guid, so a value that refers to the contract does not add it
    // a second time.
    std::set<std::string> seen = {resolved->guid};

    // Fields along the chain; a child's declaration of a name wins over its parents'.
    std::map<std::string, std::shared_ptr<RefSpec>> fields;
    const auto contract_row = asset_category_by_name(category);
    if (contract_row && !contract_row->primary_files.empty()) {
        std::set<std::string> walked;
        std::optional<ResolvedAsset> current = resolved;
        // The insert fails on a guid already visited, which ends a cycle of extends. The size test
        // allows 32 contracts, the first one included, and stops before the 33rd is read.
        while (current && walked.insert(current->guid).second &&
               walked.size() <= kContractChainLimit) {
            std::string contract_folder = current->path;
            while (ends_with(contract_folder, "/"))
                contract_folder.pop_back();
            if (!contract_row->suffix.empty()) {
                // The indexed path may lie inside the contract folder, so it is cut right after
                // the suffix. With a suffix of ".kind", "/a/Foo.kind/x.yaml" has its cut at 6 and
                // is resized to 11, giving "/a/Foo.kind".
                if (const auto cut = contract_folder.find(contract_row->suffix);
                    cut != std::string::npos) {
                    contract_folder.resize(cut + contract_row->suffix.size());
                }
            }
            const auto schema =
                read_yaml_map(vfs, contract_folder + "/" + contract_row->primary_files.front());
            // A schema that can't be read ends the walk, but the fields gathered from earlier
            // contracts are still used.
            if (!schema) break;
            try {
                const YAML::Node declared = (*schema)["fields"];
                if (declared && declared.IsMap()) {
                    for (const auto& entry : declared) {
                        if (!entry.first.IsScalar()) continue;
                        // emplace leaves an existing entry alone, and the walk runs from child to
                        // parent, so a reference spec found earlier is not replaced.
                        if (auto spec = ref_spec_of(entry.second, 0))
                            fields.emplace(entry.first.Scalar(), spec);
                    }
                }
                const auto extends = text_entry(*schema, "extends");
                // A parent that does not resolve ends the chain quietly and is not added to
                // unresolved. Parents supply fields here but get no dependency entry for being
                // parents.
                current = extends ? resolve_typed_asset(vfs, *extends, category) : std::nullopt;
            } catch (const YAML::Exception&) {
                break;
            }
        }
    }

    std::vector<std::pair<std::string, std::string>> literals;
    // Literals collected before a YAML error are kept and resolved below. They come in order of
    // field name, since fields is a sorted map, and not in the order of the file.
    try {
        const YAML::Node values = (*instance)["values"];
        if (values && values.IsMap()) {
            for (const auto& [name, spec] : fields) {
                if (const YAML::Node value = values[name])
                    collect_contract_refs(*spec, value, literals, 0);
            }
        }
    } catch (const YAML::Exception&) {
    }
    for (const auto& [literal, literal_category] : literals) {
        const auto asset = resolve_typed_asset(vfs, literal, literal_category);
        if (!asset) {
            out.unresolved.push_back({literal, std::nullopt, "asset_ref"});
        } else if (seen.insert(asset->guid).second) {
            out.deps.push_back(dep_of(*asset, literal, "asset_ref"));
        }
    }
    return out;
}

}  // namespace vorn::vfs
