// `__texture`: VTEX texture blobs from RGBA8 pixels and image files, their headers, and their
// base level back as RGBA8. No GPU work and no state.
#include "vorn_scripting/codec/codec_tables.hpp"
#include "vorn_scripting/codec/texture_options.hpp"

#include "codec_support.hpp"

#include <vorn_texture/image.hpp>
#include <vorn_texture/texture.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vorn::scripting {
namespace {

using namespace codec;
using texture::TextureFormat;

// The casts to unsigned char matter because the cctype functions are undefined for negative
// values, which plain char can hold. "  BC7 " becomes "bc7", and text of nothing but blanks
// becomes empty.
std::string trim_lower(std::string text) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
    // The reverse search stops at the last character to keep, and base() turns that into the
    // forward position just after it.
    text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* info_name(TextureFormat format) {
    switch (format) {
        case TextureFormat::Rgba8Unorm:
            return "rgba8";
        case TextureFormat::Rgba8UnormSrgb:
            return "rgba8_srgb";
        case TextureFormat::Bc7Unorm:
            return "bc7";
        case TextureFormat::Bc7UnormSrgb:
            return "bc7_srgb";
        case TextureFormat::EncodedUnorm:
            return "encoded";
        case TextureFormat::EncodedSrgb:
            return "encoded_srgb";
    }
    // Reached when the format matches none of the enumerators above.
    return "rgba8";
}

bool is_bc7(TextureFormat format) {
    return format == TextureFormat::Bc7Unorm || format == TextureFormat::Bc7UnormSrgb;
}
bool is_encoded(TextureFormat format) {
    return format == TextureFormat::EncodedUnorm || format == TextureFormat::EncodedSrgb;
}
// Rests on the numbering of TextureFormat: the sRGB variant of a pair is odd and its linear
// partner is the even value just below. read_texture_options relies on the same pairing, so new
// formats have to keep it.
bool srgb_bit(TextureFormat format) {
    return (static_cast<std::uint32_t>(format) & 1) != 0;
}

// Turns script pixels into a blob. Bad arguments answer nil with a message, but an unknown format
// or filter in the options leaves through raise_lua_message instead.
int texture_encode(lua_State* L) {
    std::vector<std::uint8_t> pixels;
    if (auto bytes = lua_arg_bytes(L, 1)) {
        pixels = std::move(*bytes);
    } else if (lua_type(L, 1) == LUA_TTABLE) {
        const int n = lua_objlen(L, 1);
        pixels.reserve(static_cast<std::size_t>(n));
        // The table is read by index from 1 to its length. An element that is not a number becomes
        // 0 instead of shifting the later channels, so the byte count still equals the table
        // length.
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, 1, i);
            pixels.push_back(lua_type(L, -1) == LUA_TNUMBER ? round_channel(lua_tonumber(L, -1))
                                                            : 0);
            // Popping on every turn keeps the Lua stack level however long the table is.
            lua_pop(L, 1);
        }
    } else {
        return push_nil_message(L,
                                "__texture.encode: first arg must be RGBA8 bytes — a buffer, a "
                                "string (binary), or a number array (0-255)");
    }
    if (lua_type(L, 2) != LUA_TNUMBER || lua_type(L, 3) != LUA_TNUMBER)
        return push_nil_message(L, "__texture.encode: width and height must be numbers");
    // The finite test keeps infinity and NaN away from the conversion to 32 bits; NaN would also
    // slip past a plain comparison with 1.
    const double w = lua_tonumber(L, 2), h = lua_tonumber(L, 3);
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1)
        return push_nil_message(L, "__texture.encode: width and height must be positive integers");
    const auto options = read_texture_options(L, 4);
    auto blob =
        texture::encode_rgba_texture_blob(pixels, saturate_u32(w), saturate_u32(h), options);
    if (!blob) return push_nil_message(L, "__texture.encode: " + blob.error().message);
    push_bytes(L, *blob);
    return 1;
}

