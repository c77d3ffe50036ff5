#pragma once
// `__substrate.createBuffer` and the `TypedBuffer` handle it answers. The buffers live in the
// engine: every method is one crossing through the substrate callback table, and without a
// published table the method answers its plain default (false, nil). A CPU handle's `:bytes()`
// is a Luau buffer the engine pins to the buffer: a copy of its words at pinning time, which
// batch transfers keep in step.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> substrate_functions();

// Pushes a new handle of buffer `id`; `kind` "gpu" makes a GPU handle carrying the name the
// substrate binds it by, anything else a CPU handle.
void push_buffer_handle(lua_State* L, std::uint64_t id, std::string_view kind);

// The buffer id a `TypedBuffer` handle at `idx` names, when it is a handle of the given kind
// ("cpu" or "gpu"); none for anything else.
std::optional<std::uint64_t> typed_buffer_id(lua_State* L, int idx, std::string_view kind = "cpu");

// Publishes `__nx`: one function per kernel slot and the operation and window codes.
Result<void> install_nx_module(lua_State* L);

}  // namespace vorn::scripting
