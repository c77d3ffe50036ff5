// `__texturegpu`: runtime GPU textures filed under a guid the caller mints. Each call checks
// its arguments, records what the frame must upload, drop or read back, and answers residency
// from its own bookkeeping, so a material naming the guid resolves in the frame of the upload.
#include "vorn_scripting/codec/codec_tables.hpp"
#include "vorn_scripting/codec/texture_options.hpp"
#include "vorn_scripting/codec/texture_stores.hpp"

#include "codec_support.hpp"

#include <vorn_log/log.hpp>

#include <fmt/format.h>

#include <atomic>
#include <bit>
#include <cmath>

namespace vorn::scripting {
namespace {

using namespace codec;

// File scope makes this one counter for the whole process, shared by all Lua states that request
// readbacks instead of restarting with each.
std::atomic<std::uint64_t> texturegpu_readback_counter{0};

int texturegpu_push_bool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// IEEE 754 binary32 to binary16, to nearest with ties to even.
std::uint16_t half_from_float(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t exponent = (bits >> 23) & 0xffu;
    std::uint32_t mantissa = bits & 0x7fffffu;
    // An all-ones exponent means infinity or NaN. Infinity keeps an empty mantissa, while a NaN
    // gets bit 0x200 set, because simply shifting its payload down could leave zero and turn it
    // into infinity.
    if (exponent == 0xff)
        return static_cast<std::uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u : 0));
    // Swaps the exponent bias of 127 for 15, so 1.0 has e = 15 and ends up as 0x3c00.
    const int e = static_cast<int>(exponent) - 127 + 15;
    if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
    // Too small for a normal half, so the result is subnormal, counted in units of 2^-24. The
    // implicit leading one must be made explicit before shifting. For 2^-24 itself, e is -9 and
    // shift is 23, so 0x800000 becomes 1.
    if (e <= 0) {
        // Below 2^-25 the value is under half the smallest subnormal and rounds to zero, keeping
        // its sign. Exactly 2^-25 goes on to the tie rule below, which also gives zero.
        if (e < -10) return static_cast<std::uint16_t>(sign);
        mantissa |= 0x800000u;
        const int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
    // The 13 dropped bits decide the rounding, 0x1000 being exactly half. 65504 gives 0x7bff with
    // nothing left over; 65520 gives the same odd 0x7bff with a rest of 0x1000, so it rounds up to
    // 0x7c00, which is infinity.
    const std::uint32_t rest = mantissa & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into infinity
    return static_cast<std::uint16_t>(sign | half);
}

// Reads from stack index 2, so it may be called only after upload has checked that opts is a
// table. A missing or non-number field gives 0, which the caller's size check then rejects.
std::uint32_t size_field(lua_State* L, const char* key) {
    lua_getfield(L, 2, key);
    std::uint32_t out = 0;
    if (lua_type(L, -1) == LUA_TNUMBER) out = saturate_u32(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return out;
}

int texturegpu_upload(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty()) {
        VORN_WARN("[texturegpu.upload] guid (arg 1) must be a non-empty string");
        return texturegpu_push_bool(L, false);
    }
    if (lua_type(L, 2) != LUA_TTABLE) {
        VORN_WARN("[texturegpu.upload] opts table required ({{ width, height, rgba }})");
        return texturegpu_push_bool(L, false);
    }
    const std::uint32_t width = size_field(L, "width"), height = size_field(L, "height");
    const bool srgb_option = tables::bool_field(L, 2, "srgb").value_or(true);
    // Nearest is the default, and filter text changes it only when it parses as Linear.
    bool nearest = true;
    if (auto filter = tables::text_field(L, 2, "filter"))
        nearest = texture::parse_texture_filter(*filter) != texture::TextureFilter::Linear;
    if (width == 0 || height == 0) {
        VORN_WARN("[texturegpu.upload] width and height must be > 0 (got {}x{})", width, height);
        return texturegpu_push_bool(L, false);
    }
    const std::string format_name = tables::text_field(L, 2, "format").value_or("rgba8");
    RuntimePixelFormat format = RuntimePixelFormat::Rgba8;
    if (format_name == "rgba16f") {
        format = RuntimePixelFormat::Rgba16f;
    } else if (format_name == "rgba32f") {
        VORN_WARN(
            "[texturegpu.upload] '{}': format \"rgba32f\" is not hardware-filterable on core "
            "WebGPU — material texture slots cannot sample it. Use \"rgba16f\" for HDR data.",
            guid);
        return texturegpu_push_bool(L, false);
    } else if (format_name != "rgba8") {
        VORN_WARN(
            "[texturegpu.upload] '{}': unknown format \"{}\" — expected \"rgba8\" or "
            "\"rgba16f\"",
            guid, format_name);
        return texturegpu_push_bool(L, false);
    }
    const std::uint32_t per_texel = bytes_per_texel(format);
    // Widening first keeps the product in 64 bits: 40000x40000 in rgba8 is 6,400,000,000 bytes,
    // which would wrap in 32.
    const std::uint64_t expected = std::uint64_t{width} * per_texel * height;
    std::vector<std::uint8_t> bytes;
    // The field stays on the stack while it is read, so both the refusal branch and the normal
    // path must pop it.
    lua_getfield(L, 2, "rgba");
    if (auto raw = lua_arg_bytes(L, -1)) {
        bytes = std::move(*raw);
    } else if (lua_type(L, -1) == LUA_TTABLE) {
        const int n = lua_objlen(L, -1);
        // Each array element is one channel, not one texel: it yields one byte in rgba8 and two in
        // rgba16f.
        bytes.reserve(static_cast<std::size_t>(n) * (per_texel / 4));
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            // A non-number element becomes 0 instead of being skipped, so the channels after it
            // keep their places.
            const double v = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
            lua_pop(L, 1);
            if (format == RuntimePixelFormat::Rgba8) {
                bytes.push_back(round_channel(v));
            } else {
                const std::uint16_t half = half_from_float(static_cast<float>(v));
                // Halves are stored low byte first, so 1.0 (0x3c00) is written as 0x00, 0x3c.
                bytes.push_back(static_cast<std::uint8_t>(half & 0xff));
                bytes.push_back(static_cast<std::uint8_t>(half >> 8));
            }
        }
    } else {
        lua_pop(L, 1);
        VORN_WARN(
            "[texturegpu.upload] opts.rgba must be pixel data — a `buffer` or binary string of "
            "width*height*{} bytes, or a number array (bytes for rgba8, float channel values "
            "for rgba16f)",
            per_texel);
        return texturegpu_push_bool(L, false);
    }
    lua_pop(L, 1);
    // A 2x2 image needs 16 bytes in rgba8 and 32 in rgba16f. The check comes before any shared
    // state changes, so a refused upload leaves an earlier texture under the same guid untouched.
    if (bytes.size() != expected) {
        VORN_WARN(
            "[texturegpu.upload] rgba length {} != width*height*{} ({}) for format {} — "
            "refusing to upload a malformed texture",
            bytes.size(), per_texel, expected, pixel_format_name(format));
        return texturegpu_push_bool(L, false);
    }
    // From here the upload is accepted: pixels are filed under the guid, the guid becomes
    // resident, then the request is queued. The request carries only size and flags, so its pixels
    // have to be found through the guid. A second upload before they are used replaces them.
    pending_texture_pixels()[guid] = PendingPixels{width, height, format, std::move(bytes)};
    resident_textures().insert(guid);
    // The srgb option counts only for rgba8; an rgba16f upload always passes false, even though
    // the option defaults to true.
    queue_texture_request(TextureUpload{
        guid, width, height, format == RuntimePixelFormat::Rgba8 && srgb_option, nearest});
    return texturegpu_push_bool(L, true);
}

