#pragma once
// Typed Luau functions: a typed source wraps each typed function in a call of
// __typed_function, which records the declared parameters once, process-wide, and returns a
// wrapper that checks every call's arguments before calling the function. __typed_types
// records the named types a source declares, for those checks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "vorn_scripting/api_binding/param_record.hpp"

struct lua_State;

namespace vorn::scripting {

struct TypedFunctionRecord {
    std::vector<ParamSpec> params;  // the receiver of a method is not listed
    std::string source_name;
    std::vector<std::string> generics;
    bool type_checked = false;  // clear for the module loader's export wrapping
    bool is_method = false;
};

// Appends a record and returns its id (its index; records are never removed).
std::uint32_t register_typed_function(std::vector<ParamSpec> params, bool type_checked,
                                      std::string source_name, bool is_method,
                                      std::vector<std::string> generics);

// Replaces the function on top by the wrapper that checks its calls against record `id`.
void push_typed_function_wrapper(lua_State* L, std::uint32_t id);

// The documentation key and display name __typed_doc files an item's path under: "globals/"
// paths as they are, others below "typed/" and the declaring source's name.
struct TypedDocKey {
    std::string key;
    std::string display_name;
};
TypedDocKey typed_doc_key(std::string_view path, std::string_view source);

// Sets __typed_function, __typed_types and __typed_doc in the state's globals; installing
// again replaces them.
Result<void> install_typed_function_globals(lua_State* L);

}  // namespace vorn::scripting
