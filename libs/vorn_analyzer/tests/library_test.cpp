#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "vorn_analyzer/parser.hpp"

namespace vorn::analyzer {
namespace {

// Every script of the compiled-in library and the trusted sources is valid Luau of the engine's
// dialect, so the analyzer must read each of them without a syntax error.
TEST(LibraryScripts, EveryBuiltinScriptParses) {
    namespace fs = std::filesystem;
    int files = 0;
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(VORN_SOURCE_DIR) / "src/lua")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".luau") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto result = parse_chunk(text.str());
        ++files;
        if (!result) {
            const ParseError& e = result.error()[0];
            ADD_FAILURE() << entry.path() << ":" << e.line << ":" << e.col << ": " << e.message;
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vorn::analyzer
