#pragma once
// The builtin library load: from the compiled-in manifest and tables, the source map, the
// module sources, the tool modules, the binary leaves, the library index, the require
// aliases and the component definitions that the world registers as script types.

#include "vorn_engine/engine_helpers.hpp"

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn::engine {

struct LibraryRefText {
    std::string_view name;
    std::string_view text;
};
struct LibraryBinaryLeaf {
    std::string_view name;
    std::string_view path;
};

struct LibraryBinaryDigest {
    std::string_view path;
    std::string_view sha256;  // lower-case hex
};
struct LibraryCoreBinary {
    std::string_view path;
    std::string_view bytes;
};

// The compiled-in library: its world.json manifest and its tables. Binary leaves carry their
// digests (sorted by path); only the core leaves carry their bytes.
struct CompiledLibrary {
    std::string_view manifest;
    std::span<const LibraryRefText> ref_texts;
    std::span<const LibraryBinaryLeaf> binary_leaves;
    std::span<const LibraryBinaryDigest> binary_digests{};
    std::span<const LibraryCoreBinary> core_binaries{};
};

struct LibraryBinaryEntry {
    std::string key;
    std::string path;  // where the bytes are read from: the leaf table's path, else `file`
    std::string kind;
    std::string file;  // library-relative, as the manifest gives it
};

struct LoadedLibrary {
    std::string name = "unknown";
    std::string label = "@builtin";
    std::vector<LibraryTextEntry> texts;
    std::vector<LibraryBinaryEntry> binaries;
    std::vector<LibraryAlias> aliases;
    // The name each file's path gives ("@builtin::components.health.component"), for files
    // whose key (their asset identity) differs from it: the library's text and leaf tables
    // answer under both names, and the module sources under this one.
    std::vector<LibraryAlias> path_keys;
};

// "._canonical.no_player" -> "@builtin::_canonical.no_player".
std::string library_reference_name(std::string_view path);
// Without ".luau", ".lua", ... when the name ends with a known extension.
std::string strip_known_extension(std::string_view name);

// Reads the manifest into entries; the error text when it cannot be read.
std::variant<LoadedLibrary, std::string> read_library_manifest(const CompiledLibrary& library);

// What publishing a library registered, for the caller's own report.
struct LibraryPublication {
    std::vector<LibraryComponentDefinition> components;
    std::size_t doc_modules = 0;  // modules whose documentation was registered
    std::size_t doc_methods = 0;
    std::size_t aliases = 0;  // require aliases that resolved
};
// Registers the library's texts, module sources, tool modules, binary leaves, index, aliases
// and module documentation in the process-wide tables.
LibraryPublication publish_loaded_library(const LoadedLibrary& loaded);

// The whole load step: reads the manifest, publishes what it holds and returns the
// component definitions. A manifest that cannot be read is logged and yields none.
std::vector<LibraryComponentDefinition> load_builtin_library(const CompiledLibrary& library);
// The same over a manifest already read (a world reads its library once for every step).
std::vector<LibraryComponentDefinition> load_builtin_library(
    const std::variant<LoadedLibrary, std::string>& read);

}  // namespace vorn::engine
