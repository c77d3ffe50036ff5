/*
 * Derives dotted module identities and asset folders from slash-separated paths, working on the
 * text alone without touching a file system. An identity is built by cutting a known root prefix,
 * dropping an entry file in favour of its folder, and joining the folder segments and the name
 * with dots. Asset categories are passed in by the caller and decide which suffixes are stripped,
 * so the same path can give different results under different categories. Where several categories
 * match, the earlier one wins. The remaining functions filter or search lists of paths by the same
 * suffix rules.
 */
#include "vorn_persistence_core/module_identity.hpp"

namespace vorn::persistence {
namespace {

// The size test must come first: with a text shorter than the suffix the subtraction would wrap
// and substr would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_init_file(std::string_view name) {
    return name == "init.luau" || name == "init.lua";
}

// The first match wins, so each `libs/` root must stand before the shorter root it extends. With
// the order turned round, /vorn/source/libs/@ui/x.luau would leave libs/@ui/x.luau, and the `@`
// test in module_identity_for_path would fail.
constexpr std::string_view kIdentityPrefixes[] = {"/vorn/source/libs/",    "/source/libs/",
                                                  "/vorn/source/",         "/source/",
                                                  "/vorn/runtime/assets/", "/runtime/assets/"};

// The entry file that stands for its folder is dropped, leaving the folder's path.
std::string_view stem_of(std::string_view rest, AssetCategories categories) {
    // The slash is part of the match, so a bare init.luau has no folder to stand for and is
    // returned whole.
    for (std::string_view init : {"/init.luau", "/init.lua"}) {
        if (ends_with(rest, init)) return rest.substr(0, rest.size() - init.size());
    }
    for (const auto& category : categories) {
        if (category.is_container) continue;
        for (const auto& alias : category.primary_aliases) {
            // Init files with a slash before them were cut by the loop above, whatever suffix
            // their folder has.
            if (is_init_file(alias)) continue;
            // One more byte than the alias is needed for the slash; without this test the
            // subtraction below could wrap.
            if (rest.size() < alias.size() + 1) continue;
            std::string_view before = rest.substr(0, rest.size() - alias.size() - 1);
            // The folder must carry the category's suffix too. With suffix .mat and alias
            // main.json, a/b.mat/main.json gives a/b.mat, while a/b/main.json is left whole.
            if (rest[before.size()] == '/' && rest.substr(before.size() + 1) == alias &&
                ends_with(before, category.suffix)) {
                return before;
            }
        }
    }
    return rest;
}

// Container categories count here, unlike in dotted_folder. Without a category match the cut is at
// the last dot, so player.test.luau gives player.test and a name whose only dot is in front gives
// an empty string.
std::string name_of(std::string_view file, AssetCategories categories) {
    for (const auto& category : categories) {
        if (ends_with(file, category.suffix))
            return std::string(file.substr(0, file.size() - category.suffix.size()));
    }
    auto dot = file.rfind('.');
    return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

// Segments joined with ".", each without the suffix of the first non-container
// category it ends with; empty segments stay.
std::string dotted_folder(std::string_view folder, AssetCategories categories) {
    std::string out;
    // Testing whether `out` is empty would not do: the folder /a starts with an empty segment and
    // must come out as .a with its leading dot.
    bool first = true;
    while (true) {
        auto slash = folder.find('/');
        std::string_view segment = folder.substr(0, slash);
        for (const auto& category : categories) {
            if (category.is_container || !ends_with(segment, category.suffix)) continue;
            segment.remove_suffix(category.suffix.size());
            break;
        }
        if (!first) out += '.';
        out += segment;
        first = false;
        if (slash == std::string_view::npos) break;
        folder.remove_prefix(slash + 1);
    }
    return out;
}

}  // namespace

// No copy is made: the pointer refers to the matching element itself and is good only while that
// element lives.
const AssetCategoryFacts* asset_category_for_text(std::string_view text,
                                                  AssetCategories categories) {
    for (const auto& category : categories) {
        if (ends_with(text, category.suffix)) return &category;
    }
    return nullptr;
}

// With no category matching, /vorn/source/libs/@ui/widgets/button.luau loses its root, splits into
// folder @ui/widgets and name button, and becomes @ui::widgets.button.
std::string module_identity_for_path(std::string_view path, AssetCategories categories) {
    std::string_view rest = path;
    for (std::string_view prefix : kIdentityPrefixes) {
        if (rest.substr(0, prefix.size()) == prefix) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    std::string_view stem = stem_of(rest, categories);
    auto slash = stem.rfind('/');
    // A library's own entry file ends here: @ui/init.luau has the stem @ui, so its identity is @ui
    // without the `::`.
    if (slash == std::string_view::npos) return name_of(stem, categories);
    std::string_view folder = stem.substr(0, slash);
    std::string name = name_of(stem.substr(slash + 1), categories);
    if (!folder.empty() && folder.front() == '@') {
        folder.remove_prefix(1);
        auto lib_end = folder.find('/');
        std::string identity = "@";
        identity += folder.substr(0, lib_end);
        identity += "::";
        // A file directly in the library folder has no inner folder, so @ui/button.luau becomes
        // @ui::button with no dot.
        if (lib_end != std::string_view::npos) {
            identity += dotted_folder(folder.substr(lib_end + 1), categories);
            identity += '.';
        }
        identity += name;
        return identity;
    }
    // A path under none of the known roots keeps its leading slash as an empty segment, so
    // /etc/x.luau gives .etc.x.
    return dotted_folder(folder, categories) + "." + name;
}

std::optional<std::string> first_path_identity(std::span<const std::string> paths,
                                               AssetCategories categories) {
    for (const auto& path : paths) {
        std::string identity = module_identity_for_path(path, categories);
        if (!identity.empty()) return identity;
    }
    return std::nullopt;
}

// Returns the deepest folder that ends in a category suffix. With .mat as a suffix,
// /a/b.mat/c.mat/d.png gives /a/b.mat/c.mat. The last segment is never a candidate, and repeated
// slashes collapse because the result is rebuilt from the non-empty segments.
std::optional<std::string> composite_root_for_path(std::string_view path,
                                                   AssetCategories categories) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> segments;
    for (std::string_view rest = path; !rest.empty();) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (!segment.empty()) segments.push_back(segment);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (segments.size() < 2) return std::nullopt;
    std::string built = absolute ? "/" : "";
    std::optional<std::string> innermost;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        // The first segment gets no separator, since an absolute path already starts with its
        // slash.
        if (i > 0) built += '/';
        built += segments[i];
        if (asset_category_for_text(segments[i], categories) != nullptr) innermost = built;
    }
    return innermost;
}

std::optional<std::string> first_file_in_asset_folder(std::span<const ManifestEntry> entries,
                                                      std::string_view prefix,
                                                      std::string_view folder,
                                                      AssetCategories categories) {
    for (const auto& entry : entries) {
        // The scan stops at the first entry outside the prefix, so the entries with that prefix
        // must stand together at the front of the span.
        if (entry.path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
        if (entry.is_composite) continue;
        auto root = composite_root_for_path(entry.path, categories);
        // The roots are compared as exact text, so `folder` must have no trailing slash, and a
        // file inside a nested asset folder does not count for the outer one.
        if (root && *root == folder) return entry.path;
    }
    return std::nullopt;
}

std::vector<std::string> paths_outside_builtin(std::span<const std::string> paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        if (path.compare(0, kBuiltinLibraryPrefix.size(), kBuiltinLibraryPrefix) != 0)
            out.push_back(path);
    }
    return out;
}

}  // namespace vorn::persistence
