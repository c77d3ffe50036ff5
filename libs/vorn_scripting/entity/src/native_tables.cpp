/*
 * Gives scripts two sets of Lua functions, one that inserts, removes and looks up engine
 * components by entity id, and one that reads and writes an entity's Transform. Component inserts
 * and lookups call the engine's callback table directly and raise when no world is attached, while
 * removals and Transform writes become commands for queue_script_mutation. Transform reads ask the
 * engine first and fall back on script-side state, so they can still answer without a world.
 * World-space access goes through the entity's world matrix or the engine's conversion into parent
 * space. The two builder functions at the end tie the Lua names to these handlers and describe
 * their arguments.
 */
#include "vorn_scripting/ffi_callbacks/native_tables.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/engine_callbacks/reflect_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/transform_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/generated_ids.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/entity.hpp"
#include "vorn_scripting/commands/transform.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/thread_state.hpp"
#include "vorn_scripting/undo_operations.hpp"

#include <vorn_luau/utf8_text.hpp>

#include <vorn_reflect/json_value.hpp>

#include <luau/api.hpp>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <cmath>
#include <optional>
#include <string>

namespace vorn::scripting {

namespace {

// Puts one length cap on the strings read here. An empty result means the argument gave no string,
// and each caller decides whether that raises or is skipped.
std::optional<std::string> native_tables_string_arg(lua_State* L, int index) {
    return pull_string_with_cap(L, index, DEFAULT_STRING_CAP);
}

// Returns a reference because a missing table or null context raises first, so callers use the
// callbacks and their context with no further check.
const ReflectCallbackTable& reflect_table(lua_State* L, const char* function) {
    const auto* table = reflect_callbacks(L);
    if (!table || !table->context)
        raise_lua_message(
            L, fmt::format("native.{}: no world is attached to this script VM", function));
    return *table;
}

// ---- __native ---------------------------------------------------------------------------------

struct ComponentTarget {
    std::string entity_id;
    std::string component;
    // Otherwise a Lua stack index, which holds while the arguments stay where they are. Stack
    // indices start at 1, so 0 cannot clash with a real argument.
    int data_index = 0;  // 0: no data argument
};

// (entityId, componentName, data?) or (componentName, data?) on the running component's entity.
ComponentTarget component_target(lua_State* L, const char* function) {
    ComponentTarget target;
    auto first = native_tables_string_arg(L, 1);
    if (!first)
        raise_lua_message(L, fmt::format("native.{}: componentName must be a string", function));
    // The type of the second argument picks the form. ("e1", "Health", {hp = 5}) names the entity
    // and leaves data at index 3; ("Health", {hp = 5}) has a table there, so the first string is
    // the component and data is at index 2. The exact type test keeps a number from being taken
    // for a component name.
    if (lua_type(L, 2) == LUA_TSTRING) {
        target.entity_id = *first;
        target.component = *native_tables_string_arg(L, 2);
        target.data_index = lua_isnoneornil(L, 3) ? 0 : 3;
        return target;
    }
    // The short form works just while a component instance is running, since that instance
    // supplies the entity id.
    const auto& instance = current_instance(L);
    if (!instance)
        raise_lua_message(
            L,
            fmt::format("native.{}: no entity context is available; pass the entity id", function));
    target.entity_id = instance->entity_id;
    target.component = *first;
    // In this form index 2 is absent, nil or data, because a string there was handled above.
    target.data_index = lua_isnoneornil(L, 2) ? 0 : 2;
    return target;
}

vorn::reflect::JsonValue native_tables_data_arg(lua_State* L, int index) {
    // A missing data argument becomes an empty object, not null, so the engine callback is handed
    // an object to read fields from in this case too.
    if (index == 0)
        return vorn::reflect::JsonValue(script_value_to_json_value(ScriptValue(ScriptObject{})));
    return script_value_to_json_value(pull_script_value_with_cap(L, index, DEFAULT_STRING_CAP));
}

// The engine call is made right here, so the promise has been resolved or rejected before the
// script receives its id. A failed insert reaches the script as a rejection, whereas
// native_insert_sync raises for the same failure.
int native_insert(lua_State* L) {
    const auto target = component_target(L, "insert");
    const auto& table = reflect_table(L, "insert");
    const auto data = native_tables_data_arg(L, target.data_index);
    // An insertion's promise carries a generated id rather than a counted one, so a handle
    // from one VM can never be mistaken for another VM's insertion.
    const std::string promise = new_promise_id();
    // Registering comes before the engine call so that the id is known as pending when it is
    // settled below.
    register_pending_promise(promise);
    if (table.native_insert(table.context, target.entity_id, target.component, &data)) {
        resolve_promise(promise, ScriptValue("ok"));
    } else {
        reject_promise(promise, fmt::format("Component '{}' could not be inserted on '{}'",
                                            target.component, target.entity_id));
    }
    lua_pushlstring(L, promise.data(), promise.size());
    return 1;
}

int native_insert_many(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE)
        raise_lua_message(L, "native.insertMany: ids must be a table of entity ids");
    auto component = native_tables_string_arg(L, 2);
    if (!component) raise_lua_message(L, "native.insertMany: componentName must be a string");
    const auto& table = reflect_table(L, "insertMany");
    std::vector<std::string> ids;
    // The length operator covers the array part, so ids stored under string keys are not visited.
    const int n = lua_objlen(L, 1);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        // An entry that yields no string is left out without an error, and the count returned at
        // the end comes from the engine, not from this list. Duplicates are passed on as they are.
        if (auto id = native_tables_string_arg(L, -1)) ids.push_back(std::move(*id));
        // The stack must return to its height after each id. With two arguments the first id sits
        // at index 3, and one left there would be taken for the data argument below.
        lua_pop(L, 1);
    }
    // The views point into the strings held by `ids`, so that vector must stay unchanged until the
    // engine call returns.
    std::vector<std::string_view> views(ids.begin(), ids.end());
    const auto data = native_tables_data_arg(L, lua_isnoneornil(L, 3) ? 0 : 3);
    const auto count =
        table.native_insert_many(table.context, views.data(), views.size(), *component, &data);
    lua_pushnumber(L, static_cast<double>(count));
    return 1;
}

