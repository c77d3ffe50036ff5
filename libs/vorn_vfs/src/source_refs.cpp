/*
 * Turns the text of one source file into a table of the assets it refers to. The file is first
 * classified by name and content, which picks a scanner for JSON, YAML, WGSL, Luau or the TOML
 * world settings. Each scanner yields literals tagged with how they were found, and
 * scan_source_refs then matches these against the asset index to give resolved and unresolved
 * dependencies. A table from an earlier run can be passed in, so that a literal stays bound to the
 * asset it meant before. JSON, YAML or TOML that does not parse yields no references rather than
 * an error.
 */
#include "vorn_vfs/source_refs.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "json_reader.hpp"
#include "text_util.hpp"
#include "vorn_fs/file_system.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_query_tree.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/reference_resolve.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/route.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

// An empty result means the file is not one to scan, and scan_source_refs then returns no table at
// all. The switch has no default branch, so a compiler that warns about unhandled enumerators can
// point here when a new SourceFileKind is added.
std::optional<RefSourceKind> ref_source_kind(std::string_view name, std::string_view text) {
    auto kind = classify_source_file(name, text);
    if (!kind) return std::nullopt;
    switch (*kind) {
        case SourceFileKind::WorldSettings:
            return RefSourceKind::WorldSettings;
        case SourceFileKind::Luau:
            return RefSourceKind::Luau;
        case SourceFileKind::Yaml:
            return RefSourceKind::Yaml;
        case SourceFileKind::Json:
            return RefSourceKind::Json;
        case SourceFileKind::Shader:
            return RefSourceKind::Wgsl;
    }
    return std::nullopt;
}

