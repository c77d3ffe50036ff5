// libFuzzer entry point for the bone-name analysis: bone names come from model and rig files,
// so every form of a name and every comparison must be safe on any bytes. The input is split
// at its first zero byte into two names. Built by CMake wherever the compiler offers
// -fsanitize=fuzzer:
//
//   ./vorn_animation_bone_names_fuzz -max_len=256
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_animation/bone_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace va = vorn::animation;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view a = input.substr(0, split);
    const std::string_view b = split == std::string_view::npos ? a : input.substr(split + 1);
    for (std::string_view name : {a, b}) {
        (void)va::normalize_bone_name(name);
        for (const auto& token : va::filter_name_tokens(va::tokenize_bone_name(name).tokens)) {
            if (token.empty()) std::abort();  // tokens are never empty
            (void)va::parse_number_token(token);
        }
        (void)va::bone_name_side(name);
        (void)va::canonical_bone_name(name);
        (void)va::is_helper_bone(name);
        (void)va::is_finger_bone(name);
    }
    const float ab = va::bone_name_similarity(a, b), ba = va::bone_name_similarity(b, a);
    if (!(ab >= 0.0f && ab <= 1.0f)) std::abort();
    if (ab != ba) std::abort();  // the score does not depend on the order
    (void)va::contains_word(a, b);
    return 0;
}
