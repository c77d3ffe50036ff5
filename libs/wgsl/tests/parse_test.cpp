#include <gtest/gtest.h>

#include "wgsl/wgsl.hpp"

namespace {

// Template lists against comparisons and shifts: each source must validate, and writing
// it back must give the expected text for the one declaration.
struct TemplateCase {
    const char* source;
    const char* written;  // the module written back, without the trailing newline
};

class TemplateLists : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateLists, AreToldApartFromOperators) {
    auto module = wgsl::compile_wgsl(GetParam().source);
    ASSERT_TRUE(module.ok()) << module.error().text();
    std::string written = wgsl::write_wgsl(*module);
    while (!written.empty() && written.back() == '\n')
        written.pop_back();
    EXPECT_EQ(written, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TemplateLists,
    testing::Values(TemplateCase{"var<private> a: array<vec4<f32>, 2>;",
                                 "var<private> a: array<vec4<f32>, 2>;"},
                    TemplateCase{"var<private> a: array<vec4<f32>, 1>= array(vec4(1.0));",
                                 "var<private> a: array<vec4<f32>, 1> = array(vec4(1.0));"},
                    TemplateCase{"const a = 1 < 2;", "const a = (1 < 2);"},
                    TemplateCase{"const a = 16u >> 2u;", "const a = (16u >> 2u);"},
                    TemplateCase{"const a = 3 >= 2;", "const a = (3 >= 2);"},
                    TemplateCase{"const b = 2; const a = b<3 && 4>b;",
                                 "const b = 2;\nconst a = ((b < 3) && (4 > b));"},
                    TemplateCase{"const a = vec2<f32>(1.0)>=vec2(0.5);",
                                 "const a = (vec2<f32>(1.0) >= vec2(0.5));"}),
    [](const testing::TestParamInfo<TemplateCase>& info) {
        return "Case" + std::to_string(info.index);
    });

}  // namespace
