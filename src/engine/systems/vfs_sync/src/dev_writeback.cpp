// Development write-back: in development mode an edit of a built-in library file inside the
// engine also lands in the library's source folder, so the next start keeps it.

#include "vorn_engine/apply_vfs_mutations.hpp"
#include "vorn_engine/asset_sources.hpp"

#include "vorn_engine/dev_library.hpp"
#include "vorn_engine/script_modules.hpp"

#include <vorn_fs/file_system.hpp>
#include <vorn_fs/host_path.hpp>
#include <vorn_log/log.hpp>
#include <vorn_vfs/asset_classification.hpp>

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorn::engine {
namespace {

constexpr std::string_view kSlashPrefix = "@builtin/";
constexpr std::string_view kDottedPrefix = "@builtin::";
constexpr std::array<std::string_view, 9> kExtensions = {"luau", "lua", "wgsl", "yaml", "yml",
                                                         "json", "md",  "txt",  "toml"};

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool is_extension(std::string_view segment) {
    for (std::string_view extension : kExtensions)
        if (segment == extension) return true;
    return false;
}

// Files reach the host disk: the path must stay inside the library folder.
bool stays_inside(std::string_view relative) {
    if (relative.empty() || relative.front() == '/' ||
        relative.find('\0') != std::string_view::npos ||
        relative.find('\\') != std::string_view::npos)
        return false;
    for (const std::string& segment : split(relative, '/'))
        if (segment.empty() || segment == "." || segment == "..") return false;
    return true;
}

}  // namespace

DevWriteBackContext process_dev_write_back_context() {
    DevWriteBackContext context;
    context.dev_mode = dev_library_mode();
    context.library_dir = dev_library_root();
    context.file_index = dev_library_reference_map();
    for (const DevLibraryFile& file : dev_library_files()) {
        const ClassifiedLibraryFile& entry = file.entry;
        if (!entry.script || !entry.name.starts_with(kDottedPrefix)) continue;
        const std::size_t dot = entry.file.rfind('.');
        if (dot == std::string::npos) continue;
        context.module_entries.try_emplace(entry.name.substr(kDottedPrefix.size()),
                                           entry.file.substr(dot + 1));
        // The name of the module's path too, which earlier libraries used for it.
        context.module_entries.try_emplace(path_library_stem(entry.file),
                                           entry.file.substr(dot + 1));
    }
    // The in-memory library answers the new text by its library path, as the modules do.
    context.update_sources = [](const std::string& path, const std::string& text) {
        add_builtin_library_sources({{path, text}});
        register_module_sources({{path, text}});
    };
    return context;
}

// The module whose dotted name is the longest that `name` equals or extends by "." segments.
const std::pair<const std::string, std::string>* enclosing_module(
    const std::string& name, const std::map<std::string, std::string>& entries) {
    const std::pair<const std::string, std::string>* best = nullptr;
    for (const auto& entry : entries) {
        const std::string& module = entry.first;
        const bool covers =
            name == module ||
            (name.size() > module.size() && name.starts_with(module) && name[module.size()] == '.');
        if (covers && (best == nullptr || module.size() > best->first.size())) best = &entry;
    }
    return best;
}

Result<std::string> dev_library_relative_path(const std::string& library_path,
                                              const DevWriteBackContext& context) {
    std::string relative;
    if (auto indexed = context.file_index.find(library_path); indexed != context.file_index.end()) {
        relative = indexed->second;
    } else if (library_path.starts_with(kSlashPrefix)) {
        relative = library_path.substr(kSlashPrefix.size());
    } else if (library_path.starts_with(kDottedPrefix)) {
        const std::string name = library_path.substr(kDottedPrefix.size());
        std::vector<std::string> segments = split(name, '.');
        // A name without its extension takes the one its folder's asset kind gives
        // (materials/red -> mat), so the file lands where the library walk finds it again.
        std::string extension = vfs::default_extension_for_identity(name);
        if (segments.size() >= 2 && is_extension(segments.back())) {
            extension = segments.back();
            segments.pop_back();
        } else if (const auto* module = enclosing_module(name, context.module_entries)) {
            // A name below a module's own could be a file inside its folder or a module of
            // its own; guessing would write a file the library never reads back.
            if (module->first != name)
                return make_error("'" + library_path +
                                  "' names no file: it lies below the module '" +
                                  std::string(kDottedPrefix) + module->first + "'");
            extension = module->second;
        }
        for (std::size_t i = 0; i < segments.size(); ++i)
            relative += (i == 0 ? "" : "/") + segments[i];
        relative += "." + extension;
    } else {
        return make_error("the path leaves the library folder");
    }
    if (!stays_inside(relative)) return make_error("the path leaves the library folder");
    return relative;
}

DevWriteBackOutcome apply_dev_write_back(const DevWriteBackContext& context,
                                         const vfs::VfsMutation& mutation) {
    using Kind = DevWriteBackOutcome::Kind;
    const std::string& library_path = mutation.first;
    if (!context.dev_mode ||
        !(library_path.starts_with(kSlashPrefix) || library_path.starts_with(kDottedPrefix)))
        return {};
    if (!context.library_dir) return {Kind::Failed, {}, "dev mode lib path not set"};
    auto relative = dev_library_relative_path(library_path, context);
    if (!relative) return {Kind::Failed, {}, relative.error()};
    // The folder may be a world's: a link in it would carry the write out to the host disk.
    if (!fs::host_path_stays_inside(*context.library_dir, *relative))
        return {Kind::Failed, {}, "'" + library_path + "' leads out of the library folder"};
    const std::filesystem::path file = *context.library_dir / *relative;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return {Kind::Failed,
                {},
                "mkdir error for " + file.parent_path().string() + ": " + error.message()};
    // Rewriting in place would leave a cut file behind a crash or a full disk.
    if (auto failure = fs::replace_host_file(file, mutation.content.data(), mutation.content.size()))
        return {Kind::Failed, {}, "write error for " + file.string() + ": " + *failure};
    VORN_DEBUG("[DEV] wrote {} -> {}", library_path, file.string());
    if (context.update_sources && fs::is_valid_utf8(mutation.content))
        context.update_sources(library_path,
                               std::string(reinterpret_cast<const char*>(mutation.content.data()),
                                           mutation.content.size()));
    return {Kind::Written, file, {}};
}

}  // namespace vorn::engine
