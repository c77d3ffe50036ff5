/*
 * Finds the per-user data folder from environment variables and fills it with the folders and
 * config file the engine expects. `resolve_data_dirs` only computes paths; `provision_data_root`
 * takes its result and touches the disk, going through `ensure_data_dir` for each folder. Whatever
 * already exists is kept as it is, so running it at every start is harmless to the user's edits.
 */
#include "vorn_installer/data_root.hpp"

#include <vorn_log/log.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vorn::installer {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::string join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}
}  // namespace

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::string default_config_toml() {
    return "# Vorn engine user config. See https://vorn.dev/docs/config for the supported keys.\n";
}

std::optional<DataDirs> resolve_data_dirs(const EnvLookup& env) {
    DataDirs dirs;
    if (auto explicit_root = non_empty(env, "VORN_DATA_DIR")) {
        dirs.data_root = *explicit_root;
    } else {
        // Both per-user folders must be known, as for the roaming and local folders elsewhere.
        auto home = non_empty(env, "HOME");
        auto config_home = non_empty(env, "XDG_CONFIG_HOME");
        auto data_home = non_empty(env, "XDG_DATA_HOME");
        // HOME alone satisfies both checks. Without it, XDG_CONFIG_HOME by itself still gives
        // nothing, since XDG_DATA_HOME has to be set too.
        if (!config_home && !home) return std::nullopt;
        if (!data_home && !home) return std::nullopt;
        fs::path config = config_home ? fs::path(*config_home) : fs::path(*home) / ".config";
        dirs.data_root = config / "vorn" / "Vorn" / "data";
    }
    if (auto blob_cache = non_empty(env, "VORN_BLOB_CACHE_DIR")) dirs.blob_cache_dir = *blob_cache;
    return dirs;
}

std::error_code ensure_data_dir(const fs::path& path, const std::string& label,
                                std::vector<std::string>& created) {
    // `symlink_status` looks at the link itself, so a link whose target is missing counts as
    // present and is left alone.
    std::error_code error;
    // Anything standing at the path (even a file) counts as present.
    if (fs::exists(fs::symlink_status(path, error))) return {};
    error.clear();
    fs::create_directories(path, error);
    if (error) return error;
    if (!label.empty()) created.push_back(label);
    return {};
}

ProvisionedDataRoot provision_data_root(const DataDirs& dirs) {
    ProvisionedDataRoot result{dirs.data_root, dirs.blob_cache_dir, {}};
    // Folders made before the failure stay on disk, but the list is emptied, so a failed run
    // reports nothing as created. The next run finds those folders present and does not list them
    // either.
    auto fail = [&](const std::error_code& error) {
        VORN_WARN("[installer] could not provision {}: {}", dirs.data_root.string(),
                  error.message());
        result.created.clear();
        return result;
    };
    // The empty label keeps the root itself out of `created`.
    if (auto error = ensure_data_dir(dirs.data_root, "", result.created)) return fail(error);
    // A separate cache folder is only passed on in the result; it is not created here.
    if (!dirs.blob_cache_dir)
        if (auto error =
                ensure_data_dir(dirs.data_root / "blob_cache", "blob_cache", result.created))
            return fail(error);
    if (auto error = ensure_data_dir(dirs.data_root / "worlds", "worlds", result.created))
        return fail(error);
    if (auto error = ensure_data_dir(dirs.data_root / "logs", "logs", result.created))
        return fail(error);
    fs::path config = dirs.data_root / "config.toml";
    std::error_code probe;
    if (!fs::exists(fs::symlink_status(config, probe))) {
        std::FILE* out = std::fopen(config.c_str(), "wb");
        if (out == nullptr) return fail(std::error_code(errno, std::generic_category()));
        std::string text = default_config_toml();
        bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        // Buffered bytes may be written only at the close, so its result counts as much as that of
        // `fwrite`. It also runs after a short write, which keeps the handle from leaking.
        int close_error = std::fclose(out);
        if (!written || close_error != 0) return fail(std::make_error_code(std::errc::io_error));
        result.created.push_back("config.toml");
    }
    if (!result.created.empty())
        VORN_INFO("[installer] provisioned data root at {} (created: {})", dirs.data_root.string(),
                  join(result.created, ", "));
    return result;
}

}  // namespace vorn::installer
