// The engine lints that judge where a library file sits: typed folders and their conventional
// files. They read the path alone; three ask the host whether a sibling file exists.

#include "lint_internal.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vorn::lsp::lint_detail {

namespace {

namespace fs = std::filesystem;

// Keeps everything before the last dot, so `a.b.luau` gives `a.b`. With no dot, `rfind` returns
// `npos` and `substr` yields the whole name. The result is a view into the caller's text.
std::string_view stem_of(std::string_view name) {
    return name.substr(0, name.rfind('.'));
}

std::string_view extension_of(std::string_view name) {
    // A name without a dot and a name ending in one both give an empty extension.
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// An empty result means "not a typed folder" to the callers. `.scene` and `.toolbox` folders also
// come back empty, so the README and init rules pass over them.
std::string_view folder_kind(std::string_view folder) {
    if (ends_with(folder, ".module")) return "module";
    if (ends_with(folder, ".component")) return "component";
    if (ends_with(folder, ".tool")) return "tool";
    return {};
}

// `dirs` runs from outer to inner, so the last entry directly holds the file. With no directories
// the empty string makes `folder_kind` empty too, which ends the calling rule.
std::string parent_folder(const LibraryPathParts& parts) {
    return parts.dirs.empty() ? std::string() : parts.dirs.back();
}

// An entry that cannot be queried counts as missing.
bool exists_beside(const fs::path& folder, std::string_view name) {
    // The `error_code` overload keeps a failed query from throwing out of the lint.
    std::error_code ec;
    return fs::exists(folder / std::string(name), ec) && !ec;
}

// The host folder that holds the file a library path stands for.
std::optional<fs::path> host_folder_of(std::string_view path) {
    const std::optional<std::string> host = source_tree_path(path);
    if (!host) return std::nullopt;
    fs::path folder = fs::path(*host).parent_path();
    // A bare file name has an empty parent; joining a sibling name to that would probe the current
    // working directory.
    if (folder.empty()) return std::nullopt;
    return folder;
}

Findings at_file_start(std::string_view code, Severity severity, std::string message) {
    Findings out;
    out.push_back(lint_finding(code, severity, 1, 0, std::move(message)));
    return out;
}

}  // namespace

Findings rule_loose_library_file(std::string_view path, std::string_view) {
    const std::optional<LibraryPathParts> parts = library_path_parts(path);
    if (!parts) return {};
    const std::string_view file = parts->file;
    const std::string_view ext = extension_of(file);
    if (ext != "luau" && ext != "json") return {};
    // A file directly under the kind has no directory to name, so the kind stands in. For
    // `foo.luau` under `modules`, the message names `modules` and suggests `foo.module/init.luau`.
    const std::string folder = parts->dirs.empty() ? parts->kind : parts->dirs.back();
    // Only the immediate folder counts: `init.luau` in `a.module/sub` is reported, because `sub`
    // has no typed suffix.
    const bool in_place =
        (file == "init.luau" && !folder_kind(folder).empty()) ||
        ((file == "entrypoint.luau" || file == "scene.json") && ends_with(folder, ".scene")) ||
        (file == "_shared.luau" && ends_with(folder, ".toolbox")) ||
        (file == "prelude.luau" && parts->kind == "modules" && parts->dirs.empty());
    if (in_place) return {};
    return at_file_start(
        "engine-loose-library-file", Severity::Warning,
        "`" + std::string(file) + "` is a loose file inside `" + folder +
            "` — library files must live in typed folders (`.module`, `.component`, `.tool`, "
            "`.scene`, `.toolbox`) with the conventional filename. Wrap this file in `" +
            std::string(stem_of(file)) +
            ".module/init.luau` or move it next to an existing `init.luau`.");
}

Findings rule_missing_folder_readme(std::string_view path, std::string_view) {
    const std::optional<LibraryPathParts> parts = library_path_parts(path);
    // Reporting on `init.luau` alone gives one finding per folder instead of one for each file in
    // it.
    if (!parts || parts->file != "init.luau") return {};
    const std::string folder = parent_folder(*parts);
    const std::string_view kind = folder_kind(folder);
    if (kind.empty()) return {};
    const std::optional<fs::path> host = host_folder_of(path);
    // Without a host folder the README's absence cannot be established, so the rule stays silent.
    if (!host || exists_beside(*host, "README.md")) return {};
    return at_file_start("engine-missing-folder-readme", Severity::Warning,
                         "`" + folder + "` is missing `README.md`. Every " + std::string(kind) +
                             " in src/lua/lib must ship a README describing its surface and at "
                             "least one example.");
}

Findings rule_missing_scene_entrypoint(std::string_view path, std::string_view) {
    const std::optional<LibraryPathParts> parts = library_path_parts(path);
    if (!parts || parts->file == "entrypoint.luau") return {};
    // Finds the outermost scene folder at any depth above the file, not just its direct parent.
    const auto scene = std::find_if(parts->dirs.begin(), parts->dirs.end(),
                                    [](const std::string& d) { return ends_with(d, ".scene"); });
    if (scene == parts->dirs.end()) return {};
    // The slashes on both sides make the match a whole path component, so `x.scene` is not found
    // inside `my-x.scene`.
    const std::size_t at = path.find("/" + *scene + "/");
    if (at == std::string_view::npos) return {};
    // Cuts the path just after the scene's name. In `a/x.scene/sub/b.luau` the match is at 1, and
    // 1 + 1 + 7 keeps nine bytes, `a/x.scene`.
    const std::string folder = std::string(path.substr(0, at + 1 + scene->size()));
    // The appended file name is only a leaf for `host_folder_of` to strip, so the lookup happens
    // in the scene folder even when the linted file lies deeper.
    const std::optional<fs::path> host = host_folder_of(folder + "/init.luau");
    if (!host || exists_beside(*host, "entrypoint.luau")) return {};
    return at_file_start("engine-missing-scene-entrypoint", Severity::Error,
                         "`" + *scene +
                             "` is missing `entrypoint.luau` — the scene loader looks for that "
                             "exact filename and the scene won't load at runtime without it.");
}

Findings rule_missing_typed_folder_init(std::string_view path, std::string_view) {
    const std::optional<LibraryPathParts> parts = library_path_parts(path);
    // The missing file cannot report itself, so its siblings do: each linted file directly in the
    // folder yields its own finding.
    if (!parts || parts->file == "init.luau") return {};
    const std::string folder = parent_folder(*parts);
    const std::string_view kind = folder_kind(folder);
    if (kind.empty()) return {};
    const std::optional<fs::path> host = host_folder_of(path);
    if (!host || exists_beside(*host, "init.luau")) return {};
    // The required name is the folder without its type suffix: `net.module` gives
    // `require("net")`.
    return at_file_start("engine-missing-typed-folder-init", Severity::Error,
                         "`" + folder + "` is missing `init.luau` — every " + std::string(kind) +
                             " folder must have one or `require(\"" + std::string(stem_of(folder)) +
                             "\")` will fail at runtime.");
}

Findings rule_toolbox_child_not_module(std::string_view path, std::string_view) {
    const std::optional<LibraryPathParts> parts = library_path_parts(path);
    if (!parts) return {};
    const std::vector<std::string>& dirs = parts->dirs;
    // Writing the bound as `i + 1 < size` avoids unsigned wraparound when there are no
    // directories, and leaves files placed directly in a toolbox unjudged.
    for (std::size_t i = 0; i + 1 < dirs.size(); ++i) {
        if (!ends_with(dirs[i], ".toolbox")) continue;
        const std::string& child = dirs[i + 1];
        if (ends_with(child, ".tool") || ends_with(child, ".module")) continue;
        // Returns at the outermost offending pair, so a path gets at most one finding.
        return at_file_start("engine-toolbox-child-not-module", Severity::Warning,
                             "`" + child + "` is a direct child of toolbox `" + dirs[i] +
                                 "` but isn't a `.tool` or `.module` folder. Toolboxes are "
                                 "namespace bundles — every child must be one of those two "
                                 "types.");
    }
    return {};
}

}  // namespace vorn::lsp::lint_detail