int texturegpu_upload_from_cpu(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty()) return texturegpu_push_bool(L, false);
    auto it = cpu_texture_store().find(guid);
    if (it == cpu_texture_store().end()) {
        VORN_WARN(
            "[texturegpu.uploadFromCpu] no CPU texture loaded under guid `{}` (call "
            "texturecpu.load / ref:load() first)",
            guid);
        return texturegpu_push_bool(L, false);
    }
    const CpuImage& image = it->second;
    // The pixels are copied, so the CPU image stays in the store for more reads and edits, and
    // later edits do not alter this pending upload.
    pending_texture_pixels()[guid] =
        PendingPixels{image.width, image.height, RuntimePixelFormat::Rgba8, image.pixels};
    resident_textures().insert(guid);
    // There are no options on this path: the texture is always sRGB, and its filter follows the
    // flag stored with the image.
    queue_texture_request(TextureUpload{guid, image.width, image.height, true, image.nearest});
    return texturegpu_push_bool(L, true);
}

// Clears the guid from the resident set, the CPU store and the pending pixels, so an upload still
// waiting loses its data too. The drop request is queued even for a guid that was not resident;
// the result tells only whether it was.
int texturegpu_drop(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty()) return texturegpu_push_bool(L, false);
    const bool known = resident_textures().erase(guid) != 0;
    cpu_texture_store().erase(guid);
    pending_texture_pixels().erase(guid);
    queue_texture_request(TextureDrop{guid});
    return texturegpu_push_bool(L, known);
}

