#include "vorn_color/color_text.hpp"

#include <gtest/gtest.h>

namespace vorn::color {
namespace {

TEST(ColorText, AcceptedForms) {
    struct Case {
        std::string_view text;
        std::array<float, 4> rgba;
    };
    for (const auto& c : std::vector<Case>{
             {"#fff", {1, 1, 1, 1}},
             {"##000000", {0, 0, 0, 1}},
             {"#ff000080", {1, 0, 0, 128 / 255.0f}},
             {"White", {1, 1, 1, 1}},
             {"orange", {1, 0.647f, 0, 1}},
             {"darkgrey", {0.25f, 0.25f, 0.25f, 1}},
             {" rgba(255, 0, 51, 0.5) ", {1, 0, 0.2f, 0.5f}},
             {"rgb(0,255,0)", {0, 1, 0, 1}},
         }) {
        auto parsed = parse_color_text(c.text);
        ASSERT_TRUE(parsed) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR((*parsed)[i], c.rgba[i], 1e-6) << c.text;
    }
}

TEST(ColorText, RefusedForms) {
    for (std::string_view text : {"", "#12", "#ggg", "chartreuse", "rgb(1, 2)", "rgba(1, 2, 3)",
                                  "rgb(a, b, c)", "#+", "#1234567"}) {
        EXPECT_FALSE(parse_color_text(text)) << text;
    }
    EXPECT_EQ(parse_hex_color("+f+f+f"), (std::array<std::uint8_t, 4>{15, 15, 15, 255}));
    EXPECT_EQ(parse_hex_color("+f0000"), (std::array<std::uint8_t, 4>{15, 0, 0, 255}));
}

}  // namespace
}  // namespace vorn::color
