/*
 * Brings VFS paths to one canonical form and decides from the text alone which part of the tree
 * they name. VfsRoute::parse peels off one segment at a time and returns a kind with the text that
 * remains below it; is_tmp_path builds on that result. It does not normalize, so it expects the
 * /vorn form that normalize_vfs_path produces. The other functions judge names, file contents and
 * library mounts, and none of them touches storage or keeps state.
 */
#include "vorn_vfs/route.hpp"

#include <array>
#include <utility>

#include "json_reader.hpp"
#include "vorn_fs/path.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

// After the general cleanup, an empty path becomes /vorn, @lib/a becomes /vorn/source/libs/@lib/a,
// and source/a becomes /vorn/source/a.
std::string normalize_vfs_path(std::string_view path) {
    const std::string s = fs::normalize_path(path);
    std::string_view r = s;
    if (!r.empty() && r.front() == '/') r.remove_prefix(1);
    if (r.empty()) return "/vorn";
    // The slash in the prefix matters: vornish/a is an ordinary name and ends up below /vorn.
    if (r == "vorn" || starts_with(r, "vorn/")) return "/" + std::string(r);
    if (r.front() == '@') return "/vorn/source/libs/" + std::string(r);
    return "/vorn/" + std::string(r);
}

namespace {

// Splits at the first "/"; the rest is empty when there is none.
std::pair<std::string_view, std::string_view> split_first(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return {text, {}};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

// The array size must follow the number of rows: with fewer rows than the size, the remaining ones
// would hold an empty name. STATE is missing because parse handles it separately.
constexpr std::array<std::pair<std::string_view, VfsRouteKind>, 21> kRuntimeViews{{
    {"layers", VfsRouteKind::RuntimeLayers},
    {"lighting", VfsRouteKind::RuntimeLighting},
    {"sky", VfsRouteKind::RuntimeSky},
    {"render_surfaces", VfsRouteKind::RuntimeRenderSurfaces},
    {"generated_meshes", VfsRouteKind::RuntimeGeneratedMeshes},
    {"generated_materials", VfsRouteKind::RuntimeGeneratedMaterials},
    {"generated_features", VfsRouteKind::RuntimeGeneratedFeatures},
    {"assets", VfsRouteKind::RuntimeAssets},
    {"logs", VfsRouteKind::RuntimeLogs},
    {"profiler", VfsRouteKind::RuntimeProfiler},
    {"sync", VfsRouteKind::RuntimeSync},
    {"cameras", VfsRouteKind::RuntimeCameras},
    {"physics", VfsRouteKind::RuntimePhysics},
    {"active_audio", VfsRouteKind::RuntimeActiveAudio},
    {"fx", VfsRouteKind::RuntimeFx},
    {"tasks", VfsRouteKind::RuntimeTasks},
    {"players", VfsRouteKind::RuntimePlayers},
    {"recordings", VfsRouteKind::RuntimeRecordings},
    {"jobs", VfsRouteKind::RuntimeJobs},
    {"ui", VfsRouteKind::RuntimeUi},
    {"events", VfsRouteKind::RuntimeEvents},
}};

}  // namespace

// An area without anything below it gets its own kind, so /vorn/source is Source while
// /vorn/source/a.luau is SourceFile with a.luau. A name not known at its level becomes Other with
// an empty remainder.
VfsRoute VfsRoute::parse(std::string_view path) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return {VfsRouteKind::Root, {}};
    auto [head, rest] = split_first(path);
    if (head != "vorn") return {VfsRouteKind::Other, {}};
    if (rest.empty()) return {VfsRouteKind::Top, {}};
    auto [area, sub] = split_first(rest);
    if (area == "source") {
        if (sub.empty()) return {VfsRouteKind::Source, {}};
        auto [first, after] = split_first(sub);
        // The remainder starts at the library name: /vorn/source/libs/@a/b gives SourceLib with
        // @a/b.
        if (first == "libs") return {VfsRouteKind::SourceLib, after};
        return {VfsRouteKind::SourceFile, sub};
    }
    if (area == "runtime") {
        if (sub.empty()) return {VfsRouteKind::Runtime, {}};
        auto [view, after] = split_first(sub);
        if (view == "STATE") {
            // STATE is a leaf, so a path that continues below it does not resolve.
            return {after.empty() ? VfsRouteKind::RuntimeState : VfsRouteKind::Other, {}};
        }
        for (const auto& [name, kind] : kRuntimeViews) {
            if (view == name) return {kind, after};
        }
        return {VfsRouteKind::Other, {}};
    }
    if (area == "docs") {
        if (sub.empty()) return {VfsRouteKind::Docs, {}};
        auto [section, after] = split_first(sub);
        if (section == "api") return {VfsRouteKind::DocsApi, after};
        if (section == "tools") return {VfsRouteKind::DocsTools, after};
        if (section == "components") return {VfsRouteKind::DocsComponents, after};
        return {VfsRouteKind::Other, {}};
    }
    if (area == "README" || area == "README.md") {
        return {sub.empty() ? VfsRouteKind::Readme : VfsRouteKind::Other, {}};
    }
    return {VfsRouteKind::Other, {}};
}

