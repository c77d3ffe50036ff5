#pragma once
// The generated text a read of an asset folder returns: who the asset is, what it holds, what it
// exposes, its README and the README of its type. Also the small readers and section writers
// it is made of. Nothing here fails; a missing piece only removes a line or a section.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_fs/file_system.hpp"

namespace vorn::vfs {

class SceneVfs;

// One file of an asset folder, in listing order.
struct FolderFile {
    std::string name;
    fs::Bytes bytes;
};

struct ModuleFunction {
    std::string name;
    std::string signature;
    std::string description;
};

// (name, text) of the first candidate, in candidate order, naming a UTF-8 entry.
std::optional<std::pair<std::string, std::string>> first_text_file(
    const std::vector<FolderFile>& files, const std::vector<std::string>& candidates);
std::optional<std::string> folder_file_text(const std::vector<FolderFile>& files,
                                            std::string_view name);
// The non-empty value of the first "key:" line, unquoted.
std::optional<std::string> line_value(std::string_view text, std::string_view key);
// Names not excluded (nor below an excluded name), and no ".lua" shadowed by a ".luau" twin.
std::vector<std::string> visible_file_names(const std::vector<FolderFile>& files,
                                            const std::vector<std::string>& excluded);
// "exposes:" with the documented functions of the folder's init module's export tables.
std::optional<std::string> module_functions_section(const std::vector<FolderFile>& files);
// "exposes:" with the body of a primary file.
std::optional<std::string> primary_body_section(const std::vector<FolderFile>& files,
                                                std::string_view file_name);

// The summary of the asset folder at a canonical path; none when the path is not one.
std::optional<fs::Bytes> asset_folder_summary(SceneVfs& vfs, const std::string& path);

}  // namespace vorn::vfs
