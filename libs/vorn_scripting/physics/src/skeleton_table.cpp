/*
 * Four script functions let Luau code register a list of bones as a pose sink, queue poses through
 * it, drop it again, and read an entity's joints back. The handle returned by the bind call ties
 * the first three together: it names an entry in the animation library's registry, so no state is
 * kept here. To apply a pose, floats go from a CPU buffer through a substrate callback into the
 * animation queue. Bad arguments are answered with nil, false or an empty array instead of a
 * script error.
 */
#include "vorn_scripting/ffi_callbacks/skeleton_table.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/engine_callbacks/joint_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/thread_state.hpp"

#include <vorn_animation/pose_buffer.hpp>

#include <luau/api.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorn::scripting {

using namespace tables;

namespace {

int answer_bool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// A text argument names the entity; any other value, nil included, the running component's.
std::optional<std::string> target_entity(lua_State* L, int idx) {
    // The exact type test matters because Lua's own string conversion would also accept numbers,
    // and a number here has to fall through to the running component.
    if (lua_type(L, idx) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* bytes = lua_tolstring(L, idx, &length);
        return engine_string_from_luau_bytes(std::string_view(bytes, length));
    }
    const auto& current = current_instance(L);
    if (current && !current->entity_id.empty()) return current->entity_id;
    return std::nullopt;
}

// Handles are whole non-negative numbers; anything else reads as 0, which names nothing.
std::uint64_t handle_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) return 0;
    const double value = lua_tonumber(L, idx);
    // Written as a negated comparison so that NaN is rejected too.
    if (!(value >= 1.0)) return 0;
    // The literal rounds to 2^64 as a double, which no longer fits the integer. Converting such a
    // value would be undefined behaviour, so it saturates first.
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// A missing stride, NaN or anything below 1 gives the default record size. Fractions are cut off,
// so 12.9 becomes 12, and huge values saturate before the cast.
std::uint32_t stride_field(lua_State* L, int idx) {
    const auto stride = number_field(L, idx, "stride");
    if (!stride || !(*stride >= 1.0)) return vorn::animation::kPoseRecordFloats;
    if (*stride >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(*stride);
}

int skeleton_bind_pose(lua_State* L) {
    auto entity = target_entity(L, 1);
    if (!entity || lua_type(L, 2) != LUA_TTABLE) {
        lua_pushnil(L);
        return 1;
    }
    vorn::animation::PoseSink sink;
    sink.entity_id = std::move(*entity);
    lua_getfield(L, 2, "boneOrder");
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int count = lua_objlen(L, -1);
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            // Skipped entries leave no gap: { "hip", 5, "knee" } yields two bones, with knee
            // second. Testing the type first also keeps lua_tolstring from converting a number
            // inside the script's table.
            if (lua_type(L, -1) == LUA_TSTRING) {
                std::size_t length = 0;
                const char* bytes = lua_tolstring(L, -1, &length);
                sink.bone_order.push_back(
                    engine_string_from_luau_bytes(std::string_view(bytes, length)));
            }
            // Puts boneOrder back on top of the stack, where the next lua_rawgeti expects it.
            lua_pop(L, 1);
        }
    }
    // Removes whatever lua_getfield pushed, which is a nil when the field is absent.
    lua_pop(L, 1);
    if (sink.bone_order.empty()) {
        lua_pushnil(L);
        return 1;
    }
    sink.stride = stride_field(L, 2);
    // Luau numbers are doubles, so a handle survives the round trip exactly up to 2^53.
    lua_pushnumber(L, static_cast<double>(vorn::animation::bind_pose_sink(std::move(sink))));
    return 1;
}

// Carries the sink handle into the buffer callback and its outcome back out, since the callback
// gets only an untyped user pointer.
struct Snapshot {
    std::uint64_t sink = 0;
    bool queued = false;
};

void queue_from_words(void* user, float* words, std::size_t count) {
    auto* snapshot = static_cast<Snapshot*>(user);
    // The span only borrows the buffer's floats; no copy is made at this point.
    snapshot->queued =
        vorn::animation::queue_pose_apply(snapshot->sink, std::span<const float>(words, count));
}

// The buffer is a typed-buffer handle table; only a CPU buffer has floats to snapshot.
int skeleton_apply_pose(lua_State* L) {
    const std::uint64_t sink = handle_arg(L, 1);
    if (!vorn::animation::pose_sink(sink)) return answer_bool(L, false);
    if (lua_type(L, 2) != LUA_TTABLE || text_field(L, 2, "__kind") == std::string("gpu"))
        return answer_bool(L, false);
    const auto id = number_field(L, 2, "id");
    // The range check must precede the cast below. Unlike handle_arg, an id that is too large is
    // refused, not clamped.
    if (!id || !(*id >= 1.0) || *id >= 18446744073709551615.0) return answer_bool(L, false);
    const auto* substrate = substrate_callbacks(L);
    if (!substrate || !substrate->buffer_with_data) return answer_bool(L, false);
    Snapshot snapshot{sink, false};
    // The callback has to run before this call returns, because it writes into a local variable
    // that is read straight afterwards.
    if (!substrate->buffer_with_data(substrate->context, static_cast<std::uint64_t>(*id),
                                     queue_from_words, &snapshot))
        return answer_bool(L, false);
    // Finding the buffer is not enough: the queue may still have refused the floats, and that
    // answer is passed on.
    return answer_bool(L, snapshot.queued);
}