// Matches the tmp folder itself and what lies below it; a sibling such as tmpfile does not match.
bool is_tmp_path(std::string_view path) {
    const VfsRoute route = VfsRoute::parse(path);
    return route.kind == VfsRouteKind::SourceFile &&
           (route.remainder == "tmp" || starts_with(route.remainder, "tmp/"));
}

// The forms with a slash also catch paths below a folder whose name ends in one of the suffixes.
bool is_managed_sidecar_path(std::string_view path) {
    return ends_with(path, ".meta") || ends_with(path, ".refs") ||
           path.find(".meta/") != std::string_view::npos ||
           path.find(".refs/") != std::string_view::npos;
}

bool is_visible_entry_name(std::string_view name) {
    return !is_managed_sidecar_path(name);
}

std::vector<std::string> meta_sidecar_stems(const std::vector<std::string>& names) {
    std::vector<std::string> stems;
    for (const auto& name : names) {
        // The suffix has 5 characters, so a.module.meta yields a.module and a bare .meta, which
        // has no stem, yields nothing.
        if (ends_with(name, ".meta") && name.size() > 5)
            stems.push_back(name.substr(0, name.size() - 5));
    }
    return stems;
}

// The name decides where it can; content is examined for names without a dot, and nullopt means no
// known kind.
std::optional<SourceFileKind> classify_source_file(std::string_view name,
                                                   std::string_view content) {
    // Has to precede the dot test below, which would turn this name away.
    if (name == ".world_settings") return SourceFileKind::WorldSettings;
    if (ends_with(name, ".luau") || ends_with(name, ".lua")) return SourceFileKind::Luau;
    if (ends_with(name, ".yaml") || ends_with(name, ".yml")) return SourceFileKind::Yaml;
    if (ends_with(name, ".json")) return SourceFileKind::Json;
    if (ends_with(name, ".wgsl") || ends_with(name, ".wesl")) return SourceFileKind::Shader;
    if (name.find('.') != std::string_view::npos) return std::nullopt;
    const auto first = content.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return std::nullopt;
    // Only an object or array counts as JSON here. A file holding just 42 is valid JSON too but
    // could equally be plain text, and this test also spares most other files the full parse.
    if (content[first] != '{' && content[first] != '[') return std::nullopt;
    if (!detail::is_single_json_document(content)) return std::nullopt;
    return SourceFileKind::Json;
}

// Gives a source path its key and the owner of its content. Below the libs prefix, @builtin/ui/a
// gets the key @builtin/ui/a and library @builtin; if ui/ is an excluded prefix, the key stays but
// the owner becomes ExcludedBuiltin and the library is cleared.
LibraryPathKey lib_mount_for_path(std::string_view path,
                                  const std::vector<std::string>& excluded_builtin_prefixes) {
    LibraryPathKey out;
    if (starts_with(path, kLibsPrefix)) {
        std::string_view after = path.substr(kLibsPrefix.size());
        const auto slash = after.find('/');
        if (slash != std::string_view::npos) {
            std::string_view name = after.substr(0, slash);
            std::string_view sub = after.substr(slash + 1);
            out.key = std::string(name) + "/" + std::string(sub);
            out.owner = LibraryPathKey::Owner::Library;
            out.library = std::string(name);
            if (name == "@builtin") {
                for (const auto& prefix : excluded_builtin_prefixes) {
                    if (starts_with(sub, prefix)) {
                        out.owner = LibraryPathKey::Owner::ExcludedBuiltin;
                        out.library.clear();
                        break;
                    }
                }
            }
            return out;
        }
    }
    // Reached by ordinary source files and by a libs path with no slash after the library name. A
    // path outside the source tree leaves the key empty.
    if (starts_with(path, kSourcePrefix)) out.key = std::string(path.substr(kSourcePrefix.size()));
    return out;
}

// Replaces each slash and nothing else, so a/b.luau becomes a::b.luau with its extension kept.
std::string path_to_module_key(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '/') {
            out += "::";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace vorn::vfs
