// Which toolbox and tool a written tool file belongs to: the folder convention first, then
// the definition's own name, source and category.

#include "vorn_engine/tool_location.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

using code_mode::ApiFunctionDef;
using code_mode::ToolSource;

ApiFunctionDef definition(std::string name, ToolSource source = code_mode::ToolSourceBuiltin{},
                          std::string category = {}) {
    ApiFunctionDef def;
    def.name = std::move(name);
    def.source = std::move(source);
    def.category = std::move(category);
    return def;
}

TEST(ToolLocation, FoldersFirstThenTheDefinition) {
    struct Case {
        const char* path;
        ApiFunctionDef def;
        ToolLocation expected;
    };
    const Case cases[] = {
        {"/vorn/source/tools/edit.toolbox/rename.tool/tool.yaml",
         definition("x.y"),
         {"rename", "edit"}},
        {"/vorn/source/edit.toolbox/rename.tool/init.luau", definition("x"), {"rename", "edit"}},
        {"/vorn/source/edit.toolbox/rename.tool/init.lua", definition("x"), {"rename", "edit"}},
        {"/vorn/source/edit.toolbox/.tool/tool.yaml", definition("x"), {"", "edit"}},
        {"/vorn/source/.toolbox/rename.tool/tool.yaml", definition("x"), {"rename", ""}},
        // Suffixes are case-sensitive.
        {"/vorn/source/edit.toolbox/rename.tool/Tool.yaml",
         definition("camera/orbit"),
         {"orbit", "camera"}},
        // No parent folder, or a parent that is no toolbox.
        {"rename.tool/tool.yaml", definition("camera.orbit"), {"orbit", "camera"}},
        {"/vorn/source/misc/rename.tool/tool.yaml",
         definition("camera.orbit"),
         {"orbit", "camera"}},
        {"/vorn/source/edit.toolbox/rename/tool.yaml", definition("a.b"), {"b", "a"}},
        // The definition's name: "/" before ".", only the first separator splits.
        {"/vorn/source/tools/misc/tool.yaml", definition("camera/orbit"), {"orbit", "camera"}},
        {"/vorn/source/tools/misc/tool.yaml",
         definition("camera.orbit.fast"),
         {"orbit.fast", "camera"}},
        {"/vorn/source/tools/misc/tool.yaml", definition("a/b.c"), {"b.c", "a"}},
        {"/vorn/source/tools/misc/tool.yaml", definition("a.b/c"), {"c", "a.b"}},
        // A plain name: the toolbox from the source, else the category.
        {"/x/tool.yaml",
         definition("spin", code_mode::ToolSourceLibrary{"shapes"}),
         {"spin", "shapes"}},
        {"/x/tool.yaml",
         definition("spin", code_mode::ToolSourceRuntime{"world"}, "misc"),
         {"spin", "world"}},
        {"/x/tool.yaml",
         definition("spin", code_mode::ToolSourceBuiltin{}, "misc"),
         {"spin", "misc"}},
        {"/x/tool.yaml", definition("spin"), {"spin", ""}},
        {"", definition(""), {"", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_tool_location(c.def, c.path), c.expected)
            << c.path << " / " << c.def.name;
}

}  // namespace
}  // namespace vorn::engine
