#pragma once
// Image files inside model files (PNG, JPEG and the other stb formats, WebP) to RGBA8.

#include "vorn_assimp/imported_model.hpp"

#include <result/result.hpp>

#include <cstdint>
#include <vector>

namespace vorn::assimp {

// The format is recognised from the bytes; images above 8192 x 8192 pixels, and headers asking
// for more pixels than their file could encode, are refused so a hostile header cannot ask for
// gigabytes.
Result<ImportedTexture> decode_image_texture(const std::vector<std::uint8_t>& bytes);

}  // namespace vorn::assimp
