#include "vorn_engine/asset_bytes.hpp"

#include "public_content.hpp"
#include "vorn_engine/asset_sources.hpp"

#include <vorn_fs/file_system.hpp>
#include <vorn_log/data_dir.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace vorn::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLibraryPrefix = "@builtin::";
constexpr std::string_view kSourceLibraryPrefix = "/source/libs/@builtin/";
constexpr const char* kLibrarySourceDir = "src/lua/lib";

// Both separators count: a path written on another system must not climb here either.
bool has_parent_component(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool is_absolute_anywhere(std::string_view path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

fs::path under(const AssetByteSources& sources, const fs::path& path) {
    if (path.is_absolute() || sources.working_directory.empty()) return path;
    return sources.working_directory / path;
}

Result<AssetBytes> read_file(const fs::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return make_error(std::system_category().message(errno));
    AssetBytes bytes;
    unsigned char chunk[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    if (std::ferror(file.get())) return make_error(std::system_category().message(EIO));
    return bytes;
}

Result<AssetBytes> read_or(const fs::path& path, const std::string& prefix) {
    auto bytes = read_file(path);
    if (!bytes) return make_error(prefix + path.string() + ": " + bytes.error());
    return bytes;
}

// The URL as the messages name it is `shown`; `tried_local` marks a development-server fetch.
Result<AssetBytes> fetch(const std::string& url, const std::string& shown,
                         const std::optional<std::string>& tried_local) {
    auto answer = http_get(url);
    if (!answer) {
        if (tried_local)
            return make_error("Failed to fetch " + shown + " (tried local path " + *tried_local +
                              " and HTTP): " + answer.error());
        return make_error("Failed to fetch " + shown + ": " + answer.error());
    }
    const std::string where = tried_local ? url : shown;
    if (answer->status < 200 || answer->status > 299)
        return make_error("HTTP error " + std::to_string(answer->status) + " fetching " + where +
                          ": " + answer->reason);
    if (answer->body_error)
        return make_error("Failed to read response body from " + where + ": " +
                          *answer->body_error);
    return std::move(answer->body);
}

Result<AssetBytes> load_library_asset(const std::string& name, const AssetByteSources& sources) {
    if (auto bytes = read_builtin_binary(name)) return std::move(*bytes);
    if (auto text = builtin_library_source(name)) return AssetBytes(text->begin(), text->end());
    auto relative = builtin_binary_leaf(name);
    if (!relative)
        return make_error("Library asset '" + name + "' not found in cache or path registry");
    std::string tried;
    const fs::path data =
        sources.data_directory.empty() ? vorn::log::executable_data_dir() : sources.data_directory;
    for (const fs::path& dir : asset_directories(data)) {
        const fs::path joined = dir / *relative;
        if (path_exists(under(sources, joined))) {
            auto bytes = read_file(under(sources, joined));
            if (!bytes)
                return make_error("Failed to read library asset " + joined.string() + ": " +
                                  bytes.error());
            insert_builtin_binary_overlay(name, *bytes);
            return bytes;
        }
        if (!tried.empty()) tried += ", ";
        tried += dir.string();
    }
    return make_error("Library asset '" + *relative +
                      "' not found in any asset directory (tried: " + tried + ")");
}

}  // namespace

std::vector<fs::path> asset_directories(const fs::path& data_directory) {
    std::vector<fs::path> dirs;
    if (const char* root = std::getenv("VORN_ASSET_ROOT"); root && vorn::fs::is_valid_utf8(root))
        dirs.emplace_back(root);
    dirs.emplace_back(kLibrarySourceDir);
    dirs.emplace_back(data_directory / "lib");
    return dirs;
}

bool path_exists(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status);
}

bool is_canonical_guid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

Result<AssetBytes> load_asset_bytes(const std::string& path, const AssetByteSources& sources) {
    if (path.rfind(kLibraryPrefix, 0) == 0) return load_library_asset(path, sources);

    if (is_canonical_guid(path) && sources.read_asset_by_guid)
        if (auto bytes = sources.read_asset_by_guid(path)) return std::move(*bytes);

    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0)
        return fetch(path, path, std::nullopt);

    if (path.rfind(kSourceLibraryPrefix, 0) == 0) {
        const std::string rest = path.substr(kSourceLibraryPrefix.size());
        if (!is_absolute_anywhere(rest) && !has_parent_component(rest)) {
            const fs::path joined = fs::path(kLibrarySourceDir) / rest;
            if (path_exists(under(sources, joined))) {
                auto bytes = read_file(under(sources, joined));
                if (!bytes)
                    return make_error("Failed to read " + joined.string() + ": " + bytes.error());
                return bytes;
            }
        }
    }

    if (sources.read_asset_path)
        if (auto bytes = sources.read_asset_path(path)) return std::move(*bytes);

    // Only files below the working directory are read from the disk.
    const fs::path local = under(sources, path);
    if (!is_absolute_anywhere(path) && !has_parent_component(path) && path_exists(local))
        return read_or(local, "Failed to read ");

    return fetch(sources.dev_server + path, path, local.string());
}

}  // namespace vorn::engine
