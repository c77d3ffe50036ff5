#pragma once
// Binary payloads staged by scripts under short text handles. Component values travel as
// JSON and cannot hold raw bytes, so a script stages them (`__blobs.set`) and writes the
// handle into a field; native code takes the bytes back by that handle. One store per process,
// shared by every VM and by native code on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <result/result.hpp>

struct lua_State;

namespace vorn::scripting {

// Handle text as decimal digits, one leading '+' allowed; anything else names nothing.
std::optional<std::uint64_t> parse_blob_handle(std::string_view text);

std::string stage_blob(std::string bytes);
std::optional<std::string> staged_blob(std::string_view handle);
void clear_staged_blob(std::string_view handle);
// Removes the payload and hands it over; nothing for a handle that names none.
std::optional<std::string> take_staged_blob(std::string_view handle);

// The `blobs` functions, published as `__blobs`.
Result<void> install_blobs_module(lua_State* L);

}  // namespace vorn::scripting