int native_insert_sync(lua_State* L) {
    const auto target = component_target(L, "insertSync");
    const auto& table = reflect_table(L, "insertSync");
    const auto data = native_tables_data_arg(L, target.data_index);
    // Uses the same engine callback as native_insert, but there is no promise to carry a failure,
    // so it becomes a Lua error. When the function returns, the engine has already reported
    // success.
    if (!table.native_insert(table.context, target.entity_id, target.component, &data))
        raise_lua_message(L, fmt::format("native.insertSync: inserting '{}' on '{}' failed",
                                         target.component, target.entity_id));
    return 0;
}

// One command: it lands at once while the engine answers, and waits for the router inside a
// queue() scope or batch(fn).
int native_remove(lua_State* L) {
    // Not const, unlike the targets of the other functions, so that both strings can be moved into
    // the command.
    auto target = component_target(L, "remove");
    (void)reflect_table(L, "remove");  // raises for a VM without a world
    queue_script_mutation(L, ScriptMutationCommand(NativeRemove{std::move(target.entity_id),
                                                                std::move(target.component)}));
    return 0;
}

int native_has(lua_State* L) {
    const auto target = component_target(L, "has");
    const auto& table = reflect_table(L, "has");
    bool found = false;
    // An entity for which the engine gives no component list answers false instead of raising, so
    // scripts can ask about an id that may be gone.
    if (auto names = table.entity_components(table.context, target.entity_id)) {
        // The names are compared exactly, including case.
        for (const auto& name : *names)
            found = found || name == target.component;
    }
    lua_pushboolean(L, found);
    return 1;
}

// ---- __native_transform -------------------------------------------------------------------------

std::string id_arg(lua_State* L, const char* function) {
    auto id = native_tables_string_arg(L, 1);
    if (!id)
        raise_lua_message(L, fmt::format("__native_transform.{}: id must be a string", function));
    return std::move(*id);
}

// lua_tonumber yields 0 for a missing or non-numeric argument and converts numeric strings, so
// position(id, 5) writes (5, 0, 0). The cast narrows Lua's double to the engine's float.
float number_arg(lua_State* L, int index) {
    return static_cast<float>(lua_tonumber(L, index));
}

// Being noreturn, it lets callers use a result straight after the check that calls it, with no
// return of their own.
[[noreturn]] void raise_missing(lua_State* L, const char* function, const std::string& id) {
    raise_lua_message(
        L, fmt::format("__native_transform.{}: entity '{}' not found or has no Transform", function,
                       id));
}

// The returned number is the count of Lua results, so a handler can end with `return push3(...)`.
int push3(lua_State* L, float x, float y, float z) {
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushnumber(L, z);
    return 3;
}

