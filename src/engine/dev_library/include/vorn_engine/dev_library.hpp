#pragma once
// The development library loader: with --dev, the @builtin library comes from its source
// folder, so that library sources edited on disk are picked up without a rebuild. The loader
// publishes the same tables as the compiled-in load, plus process-wide cells that the engine
// world and the code-mode tools read in development mode. Every cell is set at most once; a
// later offer leaves the first value.

#include "vorn_engine/engine_helpers.hpp"
#include "vorn_engine/library_classification.hpp"
#include "vorn_engine/library_loader.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

// ---- The load ---------------------------------------------------------------------------

// Loads the library folder (relative paths against the working directory). Failures are
// logged, never raised; a missing folder leaves every table empty. With an underlay, every
// entry of it whose key the folder lacks is published too, the folder's own file winning.
void load_dev_library(const std::string& library_path, const CompiledLibrary* underlay = nullptr);

// ---- What it publishes ------------------------------------------------------------------

// Whether the library came from a source folder; set as the loader's first act.
bool dev_library_mode();
void mark_dev_library_mode();

// The absolute library folder, once the loader ran.
std::optional<std::filesystem::path> dev_library_root();

// One classified library file with its text (absent for binaries and unreadable texts).
struct DevLibraryFile {
    ClassifiedLibraryFile entry;
    std::filesystem::path absolute_path;
    std::optional<std::string> text;
};
std::vector<DevLibraryFile> dev_library_files();
// Reference name ("@builtin::core.math") -> library-relative file.
std::map<std::string, std::string> dev_library_reference_map();

// The text of a library file on disk, named by identity ("@builtin::ui.button") or by library
// path ("@builtin/ui/button.luau"): looked up in the loader's reference map first, else read as
// a path below the folder. Absent outside development mode, for a name that would leave the
// folder and for anything that cannot be read.
std::optional<std::string> read_dev_library_text(std::string_view reference);

// The component definitions the loader collected; empty until an offer is made.
void offer_dev_library_component_definitions(std::vector<LibraryComponentDefinition> definitions);
std::vector<LibraryComponentDefinition> dev_library_component_definitions();

// ---- Code mode: agent toolboxes ---------------------------------------------------------

// Keyed "<toolbox>/<tool>.yaml" (tools) or "<toolbox>/<name>.luau" (companions) -> file.
using ToolboxFiles = std::map<std::string, std::filesystem::path>;

struct LuauToolDefinition {
    std::string name;                     // "<toolbox>/<tool>"
    std::string toolbox_path;             // the toolbox folder, library-relative
    std::string source;                   // the tool's init.luau
    std::optional<std::string> metadata;  // the tool folder's ".metadata" (JSON), when present
};

struct DevCodeModeTables {
    ToolboxFiles tools;
    ToolboxFiles companions;
    std::vector<LuauToolDefinition> luau_tools;  // sorted by name
    std::vector<std::string> hidden_from_search;
    std::optional<std::string> readme;
};
std::optional<DevCodeModeTables> dev_code_mode_tables();

void find_toolboxes(const std::filesystem::path& folder, ToolboxFiles& tools,
                    ToolboxFiles& companions);
void collect_toolbox_entries(const std::string& toolbox,
                             const std::filesystem::path& toolbox_folder, ToolboxFiles& tools,
                             ToolboxFiles& companions);
void find_luau_tool_defs(const std::filesystem::path& folder,
                         const std::filesystem::path& library_root,
                         std::vector<LuauToolDefinition>& out);
void collect_luau_tool_defs(const std::string& toolbox, const std::string& toolbox_path,
                            const std::filesystem::path& toolbox_folder,
                            std::vector<LuauToolDefinition>& out);

}  // namespace vorn::engine
