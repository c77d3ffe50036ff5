// libFuzzer entry point for what the UI image cache does with a file's bytes: the SVG sniff,
// then the SVG rasteriser or the image decoder. The first byte picks the source's name (by
// which a file may be SVG whatever it holds); whatever loads has its pixels in full. Built by
// CMake wherever the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_ui_image_fuzz -max_len=8192 libs/vorn_asset_loader/fuzz/ui_image_seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vorn_asset_loader/ui_image_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace al = vorn::asset_loader;
    if (size == 0) return 0;
    static const char* const names[] = {"image.png", "icon.SVG?v=1", "card://ember", "data"};
    const std::string source = names[data[0] % 4];
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    const al::ImageLoadResult result = al::UiImageCache::resolve(
        source,
        [&](const std::string&) -> vorn::Result<std::vector<std::uint8_t>> { return bytes; });
    if (result.source != source) std::abort();
    if (result.loaded &&
        result.rgba.size() != std::size_t(result.width) * std::size_t(result.height) * 4)
        std::abort();
    return 0;
}
