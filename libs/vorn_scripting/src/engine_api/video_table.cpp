// The `__video` namespace: a script creates a player for a file and gets its id, which is also
// the render target its frames are drawn into. The file arrives through the engine's data
// requests; control calls answer whether the player existed.

#include "vorn_scripting/video_table.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/video_delivery.hpp"

#include <vorn_av/video_player.hpp>

#include <luau/api.hpp>

#include <string>

namespace vorn::scripting {
namespace {

// An argument that is not a string gives an empty id instead of raising a Lua error, so the
// control calls still run and answer with a boolean. Testing lua_type also keeps out numbers,
// which lua_tolstring would convert in place.
std::string id_arg(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) return {};
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    return std::string(text, length);
}

// The stored type decides, so the string "2" gets the fallback just as a missing argument does;
// lua_tonumber alone would have converted it.
double number_arg(lua_State* L, int index, double fallback) {
    return lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : fallback;
}

// The player is created before its file is requested, because the request carries the new id. A
// path that is not a string stays empty, and the request is still made with it.
int video_create(lua_State* L) {
    std::string path;
    if (lua_type(L, 1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        path.assign(text, length);
    }
    double rate = 1.0;
    if (lua_istable(L, 2)) {
        lua_getfield(L, 2, "rate");
        if (lua_type(L, -1) == LUA_TNUMBER) rate = lua_tonumber(L, -1);
        // Removes the value lua_getfield pushed, which is there even when the field is nil or not
        // a number.
        lua_pop(L, 1);
    }
    const std::string id = av::create_video_player(
        static_cast<float>(rate), tables::bool_field(L, 2, "loop").value_or(false),
        tables::bool_field(L, 2, "autoplay").value_or(false));
    request_video_file(id, std::move(path));
    lua_pushlstring(L, id.data(), id.size());
    return 1;
}

// Taking the operation as a template argument gives each one its own plain function that Lua can
// register, with no captured state. The temporary string from id_arg lives until the full
// expression ends, so the view Op receives stays valid during the call.
template <bool (*Op)(std::string_view)>
int video_control(lua_State* L) {
    lua_pushboolean(L, Op(id_arg(L)));
    return 1;
}

int video_seek(lua_State* L) {
    lua_pushboolean(L, av::seek_video(id_arg(L), number_arg(L, 2, 0.0)));
    return 1;
}

// A missing speed means 1.0, so calling rate with only an id sets normal speed.
int video_rate(lua_State* L) {
    lua_pushboolean(L, av::set_video_rate(id_arg(L), static_cast<float>(number_arg(L, 2, 1.0))));
    return 1;
}

// Lua truthiness applies: nil, false or a missing flag turns looping off, while 0 and the empty
// string turn it on.
int video_loop(lua_State* L) {
    lua_pushboolean(L, av::set_video_loop(id_arg(L), lua_toboolean(L, 2) != 0));
    return 1;
}

int video_info(lua_State* L) {
    auto report = av::video_info(id_arg(L));
    if (!report) {
        lua_pushnil(L);
        return 1;
    }
    // Eight is the number of keys the table can receive: four set for every known player, three
    // from the opened video and one for an error. Sizing it up front avoids regrowth.
    lua_createtable(L, 0, 8);
    const std::string_view state = av::video_state_name(report->state);
    lua_pushlstring(L, state.data(), state.size());
    lua_setfield(L, -2, "state");
    lua_pushnumber(L, report->current_time);
    lua_setfield(L, -2, "currentTime");
    lua_pushnumber(L, static_cast<double>(report->rate));
    lua_setfield(L, -2, "rate");
    lua_pushboolean(L, report->loop);
    lua_setfield(L, -2, "loop");
    // The keys are left out rather than filled with zeros, so a script reads nil for width, height
    // and duration until they are known.
    if (report->info) {
        lua_pushnumber(L, report->info->width);
        lua_setfield(L, -2, "width");
        lua_pushnumber(L, report->info->height);
        lua_setfield(L, -2, "height");
        lua_pushnumber(L, report->info->duration);
        lua_setfield(L, -2, "duration");
    }
    if (report->error) {
        lua_pushlstring(L, report->error->data(), report->error->size());
        lua_setfield(L, -2, "error");
    }
    return 1;
}

// The render target is released only if a player was really removed, so a second destroy with the
// same id releases nothing and answers false.
int video_destroy(lua_State* L) {
    const std::string id = id_arg(L);
    const bool existed = av::destroy_video_player(id);
    if (existed) release_video_target(id);
    lua_pushboolean(L, existed);
    return 1;
}

}  // namespace

Result<void> install_video_module(lua_State* L) {
    tables::BindingRows rows("video", {.internal_signatures = true});
    // Adds the id parameter and boolean result shared by the control rows. It returns the builder,
    // so seek, rate and loop can append their own parameter after the id, matching the argument
    // order their functions read.
    auto control = [](ApiFunctionBuilder& row) -> ApiFunctionBuilder& {
        return row.param("id", "string", "the player's id")
            .returns("boolean", "whether the player existed");
    };
    rows.fn("create", video_create, "(path, options?)",
            "Creates a player for a video file and asks for the file; its frames are drawn "
            "into the render target named by the returned id. Options: rate (1.0; not above 0 "
            "gives 0), loop (false), autoplay (false).")
        .param("path", "string", "the video file")
        .optional_param("options", "table", "rate, loop, autoplay")
        .returns("string", "the player's id");
    control(rows.fn("play", video_control<av::play_video>, "(id)",
                    "Plays a ready or paused player; an ended one restarts from the beginning."));
    control(rows.fn("pause", video_control<av::pause_video>, "(id)", "Pauses a playing player."));
    control(rows.fn("stop", video_control<av::stop_video>, "(id)",
                    "Stops a playing, paused or ended player and rewinds it."));
    control(rows.fn("seek", video_seek, "(id, t?)",
                    "Moves the player to t seconds (0 when absent or not above 0)."))
        .optional_param("t", "number", "seconds");
    control(rows.fn("rate", video_rate, "(id, r)", "Sets the clock's speed; not above 0 gives 0."))
        .param("r", "number", "speed");
    control(
        rows.fn("loop", video_loop, "(id, flag)", "Sets whether the player restarts at the end."))
        .param("flag", "boolean", "loop");
    rows.fn("info", video_info, "(id)",
            "The player's state, currentTime, rate and loop; width, height and duration once "
            "the video is open; error when opening failed. nil for an unknown id.")
        .param("id", "string", "the player's id")
        .returns("table | nil", "the report");
    control(rows.fn("destroy", video_destroy, "(id)",
                    "Removes the player and releases its render target."));
    return tables::publish_rows(L, std::move(rows), true);
}

}  // namespace vorn::scripting
