// `__texturecpu`: the guid-keyed store of decoded RGBA8 images: load, pixel reads and writes,
// creation, raw bytes and re-encoding.
#include "vorn_scripting/codec/codec_tables.hpp"
#include "vorn_scripting/codec/texture_options.hpp"
#include "vorn_scripting/codec/texture_stores.hpp"

#include "codec_support.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace vorn::scripting {
namespace {

using namespace codec;

// Only a real Lua number is used: a missing argument, nil or even a numeric string gives 255. This
// is how create defaults to opaque white and writePixel to full alpha.
std::uint8_t read_fill_channel(lua_State* L, int idx) {
    return lua_type(L, idx) == LUA_TNUMBER ? round_channel(lua_tonumber(L, idx)) : 255;
}

// Returns a pointer into the store, not a copy, so writes through it change the stored image, and
// it must not be kept once that guid is erased. An empty guid and an unknown one both give null,
// which callers have to test.
CpuImage* find_image(const std::string& guid) {
    if (guid.empty()) return nullptr;
    auto it = cpu_texture_store().find(guid);
    return it == cpu_texture_store().end() ? nullptr : &it->second;
}

// Rows lie one after another at four bytes a texel, so in an image 10 wide, x=3, y=2 gives (3 +
// 2*10) * 4 = 92. The bounds are tested on the signed values before the casts, since a negative
// coordinate cast to size_t would become a huge offset.
std::optional<std::size_t> texel_offset(const CpuImage& image, std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return std::nullopt;
    return (static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * image.width) * 4;
}

// Returns 1, the number of Lua results pushed, so load, info and create can return this call
// directly.
int push_size(lua_State* L, std::uint32_t width, std::uint32_t height) {
    lua_createtable(L, 0, 2);
    tables::set_number(L, "width", width);
    tables::set_number(L, "height", height);
    return 1;
}

int texturecpu_load(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty())
        return push_nil_message(L, "texturecpu.load: guid (arg 1) must be a non-empty string");
    auto bytes = lua_arg_bytes(L, 2);
    if (!bytes)
        return push_nil_message(L,
                                "texturecpu.load: vtexBytes (arg 2) must be a buffer or a "
                                "string of .vtex bytes");
    // Nothing is stored until the decode has succeeded, so a bad blob leaves an image already held
    // under the guid as it was.
    auto decoded = decode_texture_base_level(*bytes);
    if (!decoded) return push_nil_message(L, "texturecpu.load: " + decoded.error());
    // A reload replaces the whole entry, including the nearest flag that uploadFromCpu later
    // passes on. Only the pixels are moved out of the result; its width and height are still read
    // for the return value.
    cpu_texture_store()[guid] =
        CpuImage{std::move(decoded->pixels), decoded->width, decoded->height, decoded->nearest};
    return push_size(L, decoded->width, decoded->height);
}

int texturecpu_read_pixel(lua_State* L) {
    const CpuImage* image = find_image(read_text_arg(L, 1));
    std::optional<std::size_t> at;
    // An unknown guid and a texel outside the image both leave `at` empty, so the one test below
    // covers both before image is dereferenced.
    if (image) at = texel_offset(*image, read_coordinate(L, 2), read_coordinate(L, 3));
    if (!at) {
        lua_pushnil(L);
        return 1;
    }
    // Lua returns values in push order, so the caller gets r, g, b, a as stored, each from 0 to
    // 255.
    for (int c = 0; c < 4; ++c)
        lua_pushnumber(L, image->pixels[*at + c]);
    return 4;
}

// Missing colour channels become 0 while a missing alpha becomes 255, so a call with only guid, x
// and y writes opaque black, unlike create, whose default is white.
int texturecpu_write_pixel(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    std::uint8_t rgba[4];
    for (int c = 0; c < 3; ++c)
        rgba[c] = lua_type(L, 4 + c) == LUA_TNUMBER ? round_channel(lua_tonumber(L, 4 + c)) : 0;
    rgba[3] = read_fill_channel(L, 7);
    CpuImage* image = find_image(guid);
    std::optional<std::size_t> at;
    if (image) at = texel_offset(*image, read_coordinate(L, 2), read_coordinate(L, 3));
    if (!at) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Edits the stored image in place. An earlier uploadFromCpu took its own copy of the pixels,
    // so the change needs another uploadFromCpu to reach the GPU texture.
    std::copy(rgba, rgba + 4, image->pixels.begin() + static_cast<std::ptrdiff_t>(*at));
    return tables::push_true(L);
}

int texturecpu_info(lua_State* L) {
    const CpuImage* image = find_image(read_text_arg(L, 1));
    if (!image) {
        lua_pushnil(L);
        return 1;
    }
    return push_size(L, image->width, image->height);
}

// Removes the CPU image alone and leaves the GPU bookkeeping as it is; texturegpu.drop is the call
// that clears both. The result is true only if an entry was actually removed.
int texturecpu_unload(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    lua_pushboolean(L, !guid.empty() && cpu_texture_store().erase(guid) != 0 ? 1 : 0);
    return 1;
}

