// The syntax pass: one "syntax" error with the parser's line, nothing for sound code.

#include "vorn_lsp/diagnostic.hpp"

#include <gtest/gtest.h>

namespace vorn::lsp {
namespace {

TEST(SyntaxPass, ParseErrorsBecomeOneDiagnostic) {
    EXPECT_TRUE(check_syntax("local x = 1\nreturn x\n").empty());
    EXPECT_TRUE(check_syntax("").empty());
    auto broken = check_syntax("local x = 1\nlocal y = (\n", "/vorn/source/a.luau");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].severity, DiagnosticSeverity::Error);
    EXPECT_EQ(broken[0].code, "syntax");
    EXPECT_GE(broken[0].line, 2u);
    EXPECT_FALSE(broken[0].message.empty());
    EXPECT_EQ(broken[0].message.front() == ':', false) << broken[0].message;
    EXPECT_EQ(broken[0].path, "/vorn/source/a.luau");
    EXPECT_EQ(severity_name(DiagnosticSeverity::Warning), "warning");
}

}  // namespace
}  // namespace vorn::lsp
