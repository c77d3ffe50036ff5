/*
 * Checks the lexer, which turns Luau source into tokens carrying a kind, text, byte range, line
 * and column, and closes the list with an Eof token. Most cases go through shapes, which flattens
 * the tokens to strings so a whole line can be compared at once. The remaining tests look at
 * positions, since strings and comments that span lines must keep the line count right. Malformed
 * input still gives tokens, with no separate error result to check.
 */
#include <gtest/gtest.h>

#include "vorn_analyzer/lexer.hpp"

namespace vorn::analyzer {
namespace {

// One token per entry: identifiers and keywords by their word, strings as s:<text>, numbers as
// n:<source bytes>, punctuation as its text.
std::vector<std::string> shapes(std::string_view source) {
    std::vector<std::string> out;
    for (const Token& t : lex(source)) {
        // The range is half open, in bytes. Number tokens leave the lexer with empty text, so
        // their spelling has to be taken from the source.
        std::string_view bytes = source.substr(t.start, t.end - t.start);
        switch (t.kind) {
            case TokenKind::Identifier:
                out.push_back("id:" + t.text);
                break;
            case TokenKind::Keyword:
                out.push_back("kw:" + t.text);
                break;
            case TokenKind::Number:
                out.push_back("n:" + std::string(bytes));
                break;
            case TokenKind::String:
                out.push_back("s:" + t.text);
                break;
            case TokenKind::Punct:
                out.push_back(std::string(t.punct));
                break;
            case TokenKind::Eof:
                out.push_back("eof");
                break;
        }
    }
    return out;
}

using Shapes = std::vector<std::string>;

// Lines and columns start at 1, offsets at 0.
TEST(Lexer, EmptySourceIsOneEofAtTheStart) {
    auto tokens = lex("");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].kind, TokenKind::Eof);
    EXPECT_EQ(tokens[0].start, 0u);
    EXPECT_EQ(tokens[0].end, 0u);
    EXPECT_EQ(tokens[0].line, 1u);
    EXPECT_EQ(tokens[0].col, 1u);
}

