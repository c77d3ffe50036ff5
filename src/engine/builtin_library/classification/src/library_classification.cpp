#include "vorn_engine/library_classification.hpp"

#include <vorn_fs/host_path.hpp>
#include <vorn_vfs/asset_classification.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

namespace vorn::engine {
namespace fs = std::filesystem;
namespace {

std::string dotted(std::string_view relative) {
    std::string out(relative);
    std::replace(out.begin(), out.end(), '/', '.');
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t point = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

void walk_folder(const fs::path& root, const fs::path& folder, LibraryWalk& walk) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        if (walk.error.empty()) walk.error = folder.string() + ": " + error.message();
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        // A name that is not UTF-8 cannot become a reference name nor travel in the manifest;
        // leaving it out keeps the rest of the library loadable.
        if (!valid_utf8(name)) {
            walk.skipped.push_back(escaped_file_name(library_relative_path(root, it->path())));
            continue;
        }
        std::error_code kind_error;
        // The folder may come from a world, which must not reach the host disk around it.
        if (it->is_symlink(kind_error)) {
            if (!::vorn::fs::host_path_stays_inside(root, it->path())) {
                walk.outside.push_back(escaped_file_name(library_relative_path(root, it->path())));
                continue;
            }
            if (it->is_directory(kind_error)) continue;
        }
        if (it->is_directory(kind_error)) {
            if (!name.empty() && name.front() != '.') walk_folder(root, it->path(), walk);
        } else if (it->is_regular_file(kind_error) && !is_skipped_library_file_name(name)) {
            walk.files.push_back(library_relative_path(root, it->path()));
        }
    }
    if (error && walk.error.empty()) walk.error = folder.string() + ": " + error.message();
}

}  // namespace