int skeleton_unbind_pose(lua_State* L) {
    return answer_bool(L, vorn::animation::unbind_pose_sink(handle_arg(L, 1)));
}

int skeleton_joint_transforms(lua_State* L) {
    auto entity = target_entity(L, 1);
    // Without an entity the list is empty, so scripts get an empty table they can loop over, not
    // nil.
    const std::vector<JointTransform> joints =
        entity ? vtable_joint_transforms(L, *entity) : std::vector<JointTransform>{};
    lua_createtable(L, static_cast<int>(joints.size()), 0);
    int index = 1;
    for (const JointTransform& joint : joints) {
        lua_createtable(L, 0, 4);
        lua_createtable(L, 0, 3);
        set_number(L, "x", joint.position.x);
        set_number(L, "y", joint.position.y);
        set_number(L, "z", joint.position.z);
        lua_setfield(L, -2, "position");
        lua_createtable(L, 16, 0);
        for (int i = 0; i < 16; ++i) {
            lua_pushnumber(L, joint.matrix[i]);
            // Shifts to Luau's 1-based indexing: in column-major order, row 0 of column 3 is
            // matrix[12] here and entry 13 in the script.
            lua_rawseti(L, -2, i + 1);
        }
        lua_setfield(L, -2, "matrix");
        // Passed on without the +1 used for the array positions, so a parent of 0 refers to the
        // first joint.
        set_number(L, "parent", joint.parent);
        set_text(L, "name", joint.name);
        // Stores the finished record and pops it, leaving the result array on top for the next
        // joint.
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

}  // namespace

// Rows are first collected in a local object that never sees the Lua state; only the final publish
// call receives both, and its result goes to the caller.
Result<void> install_skeleton_module(lua_State* L) {
    tables::BindingRows rows("skeleton");
    // The default of 10 (3 + 4 + 3 floats) is spelled out in these texts, while stride_field takes
    // it from kPoseRecordFloats, so the two must change together.
    rows.fn("bindPose", skeleton_bind_pose,
            "Skeleton.bindPose(entityId, { boneOrder = {...}, stride = 10 }) -> handle | nil",
            "Registers a pose sink for the entity (without an entity id, the one whose component "
            "is running) and answers its handle, or nil. boneOrder is the array of bone names "
            "(non-strings are skipped; at least one name is needed), stride the number of floats "
            "per bone, default 10: translation x, y, z, rotation x, y, z, w, scale x, y, z. The "
            "entity is looked up only when a queued pose is applied.")
        .optional_param("entityId", "string | entityProxy", "Entity whose bones are posed")
        .param("opts", "table", "{ boneOrder = { names }, stride = floats per bone }")
        .returns("number | nil", "The sink handle, or nil");
    rows.fn("applyPose", skeleton_apply_pose,
            "Skeleton.applyPose(sinkHandle, bufferHandle) -> boolean",
            "Snapshots the first layout.total_floats values of the pose buffer (bones times "
            "stride) and queues an apply for the next world drain; answers false for an "
            "unregistered sink or buffer, a GPU buffer or a buffer too small for the layout. "
            "The buffer itself is unchanged and may be rewritten at once.")
        .param("sinkHandle", "number", "A handle from bindPose")
        .param("poseBuffer", "table", "A CPU typed buffer holding the pose records")
        .returns("boolean", "Whether an apply was queued");
    rows.fn("unbindPose", skeleton_unbind_pose, "Skeleton.unbindPose(sinkHandle) -> boolean",
            "Removes the sink from the registry; applies already queued through it are still "
            "applied. Answers whether the sink existed.")
        .param("sinkHandle", "number", "A handle from bindPose")
        .returns("boolean", "Whether the sink existed");
    rows.fn("jointTransforms", skeleton_joint_transforms,
            "(entityId) -> { { position, matrix, parent, name } }",
            "The skinned entity's joints in their current animated pose (the bind pose when it "
            "is not animated): world position {x, y, z}, world matrix as 16 numbers in "
            "column-major order, the 0-based index of the parent joint (-1 for a root) and the "
            "joint's name. An empty array when the entity has no skin.")
        .param("entityId", "string | entityProxy", "The skinned entity")
        .returns("table", "One record per joint");
    return tables::publish_rows(L, std::move(rows), true);
}

}  // namespace vorn::scripting
