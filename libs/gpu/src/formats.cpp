#include "internal.hpp"

namespace gpu {

namespace {

struct FormatRow {
    VkFormat primary;
    VkFormat alternative;
    FormatInfo info;
    const char* name;
};

// Indexed by TextureFormat. Depth24Plus prefers a 24-bit depth format and falls
// back to 32-bit float where the driver lacks it as an attachment.
constexpr FormatRow kFormats[] = {
    {VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED, {0, false, false, false}, "undefined"},
    {VK_FORMAT_R8_UNORM, VK_FORMAT_UNDEFINED, {1, false, false, false}, "r8unorm"},
    {VK_FORMAT_R8G8_UNORM, VK_FORMAT_UNDEFINED, {2, false, false, false}, "rg8unorm"},
    {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED, {4, false, false, false}, "rgba8unorm"},
    {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_UNDEFINED, {4, false, false, true}, "rgba8unorm-srgb"},
    {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_UNDEFINED, {4, false, false, false}, "bgra8unorm"},
    {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_UNDEFINED, {4, false, false, true}, "bgra8unorm-srgb"},
    {VK_FORMAT_R16_SFLOAT, VK_FORMAT_UNDEFINED, {2, false, false, false}, "r16float"},
    {VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_UNDEFINED, {4, false, false, false}, "rg16float"},
    {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_UNDEFINED, {8, false, false, false}, "rgba16float"},
    {VK_FORMAT_R32_SFLOAT, VK_FORMAT_UNDEFINED, {4, false, false, false}, "r32float"},
    {VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_UNDEFINED, {8, false, false, false}, "rg32float"},
    {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_UNDEFINED, {16, false, false, false}, "rgba32float"},
    {VK_FORMAT_R32_UINT, VK_FORMAT_UNDEFINED, {4, false, false, false}, "r32uint"},
    {VK_FORMAT_R32_SINT, VK_FORMAT_UNDEFINED, {4, false, false, false}, "r32sint"},
    {VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_UNDEFINED, {16, false, false, false}, "rgba32uint"},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32,
     VK_FORMAT_UNDEFINED,
     {4, false, false, false},
     "rgb10a2unorm"},
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32,
     VK_FORMAT_UNDEFINED,
     {4, false, false, false},
     "rg11b10ufloat"},
    {VK_FORMAT_D16_UNORM, VK_FORMAT_UNDEFINED, {2, true, false, false}, "depth16unorm"},
    {VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT, {4, true, false, false}, "depth24plus"},
    {VK_FORMAT_D24_UNORM_S8_UINT,
     VK_FORMAT_D32_SFLOAT_S8_UINT,
     {4, true, true, false},
     "depth24plus-stencil8"},
    {VK_FORMAT_D32_SFLOAT, VK_FORMAT_UNDEFINED, {4, true, false, false}, "depth32float"},
    {VK_FORMAT_D32_SFLOAT_S8_UINT,
     VK_FORMAT_UNDEFINED,
     {4, true, true, false},
     "depth32float-stencil8"},
};
static_assert(std::size(kFormats) == static_cast<size_t>(TextureFormat::Count));

const FormatRow& row(TextureFormat format) {
    auto index = static_cast<size_t>(format);
    return kFormats[index < std::size(kFormats) ? index : 0];
}

}  // namespace

FormatInfo format_info(TextureFormat format) {
    return row(format).info;
}

namespace detail {

VkFormat texture_format_candidate(TextureFormat format, int alternative) {
    const FormatRow& r = row(format);
    if (alternative == 0) return r.primary;
    return r.alternative;
}

VkImageAspectFlags format_aspects(TextureFormat format) {
    const FormatInfo& info = row(format).info;
    VkImageAspectFlags aspects = 0;
    if (info.depth) aspects |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (info.stencil) aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
    if (aspects == 0) aspects = VK_IMAGE_ASPECT_COLOR_BIT;
    return aspects;
}

const char* texture_format_name(TextureFormat format) {
    return row(format).name;
}

}  // namespace detail
}  // namespace gpu
