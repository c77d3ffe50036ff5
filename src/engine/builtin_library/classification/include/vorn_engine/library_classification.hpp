#pragma once
// The classification of a library folder's files into library entries: which files belong to
// the library, the logical name and manifest type of each, and which of them carry text.
// The compiled-in library (classified at build time) and the development library (classified
// at start-up) both go through here.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

// The binary leaves compiled into the engine whole, in this order; every other binary leaf
// travels as its digest only and is fetched by it.
inline constexpr std::array<std::string_view, 14> kLibraryCoreBinaries = {
    "assetTypes/mesh.assetType/template/data.vmsh",
    "assetTypes/texture.assetType/template/data.vtex",
    "meshes/capsule.mesh/data.vmsh",
    "meshes/cone.mesh/data.vmsh",
    "meshes/cube.mesh/data.vmsh",
    "meshes/cylinder.mesh/data.vmsh",
    "meshes/error3d.mesh/data.vmsh",
    "meshes/ground_hex.mesh/data.vmsh",
    "meshes/ground_quad.mesh/data.vmsh",
    "meshes/octahedron.mesh/data.vmsh",
    "meshes/plane.mesh/data.vmsh",
    "meshes/rounded_box.mesh/data.vmsh",
    "meshes/sphere.mesh/data.vmsh",
    "meshes/torus.mesh/data.vmsh"};

// Printable ASCII as it is; every other byte (and the backslash) as \xNN.
std::string escaped_file_name(std::string_view name);

// "wgsl" for "shaders/tint.wgsl"; the whole name when it has no dot.
std::string library_file_extension(std::string_view file);
// The asset classification's text extensions: the library carries these files as text, the
// rest as binary leaves.
bool is_library_text_extension(std::string_view extension);
const std::vector<std::string>& library_text_extensions();
// Whether the walk leaves a file of this name out: dot-files and ".meta" sidecars.
bool is_skipped_library_file_name(std::string_view name);

// `path` relative to `root` with forward slashes; `path` itself (slashes turned) when it does
// not lie under `root`.
std::string library_relative_path(const std::filesystem::path& root,
                                  const std::filesystem::path& path);

struct LibraryWalk {
    std::vector<std::string> files;    // library-relative, forward slashes, sorted
    std::string error;                 // the first folder that could not be read, or empty
    std::vector<std::string> skipped;  // entries left out for a name that is not UTF-8, escaped
    std::vector<std::string> outside;  // symbolic links left out for leaving the folder, escaped
};
// Every library file under `root`. Dot-folders are not entered; a folder that cannot be read
// is skipped and reported in `error`; a file or folder whose name is not UTF-8 is left out
// and listed in `skipped`. A symbolic link is followed only to a file inside `root`: one that
// leads out of it (or nowhere) is listed in `outside`, and a link to a folder is not entered
// (what it holds inside `root` is walked where it lies). A missing root gives no files.
LibraryWalk walk_library_files(const std::filesystem::path& root);

struct ClassifiedLibraryFile {
    std::string path;  // dotted logical path with its leading dot: ".core.math"
    std::string file;  // library-relative file
    std::string type;  // manifest type: "luau", "script", "component", "shader", or the extension
    // reference name: "@builtin::" and the asset identity ("@builtin::components.health")
    std::string name;
    bool text = false;
    bool script = false;
    // The first text file under its reference name owns the name's text row.
    bool owns_text_row = false;
};
// The dotted name a library file's path gives, which libraries used before they named files
// by identity: "components.health.component" for "components/health.component/init.luau",
// "core.math" for "core/math.luau".
std::string path_library_stem(std::string_view file);

// The entries of `files` (library-relative) in manifest order.
std::vector<ClassifiedLibraryFile> classify_library_files(const std::vector<std::string>& files);

// The world.json manifest of the library that the loader reads back.
std::string library_manifest_json(const std::vector<ClassifiedLibraryFile>& entries);

}  // namespace vorn::engine