namespace {

// Keeps the first of several equal items in its original place: a, b, a becomes a, b. T has to be
// ordered, because the set does the comparing.
template <class T>
void dedup_keep_first(std::vector<T>& items) {
    std::set<T> seen;
    std::vector<T> out;
    for (auto& item : items) {
        // insert copies the item into the set before the move empties it, so later comparisons
        // still see the full value.
        if (seen.insert(item).second) out.push_back(std::move(item));
    }
    items = std::move(out);
}

// ---- JSON ----

std::vector<std::pair<std::string, const detail::Json*>> sorted_members(const detail::Json& obj) {
    // The pointers lead into obj, so the result must not outlive it or be used after obj changes.
    std::vector<std::pair<std::string, const detail::Json*>> members;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        members.emplace_back(it.key(), &it.value());
    // Ordering by key makes the scan output depend on the content alone, not on the order in which
    // the object stores its members.
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return members;
}

// Walks the whole tree depth first and keeps the string values that look like asset references.
// Object keys are not tested, but a string that is itself the document root is.
void json_strings(const detail::Json& v, std::vector<std::string>& out) {
    if (v.is_string()) {
        if (is_asset_ref_literal(v.get_ref<const std::string&>()))
            out.push_back(v.get<std::string>());
    } else if (v.is_array()) {
        for (const auto& item : v)
            json_strings(item, out);
    } else if (v.is_object()) {
        for (const auto& [key, member] : sorted_members(v))
            json_strings(*member, out);
    }
}

// Collects the "type" text of each object listed in an array under a "components" key, at whatever
// depth that key occurs. Repeats are kept: two entries of type A give A twice.
void json_components(const detail::Json& v, std::vector<std::string>& out) {
    if (v.is_array()) {
        for (const auto& item : v)
            json_components(item, out);
    } else if (v.is_object()) {
        for (const auto& [key, member] : sorted_members(v)) {
            if (key == "components" && member->is_array()) {
                for (const auto& item : *member) {
                    // contains must come before the subscript, since indexing a const JSON object
                    // with a missing key is undefined behaviour.
                    if (item.is_object() && item.contains("type") && item["type"].is_string()) {
                        out.push_back(item["type"].get<std::string>());
                    }
                }
            }
            // The recursion also enters the components array just read, so components nested
            // inside a component are found too.
            json_components(*member, out);
        }
    }
}

// Collects strings stored under a "__ref" key, at whatever depth, provided they have the form of a
// guid. Other text under that key is passed over here.
void json_ref_guids(const detail::Json& v, std::vector<std::string>& out) {
    if (v.is_array()) {
        for (const auto& item : v)
            json_ref_guids(item, out);
    } else if (v.is_object()) {
        for (const auto& [key, member] : sorted_members(v)) {
            if (key == "__ref" && member->is_string() &&
                is_guid_text(member->get_ref<const std::string&>())) {
                out.push_back(member->get<std::string>());
            }
            json_ref_guids(*member, out);
        }
    }
}

// ---- YAML ----

void yaml_strings(const YAML::Node& node, bool as_value, std::vector<std::string>& out, int depth) {
    // Bounds the recursion: nodes below the limit contribute nothing, while those above it are
    // still collected.
    if (depth > detail::kJsonNestingLimit) return;
    if (node.IsScalar()) {
        // as_value is false for the root alone, so a document that is just one bare scalar yields
        // nothing. Scalars reached through a sequence or as a map value do count.
        if (as_value && is_asset_ref_literal(node.Scalar())) out.push_back(node.Scalar());
    } else if (node.IsSequence()) {
        for (const auto& item : node)
            yaml_strings(item, true, out, depth + 1);
    } else if (node.IsMap()) {
        for (const auto& entry : node)
            yaml_strings(entry.second, true, out, depth + 1);
    }
}

// The YAML counterpart of json_components and json_ref_guids, filling both lists in a single walk.
// Scalars are compared by their text, so an unquoted number under "type" is taken as a component
// name as well.
void yaml_walk(const YAML::Node& node, std::vector<std::string>& components,
               std::vector<std::string>& guids, int depth) {
    if (depth > detail::kJsonNestingLimit) return;
    if (node.IsSequence()) {
        for (const auto& item : node)
            yaml_walk(item, components, guids, depth + 1);
    } else if (node.IsMap()) {
        for (const auto& entry : node) {
            const bool string_key = entry.first.IsScalar();
            if (string_key && entry.first.Scalar() == "components" && entry.second.IsSequence()) {
                for (const auto& item : entry.second) {
                    // The truth test on item["type"] has to precede IsScalar, because yaml-cpp
                    // throws when the kind of a missing entry is queried.
                    if (item.IsMap() && item["type"] && item["type"].IsScalar())
                        components.push_back(item["type"].Scalar());
                }
            }
            if (string_key && entry.first.Scalar() == "__ref" && entry.second.IsScalar() &&
                is_guid_text(entry.second.Scalar())) {
                guids.push_back(entry.second.Scalar());
            }
            yaml_walk(entry.second, components, guids, depth + 1);
        }
    }
}

// Reads the first document of the text. Parse errors become an empty optional, but a successful
// load may still hold a null or scalar root, so callers check the node kind they need.
std::optional<YAML::Node> load_yaml(std::string_view text) {
    try {
        return YAML::Load(std::string(text));
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

// Gathers each non-blank scalar value below a node without asking whether it looks like an asset
// reference. The declared key already says that its values are references. Blank text is skipped,
// but kept text is not trimmed.
void collect_strings(const YAML::Node& node, std::vector<std::string>& out, int depth) {
    if (depth > detail::kJsonNestingLimit) return;
    if (node.IsScalar()) {
        if (!trim(node.Scalar()).empty()) out.push_back(node.Scalar());
    } else if (node.IsSequence()) {
        for (const auto& item : node)
            collect_strings(item, out, depth + 1);
    } else if (node.IsMap()) {
        for (const auto& entry : node)
            collect_strings(entry.second, out, depth + 1);
    }
}

std::vector<ScannedRef> wgsl_refs(std::string_view text) {
    std::vector<ScannedRef> out;
    const auto lines = split_lines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        if (const auto comment = line.find("//"); comment != std::string_view::npos)
            line = line.substr(0, comment);
        line = trim_start(line);
        if (!starts_with(line, "#include")) continue;
        line = trim_start(line.substr(8));
        // Requiring a quote here also rejects longer words that merely start with the directive,
        // such as `#includes`, since the text left over then begins with a letter.
        if (line.empty() || (line.front() != '"' && line.front() != '\'')) continue;
        // The closing quote must be the same character as the opening one. A match at position 1
        // means an empty literal, which is skipped.
        const auto close = line.find(line.front(), 1);
        if (close == std::string_view::npos || close == 1) continue;
        out.push_back({std::string(line.substr(1, close - 1)), "shaderModule",
                       static_cast<std::uint32_t>(n + 1), "asset_ref"});
    }
    return out;
}

}  // namespace

// Finds the values of top-level keys that are declared to hold references for the asset type of
// the enclosing folder, each paired with the type it should refer to. The asset type comes from
// the nearest ancestor folder with a dot in its name: for `/a/hero.prefab/data/x.yaml`, `data` has
// none, so `hero.prefab` gives `prefab`.
std::vector<std::pair<std::string, std::string>> declared_key_refs(std::string_view path,
                                                                   std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string_view folder =
        path.substr(0, path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/'));
    std::string type;
    while (!folder.empty()) {
        const auto slash = folder.rfind('/');
        const std::string_view segment =
            folder.substr(slash == std::string_view::npos ? 0 : slash + 1);
        if (const auto dot = segment.rfind('.'); dot != std::string_view::npos) {
            type = std::string(segment.substr(dot + 1));
            break;
        }
        if (slash == std::string_view::npos) break;
        folder = folder.substr(0, slash);
    }
    if (type.empty()) return out;
    const auto decls = declared_reference_keys();
    if (decls.empty()) return out;
    auto root = load_yaml(text);
    if (!root || !root->IsMap()) return out;
    // Results follow the order of the declarations, not of the document. A literal declared with
    // two different types stays in the list as two pairs.
    for (const auto& decl : decls) {
        if (decl.asset_type != type) continue;
        for (const auto& entry : *root) {
            if (!entry.first.IsScalar() || entry.first.Scalar() != decl.key) continue;
            std::vector<std::string> strings;
            collect_strings(entry.second, strings, 0);
            for (auto& s : strings)
                out.emplace_back(std::move(s), decl.type);
        }
    }
    dedup_keep_first(out);
    return out;
}

// Extracts the raw references without consulting the index. JSON, YAML and world settings entries
// carry no line number, while those from WGSL do.
std::vector<ScannedRef> scan_data_refs(RefSourceKind kind, std::string_view path,
                                       std::string_view text) {
    std::vector<ScannedRef> out;
    auto add = [&](std::vector<std::string> items, const char* via) {
        for (auto& item : items)
            out.push_back({std::move(item), std::nullopt, std::nullopt, via});
    };
    switch (kind) {
        case RefSourceKind::Wgsl:
            return wgsl_refs(text);
        case RefSourceKind::Json: {
            auto doc = detail::parse_json_strict(text);
            if (!doc) return out;
            std::vector<std::string> strings, components, guids;
            json_strings(*doc, strings);
            dedup_keep_first(strings);
            // Components are not deduplicated, unlike the strings and guids around them, so each
            // use of a component gives its own entry.
            json_components(*doc, components);
            json_ref_guids(*doc, guids);
            dedup_keep_first(guids);
            add(std::move(strings), "asset_ref");
            add(std::move(components), "component");
            add(std::move(guids), "asset_ref");
            return out;
        }
        case RefSourceKind::Yaml: {
            // Values of declared keys are emitted first, with their expected type. Their literals
            // are remembered so that the general string scan below does not report them a second
            // time without a type.
            std::set<std::string> declared;
            for (auto& [literal, type] : declared_key_refs(path, text)) {
                declared.insert(literal);
                out.push_back({literal, type, std::nullopt, "asset_ref"});
            }
            auto doc = load_yaml(text);
            if (!doc) return out;
            std::vector<std::string> strings, components, guids;
            yaml_strings(*doc, false, strings, 0);
            dedup_keep_first(strings);
            strings.erase(std::remove_if(strings.begin(), strings.end(),
                                         [&](const auto& s) { return declared.count(s) != 0; }),
                          strings.end());
            yaml_walk(*doc, components, guids, 0);
            dedup_keep_first(guids);
            add(std::move(strings), "asset_ref");
            add(std::move(components), "component");
            add(std::move(guids), "asset_ref");
            return out;
        }
        case RefSourceKind::WorldSettings: {
            std::string_view body = text;
            if (starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
            toml::table parsed;
            try {
                parsed = toml::parse(body);
            } catch (const toml::parse_error&) {
                return out;
            }
            // A missing table or key, or a value that is not a string, gives an empty optional
            // here, so no separate lookup checks are needed.
            auto scene = parsed["world"]["startup_scene"].value<std::string>();
            if (scene && !scene->empty())
                out.push_back({*scene, std::nullopt, std::nullopt, "asset_ref"});
            return out;
        }
        case RefSourceKind::Luau:
            // Only the references are passed on. The dynamic flag of the scan is lost on this
            // route, which is why scan_source_refs calls scan_luau_refs itself.
            return scan_luau_refs(text).refs;
    }
    return out;
}

// An empty optional means the path is not scannable: outside the source tree, a side file, not
// valid UTF-8 or of an unrecognised kind. A scannable file without references gives an empty table
// instead, so callers can tell the two apart.
std::optional<RefsFile> scan_source_refs(const AssetIndex& index, std::string_view path,
                                         std::string_view bytes,
                                         const std::optional<RefsFile>& previous) {
    if (!starts_with(path, kSourcePrefix)) return std::nullopt;
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (ends_with(name, ".meta") || ends_with(name, ".refs")) return std::nullopt;
    if (!fs::is_valid_utf8(bytes)) return std::nullopt;
    auto kind = ref_source_kind(name, bytes);
    if (!kind) return std::nullopt;

    std::vector<ScannedRef> refs;
    bool dynamic = false;
    std::vector<std::pair<AssetQuery, std::uint32_t>> queries;
    if (*kind == RefSourceKind::Luau) {
        LuauScan scan = scan_luau_refs(bytes);
        refs = std::move(scan.refs);
        dynamic = scan.dynamic;
        // Only a query that limits where its matches lie is a static enumeration.
        for (const auto& call : scan_asset_list_calls(bytes)) {
            auto query = parse_asset_query(call.query);
            if (!query) continue;
            if (auto narrowed = narrow_asset_query(*query))
                queries.emplace_back(std::move(*narrowed), call.line);
        }
    } else {
        refs = scan_data_refs(*kind, path, bytes);
    }
    RefsFile table;
    table.dynamic = dynamic;
    // The early return keeps the dynamic flag. Dependencies in the previous table are not carried
    // over, since they matter only for literals that are still in the text.
    if (refs.empty() && queries.empty()) return table;

    const std::string from = *kind == RefSourceKind::Luau
                                 ? parent_module_identity(path, module_identity_for_path(path))
                                 : std::string();
    // Earlier results are keyed by literal and by how it was found, so the same text used as a
    // component and as an asset reference keeps two separate pins.
    std::map<std::pair<std::string, std::string>, Dep> pins;
    if (previous) {
        for (const auto& dep : previous->deps)
            pins[{dep.literal, dep.via}] = dep;
    }
    for (const auto& ref : refs) {
        const RefContext context{ref.literal, ref.line, ref.via};
        // A pinned literal keeps its earlier guid while that guid is in the index, even if
        // resolving the literal afresh would now pick another asset. Once the guid is gone, normal
        // resolution below takes over.
        if (auto pin = pins.find({ref.literal, ref.via}); pin != pins.end()) {
            if (auto record = index.by_guid.find(pin->second.asset_guid);
                record != index.by_guid.end()) {
                Dep dep = build_dependency(pin->second.asset_guid, record->second, context);
                // The stored version id describes the content that had the old checksum, so it is
                // carried over only when the checksum is unchanged.
                if (dep.checksum == pin->second.checksum)
                    dep.asset_version_id = pin->second.asset_version_id;
                table.deps.push_back(std::move(dep));
                continue;
            }
        }
        std::optional<std::string_view> type;
        if (ref.type) type = *ref.type;
        if (auto dep = resolve_reference(index, from, path, context, type)) {
            table.deps.push_back(std::move(*dep));
        } else {
            table.unresolved_deps.push_back({ref.literal, ref.line, ref.via});
        }
    }
    // Each query becomes one dependency per matching asset, all sharing the query's label and
    // line. A query that matches nothing leaves no entry, not even an unresolved one.
    for (const auto& [query, line] : queries) {
        // An asset may be indexed under several identities. The set counts it once and puts the
        // dependencies in guid order.
        std::set<std::string> matches;
        for (const auto& [key, guid] : index.by_identity) {
            auto record = index.by_guid.find(guid);
            if (record == index.by_guid.end()) continue;
            if (asset_query_matches(query, record->second.path,
                                    asset_type_for_path(record->second.path))) {
                matches.insert(guid);
            }
        }
        const std::string literal = asset_query_label(query);
        for (const auto& guid : matches) {
            table.deps.push_back(
                build_dependency(guid, index.by_guid.at(guid), {literal, line, "asset_list"}));
        }
    }
    return table;
}

}  // namespace vorn::vfs
