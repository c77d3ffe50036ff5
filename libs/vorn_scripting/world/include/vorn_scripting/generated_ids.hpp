#pragma once
// The identifiers the engine makes up: a fresh entity id for every entity spawned without one,
// a fresh promise id for an asynchronous script result, and a stable asset id for assets the
// engine generates from a VFS path. Each is a fixed prefix and 16 lower-case hex digits of a
// SipHash-1-3 (keys 0) value.

#include <string>
#include <string_view>

namespace vorn::scripting {

// "ent_" + 16 digits; ids drawn one after another differ even within one clock tick.
std::string new_entity_id();
// "promise_" + the digits of a fresh entity id.
std::string new_promise_id();
// "asset_" + 16 digits; leading "/" do not count, so "/abc" and "abc" give the same id.
std::string asset_id_from_path(std::string_view path);

}  // namespace vorn::scripting