// Looks only at the resident set, which the uploads fill and drop empties, so it turns true as
// soon as an upload is accepted and says nothing about the GPU work being finished.
int texturegpu_exists(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    return texturegpu_push_bool(L, !guid.empty() && resident_textures().count(guid) != 0);
}

int texturegpu_readback(lua_State* L) {
    auto key =
        new_readback_key(L, "texturegpu.readback", "texreadback", texturegpu_readback_counter);
    if (!key) {
        lua_pushnil(L);
        return 1;
    }
    // Guid and key travel together in the request, and the caller hands the same key to
    // takeReadback. Residency is not checked here, so a key does not promise that pixels will
    // arrive.
    queue_texture_request(TextureReadback{read_text_arg(L, 1), *key});
    tables::push_text(L, *key);
    return 1;
}

int texturegpu_take_readback(lua_State* L) {
    const std::string key = read_text_arg(L, 1);
    std::optional<TextureReadbackOutcome> outcome;
    if (!key.empty()) outcome = take_texture_readback(key);
    if (!outcome) {
        lua_pushnil(L);
        return 1;
    }
    // A nonzero count means a status other than ready has been pushed, and the call must return
    // before the pixels are used.
    if (int pushed = push_unready_status(L, outcome->status, outcome->reason)) return pushed;
    // The image is filed under the texture's guid, not the readback key, and replaces a CPU image
    // already there. After "ready", the texturecpu functions can read it by that guid.
    cpu_texture_store()[outcome->guid] =
        CpuImage{std::move(outcome->pixels), outcome->width, outcome->height, false};
    lua_pushstring(L, "ready");
    return 1;
}

// Sizes come from texture_sizes, a separate table from the resident set, so exists returning true
// does not guarantee a size here. An unknown or empty handle gives nil.
int texturegpu_get_info(lua_State* L) {
    const std::string handle = read_text_arg(L, 1);
    auto it = texture_sizes().find(handle);
    if (handle.empty() || it == texture_sizes().end()) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 2);
    tables::set_number(L, "width", it->second.width);
    tables::set_number(L, "height", it->second.height);
    return 1;
}

}  // namespace

std::vector<ApiFunctionBuilder> texturegpu_functions() {
    tables::BindingRows rows("texturegpu", kCodecRows);
    guid_param(rows.fn("upload", texturegpu_upload, "(guid, opts) -> boolean",
                       "Internal. Queues a runtime GPU texture from pixels."),
               "texture guid")
        .param("opts", "any",
               "{ width, height, rgba, format?, srgb?, "
               "filter? }");
    guid_param(rows.fn("uploadFromCpu", texturegpu_upload_from_cpu, "(guid) -> boolean",
                       "Internal. Queues a runtime GPU texture from the CPU image store."),
               "texture guid");
    guid_param(rows.fn("drop", texturegpu_drop, "(guid) -> boolean",
                       "Internal. Releases the runtime texture and its CPU copy."),
               "texture guid");
    guid_param(rows.fn("exists", texturegpu_exists, "(guid) -> boolean",
                       "Internal. Whether a runtime texture is filed under the guid."),
               "texture guid");
    guid_param(rows.fn("readback", texturegpu_readback, "(guid) -> result_key",
                       "Internal. Requests the texture's pixels back as RGBA8."),
               "texture guid");
    guid_param(rows.fn("takeReadback", texturegpu_take_readback, "(result_key) -> status, reason?",
                       "Internal. Collects a readback; on ready the image is in the CPU store."),
               "texture guid");
    guid_param(rows.fn("getInfo", texturegpu_get_info, "(handle)",
                       "Internal. The size the GPU side recorded for the texture."),
               "texture guid");
    // Render target functions share this table, so their rows must be added before take() returns
    // the finished list.
    add_render_target_rows(rows);
    return rows.take();
}

}  // namespace vorn::scripting
