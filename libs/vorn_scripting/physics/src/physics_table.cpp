/*
 * Gives scripts the physics API and supplies the argument readers behind it. A write reads its
 * arguments, builds one command and passes it to queue_script_mutation; a read calls a function
 * pointer in the PhysicsCallbackTable with that table's context and turns the result into Lua
 * values. The table and its single pointers can be null, so the reads test both first and fall
 * back to nil, an empty list, a default or an error message. Many calls may leave out the entity,
 * which is then taken from the instance current on the Lua state. The descriptor list at the end
 * binds script names to these functions.
 */
#include "vorn_scripting/ffi_callbacks/physics_table.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/commands/physics.hpp"
#include "vorn_scripting/commands/transform.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/substrate_table.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/thread_state.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace vorn::scripting {

using namespace tables;

namespace {

// Shorthand for the callback table that belongs to this Lua state. The result may be null, so
// callers test it before they look at a member.
const PhysicsCallbackTable* table(lua_State* L) {
    return physics_callbacks(L);
}

// Commands and callbacks use separate vector types, so values read from Lua are copied component
// by component before they enter a command.
MutationVec3 to_mutation(const CallbackVec3& v) {
    return MutationVec3{v.x, v.y, v.z};
}

// ---- Reading arguments ----------------------------------------------------------------------

std::optional<std::string> current_entity(lua_State* L) {
    // An instance with an empty entity id counts as no entity, so callers need just one test for
    // "nothing to act on".
    const auto& current = current_instance(L);
    if (current && !current->entity_id.empty()) return current->entity_id;
    return std::nullopt;
}

// A string argument as an entity id; none for anything else.
std::optional<std::string> entity_string_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING) return std::nullopt;
    return text_arg(L, idx);
}

// The strict counterpart of plain_number: a value that cannot be read as a number raises a Lua
// argument error that names the position. Numeric strings are accepted by both.
float check_f32(lua_State* L, int idx) {
    return static_cast<float>(luaL_checknumber(L, idx));
}

// Luau's plain number conversion: numbers and numeric strings, anything else 0.
double plain_number(lua_State* L, int idx) {
    return lua_tonumber(L, idx);
}