// Scripts see quaternions as x, y, z, w, while glm's constructor takes w first. Keep the two
// orders apart when adding a read or a write.
int push4(lua_State* L, const glm::quat& q) {
    push3(L, q.x, q.y, q.z);
    lua_pushnumber(L, q.w);
    return 4;
}

// The first three columns are the entity's axes in world space, and their lengths are the scale
// factors. A length has no sign: a column of (0, -2, 0) gives 2, so mirroring has to be found from
// the determinant.
glm::vec3 column_lengths(const glm::mat4& m) {
    return {glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])),
            glm::length(glm::vec3(m[2]))};
}

// Divides the scale out of the axes so that a pure rotation is left for quat_cast.
glm::quat world_rotation_of(const glm::mat4& m) {
    const glm::vec3 scale = column_lengths(m);
    glm::mat3 basis(glm::vec3(m[0]) / scale.x, glm::vec3(m[1]) / scale.y,
                    glm::vec3(m[2]) / scale.z);
    // A mirrored matrix is not a rotation and quat_cast cannot represent it, so the mirror is
    // moved onto X. For diag(1, 1, -2) the basis is diag(1, 1, -1) with determinant -1; flipping X
    // gives diag(-1, 1, -1), a half turn about Y. transform_lossy_scale puts the matching minus on
    // X, giving (-1, 1, 2), and the two multiply back to the original matrix.
    if (glm::determinant(basis) < 0) basis[0] = -basis[0];
    return glm::normalize(glm::quat_cast(basis));
}

// The table when the engine answers for this thread's world, else none.
const TransformCallbackTable* live_table(lua_State* L) {
    // Returns null where reflect_table would raise, because Transform functions have a fallback or
    // a queued command for that case.
    const auto* table = transform_callbacks(L);
    return table && table->context ? table : nullptr;
}

// A world-space write is turned into the parent's space when it is made, outside a queue()
// scope; inside one, it waits as it was given and lands as the local value (exact for a root).
const TransformCallbackTable* converting_table(lua_State* L) {
    return in_queue_scope(L) ? nullptr : live_table(L);
}

// Without the engine's answer an entity the scripts do not know is an error of the caller.
void require_known(lua_State* L, const char* function, const std::string& id) {
    // Without this check the defaults of cached_transform would pass for a real Transform, and a
    // despawned entity would appear to sit at the origin.
    if (!entity_is_live(id))
        raise_lua_message(L, fmt::format("__native_transform.{}: entity '{}' does not exist. It "
                                         "was despawned, or the id is wrong — check "
                                         "entity.exists(id) first.",
                                         function, id));
}

// A number of the cached row's Transform (components.Transform.<field>.<key>), or `fallback`.
float cached_transform(const std::string& id, const char* field, const char* key, float fallback) {
    // Held in a local for the whole lookup, since the object pointers below are reached through
    // it. Any missing or mistyped level ends in `fallback`: with {Transform = {position = {x =
    // 3}}}, position.x gives 3 and position.y gives the fallback.
    auto components = entity_row_field(id, "components");
    const ScriptObject* all = components ? components->as_object() : nullptr;
    if (!all) return fallback;
    auto transform = all->find("Transform");
    const ScriptObject* t = transform != all->end() ? transform->second.as_object() : nullptr;
    if (!t) return fallback;
    auto value = t->find(field);
    const ScriptObject* v = value != t->end() ? value->second.as_object() : nullptr;
    if (!v) return fallback;
    auto number = v->find(key);
    if (number == v->end() || !number->second.as_number()) return fallback;
    return static_cast<float>(*number->second.as_number());
}

// Tries three sources in order: the engine, a position still waiting for the router, then the
// cached row. The engine not finding the entity is no error yet, as the later sources may know it.
// `function` is there just to name the caller in the error.
int read_local_position(lua_State* L, const char* function, const std::string& id) {
    if (const auto* table = live_table(L)) {
        auto result = table->get_position(table->context, id);
        if (result.found) return push3(L, result.x, result.y, result.z);
    }
    // This comes before the liveness check, so a script can read back a position it has written
    // even if the id is not live yet.
    if (auto pending = pending_position(id))
        return push3(L, (*pending)[0], (*pending)[1], (*pending)[2]);
    require_known(L, function, id);
    return push3(L, cached_transform(id, "position", "x", 0),
                 cached_transform(id, "position", "y", 0),
                 cached_transform(id, "position", "z", 0));
}