// Takes one of two paths. A size limit or a BC7 format needs real pixels, so the image is decoded
// and encoded again. Otherwise the file's own bytes are wrapped unchanged in a blob and just their
// dimensions are read.
int texture_encode_from_image(lua_State* L) {
    auto bytes = lua_arg_bytes(L, 1);
    if (!bytes)
        return push_nil_message(L,
                                "__texture.encodeFromImage: first arg must be a buffer or a "
                                "string of image bytes");
    auto options = read_texture_options(L, 2);
    constexpr const char* prefix = "__texture.encodeFromImage: ";
    if (options.max_dimension != 0 || is_bc7(options.format)) {
        auto image = texture::decode_image_rgba8(*bytes);
        if (!image)
            return push_nil_message(L,
                                    std::string(prefix) + "image decode failed: " + image.error());
        // Whatever was asked for, the decoded path writes plain RGBA8 and keeps only the colour
        // space: bc7_srgb becomes Rgba8UnormSrgb, and bc7 becomes Rgba8Unorm.
        options.format =
            srgb_bit(options.format) ? TextureFormat::Rgba8UnormSrgb : TextureFormat::Rgba8Unorm;
        auto blob =
            texture::encode_rgba_texture_blob(image->data, image->width, image->height, options);
        if (!blob) return push_nil_message(L, prefix + blob.error().message);
        push_bytes(L, *blob);
        return 1;
    }
    // Probing supplies the width and height for the header without decoding the pixels.
    auto size = texture::probe_image_size(*bytes);
    if (!size)
        return push_nil_message(L, std::string(prefix) + "image decode failed: " + size.error());
    if (size->width == 0 || size->height == 0)
        return push_nil_message(L,
                                std::string(prefix) + "texture dimensions must both be non-zero");
    // The wrapped path takes just the sRGB bit and the filter from the options. The blob gets a
    // single level, the image file itself, so generateMipmaps has no effect here.
    const auto format =
        srgb_bit(options.format) ? TextureFormat::EncodedSrgb : TextureFormat::EncodedUnorm;
    push_bytes(L, texture::write_texture_blob(static_cast<std::uint32_t>(format),
                                              static_cast<std::uint32_t>(options.filter),
                                              size->width, size->height, {*bytes}));
    return 1;
}

// Answers a table with five fields, or nil and a message when the bytes do not parse. For an
// encoded blob, width and height come from the blob header, not from the embedded image.
int texture_info(lua_State* L) {
    auto bytes = lua_arg_bytes(L, 1);
    if (!bytes)
        return push_nil_message(L,
                                "__texture.info: arg must be a buffer or a string of .tex bytes");
    auto blob = texture::read_texture_blob(*bytes);
    if (!blob) return push_nil_message(L, "__texture.info: " + blob.error().message);
    lua_createtable(L, 0, 5);
    tables::set_text(L, "format", info_name(blob->format));
    tables::set_number(L, "width", blob->width);
    tables::set_number(L, "height", blob->height);
    tables::set_number(L, "mipCount", static_cast<double>(blob->mips.size()));
    tables::set_text(L, "filter",
                     blob->filter == texture::TextureFilter::Nearest ? "nearest" : "linear");
    return 1;
}

// Success gives three values, pixels, width and height, and the count returned must match those
// pushes.
int texture_decode(lua_State* L) {
    auto bytes = lua_arg_bytes(L, 1);
    if (!bytes)
        return push_nil_message(L,
                                "__texture.decode: arg must be a buffer or a string of .tex bytes");
    auto decoded = decode_texture_base_level(*bytes);
    if (!decoded) return push_nil_message(L, "__texture.decode: " + decoded.error());
    push_bytes(L, decoded->pixels);
    lua_pushnumber(L, decoded->width);
    lua_pushnumber(L, decoded->height);
    return 3;
}

}  // namespace

// Starts from sRGB RGBA8 with mipmaps and changes what a table at idx overrides. Fields of the
// wrong type are skipped, so their defaults stay, while unknown format or filter names go to
// raise_lua_message. The stack is level again before each field is fetched, which keeps a relative
// idx valid too.
texture::TextureEncodeOptions read_texture_options(lua_State* L, int idx) {
    texture::TextureEncodeOptions options;
    options.format = TextureFormat::Rgba8UnormSrgb;
    options.generate_mipmaps = true;
    if (lua_type(L, idx) != LUA_TTABLE) return options;
    lua_getfield(L, idx, "format");
    std::optional<std::string> format_text;
    // The text is copied out before the pop, after which Lua may collect the string.
    if (lua_type(L, -1) == LUA_TSTRING) format_text = read_text_arg(L, -1);
    lua_pop(L, 1);
    lua_getfield(L, idx, "srgb");
    // Left unset unless the field is a real boolean, so that a missing srgb can be told from srgb
    // = false.
    std::optional<bool> srgb;
    if (lua_type(L, -1) == LUA_TBOOLEAN) srgb = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    TextureFormat base = TextureFormat::Rgba8UnormSrgb;
    if (format_text) {
        const std::string name = trim_lower(*format_text);
        if (name == "rgba8" || name == "rgba8_unorm" || name == "uncompressed" || name == "linear")
            base = TextureFormat::Rgba8Unorm;
        else if (name == "rgba8_srgb" || name == "rgba8_unorm_srgb" || name == "srgb")
            base = TextureFormat::Rgba8UnormSrgb;
        else if (name == "bc7" || name == "bc7_unorm")
            base = TextureFormat::Bc7Unorm;
        else if (name == "bc7_srgb" || name == "bc7_unorm_srgb")
            base = TextureFormat::Bc7UnormSrgb;
        else
            raise_lua_message(L, fmt::format("texture encode: unknown format `{}` — use rgba8 / "
                                             "linear / srgb / bc7 / bc7_srgb",
                                             *format_text));
    }
    // An explicit srgb wins over the format name by setting or clearing the low bit. Format "srgb"
    // with srgb = false gives linear RGBA8, and "bc7" with srgb = true gives the sRGB BC7 format.
    if (srgb) {
        const auto code = static_cast<std::uint32_t>(base);
        base = static_cast<TextureFormat>(*srgb ? (code | 1u) : (code & ~1u));
    }
    options.format = base;
    lua_getfield(L, idx, "generateMipmaps");
    if (lua_type(L, -1) == LUA_TBOOLEAN) options.generate_mipmaps = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    lua_getfield(L, idx, "maxDimension");
    if (lua_type(L, -1) == LUA_TNUMBER) {
        const double v = lua_tonumber(L, -1);
        // Negative, infinite and NaN limits are ignored and the default remains. A non-zero limit
        // also sends encodeFromImage down its decoding path.
        if (std::isfinite(v) && v >= 0) options.max_dimension = saturate_u32(v);
    }
    lua_pop(L, 1);
    lua_getfield(L, idx, "filter");
    if (lua_type(L, -1) == LUA_TSTRING) {
        const std::string text = read_text_arg(L, -1);
        // Popped ahead of the parse so the stack is level on both outcomes. The dereference
        // further down relies on raise_lua_message not returning.
        lua_pop(L, 1);
        auto filter = texture::parse_texture_filter(text);
        if (!filter)
            raise_lua_message(L, fmt::format("texture encode: unknown filter `{}` — use nearest / "
                                             "pixelated / linear / auto",
                                             text));
        options.filter = *filter;
    } else {
        lua_pop(L, 1);
    }
    return options;
}