TEST(Lexer, TokenShapes) {
    struct Case {
        std::string_view source;
        Shapes expected;
    };
    // The longest punctuation wins, as in ..= and //=, but >> stays two tokens so nested generics
    // can close. A byte that starts no token becomes "?", so the two-byte letter gives two. A
    // number takes in the dots of 1..2, yet 1e gives back the e because no digits follow. An
    // unknown escape just loses its backslash. Long brackets close only at the same level, and
    // --[==x is an ordinary line comment. The explicit length 10 keeps the zero byte from ending
    // that expected string.
    const Case cases[] = {
        {"a.b..c...d..=e",
         {"id:a", ".", "id:b", "..", "id:c", "...", "id:d", "..=", "id:e", "eof"}},
        {"x //= 2 // 3", {"id:x", "//=", "n:2", "//", "n:3", "eof"}},
        {"a -> b", {"id:a", "->", "id:b", "eof"}},
        {"a ! b", {"id:a", "?", "id:b", "eof"}},
        {"~ ~= | :: : #&?", {"?", "~=", "|", "::", ":", "#", "&", "?", "eof"}},
        {"+= -= *= /= %= ^= == <= >= < > = ( ) { } [ ] , ;",
         {"+=", "-=", "*=", "/=", "%=", "^=", "==", "<=", ">=", "<",  ">",
          "=",  "(",  ")",  "{",  "}",  "[",  "]",  ",",  ";",  "eof"}},
        {"Array<Array<number>>", {"id:Array", "<", "id:Array", "<", "id:number", ">", ">", "eof"}},
        {"type typeof export continue Type",
         {"kw:type", "kw:typeof", "kw:export", "kw:continue", "id:Type", "eof"}},
        {"1e-5 1_000.5 0xFF_FF", {"n:1e-5", "n:1_000.5", "n:0xFF_FF", "eof"}},
        {"0b11", {"n:0", "id:b11", "eof"}},
        {"1..2", {"n:1..2", "eof"}},
        {"1 .. 2", {"n:1", "..", "n:2", "eof"}},
        {"1e", {"n:1", "id:e", "eof"}},
        {".5", {".", "n:5", "eof"}},
        {"0x", {"n:0x", "eof"}},
        {"\"a\\qb\"", {"s:aqb", "eof"}},
        {"'\\x41\\n\\t\\0\\\\\\''", {std::string("s:x41\n\t\0\\'", 10), "eof"}},
        {"`a {b} c` x", {"s:`a {b} c`", "id:x", "eof"}},
        {"[[a]] [==[b]]c]==]", {"s:a", "s:b]]c", "eof"}},
        {"[=x", {"[", "=", "id:x", "eof"}},
        {"a --[==[ ]] ]=] ]==] b", {"id:a", "id:b", "eof"}},
        {"a --[==x b\nc", {"id:a", "id:c", "eof"}},
        {"a --[[ ]=]] b", {"id:a", "id:b", "eof"}},
        {"a --[[ never closed", {"id:a", "eof"}},
        {"x = [=[ open", {"id:x", "=", "s: open", "eof"}},
        {"_a1 \xc3\xa9", {"id:_a1", "?", "?", "eof"}},
        {"\f\v", {"?", "?", "eof"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shapes(c.source), c.expected) << c.source;
}

TEST(Lexer, KeywordsCarryTheirVariant) {
    auto tokens = lex("elseif end typeof");
    EXPECT_TRUE(tokens[0].is_keyword(Keyword::Elseif));
    EXPECT_TRUE(tokens[1].is_keyword(Keyword::End));
    EXPECT_TRUE(tokens[2].is_keyword(Keyword::Typeof));
    EXPECT_EQ(keyword_variant_name(Keyword::Elseif), "Elseif");
    EXPECT_EQ(keyword_word(Keyword::Export), "export");
}

TEST(Lexer, StringsKeepUtf8AndStopAtLineEnds) {
    auto tokens = lex("\"h\xc3\xa9\" 'open\nx");
    EXPECT_EQ(tokens[0].text, "h\xc3\xa9");
    EXPECT_EQ(tokens[1].text, "open");
    EXPECT_EQ(tokens[1].end, 11u);  // before the line break
    EXPECT_EQ(tokens[2].text, "x");
    EXPECT_EQ(tokens[2].line, 2u);
    EXPECT_EQ(tokens[2].col, 1u);
}

TEST(Lexer, LongStringKeepsLeadingLineBreakAndCountsLines) {
    auto tokens = lex("[[\nab\ncd]] x");
    EXPECT_EQ(tokens[0].text, "\nab\ncd");
    EXPECT_EQ(tokens[1].line, 3u);
    EXPECT_EQ(tokens[1].col, 6u);
}

// A backslash before a line break puts the break in the text and still advances the line, so
// columns restart and c is at 4.
TEST(Lexer, EscapedLineBreakIsANewLine) {
    auto tokens = lex("'a\\\nb' c");
    EXPECT_EQ(tokens[0].text, "a\nb");
    EXPECT_EQ(tokens[1].line, 2u);
    EXPECT_EQ(tokens[1].col, 4u);
}

TEST(Lexer, LinesContinueThroughComments) {
    auto tokens = lex("-- one\n--[[ two\nthree ]] a\n  b");
    EXPECT_EQ(tokens[0].text, "a");
    EXPECT_EQ(tokens[0].line, 3u);
    // Columns restart inside the block comment as well: "three ]] " takes nine bytes, so a is at
    // 10.
    EXPECT_EQ(tokens[0].col, 10u);
    EXPECT_EQ(tokens[1].line, 4u);
    EXPECT_EQ(tokens[1].col, 3u);
    EXPECT_EQ(tokens[2].kind, TokenKind::Eof);
    EXPECT_EQ(tokens[2].line, 4u);
}

TEST(Lexer, ColumnsCountBytes) {
    auto tokens = lex("\xc3\xa9 =");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_TRUE(tokens[2].is_punct("="));
    // The letter takes two bytes and the space one, so = is at column 4, where counting characters
    // would give 3.
    EXPECT_EQ(tokens[2].col, 4u);
}

TEST(Lexer, NumberTextsAreFilledFromTheSource) {
    std::string_view source = "x = 0x1_F";
    auto tokens = lex(source);
    EXPECT_EQ(tokens[2].text, "");
    // Needs the same source that was lexed, because the tokens' offsets are used to cut the text
    // out of it.
    fill_number_texts(tokens, source);
    EXPECT_EQ(tokens[2].text, "0x1_F");
}

}  // namespace
}  // namespace vorn::analyzer