int read_local_rotation(lua_State* L, const char* function, const std::string& id) {
    if (const auto* table = live_table(L)) {
        auto result = table->get_rotation(table->context, id);
        if (result.found) return push4(L, glm::quat(result.w, result.x, result.y, result.z));
    }
    require_known(L, function, id);
    // The defaults form the identity, so w falls back to 1 while x, y and z fall back to 0.
    return push4(L, glm::quat(cached_transform(id, "rotation", "w", 1),
                              cached_transform(id, "rotation", "x", 0),
                              cached_transform(id, "rotation", "y", 0),
                              cached_transform(id, "rotation", "z", 0)));
}

int read_local_scale(lua_State* L, const char* function, const std::string& id) {
    if (const auto* table = live_table(L)) {
        auto result = table->get_scale(table->context, id);
        if (result.found) return push3(L, result.x, result.y, result.z);
    }
    require_known(L, function, id);
    // A known entity for which the engine has no answer reads as unit scale.
    return push3(L, 1, 1, 1);
}

// An empty result covers both no attached world and an entity the engine does not find; the
// callers then use local values instead.
std::optional<glm::mat4> world_matrix_of(lua_State* L, const std::string& id) {
    const auto* table = live_table(L);
    if (!table) return std::nullopt;
    auto result = table->get_world_matrix(table->context, id);
    if (!result.found) return std::nullopt;
    glm::mat4 m;
    // The flat array is column-major, as glm is. Element 13 is column 3, row 1, the y of the
    // translation, which transform_world_position later reads as m[3][1].
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m[c][r] = result.m[c * 4 + r];
    return m;
}

// Unit length, or the identity when the four numbers are too small to say a direction.
glm::quat normalised(float x, float y, float z, float w) {
    const float n = x * x + y * y + z * z + w * w;
    // The limit applies to the squared length, so it means a length of about 0.01: (0, 0, 0.005,
    // 0) gives 0.000025 and becomes the identity. Writing the test as a negation sends NaN the
    // same way, since a comparison with NaN is false.
    if (!(n > 0.0001f)) return glm::quat(1, 0, 0, 0);
    // For (0, 0, 0, 2) the squared length is 4 and the factor 0.5, which gives (0, 0, 0, 1).
    const float inverse = 1.0f / std::sqrt(n);
    return glm::quat(w * inverse, x * inverse, y * inverse, z * inverse);
}

// Every write is one command: the route applies it now (and the next read sees it), keeps it
// for the router, or refuses it (an entity that is missing or has no Transform, a value that
// is not finite), and then the script gets the error.
void write(lua_State* L, const char* function, const std::string& id,
           ScriptMutationCommand command) {
    // Refused is the one outcome that raises. A command that was applied and one that waits both
    // return normally, so a handler returning without error does not prove that the engine has the
    // value yet.
    if (queue_script_mutation(L, std::move(command)) == MutationOutcome::Refused)
        raise_missing(L, function, id);
}

// A position that waits is what reads of the id answer until the router has applied it.
MutationOutcome write_position(lua_State* L, const std::string& id, float x, float y, float z) {
    // Returns the outcome instead of raising, so that transform_position can finish its undo
    // records before it reports a refusal.
    const MutationOutcome outcome =
        queue_script_mutation(L, ScriptMutationCommand(TransformSetPosition{id, {x, y, z}}));
    // An applied position can be read from the engine and a refused one must not be read back, so
    // neither is noted.
    if (outcome == MutationOutcome::Waiting) note_pending_position(id, x, y, z);
    return outcome;
}

void write_rotation(lua_State* L, const char* function, const std::string& id,
                    const glm::quat& q) {
    // The command stores x, y, z, w, the script's order and not that of glm's constructor.
    write(L, function, id, ScriptMutationCommand(TransformSetRotation{id, {q.x, q.y, q.z, q.w}}));
}

// While an undoable operation is open, a position or scale write records the value it
// replaces (when the engine can say it) and the value written, whether the write lands now,
// waits or fails.
void record_before_write(lua_State* L, const std::string& id, const char* key, bool scale) {
    // Must run before the write is queued, because a write that lands at once would make the
    // engine report the new value as the old one. Moving from (1, 2, 3) to (4, 5, 6) records (1,
    // 2, 3) here and (4, 5, 6) in record_after_write.
    if (!undo_operation_open()) return;
    const auto* table = live_table(L);
    if (!table) return;
    // `scale` selects the getter and `key` labels the record, so a caller has to pass a matching
    // pair.
    const auto current =
        scale ? table->get_scale(table->context, id) : table->get_position(table->context, id);
    if (!current.found) return;
    push_operation_record({id, key, multiplayer::WireVec3{current.x, current.y, current.z}});
}

