// libFuzzer entry point for the readers of model request URLs that name generated models:
// any text is classified, its colour query and foliage seed read without a crash (a colour
// without an alpha of its own is opaque, a seed needs a "seed=" pair), and tree options are read
// from it as a document. Built by CMake wherever the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_asset_loader_procedural_url_fuzz -max_len=256
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_asset_loader/procedural_models.hpp"
#include "vorn_asset_loader/procedural_trees.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace al = vorn::asset_loader;
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    (void)al::is_procedural_model_url(url);
    const std::string_view rest = al::strip_procedural_scheme(url);
    (void)al::procedural_kind(rest);
    const std::uint32_t color = al::ground_color_from_url(rest);
    if (rest.find("a=") == std::string_view::npos && (color >> 24) != 0xFFu) std::abort();
    (void)al::normalize_preset_name(rest);
    const al::FoliageRequest foliage = al::parse_foliage_url(rest);
    if (foliage.seed && rest.find("seed=") == std::string_view::npos) std::abort();
    (void)al::parse_tree_options(url);
    return 0;
}
