/*
 * Sorts require literals into kinds and resolves module references against the module that
 * contains them. parse_require_literal judges the spelling alone, asking the asset category table
 * through has_type_suffix_segment whether a path names an asset. parent_module_identity and
 * resolve_relative_identity work on dotted identities such as lib::a.b instead of paths.
 * asset_type_for_path uses the same table to name the type of a path, and type_matches_kind widens
 * that name to a kind such as image. The table is read as a fresh snapshot by each function that
 * needs it.
 */
#include "vorn_vfs/require_literal.hpp"

#include <cctype>
#include <map>

#include "text_util.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

// isxdigit is undefined for negative values, which a plain char can hold, hence the cast.
bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Keeps empty pieces, so /a/ gives an empty piece, a, and another empty piece. The result has at
// least one element, which asset_type_for_path relies on when it takes the last. The pieces are
// views into the text and live no longer than it.
std::vector<std::string_view> split_slash(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto slash = text.find('/', start);
        parts.push_back(
            text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

}  // namespace

// Accepts the 8-4-4-4-12 layout: dashes at 8, 13, 18 and 23, hex digits of either case elsewhere.
bool is_guid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

bool is_script_path(std::string_view path) {
    return ends_with(path, ".luau") || ends_with(path, ".lua");
}

// True when some segment, not necessarily the last, is a stem without dots followed by a category
// suffix. If .module is a suffix, door.module/init.luau matches, while .module alone and
// a.b.module do not.
bool has_type_suffix_segment(std::string_view path) {
    const auto table = asset_categories_snapshot();
    for (std::string_view segment : split_slash(path)) {
        for (const auto& row : table) {
            // Every segment ends with an empty suffix, so rows without one are passed over.
            if (row.suffix.empty() || !ends_with(segment, row.suffix)) continue;
            std::string_view before = segment.substr(0, segment.size() - row.suffix.size());
            if (!before.empty() && before.find('.') == std::string_view::npos) return true;
        }
    }
    return false;
}

// The tests run from the most specific spelling to the loosest, and the first match decides. The
// second field carries the literal or, for Invalid, the message; the third is the library of a
// LibraryPath and the last the number of levels a DottedRelative climbs.
RequireSpec parse_require_literal(std::string_view literal) {
    using K = RequireSpec::Kind;
    if (literal.empty()) return {K::Invalid, "empty require literal", {}, 0};
    if (literal.size() == 36 && is_guid_text(literal))
        return {K::Guid, std::string(literal), {}, 0};
    // A guid may also come without dashes: 32 or more characters, all of them hex.
    if (literal.size() >= 32) {
        bool all_hex = true;
        for (char c : literal)
            all_hex = all_hex && is_hex(c);
        if (all_hex) return {K::Guid, std::string(literal), {}, 0};
    }
    if (literal.front() == '/') return {K::AbsolutePath, std::string(literal), {}, 0};
    if (literal.front() == '@') {
        std::string_view after = literal.substr(1);
        const auto sep = after.find("::");
        // With a type suffix in the part after the separator, @lib::door.module splits into
        // door.module and library lib. Without one the whole literal stays an identity.
        if (sep != std::string_view::npos) {
            std::string_view sub = after.substr(sep + 2);
            if (!sub.empty() && has_type_suffix_segment(sub)) {
                return {K::LibraryPath, std::string(sub), std::string(after.substr(0, sep)), 0};
            }
        }
        return {K::Identity, std::string(literal), {}, 0};
    }
    if (literal.front() != '.') return {K::Identity, std::string(literal), {}, 0};
    // A leading dot together with a slash means a file path, which must show a type suffix or a
    // script extension; dots alone mean a module reference.
    if (literal.find('/') != std::string_view::npos) {
        if (has_type_suffix_segment(literal) || is_script_path(literal)) {
            return {K::RelativePath, std::string(literal), {}, 0};
        }
        return {K::Invalid,
                "relative path '" + std::string(literal) +
                    "' is missing its type suffix (e.g. .module)",
                {},
                0};
    }
    // The first dot means the current level and each further one climbs: .a gives a with 0, ..a.b
    // gives a.b with 1.
    std::size_t dots = 0;
    while (dots < literal.size() && literal[dots] == '.')
        ++dots;
    return {K::DottedRelative,
            std::string(literal.substr(dots)),
            {},
            static_cast<std::uint32_t>(dots - 1)};
}

// Brings the spellings of one module to one key: @root::a.b becomes a.b, lib::a and @lib::a both
// become @lib::a, and @a without a separator becomes a. A separator at the very start does not
// count as a package.
std::string normalize_module_key(std::string_view spec) {
    std::string_view rest = spec;
    if (starts_with(rest, "@")) rest.remove_prefix(1);
    const auto sep = rest.find("::");
    if (sep != std::string_view::npos && sep > 0) {
        std::string_view package = rest.substr(0, sep);
        if (package == "root") return std::string(rest.substr(sep + 2));
        return "@" + std::string(rest);
    }
    return std::string(rest);
}

// Drops the last dotted name but keeps the package: lib::a.b gives lib::a, lib::a gives lib, and a
// gives empty text. An init file stands for its folder, so its identity is already the parent.
std::string parent_module_identity(std::string_view path, std::string_view identity) {
    if (ends_with(path, "/init.luau") || ends_with(path, "/init.lua")) return std::string(identity);
    std::optional<std::string_view> package;
    std::string_view rest = identity;
    if (const auto sep = identity.find("::"); sep != std::string_view::npos) {
        package = identity.substr(0, sep);
        rest = identity.substr(sep + 2);
    }
    const auto dot = rest.rfind('.');
    if (dot != std::string_view::npos) {
        std::string stem(rest.substr(0, dot));
        return package ? std::string(*package) + "::" + stem : stem;
    }
    return package ? std::string(*package) : std::string();
}

// The literal's prefix decides: @root restarts at the package of from, other @ and / literals pass
// through unchanged, leading dots climb from it, and a bare name lands at the top of its package.
std::string resolve_relative_identity(std::string_view literal, std::string_view from) {
    if (literal == "@root" || starts_with(literal, "@root::") || starts_with(literal, "@root/")) {
        // The offsets are the lengths of @root:: (7) and @root/ (6).
        std::string_view tail_text = literal == "@root"
                                         ? std::string_view()
                                         : literal.substr(starts_with(literal, "@root::") ? 7 : 6);
        std::string tail = replace_all(tail_text, "/", ".");
        if (const auto sep = from.find("::"); sep != std::string_view::npos) {
            std::string package(from.substr(0, sep));
            return tail.empty() ? package : package + "::" + tail;
        }
        return tail;
    }
    if (starts_with(literal, "@") || starts_with(literal, "/")) return std::string(literal);
    std::size_t dots = 0;
    while (dots < literal.size() && literal[dots] == '.')
        ++dots;
    // One dot stays at from and each further dot removes one name, so from a.b the literal .c
    // gives a.b.c and ..c gives a.c.
    if (dots > 0) {
        std::string_view rest = literal.substr(dots);
        std::string_view base = from;
        while (!base.empty() && base.back() == '.')
            base.remove_suffix(1);
        for (std::size_t i = 1; i < dots; ++i) {
            const auto dot = base.rfind('.');
            base = dot == std::string_view::npos ? std::string_view() : base.substr(0, dot);
        }
        if (base.empty()) return std::string(rest);
        if (rest.empty()) return std::string(base);
        return std::string(base) + "." + std::string(rest);
    }
    if (const auto sep = from.find("::"); sep != std::string_view::npos) {
        return std::string(from.substr(0, sep)) + "::" + std::string(literal);
    }
    // Here the package is spelled as the first dotted name: util from @lib.a gives @lib::util.
    // From @local the name stays bare.
    if (starts_with(from, "@")) {
        std::string_view prefix = from.substr(0, from.find('.'));
        if (prefix == "@local") return std::string(literal);
        return std::string(prefix) + "::" + std::string(literal);
    }
    return std::string(literal);
}

// Looks for a category suffix on the last segment first, then for a known entry file inside an
// asset folder, and finally falls back to the extension, or to file when there is none.
std::string asset_type_for_path(std::string_view path) {
    std::string_view trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const auto segments = split_slash(trimmed);
    const std::string_view last = segments.back();
    const auto table = asset_categories_snapshot();
    for (const auto& row : table) {
        if (ends_with(last, row.suffix)) return row.name;
    }
    if (segments.size() >= 2) {
        const std::string_view parent = segments[segments.size() - 2];
        for (const auto& row : table) {
            // An entry file takes the type of its folder: if a row has suffix .module and lists
            // init.luau, door.module/init.luau gets that row's name. Container rows are left out,
            // so files inside them keep their own type.
            if (row.is_container || !ends_with(parent, row.suffix)) continue;
            for (const auto& entry : row.entry_files) {
                if (entry == last) return row.name;
            }
        }
    }
    std::string_view piece =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    const auto dot = piece.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == piece.size()) return "file";
    return std::string(piece.substr(dot + 1));
}

// Both statics live until the program ends, so the returned reference stays valid, also for an
// unknown kind. The transparent comparator allows the lookup without building a string.
const std::vector<std::string>& kind_aliases(std::string_view kind) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
        {"model", {"glb", "gltf", "fbx", "obj"}},
        {"image", {"png", "jpg", "jpeg", "webp"}},
        {"text", {"txt", "md"}},
        {"config", {"json", "toml", "yaml", "yml"}},
        {"script", {"lua", "luau"}},
        {"shader", {"shader", "wgsl", "glsl"}},
        {"bundle", {"bundle"}},
    };
    static const std::vector<std::string> none;
    auto it = table.find(kind);
    return it == table.end() ? none : it->second;
}

// Works in one direction: type png matches kind image, but type image does not match kind png.
bool type_matches_kind(std::string_view type, std::string_view kind) {
    if (type == kind) return true;
    for (const auto& alias : kind_aliases(kind)) {
        if (alias == type) return true;
    }
    return false;
}

}  // namespace vorn::vfs