// Takes the value from the caller and not from the engine, which may not have it yet when the
// command waits. `key` must equal the one given to record_before_write for the same write.
void record_after_write(const std::string& id, const char* key, const CallbackVec3& value) {
    if (undo_operation_open())
        push_value_snapshot({id, key, multiplayer::WireVec3{value.x, value.y, value.z}});
}

// The id argument as the script's own bytes when reading it as a string would copy them
// unchanged (no NUL, valid UTF-8, within the cap): the engine's answer needs no copy of it.
std::optional<std::string_view> plain_id_view(lua_State* L) {
    // The type is tested first because lua_tolstring turns a number into a string in place on the
    // stack.
    if (lua_type(L, 1) != LUA_TSTRING) return std::nullopt;
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    // The view borrows the Lua string's bytes, so it may be used just while the argument stays on
    // the stack and must not be stored.
    const std::string_view id(text, length);
    // The length test comes first, so an overlong id is rejected without scanning its bytes.
    if (length > DEFAULT_STRING_CAP || id.find('\0') != std::string_view::npos ||
        !luau::is_valid_utf8(id))
        return std::nullopt;
    return id;
}

int transform_position(lua_State* L) {
    // A live entity read outside an undoable operation, the common call, goes straight to the
    // engine; everything else takes the path below.
    if (lua_gettop(L) < 2 && !undo_operation_open()) {
        // A miss at any of these steps raises nothing. Control falls through to the full path,
        // which reads the id again and can answer from a pending position or the cached row, or
        // raise the proper error.
        if (const auto view = plain_id_view(L)) {
            if (const auto* table = live_table(L)) {
                const auto result = table->get_position(table->context, *view);
                if (result.found) return push3(L, result.x, result.y, result.z);
            }
        }
    }
    const std::string id = id_arg(L, "position");
    // The argument count decides between read and write, not the values, so an explicit nil after
    // the id already makes it a write.
    if (lua_gettop(L) < 2) return read_local_position(L, "position", id);
    const CallbackVec3 value{number_arg(L, 2), number_arg(L, 3), number_arg(L, 4)};
    // The order here matters: old value, write, new value, and the error last. Raising leaves the
    // function at once, so an earlier check would lose the second record of a refused write.
    record_before_write(L, id, "Transform.position", false);
    const MutationOutcome outcome = write_position(L, id, value.x, value.y, value.z);
    record_after_write(id, "Transform.position", value);
    if (outcome == MutationOutcome::Refused) raise_missing(L, "position", id);
    return 0;
}

int transform_position_add(lua_State* L) {
    const std::string id = id_arg(L, "positionAdd");
    const CallbackVec3 delta{number_arg(L, 2), number_arg(L, 3), number_arg(L, 4)};
    // Sends the offset itself instead of reading the position and setting the sum, so this
    // function does not depend on a current value that may be out of date while other commands
    // wait.
    write(L, "positionAdd", id,
          ScriptMutationCommand(TransformAddPosition{id, {delta.x, delta.y, delta.z}}));
    return 0;
}

int transform_rotation(lua_State* L) {
    const std::string id = id_arg(L, "rotation");
    const int top = lua_gettop(L);
    if (top < 2) return read_local_rotation(L, "rotation", id);
    glm::quat q;
    // Four numbers after the id are a quaternion; fewer are Euler angles in degrees, with any left
    // out read as 0.
    if (top >= 5) {
        q = normalised(number_arg(L, 2), number_arg(L, 3), number_arg(L, 4), number_arg(L, 5));
    } else {
        const float pitch = glm::radians(number_arg(L, 2));
        const float yaw = glm::radians(number_arg(L, 3));
        const float roll = glm::radians(number_arg(L, 4));
        // The rightmost factor acts first on a vector: pitch about X, then yaw about Y, then roll
        // about Z. For (0, 90, 0) the result is about (0, 0.707, 0, 0.707) in x, y, z, w, which
        // turns (0, 0, -1) to (-1, 0, 0). Swapping factors changes the result as soon as two
        // angles are non-zero.
        q = glm::angleAxis(roll, glm::vec3(0, 0, 1)) * glm::angleAxis(yaw, glm::vec3(0, 1, 0)) *
            glm::angleAxis(pitch, glm::vec3(1, 0, 0));
    }
    write_rotation(L, "rotation", id, q);
    return 0;
}

