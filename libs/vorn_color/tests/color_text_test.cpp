/*
 * Table-driven checks of both colour parsers. The first two tests go through parse_color_text,
 * with one table of accepted texts and one of refused ones; the last calls parse_hex_color
 * directly, so that no later form can answer in its place. Each failure prints the text that
 * caused it.
 */
#include "vorn_color/color_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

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
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(parsed) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR((*parsed)[i], c.rgba[i], 1e-6) << c.text;
    }
}

TEST(ColorText, RefusedForms) {
    // The refusals fall at different steps: "#1234567" has a wrong length, "#ggg" a wrong digit,
    // and "rgb(1, 2)" too few numbers.
    for (std::string_view text : {"", "#12", "#ggg", "chartreuse", "rgb(1, 2)", "rgba(1, 2, 3)",
                                  "rgb(a, b, c)", "#+", "#1234567"}) {
        EXPECT_FALSE(parse_color_text(text)) << text;
    }
}

// Every hex colour of the engine reads through this one parser: only digits after the "#"s,
// so a sign, a space or a non-ASCII byte makes the text no colour.
TEST(ColorText, HexFormsAreDigitsOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::array<std::uint8_t, 4>> rgba;
    };
    using Rgba = std::array<std::uint8_t, 4>;
    // Several refused texts have an accepted length, so only the digit check can stop them:
    // "+f0000" has six characters, and the two-byte letter followed by "1" makes three bytes.
    for (const auto& c : std::vector<Case>{
             {"#FFF", Rgba{255, 255, 255, 255}},
             {"#0a0B0c", Rgba{10, 11, 12, 255}},
             {"#1a2b3c4d", Rgba{26, 43, 60, 77}},
             {"abc", Rgba{170, 187, 204, 255}},
             {"##fff", Rgba{255, 255, 255, 255}},
             {"#+F+F+F", std::nullopt},
             {"+f+f+f", std::nullopt},
             {"+f0000", std::nullopt},
             {"#-10000", std::nullopt},
             {"#abcd", std::nullopt},
             {"#abcde", std::nullopt},
             {"#", std::nullopt},
             {" #fff", std::nullopt},
             {"#fff ", std::nullopt},
             {"#\xc3\xa9"
              "1",
              std::nullopt},
         }) {
        // Whole optionals are compared, so a refusal matches only nullopt, and bytes need no
        // tolerance.
        EXPECT_EQ(parse_hex_color(c.text), c.rgba) << c.text;
    }
}

}  // namespace
}  // namespace vorn::color
