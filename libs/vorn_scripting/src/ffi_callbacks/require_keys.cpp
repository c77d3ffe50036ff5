#include "vorn_scripting/ffi_callbacks/require_keys.hpp"

#include <vector>

#include <luau/api.hpp>

#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/route.hpp"

namespace vorn::scripting {
namespace {

constexpr std::string_view kRequireKeysTrusted = "/vorn/trusted/";
constexpr std::string_view kLocalSource = "@local.source.";
constexpr std::string_view kLocal = "@local.";
constexpr std::string_view kLocalSlash = "@local/";
constexpr std::string_view kSource = "/vorn/source/";
constexpr std::string_view kLibs = "/vorn/source/libs/@";
constexpr std::string_view kInit = ".__init";
constexpr int kCallerLevels = 10;

thread_local ModuleIdentityResolver t_resolver;

std::optional<std::string> module_identity(std::string_view name) {
    if (!t_resolver.module_identity) return std::nullopt;
    return t_resolver.module_identity(name);
}

std::string identity_or(std::string key) {
    if (auto identity = module_identity(key)) return *identity;
    return key;
}

std::string without_init(std::string_view caller) {
    std::string text(caller);
    if (text.ends_with(kInit)) text.resize(text.size() - kInit.size());
    return text;
}

// "~" and "~.tail": the module of that name in the caller's own package.
std::string package_self_key(std::optional<std::string_view> caller, std::string_view name) {
    if (!caller || !t_resolver.package_of) return std::string(name);
    auto package = t_resolver.package_of(without_init(*caller));
    if (!package || package->empty()) return std::string(name);
    return identity_or(*package + std::string(name.substr(1)));
}

// "~ui.button", "~ui/button" and "@lib::~ui.button": a package named from outside it. A bare
// "~name" written in a library means that library's package first.
std::string package_alias_key(std::optional<std::string_view> caller, std::string_view name) {
    std::string result(name);
    for (char& c : result)
        if (c == '/') c = '.';
    if (auto identity = module_identity(result)) return *identity;
    if (!result.starts_with("~") || !caller) return result;
    const std::string text = without_init(*caller);
    const auto scope = text.find("::");
    if (scope == std::string::npos) return result;
    if (auto identity = module_identity(text.substr(0, scope + 2) + result)) return *identity;
    return result;
}

// A library mounted inside the caller's root ("@game::libs.@ui"): "@ui::x" written there
// means that copy, not the global library. The builtin library is never shadowed.
std::optional<std::string> nested_library_prefix(std::optional<std::string_view> caller,
                                                 std::string_view scope) {
    if (!caller || scope == "builtin") return std::nullopt;
    std::string identity = without_init(*caller);
    if (identity.starts_with("/")) {
        auto key = module_key_for_path(identity);
        if (!key) return std::nullopt;
        identity = *key;
    }
    const auto sep = identity.find("::");
    if (sep == std::string::npos) return std::nullopt;
    const std::string caller_scope = identity.substr(0, sep + 2);
    const std::string rest = identity.substr(sep + 2);
    std::vector<std::string> segments;
    for (std::size_t start = 0;;) {
        const auto dot = rest.find('.', start);
        segments.push_back(rest.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    const std::string wanted = "@" + std::string(scope);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
        if (segments[i] == "libs" && segments[i + 1] == wanted) found = i + 1;
    if (!found) return std::nullopt;
    std::string prefix = caller_scope;
    for (std::size_t i = 0; i <= *found; ++i)
        prefix += (i == 0 ? "" : ".") + segments[i];
    return prefix;
}

std::string strip_suffix(std::string text, std::string_view suffix) {
    if (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
    return text;
}

// The folder of the library `scope` mounted inside the caller's own library
// (".../libs/@game/libs/@ui"), from the caller's file.
std::optional<std::string> nested_library_folder(std::optional<std::string_view> caller,
                                                 std::string_view scope) {
    if (!caller || scope == "builtin" || !t_resolver.module_file) return std::nullopt;
    if (!nested_library_prefix(caller, scope)) return std::nullopt;
    std::string text = without_init(*caller);
    std::optional<std::string> file =
        text.starts_with("/") ? std::optional(text) : t_resolver.module_file(text);
    if (!file) return std::nullopt;
    const std::string wanted = "/libs/@" + std::string(scope) + "/";
    const auto at = file->rfind(wanted);
    if (at == std::string::npos) return std::nullopt;
    return file->substr(0, at + wanted.size() - 1);
}

// "@ui::widgets/button.module": a file path inside a library (the nested copy when the caller
// lies in a library that mounts one), keyed as the module file it names. None when the name is
// not of that form; the name itself when it names no module file.
std::optional<std::string> scoped_path_key(std::optional<std::string_view> caller,
                                           std::string_view name) {
    const vfs::RequireSpec spec = vfs::parse_require_literal(name);
    if (spec.kind != vfs::RequireSpec::Kind::LibraryPath) return std::nullopt;
    const std::string base =
        nested_library_folder(caller, spec.package).value_or("/vorn/source/libs/@" + spec.package);
    if (!t_resolver.locate_source) return std::string(name);
    auto file = t_resolver.locate_source(base + "/" + spec.text);
    if (!file || !(file->ends_with(".luau") || file->ends_with(".lua"))) return std::string(name);
    // A tail that climbs out of the library is no path of it.
    const std::string normal = vfs::normalize_vfs_path(*file);
    if (!normal.starts_with(vfs::normalize_vfs_path(base) + "/")) return std::string(name);
    return module_key_for_path(normal).value_or(std::string(name));
}

std::string strip_script_extension(std::string text) {
    for (std::string_view ext : {".luau", ".lua"})
        if (text.ends_with(ext)) return text.substr(0, text.size() - ext.size());
    return text;
}

std::string dotted(std::string_view path) {
    std::string out;
    for (char c : path)
        out += c == '/' ? '.' : c;
    while (!out.empty() && out.front() == '.')
        out.erase(out.begin());
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

// A chunk text that names a VFS file: "/source/a.luau" and "/vorn/source/a.luau" alike.
std::optional<std::string> as_vfs_path(std::string_view caller) {
    if (!caller.starts_with("/")) return std::nullopt;
    return vfs::normalize_vfs_path(caller);
}

// The caller as a dotted identity: a module key, or the key of the file it was loaded from.
std::optional<std::string> caller_identity(std::string_view caller) {
    std::string text = strip_suffix(std::string(caller), kInit);
    if (auto path = as_vfs_path(text)) return module_key_for_path(*path);
    if (text.empty()) return std::nullopt;
    return text;
}

// "@builtin::", "@ui::" or "@local.source.": where a bare identity written by the caller lies.
std::string root_prefix_of(std::optional<std::string_view> caller) {
    if (!caller) return std::string(kLocalSource);
    auto identity = caller_identity(*caller);
    if (!identity) return std::string(kLocalSource);
    if (identity->starts_with("@")) {
        if (auto scope = identity->find("::"); scope != std::string::npos)
            return identity->substr(0, scope + 2);
    }
    return std::string(kLocalSource);
}

// ".helper" from "@local.source.lib.a" is "@local.source.lib.helper" (from the folder module
// "@local.source.lib.__init": "@local.source.lib.helper" too); each further dot climbs
// one segment, never past the caller's root.
std::string relative_identity(std::optional<std::string_view> caller, std::string_view name) {
    std::size_t dots = 0;
    while (dots < name.size() && name[dots] == '.')
        ++dots;
    const std::string root = root_prefix_of(caller);
    const std::string tail(name.substr(dots));
    if (dots == 0) return root + tail;
    std::string base;
    if (caller) base = caller_identity(*caller).value_or("");
    // A folder's init file keeps its suffix here: its siblings are the folder's other modules.
    if (caller && caller->ends_with(kInit) && !caller->starts_with("/") && !base.empty())
        base += kInit;
    if (!base.starts_with(root)) return std::string(name);
    std::string rest = base.substr(root.size());
    for (std::size_t i = 0; i < dots; ++i) {
        auto cut = rest.rfind('.');
        if (cut == std::string::npos) {
            if (i + 1 < dots) return std::string(name);  // would climb out of the root
            rest.clear();
            break;
        }
        rest.resize(cut);
    }
    return root + (rest.empty() ? tail : rest + "." + tail);
}

bool has_type_suffix(std::string_view name) {
    return name.ends_with(".luau") || name.ends_with(".lua") ||
           name.find(".module") != std::string_view::npos;
}

// "./helper.luau" and "../lib/helper.luau" beside the caller's file; a path that climbs out of
// the world's sources is left as written, so it is reported as not found.
std::string relative_path_key(std::optional<std::string_view> caller, std::string_view name) {
    if (!caller) return std::string(name);
    std::string anchor;
    const std::string text = strip_suffix(std::string(*caller), kInit);
    if (auto path = as_vfs_path(text)) {
        anchor = *path;
    } else if (auto file = t_resolver.module_file ? t_resolver.module_file(text) : std::nullopt) {
        // The caller's own file: its folders may have dots in their names ("ui.package"),
        // which the key's spelling cannot tell from separators. A folder's init file stands
        // for the folder, as its key does.
        anchor =
            strip_suffix(strip_suffix(vfs::normalize_vfs_path(*file), "/init.luau"), "/init.lua");
    } else if (text.starts_with(kLocalSource)) {
        std::string rest = text.substr(kLocalSource.size());
        for (char& c : rest)
            if (c == '.') c = '/';
        anchor = std::string(kSource) + rest + ".luau";
    } else {
        return std::string(name);
    }
    std::string dir = anchor.substr(0, anchor.rfind('/'));
    std::string_view rest = name;
    while (true) {
        if (rest.starts_with("../")) {
            auto cut = dir.rfind('/');
            dir = cut == std::string::npos || cut == 0 ? std::string() : dir.substr(0, cut);
            rest.remove_prefix(3);
        } else if (rest.starts_with("./")) {
            rest.remove_prefix(2);
            break;
        } else {
            break;
        }
    }
    auto key = module_key_for_path(dir + "/" + std::string(rest));
    return key.value_or(std::string(name));
}

}  // namespace

std::optional<std::string> module_key_for_path(std::string_view path) {
    std::string normal = vfs::normalize_vfs_path(path);
    if (!normal.starts_with(kSource)) return std::nullopt;
    std::string rest = strip_suffix(strip_script_extension(normal.substr(kSource.size())), "/init");
    if (rest.empty()) return std::nullopt;
    if (normal.starts_with(kLibs)) {
        std::string lib = normal.substr(kLibs.size());
        auto slash = lib.find('/');
        if (slash == std::string::npos) return std::nullopt;
        std::string inner = strip_suffix(strip_script_extension(lib.substr(slash + 1)), "/init");
        return "@" + lib.substr(0, slash) + "::" + dotted(inner);
    }
    return std::string(kLocalSource) + dotted(rest);
}

std::optional<std::string> caller_chunk_identity(lua_State* L) {
    lua_Debug ar{};
    for (int level = 0; level <= kCallerLevels; ++level) {
        if (!lua_getinfo(L, level, "s", &ar)) break;
        if (ar.source == nullptr) continue;
        std::string_view source = ar.source;
        if (source.starts_with("=")) {
            source.remove_prefix(1);
        } else if (source.starts_with("@")) {
            source.remove_prefix(1);
            if (!source.starts_with("/vorn/")) continue;
        } else {
            continue;
        }
        if (source == "[C]" || source.empty()) continue;
        return std::string(source);
    }
    return std::nullopt;
}

void install_module_identity_resolver(ModuleIdentityResolver resolver) {
    t_resolver = std::move(resolver);
}

std::string canonical_require_key(std::optional<std::string_view> caller, std::string_view name) {
    if (name.starts_with(kRequireKeysTrusted)) return std::string(name);
    if (name == "~" || name.starts_with("~.")) return package_self_key(caller, name);
    if (name.starts_with("~") || (name.starts_with("@") && name.find("::~") != std::string::npos))
        return package_alias_key(caller, name);
    if (name.starts_with(kLocalSlash)) {
        std::string rest(name.substr(kLocalSlash.size()));
        while (!rest.empty() && rest.front() == '/')
            rest.erase(rest.begin());
        while (!rest.empty() && rest.back() == '/')
            rest.pop_back();
        if (!rest.empty()) {
            rest = strip_suffix(strip_suffix(rest, "/init.luau"), "/init.lua");
            return std::string(kLocal) + dotted(strip_script_extension(rest));
        }
    }
    if (name.starts_with(kLocal) && !name.starts_with(kLocalSlash)) {
        std::string_view rest = name.substr(kLocal.size());
        if (!rest.empty() && rest.find('/') == std::string_view::npos && rest != "source" &&
            !rest.starts_with("source."))
            return std::string(kLocalSource) + std::string(rest);
    }
    if (name == "@root" || name.starts_with("@root::") || name.starts_with("@root/")) {
        const std::string root = root_prefix_of(caller);
        std::string_view rest = name.size() > 5 ? name.substr(name[5] == ':' ? 7 : 6) : "";
        if (!rest.empty()) return root + dotted(rest);
        std::string trimmed = root;
        while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ':'))
            trimmed.pop_back();
        return trimmed;
    }
    if (name.starts_with("@")) {
        if (auto key = scoped_path_key(caller, name)) return *key;
        const auto sep = name.find("::");
        if (sep != std::string_view::npos && sep > 1 &&
            name.find('/', sep) == std::string_view::npos) {
            if (auto prefix = nested_library_prefix(caller, name.substr(1, sep - 1))) {
                const std::string_view tail = name.substr(sep + 2);
                return identity_or(tail.empty() ? *prefix : *prefix + "." + std::string(tail));
            }
        }
        return identity_or(std::string(name));
    }
    if (name.empty()) return std::string(name);
    if (name.front() == '/') {
        // A path always names a file of the world's VFS: normalising keeps it under /vorn, so
        // neither ".." nor a host path reaches outside it.
        const std::string path = vfs::normalize_vfs_path(name);
        if (path.starts_with(kRequireKeysTrusted)) return path;
        return module_key_for_path(path).value_or(path);
    }
    if (!caller) return std::string(name);
    if (name.front() == '.') {
        if (name.find('/') != std::string_view::npos) {
            if (!has_type_suffix(name)) return std::string(name);
            return relative_path_key(caller, name);
        }
        return relative_identity(caller, name);
    }
    return relative_identity(caller, name);
}

std::optional<std::string> resolve_through_caller(lua_State* L, std::string_view name,
                                                  std::string_view kind) {
    if (!t_resolver.through_caller || name.empty()) return std::nullopt;
    auto caller = caller_chunk_identity(L);
    if (!caller) return std::nullopt;
    return t_resolver.through_caller(without_init(*caller), name, kind);
}

std::string canonical_require_key(lua_State* L, std::string_view name) {
    if (name.starts_with(kRequireKeysTrusted)) return std::string(name);
    auto caller = caller_chunk_identity(L);
    if (!caller) return canonical_require_key(std::nullopt, name);
    if (t_resolver.through_caller) {
        if (auto key = t_resolver.through_caller(without_init(*caller), name, "require")) {
            // The key names the module's file, which every spelling of it leads back to.
            return *key;
        }
    }
    return canonical_require_key(std::string_view(*caller), name);
}

}  // namespace vorn::scripting