int transform_rotation_axis_angle(lua_State* L) {
    const std::string id = id_arg(L, "rotationAxisAngle");
    const glm::vec3 axis(number_arg(L, 2), number_arg(L, 3), number_arg(L, 4));
    // This angle is in radians, unlike the degrees taken by the Euler form of transform_rotation.
    const float radians = number_arg(L, 5);
    const float length = glm::length(axis);
    // The negated test stops zero and NaN axes, and isfinite stops infinite ones, including axes
    // whose squares overflow a float, such as (1e20, 0, 0). The axis is then passed on at its
    // given length, not normalised here.
    if (!(length > 1e-6f) || !std::isfinite(length))
        raise_lua_message(L, "__native_transform.rotationAxisAngle: the axis must have a length");
    write(L, "rotationAxisAngle", id,
          ScriptMutationCommand(TransformRotateAxisAngle{id, {axis.x, axis.y, axis.z}, radians}));
    return 0;
}

int transform_scale(lua_State* L) {
    const std::string id = id_arg(L, "scale");
    if (lua_gettop(L) < 2) return read_local_scale(L, "scale", id);
    const CallbackVec3 value{number_arg(L, 2), number_arg(L, 3), number_arg(L, 4)};
    record_before_write(L, id, "Transform.scale", true);
    // Queued directly and not through write(), which would raise on a refusal before the new value
    // is recorded.
    const MutationOutcome outcome =
        queue_script_mutation(L, ScriptMutationCommand(TransformSetScale{id, {value.x, value.y, value.z}}));
    record_after_write(id, "Transform.scale", value);
    if (outcome == MutationOutcome::Refused) raise_missing(L, "scale", id);
    return 0;
}

int transform_world_position(lua_State* L) {
    const std::string id = id_arg(L, "worldPosition");
    if (lua_gettop(L) < 2) {
        // Column 3 of the matrix holds the translation. Without a matrix the local position is
        // returned, which equals the world position when the entity has no parent.
        if (auto m = world_matrix_of(L, id)) return push3(L, (*m)[3][0], (*m)[3][1], (*m)[3][2]);
        return read_local_position(L, "worldPosition", id);
    }
    CallbackVec3 value{number_arg(L, 2), number_arg(L, 3), number_arg(L, 4)};
    if (const auto* table = converting_table(L)) {
        // The engine converts the point into the parent's space. Under an unrotated, unscaled
        // parent at (10, 0, 0), a world position of (12, 0, 0) comes back as (2, 0, 0), and that
        // is what gets written.
        const auto local = table->local_position(table->context, id, &value);
        if (local.status == LocalConversion::Missing) raise_missing(L, "worldPosition", id);
        // A collapsed parent was already reported by the engine's rate-limited warning.
        if (local.status == LocalConversion::Collapsed) return 0;
        value = CallbackVec3{local.x, local.y, local.z};
    }
    // Either the converted local value or, when no conversion took place, the numbers as the
    // script gave them.
    if (write_position(L, id, value.x, value.y, value.z) == MutationOutcome::Refused)
        raise_missing(L, "worldPosition", id);
    return 0;
}

int transform_world_rotation(lua_State* L) {
    const std::string id = id_arg(L, "worldRotation");
    if (lua_gettop(L) < 2) {
        if (auto m = world_matrix_of(L, id)) return push4(L, world_rotation_of(*m));
        return read_local_rotation(L, "worldRotation", id);
    }
    // Normalised before the conversion, so the engine receives a unit quaternion or the identity.
    // There is no Euler form here: the four numbers are read as x, y, z, w.
    glm::quat q =
        normalised(number_arg(L, 2), number_arg(L, 3), number_arg(L, 4), number_arg(L, 5));
    if (const auto* table = converting_table(L)) {
        const CallbackQuat value{q.x, q.y, q.z, q.w};
        const auto local = table->local_rotation(table->context, id, &value);
        if (local.status == LocalConversion::Missing) raise_missing(L, "worldRotation", id);
        // As with a world position, a collapsed parent ends the call with nothing written and no
        // Lua error.
        if (local.status == LocalConversion::Collapsed) return 0;
        q = glm::quat(local.w, local.x, local.y, local.z);
    }
    write_rotation(L, "worldRotation", id, q);
    return 0;
}

