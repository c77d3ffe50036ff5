/*
 * Derives names, labels and metadata locations from asset paths by string work alone, without
 * touching any storage. The folder suffixes come from the asset category snapshot, which is
 * fetched again on each call, so results follow the categories known at that moment. Splitting
 * into segments underlies both the search for the outermost typed folder and the dotted module
 * names.
 */
#include "vorn_vfs/source_naming.hpp"

#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/module_identity.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

// Empty segments are kept: "/a/b" gives "", "a", "b". outermost_typed_folder relies on this,
// because it adds up segment lengths to find offsets in the path.
std::vector<std::string_view> naming_segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            out.push_back(path.substr(start));
            return out;
        }
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// "<name>.component" with something before the suffix: that something.
std::optional<std::string> naming_component_stem(std::string_view segment) {
    constexpr std::string_view kSuffix = ".component";
    if (!ends_with(segment, kSuffix) || segment.size() == kSuffix.size()) return std::nullopt;
    return std::string(segment.substr(0, segment.size() - kSuffix.size()));
}

std::string_view naming_last_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<TypedFolder> outermost_typed_folder(std::string_view path) {
    std::vector<std::string> suffixes;
    for (const AssetCategory& category : asset_categories_snapshot())
        if (!category.suffix.empty()) suffixes.push_back(category.suffix);
    // Offset just past the current segment. For "/a/b.x" it is 0, 2 and 6 at the three checks, so
    // a match on the last one returns the whole path.
    std::size_t end = 0;
    for (std::string_view segment : naming_segments(path)) {
        end += segment.size();
        for (const std::string& suffix : suffixes)
            if (ends_with(segment, suffix))
                return TypedFolder{std::string(path.substr(0, end)), suffix};
        ++end;  // the "/"
    }
    return std::nullopt;
}

std::string strip_script_extension(std::string_view path) {
    if (ends_with(path, ".luau"))
        path.remove_suffix(5);
    else if (ends_with(path, ".lua"))
        path.remove_suffix(4);
    return std::string(path);
}

std::vector<std::string> category_folder_suffixes() {
    std::vector<std::string> out;
    // Container categories are left out, so dotted_module_name keeps their suffixes in the name.
    for (const AssetCategory& category : asset_categories_snapshot())
        if (!category.is_container && !category.suffix.empty()) out.push_back(category.suffix);
    return out;
}

// With ".module" among the suffixes, "ui/button.module/init.luau" becomes "ui.button". A leading
// slash yields an empty first segment and therefore a leading dot.
std::string dotted_module_name(std::string_view path) {
    if (ends_with(path, "/init.luau"))
        path.remove_suffix(10);
    else if (ends_with(path, "/init.lua"))
        path.remove_suffix(9);
    const std::vector<std::string> suffixes = category_folder_suffixes();
    std::vector<std::string> segments;
    for (std::string_view segment : naming_segments(path)) {
        for (const std::string& suffix : suffixes)
            if (ends_with(segment, suffix)) {
                // At most one suffix is removed per segment, the first that matches in category
                // order.
                segment.remove_suffix(suffix.size());
                break;
            }
        segments.emplace_back(segment);
    }
    if (!segments.empty()) segments.back() = strip_script_extension(segments.back());
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i)
        out += (i > 0 ? "." : "") + segments[i];
    return out;
}

std::vector<std::string> component_names_for_path(std::string_view path) {
    std::optional<std::string> name;
    std::string_view folder = path;
    if (ends_with(folder, "/init.luau"))
        folder.remove_suffix(10);
    else if (ends_with(folder, "/init.lua"))
        folder.remove_suffix(9);
    // A size difference shows that an init file was stripped, so the enclosing folder is tried
    // first. The path's own last segment is the fallback, for single-file components.
    if (folder.size() != path.size()) name = naming_component_stem(naming_last_segment(folder));
    if (!name) name = naming_component_stem(naming_last_segment(path));
    if (!name) return {};
    const std::string identity = module_identity_for_path(path);
    // The module identity comes first and the short name second; when they are equal only one is
    // returned.
    if (!identity.empty() && identity != *name) return {identity, *name};
    return {*name};
}

std::string tool_owner_label(std::string_view path, std::string_view name) {
    constexpr std::string_view kLibs = "/vorn/source/libs/";
    // Must precede the general library test, since this prefix lies inside kLibs and would
    // otherwise be labelled "libraries/@builtin/".
    if (starts_with(path, "/vorn/source/libs/@builtin/tools/"))
        return "engine/" + std::string(name);
    if (starts_with(path, kLibs)) {
        std::string_view rest = path.substr(kLibs.size());
        const std::string_view library = rest.substr(0, rest.find('/'));
        if (!library.empty()) return "libraries/" + std::string(library) + "/" + std::string(name);
    }
    return "world/" + std::string(name);
}

// Only an outermost typed folder has a metadata path. A typed folder nested in another returns
// nothing, as do an empty path and one ending in a slash.
std::optional<std::string> asset_folder_metadata_path(std::string_view path) {
    if (path.empty() || ends_with(path, "/")) return std::nullopt;
    const std::string_view segment = naming_last_segment(path);
    if (segment.find('.') == std::string_view::npos) return std::nullopt;
    auto category = asset_category_for_path(segment);
    // The category found must also match by its own suffix, so a category matched in some other
    // way does not count.
    if (!category || category->suffix.empty() || !ends_with(segment, category->suffix))
        return std::nullopt;
    auto outer = outermost_typed_folder(path);
    if (outer && outer->folder != path) return std::nullopt;
    return std::string(path) + "/.metadata";
}

std::string_view json_kind_name(JsonKind kind) {
    switch (kind) {
        case JsonKind::String:
            return "string";
        case JsonKind::Number:
            return "number";
        case JsonKind::Bool:
            return "bool";
        case JsonKind::Array:
            return "array";
        case JsonKind::Object:
            return "object";
        case JsonKind::Null:
            // Leaves the switch for the final return, which also covers values outside the
            // enumeration.
            break;
    }
    return "null";
}

}  // namespace vorn::vfs
