/*
 * Builds a readable text summary of an asset folder. asset_folder_summary finds the asset in the
 * index, gathers its files as pairs of name and bytes, and writes a header, description, contents,
 * exposed interface and readmes in that order. The asset's category decides which block builder
 * fills the exposes part, and a builder with nothing to show returns no value, so its section is
 * left out. Containers get a grouped list of members instead of files. Bodies are copied in under
 * an indent, and files that are not valid UTF-8 are not quoted.
 */
#include "vorn_vfs/category_summary.hpp"

#include <algorithm>
#include <set>

#include "text_util.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_types.hpp"
#include "vorn_vfs/component_docs.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/tool_schema.hpp"

namespace vorn::vfs {
namespace {

using fs::ends_with;
using fs::starts_with;

// Lines of a text; a final line feed adds no empty line.
std::vector<std::string_view> text_lines(std::string_view text) {
    auto lines = split_lines(text);
    if (!lines.empty() && lines.back().empty() && ends_with(text, "\n")) lines.pop_back();
    return lines;
}

// Each line of the text under an indent; empty lines stay empty.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
    for (std::string_view line : text_lines(text)) {
        if (!line.empty()) {
            out += indent;
            out += line;
        }
        out += '\n';
    }
}

// Trims, then removes one pair of double quotes and after that one pair of single quotes. A single
// pair inside a double pair therefore goes too, while double quotes inside single ones stay. The
// length test keeps a lone quote character from counting as a pair.
std::string unquote(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool is_blank_text(std::string_view text) {
    return trim(text).empty();
}

// A category whose (non-empty) folder suffix ends the name.
bool has_category_suffix(std::string_view name) {
    for (const auto& c : asset_categories_snapshot()) {
        // An empty suffix would match every name, so categories without one are passed over.
        if (!c.suffix.empty() && ends_with(name, c.suffix)) return true;
    }
    return false;
}

// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string last_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Maps the first folder after kLibsPrefix to a scope: @builtin gives engine, and both @foo and foo
// give libraries/foo. A path outside the prefix belongs to world.
std::string scope_of(std::string_view path) {
    if (!starts_with(path, kLibsPrefix)) return "world";
    std::string_view rest = path.substr(kLibsPrefix.size());
    std::string_view library = rest.substr(0, rest.find('/'));
    if (library == "@builtin") return "engine";
    if (starts_with(library, "@")) library.remove_prefix(1);
    return "libraries/" + std::string(library);
}

// A plural sub-directory of a non-container asset belongs to its owning asset.
std::string source_folder_of(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    const std::string_view owner = path.substr(0, slash);
    const std::string_view leaf = path.substr(slash + 1);
    const auto categories = asset_categories_snapshot();
    const bool plural =
        std::any_of(categories.begin(), categories.end(),
                    [&](const AssetCategory& c) { return !c.plural.empty() && c.plural == leaf; });
    // With tools registered as a plural, x.component/tools becomes x.component if that name maps
    // to a non-container category with a suffix. At most one level is removed, and otherwise the
    // path stays as it is.
    if (plural) {
        if (auto owner_category = asset_category_for_path(last_segment(owner));
            owner_category && !owner_category->is_container && !owner_category->suffix.empty()) {
            return std::string(owner);
        }
    }
    return std::string(path);
}

// Shows a whole script under its file name. The names stand in order of preference, so the first
// one that exists as valid text wins.
std::optional<std::string> script_block(const std::vector<FolderFile>& files,
                                        const std::vector<std::string>& names) {
    auto primary = first_text_file(files, names);
    if (!primary) return std::nullopt;
    std::string out = "exposes:\n  primary: " + primary->first + "\n  source:\n";
    append_indented(out, primary->second, "    ");
    return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// Lists what extract_component_doc finds in the init script; parts without entries print no
// heading.
std::optional<std::string> component_block(const std::vector<FolderFile>& files) {
    auto source = first_text_file(files, {"init.luau", "init.lua"});
    if (!source) return std::nullopt;
    const ComponentDoc doc = extract_component_doc("", source->second);
    std::string out = "exposes:\n";
    if (doc.execution_order)
        out += "  executionOrder: " + std::to_string(*doc.execution_order) + "\n";
    if (!doc.bindings.empty()) out += "  bindings: [" + join(doc.bindings, ", ") + "]\n";
    if (!doc.public_fields.empty()) {
        out += "  public fields:\n";
        for (const auto& f : doc.public_fields)
            out += "    " + f.name + " : " + f.type + " = " + f.default_value + "\n";
    }
    if (!doc.public_functions.empty()) {
        out += "  public functions:\n";
        for (const auto& f : doc.public_functions)
            out += "    " + f.signature + "\n";
    }
    if (!doc.lifecycle_callbacks.empty()) {
        out += "  lifecycle callbacks:\n";
        for (const auto& f : doc.lifecycle_callbacks)
            out += "    " + f.signature + "\n";
    }
    if (!doc.sync_properties.empty() || !doc.sync_functions.empty()) {
        out += "  sync:\n";
        if (!doc.sync_properties.empty())
            out += "    properties: [" + join(doc.sync_properties, ", ") + "]\n";
        if (!doc.sync_functions.empty())
            out += "    functions: [" + join(doc.sync_functions, ", ") + "]\n";
    }
    // Nothing was added after the heading, so the caller gets no section rather than an empty one.
    if (out == "exposes:\n") return std::nullopt;
    return out;
}

// Needs a tool.yaml that yields at least one function; an init script alone gives no block. The
// script is added once, after all the functions, and only if it is not blank.
std::optional<std::string> tool_block(const std::vector<FolderFile>& files) {
    auto yaml = folder_file_text(files, "tool.yaml");
    if (!yaml) return std::nullopt;
    const auto functions = read_tool_definition_yaml(*yaml);
    if (functions.empty()) return std::nullopt;
    std::string out = "exposes:\n";
    for (const auto& f : functions) {
        if (!f.name.empty()) out += "  - name: " + f.name + "\n";
        if (!f.signature.empty()) out += "    signature: " + f.signature + "\n";
        if (!f.description.empty()) out += "    description: " + f.description + "\n";
        if (!f.parameters.empty()) {
            out += "    parameters:\n";
            for (const auto& p : f.parameters) {
                out += "      - " + p.name + " : " + p.type + (p.required ? " (required)" : "");
                if (!p.description.empty()) out += " — " + p.description;
                out += "\n";
            }
        }
        if (!f.returns.empty()) out += "    returns: " + f.returns + "\n";
        if (!f.tags.empty()) out += "    tags: [" + join(f.tags, ", ") + "]\n";
    }
    if (auto init = first_text_file(files, {"init.luau", "init.lua"});
        init && !is_blank_text(init->second)) {
        out += "  implementation:\n";
        append_indented(out, init->second, "    ");
    }
    return out;
}

// Picks the builder by category name. Some types have a second choice: a scene without module
// functions shows its script, and a material or preset without a usable YAML body shows its
// functions.
std::optional<std::string> exposes_section(const AssetCategory& category,
                                           const std::vector<FolderFile>& files) {
    const std::string& type = category.name;
    if (type == "component") return component_block(files);
    if (type == "tool") return tool_block(files);
    static const std::set<std::string> module_types = {"module",  "service", "importer",
                                                       "toolbox", "style",   "anim"};
    if (module_types.count(type)) return module_functions_section(files);
    if (type == "scene") {
        if (auto s = module_functions_section(files)) return s;
        return script_block(files, {"entrypoint.luau", "entrypoint.lua", "init.luau", "init.lua"});
    }
    if (type == "shader") return script_block(files, {"shader.wgsl", "shader.glsl"});
    if (type == "material" || type == "preset") {
        if (auto s = primary_body_section(files, type == "material" ? "mat.yaml" : "preset.yaml"))
            return s;
        return module_functions_section(files);
    }
    if (auto s = module_functions_section(files)) return s;
    // For the other categories the first YAML name among the primary files decides, even if that
    // file is absent; later names are not tried.
    for (const auto& primary : category.primary_files) {
        if (ends_with(primary, ".yaml") || ends_with(primary, ".yml"))
            return primary_body_section(files, primary);
    }
    return std::nullopt;
}

// The single line feed leaves an empty line before the section, because the text so far already
// ends with a line feed.
void add_section(std::string& out, const std::optional<std::string>& section) {
    if (!section) return;
    out += "\n";
    out += *section;
}

// The readme and type-documentation sections add their empty line only when none precedes.
void add_loose_section(std::string& out, const std::string& section) {
    // An empty last line of a quoted body is copied as a bare line feed, so out may already end in
    // two, and a third would widen the gap.
    if (!ends_with(out, "\n\n")) out += "\n";
    out += section;
}

}  // namespace

// The order of the candidates decides, not the order of the files. A candidate that is not valid
// UTF-8 is passed over and the next name is tried, so an undecodable init.luau gives way to
// init.lua.
std::optional<std::pair<std::string, std::string>> first_text_file(
    const std::vector<FolderFile>& files, const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        for (const auto& f : files) {
            if (f.name != candidate) continue;
            if (fs::is_valid_utf8(f.bytes)) return std::make_pair(f.name, fs::to_string(f.bytes));
            break;
        }
    }
    return std::nullopt;
}

// Looks at the first file with this name; if its bytes are not valid UTF-8, the answer is the same
// as for an absent file.
std::optional<std::string> folder_file_text(const std::vector<FolderFile>& files,
                                            std::string_view name) {
    for (const auto& f : files) {
        if (f.name != name) continue;
        if (!fs::is_valid_utf8(f.bytes)) return std::nullopt;
        return fs::to_string(f.bytes);
    }
    return std::nullopt;
}

// Reads a top-level key without a YAML parser: the key must start the line and be followed at once
// by a colon, so indented keys do not match. The line description: "Opens doors" gives Opens
// doors. An empty value does not end the search.
std::optional<std::string> line_value(std::string_view text, std::string_view key) {
    for (std::string_view line : split_lines(text)) {
        if (!starts_with(line, key) || line.substr(key.size(), 1) != ":") continue;
        std::string value = unquote(line.substr(key.size() + 1));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

// Drops each excluded name together with what lies below it. Excluding a.tool also hides
// a.tool/init.luau but keeps a.toolbox, because the prefix is compared with a slash added.
std::vector<std::string> visible_file_names(const std::vector<FolderFile>& files,
                                            const std::vector<std::string>& excluded) {
    std::set<std::string> names;
    for (const auto& f : files)
        names.insert(f.name);
    std::vector<std::string> out;
    for (const auto& f : files) {
        const bool hidden = std::any_of(
            excluded.begin(), excluded.end(),
            [&](const std::string& e) { return f.name == e || starts_with(f.name, e + "/"); });
        if (hidden) continue;
        // A .lua file is left out if a .luau file with the same stem exists, so init.lua gives way
        // to init.luau. The names were collected beforehand, which makes the order of the files
        // irrelevant.
        if (ends_with(f.name, ".lua") && names.count(f.name.substr(0, f.name.size() - 4) + ".luau"))
            continue;
        out.push_back(f.name);
    }
    return out;
}

// Scans the init script line by line, without a Lua parser, in two passes: the first learns which
// tables can hold public functions, the second collects the functions on them with the comments
// above. If none is found there is no section.
std::optional<std::string> module_functions_section(const std::vector<FolderFile>& files) {
    auto module = first_text_file(files, {"init.luau", "init.lua"});
    if (!module) return std::nullopt;
    const auto lines = split_lines(module->second);
    std::vector<std::string> tables = {"M", "public", "exports"};
    for (std::string_view raw : lines) {
        const std::string_view line = trim_start(raw);
        if (!starts_with(line, "local ")) continue;
        const std::string_view rest = line.substr(6);
        std::size_t end = 0;
        // The name ends at a blank, an equals sign or a colon, so a typed declaration such as
        // local Door: T = {} still gives Door.
        while (end < rest.size() && !is_blank(rest[end]) && rest[end] != '=' && rest[end] != ':')
            ++end;
        const std::string name(rest.substr(0, end));
        // Besides the three preset names, a table must begin with an ASCII capital: local Door =
        // {} adds Door, local door = {} does not.
        if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) continue;
        if (!contains(rest, "= {}") && !contains(rest, "={}") && !ends_with(rest, "= {")) continue;
        if (std::find(tables.begin(), tables.end(), name) == tables.end()) tables.push_back(name);
    }

    std::vector<ModuleFunction> functions;
    // Comment lines wait here until a function line takes them. An empty line or other code in
    // between discards them, so a comment must stand directly above its function.
    std::vector<std::string> pending;
    for (std::string_view raw : lines) {
        const std::string_view line = trim_start(raw);
        if (line.empty()) {
            pending.clear();
        } else if (starts_with(line, "---")) {
            // Three dashes have to be tested early, because the last comment branch below would
            // match them too and discard the line.
            pending.emplace_back(trim(line.substr(3)));
        } else if (starts_with(line, "-- ")) {
            pending.emplace_back(line.substr(3));
        } else if (line == "--") {
            // Keeps a bare -- as an empty line inside the description.
            pending.emplace_back();
        } else if (starts_with(line, "--")) {
            // Other forms, such as --!strict or --[[, do not count as description and discard what
            // was collected so far.
            pending.clear();
        } else {
            std::optional<std::string_view> rest;
            for (const auto& table : tables) {
                // The dot is part of the prefix, so function M:open and local function open are
                // not listed.
                const std::string prefix = "function " + table + ".";
                if (starts_with(line, prefix)) {
                    rest = line.substr(prefix.size());
                    break;
                }
            }
            if (rest) {
                // From function M.open(door, speed) with more text behind it, rest is open(door,
                // speed) and that text. The name becomes open, and the signature stops after the
                // first closing parenthesis. With no such parenthesis on the line, the whole rest
                // of the line is kept.
                std::string_view signature = *rest;
                while (ends_with(signature, "\r"))
                    signature.remove_suffix(1);
                const std::string_view name = trim(signature.substr(0, signature.find('(')));
                if (!name.empty()) {
                    if (const auto close = signature.find(')'); close != std::string_view::npos) {
                        signature = signature.substr(0, close + 1);
                    }
                    functions.push_back({std::string(name), std::string(signature),
                                         std::string(trim(join(pending, "\n")))});
                }
            }
            pending.clear();
        }
    }
    if (functions.empty()) return std::nullopt;
    std::string out = "exposes:\n  public functions:\n";
    for (const auto& f : functions) {
        if (!f.description.empty()) {
            for (std::string_view line : split_lines(f.description)) {
                out += "    -- ";
                out += line;
                out += "\n";
            }
        }
        out += "    " + f.signature + "\n";
    }
    return out;
}

// Quotes a whole file as the body. A missing, undecodable or blank file gives no section, which
// lets exposes_section fall back on the functions of a material or preset.
std::optional<std::string> primary_body_section(const std::vector<FolderFile>& files,
                                                std::string_view file_name) {
    auto text = folder_file_text(files, file_name);
    if (!text || is_blank_text(*text)) return std::nullopt;
    std::string out = "exposes:\n  primary: " + std::string(file_name) + "\n  body:\n";
    append_indented(out, *text, "    ");
    return out;
}

// Answers only for folders under the two accepted prefixes whose last segment maps to a category
// and whose asset is in the index. Identity and type come from the path asked for, while scope,
// source and files come from the path that the index holds.
std::optional<fs::Bytes> asset_folder_summary(SceneVfs& vfs, const std::string& path) {
    if (!starts_with(path, kSourcePrefix) && !starts_with(path, "/vorn/runtime/assets/"))
        return std::nullopt;
    const auto category = asset_category_for_path(last_segment(path));
    if (!category || !vfs.is_dir(path)) return std::nullopt;
    const std::string identity = module_identity_for_path(path);
    // The identity is tried first and the path itself second. The callback returns copies of the
    // guid and the path, so nothing refers to the index once with_index is over.
    const auto found = vfs.with_index(
        [&](const AssetIndex& index) -> std::optional<std::pair<std::string, std::string>> {
            std::optional<std::string> guid = guid_for_identity(index, identity);
            if (!guid) {
                auto it = index.guid_by_path.find(path);
                if (it == index.guid_by_path.end()) return std::nullopt;
                guid = it->second;
            }
            auto entry = index.by_guid.find(*guid);
            if (entry == index.by_guid.end()) return std::nullopt;
            return std::make_pair(*guid, entry->second.path);
        });
    if (!found) return std::nullopt;
    const auto& [guid, asset_path] = *found;
    const std::string source = source_folder_of(asset_path);
    // The final slash keeps a sibling with a longer name, such as a.toolbox beside a.tool, out of
    // the prefix listing.
    const std::string d = source + "/";

    std::string out = "name: " + identity + "\nidentity: " + identity +
                      "\ntype: " + category->name + "\nscope: " + scope_of(asset_path) +
                      "\nsource: " + source + "\nguid: " + guid + "\n";

    if (!category->is_container) {
        std::vector<FolderFile> files;
        std::set<std::string> sub_assets;
        auto has_file = [&](const std::string& name) {
            return std::any_of(files.begin(), files.end(),
                               [&](const FolderFile& f) { return f.name == name; });
        };
        if (auto listing = vfs.resolver().list_dir(source)) {
            for (const auto& name : *listing) {
                if (has_category_suffix(name)) sub_assets.insert(name);
            }
        }
        // If .component is a category suffix, door.component/init.luau marks door.component as a
        // sub-asset, init.luau is read as a file of this asset, and notes/a.md is neither.
        // Metadata files are left out.
        for (const auto& stored : vfs.memfs().list_prefix(d)) {
            const std::string rest = stored.substr(d.size());
            if (ends_with(rest, ".meta")) continue;
            const std::string first = rest.substr(0, rest.find('/'));
            if (has_category_suffix(first) && first != rest) {
                sub_assets.insert(first);
            } else if (rest == first && !has_file(first)) {
                if (auto bytes = vfs.try_read_layers(stored))
                    files.push_back({first, std::move(*bytes)});
            }
        }
        // These names are also asked for directly, since try_read_layers may serve a file that
        // list_prefix did not report. Names already read are skipped so that none comes twice.
        for (const char* name :
             {"README.md", "init.luau", "init.lua", "tool.yaml", "mat.yaml", "preset.yaml",
              "shader.wgsl", "shader.glsl", "events.json", "entity_template", "entrypoint.luau",
              "entrypoint.lua", "scene.json", "package.yaml"}) {
            if (has_file(name)) continue;
            if (auto bytes = vfs.try_read_layers(d + name))
                files.push_back({name, std::move(*bytes)});
        }
        // With no files found, the asset may itself be readable as one file. Its bytes get a name
        // that the later steps look for, so a material appears as mat.yaml and its body reaches
        // the exposes section.
        if (files.empty()) {
            if (auto bytes = vfs.try_read_layers(source)) {
                const std::string& t = category->name;
                const char* name = t == "material" ? "mat.yaml"
                                   : t == "preset" ? "preset.yaml"
                                   : t == "shader" ? "shader.wgsl"
                                                   : "init.luau";
                files.push_back({name, std::move(*bytes)});
            }
        }

        // The order is the preference: primary files, entry files, then the usual script names,
        // with repeats dropped. The description comes from the first of them that is valid text;
        // if that file has none, the others are not tried.
        std::vector<std::string> candidates;
        auto add_candidate = [&](const std::string& name) {
            if (std::find(candidates.begin(), candidates.end(), name) == candidates.end())
                candidates.push_back(name);
        };
        for (const auto& n : category->primary_files)
            add_candidate(n);
        for (const auto& n : category->entry_files)
            add_candidate(n);
        for (const char* n : {"init.luau", "init.lua", "entrypoint.luau"})
            add_candidate(n);
        std::string description;
        if (auto primary = first_text_file(files, candidates)) {
            // In YAML a description key wins over summary, and after both comes the first function
            // of a tool definition that has a description.
            if (ends_with(primary->first, ".yaml")) {
                if (auto v = line_value(primary->second, "description")) {
                    description = *v;
                } else if (auto s = line_value(primary->second, "summary")) {
                    description = *s;
                } else {
                    for (const auto& f : read_tool_definition_yaml(primary->second)) {
                        if (!f.description.empty()) {
                            description = f.description;
                            break;
                        }
                    }
                }
            } else {
                description = header_description(primary->second);
            }
        }
        description = std::string(trim(description));
        if (!description.empty()) {
            std::string section = "description:\n";
            append_indented(section, description, "  ");
            add_section(out, section);
        }

        // Sub-assets are excluded because they get a list of their own. Sorting makes the output
        // independent of the order in which the files were gathered, and unique needs sorted
        // input.
        std::vector<std::string> names =
            visible_file_names(files, {sub_assets.begin(), sub_assets.end()});
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        if (!names.empty() || !sub_assets.empty()) {
            std::string section = "contents:\n";
            if (!names.empty()) {
                section += "  files:\n";
                for (const auto& n : names)
                    section += "    " + n + "\n";
            }
            if (!sub_assets.empty()) {
                section += "  sub-assets:\n";
                for (const auto& n : sub_assets)
                    section += "    " + n + "\n";
            }
            add_section(out, section);
        }
        add_section(out, exposes_section(*category, files));
        if (auto readme = folder_file_text(files, "README.md"); readme && !is_blank_text(*readme)) {
            std::string section = "readme:\n";
            append_indented(section, *readme, "  ");
            add_loose_section(out, section);
        }
    } else {
        // A container shows no files of its own, only the names found one level below each of its
        // folders, grouped by folder.
        std::set<std::string> plurals;
        for (const auto& c : asset_categories_snapshot()) {
            if (!c.plural.empty()) plurals.insert(c.plural);
        }
        std::map<std::string, std::set<std::string>> groups;
        for (const auto& stored : vfs.memfs().list_prefix(d)) {
            const std::string rest = stored.substr(d.size());
            if (ends_with(rest, ".meta") || plurals.count(rest)) continue;
            const auto slash = rest.find('/');
            // A file directly in the container belongs to no group.
            if (slash == std::string::npos) continue;
            // For tools/hammer.tool/init.luau, slash is 5 and the next slash 17, so 11 characters
            // give hammer.tool, cut at the dot to hammer in group tools. Without a second slash
            // the length is huge and substr stops at the end of the string. The set merges the
            // many files of one member into a single entry.
            const std::string next = rest.substr(slash + 1, rest.find('/', slash + 1) - slash - 1);
            groups[rest.substr(0, slash)].insert(next.substr(0, next.find('.')));
        }
        if (!groups.empty()) {
            std::string section = "contents:\n";
            for (const auto& [group, members] : groups) {
                section += "  " + group + ":\n";
                for (const auto& m : members)
                    section += "    " + m + "\n";
            }
            add_section(out, section);
        }
    }

    // A registered type uses its own folder and others the built-in one: for an unregistered type
    // foo, the readme is looked for in /vorn/source/libs/@builtin/assetTypes/foo.assetType.
    const auto folders = asset_type_folder_paths();
    const auto registered = folders.find(category->name);
    const std::string type_folder =
        registered != folders.end()
            ? registered->second
            : "/vorn/source/libs/@builtin/assetTypes/" + category->name + ".assetType";
    const std::string readme_path = type_folder + "/README.md";
    // This section is optional: a readme that is absent, blank or not valid UTF-8 leaves the
    // summary as it is.
    if (auto bytes = vfs.try_read_layers(readme_path); bytes && fs::is_valid_utf8(*bytes)) {
        const std::string text = fs::to_string(*bytes);
        if (!is_blank_text(text)) {
            std::string section = "type-documentation:\n  source: " + readme_path + "\n";
            append_indented(section, text, "  ");
            add_loose_section(out, section);
        }
    }
    return fs::to_bytes(out);
}

}  // namespace vorn::vfs
