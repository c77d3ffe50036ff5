// `__texturegpu` render targets: scripts allocate, release and capture textures a pass renders
// into. Each call only records the target and queues what the frame's render side must do.
#include "vorn_scripting/codec/texture_stores.hpp"

#include "codec_support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vorn::scripting::codec {
namespace {

// Counted apart from texture readbacks, across every script thread.
std::atomic<std::uint64_t> g_capture_counter{0};

// Sizes are repaired rather than refused: anything below 1 becomes 1.
std::uint32_t read_extent(lua_State* L, int idx) {
    // Values that are not numbers, a missing argument included, give 1 like any other unusable
    // size.
    if (lua_type(L, idx) != LUA_TNUMBER) return 1;
    const double v = lua_tonumber(L, idx);
    // NaN has to be caught first, because std::clamp would hand it back and converting NaN to an
    // integer is undefined. The clamp does the same job for out-of-range values: -5 and 0.5 both
    // reach 0 and are raised to 1 below, while 1e12 becomes 4294967295.
    if (std::isnan(v)) return 1;
    const auto extent = static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
    return std::max<std::uint32_t>(extent, 1);
}

int push_bool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// Answers false without recording anything when the guid is empty; other odd arguments fall back
// to defaults.
int texturegpu_create_target(lua_State* L) {
    CreateRenderTarget target;
    target.guid = read_text_arg(L, 1);
    if (target.guid.empty()) return push_bool(L, false);
    target.width = read_extent(L, 2);
    target.height = read_extent(L, 3);
    // An absent or empty format leaves the default that CreateRenderTarget starts with.
    if (std::string format = read_text_arg(L, 4); !format.empty())
        target.format = std::move(format);
    target.screen = lua_toboolean(L, 5) != 0;
    // A missing scale becomes 0, which the test below turns into 1. Negative values and NaN fail
    // that same test and also end as 1.
    const float scale =
        lua_type(L, 6) == LUA_TNUMBER ? static_cast<float>(lua_tonumber(L, 6)) : 0.0f;
    target.screen_scale = scale > 0 ? scale : 1.0f;
    // The thread's own records are written first, since the queue call moves the target away and
    // its guid and format could not be read after that.
    resident_textures().insert(target.guid);
    render_targets()[target.guid] = {target.width, target.height, target.format};
    queue_texture_request(std::move(target));
    return push_bool(L, true);
}

// True means the request was queued, not that the target existed: a guid that was not registered
// erases nothing and is still sent on.
int texturegpu_drop_target(lua_State* L) {
    std::string guid = read_text_arg(L, 1);
    if (guid.empty()) return push_bool(L, false);
    resident_textures().erase(guid);
    render_targets().erase(guid);
    queue_texture_request(DropRenderTarget{std::move(guid)});
    return push_bool(L, true);
}

int texturegpu_capture_target(lua_State* L) {
    std::string guid = read_text_arg(L, 1);
    if (guid.empty()) {
        lua_pushnil(L);
        return 1;
    }
    // The counter keeps keys distinct when one guid is captured repeatedly: two captures of "a"
    // could be capture_a_0 and capture_a_1.
    std::string key = fmt::format("capture_{}_{}", guid, g_capture_counter.fetch_add(1));
    // Lua takes its copy of the key here, before the string is moved into the request.
    lua_pushlstring(L, key.data(), key.size());
    queue_texture_request(CaptureRenderTarget{std::move(guid), std::move(key)});
    return 1;
}

// Taking a capture removes it from the store, so a script can poll with the key until it gets
// text, and a later call with that key gives nil again.
int texturegpu_encode(lua_State* L) {
    const int type = lua_type(L, 1);
    std::optional<std::string> capture;
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
        capture = take_render_capture(read_text_arg(L, 1));
    if (!capture) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, capture->data(), capture->size());
    return 1;
}

}  // namespace

// The binding names here are what scripts call. A capture takes two of them: captureTarget answers
// the key, and encode redeems it once the pixels have been filed.
void add_render_target_rows(tables::BindingRows& rows) {
    rows.fn("createTarget", texturegpu_create_target,
            "(guid, width, height, format?, screen?, screenScale?) "
            "-> boolean",
            "Internal. Queues an empty GPU texture under the guid for passes to render into.")
        .param("guid", "any", "target guid")
        .param("width", "any", "width in texels (at least 1)")
        .param("height", "any", "height in texels (at least 1)")
        .optional_param("format", "any", "colour format name; the surface format if none")
        .optional_param("screen", "any", "follow the resolution it is drawn at")
        .optional_param("screenScale", "any", "factor of that resolution, 1 by default");
    rows.fn("dropTarget", texturegpu_drop_target, "(guid) -> boolean",
            "Internal. Queues the release of a render target.")
        .param("guid", "any", "target guid");
    rows.fn("captureTarget", texturegpu_capture_target, "(guid) -> string",
            "Internal. Queues a capture of the target; answers its key.")
        .param("guid", "any", "target guid");
    rows.fn("encode", texturegpu_encode, "(handle, format?, options?)",
            "The finished capture under the key as base64 PNG text, once; nil before.")
        .param("handle", "any", "capture key")
        .optional_param("format", "any", "ignored: captures are PNG")
        .optional_param("options", "any", "ignored");
}

}  // namespace vorn::scripting::codec
