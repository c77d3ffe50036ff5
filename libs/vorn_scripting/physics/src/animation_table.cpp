/*
 * Turns script calls about an entity's animation into queued mutations and describes those calls
 * for the binding. Two templates hold the argument handling: each settles which entity is meant,
 * from a string argument or from the component instance now running, queues a request of its
 * template type and answers with a flag and the entity id. The four plain functions do no more
 * than pick the request type. When no entity can be settled, nothing is queued.
 */
#include "vorn_scripting/ffi_callbacks/animation_table.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/animation.hpp"
#include "vorn_scripting/thread_state.hpp"

#include <luau/api.hpp>

#include <optional>
#include <string>

namespace vorn::scripting {

using namespace tables;

namespace {

// An instance with an empty entity id counts as no instance, so callers have one test to make
// before they refuse.
std::optional<std::string> running_entity(lua_State* L) {
    const auto& current = current_instance(L);
    if (current && !current->entity_id.empty()) return current->entity_id;
    return std::nullopt;
}

int answer(lua_State* L, const std::string& entity) {
    lua_pushboolean(L, 1);
    push_text(L, cstring_or_empty_logged(entity));
    return 2;
}

// Keeps the two results of a success, with an empty string instead of nil, so scripts can unpack
// both outcomes alike.
int refuse(lua_State* L) {
    lua_pushboolean(L, 0);
    push_text(L, std::string());
    return 2;
}

// (clip) or (entityId, clip). Only two strings name the entity: a lone clip, or a first
// argument of any other type, plays on the entity whose component is running.
template <class Request>
int clip_request(lua_State* L) {
    const int count = lua_gettop(L);
    // A call without arguments is refused even while a component runs, unlike in entity_request,
    // where it means the running entity.
    if (count == 0) return refuse(L);
    std::string entity;
    std::string clip;
    // With play("door", "open") the entity is "door" and the clip "open"; play("open") plays
    // "open" on the running entity.
    if (count >= 2 && lua_type(L, 1) == LUA_TSTRING && lua_type(L, 2) == LUA_TSTRING) {
        entity = text_arg(L, 1);
        clip = text_arg(L, 2);
    } else {
        auto running = running_entity(L);
        if (!running) return refuse(L);
        entity = std::move(*running);
        clip = optional_text_arg(L, 1).value_or(std::string());
    }
    // The entity is copied into the request because the answer below still needs it; the clip is
    // not used again and can be moved.
    queue_script_mutation(L, Request{entity, std::move(clip)});
    return answer(L, entity);
}

int animation_play(lua_State* L) {
    return clip_request<AnimationPlay>(L);
}

int animation_set(lua_State* L) {
    return clip_request<AnimationSet>(L);
}

// () or (entityId): only a string names the entity; otherwise the running component's.
template <class Request>
int entity_request(lua_State* L) {
    std::optional<std::string> entity;
    // Tests the exact type, so a number is not converted to an id: stop(7) acts on the running
    // component's entity.
    if (lua_gettop(L) >= 1 && lua_type(L, 1) == LUA_TSTRING) entity = text_arg(L, 1);
    if (!entity) entity = running_entity(L);
    if (!entity) return refuse(L);
    queue_script_mutation(L, Request{*entity});
    return answer(L, *entity);
}

int animation_stop(lua_State* L) {
    return entity_request<AnimationStop>(L);
}

int animation_ragdoll(lua_State* L) {
    return entity_request<AnimationRagdoll>(L);
}

}  // namespace

// The form with an entity id stands in the signature text alone, so a change to the argument forms
// in the templates must be repeated in these strings.
std::vector<ApiFunctionBuilder> animation_functions() {
    tables::BindingRows rows("animation");
    rows.fn("play", animation_play, "(clip) | animation.play(entityId, clip)",
            "Starts playing the named clip (as defined in the model) on the entity, from the "
            "next fixed step; without an entity id, on the entity whose component is running. "
            "Returns the success flag and the entity id; the flag says the request was queued, "
            "not that the entity has the clip.")
        .param("clip", "string", "Name of the clip, as the model names it")
        .returns("(boolean, string)", "Whether the request was queued, and the entity id");
    rows.fn("stop", animation_stop, "() | animation.stop(entityId)",
            "Stops the animation playing on the entity (without an entity id, the one whose "
            "component is running); its skeleton goes back to its rest pose.")
        .returns("(boolean, string)", "Whether the request was queued, and the entity id");
    rows.fn("set", animation_set, "(clip) | animation.set(entityId, clip)",
            "Makes the clip the entity's active clip at once and starts it as animation.play "
            "does. Takes the same arguments and gives the same results as animation.play.")
        .param("clip", "string", "Name of the clip, as the model names it")
        .returns("(boolean, string)", "Whether the request was queued, and the entity id");
    rows.fn("ragdoll", animation_ragdoll, "() | animation.ragdoll(entityId)",
            "Switches the entity (without an entity id, the one whose component is running) to "
            "ragdoll physics, which stops its animation playback; a ragdoll is built first when "
            "the entity has none.")
        .returns("(boolean, string)", "Whether the request was queued, and the entity id");
    return rows.take();
}

}  // namespace vorn::scripting
