#pragma once
// The shape an asset type demands of its folders (the `suffix`, `allow_unlisted` and `files`
// keys of its type.yaml), the check of one folder against it, and the reference table of an
// asset folder that records the type it belongs to and the files it misses.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/vfs_types.hpp"

namespace vorn::vfs {

class SceneVfs;

enum class JsonValueType { String, Number, Bool, Array, Object, Null };

struct ContentCheck {
    enum class Kind { NonEmpty, JsonField };
    Kind kind = Kind::NonEmpty;
    std::optional<std::string> message;
    std::string key;                          // JsonField
    bool non_empty = false;                   // JsonField
    std::optional<JsonValueType> value_type;  // JsonField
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
std::vector<StructureProblem> validate_structure(const StructureRules& rules,
                                                 const std::vector<FolderItem>& items);

// Whether the nearest enclosing asset folder (by category suffix) is of a category that does
// not broadcast its sub-assets; such nested assets need no documentation files of their own.
bool in_non_broadcasting_asset(std::string_view asset_path);
// False only for a missing README.md, .metadata or preview.png.
bool keeps_structure_problem(const StructureProblem& problem);
void drop_exempt_structure_problems(std::string_view asset_path,
                                    std::vector<StructureProblem>& problems);
// The missing-file problems as the asset's reference table records them; others are skipped.
std::vector<AssetProblem> structure_problem_to_asset_problem(
    const std::vector<StructureProblem>& problems);
StructureProblem content_constraint_problem(std::string_view entry_path, std::string_view failure);
// The content checks of every declared entry, required list first. `read` answers the bytes of
// an entry path below the asset folder, or nothing when the file is absent or unreadable.
std::vector<StructureProblem> check_structure_contents(
    const StructureRules& rules,
    const std::function<std::optional<Bytes>(const std::string&)>& read);

// The full check of one asset folder against its type's rules, as a script asks for it.
struct AssetValidation {
    bool ok = false;
    std::string type_name;
    bool validated = false;  // whether rules were read
    std::vector<StructureProblem> problems;
};
// The rule file is the one of the asset's resolved type, else the compiled-in type of that name.
AssetValidation validate_asset(SceneVfs& vfs, std::string_view asset_path);

// The contract a data folder is bound to and the assets its values reference through
// reference-typed fields; none when the folder has no readable contract binding.
struct DataContractRefs {
    std::vector<Dep> deps;
    std::vector<UnresolvedDep> unresolved;
};
std::optional<DataContractRefs> data_contract_refs(SceneVfs& vfs, const std::string& folder);

// The dependency on the asset type the folder's name declares, as the live index resolves it
// now; none outside /vorn/source/ or when the type is unknown.
std::optional<Dep> resolve_asset_type_dep(SceneVfs& vfs, const std::string& folder);

// The reference table of an asset folder: its asset type and the files it misses. None when the
// path is not an asset folder below /vorn/source/ of a known category.
std::optional<RefsFile> compute_asset_folder_refs(SceneVfs& vfs, const std::string& folder);

}  // namespace vorn::vfs