// Clamps a script number to the 32-bit range, since casting a double that does not fit is
// undefined. NaN fails the first comparison and gives 0, 3.9 gives 3 and 5e9 gives 4294967295. A
// negative mask is not reinterpreted as bits: -1 gives 0, not all groups.
std::uint32_t saturate_u32(double value) {
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// The 64-bit form of saturate_u32, used for hit limits and constraint indices. The literal rounds
// to 2^64 as a double, so >= stops the first value that would not fit.
std::uint64_t saturate_u64(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

struct VectorArg {
    CallbackVec3 value;
    // Stack index of the first argument after the vector: one further for a table, three further
    // for loose numbers. A caller that reads two vectors in a row needs it to find the second.
    int next = 0;
};

// A vector at `position`: a table (x/y/z or [1]..[3]), else three loose numbers.
VectorArg read_vector_arg(lua_State* L, int position, std::string_view function,
                          std::string_view parameter) {
    // The first value alone decides the form. A table with unusable components is an error and is
    // not retried as loose numbers, and a loose form with a missing or non-numeric component
    // raises through check_f32. The code dereferences v after the check, so it relies on
    // raise_lua_message not returning.
    if (lua_type(L, position) == LUA_TTABLE) {
        auto v = read_vec3_table(L, position);
        if (!v)
            raise_lua_message(L, fmt::format("{}: argument '{}' table needs numeric x/y/z (or "
                                             "[1],[2],[3]) components",
                                             function, parameter));
        return {*v, position + 1};
    }
    CallbackVec3 v{check_f32(L, position), check_f32(L, position + 1), check_f32(L, position + 2)};
    return {v, position + 3};
}

// Result of reading a vector setter's arguments: the entity to act on, given or implied, and the
// vector.
struct EntityVector {
    std::string entity;
    CallbackVec3 value;
};

// Resolves the entity first and then reads the vector from wherever it starts. With ("crate", 0,
// 10, 0) the entity is "crate" and the components are arguments 2 to 4; with (0, 10, 0) the entity
// is the current one and they are arguments 1 to 3. A string in first place is taken as an entity
// id even if it looks like a number. With neither an id nor a current entity the call raises,
// unlike the scalar setters, which do nothing.
EntityVector read_entity_and_vector(lua_State* L, std::string_view function,
                                    std::string_view parameter) {
    EntityVector out;
    int start = 1;
    if (auto id = entity_string_arg(L, 1)) {
        out.entity = std::move(*id);
        start = 2;
    } else if (auto current = current_entity(L)) {
        out.entity = std::move(*current);
    } else {
        raise_lua_message(L, fmt::format("{}: no entity in script context — pass an entityId as "
                                         "the first argument",
                                         function));
    }
    out.value = read_vector_arg(L, start, function, parameter).value;
    return out;
}

// The entity and value position of a setter whose entity may be left out: one argument, or a
// first argument that is not a string, means the running component's entity.
struct EntityValue {
    std::string entity;
    // Stack index where the values begin: 1 when the entity was left out, 2 when it came first.
    int value_index = 0;
};

// Works out which form of a setter was called from the argument count. With value_count 1,
// setMass(5) has one argument, so it is the value for the current entity, while setMass("crate",
// 5) has two and starts with a string, so the value is at index 2. None is returned when there are
// too few arguments or when no current entity can be found, and the callers then do nothing.
std::optional<EntityValue> entity_and_value(lua_State* L, int value_count) {
    const int n = lua_gettop(L);
    if (n < value_count) return std::nullopt;
    // The count is tested before the type, so a lone string is treated as the value and not as an
    // entity: setMass("5") sets the mass of the current entity to 5.
    if (n == value_count || lua_type(L, 1) != LUA_TSTRING) {
        auto current = current_entity(L);
        if (!current) return std::nullopt;
        return EntityValue{std::move(*current), 1};
    }
    return EntityValue{text_arg(L, 1), 2};
}

// ---- Writes ----------------------------------------------------------------------------------
// Every write is one command: the route applies it now (the next read sees it), or keeps it for
// the router inside queue(fn) and batch(fn). A write the world cannot take is reported by the
// engine's log, never raised.

template <class Payload>
void vector_command(lua_State* L, std::string_view function, std::string_view parameter) {
    // The arguments are read completely before anything is queued, so a call that raises leaves no
    // command behind. The double braces in the next step fill a nested aggregate in Payload that
    // holds the entity and the vector.
    EntityVector args = read_entity_and_vector(L, function, parameter);
    queue_script_mutation(L, Payload{{std::move(args.entity), to_mutation(args.value)}});
}

int apply_force(lua_State* L) {
    vector_command<ApplyForce>(L, "physics.applyForce", "force");
    return 0;
}
int apply_impulse(lua_State* L) {
    vector_command<ApplyImpulse>(L, "physics.applyImpulse", "impulse");
    return 0;
}
int apply_torque(lua_State* L) {
    vector_command<ApplyTorque>(L, "physics.applyTorque", "torque");
    return 0;
}
int set_velocity(lua_State* L) {
    vector_command<SetVelocity>(L, "physics.setVelocity", "velocity");
    return 0;
}
int add_velocity(lua_State* L) {
    vector_command<AddVelocity>(L, "physics.addVelocity", "delta");
    return 0;
}
int set_angular_velocity(lua_State* L) {
    vector_command<SetAngularVelocity>(L, "physics.setAngularVelocity", "velocity");
    return 0;
}

// Here the entity must be given as a string; there is no fallback to the current one. Force and
// point may each be a table or three numbers. With two tables the force is argument 2 and the
// point argument 3; with loose numbers the force takes 2 to 4, next is 5 and the point takes 5 to
// 7.
int apply_force_at_point(lua_State* L) {
    constexpr std::string_view function = "physics.applyForceAtPoint";
    auto entity = entity_string_arg(L, 1);
    if (!entity)
        raise_lua_message(L,
                          fmt::format("{}: argument #{} must be an entityId string", function, 1));
    const VectorArg force = read_vector_arg(L, 2, function, "force");
    const VectorArg point = read_vector_arg(L, force.next, function, "point");
    queue_script_mutation(L, ApplyForceAtPoint{std::move(*entity), to_mutation(force.value),
                                               to_mutation(point.value)});
    return 0;
}

// Shared body of the setters that take one number. The read function decides how strict the call
// is: check_f32 raises on an unsuitable value, plain_f32 turns it into 0. The entity is resolved
// first, so without one the call ends quietly before the value is looked at, even with the strict
// reader.
template <class Payload>
void scalar_command(lua_State* L, float (*read)(lua_State*, int)) {
    auto args = entity_and_value(L, 1);
    if (!args) return;
    const float value = read(L, args->value_index);
    queue_script_mutation(L, Payload{{std::move(args->entity), value}});
}

// Gives plain_number the signature that scalar_command expects for its read argument, and narrows
// the result to float.
float plain_f32(lua_State* L, int idx) {
    return static_cast<float>(plain_number(L, idx));
}

// The one scalar setter here with the strict reader, so setGravityScale with an unsuitable value
// is an error and does not turn into a scale of 0.
int set_gravity_scale(lua_State* L) {
    scalar_command<SetGravityScale>(L, check_f32);
    return 0;
}
int set_mass(lua_State* L) {
    scalar_command<SetMass>(L, plain_f32);
    return 0;
}
int set_linear_damping(lua_State* L) {
    scalar_command<SetLinearDamping>(L, plain_f32);
    return 0;
}
int set_angular_damping(lua_State* L) {
    scalar_command<SetAngularDamping>(L, plain_f32);
    return 0;
}

int set_ccd_enabled(lua_State* L) {
    auto args = entity_and_value(L, 1);
    if (!args) return 0;
    // Lua truth applies: nil and false turn the feature off, and any other value turns it on,
    // including the number 0.
    const bool enabled = lua_toboolean(L, args->value_index) != 0;
    queue_script_mutation(L, SetCcdEnabled{std::move(args->entity), enabled});
    return 0;
}

// Reads three flags that belong together, so value_count is 3: (true, false, true) locks x and z
// of the current entity, and ("crate", true, false, true) does the same for "crate". The command
// carries all three axes, so a script passes the full set it wants and cannot change a single axis
// alone.
template <class Payload>
void axis_locks(lua_State* L) {
    auto args = entity_and_value(L, 3);
    if (!args) return;
    const int i = args->value_index;
    const bool x = lua_toboolean(L, i) != 0;
    const bool y = lua_toboolean(L, i + 1) != 0;
    const bool z = lua_toboolean(L, i + 2) != 0;
    queue_script_mutation(L, Payload{{std::move(args->entity), x, y, z}});
}

int set_rotation_locks(lua_State* L) {
    axis_locks<SetRotationLocks>(L);
    return 0;
}
int set_translation_locks(lua_State* L) {
    axis_locks<SetTranslationLocks>(L);
    return 0;
}

int wake_up(lua_State* L) {
    auto entity = entity_string_arg(L, 1);
    // The current entity is looked up only when the first argument is not a string. Without
    // either, the call does nothing.
    if (!entity) entity = current_entity(L);
    if (!entity) return 0;
    queue_script_mutation(L, WakeBody{std::move(*entity)});
    return 0;
}

// Takes the vector as a table only. Loose numbers or a table with missing components leave the
// gravity as it is, without an error.
int set_gravity(lua_State* L) {
    auto gravity = read_vec3_table(L, 1);
    if (!gravity) return 0;
    queue_script_mutation(L, SetWorldGravity{to_mutation(*gravity)});
    return 0;
}

// Tests a body type name without regard to case, accepting several spellings of the kinematic
// kinds and "fixed" beside "static". The argument is taken by value because it is lowered in
// place, so the caller's text keeps its case.
bool known_body_type(std::string lowered) {
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::string_view kTypes[] = {"dynamic",
                                                  "kinematic",
                                                  "kinematic_position",
                                                  "kinematic_position_based",
                                                  "kinematicpositionbased",
                                                  "kinematic_velocity",
                                                  "kinematic_velocity_based",
                                                  "kinematicvelocitybased",
                                                  "static",
                                                  "fixed"};
    return std::find(std::begin(kTypes), std::end(kTypes), lowered) != std::end(kTypes);
}

// Three outcomes for bad input: fewer than two arguments raises, an argument that yields no text
// returns quietly, and an unknown type name raises with that name in the message. The command
// carries the text as the script wrote it, so "Static" passes the check and is queued as "Static",
// not in lower case.
int set_body_type(lua_State* L) {
    if (lua_gettop(L) < 2) raise_lua_message(L, "physics.setBodyType expects (entityId, bodyType)");
    auto entity = optional_text_arg(L, 1);
    auto body_type = optional_text_arg(L, 2);
    if (!entity || !body_type) return 0;
    if (!known_body_type(*body_type))
        raise_lua_message(L, fmt::format("physics.setBodyType: unknown body type '{}' — expected "
                                         "\"dynamic\", \"kinematic\", or \"static\"",
                                         *body_type));
    queue_script_mutation(L, SetBodyType{std::move(*entity), std::move(*body_type)});
    return 0;
}

int remove_joint(lua_State* L) {
    if (lua_gettop(L) < 1) return 0;
    auto entity = optional_text_arg(L, 1);
    if (entity) queue_script_mutation(L, RemovePhysicsJoint{*entity});
    return 0;
}

// All three arguments must be present, but the two numbers are read leniently, so a value that is
// not numeric becomes 0 and the command is still queued.
int set_joint_motor(lua_State* L) {
    if (lua_gettop(L) < 3) return 0;
    auto entity = optional_text_arg(L, 1);
    if (!entity) return 0;
    queue_script_mutation(L, SetJointMotor{*entity, plain_f32(L, 2), plain_f32(L, 3)});
    return 0;
}

int set_collision_groups(lua_State* L) {
    if (lua_gettop(L) < 3) return 0;
    auto entity = optional_text_arg(L, 1);
    if (!entity) return 0;
    // Both masks pass through saturate_u32, so fractions are cut off and values outside the 32-bit
    // range are clamped, not wrapped around.
    queue_script_mutation(L, SetCollisionGroups{*entity, saturate_u32(plain_number(L, 2)),
                                                saturate_u32(plain_number(L, 3))});
    return 0;
}

int ignore_collision(lua_State* L) {
    if (lua_gettop(L) < 3) return 0;
    auto a = optional_text_arg(L, 1);
    auto b = optional_text_arg(L, 2);
    if (!a || !b) return 0;
    // The third argument must be present, even as nil, because of the count test above. False or
    // nil then asks for collisions between the pair to be turned back on.
    queue_script_mutation(L, IgnoreCollision{*a, *b, lua_toboolean(L, 3) != 0});
    return 0;
}

// Builds the whole constraint from an options table before queueing it. Absent options get
// defaults: type "position", weight 1, and empty text for the target and the tag. The vector
// options and the axes are assigned only when a usable table is found; otherwise the command keeps
// the defaults of its own type.
int add_constraint(lua_State* L) {
    if (lua_gettop(L) < 2) return 0;
    auto entity = optional_text_arg(L, 1);
    if (!entity) return 0;
    AddTransformConstraint c;
    c.entity = *entity;
    c.constraint_type = text_field(L, 2, "type").value_or("position");
    c.target_entity_id = text_field(L, 2, "targetEntityId").value_or("");
    c.tag = text_field(L, 2, "tag").value_or("");
    c.weight = static_cast<float>(number_field(L, 2, "weight").value_or(1.0));
    // lua_getfield needs something it can index, so the nested options are read only from a real
    // table. Each of the three reads is followed by its own pop, which keeps the stack level
    // whether or not the option was usable.
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_getfield(L, 2, "targetPosition");
        if (auto v = lua_type(L, -1) == LUA_TTABLE ? read_vec3_table(L, -1) : std::nullopt)
            c.target_position = to_mutation(*v);
        lua_pop(L, 1);
        lua_getfield(L, 2, "offset");
        if (auto v = lua_type(L, -1) == LUA_TTABLE ? read_vec3_table(L, -1) : std::nullopt)
            c.offset = to_mutation(*v);
        lua_pop(L, 1);
        lua_getfield(L, 2, "axes");
        if (lua_type(L, -1) == LUA_TTABLE) {
            // The flag lambda pushes values above the axes table, so the table is addressed by its
            // absolute index.
            const int axes = lua_absindex(L, -1);
            auto flag = [&](const char* key) {
                lua_getfield(L, axes, key);
                const bool on = lua_toboolean(L, -1) != 0;
                lua_pop(L, 1);
                return on;
            };
            // Once an axes table is given it decides all three axes, and a key it lacks counts as
            // false: {y = true} gives x off, y on and z off. Without the table none of the three
            // members is touched.
            c.axis_x = flag("x");
            c.axis_y = flag("y");
            c.axis_z = flag("z");
        }
        lua_pop(L, 1);
    }
    queue_script_mutation(L, std::move(c));
    return 0;
}

int remove_constraint(lua_State* L) {
    auto entity = optional_text_arg(L, 1);
    if (!entity) return 0;
    RemoveTransformConstraint c{*entity, "", 0};
    if (lua_gettop(L) >= 2) {
        // The type decides the meaning, so the string "3" is a tag and the number 3 is an index.
        // Testing for a string first matters because the number conversion would accept "3" as
        // well.
        if (lua_type(L, 2) == LUA_TSTRING)
            c.tag = text_arg(L, 2);
        else
            c.index = saturate_u64(plain_number(L, 2));
    }
    queue_script_mutation(L, std::move(c));
    return 0;
}

int set_constraint_enabled(lua_State* L) {
    if (lua_gettop(L) < 3) return 0;
    auto entity = optional_text_arg(L, 1);
    if (!entity) return 0;
    queue_script_mutation(
        L, SetTransformConstraintEnabled{*entity, optional_text_arg(L, 2).value_or(""),
                                         lua_toboolean(L, 3) != 0});
    return 0;
}

// ---- Pushing results --------------------------------------------------------------------------

void push_xyz(lua_State* L, float x, float y, float z) {
    lua_createtable(L, 0, 3);
    set_number(L, "x", x);
    set_number(L, "y", y);
    set_number(L, "z", z);
}

void push_xyz(lua_State* L, const CallbackVec3& v) {
    push_xyz(L, v.x, v.y, v.z);
}

// Leaves one table on the stack. The point and the normal are each pushed above it and stored with
// lua_setfield, which pops them, so the hit table is on top again before the next field is set.
void push_hit(lua_State* L, const RaycastHit& hit) {
    lua_createtable(L, 0, 4);
    set_text(L, "entityId", hit.entity_id);
    push_xyz(L, hit.point);
    lua_setfield(L, -2, "point");
    push_xyz(L, hit.normal);
    lua_setfield(L, -2, "normal");
    set_number(L, "distance", hit.distance);
}

// Turns the result of a single-hit cast into one Lua value, with nil standing for no hit.
int push_optional_hit(lua_State* L, const std::optional<RaycastHit>& hit) {
    if (hit)
        push_hit(L, *hit);
    else
        lua_pushnil(L);
    return 1;
}

// Keeps the order in which the callback delivered the hits. The counter is increased before use
// because Lua lists start at 1.
int push_hits(lua_State* L, const std::vector<RaycastHit>& hits) {
    lua_createtable(L, static_cast<int>(hits.size()), 0);
    int i = 0;
    for (const auto& hit : hits) {
        push_hit(L, hit);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// Used by the functions that return lists, so a script can loop over the result even when the
// arguments or the callback table are unusable. It returns the result count, so a binding can end
// with it directly.
int push_empty(lua_State* L) {
    lua_createtable(L, 0, 0);
    return 1;
}

// The counterpart of push_empty for functions with a single result.
int push_nil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// The views point into the strings of ids and own nothing, so that vector must outlive the
// callback that receives them. The casts keep it in a local variable for this reason.
std::vector<std::string_view> views(const std::vector<std::string>& ids) {
    return {ids.begin(), ids.end()};
}

// ---- Casts and overlaps -----------------------------------------------------------------------

constexpr float kDefaultDistance = 1000.0f;

// The distance and exclusion list of a cast whose optional arguments start at `first`:
// (distance?, exclude?) or (exclude) alone.
struct CastTail {
    float distance = kDefaultDistance;
    std::vector<std::string> exclude;
};

// Sorts out the optional arguments by count and type. With first 3, (o, d, 50, "a") gives distance
// 50 and excludes "a"; (o, d, "a") has one optional argument that is not a number, so the distance
// stays 1000 and "a" is excluded; (o, d, nil, "a") also keeps 1000 and reads the list from
// position 4. The number test looks at the real type, so a lone "50" is an entity id and not a
// distance.
CastTail cast_tail(lua_State* L, int first) {
    CastTail tail;
    const int n = lua_gettop(L);
    if (n < first) return tail;
    if (lua_type(L, first) == LUA_TNUMBER)
        tail.distance = static_cast<float>(lua_tonumber(L, first));
    if (n > first)
        tail.exclude = read_exclude_list(L, first + 1);
    else if (lua_type(L, first) != LUA_TNUMBER)
        tail.exclude = read_exclude_list(L, first);
    return tail;
}

// Returns one hit or nil, and unusable arguments look the same to the script as a miss. A cast
// without exclusions uses the plain callback and one with exclusions uses the filtered one.
int raycast(lua_State* L) {
    if (lua_gettop(L) < 2) return push_nil(L);
    auto origin = read_vec3_table(L, 1);
    auto direction = read_vec3_table(L, 2);
    const auto* t = table(L);
    if (!origin || !direction || !t) return push_nil(L);
    const CastTail tail = cast_tail(L, 3);
    if (!tail.exclude.empty()) {
        // No fallback to the plain callback here: it takes no exclusion list, so it could report
        // an entity that the script asked to skip.
        if (!t->raycast_filtered) return push_nil(L);
        const auto ids = views(tail.exclude);
        return push_optional_hit(
            L, t->raycast_filtered(t->context, &*origin, &*direction, tail.distance, ids));
    }
    if (!t->raycast) return push_nil(L);
    return push_optional_hit(L, t->raycast(t->context, &*origin, &*direction, tail.distance));
}

int raycast_all(lua_State* L) {
    const int n = lua_gettop(L);
    if (n < 2) return push_empty(L);
    float distance = kDefaultDistance;
    // A third argument must be numeric, so an explicit nil raises here, whereas raycast would use
    // the default distance. The check runs before the vectors are read, so it applies even when
    // those are unusable.
    if (n >= 3) distance = check_f32(L, 3);
    std::uint64_t max_hits = 32;
    std::vector<std::string> exclude;
    // Position 4 has two meanings. (o, d, 50, 8) limits the result to 8 hits, while (o, d, 50,
    // "a") keeps the limit of 32 and excludes "a". With five arguments the list is always taken
    // from position 5, and position 4 counts only if it is a number.
    if (n >= 4 && lua_type(L, 4) == LUA_TNUMBER) max_hits = saturate_u64(lua_tonumber(L, 4));
    if (n >= 5)
        exclude = read_exclude_list(L, 5);
    else if (n == 4 && lua_type(L, 4) != LUA_TNUMBER)
        exclude = read_exclude_list(L, 4);
    auto origin = read_vec3_table(L, 1);
    auto direction = read_vec3_table(L, 2);
    const auto* t = table(L);
    if (!origin || !direction || !t) return push_empty(L);
    if (!exclude.empty()) {
        if (!t->raycast_all_filtered) return push_empty(L);
        const auto ids = views(exclude);
        return push_hits(
            L, t->raycast_all_filtered(t->context, &*origin, &*direction, distance, max_hits, ids));
    }
    if (!t->raycast_all) return push_empty(L);
    return push_hits(L, t->raycast_all(t->context, &*origin, &*direction, distance, max_hits));
}

// One callback serves casts with and without exclusions, so the list is passed on even when it is
// empty. The radius is read leniently and becomes 0 if it is not numeric. The optional arguments
// start at 4, after origin, radius and direction.
int sphere_cast(lua_State* L) {
    if (lua_gettop(L) < 3) return push_nil(L);
    auto origin = read_vec3_table(L, 1);
    const float radius = plain_f32(L, 2);
    auto direction = read_vec3_table(L, 3);
    const auto* t = table(L);
    if (!origin || !direction || !t || !t->sphere_cast) return push_nil(L);
    const CastTail tail = cast_tail(L, 4);
    const auto ids = views(tail.exclude);
    return push_optional_hit(
        L, t->sphere_cast(t->context, &*origin, radius, &*direction, tail.distance, ids));
}

// Follows sphere_cast, with a vector of half extents in place of the radius: a box 2 units wide
// along x has the half extent 1 there.
int box_cast(lua_State* L) {
    if (lua_gettop(L) < 3) return push_nil(L);
    auto origin = read_vec3_table(L, 1);
    auto half_extents = read_vec3_table(L, 2);
    auto direction = read_vec3_table(L, 3);
    const auto* t = table(L);
    if (!origin || !half_extents || !direction || !t || !t->box_cast) return push_nil(L);
    const CastTail tail = cast_tail(L, 4);
    const auto ids = views(tail.exclude);
    return push_optional_hit(
        L, t->box_cast(t->context, &*origin, &*half_extents, &*direction, tail.distance, ids));
}

int overlap_sphere(lua_State* L) {
    if (lua_gettop(L) < 2) return push_empty(L);
    auto centre = read_vec3_table(L, 1);
    // An unusable centre ends the call before the radius is read, so the argument error for a bad
    // radius can only come up with a valid centre.
    if (!centre) return push_empty(L);
    const float radius = check_f32(L, 2);
    const auto* t = table(L);
    if (!t || !t->overlap_sphere) return push_empty(L);
    push_text_list(L, t->overlap_sphere(t->context, &*centre, radius));
    return 1;
}

// ---- Body reads -------------------------------------------------------------------------------

std::optional<std::string> read_target(lua_State* L) {
    if (auto id = entity_string_arg(L, 1)) return id;
    return current_entity(L);
}

// Separates "no answer" from a zero vector: nil is returned only when found is false, so a body at
// rest still gives {0, 0, 0}.
int push_vec3_result(lua_State* L, const Vec3Result& v) {
    if (!v.found) return push_nil(L);
    push_xyz(L, v.x, v.y, v.z);
    return 1;
}

int get_velocity(lua_State* L) {
    auto entity = read_target(L);
    const auto* t = table(L);
    if (!entity || !t || !t->get_velocity) return push_nil(L);
    return push_vec3_result(L, t->get_velocity(t->context, *entity));
}

int get_angular_velocity(lua_State* L) {
    auto entity = read_target(L);
    const auto* t = table(L);
    if (!entity || !t || !t->get_angular_velocity) return push_nil(L);
    return push_vec3_result(L, t->get_angular_velocity(t->context, *entity));
}

// Maps three states to Lua: nil when there is no body, true when it is asleep and false otherwise.
// A script that tests the result with "not" therefore treats a missing body like one that is
// awake.
int is_sleeping(lua_State* L) {
    auto entity = read_target(L);
    const auto* t = table(L);
    if (!entity || !t || !t->is_sleeping) return push_nil(L);
    const SleepState state = t->is_sleeping(t->context, *entity);
    if (state == SleepState::NoBody) return push_nil(L);
    lua_pushboolean(L, state == SleepState::Asleep ? 1 : 0);
    return 1;
}

int get_gravity(lua_State* L) {
    const auto* t = table(L);
    if (!t || !t->get_gravity) {
        // Without a readable world the result is ordinary Earth gravity along negative y, so
        // scripts get a vector from both branches and need no nil test.
        push_xyz(L, 0.0f, -9.81f, 0.0f);
        return 1;
    }
    push_xyz(L, t->get_gravity(t->context));
    return 1;
}

// ---- Collider views ---------------------------------------------------------------------------

void push_collider_entry_fields(lua_State* L, const std::string& entity,
                                std::string_view shape_type, std::string_view role, bool exact,
                                const std::optional<std::string>& name) {
    set_text(L, "entity", entity);
    set_text(L, "shapeType", std::string(shape_type));
    set_text(L, "role", std::string(role));
    set_bool(L, "exact", exact);
    if (name) set_text(L, "colliderName", *name);
}

// Needs an entity id string and does not fall back to the current entity. The tables are built
// from the outside in, and each finished inner table is stored in the one below it, which pops it.
// At the deepest point the stack holds the list, one shape, its linePoints and a single point.
int collider_shapes(lua_State* L) {
    auto entity = entity_string_arg(L, 1);
    const auto* t = table(L);
    if (!entity || !t || !t->collider_shapes) return push_empty(L);
    const auto shapes = t->collider_shapes(t->context, *entity);
    lua_createtable(L, static_cast<int>(shapes.size()), 0);
    int i = 0;
    for (const auto& shape : shapes) {
        lua_createtable(L, 0, 6);
        set_text(L, "shapeType", std::string(shape.shape_type));
        push_xyz(L, shape.position);
        lua_setfield(L, -2, "position");
        // A rotation has a fourth component, so it is written out here and does not go through
        // push_xyz.
        lua_createtable(L, 0, 4);
        set_number(L, "x", shape.rotation.x);
        set_number(L, "y", shape.rotation.y);
        set_number(L, "z", shape.rotation.z);
        set_number(L, "w", shape.rotation.w);
        lua_setfield(L, -2, "rotation");
        push_xyz(L, shape.params);
        lua_setfield(L, -2, "params");
        lua_createtable(L, static_cast<int>(shape.line_points.size()), 0);
        int j = 0;
        for (const auto& point : shape.line_points) {
            push_xyz(L, point);
            lua_rawseti(L, -2, ++j);
        }
        lua_setfield(L, -2, "linePoints");
        if (shape.name) set_text(L, "name", *shape.name);
        // This pops the finished shape and leaves the outer list on top for the next pass.
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// Lists the colliders in the order the callback gives them. Scripts depend on that order, because
// the colours passed to colliderGeometry are matched to manifest entries by position.
int collider_manifest(lua_State* L) {
    const auto* t = table(L);
    if (!t || !t->collider_manifest) return push_empty(L);
    const auto records = t->collider_manifest(t->context);
    lua_createtable(L, static_cast<int>(records.size()), 0);
    int i = 0;
    for (const auto& record : records) {
        lua_createtable(L, 0, 5);
        push_collider_entry_fields(L, record.entity, record.shape_type, record.role, record.exact,
                                   record.collider_name);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// Reports failure the usual Lua way, as nil followed by a message, so a script can test the first
// result or pass both to assert.
int two_results(lua_State* L, const char* message) {
    lua_pushnil(L);
    lua_pushstring(L, message);
    return 2;
}

std::uint32_t word_count(std::size_t bytes) {
    // Rounds a byte length up to whole 4-byte words, with a minimum of one: 92 bytes give 23
    // words, 5 bytes give 2, and 0 bytes give 1. The minimum keeps an empty world from asking for
    // a buffer of size zero.
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, (bytes + 3) / 4));
}

// Works in four stages: read the options, fetch the mesh through the physics callback, create and
// fill two GPU buffers through the substrate callbacks, and describe the result in a Lua table.
// The options are optional as a whole, and without a table the defaults set here apply. Failures
// come back as nil and a message and are not raised.
int collider_geometry(lua_State* L) {
    std::string tessellation = "medium";
    std::optional<std::string> name;
    std::vector<CallbackRgba> colours;
    CallbackRgba fallback{1, 1, 1, 1};
    if (lua_type(L, 1) == LUA_TTABLE) {
        name = text_field(L, 1, "name");
        if (auto text = text_field(L, 1, "tessellation")) tessellation = *text;
        lua_getfield(L, 1, "defaultColor");
        // read_rgba_table looks at the value on top of the stack, which is the field just fetched.
        // This must happen before the colour list is read, since its entries fall back to this
        // colour.
        fallback = read_rgba_table(L, fallback);
        lua_pop(L, 1);
        lua_getfield(L, 1, "colors");
        if (lua_type(L, -1) == LUA_TTABLE) {
            const int n = lua_objlen(L, -1);
            for (int i = 1; i <= n; ++i) {
                lua_rawgeti(L, -1, i);
                // An entry that is not a table still adds the fallback colour. Skipping it would
                // shift the later colours onto the wrong colliders, since they are matched by
                // position.
                colours.push_back(read_rgba_table(L, fallback));
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    const auto* t = table(L);
    if (!t || !t->collider_geometry)
        return two_results(L,
                           "physics.colliderGeometry: the physics world is not readable from here");
    ColliderGeometryResult geometry =
        t->collider_geometry(t->context, tessellation, colours, &fallback);
    std::optional<std::string> vertex_name, index_name;
    if (name) {
        // A name given by the script becomes two buffer names: "world" leads to "world.vertices"
        // and "world.indices". Without a name both stay unset and the buffers are created unnamed.
        vertex_name = *name + ".vertices";
        index_name = *name + ".indices";
    }
    const auto* substrate = substrate_callbacks(L);
    auto create = [&](const std::optional<std::string>& buffer_name, std::size_t bytes,
                      bool vertex) -> std::uint64_t {
        // An id of 0 stands for "no buffer" throughout this function, so an absent callback and a
        // failed creation are handled by the same test below.
        if (!substrate || !substrate->gpu_buffer_create) return 0;
        std::optional<std::string_view> view;
        if (buffer_name) view = *buffer_name;
        // The vertex flag and its opposite are passed side by side, so a buffer is created for one
        // of the two uses and not for both.
        return substrate->gpu_buffer_create(substrate->context, view, "f32", word_count(bytes),
                                            vertex, !vertex, false);
    };
    const std::uint64_t vertices = create(vertex_name, geometry.vertex_bytes.size(), true);
    const std::uint64_t indices = create(index_name, geometry.index_bytes.size(), false);
    if (vertices == 0 || indices == 0)
        return two_results(L, "physics.colliderGeometry: could not allocate the geometry buffers");
    auto write = [&](std::uint64_t id, const std::vector<std::uint8_t>& bytes) {
        // substrate needs no null test here: this point is reached only with two ids other than 0,
        // and create gives those only when substrate is set. Empty data is not written, although a
        // one-word buffer exists for it.
        if (!bytes.empty() && substrate->gpu_buffer_write_bytes)
            substrate->gpu_buffer_write_bytes(substrate->context, id, 0, bytes.data(),
                                              bytes.size());
    };
    write(vertices, geometry.vertex_bytes);
    write(indices, geometry.index_bytes);

    lua_createtable(L, 0, 7);
    push_buffer_handle(L, vertices, "gpu");
    lua_setfield(L, -2, "vertices");
    push_buffer_handle(L, indices, "gpu");
    lua_setfield(L, -2, "indices");
    // Both counts come from byte lengths by whole division: 276 vertex bytes give a vertexCount of
    // 3, and 36 index bytes give an indexCount of 9. The divisors must agree with the layout that
    // the geometry callback produces.
    set_number(L, "vertexCount", static_cast<double>(geometry.vertex_bytes.size() / 92));
    set_number(L, "indexCount", static_cast<double>(geometry.index_bytes.size() / 4));
    if (name) {
        set_text(L, "vertexBuffer", *vertex_name);
        set_text(L, "indexBuffer", *index_name);
    }
    lua_createtable(L, static_cast<int>(geometry.colliders.size()), 0);
    int i = 0;
    // Each entry ties one collider to its run in the shared index buffer through firstIndex and
    // indexCount, so a script can draw or pick out a single collider from the combined mesh.
    for (const auto& span : geometry.colliders) {
        lua_createtable(L, 0, 7);
        push_collider_entry_fields(L, span.entity, span.shape_type, span.role, span.exact,
                                   span.collider_name);
        set_number(L, "firstIndex", span.first_index);
        set_number(L, "indexCount", span.index_count);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "colliders");
    return 1;
}

// ---- Descriptors --------------------------------------------------------------------------------

constexpr const char* kEntity = "string | entityProxy";
// The closing question mark marks the hit as optional. The raycastAll row cuts off the last
// character to get the plain type for its list, so this text has to keep ending in exactly one
// such mark.
constexpr const char* kHitType =
    "{entityId: string, point: {x: number, y: number, z: number}, normal: {x: number, y: "
    "number, z: number}, distance: number}?";
constexpr const char* kXyzType = "{x: number, y: number, z: number}";

}  // namespace

// Accepts two spellings, tried in order: the named fields x, y and z, then the list slots 1 to 3.
// One spelling must be complete by itself, so {1, 2, 3} works while {x = 1, y = 2, 3} gives none.
// Named fields win when both are complete. None is also the answer for anything that is not a
// table, and nothing is raised here, so callers decide whether that is an error.
std::optional<CallbackVec3> read_vec3_table(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    // A negative index is turned into a fixed one, so it names the same table whatever the helpers
    // push on the stack.
    idx = lua_absindex(L, idx);
    auto x = read_f32_field(L, idx, "x");
    auto y = read_f32_field(L, idx, "y");
    auto z = read_f32_field(L, idx, "z");
    if (x && y && z) return CallbackVec3{*x, *y, *z};
    x = read_f32_index(L, idx, 1);
    y = read_f32_index(L, idx, 2);
    z = read_f32_index(L, idx, 3);
    if (x && y && z) return CallbackVec3{*x, *y, *z};
    return std::nullopt;
}

// Only a real number counts; a numeric string gives none, unlike the loose number arguments. The
// field is fetched with lua_getfield, which follows an __index metamethod, and it is popped on
// both paths, so the stack is left as it was.
std::optional<float> read_f32_field(lua_State* L, int idx, const char* name) {
    lua_getfield(L, idx, name);
    std::optional<float> out;
    if (lua_type(L, -1) == LUA_TNUMBER) out = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return out;
}

// Works like read_f32_field for a list slot, except that the raw read ignores metamethods.
std::optional<float> read_f32_index(lua_State* L, int idx, int i) {
    lua_rawgeti(L, idx, i);
    std::optional<float> out;
    if (lua_type(L, -1) == LUA_TNUMBER) out = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return out;
}

// A lone string counts as a list of one, and any other value that is not a table gives an empty
// list, which the casts treat as "exclude nothing". Table entries that yield no text are dropped,
// so the result can be shorter than the script's list.
std::vector<std::string> read_exclude_list(lua_State* L, int idx) {
    std::vector<std::string> out;
    if (lua_type(L, idx) == LUA_TSTRING) {
        out.push_back(text_arg(L, idx));
        return out;
    }
    if (lua_type(L, idx) != LUA_TTABLE) return out;
    idx = lua_absindex(L, idx);
    const int n = lua_objlen(L, idx);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        if (auto text = optional_text_arg(L, -1)) out.push_back(std::move(*text));
        lua_pop(L, 1);
    }
    return out;
}

// Reads the value on top of the stack and leaves it there for the caller to pop. If it is not a
// table the fallback is returned whole, alpha included.
CallbackRgba read_rgba_table(lua_State* L, CallbackRgba fallback) {
    if (lua_type(L, -1) != LUA_TTABLE) return fallback;
    const int idx = lua_absindex(L, -1);
    // A table that leaves out alpha is opaque, whatever the fallback's alpha is. With a fallback
    // of (0.2, 0.4, 0.6, 0.5), the table {r = 1} gives (1, 0.4, 0.6, 1), while nil gives the
    // fallback with its 0.5.
    CallbackRgba out{fallback.r, fallback.g, fallback.b, 1.0f};
    float* channels[] = {&out.r, &out.g, &out.b, &out.a};
    const char* names[] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) {
        // Each channel is looked up by itself, first by name and then by position, so the two
        // spellings may be mixed here, which read_vec3_table does not allow.
        if (auto v = read_f32_field(L, idx, names[i]))
            *channels[i] = *v;
        else if (auto w = read_f32_index(L, idx, i + 1))
            *channels[i] = *w;
    }
    return out;
}

std::vector<ApiFunctionBuilder> physics_functions() {
    // Every physics function reads its own arguments: lenient forms give nil or nothing, and
    // only the errors of each function's contract are raised.
    tables::BindingRows rows("physics", {.own_argument_checks = true});

    // Queries.
    rows.fn("raycast", raycast, "(origin, dir, maxDist?, exclude?)",
            "Casts a ray and returns the first hit. Returns nil if nothing was hit. "
            "`exclude` (an id or a list of ids) also stands in third place.")
        .param("origin", "vec3", "ray start")
        .param("dir", "vec3", "ray direction")
        .optional_param("maxDist", "number", "Default: 1000")
        .optional_param("exclude", "string | {string}", "entity ids to skip")
        .returns(kHitType, "the hit, or nil");
    // The return type is the hit type without its last character, wrapped in braces to make it a
    // list.
    rows.fn("raycastAll", raycast_all, "(origin, dir, maxDist?, maxHits?, exclude?)",
            "Casts a ray and returns every hit, sorted by distance.")
        .param("origin", "vec3", "ray start")
        .param("dir", "vec3", "ray direction")
        .optional_param("maxDist", "number", "Default: 1000")
        .optional_param("maxHits", "number", "Default: 32")
        .optional_param("exclude", "string | {string}", "entity ids to skip")
        .returns("{" + std::string(kHitType).substr(0, std::string(kHitType).size() - 1) + "}",
                 "hits sorted by distance");
    rows.fn("overlapSphere", overlap_sphere, "(center, radius)",
            "Entity ids whose colliders overlap the sphere.")
        .param("center", "vec3", "sphere centre")
        .param("radius", "number", "sphere radius")
        .returns("{string}", "entity ids");
    rows.fn("sphereCast", sphere_cast, "(origin, radius, dir, maxDist?, exclude?)",
            "Sweeps a sphere and returns the first hit; exclusions are applied while "
            "sweeping so a cast starting inside an excluded collider reports what is "
            "behind it.")
        .param("origin", "vec3", "sweep start")
        .param("radius", "number", "sphere radius")
        .param("dir", "vec3", "sweep direction")
        .optional_param("maxDist", "number", "Default: 1000")
        .optional_param("exclude", "string | {string}", "entity ids to skip")
        .returns(kHitType, "the hit, or nil");
    rows.fn("boxCast", box_cast, "(origin, halfExtents, dir, maxDist?, exclude?)",
            "Sweeps a box and returns the first hit; exclusions are applied while "
            "sweeping so a cast starting inside an excluded collider reports what is "
            "behind it.")
        .param("origin", "vec3", "sweep start")
        .param("halfExtents", "vec3", "box half extents")
        .param("dir", "vec3", "sweep direction")
        .optional_param("maxDist", "number", "Default: 1000")
        .optional_param("exclude", "string | {string}", "entity ids to skip")
        .returns(kHitType, "the hit, or nil");
    rows.fn("getGravity", get_gravity, "()", "The world gravity vector.")
        .returns(kXyzType, "gravity");
    rows.fn("getVelocity", get_velocity, "(entityId?)",
            "Linear velocity of the entity (default: the running component's); zero "
            "without a rigid body, nil for an unknown id.")
        .optional_param("entityId", kEntity, "the entity")
        .returns(std::string(kXyzType) + "?", "velocity");
    rows.fn("getAngularVelocity", get_angular_velocity, "(entityId?)",
            "Angular velocity in radians per second; zero without a rigid body, nil for "
            "an unknown id.")
        .optional_param("entityId", kEntity, "the entity")
        .returns(std::string(kXyzType) + "?", "angular velocity");
    rows.fn("isSleeping", is_sleeping, "(entityId?)",
            "Whether the entity's rigid body sleeps; nil without a body.")
        .optional_param("entityId", kEntity, "the entity")
        .returns("boolean?", "asleep");
    rows.fn("colliderShapes", collider_shapes,
            "(entityId) -> { { shapeType, position, rotation, params, "
            "linePoints, name? } }",
            "The entity's colliders as the physics engine resolved them.")
        .param("entityId", kEntity, "the entity")
        .returns("table", "shapes");
    rows.fn("colliderManifest", collider_manifest,
            "() -> { { entity, colliderName?, shapeType, role, "
            "exact } }",
            "Every collider of the world. The order is stable across calls over an "
            "unchanged world; every collider of one entity shares its `entity`. A "
            "sensor is reported as role sensor ahead of the body type behind it, and a "
            "collider with no rigid body is static.")
        .returns("table", "collider records");
    rows.fn("colliderGeometry", collider_geometry,
            "(options?) -> { vertices, indices, vertexCount, indexCount, "
            "colliders }",
            "The whole physics world as one indexed triangle mesh in GPU buffers. Options: name, "
            "tessellation (\"low\", \"medium\", \"high\"), defaultColor, colors (positional over "
            "physics.colliderManifest()). The caller owns the returned buffers and destroys "
            "them.")
        .optional_param("options", "table?", "geometry options")
        .returns("table", "geometry");

    // Commands. The setters of one shape (a vector, a velocity, a scalar, three locks) are
    // added to the table through one lambda a shape.
    auto vector_setter = [&](const char* name, ApiCallback fn, const char* param,
                             const char* description) {
        // The signature text is formatted from the name and the parameter, and shows the call both
        // without and with an entity id. These two forms are the ones read_entity_and_vector
        // accepts.
        ApiFunctionBuilder& b = rows.fn(
            name, fn,
            fmt::format("physics.{}({}) | physics.{}(entityId, {})", name, param, name, param),
            description);
        b.param(param, "vec3", "vector, as {x, y, z} or three numbers");
    };
    vector_setter(
        "applyForce", apply_force, "force",
        "Applies a force in Newtons for exactly one physics step; call it every frame for "
        "continuous thrust.");
    vector_setter("applyImpulse", apply_impulse, "impulse",
                  "Applies an impulse (kg*m/s): a one-shot velocity change.");
    vector_setter("applyTorque", apply_torque, "torque",
                  "Applies a torque for exactly one physics step; call it every frame to spin up.");
    vector_setter("setAngularVelocity", set_angular_velocity, "vel",
                  "Sets the angular velocity in radians per second.");
    {
        // Loose components make the call longer than its declared form.
        ApiFunctionBuilder& b =
            rows.fn("applyForceAtPoint", apply_force_at_point, "(entityId, force, point)",
                    "Applies a force in Newtons at a world-space point for one "
                    "physics step; force and point are tables or three numbers "
                    "each.");
        b.param("entityId", kEntity, "the entity")
            .param("force", "vec3", "force")
            .param("point", "vec3", "world-space point")
            .optional_param("...", "number", "the rest of loose components");
    }
    auto velocity_setter = [&](const char* name, ApiCallback fn, const char* a, const char* b,
                               const char* c, const char* description) {
        ApiFunctionBuilder& builder =
            rows.fn(name, fn,
                    fmt::format("physics.{}({}, {}, {}) | physics.{}(entityId, {}, {}, {})", name,
                                a, b, c, name, a, b, c),
                    description);
        // The first parameter is declared with a mixed type because its slot holds x in the short
        // form and the entity in the long one.
        builder.param(a, "string | entityProxy | number", "x, or the entity")
            .param(b, "number", "y")
            .param(c, "number", "z");
    };
    velocity_setter("setVelocity", set_velocity, "x", "y", "z",
                    "Overwrites the linear velocity (setVelocity overwrites, addVelocity adds).");
    velocity_setter("addVelocity", add_velocity, "dx", "dy", "dz",
                    "Adds to the linear velocity (setVelocity overwrites, addVelocity adds).");
    auto scalar_setter = [&](const char* name, ApiCallback fn, const char* param, const char* type,
                             const char* description) {
        ApiFunctionBuilder& b = rows.fn(
            name, fn,
            fmt::format("physics.{}({}) | physics.{}(entityId, {})", name, param, name, param),
            description);
        // The parameter's name also serves as its description. The type is passed in because the
        // setters differ: setCcdEnabled takes a boolean, the others a number.
        b.param(param, type, param);
    };
    scalar_setter("setGravityScale", set_gravity_scale, "scale", "number",
                  "Gravity scale of the body: 0 means no gravity, 1 normal, 2 double.");
    scalar_setter("setMass", set_mass, "mass", "string | entityProxy | number", "Mass in kg.");
    scalar_setter("setLinearDamping", set_linear_damping, "damping", "number", "Linear damping.");
    scalar_setter("setAngularDamping", set_angular_damping, "damping", "number",
                  "Angular damping.");
    scalar_setter("setCcdEnabled", set_ccd_enabled, "enabled", "boolean",
                  "Turns continuous collision detection on or off.");
    rows.fn("setGravity", set_gravity, "(gravity)",
            "Sets the world gravity. Affects all dynamic rigid bodies")
        .param("gravity", "vec3", "gravity vector");
    rows.fn("wakeUp", wake_up, "(entityId?)", "Wakes the entity's rigid body.")
        .optional_param("entityId", kEntity, "the entity");
    rows.fn("setBodyType", set_body_type, "(entityId, bodyType)",
            "Switches the body between dynamic, kinematic and static; keeps mass, "
            "colliders and joints.")
        .param("entityId", kEntity, "the entity")
        .param("bodyType", "string", "\"dynamic\", \"kinematic\" or \"static\"");
    auto locks_setter = [&](const char* name, ApiCallback fn, const char* description) {
        // The signature shows the two forms that entity_and_value tells apart when it expects
        // three values.
        ApiFunctionBuilder& b =
            rows.fn(name, fn,
                    fmt::format("physics.{}(x, y, z) | physics.{}(entityId, x, y, z)", name, name),
                    description);
        b.param("x", "boolean", "lock x")
            .param("y", "boolean", "lock y")
            .param("z", "boolean", "lock z");
    };
    locks_setter("setRotationLocks", set_rotation_locks, "Locks rotation about the given axes.");
    locks_setter("setTranslationLocks", set_translation_locks,
                 "Locks movement along the given axes.");
    rows.fn("removeJoint", remove_joint, "(entityId)", "Removes all physics joints of the entity.")
        .param("entityId", kEntity, "the entity");
    rows.fn("setJointMotor", set_joint_motor, "(entityId, targetVelocity, maxForce)",
            "Drives the entity's first joint's motor.")
        .param("entityId", kEntity, "the entity")
        .param("targetVelocity", "number", "target velocity")
        .param("maxForce", "number", "maximum force");
    rows.fn("setCollisionGroups", set_collision_groups, "(entityId, membership, filter)",
            "Sets the collision groups of the entity's colliders.")
        .param("entityId", kEntity, "the entity")
        .param("membership", "number", "Bitmask of groups this entity belongs to")
        .param("filter", "number", "Bitmask of groups this entity collides with");
    rows.fn("ignoreCollision", ignore_collision, "(entityIdA, entityIdB, ignore)",
            "Turns collisions between two entities off (ignore true) or back on.")
        .param("entityIdA", "string", "first entity")
        .param("entityIdB", "string", "second entity")
        .param("ignore", "boolean", "true to ignore");
    rows.fn("addConstraint", add_constraint, "(entityId, opts)",
            "Adds a transform constraint. opts: type ('position', 'rotation', "
            "'scale', 'lookat', 'parent', 'aim'), targetEntityId, targetPosition, "
            "weight, axes {x, y, z}, offset, tag.")
        .param("entityId", kEntity, "the entity")
        .param("opts", "table", "constraint options");
    rows.fn("removeConstraint", remove_constraint, "(entityId, tagOrIndex?)",
            "String arg removes by tag, number removes by index, omit removes all.")
        .param("entityId", kEntity, "the entity")
        .optional_param("tagOrIndex", "string|number", "tag or index");
    rows.fn("setConstraintEnabled", set_constraint_enabled, "(entityId, tag, enabled)",
            "Enables or disables the transform constraints carrying the tag.")
        .param("entityId", kEntity, "the entity")
        .param("tag", "string", "constraint tag")
        .param("enabled", "boolean", "enabled");
    return rows.take();
}

}  // namespace vorn::scripting