int texturecpu_create(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty())
        return push_nil_message(L, "texturecpu.create: guid (arg 1) must be a non-empty string");
    const std::int64_t w = read_coordinate(L, 2), h = read_coordinate(L, 3);
    if (w <= 0 || h <= 0)
        return push_nil_message(
            L, fmt::format("texturecpu.create: width and height must be > 0 (got {}x{})", w, h));
    const auto width = static_cast<std::uint32_t>(w), height = static_cast<std::uint32_t>(h);
    // An image this size could not be uploaded or encoded either; refuse it instead of
    // exhausting memory.
    const std::uint64_t bytes = std::uint64_t{width} * height * 4;
    // The limit is inclusive: 16384x16384 needs exactly 2^30 bytes and passes, while 16385x16384
    // is refused.
    if (width == 0 || height == 0 || bytes > (1ull << 30))
        return push_nil_message(
            L, fmt::format("texturecpu.create: {}x{} is too large for a CPU image", w, h));
    const std::uint8_t fill[4] = {read_fill_channel(L, 4), read_fill_channel(L, 5),
                                  read_fill_channel(L, 6), read_fill_channel(L, 7)};
    // The parentheses select the vector's size constructor; braces would ask for a list of values.
    // The final false leaves the image not marked nearest, which uploadFromCpu will carry over.
    CpuImage image{std::vector<std::uint8_t>(bytes), width, height, false};
    // The byte count is a multiple of four, so the last copy ends exactly at the end of the
    // buffer.
    for (std::size_t i = 0; i < bytes; i += 4)
        std::copy(fill, fill + 4, image.pixels.begin() + static_cast<std::ptrdiff_t>(i));
    cpu_texture_store()[guid] = std::move(image);
    return push_size(L, width, height);
}

int texturecpu_rgba(lua_State* L) {
    const CpuImage* image = find_image(read_text_arg(L, 1));
    if (!image) {
        lua_pushnil(L);
        return 1;
    }
    push_bytes(L, image->pixels);
    return 1;
}

int texturecpu_encode(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty())
        return push_nil_message(L, "texturecpu.encode: guid (arg 1) must be a non-empty string");
    const CpuImage* image = find_image(guid);
    if (!image)
        return push_nil_message(
            L, fmt::format("texturecpu.encode: no CPU texture loaded under guid `{}`", guid));
    // Encoding works from a snapshot and does not depend on the store entry staying alive, at the
    // cost of a second full pixel buffer during the call.
    const CpuImage copy = *image;
    texture::TextureEncodeOptions options;
    // Each stored image is written as sRGB RGBA8 with mips, whatever format the blob given to load
    // had.
    options.format = texture::TextureFormat::Rgba8UnormSrgb;
    options.generate_mipmaps = true;
    auto blob = texture::encode_rgba_texture_blob(copy.pixels, copy.width, copy.height, options);
    if (!blob) return push_nil_message(L, "texturecpu.encode: " + blob.error().message);
    push_bytes(L, *blob);
    return 1;
}

}  // namespace

// Parameters are declared in the order the functions read them from the Lua stack: the guid is
// argument 1, so `x` is 2 and `r` in writePixel is 4. Changing a row means changing the indices in
// its function too.
std::vector<ApiFunctionBuilder> texturecpu_functions() {
    tables::BindingRows rows("texturecpu", kCodecRows);
    guid_param(
        rows.fn("load", texturecpu_load, "(guid, vtexBytes) -> { width, height } | nil, err?",
                "Internal. Decodes a texture blob's base level into the store."),
        "image guid")
        .param("vtexBytes", "any", "blob bytes");
    guid_param(rows.fn("readPixel", texturecpu_read_pixel, "(guid, x, y) -> r, g, b, a | nil",
                       "Internal. One texel's channels."),
               "image guid")
        .param("x", "any", "column")
        .param("y", "any", "row");
    guid_param(rows.fn("writePixel", texturecpu_write_pixel, "(guid, x, y, r, g, b, a) -> boolean",
                       "Internal. Writes one texel."),
               "image guid")
        .param("x", "any", "column")
        .param("y", "any", "row")
        .param("r", "any", "red")
        .param("g", "any", "green")
        .param("b", "any", "blue")
        .optional_param("a", "any", "alpha, 255 by default");
    guid_param(rows.fn("info", texturecpu_info, "(guid) -> { width, height } | nil",
                       "Internal. The stored image's size."),
               "image guid");
    guid_param(rows.fn("unload", texturecpu_unload, "(guid) -> boolean",
                       "Internal. Removes the stored image."),
               "image guid");
    guid_param(rows.fn("create", texturecpu_create,
                       "(guid, width, height, r?, g?, b?, a?) -> { width, height } | nil, "
                       "err?",
                       "Internal. A new image filled with one colour (opaque white by default)."),
               "image guid")
        .param("width", "any", "width")
        .param("height", "any", "height")
        .optional_param("r", "any", "red")
        .optional_param("g", "any", "green")
        .optional_param("b", "any", "blue")
        .optional_param("a", "any", "alpha");
    guid_param(rows.fn("rgba", texturecpu_rgba, "(guid) -> string | nil",
                       "Internal. The stored pixels as one binary string."),
               "image guid");
    guid_param(rows.fn("encode", texturecpu_encode, "(guid) -> vtexBytes | nil, err?",
                       "Internal. The stored image as an sRGB texture blob with mips."),
               "image guid");
    // The compose rows join the same list, so they have to be added before take() hands it over.
    add_texturecpu_compose_rows(rows);
    return rows.take();
}

}  // namespace vorn::scripting
