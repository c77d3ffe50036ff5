#include "vorn_text/text_style.hpp"

#include <gtest/gtest.h>

namespace vorn::text {
namespace {

TEST(TextColor, FormsAndWhatIsNotClamped) {
    struct Case {
        std::string_view text;
        std::optional<TextColor> color;
    };
    const Case cases[] = {
        {"#ff8000", TextColor{1, 128 / 255.0f, 0, 1}},
        {"GREEN", TextColor{0, 1, 0, 1}},
        {"purple", TextColor{1, 0, 1, 1}},
        {" red", std::nullopt},
        {"RGB(1, 2, 3)", std::nullopt},
        {"  rgb( 255 , 0 , 51 )  ", TextColor{1, 0, 0.2f, 1}},
        {"rgba(0, 0, 0, 128)", TextColor{0, 0, 0, 128}},
        {"rgb(300, 0, 0)", TextColor{300 / 255.0f, 0, 0, 1}},
        {"rgba(1, 2, 3)", std::nullopt},
        {"rgb(1, 2, 3, 4)", std::nullopt},
        {"rgb(+255, 0, 1e2)", TextColor{1, 0, 100 / 255.0f, 1}},
    };
    for (const auto& c : cases) {
        auto color = parse_text_color(c.text);
        ASSERT_EQ(color.has_value(), c.color.has_value()) << c.text;
        if (!color) continue;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR((*color)[i], (*c.color)[i], 1e-6) << c.text;
    }
    EXPECT_EQ(color_to_rgba8({1, 0.5f, 0, 1}), 0xFF0080FFu);
    EXPECT_EQ(color_to_rgba8({300 / 255.0f, -1, 0, 2}), 0xFF0000FFu) << "clamped when packed";
}

TEST(FontWeight, NamesNumbersAndTheFallback) {
    const std::pair<std::string_view, std::uint16_t> cases[] = {
        {"BOLD", 700}, {"hairline", 100}, {"+600", 600}, {"50", 50},     {"1000", 1000},
        {"", 400},     {"-100", 400},     {"4.5", 400},  {"70000", 400}, {" bold", 400},
    };
    for (const auto& [text, weight] : cases)
        EXPECT_EQ(parse_font_weight(text), weight) << text;
}

TextSpan span(std::string text) {
    TextSpan s;
    s.text = std::move(text);
    return s;
}

TEST(RichText, TagsSplitSpansAndStyleThem) {
    const TextColor red{1, 0, 0, 1};
    auto with = [](TextSpan s, auto edit) {
        edit(s);
        return s;
    };
    struct Case {
        std::string_view text;
        std::vector<TextSpan> spans;
    };
    const std::vector<Case> cases = {
        {"", {span("")}},
        {"plain words", {span("plain words")}},
        {"a <b>bold</b> word",
         {span("a "), with(span("bold"), [](TextSpan& s) { s.weight = 700; }), span(" word")}},
        {"<color=red>x<alpha=0.5>y</alpha>z</color>",
         {with(span("x"), [&](TextSpan& s) { s.color = red; }),
          with(span("y"),
               [&](TextSpan& s) {
                   s.color = red;
                   s.alpha = 0.5f;
               }),
          with(span("z"), [&](TextSpan& s) { s.color = red; })}},
        {"<a=2><c=red>in</c></a>", {with(span("in"), [&](TextSpan& s) { s.color = red; })}},
        {"<c=red><a=0.25>in</a></c>",
         {with(span("in"),
               [&](TextSpan& s) {
                   s.color = red;
                   s.alpha = 0.25f;
               })}},
        {"<> and </> and 1 < 2", {span("<> and </> and 1 < 2")}},
        {"x<custom>y", {span("x"), span("y")}},
        {"<FONT = Noto Sans JP>t</font>",
         {with(span("t"), [](TextSpan& s) { s.font_family = "Noto Sans JP"; })}},
        {"<b>a<i>b</b>c",
         {with(span("a"), [](TextSpan& s) { s.weight = 700; }),
          with(span("b"),
               [](TextSpan& s) {
                   s.weight = 700;
                   s.italic = true;
               }),
          with(span("c"), [](TextSpan& s) { s.italic = true; })}},
        {"<size=big>q</size><size=12.5>r",
         {span("q"), with(span("r"), [](TextSpan& s) { s.size = 12.5f; })}},
        {"<f=\xE6\x98\x8E\xE6\x9C\x9D>\xE6\x96\x87\xE5\xAD\x97",
         {with(span("\xE6\x96\x87\xE5\xAD\x97"),
               [](TextSpan& s) { s.font_family = "\xE6\x98\x8E\xE6\x9C\x9D"; })}},
        {"<weight=semibold>w<w=900>v",
         {with(span("w"), [](TextSpan& s) { s.weight = 600; }),
          with(span("v"), [](TextSpan& s) { s.weight = 900; })}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_rich_text(c.text), c.spans) << c.text;
}

}  // namespace
}  // namespace vorn::text
