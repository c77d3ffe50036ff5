/*
 * Checks asset folders against the rules in their type's `type.yaml`. The rule text is parsed
 * strictly into required and optional entries, which are then compared with the folder's children
 * and, for entries with content checks, with the files' bytes. Two entry points drive this:
 * compute_asset_folder_refs records the type dependency and missing entries in a refs table, while
 * validate_asset reports the full set of problems. Both find the type through the index and relax
 * the rules for assets nested in one whose category does not broadcast its sub-assets.
 */
#include "vorn_vfs/structure_rules.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <set>

#include "json_reader.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {
namespace {

using fs::ends_with;
using fs::starts_with;

// A rule file that does not fit the format yields no rules.
struct Malformed {};

// The mapping's keys, refusing one given twice.
void check_unique_keys(const YAML::Node& map) {
    std::set<std::string> seen;
    for (const auto& item : map) {
        // Keys that are not scalars are refused too. After this check, member can stop at its
        // first match, knowing that no second value for the key was ignored.
        if (!item.first.IsScalar() || !seen.insert(item.first.Scalar()).second) throw Malformed{};
    }
}

// Returns an undefined node for a missing key, which absent treats like an explicit null. The
// optional and mandatory readers can therefore take the result directly.
YAML::Node member(const YAML::Node& map, const char* key) {
    for (const auto& item : map) {
        if (item.first.Scalar() == key) return item.second;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

// A key written with no value, as in `suffix:`, is null in YAML and counts as not given.
bool absent(const YAML::Node& node) {
    return !node.IsDefined() || node.IsNull();
}

// Any scalar is accepted as its text, so an unquoted 5 reads as "5". A quoted empty string is
// present but empty, which also satisfies mandatory_text. A list or map in this place voids the
// whole rule file.
std::optional<std::string> optional_text(const YAML::Node& node) {
    if (absent(node)) return std::nullopt;
    if (!node.IsScalar()) throw Malformed{};
    return node.Scalar();
}

std::string mandatory_text(const YAML::Node& node) {
    auto text = optional_text(node);
    if (!text) throw Malformed{};
    return *text;
}

bool optional_bool(const YAML::Node& node) {
    if (absent(node)) return false;
    // yaml-cpp tags quoted scalars with "!", so `"true"` in quotes is refused as text while a
    // plain `true` is accepted.
    if (!node.IsScalar() || node.Tag() == "!") throw Malformed{};
    const std::string& s = node.Scalar();
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    throw Malformed{};
}

// An unknown type name gives the same result as no type: the field check stays in force but
// without a type constraint.
std::optional<JsonValueType> value_type_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (*text == "string") return JsonValueType::String;
    if (*text == "number") return JsonValueType::Number;
    if (*text == "bool" || *text == "boolean") return JsonValueType::Bool;
    if (*text == "array") return JsonValueType::Array;
    if (*text == "object") return JsonValueType::Object;
    if (*text == "null") return JsonValueType::Null;
    return std::nullopt;
}

// Reads one list of entries. A missing list gives no entries, but a malformed entry throws and so
// discards the rules of both lists, because parse_structure_rules catches the exception around the
// whole file.
std::vector<StructureEntry> compile_entries(const YAML::Node& list) {
    std::vector<StructureEntry> out;
    if (absent(list)) return out;
    if (!list.IsSequence()) throw Malformed{};
    for (const auto& raw : list) {
        if (!raw.IsMap()) throw Malformed{};
        check_unique_keys(raw);
        StructureEntry entry;
        entry.path = mandatory_text(member(raw, "path"));
        const std::string kind = mandatory_text(member(raw, "kind"));
        entry.one_of_group = optional_text(member(raw, "one_of_group"));
        const YAML::Node content = member(raw, "content");
        if (!absent(content)) {
            if (!content.IsSequence()) throw Malformed{};
            for (const auto& item : content) {
                if (!item.IsMap()) throw Malformed{};
                check_unique_keys(item);
                const std::string check = mandatory_text(member(item, "check"));
                ContentCheck c;
                if (check == "non_empty") {
                    c.kind = ContentCheck::Kind::NonEmpty;
                    c.message = optional_text(member(item, "message"));
                } else if (check == "json_field") {
                    c.kind = ContentCheck::Kind::JsonField;
                    c.key = mandatory_text(member(item, "key"));
                    c.value_type = value_type_of(optional_text(member(item, "type")));
                    c.non_empty = optional_bool(member(item, "non_empty"));
                    c.message = optional_text(member(item, "message"));
                } else {
                    continue;  // an unknown check is dropped, the rest stays in force
                }
                entry.checks.push_back(std::move(c));
            }
        }
        // An entry of unknown kind is dropped only after its content has been read, so a malformed
        // check inside it still voids the file.
        if (kind != "file" && kind != "folder") continue;
        entry.is_folder = kind == "folder";
        out.push_back(std::move(entry));
    }
    return out;
}

// The path must not end in a slash, or the result is empty. compute_asset_folder_refs strips
// trailing slashes before it calls this.
std::string structure_rules_last_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// An empty optional means that no rules apply, which callers must keep apart from a rule set
// without entries: the latter still reports every child as unexpected unless allow_unlisted is
// true.
std::optional<StructureRules> parse_structure_rules(std::string_view text) {
    try {
        const auto docs = YAML::LoadAll(std::string(text));
        // All documents are loaded so that a file holding more than one can be refused instead of
        // having the rest silently ignored.
        if (docs.size() != 1 || !docs[0].IsMap()) return std::nullopt;
        const YAML::Node& root = docs[0];
        check_unique_keys(root);
        StructureRules rules;
        rules.suffix = optional_text(member(root, "suffix"));
        rules.allow_unlisted = optional_bool(member(root, "allow_unlisted"));
        const YAML::Node files = member(root, "files");
        if (!absent(files)) {
            if (!files.IsMap()) return std::nullopt;
            check_unique_keys(files);
            rules.required = compile_entries(member(files, "required"));
            rules.optional = compile_entries(member(files, "optional"));
        }
        return rules;
    } catch (const Malformed&) {
        return std::nullopt;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

// Drops the last extension, since names are matched without it: `README.md` becomes `README` and
// `a.tar.gz` becomes `a.tar`. A name whose only dot comes first, such as `.metadata`, stays whole.
std::string structure_identity(std::string_view name) {
    const auto last = name.rfind('.');
    if (last == std::string_view::npos || last == 0) return std::string(name);
    return std::string(name.substr(0, last));
}

// A star stands for any run of characters, even none, that contains no slash; without a star the
// names must be equal. For `tex_*_n*` and `tex_wood_n2` the pieces are `tex_`, `_n` and an empty
// one. After the prefix, `_n` is found at offset 4 of `wood_n2`, and the leftover `2` falls to the
// last star, so the name matches.
bool structure_glob_match(std::string_view pattern, std::string_view name) {
    if (pattern.find('*') == std::string_view::npos) return pattern == name;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto star = pattern.find('*', start);
        pieces.push_back(pattern.substr(
            start, star == std::string_view::npos ? std::string_view::npos : star - start));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
    if (!starts_with(name, pieces.front())) return false;
    std::string_view rest = name.substr(pieces.front().size());
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        // The leftmost match leaves the shortest text for the star before it. If that text already
        // contains a slash, so would the text before a later match.
        const auto found = rest.find(pieces[i]);
        if (found == std::string_view::npos ||
            rest.substr(0, found).find('/') != std::string_view::npos)
            return false;
        rest = rest.substr(found + pieces[i].size());
    }
    const std::string_view last = pieces.back();
    // The suffix is tested on what remains, not on the full name, so prefix and suffix cannot
    // share characters: `ab*ba` does not match `aba`.
    if (!ends_with(rest, last)) return false;
    return rest.substr(0, rest.size() - last.size()).find('/') == std::string_view::npos;
}

// The kind must agree, but extensions are ignored on both sides, so a declared file `icon.png` is
// satisfied by a file `icon.jpg` and not by a folder `icon`.
bool structure_entry_present(const std::vector<FolderItem>& items, const StructureEntry& entry) {
    const std::string pattern = structure_identity(entry.path);
    return std::any_of(items.begin(), items.end(), [&](const FolderItem& item) {
        return item.is_dir == entry.is_folder &&
               structure_glob_match(pattern, structure_identity(item.name));
    });
}

// Reports ungrouped required entries that are missing, then groups with no member present, then
// children that no entry declares. Content is not examined here; check_structure_contents does
// that.
std::vector<StructureProblem> validate_structure(const StructureRules& rules,
                                                 const std::vector<FolderItem>& items) {
    std::vector<StructureProblem> problems;
    // Groups draw members from both lists, so a group made up of optional entries still needs one
    // of them present. The map reports groups in name order, and its pointers stay valid because
    // rules is not modified.
    std::map<std::string, std::vector<const StructureEntry*>> groups;
    for (const auto* list : {&rules.required, &rules.optional}) {
        for (const auto& entry : *list) {
            if (entry.one_of_group) groups[*entry.one_of_group].push_back(&entry);
        }
    }
    for (const auto& entry : rules.required) {
        if (entry.one_of_group || structure_entry_present(items, entry)) continue;
        std::string message = "required " + std::string(entry.is_folder ? "folder" : "file") +
                              " `" + entry.path + "` is missing";
        // Only the first check that has a message adds it, as a hint to what the missing file
        // should contain.
        for (const auto& check : entry.checks) {
            if (check.message) {
                message += " — " + *check.message;
                break;
            }
        }
        problems.push_back({"structure.missing_required_file", "error", entry.path, message});
    }
    // One member is enough, and having several is no problem. The report is filed under the path
    // of the group's first member and lists all the alternatives.
    for (const auto& [group, members] : groups) {
        const bool satisfied = std::any_of(
            members.begin(), members.end(),
            [&](const StructureEntry* m) { return structure_entry_present(items, *m); });
        if (satisfied) continue;
        std::string alternatives;
        for (const auto* m : members)
            alternatives += (alternatives.empty() ? "" : ", ") + m->path;
        problems.push_back({"structure.missing_required_file", "error", members.front()->path,
                            "required `one_of_group: " + group +
                                "` not satisfied; expected one of: " + alternatives});
    }
    if (!rules.allow_unlisted) {
        std::vector<std::string> patterns;
        for (const auto* list : {&rules.required, &rules.optional}) {
            for (const auto& entry : *list)
                patterns.push_back(structure_identity(entry.path));
        }
        for (const auto& item : items) {
            const std::string identity = structure_identity(item.name);
            // Only the name counts here, not the kind. With a file `notes.md` declared, a folder
            // `notes` is not reported as unexpected, yet the file is still reported as missing if
            // it is required.
            const bool declared = std::any_of(
                patterns.begin(), patterns.end(),
                [&](const std::string& p) { return structure_glob_match(p, identity); });
            if (!declared) {
                problems.push_back(
                    {"structure.unexpected_file", "error", item.name,
                     "`" + item.name + "` is not declared in this asset type's `type.yaml`"});
            }
        }
    }
    return problems;
}

// Tells whether the nearest enclosing folder whose name ends in a known category suffix belongs to
// a category that does not broadcast its sub-assets. The search starts at the parent, so the
// asset's own suffix plays no part. With no such ancestor the answer is false.
bool in_non_broadcasting_asset(std::string_view asset_path) {
    while (ends_with(asset_path, "/"))
        asset_path.remove_suffix(1);
    const auto slash = asset_path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    std::string_view parent = asset_path.substr(0, slash);
    const auto categories = asset_categories_snapshot();
    while (!parent.empty()) {
        const auto cut = parent.rfind('/');
        const std::string_view segment =
            cut == std::string_view::npos ? parent : parent.substr(cut + 1);
        for (const auto& category : categories) {
            // Empty suffixes are skipped because every name ends with the empty string, which
            // would make the first such category decide.
            if (!category.suffix.empty() && ends_with(segment, category.suffix))
                return !category.broadcasts_subassets;
        }
        if (cut == std::string_view::npos) break;
        parent = parent.substr(0, cut);
    }
    return false;
}

// False only for a missing `README.md`, `.metadata` or `preview.png`, compared with the path as
// written in the rule. Other problems about the same paths are kept.
bool keeps_structure_problem(const StructureProblem& problem) {
    return !(problem.code == "structure.missing_required_file" &&
             (problem.path == "README.md" || problem.path == ".metadata" ||
              problem.path == "preview.png"));
}

// Changes the list only for an asset nested in a non-broadcasting one; elsewhere the three entries
// stay as mandatory as the rules make them.
void drop_exempt_structure_problems(std::string_view asset_path,
                                    std::vector<StructureProblem>& problems) {
    if (!in_non_broadcasting_asset(asset_path)) return;
    problems.erase(
        std::remove_if(problems.begin(), problems.end(),
                       [](const StructureProblem& p) { return !keeps_structure_problem(p); }),
        problems.end());
}

// Only missing entries pass into the refs table. Unexpected files and content failures are
// filtered out here and surface through validate_asset instead.
std::vector<AssetProblem> structure_problem_to_asset_problem(
    const std::vector<StructureProblem>& problems) {
    std::vector<AssetProblem> out;
    for (const auto& p : problems) {
        if (p.code != "structure.missing_required_file") continue;
        AssetProblem problem;
        problem.severity = "error";
        problem.category = p.code;
        problem.message = p.message;
        // With the replace handler, invalid UTF-8 in a path is substituted; by default the JSON
        // library would throw.
        problem.details_json = detail::Json{{"path", p.path}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
        out.push_back(std::move(problem));
    }
    return out;
}

// The failure text must read on from the quoted path, as in "`data.json` needs a `title` field
// (present)".
StructureProblem content_constraint_problem(std::string_view entry_path, std::string_view failure) {
    return {"structure.content_constraint", "error", std::string(entry_path),
            "`" + std::string(entry_path) + "` " + std::string(failure)};
}

namespace {

std::string_view trim_white(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\r\f\v";
    // Once a first non-blank character is found, the backward search must succeed too, so the
    // length calculation below needs no check of its own.
    const auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

// Gives one spelling per type for messages, so a rule that says `boolean` is reported as `bool`.
const char* json_type_name(JsonValueType type) {
    switch (type) {
        case JsonValueType::String:
            return "string";
        case JsonValueType::Number:
            return "number";
        case JsonValueType::Bool:
            return "bool";
        case JsonValueType::Array:
            return "array";
        case JsonValueType::Object:
            return "object";
        case JsonValueType::Null:
            return "null";
    }
    return "null";
}

bool has_json_type(const detail::Json& value, JsonValueType type) {
    switch (type) {
        case JsonValueType::String:
            return value.is_string();
        case JsonValueType::Number:
            return value.is_number();
        case JsonValueType::Bool:
            return value.is_boolean();
        case JsonValueType::Array:
            return value.is_array();
        case JsonValueType::Object:
            return value.is_object();
        case JsonValueType::Null:
            return value.is_null();
    }
    return false;
}

// Null, blank strings and empty arrays or objects count as empty. Numbers and booleans do not, so
// 0 and false satisfy a non_empty rule.
bool json_value_empty(const detail::Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return trim_white(value.get_ref<const std::string&>()).empty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

// The failure text of one check, or nothing when it passes.
std::optional<std::string> check_failure(const ContentCheck& check, const Bytes& bytes,
                                         const std::optional<std::string>& text,
                                         const std::optional<detail::Json>& object) {
    if (check.kind == ContentCheck::Kind::NonEmpty) {
        // Valid UTF-8 must contain something besides whitespace. Other bytes have no text form, so
        // there a single byte is enough.
        const bool passes = text ? !trim_white(*text).empty() : !bytes.empty();
        if (passes) return std::nullopt;
        return check.message.value_or("is empty — write real content here");
    }
    const detail::Json* value = nullptr;
    // object is unset when the file is not UTF-8, does not parse or has a root other than an
    // object. These cases are then reported just like a missing field.
    if (object) {
        if (auto found = object->find(check.key); found != object->end()) value = &*found;
    }
    if (!value) {
        std::string expectation;
        if (check.value_type && check.non_empty) {
            expectation = std::string("(a non-empty ") + json_type_name(*check.value_type) + ")";
        } else if (check.value_type) {
            expectation = std::string("(") + json_type_name(*check.value_type) + ")";
        } else {
            expectation = check.non_empty ? "(non-empty)" : "(present)";
        }
        return check.message.value_or("needs a `" + check.key + "` field " + expectation);
    }
    // The type is tested before emptiness, so a check gives at most one failure, the more basic
    // one first.
    if (check.value_type && !has_json_type(*value, *check.value_type)) {
        return check.message.value_or("field `" + check.key + "` must be a " +
                                      json_type_name(*check.value_type));
    }
    if (check.non_empty && json_value_empty(*value)) {
        return check.message.value_or("field `" + check.key +
                                      "` must not be empty — fill it in so the asset is findable");
    }
    return std::nullopt;
}

}  // namespace

// Runs the content checks of both lists, fetching each file through read, which receives the path
// as the rule writes it. Entries without checks are not read, and one file can yield several
// problems.
std::vector<StructureProblem> check_structure_contents(
    const StructureRules& rules,
    const std::function<std::optional<Bytes>(const std::string&)>& read) {
    std::vector<StructureProblem> problems;
    for (const auto* list : {&rules.required, &rules.optional}) {
        for (const auto& entry : *list) {
            if (entry.checks.empty()) continue;
            const auto bytes = read(entry.path);
            if (!bytes) continue;  // absence is the structure check's business
            std::optional<std::string> text;
            std::optional<detail::Json> object;
            // Text and parsed object are prepared once per entry and shared by its checks. Each
            // stays unset if the bytes do not allow it, which check_failure handles.
            if (fs::is_valid_utf8(*bytes)) {
                text = fs::to_string(*bytes);
                if (auto doc = detail::parse_json_strict(*text); doc && doc->is_object())
                    object = std::move(doc);
            }
            for (const auto& check : entry.checks) {
                if (auto failure = check_failure(check, *bytes, text, object)) {
                    problems.push_back(content_constraint_problem(entry.path, *failure));
                }
            }
        }
    }
    return problems;
}

namespace {

struct ResolvedType {
    // Its literal is the bare type name, even when the type was found under the library's
    // identity.
    Dep dep;
    std::string folder;  // the type asset's folder, ending in ".assetType"
};

// The asset type a folder's suffix names, resolved in the world first and then in the
// compiled-in library, whose types are indexed under the library's identity.
std::optional<ResolvedType> resolve_asset_type(SceneVfs& vfs, const std::string& type) {
    return vfs.with_index([&](const AssetIndex& index) -> std::optional<ResolvedType> {
        ModuleLookup found = lookup_module_guid(index, type, "assetType");
        // Only a missing type leads to the library lookup. Any other result that is not a find
        // ends the search, so the library does not step in for it.
        if (found.kind == ModuleLookup::Kind::Missing) {
            found = lookup_module_guid(index, "@builtin::assetTypes." + type, "assetType");
        }
        if (found.kind != ModuleLookup::Kind::Found) return std::nullopt;
        auto entry = index.by_guid.find(found.guid);
        if (entry == index.by_guid.end()) return std::nullopt;
        ResolvedType out;
        Dep& d = out.dep;
        d.asset_guid = found.guid;
        d.literal = type;
        d.via = "asset_type";
        // Types from the built-in library are marked as engine content and get no checksum; others
        // are local and carry the indexed one.
        if (starts_with(entry->second.path, "/vorn/source/libs/@builtin/")) {
            d.origin.kind = DepOrigin::Kind::Engine;
        } else {
            d.origin.kind = DepOrigin::Kind::Local;
            d.checksum = entry->second.checksum;
        }
        out.folder = entry->second.path;
        while (ends_with(out.folder, "/"))
            out.folder.pop_back();
        // The indexed path may lie inside the type folder, so it is cut right after the suffix,
        // whose length is 10: `/w/rock.assetType/type.yaml` becomes `/w/rock.assetType`.
        if (const auto cut = out.folder.find(".assetType"); cut != std::string::npos)
            out.folder.resize(cut + 10);
        return out;
    });
}

// A missing file, invalid UTF-8 and malformed rules all give the same empty result, so callers
// cannot tell which of them occurred.
std::optional<StructureRules> read_structure_rules(SceneVfs& vfs, const std::string& rule_file) {
    auto text = vfs.read(rule_file);
    if (!text || !fs::is_valid_utf8(*text)) return std::nullopt;
    return parse_structure_rules(fs::to_string(*text));
}

// The folder's children apart from side files, then the declared entries that exist without
// being listed (content of layers the listing does not show).
std::optional<std::vector<FolderItem>> structure_folder_items(SceneVfs& vfs,
                                                              const std::string& path,
                                                              const StructureRules& rules) {
    auto listing = vfs.list(path);
    if (!listing) return std::nullopt;
    std::vector<FolderItem> items;
    for (const auto& entry : *listing) {
        if (ends_with(entry.name, ".meta") || ends_with(entry.name, ".refs")) continue;
        items.push_back({entry.name, entry.is_directory});
    }
    // The count is taken before the loop appends, so an entry added for one rule is not mistaken
    // for a listed child by the next.
    const std::size_t listed_count = items.size();
    for (const auto* list : {&rules.required, &rules.optional}) {
        for (const auto& entry : *list) {
            const bool listed = std::any_of(
                items.begin(), items.begin() + static_cast<std::ptrdiff_t>(listed_count),
                [&](const FolderItem& item) { return item.name == entry.path; });
            if (listed || !vfs.exists(path + "/" + entry.path)) continue;
            const auto dot = entry.path.rfind('.');
            const bool leaves_nothing = dot == std::string::npos || dot == 0;
            items.push_back(
                {leaves_nothing ? entry.path : entry.path.substr(0, dot), entry.is_folder});
        }
    }
    return items;
}

}  // namespace

// Gives just the type dependency that compute_asset_folder_refs would record, without reading any
// rules. It is empty outside the source tree or when the type cannot be resolved.
std::optional<Dep> resolve_asset_type_dep(SceneVfs& vfs, const std::string& folder) {
    if (!starts_with(folder, kSourcePrefix)) return std::nullopt;
    std::string path = folder;
    while (ends_with(path, "/"))
        path.pop_back();
    auto resolved = resolve_asset_type(vfs, asset_type_for_path(path));
    if (!resolved) return std::nullopt;
    return std::move(resolved->dep);
}

// Builds the refs table of an asset folder: its type, its data contracts and any missing required
// entries. Folders outside the source tree, or whose name matches no asset category, give no
// table.
std::optional<RefsFile> compute_asset_folder_refs(SceneVfs& vfs, const std::string& folder) {
    if (!starts_with(folder, kSourcePrefix)) return std::nullopt;
    std::string path = folder;
    // Trailing slashes go first, because both the category and the type are derived from the last
    // part of the path.
    while (ends_with(path, "/"))
        path.pop_back();
    if (!asset_category_for_path(structure_rules_last_segment(path))) return std::nullopt;
    const std::string type = asset_type_for_path(path);

    RefsFile refs;
    if (const auto resolved = resolve_asset_type(vfs, type)) {
        refs.deps.push_back(resolved->dep);
        // Library assets record their type dependency but skip the structure check.
        if (!starts_with(path, kLibsPrefix)) {
            if (const auto rules = read_structure_rules(vfs, resolved->folder + "/type.yaml")) {
                // An unlistable folder is checked as an empty one: every required entry is missing.
                const auto items =
                    structure_folder_items(vfs, path, *rules).value_or(std::vector<FolderItem>{});
                auto problems = validate_structure(*rules, items);
                drop_exempt_structure_problems(path, problems);
                refs.problems = structure_problem_to_asset_problem(problems);
            }
        }
    } else {
        refs.unresolved_deps.push_back({type, std::nullopt, "asset_type"});
    }
    // Contracts are added whether or not the type was resolved, so a folder of unknown type still
    // lists what its data depends on.
    if (auto contracts = data_contract_refs(vfs, path)) {
        refs.deps.insert(refs.deps.end(), contracts->deps.begin(), contracts->deps.end());
        refs.unresolved_deps.insert(refs.unresolved_deps.end(), contracts->unresolved.begin(),
                                    contracts->unresolved.end());
    }
    return refs;
}

// Runs the structure and content checks for one asset. ok is also true when no rules could be
// read, since no problem is then recorded; validated tells whether rules were applied.
AssetValidation validate_asset(SceneVfs& vfs, std::string_view asset_path) {
    std::string path = fs::normalize_path(asset_path);
    AssetValidation out;
    out.type_name = asset_type_for_path(path);
    std::optional<StructureRules> rules;
    if (const auto resolved = resolve_asset_type(vfs, out.type_name)) {
        rules = read_structure_rules(vfs, resolved->folder + "/type.yaml");
    } else {
        // The fixed library path is tried only when the index lookup fails. A type that resolves
        // but has unreadable rules leaves the asset unvalidated.
        rules = read_structure_rules(
            vfs, "/vorn/source/libs/@builtin/assetTypes/" + out.type_name + ".assetType/type.yaml");
    }
    if (rules) {
        out.validated = true;
        // A folder that cannot be listed gets one unreadable problem here, whereas
        // compute_asset_folder_refs treats it as empty and reports each required entry.
        if (const auto items = structure_folder_items(vfs, path, *rules)) {
            out.problems = validate_structure(*rules, *items);
            drop_exempt_structure_problems(path, out.problems);
            // Inside a non-broadcasting asset the content checks are skipped as a whole, not just
            // for the exempt names.
            if (!in_non_broadcasting_asset(path)) {
                auto contents = check_structure_contents(
                    *rules, [&](const std::string& entry) -> std::optional<Bytes> {
                        auto bytes = vfs.read(path + "/" + entry);
                        if (!bytes) return std::nullopt;
                        return std::move(*bytes);
                    });
                out.problems.insert(out.problems.end(), contents.begin(), contents.end());
            }
        } else {
            out.problems.push_back({"structure.asset_unreadable", "error", path,
                                    "could not list asset folder `" + path +
                                        "` — asset may be missing or not a folder"});
        }
    }
    out.ok = out.problems.empty();
    return out;
}

}  // namespace vorn::vfs
