#pragma once
// The canonical key of a `require` name: the one text under which a module is cached, reported
// in cycle errors and looked up in the module sources. Which module a name means can depend on
// the chunk that wrote it: ".helper" is a sibling of the caller, "lib.helper" lies in the
// caller's root, "./helper.luau" beside the caller's file.
// Nothing here loads or raises: a name that cannot be resolved comes back as written.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting {

// What only the world's asset index knows; the engine installs it per thread. Without it (or
// with the world's files not yet there) the package forms come back as written.
struct ModuleIdentityResolver {
    // The package of the chunk `caller`: "~ui" for a world package, "@scope::~ui" in a library.
    std::function<std::optional<std::string>(std::string_view caller)> package_of;
    // The module identity that `name` designates, when it names a module.
    std::function<std::optional<std::string>(std::string_view name)> module_identity;
    // The VFS file a module key is read from, when the world has one.
    std::function<std::optional<std::string>(std::string_view key)> module_file;
    // The module key `name` designates as written in the file of the chunk `caller` (a key or
    // a VFS path), resolved by the world's own reference rules for the kind ("require" or
    // "component"); none unless the key leads back to that module.
    std::function<std::optional<std::string>(std::string_view caller, std::string_view name,
                                             std::string_view kind)>
        through_caller;
    // The source file behind a VFS path: the path, the path plus ".luau" or a folder's init file.
    std::function<std::optional<std::string>(std::string_view path)> locate_source;
};
void install_module_identity_resolver(ModuleIdentityResolver resolver);

// The identity of the nearest calling Luau chunk (the text after the chunk name's "=", or after
// "@" when a VFS path follows), skipping C functions; none outside any chunk.
std::optional<std::string> caller_chunk_identity(lua_State* L);

// The module key `name` designates from the calling chunk's own file, by the world's reference
// rules; none without a calling chunk or a world that knows the answer.
std::optional<std::string> resolve_through_caller(lua_State* L, std::string_view name,
                                                  std::string_view kind);

// The key of `name` as written by the chunk `caller` (none: no chunk is running).
std::string canonical_require_key(std::optional<std::string_view> caller, std::string_view name);
// The same, with the caller taken from L's call stack; a name the caller's own file resolves
// (`resolve_through_caller`) takes that module's key.
std::string canonical_require_key(lua_State* L, std::string_view name);

// The module key of a world or library source file ("/vorn/source/lib/a.luau" ->
// "@local.source.lib.a", "/vorn/source/libs/@ui/button.luau" -> "@ui::button"); none for a path
// outside the world's sources.
std::optional<std::string> module_key_for_path(std::string_view path);

}  // namespace vorn::scripting
