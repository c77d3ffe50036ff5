#include "vorn_log/condense.hpp"

#include <gtest/gtest.h>

namespace vorn::log {
namespace {

using Lines = std::vector<std::string>;

TEST(LogCondense, Cases) {
    Lines twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back("loading asset item" + std::string(1, static_cast<char>('a' + i)));
    struct Case {
        const char* name;
        Lines in;
        Lines out;
    } cases[] = {
        {"empty", {}, {}},
        {"single", {"only"}, {"only"}},
        {"run of equal lines", {"a", "a", "a", "b"}, {"a <repeated 3 times>", "b"}},
        {"same shape",
         {"frame 12 took 3 ms", "frame 13 took 4 ms"},
         {"frame <n> took <n> ms <repeated 2 times>"}},
        {"similar lines list their tails",
         {"loading asset alpha", "loading asset beta", "loading asset gamma"},
         {"loading asset <repeated 3 times> [alpha, beta, gamma]"}},
        {"twelve similar lines",
         twelve,
         {"loading asset <repeated 12 times> [itema, itemb, itemc, itemd, iteme, itemf, itemg, "
          "itemh, itemi, itemj +2 more]"}},
        {"repeated block",
         {"Alpha one", "Beta two", "Alpha one", "Beta two", "Alpha one", "Beta two"},
         {"Alpha one", "Beta two", "<above 2 lines repeated 3 times>"}},
        {"numbers without letters do not fold", {"12", "34"}, {"12", "34"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(log_condense_line(c.in), c.out) << c.name;
}

TEST(LogCondense, SimilarityAndLetters) {
    auto [similar, cut] = lines_similar("loading asset alpha", "loading asset beta");
    EXPECT_TRUE(similar);
    EXPECT_EQ(cut, 14u);
    EXPECT_FALSE(lines_similar("abc", "abd").first);
    EXPECT_FALSE(has_letters("ab\x01\x02"));
    EXPECT_TRUE(has_letters("abc"));
    EXPECT_TRUE(has_letters("\xc3\xa9t\xc3\xa9"));  // été
}

}  // namespace
}  // namespace vorn::log