// Reads the blob and yields its first level as tightly packed RGBA8. Embedded images are decoded,
// raw levels are moved out as they are, and BC7 is refused.
Result<DecodedTexture> decode_texture_base_level(std::span<const std::uint8_t> bytes) {
    auto blob = texture::read_texture_blob(bytes);
    if (!blob) return make_error(blob.error().message);
    DecodedTexture out;
    out.nearest = blob->filter == texture::TextureFilter::Nearest;
    if (is_bc7(blob->format))
        return make_error(
            std::string("block-compressed (BC7) blobs cannot be CPU-decoded to RGBA8"));
    if (is_encoded(blob->format)) {
        if (blob->mips.empty())
            return make_error(std::string("embedded image decode failed: blob has no levels"));
        auto image = texture::decode_image_rgba8(blob->mips[0]);
        if (!image) return make_error("embedded image decode failed: " + image.error());
        out.pixels = std::move(image->data);
        // The size comes from the decoded image, so the check below compares the pixels with their
        // real extent and not with the header.
        out.width = image->width;
        out.height = image->height;
    } else {
        // A raw blob without levels leaves the pixels empty, and the size check then rejects it
        // unless the header gives a zero extent.
        if (!blob->mips.empty()) out.pixels = std::move(blob->mips[0]);
        out.width = blob->width;
        out.height = blob->height;
    }
    // Callers may index the pixels by width and height because of this check: a 4x4 image must
    // have exactly 64 bytes. The first factor is widened to 64 bits so the product does not wrap
    // at 32.
    const std::uint64_t expected = std::uint64_t{out.width} * out.height * 4;
    if (out.pixels.size() != expected)
        return make_error(fmt::format("decoded {} bytes but expected {} for a {}x{} RGBA8 image",
                                      out.pixels.size(), expected, out.width, out.height));
    return out;
}

// The signatures here state the return convention scripts see, nil followed by a message on
// failure, so they have to change along with the functions they describe.
std::vector<ApiFunctionBuilder> texture_codec_functions() {
    tables::BindingRows rows("texture", kCodecRows);
    rows.fn("encode", texture_encode, "(rgba, width, height, opts?) -> bytes | nil, err?",
            "Internal. RGBA8 pixels to a VTEX texture blob.")
        .param("rgba", "any", "pixels: buffer, string or number array")
        .param("width", "any", "width")
        .param("height", "any", "height")
        .optional_param("opts", "any", "format, srgb, generateMipmaps, maxDimension, filter");
    rows.fn("encodeFromImage", texture_encode_from_image, "(bytes, opts?) -> bytes | nil, err?",
            "Internal. An image file to a VTEX texture blob.")
        .param("bytes", "any", "image file bytes")
        .optional_param("opts", "any", "encode options");
    rows.fn("info", texture_info,
            "(bytes) -> { format, width, height, mipCount, filter } | nil, err?",
            "Internal. A texture blob's header.")
        .param("bytes", "any", "blob bytes");
    rows.fn("decode", texture_decode, "(bytes) -> rgba | nil, width, height | err?",
            "Internal. A texture blob's base level as RGBA8.")
        .param("bytes", "any", "blob bytes");
    return rows.take();
}

}  // namespace vorn::scripting
