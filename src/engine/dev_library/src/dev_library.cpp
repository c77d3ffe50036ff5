/*
 * Loads a library from a source folder and publishes it to the rest of the engine. The load walks
 * and classifies the folder, passes the result through the same manifest reader and publisher as a
 * compiled-in copy, then gathers the toolboxes for code mode. What must outlive it goes into
 * process-wide optional cells behind one mutex, where the first value offered stays, so a second
 * load cannot change them. Reading a library text goes back to disk on each call and so sees
 * edits, while the table getters return copies of what the load stored.
 */
#include "vorn_engine/dev_library.hpp"

#include "vorn_engine/library_loader.hpp"

#include <vorn_fs/host_path.hpp>
#include <vorn_log/log.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

namespace vorn::engine {
namespace fs = std::filesystem;
namespace {

// The cells are written once on the main thread during bring-up and read from any thread
// afterwards; one lock keeps a late reader from seeing half a table.
struct DevLibraryCells {
    // Guards the contents of all the cells below. It is not recursive, so code that holds it must
    // not call offer, read_cell or dev_library_root.
    std::mutex mutex;
    std::optional<fs::path> root;
    // Sorted by library-relative path, unlike the manifest order in which the files are published.
    std::optional<std::vector<DevLibraryFile>> files;
    std::optional<std::map<std::string, std::string>> references;
    std::optional<std::vector<LibraryComponentDefinition>> components;
    std::optional<DevCodeModeTables> code_mode;
};

DevLibraryCells& cells() {
    // Built on first use, which the language makes thread-safe, so no other static object can come
    // too early for it.
    static DevLibraryCells instance;
    return instance;
}

std::atomic<bool> g_dev_mode{false};

// A cell counts as filled even when its value is empty: after the empty component list that a
// failed manifest read offers, a later list with entries is dropped.
template <typename T>
void offer(std::optional<T>& cell, T value) {
    std::lock_guard lock(cells().mutex);
    if (!cell) cell = std::move(value);
}

// Copies under the lock, so the caller's table is its own. An unset cell and an empty one look
// alike here; getters that must tell them apart return the optional itself.
template <typename T>
T read_cell(const std::optional<T>& cell) {
    std::lock_guard lock(cells().mutex);
    return cell.value_or(T{});
}

// Binary mode keeps the bytes and line endings as they are on disk. An empty file gives an empty
// string; nullopt is kept for a file that cannot be opened or read.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

bool ends_with(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// The name must end with the suffix, since the sizes are subtracted unchecked: "add.tool" less the
// 5 characters of ".tool" gives "add". A name that is nothing but the suffix gives an empty stem,
// which the toolbox finders reject.
std::string stem_of(const std::string& name, std::string_view suffix) {
    return name.substr(0, name.size() - suffix.size());
}

// Follows links, unlike is_file, so the library root itself may be a linked folder. An error
// counts as no folder.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}
// A file itself, not a link: the toolbox files are read from a folder a world may supply.
bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

// The child folders of `folder` in name order; an unreadable folder has none.
std::vector<fs::path> child_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    // The error_code forms keep a failing listing from throwing; an error midway ends the loop and
    // keeps the folders found so far.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code kind_error;
        // A linked folder could lead out of the library; what lies inside is found where it is.
        if (!it->is_symlink(kind_error) && it->is_directory(kind_error))
            out.push_back(it->path());
    }
    // The file system promises no order. Sorting makes it repeatable which of two equally named
    // toolboxes is visited first, and the first one keeps a shared key.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> read_own_file(const fs::path& path) {
    if (!is_file(path)) return std::nullopt;
    return read_text(path);
}

// Missing, linked, unreadable and malformed metadata all come back as nullopt; the parser is told
// not to throw and returns a discarded value instead.
std::optional<nlohmann::json> read_metadata(const fs::path& folder) {
    std::optional<std::string> text = read_own_file(folder / ".metadata");
    if (!text) return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

bool hidden_in_search(const std::optional<nlohmann::json>& metadata) {
    if (!metadata || !metadata->is_object()) return false;
    auto it = metadata->find("hideInSearch");
    // Only a JSON true hides; a string "true" or the number 1 leaves the tool visible.
    return it != metadata->end() && it->is_boolean() && it->get<bool>();
}

// The toolboxes that the classified library holds: "<name>.toolbox" folders on entry paths.
std::set<std::string> known_toolboxes(const std::vector<DevLibraryFile>& files) {
    std::set<std::string> out;
    for (const DevLibraryFile& file : files) {
        std::string_view rest = file.entry.file;
        // Takes the path apart at its slashes: "a/geo.toolbox/add.tool/init.luau" yields "geo".
        // The last piece has no slash after it and ends the loop, so a plain file named like a
        // toolbox is not counted.
        while (!rest.empty()) {
            auto slash = rest.find('/');
            if (slash == std::string_view::npos) break;
            std::string_view segment = rest.substr(0, slash);
            // The 8 is the length of ".toolbox"; a longer segment is required so that a folder
            // without a stem is left out, as in find_toolboxes.
            if (ends_with(segment, ".toolbox") && segment.size() > 8)
                out.insert(std::string(segment.substr(0, segment.size() - 8)));
            rest.remove_prefix(slash + 1);
        }
    }
    return out;
}

// The folder's entries first; an entry of the compiled-in copy joins only under a key the
// folder does not have, so a folder holding a few files still has the whole library.
std::size_t add_underlay(LoadedLibrary& loaded, const CompiledLibrary& underlay) {
    auto read = read_library_manifest(underlay);
    // An unreadable underlay is logged and adds nothing, while the folder's own entries are still
    // published.
    if (auto* error = std::get_if<std::string>(&read)) {
        VORN_ERROR("[DEV] Failed to read the compiled-in library under the folder: {}", *error);
        return 0;
    }
    LoadedLibrary& compiled = std::get<LoadedLibrary>(read);
    // Snapshots of the folder's own keys, taken before anything is added, so the compiled-in
    // entries are compared with the folder and not with each other.
    std::set<std::string> texts, binaries, aliases;
    for (const auto& entry : loaded.texts)
        texts.insert(entry.key);
    for (const auto& entry : loaded.binaries)
        binaries.insert(entry.key);
    for (const auto& alias : loaded.aliases)
        aliases.insert(alias.alias);
    // Counts texts and binaries only; aliases and path keys that join are not in the logged
    // number.
    std::size_t added = 0;
    for (auto& entry : compiled.texts)
        if (!texts.count(entry.key)) {
            loaded.texts.push_back(std::move(entry));
            ++added;
        }
    for (auto& entry : compiled.binaries)
        if (!binaries.count(entry.key)) {
            loaded.binaries.push_back(std::move(entry));
            ++added;
        }
    for (auto& alias : compiled.aliases)
        if (!aliases.count(alias.alias)) loaded.aliases.push_back(std::move(alias));
    std::set<std::string> path_names;
    for (const auto& path_key : loaded.path_keys)
        path_names.insert(path_key.alias);
    // A path name gives way to the folder's path names and also to its texts and binaries, so it
    // cannot shadow a key that a file holds as its own.
    for (auto& path_key : compiled.path_keys)
        if (!path_names.count(path_key.alias) && !texts.count(path_key.alias) &&
            !binaries.count(path_key.alias))
            loaded.path_keys.push_back(std::move(path_key));
    return added;
}

void publish_library_tables(const std::vector<DevLibraryFile>& files,
                            const CompiledLibrary* underlay) {
    // The same tables the compiled-in load reads, built in memory: the manifest, the text rows
    // by reference name and the binary leaves, which resolve to their files on disk.
    std::vector<ClassifiedLibraryFile> entries;
    // These own the strings that the rows below are built from. They are complete before the first
    // row is made and live past the manifest read, so no string moves under a row that may refer
    // to it.
    std::vector<std::pair<std::string, std::string>> texts, leaves;
    for (const DevLibraryFile& file : files) {
        entries.push_back(file.entry);
        // A binary becomes a leaf with its disk path, and a readable text that owns its row
        // becomes a text row. Any other file, such as an unreadable text, appears in the manifest
        // alone.
        if (!file.entry.text)
            leaves.emplace_back(file.entry.name, file.absolute_path.string());
        else if (file.entry.owns_text_row && file.text)
            texts.emplace_back(file.entry.name, *file.text);
    }
    const std::string manifest = library_manifest_json(entries);
    std::vector<LibraryRefText> text_rows;
    for (const auto& [name, text] : texts)
        text_rows.push_back({name, text});
    std::vector<LibraryBinaryLeaf> leaf_rows;
    for (const auto& [name, path] : leaves)
        leaf_rows.push_back({name, path});

    auto read = read_library_manifest(CompiledLibrary{manifest, text_rows, leaf_rows});
    // The load goes on after this failure: the caller still offers the reference map, the
    // code-mode tables and the file list.
    if (auto* error = std::get_if<std::string>(&read)) {
        VORN_ERROR("[DEV] Failed to read the library: {}", *error);
        offer_dev_library_component_definitions({});
        return;
    }
    LoadedLibrary& loaded = std::get<LoadedLibrary>(read);
    // Merged after the folder's manifest is read and before publication, so that the publisher
    // sees a single library.
    if (underlay != nullptr) {
        const std::size_t added = add_underlay(loaded, *underlay);
        VORN_INFO(
            "[DEV] {} library entries the folder does not have come from the compiled-in copy",
            added);
    }
    LibraryPublication publication = publish_loaded_library(loaded);
    VORN_INFO("[DEV] Registered docs for {} library modules ({} methods)", publication.doc_modules,
              publication.doc_methods);
    VORN_INFO("[DEV] Library loaded: {} text assets, {} binary assets", loaded.texts.size(),
              loaded.binaries.size());

    // Only the walker's own components: the init script of a ".component" folder.
    std::vector<LibraryComponentDefinition> components;
    // The leading slash demands the whole file name: "ui/a.component/init.luau" passes,
    // "ui/a.component/reinit.luau" does not. Definitions without source are dropped as well.
    for (LibraryComponentDefinition& definition : publication.components)
        if (ends_with(definition.file, "/init.luau") || ends_with(definition.file, "/init.lua"))
            if (!definition.source.empty()) components.push_back(std::move(definition));
    VORN_INFO("[DEV] Extracted {} components (walker-tagged .component/init.luau)",
              components.size());
    offer_dev_library_component_definitions(std::move(components));
}

void load_code_mode(const fs::path& root, const std::vector<DevLibraryFile>& files) {
    DevCodeModeTables tables;
    std::optional<fs::path> code_mode_folder;
    // A file system root is its own parent and a single relative name has none; in both cases
    // there is no folder beside the library, and so no readme either.
    if (root.has_parent_path() && root.parent_path() != root)
        code_mode_folder = root.parent_path() / "code_mode";
    // The code_mode folder is only tested for, not listed; the tools come from the library root.
    // With neither folder present, empty tables are offered all the same, so the getter returns a
    // value and not nullopt.
    if (!(code_mode_folder && is_folder(*code_mode_folder)) && !is_folder(root)) {
        offer(cells().code_mode, std::move(tables));
        return;
    }
    find_toolboxes(root, tables.tools, tables.companions);
    find_luau_tool_defs(root, root, tables.luau_tools);
    std::sort(
        tables.luau_tools.begin(), tables.luau_tools.end(),
        [](const LuauToolDefinition& a, const LuauToolDefinition& b) { return a.name < b.name; });
    const std::set<std::string> toolboxes = known_toolboxes(files);
    for (const LuauToolDefinition& tool : tables.luau_tools) {
        // The part before the slash is the toolbox: "geo/add" gives "geo". Tools of a toolbox that
        // the classified files do not mention are passed over and never marked hidden.
        std::string toolbox = tool.name.substr(0, tool.name.find('/'));
        if (!toolboxes.count(toolbox)) continue;
        std::optional<nlohmann::json> tool_metadata;
        if (tool.metadata) {
            nlohmann::json parsed = nlohmann::json::parse(*tool.metadata, nullptr, false);
            if (!parsed.is_discarded()) tool_metadata = std::move(parsed);
        }
        // Either flag is enough, so one in the toolbox's metadata hides all its Luau tools. The
        // toolbox's file is read only when the tool does not hide itself.
        if (hidden_in_search(tool_metadata) ||
            hidden_in_search(read_metadata(root / tool.toolbox_path)))
            tables.hidden_from_search.push_back(tool.name);
    }
    // Beside the library in the folder that holds it, which may be a world's.
    const fs::path readme = "lib/docs/readme.guide/guide.md";
    if (code_mode_folder && vorn::fs::host_path_stays_inside(root.parent_path(), readme))
        tables.readme = read_text(root.parent_path() / readme);
    VORN_INFO("[DEV] Loaded code_mode: {} tools, {} companions, {} luau tool defs, readme={}",
              tables.tools.size(), tables.companions.size(), tables.luau_tools.size(),
              tables.readme ? "true" : "false");
    offer(cells().code_mode, std::move(tables));
}

}  // namespace

bool dev_library_mode() {
    return g_dev_mode.load();
}
void mark_dev_library_mode() {
    g_dev_mode.store(true);
}

// Returns the optional itself, because read_dev_library_text takes an unset root as the sign that
// no load has run.
std::optional<fs::path> dev_library_root() {
    std::lock_guard lock(cells().mutex);
    return cells().root;
}
std::vector<DevLibraryFile> dev_library_files() {
    return read_cell(cells().files);
}
std::map<std::string, std::string> dev_library_reference_map() {
    return read_cell(cells().references);
}

namespace {

// "@builtin/ui/button.luau" -> "@builtin::ui.button.luau", the form the reference map is keyed by.
std::string identity_for_library_path(std::string_view path) {
    std::string out(path);
    const std::size_t slash = out.find('/');
    if (slash != std::string::npos && out.starts_with('@')) {
        // Every slash from the first one on turns into a dot, and then the dot at the first
        // position is widened to "::". The order matters, as the insertion shifts everything
        // behind it by one.
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(slash), out.end(), '/', '.');
        out.replace(slash, 1, "::");
        return out;
    }
    std::replace(out.begin(), out.end(), '/', '.');
    return out;
}

// A relative name below the folder, refused when it is empty, absolute or climbs out.
std::optional<std::string> read_inside(const fs::path& root, std::string_view relative) {
    if (relative.empty()) return std::nullopt;
    const fs::path part{std::string(relative)};
    if (part.is_absolute()) return std::nullopt;
    // Any ".." is refused, even where the path would end up inside, as in "ui/../core.luau".
    for (const fs::path& segment : part)
        if (segment == "..") return std::nullopt;
    if (!vorn::fs::host_path_stays_inside(root, part)) return std::nullopt;
    std::error_code error;
    // Follows links, unlike is_file, so a link that passed the check above can still be read.
    if (!fs::is_regular_file(root / part, error)) return std::nullopt;
    std::ifstream in(root / part, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> read_dev_library_text(std::string_view reference) {
    // Takes and releases the lock by itself, so it has to come before the locked block below.
    const std::optional<fs::path> root = dev_library_root();
    if (!root) return std::nullopt;
    // Every library read in development mode passes here: look the name up under the lock
    // rather than copying the table.
    std::optional<std::string> indexed;
    {
        std::lock_guard lock(cells().mutex);
        if (const auto& references = cells().references) {
            // The name is tried as given first; only a name with a slash that was not found is
            // converted to the identity form and tried again.
            auto found = references->find(std::string(reference));
            if (found == references->end() && reference.find('/') != std::string_view::npos)
                found = references->find(identity_for_library_path(reference));
            if (found != references->end()) indexed = found->second;
        }
    }
    // The file is read after the lock is released, so slow disk access holds up no other reader.
    // If the indexed file cannot be read, the name is still tried as a path.
    if (indexed)
        if (auto text = read_inside(*root, *indexed)) return text;
    std::string relative(reference);
    if (reference.starts_with("@builtin/")) {
        // 9 and 10 are the lengths of the two prefixes. "@builtin/ui/button.luau" becomes
        // "ui/button.luau"; in the "::" form the dots become slashes, so "@builtin::ui.button"
        // becomes "ui/button".
        relative = std::string(reference.substr(9));
    } else if (reference.starts_with("@builtin::")) {
        relative = std::string(reference.substr(10));
        std::replace(relative.begin(), relative.end(), '.', '/');
    }
    return read_inside(*root, relative);
}

void offer_dev_library_component_definitions(std::vector<LibraryComponentDefinition> definitions) {
    offer(cells().components, std::move(definitions));
}
std::vector<LibraryComponentDefinition> dev_library_component_definitions() {
    return read_cell(cells().components);
}

std::optional<DevCodeModeTables> dev_code_mode_tables() {
    std::lock_guard lock(cells().mutex);
    return cells().code_mode;
}

void load_dev_library(const std::string& library_path, const CompiledLibrary* underlay) {
    mark_dev_library_mode();

    fs::path root = library_path;
    if (root.is_relative()) {
        std::error_code error;
        fs::path cwd = fs::current_path(error);
        root = (error ? fs::path(".") : cwd) / root;
    }
    root = root.lexically_normal();
    // A trailing slash survives normalisation as an empty file name: "/data/lib/" becomes
    // "/data/lib" here. Otherwise parent_path in load_code_mode would give the library folder
    // itself and not the one that holds it.
    if (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
    // Offered before the folder is checked and before publication, so the root is known even if
    // the folder is missing. Until the reference map follows, read_dev_library_text can go only by
    // paths.
    offer(cells().root, root);
    VORN_INFO("[DEV] Loading library from {} (not embedded)", root.string());

    // A missing folder ends the load before the underlay is looked at; the remaining cells stay
    // unset, which read_cell turns into empty tables.
    if (!is_folder(root)) {
        VORN_ERROR("[DEV] Library path does not exist: {}", root.string());
        return;
    }

    LibraryWalk walk = walk_library_files(root);
    if (!walk.error.empty())
        VORN_WARN("[DEV] Skipped an unreadable library folder: {}", walk.error);
    for (const std::string& skipped : walk.skipped)
        VORN_WARN("[DEV] Skipped {}: its name is not valid UTF-8", skipped);
    for (const std::string& outside : walk.outside)
        VORN_WARN("[DEV] Skipped {}: it links outside the library folder", outside);

    // Kept in manifest order for the publication, which decides the text a shared key keeps.
    std::vector<DevLibraryFile> files;
    std::map<std::string, std::string> references;
    std::map<std::string, std::size_t> categories;
    // Files answer by the names of their paths too, which earlier libraries used; a name a
    // file holds as its own stays that file's.
    std::vector<std::pair<std::string, std::string>> path_names;
    for (ClassifiedLibraryFile& entry : classify_library_files(walk.files)) {
        DevLibraryFile file;
        file.absolute_path = root / entry.file;
        if (entry.text) file.text = read_text(file.absolute_path);
        // The first file in classification order keeps a name that two files share, since emplace
        // does not overwrite.
        references.emplace(entry.name, entry.file);
        path_names.emplace_back("@builtin::" + path_library_stem(entry.file), entry.file);
        ++categories[entry.type];
        // Moved last, because the lines above still read the entry.
        file.entry = std::move(entry);
        files.push_back(std::move(file));
    }

    // Needs its own pass: inside the loop above, a path name could take a key before the later
    // file that owns it had been reached.
    for (auto& [name, file] : path_names)
        references.emplace(std::move(name), std::move(file));

    std::string counts;
    for (const auto& [category, count] : categories) {
        if (!counts.empty()) counts += ", ";
        counts += category + ": " + std::to_string(count);
    }
    VORN_INFO("[DEV] Discovered {} assets ({})", files.size(), counts);

    publish_library_tables(files, underlay);

    offer(cells().references, std::move(references));
    load_code_mode(root, files);
    // Sorted only now, since the publication above depends on the manifest order; the list is then
    // moved away, so nothing may use it afterwards.
    std::sort(files.begin(), files.end(), [](const DevLibraryFile& a, const DevLibraryFile& b) {
        return a.entry.file < b.entry.file;
    });
    offer(cells().files, std::move(files));
}

// ---- Toolboxes ----------------------------------------------------------------------------

void find_toolboxes(const fs::path& folder, ToolboxFiles& tools, ToolboxFiles& companions) {
    // Descends through ordinary folders, but not into a ".tool" folder, nor further for toolboxes
    // inside a toolbox. The folders above do not enter the key: "a/geo.toolbox" and
    // "b/geo.toolbox" both fill "geo/", and the one visited first keeps a shared key.
    for (const fs::path& child : child_folders(folder)) {
        const std::string name = child.filename().string();
        if (ends_with(name, ".toolbox")) {
            std::string stem = stem_of(name, ".toolbox");
            if (!stem.empty()) collect_toolbox_entries(stem, child, tools, companions);
            continue;
        }
        if (ends_with(name, ".tool")) continue;
        find_toolboxes(child, tools, companions);
    }
}

void collect_toolbox_entries(const std::string& toolbox, const fs::path& toolbox_folder,
                             ToolboxFiles& tools, ToolboxFiles& companions) {
    std::error_code error;
    for (fs::directory_iterator it(toolbox_folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        std::error_code kind_error;
        // Must come before the kind tests, which follow links and would take a linked file or
        // folder for a real one.
        if (it->is_symlink(kind_error)) continue;
        if (it->is_regular_file(kind_error)) {
            if (ends_with(name, ".luau")) companions.emplace(toolbox + "/" + name, path);
        } else if (it->is_directory(kind_error)) {
            if (ends_with(name, ".module") && is_file(path / "init.luau")) {
                companions.emplace(toolbox + "/" + stem_of(name, ".module") + ".luau",
                                   path / "init.luau");
            } else if (ends_with(name, ".tool")) {
                const std::string stem = stem_of(name, ".tool");
                if (is_file(path / "tool.yaml")) {
                    tools.emplace(toolbox + "/" + stem + ".yaml", path / "tool.yaml");
                    if (is_file(path / "init.luau"))
                        companions.emplace(toolbox + "/" + stem + ".luau", path / "init.luau");
                } else if (is_file(path / "init.luau")) {
                    // A tool without tool.yaml is listed here as a companion only;
                    // collect_luau_tool_defs picks up the same folder as a Luau tool.
                    companions.emplace(toolbox + "/" + stem + ".luau", path / "init.luau");
                }
            }
        }
    }
}

// Descends by the same rules as find_toolboxes, and the two must stay alike to see the same
// toolboxes. The library root is passed down unchanged, so that each toolbox path is relative to
// it; load_code_mode joins the two again to find the toolbox's metadata.
void find_luau_tool_defs(const fs::path& folder, const fs::path& library_root,
                         std::vector<LuauToolDefinition>& out) {
    for (const fs::path& child : child_folders(folder)) {
        const std::string name = child.filename().string();
        if (ends_with(name, ".toolbox")) {
            std::string stem = stem_of(name, ".toolbox");
            if (!stem.empty())
                collect_luau_tool_defs(stem, library_relative_path(library_root, child), child,
                                       out);
            continue;
        }
        if (ends_with(name, ".tool")) continue;
        find_luau_tool_defs(child, library_root, out);
    }
}

void collect_luau_tool_defs(const std::string& toolbox, const std::string& toolbox_path,
                            const fs::path& toolbox_folder, std::vector<LuauToolDefinition>& out) {
    for (const fs::path& child : child_folders(toolbox_folder)) {
        const std::string name = child.filename().string();
        // A tool.yaml puts the folder among the tools of collect_toolbox_entries, so it is left
        // out here and no tool is defined twice.
        if (!ends_with(name, ".tool") || is_file(child / "tool.yaml") ||
            !is_file(child / "init.luau"))
            continue;
        std::optional<std::string> source = read_text(child / "init.luau");
        if (!source) continue;
        // The metadata stays raw text, malformed or not; load_code_mode parses it and ignores what
        // does not parse.
        out.push_back({toolbox + "/" + stem_of(name, ".tool"), toolbox_path, std::move(*source),
                       read_own_file(child / ".metadata")});
    }
}

}  // namespace vorn::engine
