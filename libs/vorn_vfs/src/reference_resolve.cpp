/*
 * Turns a reference literal found in a source into a dependency on an indexed asset. The way the
 * reference was made, context.via, selects the lookup rules; each branch reduces the literal to a
 * guid through a path, an identity or a name. They all end in dependency_for, which checks that
 * guid against the index and builds the record. An empty result means the reference is unresolved,
 * and unresolved_reason words that for the same via values.
 */
#include "vorn_vfs/reference_resolve.hpp"

#include "vorn_fs/path.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/route.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

// Assets under the builtin prefix count as part of the engine and get no checksum; local ones
// carry the checksum the index holds at this moment.
Dep build_dependency(const std::string& guid, const AssetRecord& record,
                     const RefContext& context) {
    Dep dep;
    dep.asset_guid = guid;
    dep.literal = context.literal;
    dep.via = context.via;
    dep.line = context.line;
    if (fs::starts_with(record.path, kBuiltinPrefix)) {
        dep.origin.kind = DepOrigin::Kind::Engine;
    } else {
        dep.origin.kind = DepOrigin::Kind::Local;
        dep.checksum = record.checksum;
    }
    return dep;
}

namespace {

// Accepts an empty guid so that lookups can be passed in directly without a check at each call. A
// guid the index has no record for also gives no dependency.
std::optional<Dep> dependency_for(const AssetIndex& index, const std::optional<std::string>& guid,
                                  const RefContext& context) {
    if (!guid) return std::nullopt;
    auto record = index.by_guid.find(*guid);
    if (record == index.by_guid.end()) return std::nullopt;
    return build_dependency(*guid, record->second, context);
}

// Every outcome other than Found becomes empty, so callers cannot tell the other lookup results
// apart.
std::optional<std::string> found_guid(const ModuleLookup& lookup) {
    if (lookup.kind != ModuleLookup::Kind::Found) return std::nullopt;
    return lookup.guid;
}

// Matches "~" and "~.a", but not "~a", which resolve_reference handles as an identity for require.
bool is_package_relative(std::string_view literal) {
    return literal == "~" || fs::starts_with(literal, "~.");
}

// The package is the one that owns the referencing file, not one named in the literal. Only the
// "~" is cut off, so "~.a.b" appends ".a.b" to the owner key and a bare "~" looks up the owner key
// itself.
std::optional<std::string> expand_package_relative(const AssetIndex& index,
                                                   std::string_view source_path,
                                                   std::string_view literal) {
    const PackageRecord* package = index.package_for_path(source_path);
    if (package == nullptr) return std::nullopt;
    return guid_for_identity(index, package_owner_key(*package) + std::string(literal.substr(1)));
}

// From "/source/a/b.luau", "../c" gives "/source/c" and "./c" gives "/source/a/c". Only leading
// "./" and "../" steps are applied; later ones stay in the text.
std::string relative_path_target(std::string_view source_path, std::string_view literal) {
    const auto last = source_path.rfind('/');
    if (last == std::string_view::npos) return std::string(literal);
    std::string dir(source_path.substr(0, last + 1));
    std::string_view rest = literal;
    while (true) {
        if (fs::starts_with(rest, "./")) {
            rest.remove_prefix(2);
        } else if (fs::starts_with(rest, "../")) {
            std::string_view trimmed(dir);
            // dir ends in a slash, which has to go before the search for the parent's slash, or
            // the search would find that same slash again.
            trimmed.remove_suffix(1);
            const auto up = trimmed.rfind('/');
            // No parent is left to climb to, so the remaining literal is returned as it is, with
            // its "../" still in front.
            if (up == std::string_view::npos || trimmed.empty()) return std::string(rest);
            dir = std::string(trimmed.substr(0, up + 1));
            rest.remove_prefix(3);
        } else {
            break;
        }
    }
    std::string_view base(dir);
    base.remove_suffix(1);
    return std::string(base) + "/" + std::string(rest);
}

constexpr std::string_view kStrippedSuffixes[] = {".module",  ".material", ".component", ".tool",
                                                  ".toolbox", ".shader",   ".scene"};

// Rewrites a slash-style package reference into identity form: "@pkg/ui/button.component" becomes
// "@pkg::ui.button". Literals without a leading "@", without a slash, or already containing "::"
// pass through untouched.
std::string asset_ref_key(std::string_view literal) {
    if (!fs::starts_with(literal, "@") || literal.find("::") != std::string_view::npos ||
        literal.find('/') == std::string_view::npos) {
        return std::string(literal);
    }
    std::string_view after = literal.substr(1);
    const auto slash = after.find('/');
    std::string package(after.substr(0, slash));
    std::string_view rest = after.substr(slash + 1);
    std::string joined;
    std::size_t start = 0;
    bool any = false;
    // The bound is inclusive so that an empty last segment is still visited: "ui/" gives "ui.".
    // After the last segment start is one past the size, which ends the loop.
    while (start <= rest.size()) {
        auto next = rest.find('/', start);
        if (next == std::string_view::npos) next = rest.size();
        std::string_view segment = rest.substr(start, next - start);
        // At most one suffix is removed from each segment, folders included.
        for (std::string_view suffix : kStrippedSuffixes) {
            if (ends_with(segment, suffix)) {
                segment.remove_suffix(suffix.size());
                break;
            }
        }
        if (any) joined.push_back('.');
        joined.append(segment);
        any = true;
        start = next + 1;
    }
    return "@" + package + "::" + joined;
}

}  // namespace

