#pragma once
// The data root: per-user runtime data (blob cache, worlds, logs, config.toml). Resolved and
// provisioned at every start; later readers resolve it again the same way.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vorn::installer {

struct DataDirs {
    std::filesystem::path data_root;
    std::optional<std::filesystem::path> blob_cache_dir;  // replaces data_root/blob_cache
};

struct ProvisionedDataRoot {
    std::filesystem::path data_root;
    std::optional<std::filesystem::path> blob_cache_dir;
    std::vector<std::string> created;  // "blob_cache", "worlds", "logs", "config.toml"
};

// How the environment is read; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// VORN_DATA_DIR when set and not empty, else <config home>/vorn/Vorn/data where the config
// home is $XDG_CONFIG_HOME or ~/.config. Nothing when no per-user folder can be determined.
std::optional<DataDirs> resolve_data_dirs(const EnvLookup& env = process_env());

// Creates the folder (and parents) when nothing exists at the path; appends the label to
// `created` when it did and the label is not empty.
std::error_code ensure_data_dir(const std::filesystem::path& path, const std::string& label,
                                std::vector<std::string>& created);

// Creates the layout, writes the default config.toml when missing and logs what it created
// (or a WARN on the first failure).
ProvisionedDataRoot provision_data_root(const DataDirs& dirs);

// The one comment line of a fresh config.toml.
std::string default_config_toml();

}  // namespace vorn::installer
