// entity.spawn and entity.despawn in their least form: the write is queued for the mutation
// router and spawn hands back the new entity's proxy at once, so that a script can act on
// the entity in the same statement.

#include "vorn_scripting/ffi/entity_spawn.hpp"

#include <atomic>
#include <chrono>
#include <random>

#include <fmt/format.h>
#include <luau/api.h>

#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"

namespace vorn::scripting {
namespace {

std::optional<std::string> string_at(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  std::string out(text, length);
  if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
  return out;
}

std::optional<std::string> string_field(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  auto out = string_at(L, -1);
  lua_pop(L, 1);
  return out;
}

std::optional<bool> bool_field(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  std::optional<bool> out;
  if (lua_type(L, -1) == LUA_TBOOLEAN) out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return out;
}

// An entity id given as text or as a proxy (its `id`, else `__id`).
std::optional<std::string> entity_ref_at(lua_State* L, int index) {
  if (auto text = string_at(L, index)) return text;
  if (lua_type(L, index) != LUA_TTABLE) return std::nullopt;
  index = lua_absindex(L, index);
  if (auto id = string_field(L, index, "id")) return id;
  return string_field(L, index, "__id");
}

std::optional<std::string> entity_ref_field(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  auto out = entity_ref_at(L, -1);
  lua_pop(L, 1);
  return out;
}

}  // namespace

int entity_spawn(lua_State* L) {
  EntitySpawn spawn;
  spawn.name = "Entity";
  int opts = 0;
  if (lua_type(L, 1) == LUA_TSTRING) {
    spawn.name = *string_at(L, 1);
    if (lua_type(L, 2) == LUA_TTABLE) opts = 2;
  } else if (lua_type(L, 1) == LUA_TTABLE) {
    opts = 1;
    if (auto name = string_field(L, 1, "name")) spawn.name = *name;
  }
  if (opts != 0) {
    spawn.id = string_field(L, opts, "id");
    spawn.parent = entity_ref_field(L, opts, "parent");
    spawn.scene_owner = string_field(L, opts, "scene_owner");
    spawn.hidden = bool_field(L, opts, "hidden").value_or(false);
    spawn.active = bool_field(L, opts, "active").value_or(true);
  }
  if (!spawn.id || spawn.id->empty()) spawn.id = new_script_entity_id();
  std::string id = *spawn.id;
  note_pending_spawn(id, spawn.name, spawn.parent);
  queue_script_mutation(ScriptMutationCommand(std::move(spawn)));
  if (!push_entity_proxy(L, id)) {
    // Without the prelude's builder the id still reaches the script.
    lua_createtable(L, 0, 1);
    lua_pushlstring(L, id.data(), id.size());
    lua_setfield(L, -2, "id");
  }
  return 1;
}

int entity_despawn(lua_State* L) {
  auto id = entity_ref_at(L, 1);
  if (!id || id->empty()) {
    lua_pushstring(L, "entity.despawn expects an entity id or proxy");
    raise_lua_error(L);
  }
  mark_entity_removed(*id);
  note_pending_despawn(*id);
  queue_script_mutation(ScriptMutationCommand(EntityDespawn{*id}));
  return 0;
}

std::string new_script_entity_id() {
  // Random per process, then a counter: two ids of one process never collide.
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = seed + 0x9e3779b97f4a7c15ULL * (counter.fetch_add(1) + 1);
  // splitmix64 finaliser: consecutive counters give unrelated-looking ids.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return fmt::format("ent_{:016x}", x);
}

ApiFunctionBuilder entity_spawn_function() {
  return std::move(
      ApiFunctionBuilder("entity", "spawn")
          .callback(entity_spawn)
          .signature("entity.spawn(nameOrOpts?, opts?) -> entityProxy")
          .description("Spawn a new entity and return its PROXY (the same value entity(id) yields); the proxy "
                       "exposes .id for the rare site that needs the raw string.")
          .optional_param("nameOrOpts", "string | table",
                          "Display name for the entity, or the options table itself.")
          .optional_param("opts", "table", "{ id, parent, hidden, active, scene_owner }")
          .returns("entityProxy", "Proxy for the new entity"));
}

ApiFunctionBuilder entity_despawn_function() {
  return std::move(ApiFunctionBuilder("entity", "despawn")
                       .callback(entity_despawn)
                       .signature("entity.despawn(entityOrId)")
                       .description("Despawns the entity and its descendants at the next router pass.")
                       .param("entityOrId", "any", "entity id or proxy"));
}

}  // namespace vorn::scripting