std::optional<Dep> resolve_exact_path_reference(const AssetIndex& index, std::string_view path,
                                                const RefContext& context) {
    auto it = index.guid_by_path.find(std::string(path));
    if (it == index.guid_by_path.end()) return std::nullopt;
    return dependency_for(index, it->second, context);
}

// The exact path wins; only if it yields nothing is the path converted to a module identity and
// looked up again.
std::optional<Dep> resolve_path_reference(const AssetIndex& index, std::string_view path,
                                          const RefContext& context) {
    if (auto exact = resolve_exact_path_reference(index, path, context)) return exact;
    const std::string identity = module_identity_for_path(path);
    if (identity.empty()) return std::nullopt;
    return dependency_for(index, guid_for_identity(index, identity), context);
}

// type_filter only affects the final name lookup of "asset_ref"; the other kinds ignore it or use
// a fixed type.
std::optional<Dep> resolve_reference(const AssetIndex& index, std::string_view from,
                                     std::string_view source_path, const RefContext& context,
                                     std::optional<std::string_view> type_filter) {
    const std::string_view literal = context.literal;
    const std::string_view via = context.via;
    if (via == "require") {
        // Tested before the general "~" check below, which would otherwise take "~.a" as a literal
        // identity and never expand it to the owning package.
        if (is_package_relative(literal)) {
            return dependency_for(index, expand_package_relative(index, source_path, literal),
                                  context);
        }
        if (fs::starts_with(literal, "~") ||
            (fs::starts_with(literal, "@") && literal.find("::~") != std::string_view::npos)) {
            return dependency_for(index, guid_for_identity(index, literal), context);
        }
        const RequireSpec spec = parse_require_literal(literal);
        switch (spec.kind) {
            case RequireSpec::Kind::Identity:
                // Resolved relative to from first, then restricted to the "module" type.
                return dependency_for(
                    index,
                    found_guid(lookup_module_guid(index, resolve_relative_identity(literal, from),
                                                  "module")),
                    context);
            case RequireSpec::Kind::Guid:
                return dependency_for(index, std::string(literal), context);
            case RequireSpec::Kind::DottedRelative: {
                auto dep = dependency_for(
                    index, guid_for_identity(index, resolve_relative_identity(literal, from)),
                    context);
                // Second try with the last segment of from removed: "a.b.c" is retried as "a.b". A
                // from without a dot gets no second try.
                if (!dep) {
                    const auto dot = from.rfind('.');
                    if (dot != std::string_view::npos) {
                        dep = dependency_for(
                            index,
                            guid_for_identity(
                                index, resolve_relative_identity(literal, from.substr(0, dot))),
                            context);
                    }
                }
                return dep;
            }
            case RequireSpec::Kind::RelativePath:
                return resolve_path_reference(index, relative_path_target(source_path, literal),
                                              context);
            case RequireSpec::Kind::AbsolutePath:
                // An absolute path must match the index exactly; unlike the relative and library
                // forms, it has no identity fallback.
                return resolve_exact_path_reference(index, literal, context);
            case RequireSpec::Kind::LibraryPath:
                // Package "p" with text "x" is looked up as "/vorn/source/libs/@p/x".
                return resolve_path_reference(
                    index, "/vorn/source/libs/@" + spec.package + "/" + spec.text, context);
            case RequireSpec::Kind::Invalid:
                return std::nullopt;
        }
        return std::nullopt;
    }
    if (via == "asset_ref") {
        // Guids, absolute paths and package-relative forms are recognised by their shape first;
        // whatever remains is treated as a name.
        if (is_guid_text(literal)) return dependency_for(index, std::string(literal), context);
        if (fs::starts_with(literal, "/"))
            return resolve_path_reference(index, normalize_vfs_path(literal), context);
        if (is_package_relative(literal)) {
            return dependency_for(index, expand_package_relative(index, source_path, literal),
                                  context);
        }
        return dependency_for(
            index, found_guid(lookup_module_guid(index, asset_ref_key(literal), type_filter)),
            context);
    }
    if (via == "vfs_read") {
        // A literal starting with neither "/" nor "@" is taken from the source root, not from the
        // folder of the reading file: "data/x.json" starts out as "/source/data/x.json".
        const std::string path = fs::starts_with(literal, "/") || fs::starts_with(literal, "@")
                                     ? normalize_vfs_path(literal)
                                     : normalize_vfs_path("/source/" + std::string(literal));
        return resolve_path_reference(index, path, context);
    }
    if (via == "tools.use" || via == "editorTools") {
        return dependency_for(index, found_guid(lookup_module_guid(index, literal, "toolbox")),
                              context);
    }
    if (via == "component") {
        return dependency_for(index, found_guid(lookup_module_guid(index, literal, "component")),
                              context);
    }
    // An unknown via is not an error; the reference simply stays unresolved.
    return std::nullopt;
}

// Covers "require", "asset_ref" and any unknown via with the general last message.
std::string unresolved_reason(std::string_view via) {
    if (via == "tools.use" || via == "editorTools")
        return "no toolbox of this name is registered in this engine";
    if (via == "component") return "no component of this name is registered in this engine";
    if (via == "vfs_read") return "no asset at this path is known to this engine's VFS";
    return "does not resolve in this engine's live asset index";
}

}  // namespace vorn::vfs