// Lossy because three numbers cannot hold the shear that a rotated child gets under a
// non-uniformly scaled parent.
int transform_lossy_scale(lua_State* L) {
    const std::string id = id_arg(L, "lossyScale");
    const auto m = world_matrix_of(L, id);
    if (!m) return read_local_scale(L, "lossyScale", id);
    glm::vec3 scale = column_lengths(*m);
    // Column lengths are never negative, so a mirror shows just in the determinant. Its sign goes
    // on X to agree with world_rotation_of; changing the axis in one place alone would make
    // rotation and scale disagree.
    if (glm::determinant(glm::mat3(*m)) < 0) scale.x = -scale.x;
    return push3(L, scale.x, scale.y, scale.z);
}

int transform_direction(lua_State* L) {
    const std::string id = id_arg(L, "direction");
    auto axis = native_tables_string_arg(L, 2);
    // Forward is -Z, with X to the right and Y up. A missing axis argument equals none of the
    // names and so ends in the error branch, which means `local` is set whenever the code below
    // runs.
    glm::vec3 local;
    if (axis == "forward")
        local = {0, 0, -1};
    else if (axis == "right")
        local = {1, 0, 0};
    else if (axis == "up")
        local = {0, 1, 0};
    else
        raise_lua_message(
            L, "__native_transform.direction: axis must be \"forward\", \"right\" or \"up\"");
    glm::quat q;
    if (auto m = world_matrix_of(L, id)) {
        q = world_rotation_of(*m);
    } else {
        // Without a world matrix the cached local rotation stands in, so turns of a parent are not
        // included, and an entity with no cached rotation uses the identity.
        require_known(L, "direction", id);
        q = glm::quat(
            cached_transform(id, "rotation", "w", 1), cached_transform(id, "rotation", "x", 0),
            cached_transform(id, "rotation", "y", 0), cached_transform(id, "rotation", "z", 0));
    }
    // Rotation keeps the length, so the result is a unit vector as long as q is one. With a
    // quarter turn about X, up (0, 1, 0) becomes (0, 0, 1).
    const glm::vec3 out = q * local;
    return push3(L, out.x, out.y, out.z);
}

}  // namespace

// The names registered here are repeated by hand in the handlers' error messages, so renaming a
// function means changing both.
std::vector<ApiFunctionBuilder> native_functions() {
    tables::BindingRows rows("native");
    // One row documents both call forms, so the first two parameters carry joint names. The
    // component is optional in the second place because the short form has already given it in the
    // first.
    rows.fn("insert", native_insert,
            "(componentName, data?) -> promise | "
            "native.insert(entityId, componentName, data?) -> promise",
            "Inserts an engine component on an entity; returns a promise "
            "that resolves with \"ok\" or rejects "
            "with the reason.")
        .param("entityId | componentName", "string",
               "the entity id, or the component name for the running "
               "component's entity")
        .optional_param("componentName | data", "string | table",
                        "the component name, or its initial fields")
        .optional_param("data", "table", "initial field values")
        .returns("string", "promise handle");
    rows.fn("insertMany", native_insert_many, "(ids, componentName, data?) -> number",
            "Inserts one component, with the same initial field values, into many entities; "
            "returns how many entities it was applied to.")
        .param("ids", "{string}", "entity ids")
        .param("componentName", "string", "the component name")
        .optional_param("data", "table", "initial field values")
        .returns("number", "entities inserted into");
    rows.fn("insertSync", native_insert_sync,
            "(componentName, data?) | native.insertSync(entityId, "
            "componentName, data?)",
            "Inserts a component at once, for code that needs it in the same tick; raises on "
            "any failure.")
        .param("entityId | componentName", "string", "the entity id, or the component name")
        .optional_param("componentName | data", "string | table",
                        "the component name, or its initial fields")
        .optional_param("data", "table", "initial field values");
    rows.fn("remove", native_remove, "(componentName) | native.remove(entityId, componentName)",
            "Removes a component; raises when no entity context is available.")
        .param("entityId | componentName", "string", "the entity id, or the component name")
        .optional_param("componentName", "string", "the component name");
    rows.fn("has", native_has,
            "(componentName) -> boolean | native.has(entityId, componentName) -> boolean",
            "Whether the component is attached to the entity.")
        .param("entityId | componentName", "string", "the entity id, or the component name")
        .optional_param("componentName", "string", "the component name")
        .returns("boolean", "attached");
    return rows.take();
}

