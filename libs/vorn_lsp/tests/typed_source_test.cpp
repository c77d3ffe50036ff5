#include <gtest/gtest.h>

#include "vorn_lsp/typed_source.hpp"

TEST(TypedSource, PlainLuauIsKeptLineForLine) {
    const char* source = "--!module demo\nlocal x = 1\n\nreturn x\n";
    EXPECT_EQ(vorn::lsp::parse_typed_source(source, "=demo").text, source);
}
