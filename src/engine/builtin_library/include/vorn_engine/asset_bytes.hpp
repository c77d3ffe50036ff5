#pragma once
// The bytes of one asset as callers name it: a library reference name ("@builtin::..."), an
// asset GUID of the world, an http(s) URL, a file of the library's source folder as the VFS names
// it, a VFS path or a file below the working directory; anything else is asked of the
// development asset server. Runs on loader threads, never on the frame.

#include <result/result.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

using AssetBytes = std::vector<std::uint8_t>;
using AssetReaderHook = std::function<std::optional<AssetBytes>(const std::string&)>;

struct AssetByteSources {
    // The world's answers: the asset with a GUID, and a path, both read through its VFS.
    AssetReaderHook read_asset_by_guid;
    AssetReaderHook read_asset_path;
    // What relative library folders and local files are relative to; the process's working
    // directory when empty.
    std::filesystem::path working_directory;
    // The data folder beside the executable, whose "lib" holds library files shipped with it;
    // found from the executable's location when empty, never from the working directory.
    std::filesystem::path data_directory;
    std::string dev_server = "http://localhost:7500/";
};

// The folders library files are looked for in, in order: $VORN_ASSET_ROOT (when set and valid
// UTF-8), "src/lua/lib", then "lib" in `data_directory` (the data folder beside the executable).
std::vector<std::filesystem::path> asset_directories(const std::filesystem::path& data_directory);
// True when the path's metadata can be read, following links.
bool path_exists(const std::filesystem::path& path);
// Exactly 36 characters, "-" at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere.
bool is_canonical_guid(std::string_view text);

// Tries the sources in order and gives the first bytes, or one message naming what was tried.
Result<AssetBytes> load_asset_bytes(const std::string& path, const AssetByteSources& sources);

}  // namespace vorn::engine
