#pragma once
// `__components` (script component types registered from their source, and what is known of
// a type), `__modules` (hot reload of a module after a write of its source) and `__library`
// (the builtin library's assets). The asset types' change and delete hooks call the first two.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> components_functions();
std::vector<ApiFunctionBuilder> library_functions();

// The engine's side of a registration: the `/registered/components/` projection and the
// type-information and schema mirrors follow these calls.
struct ComponentRegistrationHooks {
    // Handed the registering script's state: its world takes what the hook queues.
    std::function<void(lua_State* L, const std::string& name, const std::string& path)> registered;
    std::function<void(const std::string& name)> unregistered;
    // executionOrder and hook names of a registered type, when the runtime knows them.
    std::function<std::optional<std::pair<int, std::vector<std::string>>>(std::string_view name)>
        info;
};
void install_component_registration_hooks(ComponentRegistrationHooks hooks);

// The builtin library's catalogue.
struct LibraryAsset {
    std::string path;    // "@builtin::..." identity
    std::string type;    // asset type
    std::string format;  // source file extension
};
struct LibraryCatalog {
    std::function<std::vector<LibraryAsset>()> list;
};
void install_library_catalog(LibraryCatalog catalog);

// The module a written source file belongs to: a file inside "<name>.module/" names that
// module, another ".luau"/".lua" file names itself without the extension.
std::string module_identity_of_file(std::string_view path);

}  // namespace vorn::scripting
