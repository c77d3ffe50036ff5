#pragma once
// What the texture namespaces share: the encode options of a script's table and the base
// level of a blob as RGBA8.

#include "result/result.hpp"

#include <vorn_texture/texture.hpp>

#include <cstdint>
#include <span>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// Defaults: sRGB RGBA8, linear, full mip chain, no cap. An unknown format or filter name
// raises a script error.
texture::TextureEncodeOptions read_texture_options(lua_State* L, int idx);

struct DecodedTexture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;
    bool nearest = false;
};
// The messages are the codec's own, without a function prefix.
Result<DecodedTexture> decode_texture_base_level(std::span<const std::uint8_t> bytes);

}  // namespace vorn::scripting
