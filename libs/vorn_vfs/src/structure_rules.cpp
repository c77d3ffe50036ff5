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
    if (!item.first.IsScalar() || !seen.insert(item.first.Scalar()).second) throw Malformed{};
  }
}

YAML::Node member(const YAML::Node& map, const char* key) {
  for (const auto& item : map) {
    if (item.first.Scalar() == key) return item.second;
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

bool absent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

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
  if (!node.IsScalar() || node.Tag() == "!") throw Malformed{};
  const std::string& s = node.Scalar();
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  throw Malformed{};
}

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
    if (kind != "file" && kind != "folder") continue;
    entry.is_folder = kind == "folder";
    out.push_back(std::move(entry));
  }
  return out;
}

std::string last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<AssetProblem> structure_problems(SceneVfs& vfs, const std::string& path, const AssetCategory& category,
                                             const Dep& dep);

}  // namespace

std::optional<StructureRules> parse_structure_rules(std::string_view text) {
  try {
    const auto docs = YAML::LoadAll(std::string(text));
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

std::string structure_identity(std::string_view name) {
  const auto last = name.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::string(name);
  return std::string(name.substr(0, last));
}

bool structure_glob_match(std::string_view pattern, std::string_view name) {
  if (pattern.find('*') == std::string_view::npos) return pattern == name;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto star = pattern.find('*', start);
    pieces.push_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (!starts_with(name, pieces.front())) return false;
  std::string_view rest = name.substr(pieces.front().size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const auto found = rest.find(pieces[i]);
    if (found == std::string_view::npos || rest.substr(0, found).find('/') != std::string_view::npos) return false;
    rest = rest.substr(found + pieces[i].size());
  }
  const std::string_view last = pieces.back();
  if (!ends_with(rest, last)) return false;
  return rest.substr(0, rest.size() - last.size()).find('/') == std::string_view::npos;
}

bool structure_entry_present(const std::vector<FolderItem>& items, const StructureEntry& entry) {
  const std::string pattern = structure_identity(entry.path);
  return std::any_of(items.begin(), items.end(), [&](const FolderItem& item) {
    return item.is_dir == entry.is_folder && structure_glob_match(pattern, structure_identity(item.name));
  });
}

std::vector<StructureProblem> validate_structure(const StructureRules& rules, const std::vector<FolderItem>& items) {
  std::vector<StructureProblem> problems;
  std::map<std::string, std::vector<const StructureEntry*>> groups;
  for (const auto* list : {&rules.required, &rules.optional}) {
    for (const auto& entry : *list) {
      if (entry.one_of_group) groups[*entry.one_of_group].push_back(&entry);
    }
  }
  for (const auto& entry : rules.required) {
    if (entry.one_of_group || structure_entry_present(items, entry)) continue;
    std::string message =
        "required " + std::string(entry.is_folder ? "folder" : "file") + " `" + entry.path + "` is missing";
    for (const auto& check : entry.checks) {
      if (check.message) {
        message += " — " + *check.message;
        break;
      }
    }
    problems.push_back({"structure.missing_required_file", "error", entry.path, message});
  }
  for (const auto& [group, members] : groups) {
    const bool satisfied = std::any_of(members.begin(), members.end(),
                                       [&](const StructureEntry* m) { return structure_entry_present(items, *m); });
    if (satisfied) continue;
    std::string alternatives;
    for (const auto* m : members) alternatives += (alternatives.empty() ? "" : ", ") + m->path;
    problems.push_back({"structure.missing_required_file", "error", members.front()->path,
                        "required `one_of_group: " + group + "` not satisfied; expected one of: " + alternatives});
  }
  if (!rules.allow_unlisted) {
    std::vector<std::string> patterns;
    for (const auto* list : {&rules.required, &rules.optional}) {
      for (const auto& entry : *list) patterns.push_back(structure_identity(entry.path));
    }
    for (const auto& item : items) {
      const std::string identity = structure_identity(item.name);
      const bool declared = std::any_of(patterns.begin(), patterns.end(),
                                        [&](const std::string& p) { return structure_glob_match(p, identity); });
      if (!declared) {
        problems.push_back({"structure.unexpected_file", "error", item.name,
                            "`" + item.name + "` is not declared in this asset type's `type.yaml`"});
      }
    }
  }
  return problems;
}

std::optional<RefsFile> compute_asset_folder_refs(SceneVfs& vfs, const std::string& folder) {
  if (!starts_with(folder, kSourcePrefix)) return std::nullopt;
  std::string path = folder;
  while (ends_with(path, "/")) path.pop_back();
  const auto category = asset_category_for_path(last_segment(path));
  if (!category) return std::nullopt;
  const std::string type = asset_type_for_path(path);

  const auto dep = vfs.with_index([&](const AssetIndex& index) -> std::optional<Dep> {
    ModuleLookup found = lookup_module_guid(index, type, "assetType");
    // The compiled-in types are indexed under the library's identity, which no bare name
    // reaches; their folder is the one the type documentation and validation fall back to.
    if (found.kind == ModuleLookup::Kind::Missing) {
      found = lookup_module_guid(index, "@builtin::assetTypes." + type, "assetType");
    }
    if (found.kind != ModuleLookup::Kind::Found) return std::nullopt;
    auto entry = index.by_guid.find(found.guid);
    if (entry == index.by_guid.end()) return std::nullopt;
    Dep d;
    d.asset_guid = found.guid;
    d.literal = type;
    d.via = "asset_type";
    if (starts_with(entry->second.path, "/vorn/source/libs/@builtin/")) {
      d.origin.kind = DepOrigin::Kind::Engine;
    } else {
      d.origin.kind = DepOrigin::Kind::Local;
      d.checksum = entry->second.checksum;
    }
    return d;
  });

  RefsFile refs;
  if (dep) {
    refs.deps.push_back(*dep);
    if (!starts_with(path, kLibsPrefix)) refs.problems = structure_problems(vfs, path, *category, *dep);
  } else {
    refs.unresolved_deps.push_back({type, std::nullopt, "asset_type"});
  }
  if (auto contracts = data_contract_refs(vfs, path)) {
    refs.deps.insert(refs.deps.end(), contracts->deps.begin(), contracts->deps.end());
    refs.unresolved_deps.insert(refs.unresolved_deps.end(), contracts->unresolved.begin(), contracts->unresolved.end());
  }
  return refs;
}

namespace {

// The missing-file problems of an asset folder under the rules of its resolved type.
std::vector<AssetProblem> structure_problems(SceneVfs& vfs, const std::string& path, const AssetCategory& category,
                                             const Dep& dep) {
  std::vector<AssetProblem> out;

  std::optional<std::string> type_path = vfs.with_index([&](const AssetIndex& index) -> std::optional<std::string> {
    auto entry = index.by_guid.find(dep.asset_guid);
    if (entry == index.by_guid.end()) return std::nullopt;
    return entry->second.path;
  });
  if (!type_path) return out;
  while (ends_with(*type_path, "/")) type_path->pop_back();
  if (const auto cut = type_path->find(".assetType"); cut != std::string::npos) type_path->resize(cut + 10);
  auto text = vfs.read(*type_path + "/type.yaml");
  if (!text || !fs::is_valid_utf8(*text)) return out;
  const auto rules = parse_structure_rules(fs::to_string(*text));
  if (!rules) return out;

  std::vector<FolderItem> items;
  if (auto listing = vfs.list(path)) {
    for (const auto& entry : *listing) {
      if (ends_with(entry.name, ".meta") || ends_with(entry.name, ".refs")) continue;
      items.push_back({entry.name, entry.is_directory});
    }
  }
  for (const auto* list : {&rules->required, &rules->optional}) {
    for (const auto& entry : *list) {
      const auto dot = entry.path.find('.');
      const std::string short_name = dot == std::string::npos || dot == 0 ? entry.path : entry.path.substr(0, dot);
      const bool listed = std::any_of(items.begin(), items.end(), [&](const FolderItem& item) {
        return item.name == entry.path || item.name == short_name;
      });
      if (!listed && vfs.exists(path + "/" + entry.path)) items.push_back({short_name, entry.is_folder});
    }
  }
  auto problems = validate_structure(*rules, items);
  // Assets of a type that does not broadcast its parts carry no documentation files of their own.
  if (!category.broadcasts_subassets) {
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [](const StructureProblem& p) {
                                    return p.code == "structure.missing_required_file" &&
                                           (p.path == "README.md" || p.path == ".metadata" ||
                                            p.path == "preview.png");
                                  }),
                   problems.end());
  }
  for (const auto& p : problems) {
    if (p.code != "structure.missing_required_file") continue;
    AssetProblem problem;
    problem.severity = p.severity;
    problem.category = p.code;
    problem.message = p.message;
    problem.details_json = detail::Json{{"path", p.path}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.push_back(std::move(problem));
  }
  return out;
}

}  // namespace
}  // namespace vorn::vfs
