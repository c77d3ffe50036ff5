#pragma once
// The asset index of a scene VFS: every identity (asset GUID and checksum) landed in the VFS,
// the path it lives at, and the require keys by which scripts and references name it. It is
// kept under the VFS state lock; everything here expects the caller to hold that lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::vfs {

struct AssetRecord {
    std::string checksum;  // SHA-256 hex as registered; may be empty for generated assets
    std::string path;
};

struct PackageRecord {
    std::string id;
    std::string name;   // bare package name
    std::string scope;  // "world", or the library's name ("@kit")
    std::string root;   // the package folder's VFS path
};

struct ContestedPackage {
    std::string origin;
    std::string name;
    std::vector<std::string> first_paths, second_paths;
};

struct Identity {
    std::string guid;
    std::string checksum;
};

struct AssetIndex {
    std::unordered_map<std::string, AssetRecord> by_guid;       // module id -> record
    std::unordered_map<std::string, std::string> guid_by_path;  // path -> module id
    std::unordered_map<std::string, std::string> by_identity;   // require key -> module id
    std::unordered_map<std::string, std::vector<std::string>> typed_by_identity;  // identity claims
    std::unordered_map<std::string, std::vector<std::string>> identities_by_guid;  // keys per guid
    std::unordered_map<std::string, std::vector<std::string>> requested_keys;
    std::unordered_map<std::string, std::vector<std::string>> short_names;
    std::unordered_map<std::string, std::vector<std::string>> packages_by_name;
    std::map<std::string, PackageRecord> packages;     // package id -> record
    std::map<std::string, std::string> package_roots;  // root folder -> package id
    std::vector<ContestedPackage> contested_packages;
    std::uint64_t index_generation = 0;

    // Records the identity of a path and binds its require keys.
    void index_module(const std::string& path, const Identity& identity);
    std::optional<std::string> module_by_path_get(const std::string& path) const;
    // The innermost package whose root is the path or encloses it.
    const PackageRecord* package_for_path(std::string_view path) const;
    void bind_require_key(const std::string& module_id, const std::string& key);
    void unbind_module_keys(const std::string& module_id);
    void register_package_keys(const std::string& path, const std::string& module_id);
    std::optional<std::string> package_require_key(const std::string& path) const;

    // Binds the identity key to the guid; false when it was bound to it already.
    bool bind_identity(const std::string& guid, const std::string& key);
    // Unbinds every identity of the guid; keys rebound to another guid meanwhile stay.
    void forget_guid_identities(const std::string& guid);
    void drop_typed_candidate(const std::string& key, const std::string& guid);
    // Unbinds every identity a package contributed: its owner key and the keys below it.
    void forget_package_identities(const std::string& owner_key);
    // Forgets the asset under every key it can be found by.
    void remove_guid(const std::string& guid);
    void unlink_path_if(const std::string& path, const std::string& guid);
    std::optional<std::string> identity_guid(const std::string& key) const;
};

// "@<library>" for a path inside a library folder, else "world".
std::string library_scope_of_path(std::string_view path);
struct AssetCategory;
// True when the path ends with the folder suffix of one of the categories.
bool path_has_category_suffix(const std::vector<AssetCategory>& categories, std::string_view path);
// True when the path's last segment belongs to no asset category.
bool is_uncategorised_name(std::string_view path);
// The development source file ("src/lua/lib/<part>", from the working folder) of a library path
// "/vorn/source/libs/<library>/<part>"; none for a path outside a library or leaving the folder.
std::optional<std::string> library_source_file(std::string_view path);

// The package name of an identity key: the text after "~" up to the first "."; empty without.
std::string package_name_of_key(std::string_view key);

// True when some segment of the path ends with a category's folder suffix.
bool path_in_asset_folder(std::string_view path);
std::string short_name_of_key(std::string_view key);
std::optional<std::string> tools_alias_key(std::string_view key);
// "~" + name for world packages, scope + "::~" + name for library packages.
std::string package_owner_key(const PackageRecord& package);

// ---- Lookups of module keys ----

struct AmbiguousCandidate {
    std::string guid;
    std::string identity;
    std::string type;
};

struct ModuleLookup {
    enum class Kind { Found, Missing, Ambiguous };
    Kind kind = Kind::Missing;
    std::string guid;  // Found
    std::string name;  // Ambiguous: the key without its leading "@"
    std::vector<AmbiguousCandidate> candidates;
};

ModuleLookup lookup_module_guid(const AssetIndex& index, std::string_view key,
                                std::optional<std::string_view> kind = std::nullopt);
std::optional<std::string> guid_for_identity(const AssetIndex& index, std::string_view key);
std::optional<std::string> typed_candidate_for(const AssetIndex& index, std::string_view key,
                                               std::string_view kind);

}  // namespace vorn::vfs