// Marked internal, both the table and its signatures, unlike the rows of native_functions.
std::vector<ApiFunctionBuilder> native_transform_functions() {
    tables::BindingRows rows("native_transform", {.internal = true, .internal_signatures = true});
    // Adds three number parameters to a builder that already has its id, which keeps the id first
    // in the argument order. It returns the same builder so that returns() or a further param()
    // can follow, and each name doubles as its description.
    auto xyz = [](ApiFunctionBuilder& b, const char* x, const char* y, const char* z,
                  bool optional) -> ApiFunctionBuilder& {
        // Optional suits functions that read when the numbers are left out; those that just write
        // pass false.
        if (optional)
            return b.optional_param(x, "number", x)
                .optional_param(y, "number", y)
                .optional_param(z, "number", z);
        return b.param(x, "number", x).param(y, "number", y).param(z, "number", z);
    };
    xyz(rows.fn("position", transform_position,
                "(id) -> x, y, z | "
                "__native_transform.position(id, x, y, z)",
                "Reads or writes the position of the entity's Transform.")
            .param("id", "string", "entity id"),
        "x", "y", "z", true)
        .returns("number, number, number | ()", "the position when reading");
    xyz(rows.fn("positionAdd", transform_position_add, "(id, dx, dy, dz)",
                "Moves the entity by (dx, dy, dz).")
            .param("id", "string", "entity id"),
        "dx", "dy", "dz", false);
    // The parameters have neutral names because their meaning depends on the form: `a` is pitch in
    // the Euler form and qx in the quaternion form. `d` exists just in the latter, and its
    // presence is what transform_rotation checks.
    rows.fn("rotation", transform_rotation,
            "(id) -> qx, qy, qz, qw | "
            "__native_transform.rotation(id, pitch, yaw, roll) | "
            "__native_transform.rotation(id, qx, qy, qz, qw)",
            "Reads the rotation as a quaternion, or sets it from Euler angles in degrees "
            "(ZYX order) or from a "
            "quaternion, normalised first.")
        .param("id", "string", "entity id")
        .optional_param("a", "number", "pitch or qx")
        .optional_param("b", "number", "yaw or qy")
        .optional_param("c", "number", "roll or qz")
        .optional_param("d", "number", "qw")
        .returns("number, number, number, number | ()", "the rotation when reading");
    xyz(rows.fn("rotationAxisAngle", transform_rotation_axis_angle, "(id, ax, ay, az, radians)",
                "Turns the entity by `radians` about the axis, on top of its rotation.")
            .param("id", "string", "entity id"),
        "ax", "ay", "az", false)
        .param("radians", "number", "angle");
    xyz(rows.fn("scale", transform_scale,
                "(id) -> x, y, z | __native_transform.scale(id, x, y, "
                "z)",
                "Reads or writes the scale of the entity's Transform; (1, 1, 1) without one.")
            .param("id", "string", "entity id"),
        "x", "y", "z", true)
        .returns("number, number, number | ()", "the scale when reading");
    xyz(rows.fn("worldPosition", transform_world_position,
                "(id) -> x, y, z | "
                "__native_transform.worldPosition(id, x, y, z)",
                "Reads the world position from the parent chain, or "
                "writes it through the inverse of the "
                "parent's world matrix.")
            .param("id", "string", "entity id"),
        "x", "y", "z", true)
        .returns("number, number, number | ()", "the world position when reading");
    // The four numbers are optional because leaving them out selects the read; a write is meant to
    // supply all four.
    rows.fn("worldRotation", transform_world_rotation,
            "(id) -> qx, qy, qz, qw | "
            "__native_transform.worldRotation(id, qx, qy, qz, qw)",
            "Reads or writes the world rotation as a quaternion.")
        .param("id", "string", "entity id")
        .optional_param("qx", "number", "qx")
        .optional_param("qy", "number", "qy")
        .optional_param("qz", "number", "qz")
        .optional_param("qw", "number", "qw")
        .returns("number, number, number, number | ()", "the world rotation when reading");
    rows.fn("lossyScale", transform_lossy_scale, "(id) -> sx, sy, sz",
            "The world-space scale decomposed from the world matrix.")
        .param("id", "string", "entity id")
        .returns("number, number, number", "the world scale");
    rows.fn("direction", transform_direction, "(id, axis) -> x, y, z",
            "The unit world-space direction of \"forward\", \"right\" or \"up\".")
        .param("id", "string", "entity id")
        .param("axis", "string", "forward, right or up")
        .returns("number, number, number", "the direction");
    return rows.take();
}

}  // namespace vorn::scripting
