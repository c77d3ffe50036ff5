#pragma once
// The shape an asset type demands of its folders (the `suffix`, `allow_unlisted` and `files`
// keys of its type.yaml), the check of one folder against it, and the reference table of an
// asset folder that records the type it belongs to and the files it misses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_vfs/refs.hpp"

namespace vorn::vfs {

class SceneVfs;

enum class JsonValueType { String, Number, Bool, Array, Object, Null };

struct ContentCheck {
  enum class Kind { NonEmpty, JsonField };
  Kind kind = Kind::NonEmpty;
  std::optional<std::string> message;
  std::string key;                           // JsonField
  bool non_empty = false;                    // JsonField
  std::optional<JsonValueType> value_type;   // JsonField
};

struct StructureEntry {
  std::string path;
  std::vector<ContentCheck> checks;
  std::optional<std::string> one_of_group;
  bool is_folder = false;
};

struct StructureRules {
  std::vector<StructureEntry> required;
  std::vector<StructureEntry> optional;
  std::optional<std::string> suffix;
  bool allow_unlisted = false;
};

// One child of an asset folder.
struct FolderItem {
  std::string name;
  bool is_dir = false;
};

struct StructureProblem {
  std::string code;
  std::string severity;
  std::string path;
  std::string message;
  bool operator==(const StructureProblem&) const = default;
};

// The rules of a type.yaml; none for empty text, several documents, a duplicate key, a missing
// mandatory key or a value of the wrong kind.
std::optional<StructureRules> parse_structure_rules(std::string_view text);
// ".metadata" stays whole; "init.luau" gives "init"; "entity_template" stays whole.
std::string structure_identity(std::string_view name);
// "*" stands for any run of characters without "/", matched leftmost without backtracking.
bool structure_glob_match(std::string_view pattern, std::string_view name);
bool structure_entry_present(const std::vector<FolderItem>& items, const StructureEntry& entry);
// Missing required entries, unsatisfied groups, then undeclared items.
std::vector<StructureProblem> validate_structure(const StructureRules& rules, const std::vector<FolderItem>& items);

// The contract a data folder is bound to and the assets its values reference through
// reference-typed fields; none when the folder has no readable contract binding.
struct DataContractRefs {
  std::vector<Dep> deps;
  std::vector<UnresolvedDep> unresolved;
};
std::optional<DataContractRefs> data_contract_refs(SceneVfs& vfs, const std::string& folder);

// The reference table of an asset folder: its asset type and the files it misses. None when the
// path is not an asset folder below /vorn/source/ of a known category.
std::optional<RefsFile> compute_asset_folder_refs(SceneVfs& vfs, const std::string& folder);

}  // namespace vorn::vfs