std::string escaped_file_name(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

std::string library_file_extension(std::string_view file) {
    if (auto slash = file.rfind('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    auto dot = file.rfind('.');
    return dot == std::string_view::npos ? std::string(file) : std::string(file.substr(dot + 1));
}

bool is_library_text_extension(std::string_view extension) {
    return vfs::is_text_extension(extension);
}

const std::vector<std::string>& library_text_extensions() {
    return vfs::classify_config().text_extensions;
}

bool is_skipped_library_file_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return true;
    return name.size() > 5 && name.substr(name.size() - 5) == ".meta";
}

std::string library_relative_path(const fs::path& root, const fs::path& path) {
    std::string root_text = root.generic_string();
    std::string text = path.generic_string();
    std::replace(text.begin(), text.end(), '\\', '/');
    std::replace(root_text.begin(), root_text.end(), '\\', '/');
    while (root_text.size() > 1 && root_text.back() == '/')
        root_text.pop_back();
    if (!root_text.empty() && text.size() > root_text.size() &&
        text.compare(0, root_text.size(), root_text) == 0 && text[root_text.size()] == '/')
        return text.substr(root_text.size() + 1);
    return text;
}

LibraryWalk walk_library_files(const fs::path& root) {
    LibraryWalk walk;
    std::error_code error;
    if (fs::is_directory(root, error)) walk_folder(root, root, walk);
    std::sort(walk.files.begin(), walk.files.end());
    return walk;
}

std::string path_library_stem(std::string_view file) {
    const std::string ext = library_file_extension(file);
    const bool script = ext == "luau" || ext == "lua";
    const std::string base = fs::path(std::string(file)).filename().string();
    if (script && (base == "init.luau" || base == "init.lua")) {
        const std::string folder = fs::path(std::string(file)).parent_path().generic_string();
        if (!folder.empty()) return dotted(folder);
    }
    const std::size_t cut = ext.size() < file.size() ? ext.size() + 1 : ext.size();
    return dotted(file.substr(0, file.size() - cut));
}

std::vector<ClassifiedLibraryFile> classify_library_files(const std::vector<std::string>& files) {
    // A file is named after its asset identity, as the VFS names it (folder suffixes
    // stripped: "components/health.component/init.luau" is "components.health"). A file the
    // classification gives no identity keeps the name of its path.
    std::map<std::string, std::string> identities;  // file -> identity
    std::map<std::string, std::string> categories;  // file -> category
    for (vfs::ClassifiedAsset& asset : vfs::classify_asset_paths(files)) {
        // Where the classification places a file in a category of its own (a scene's primary
        // file, a material, a script entry point, a module in modules/), that category is its
        // type; where it only repeats the extension, the library's own finer rule stays.
        if (asset.category != asset.extension) categories.emplace(asset.path, asset.category);
        if (!asset.identity.empty()) identities.emplace(asset.path, std::move(asset.identity));
    }

    struct Candidate {
        std::string file;
        std::string ext;
        std::string stem;    // dotted logical path without the leading dot
        std::string legacy;  // the name of its path, which earlier libraries used
        bool text = false;
        bool script = false;
        bool folder = false;
    };
    std::vector<Candidate> candidates;
    for (const std::string& file : files) {
        Candidate c{file, library_file_extension(file)};
        c.text = is_library_text_extension(c.ext);
        c.script = c.ext == "luau" || c.ext == "lua";
        std::string base = fs::path(file).filename().string();
        if (c.script && (base == "init.luau" || base == "init.lua")) {
            if (fs::path(file).parent_path().empty()) continue;
            c.folder = true;
        }
        c.legacy = path_library_stem(file);
        auto identity = identities.find(file);
        c.stem = identity != identities.end() ? identity->second : c.legacy;
        candidates.push_back(std::move(c));
    }

    // Text files sharing a name (a module and its Markdown page, two folder assets of one name
    // in one package) would share one row of the text table and all but one would lose their
    // text. The keeper (a folder module, else a script, else the first) keeps the name; another
    // folder entry takes its path's name when no other file holds it, and every other file is
    // named with its extension, which the loader strips back to the shared key. Those files come
    // first in the manifest, so that where the load keeps the later text of a key, the module's
    // stays.
    std::map<std::string, std::vector<std::size_t>> groups;  // stem -> text candidates in order
    std::set<std::string> stems;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        stems.insert(candidates[i].stem);
        if (candidates[i].text) groups[candidates[i].stem].push_back(i);
    }
    std::vector<std::size_t> rank(candidates.size());
    std::vector<bool> qualified(candidates.size(), false);
    for (std::size_t i = 0; i < candidates.size(); ++i)
        rank[i] = i;
    for (const auto& [stem, members] : groups) {
        if (members.size() < 2) continue;
        std::size_t keeper = members.front();
        auto prefer = [&](auto&& test) {
            for (std::size_t i : members)
                if (test(candidates[i])) return keeper = i, true;
            return false;
        };
        if (!prefer([](const Candidate& c) { return c.folder; }))
            prefer([](const Candidate& c) { return c.script; });
        for (std::size_t i : members) {
            rank[i] = members.front();
            if (i == keeper) continue;
            Candidate& c = candidates[i];
            if (c.folder && c.legacy != c.stem && stems.insert(c.legacy).second)
                c.stem = c.legacy;
            else
                qualified[i] = !c.folder;
        }
    }
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rank[a] != rank[b]) return rank[a] < rank[b];
        return !candidates[a].script && candidates[b].script;
    });

    std::vector<ClassifiedLibraryFile> out;
    std::map<std::string, bool> text_rows;  // names whose text row is taken
    for (std::size_t i : order) {
        const Candidate& c = candidates[i];
        ClassifiedLibraryFile entry;
        entry.path = "." + (qualified[i] ? dotted(c.file) : c.stem);
        entry.file = c.file;
        if (auto category = categories.find(c.file); category != categories.end()) {
            entry.type = category->second;
        } else if (c.folder) {
            bool component =
                c.legacy.size() > 10 && c.legacy.compare(c.legacy.size() - 10, 10, ".component") == 0;
            entry.type = component ? "component" : "script";
        } else {
            entry.type = c.script                               ? "luau"
                         : (c.ext == "wgsl" || c.ext == "wesl") ? "shader"
                                                                : c.ext;
        }
        entry.name = "@builtin::" + entry.path.substr(1);
        entry.text = c.text;
        entry.script = c.script;
        // Two folder modules of one name: the first keeps the row.
        if (c.text) entry.owns_text_row = text_rows.try_emplace(entry.name, true).second;
        out.push_back(std::move(entry));
    }
    return out;
}

std::string library_manifest_json(const std::vector<ClassifiedLibraryFile>& entries) {
    std::string manifest =
        R"({"version":6,"format":"world","name":"builtin","settings":{},"files":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) manifest += ",";
        manifest += "{\"path\":" + json_string(entries[i].path) +
                    ",\"file\":" + json_string(entries[i].file) +
                    ",\"type\":" + json_string(entries[i].type) + "}";
    }
    return manifest + "]}";
}

}  // namespace vorn::engine
