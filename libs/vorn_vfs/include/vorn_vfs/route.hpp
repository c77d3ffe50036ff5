#pragma once
// Paths of the scene VFS: the one canonical absolute form, the classification of a canonical
// path into the area it addresses, and the small name rules shared by reads and writes.
// Everything here is pure: strings in, strings out, no VFS state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vfs {

// The canonical absolute form: always under "/vorn", never ending in "/", never holding
// "//", "." or ".." segments. Leading blanks are kept: nothing is trimmed.
std::string normalize_vfs_path(std::string_view path);

// The area a path addresses, in the fixed enumeration order.
enum class VfsRouteKind : std::uint8_t {
    Root,
    Top,
    Source,
    SourceFile,
    SourceLib,
    Runtime,
    RuntimeState,
    RuntimeLayers,
    RuntimeLighting,
    RuntimeSky,
    RuntimeRenderSurfaces,
    RuntimeGeneratedMeshes,
    RuntimeGeneratedMaterials,
    RuntimeGeneratedFeatures,
    RuntimeAssets,
    RuntimeLogs,
    RuntimeProfiler,
    RuntimeSync,
    RuntimeCameras,
    RuntimePhysics,
    RuntimeActiveAudio,
    RuntimeFx,
    RuntimeTasks,
    RuntimePlayers,
    RuntimeRecordings,
    RuntimeJobs,
    RuntimeUi,
    RuntimeEvents,
    Docs,
    DocsApi,
    DocsTools,
    DocsComponents,
    Readme,
    Other,
};

struct VfsRoute {
    VfsRouteKind kind = VfsRouteKind::Other;
    std::string_view remainder;  // borrows from the parsed string; empty for kinds without one

    // Never fails: unrecognised forms are Other.
    static VfsRoute parse(std::string_view path);
};

// The canonical path is below "/vorn/source/tmp" (or is it).
bool is_tmp_path(std::string_view path);
// Ends with ".meta" or ".refs", or holds ".meta/" or ".refs/": an engine-managed side file.
bool is_managed_sidecar_path(std::string_view path);
// Directory-listing filter: false for side-file names.
bool is_visible_entry_name(std::string_view name);
// For names ending in ".meta" with a non-empty stem: the stem. Others are skipped.
std::vector<std::string> meta_sidecar_stems(const std::vector<std::string>& names);

// The class of a source file for reference scanning and read-time rewriting.
enum class SourceFileKind : std::uint8_t {
    Luau = 0,
    Yaml = 1,
    Json = 2,
    Shader = 3,
    WorldSettings = 4
};
std::optional<SourceFileKind> classify_source_file(std::string_view file_name,
                                                   std::string_view content);

// Library mount of a path below "/vorn/source/libs/".
struct LibraryPathKey {
    enum class Owner : std::uint8_t { NotLibrary, ExcludedBuiltin, Library };
    std::optional<std::string> key;
    Owner owner = Owner::NotLibrary;
    std::string library;  // the library name (with "@") when owner is Library
};
LibraryPathKey lib_mount_for_path(std::string_view path,
                                  const std::vector<std::string>& excluded_builtin_prefixes);

// Every "/" replaced by "::".
std::string path_to_module_key(std::string_view path);

inline constexpr std::string_view kSourcePrefix = "/vorn/source/";
inline constexpr std::string_view kLibsPrefix = "/vorn/source/libs/";
inline constexpr std::string_view kBuiltinPrefix = "/vorn/source/libs/@builtin/";
inline constexpr std::string_view kWorldSettingsPath = "/vorn/source/.world_settings";

}  // namespace vorn::vfs
