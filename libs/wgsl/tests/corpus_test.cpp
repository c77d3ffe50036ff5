// Every shader in tests/corpus is valid: it must validate, and every entry point must
// become SPIR-V that the SPIR-V validator accepts for Vulkan.
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "wgsl/wgsl.hpp"

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::filesystem::path> corpus() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(VORN_TEST_DIR "/corpus")) {
        if (entry.path().extension() == ".wgsl") files.push_back(entry.path());
    }
    // The engine's own stand-alone shaders join the corpus as they are written. Modules, and
    // shaders that include them or are scaffolded around a domain, are WGSL only after the
    // engine's expansion; the engine's shader tests translate those expanded.
    std::error_code ec;
    std::filesystem::path library = VORN_SOURCE_DIR "/src/lua/lib";
    auto stand_alone = [](const std::filesystem::path& path) {
        if (path.parent_path().filename() == "modules") return false;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("#", 0) == 0 || line.find("// @domain:") != std::string::npos)
                return false;
        return true;
    };
    if (std::filesystem::is_directory(library, ec)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(library, ec)) {
            if (entry.path().extension() == ".wgsl" && stand_alone(entry.path()))
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string spirv_errors(const std::vector<uint32_t>& words) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer(
        [&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
            messages += m;
            messages += "\n";
        });
    return tools.Validate(words) ? std::string() : messages.empty() ? "invalid" : messages;
}

class Corpus : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(Corpus, ValidatesAndEveryEntryPointBecomesValidSpirv) {
    std::string source = read_file(GetParam());
    auto module = wgsl::compile_wgsl(source);
    ASSERT_TRUE(module.ok()) << module.error().text();
    int entry_points = 0;
    for (const wgsl::Function& f : module->functions) {
        if (f.stage == wgsl::Stage::None) continue;
        ++entry_points;
        auto spirv = wgsl::generate_spirv(*module, f.name);
        ASSERT_TRUE(spirv.ok()) << f.name << ": " << spirv.error().text() << "\n"
                                << wgsl::generate_glsl(*module, f.name).value();
        EXPECT_EQ(spirv_errors(*spirv), "") << f.name << "\n"
                                            << wgsl::generate_glsl(*module, f.name).value();
    }
    EXPECT_GT(entry_points, 0);
}

// Both routes to SPIR-V on their own: the GLSL one covers every corpus shader, the direct
// one either produces valid SPIR-V or declines with a reason.
TEST_P(Corpus, EachSpirvRouteIsValidOnItsOwn) {
    auto module = wgsl::compile_wgsl(read_file(GetParam()));
    ASSERT_TRUE(module.ok()) << module.error().text();
    for (const wgsl::Function& f : module->functions) {
        if (f.stage == wgsl::Stage::None) continue;
        auto through_glsl = wgsl::generate_spirv(*module, f.name, wgsl::SpirvRoute::ThroughGlsl);
        ASSERT_TRUE(through_glsl.ok()) << through_glsl.error().text();
        EXPECT_EQ(spirv_errors(*through_glsl), "") << f.name;
        auto direct = wgsl::generate_spirv(*module, f.name, wgsl::SpirvRoute::Direct);
        if (direct.ok()) {
            EXPECT_EQ(spirv_errors(*direct), "") << f.name;
        } else {
            EXPECT_NE(direct.error().message.find("does not support"), std::string::npos)
                << direct.error().text();
        }
    }
}

// Writing a module and parsing the text again gives the same module, so writing it a
// second time gives the same text; the written text also validates.
TEST_P(Corpus, WritesBackToTextThatParsesToTheSameModule) {
    auto module = wgsl::compile_wgsl(read_file(GetParam()));
    ASSERT_TRUE(module.ok()) << module.error().text();
    std::string written = wgsl::write_wgsl(*module);
    auto again = wgsl::compile_wgsl(written);
    ASSERT_TRUE(again.ok()) << again.error().text() << "\n" << written;
    EXPECT_EQ(wgsl::write_wgsl(*again), written);
    EXPECT_EQ(again->declarations.size(), module->declarations.size());
    EXPECT_EQ(again->expressions.size(), module->expressions.size());
    EXPECT_EQ(again->statements.size(), module->statements.size());
}

INSTANTIATE_TEST_SUITE_P(Shaders, Corpus, testing::ValuesIn(corpus()),
                         [](const testing::TestParamInfo<std::filesystem::path>& info) {
                             // Library shaders may share a stem with a corpus file: keep names
                             // unique.
                             std::string name =
                                 std::to_string(info.index) + "_" + info.param.stem().string();
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
