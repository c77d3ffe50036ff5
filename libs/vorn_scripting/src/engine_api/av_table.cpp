// The `av` namespace: scripts ask for recordings and read their status. Nothing here touches an
// encoder: requests are checked, queued for the engine's per-tick pump and answered at once.

#include "vorn_scripting/av_table.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/binding_support.hpp"

#include <vorn_av/requests.hpp>

#include <luau/api.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

std::optional<std::string> av_table_string_field(lua_State* L, int table, const char* name) {
    lua_getfield(L, table, name);
    std::optional<std::string> value;
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        value = std::string(text, length);
    }
    lua_pop(L, 1);
    return value;
}

std::uint32_t count_of(std::optional<double> value, std::uint32_t fallback) {
    if (!value || !std::isfinite(*value)) return fallback;
    const double v = std::clamp(std::trunc(*value), 0.0, 4294967295.0);
    return static_cast<std::uint32_t>(v);
}

int av_record(lua_State* L) {
    const av::EncodeSupport support = av::encode_support();
    std::string path;
    if (lua_type(L, 1) == LUA_TSTRING) path = lua_tostring(L, 1);
    if (!support.supported || av::recording_flag() || path.empty()) {
        lua_pushnil(L);
        return 1;
    }
    av::StartRecording request;
    request.path = path.front() == '/' ? path : "/vorn/runtime/recordings/" + path;
    if (lua_istable(L, 2)) {
        request.frames =
            std::max<std::uint32_t>(count_of(tables::number_field(L, 2, "frames"), 60), 1);
        lua_getfield(L, 2, "audio");
        if (lua_type(L, -1) == LUA_TBOOLEAN) request.audio = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        if (auto seconds = tables::number_field(L, 2, "max_duration_sec");
            seconds && *seconds > 0) {
            const double ms = std::trunc(*seconds * 1000.0);
            request.max_duration_ms = ms >= 18446744073709551615.0
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(ms);
        }
        request.width = count_of(tables::number_field(L, 2, "width"), 0);
        request.height = count_of(tables::number_field(L, 2, "height"), 0);
        if (request.width % 2 != 0 || request.height % 2 != 0) {
            lua_pushnil(L);
            return 1;
        }
        request.fps = std::max<std::uint32_t>(count_of(tables::number_field(L, 2, "fps"), 30), 1);
        request.quality =
            std::clamp<std::uint32_t>(count_of(tables::number_field(L, 2, "quality"), 75), 1, 100);
        request.grain =
            std::min<std::uint32_t>(count_of(tables::number_field(L, 2, "grain"), 0), 100);
        if (auto chroma = av_table_string_field(L, 2, "chroma")) {
            if (*chroma != "420" && *chroma != "444") {
                lua_pushnil(L);
                return 1;
            }
            request.chroma = *chroma;
        }
        if (auto range = av_table_string_field(L, 2, "range")) {
            if (*range != "limited" && *range != "tv" && *range != "full" && *range != "pc") {
                lua_pushnil(L);
                return 1;
            }
            request.range = *range;
        }
        if (auto codec = av_table_string_field(L, 2, "codec")) {
            std::string canonical = *codec == "h265" || *codec == "hevc"  ? "h265"
                                    : *codec == "h264" || *codec == "avc" ? "h264"
                                    : *codec == "av1"                     ? "av1"
                                                                          : "";
            if (canonical.empty() || std::find(support.codecs.begin(), support.codecs.end(),
                                               canonical) == support.codecs.end()) {
                lua_pushnil(L);
                return 1;
            }
            request.codec = canonical;
        }
        const std::string effective =
            !request.codec.empty() ? request.codec
                                   : (support.codecs.empty() ? std::string() : support.codecs[0]);
        if (request.chroma == "444" && effective != "h265") {
            lua_pushnil(L);
            return 1;
        }
    }
    av::set_recording_error(std::nullopt);
    const std::string answer = request.path;
    av::push_av_request(std::move(request));
    av::set_recording_flag(true);
    lua_pushlstring(L, answer.data(), answer.size());
    return 1;
}

int av_stop_recording(lua_State* L) {
    const bool recording = av::recording_flag();
    if (recording) av::push_av_request(av::StopRecording{});
    lua_pushboolean(L, recording);
    return 1;
}

int av_is_recording(lua_State* L) {
    lua_pushboolean(L, av::recording_flag());
    return 1;
}

int av_is_live(lua_State* L) {
    lua_pushboolean(L, av::live_flag());
    return 1;
}

void set_optional_string(lua_State* L, const char* name, const std::optional<std::string>& text) {
    if (!text) return;
    lua_pushlstring(L, text->data(), text->size());
    lua_setfield(L, -2, name);
}

int av_status(lua_State* L) {
    const av::EncodeSupport support = av::encode_support();
    lua_createtable(L, 0, 7);
    lua_pushboolean(L, support.supported);
    lua_setfield(L, -2, "supported");
    lua_pushstring(L, !support.probed     ? "not_probed"
                      : support.supported ? "supported"
                                          : "unsupported_adapter");
    lua_setfield(L, -2, "reason");
    set_optional_string(L, "backend", support.backend);
    lua_pushboolean(L, av::live_flag());
    lua_setfield(L, -2, "live");
    set_optional_string(L, "recording", av::current_recording());
    set_optional_string(L, "recordingError", av::recording_error());
    lua_createtable(L, static_cast<int>(support.codecs.size()), 0);
    int i = 1;
    for (const char* name : {"h265", "h264", "av1"})
        if (std::find(support.codecs.begin(), support.codecs.end(), name) != support.codecs.end()) {
            lua_pushstring(L, name);
            lua_rawseti(L, -2, i++);
        }
    lua_setfield(L, -2, "codecs");
    return 1;
}

Result<void> publish_av(lua_State* L) {
    tables::BindingRows rows("av");
    rows.fn("record", av_record, "(path, opts?)",
            "Records what the engine renders, with its sound, into an MP4 file at a VFS path "
            "(a relative path lands under /vorn/runtime/recordings/). Options: frames (60), "
            "audio (true), max_duration_sec, width and height (even; 0 = the viewport's), "
            "fps (30), quality (1-100, 75), grain (0-100), chroma (\"420\"), range "
            "(\"limited\"), codec. Answers the path, or nil when refused.")
        .param("path", "any", "VFS path of the file")
        .optional_param("opts", "any", "options table")
        .returns("string | nil", "the file's path");
    rows.fn("stop_recording", av_stop_recording, "(handle?)",
            "Ends the running recording at the next tick and writes its file.")
        .optional_param("handle", "any", "ignored")
        .returns("boolean", "whether a recording was running");
    rows.fn("is_recording", av_is_recording, "()", "Whether a recording is asked for or running.")
        .returns("boolean", "recording");
    rows.fn("is_live", av_is_live, "()", "Whether a live stream runs.").returns("boolean", "live");
    rows.fn("status", av_status, "()",
            "Encode support (supported, reason, backend, codecs), the running recording and "
            "the last recording error.")
        .returns("table", "status");
    return tables::publish_rows(L, std::move(rows), false);
}

}  // namespace

Result<void> install_av_module(lua_State* L) {
    if (auto done = publish_av(L); !done) return done;
    // The library's own scripts reach the same table under its internal name.
    lua_getglobal(L, "av");
    lua_setglobal(L, "__av");
    return {};
}

}  // namespace vorn::scripting
