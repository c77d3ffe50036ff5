// GLSL corpus: each text becomes a module that validates, writes back to WGSL that
// compiles again, and produces SPIR-V the validator accepts.
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <fstream>
#include <sstream>

#include "wgsl/wgsl.hpp"

namespace {

std::string read_corpus(const std::string& name) {
    std::ifstream in(std::string(VORN_TEST_DIR "/corpus/") + name);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool spirv_valid(const std::vector<uint32_t>& words, std::string& messages) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                                 const char* m) { messages += m; });
    return tools.Validate(words);
}

struct GlslCase {
    const char* file;
    wgsl::Stage stage;
    const char* define;  // "" for none
};

std::ostream& operator<<(std::ostream& os, const GlslCase& c) {
    return os << c.file << " " << c.define;
}

class GlslCorpus : public testing::TestWithParam<GlslCase> {};

TEST_P(GlslCorpus, TranslatesToValidWgslAndSpirv) {
    const GlslCase& c = GetParam();
    std::vector<wgsl::GlslDefine> defines;
    if (*c.define) defines.push_back({c.define, "1"});
    auto module = wgsl::parse_glsl(read_corpus(c.file), c.stage, defines);
    ASSERT_TRUE(module.ok()) << module.error().text();
    std::string wgsl_text = wgsl::write_wgsl(*module);
    auto valid = wgsl::validate(*module);
    ASSERT_TRUE(valid) << valid.error().text() << "\n" << wgsl_text;
    auto again = wgsl::compile_wgsl(wgsl_text);
    ASSERT_TRUE(again.ok()) << again.error().text() << "\n" << wgsl_text;
    EXPECT_NE(wgsl_text.find("fn main("), std::string::npos);
    auto spirv = wgsl::generate_spirv(*again, "main");
    ASSERT_TRUE(spirv.ok()) << spirv.error().text() << "\n" << wgsl_text;
    std::string messages;
    EXPECT_TRUE(spirv_valid(*spirv, messages)) << messages;
    auto direct = wgsl::generate_spirv(*again, "main", wgsl::SpirvRoute::Direct);
    if (direct.ok()) {
        messages.clear();
        EXPECT_TRUE(spirv_valid(*direct, messages)) << messages;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shaders, GlslCorpus,
    testing::Values(GlslCase{"main_image.frag.glsl", wgsl::Stage::Fragment, ""},
                    GlslCase{"snippet.frag.glsl", wgsl::Stage::Fragment, ""},
                    GlslCase{"two_stage.glsl", wgsl::Stage::Vertex, "VERTEX"},
                    GlslCase{"two_stage.glsl", wgsl::Stage::Fragment, "FRAGMENT"}),
    [](const testing::TestParamInfo<GlslCase>& info) {
        std::string n = std::string(info.param.file) + info.param.define;
        for (char& ch : n) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(GlslErrors, GiveTheLineAndTheMessageWithoutNoise) {
    auto module =
        wgsl::parse_glsl("#version 450\nvoid main() {\n  float x = y;\n}\n", wgsl::Stage::Fragment);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(module.error().message, "3: 'y' : undeclared identifier ");
    EXPECT_EQ(module.error().span.line, 3u);
}

TEST(GlslErrors, DefinesSelectTheCode) {
    const char* source =
        "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() {\n#ifdef RED\n  c = vec4(1, "
        "0, 0, 1);\n#else\n  c = nope;\n#endif\n}\n";
    EXPECT_TRUE(wgsl::parse_glsl(source, wgsl::Stage::Fragment, {{"RED", "1"}}).ok());
    EXPECT_FALSE(wgsl::parse_glsl(source, wgsl::Stage::Fragment).ok());
}

// Loose uniforms and samplers without a binding get fixed places of their own.
TEST(GlslBindings, LooseUniformsAndUnboundSamplersGetTheirOwnBindings) {
    auto module = wgsl::parse_glsl(
        "#version 450\nuniform float strength;\nuniform sampler2D albedo;\nuniform sampler2D "
        "normals;\n"
        "layout(location = 0) in vec2 uv;\nlayout(location = 0) out vec4 color;\n"
        "void main() { color = (texture(albedo, uv) + texture(normals, uv)) * strength; }\n",
        wgsl::Stage::Fragment);
    ASSERT_TRUE(module.ok()) << module.error().text();
    ASSERT_TRUE(wgsl::validate(*module));
    std::vector<std::pair<uint32_t, std::string>> bindings;
    for (const wgsl::BindingInfo& b : wgsl::reflect(*module).bindings)
        bindings.push_back({b.binding, b.type});
    EXPECT_EQ(bindings, (std::vector<std::pair<uint32_t, std::string>>{{64, "texture_2d<f32>"},
                                                                       {65, "texture_2d<f32>"},
                                                                       {99, "Globals"},
                                                                       {164, "sampler"},
                                                                       {165, "sampler"}}));
}

TEST(GlslErrors, UntranslatableFeaturesAreNamed) {
    auto module = wgsl::parse_glsl(
        "#version 450\nlayout(location = 0) out vec4 c;\nlayout(binding = 0, rgba8) uniform "
        "image2D img;\n"
        "void main() { c = imageLoad(img, ivec2(0)); }\n",
        wgsl::Stage::Fragment);
    ASSERT_FALSE(module.ok());
    EXPECT_NE(module.error().message.find("only combined samplers"), std::string::npos)
        << module.error().text();
}

}  // namespace
