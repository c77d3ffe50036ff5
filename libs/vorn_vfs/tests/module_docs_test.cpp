// Module documentation comments: the header tags, the tags above functions and the records
// they become.

#include "vorn_vfs/module_docs.hpp"

#include <gtest/gtest.h>

namespace vorn::vfs {
namespace {

// The blank lines, ordinary comments and code between tags and functions are part of the test,
// since they decide whether tags stay attached. The header must come first, and its entry for
// clear competes with the tags above debugger.clear further down.
constexpr std::string_view kDebugger = R"(--!module debugger
--!desc Breakpoints and
--!  watches.
--!require modules/api/engine/debugger
--!method clear() -> nil

local debugger = {}

--!desc Remove the breakpoint with the given id.
-- an ordinary comment keeps the tags attached
--!arg id Breakpoint id returned by setBreakpoint.

--!return True if removed, false if the id was unknown.
typed function debugger.removeBreakpoint(id: number): boolean
end

--!desc Documented twice: the header keeps its version.
function debugger.clear()
end

--!arg n only an argument
function debugger.quiet(n)
end

--!arg n only an argument
typed function debugger.typed(n: number) -> number
end

--!desc Detached by code.
local x = 1
function debugger.detached()
end

--!desc A nested name.
--!example Outer.Inner.run(3)
function Outer.Inner.run(n)
end
)";

TEST(ModuleDocs, HeaderAndFunctionsOfAModule) {
    auto doc = parse_module_doc_comments(kDebugger);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->module, "debugger");
    EXPECT_EQ(doc->desc, "Breakpoints and watches.");
    EXPECT_EQ(doc->require, "modules/api/engine/debugger");
    std::vector<std::string> names;
    for (const auto& method : doc->methods)
        names.push_back(method.name);
    // Header methods come first, then functions in source order. An argument tag alone is not
    // enough for the untyped quiet, though it is for typed. The line of code before detached cuts
    // off its tags, and Outer.Inner.run loses only its first segment.
    EXPECT_EQ(names, (std::vector<std::string>{"clear", "removeBreakpoint", "typed", "Inner.run"}));

    const MethodDoc& remove = doc->methods[1];
    // The module prefix is gone, and the ordinary comment and the blank line among the tags did
    // not detach them.
    EXPECT_EQ(remove.signature, "removeBreakpoint(id: number): boolean");
    EXPECT_EQ(remove.description, "Remove the breakpoint with the given id.");
    ASSERT_EQ(remove.params.size(), 1u);
    EXPECT_EQ(remove.params[0].description, "Breakpoint id returned by setBreakpoint.");
    // A ":" return annotation is no return type, so the return text is dropped.
    EXPECT_FALSE(remove.returns.type.has_value());
    EXPECT_EQ(remove.returns.description, "");

    EXPECT_EQ(doc->methods[0].description, "");  // the header's --!method, not the later --!desc
    EXPECT_EQ(doc->methods[2].returns.type, "number");
    EXPECT_EQ(doc->methods[3].signature, "Inner.run(n)");
    // Example text is kept as written, so Outer stays here although the name and signature drop
    // it.
    EXPECT_EQ(doc->methods[3].examples, std::vector<std::string>{"Outer.Inner.run(3)"});
}

TEST(ModuleDocs, HeaderEdgeCases) {
    struct Case {
        const char* source;
        const char* desc;
        const char* about;
    };
    // Continuation lines join with a space, giving "A B C", but a repeated --!desc is appended
    // directly, giving "AB". The about text keeps its line breaks and loses only the shared
    // indent: 2 of the 4 spaces before "two" go and 2 remain. A space after "--!" or a longer word
    // such as global-types doesn't make a known tag.
    const Case cases[] = {
        {"--!module m\n--!desc A\n--!  B\n--!  C\n", "A B C", ""},
        {"--!module m\n--!desc A\n--!desc B\n", "AB", ""},
        {"--!module m\n--!about\n--!  one\n--!    two\n", "", "one\n  two"},
        {"--!module m\n--! module x\n--!global-types y\n", "", ""},
    };
    for (const Case& c : cases) {
        auto doc = parse_module_doc_comments(c.source);
        ASSERT_TRUE(doc.has_value()) << c.source;
        EXPECT_EQ(doc->desc, c.desc) << c.source;
        EXPECT_EQ(doc->about, c.about) << c.source;
        EXPECT_FALSE(doc->global.has_value()) << c.source;
    }
    // No --!module, or one after the first code line: no documentation.
    EXPECT_FALSE(parse_module_doc_comments("--!desc x\nfunction f() end\n").has_value());
    EXPECT_FALSE(parse_module_doc_comments("local a = 1\n--!module late\n").has_value());
}

TEST(ModuleDocs, MethodSignatures) {
    MethodDoc add = parse_method_signature("add(a: number, b?: number, ...) -> number");
    // A bare "..." adds no parameter, so only a and b are counted; the question mark after b sets
    // the optional flag and is not part of the name.
    ASSERT_EQ(add.params.size(), 2u);
    EXPECT_EQ(add.params[0], (ParamDoc{"a", "number", "", false}));
    EXPECT_EQ(add.params[1], (ParamDoc{"b", "number", "", true}));
    EXPECT_EQ(add.returns.type, "number");

    MethodDoc nested =
        parse_method_signature("f(map: {[string]: number}, cb: (a, b) -> (), ...: any, x)");
    // Commas inside braces or parentheses don't split, and the arrow in the type of cb is not
    // taken for the return type. A typed "..." does become a parameter, named args, and x without
    // an annotation gets the type any.
    ASSERT_EQ(nested.params.size(), 4u);
    EXPECT_EQ(nested.params[0].type, "{[string]: number}");
    EXPECT_EQ(nested.params[1].type, "(a, b) -> ()");
    EXPECT_EQ(nested.params[2].name, "args");
    EXPECT_EQ(nested.params[3].type, "any");
    EXPECT_FALSE(nested.returns.type.has_value());

    // Without a closing parenthesis no parameters are read, not even the complete a: number.
    EXPECT_TRUE(parse_method_signature("broken(a: number").params.empty());
    EXPECT_EQ(parse_method_signature("  plain ").name, "plain");
}

TEST(ModuleDocs, RecordsOfAModule) {
    ModuleDoc doc;
    doc.module = "debugger";
    doc.desc = "Breakpoints.";
    doc.require = "modules/api/engine/debugger";
    doc.global = "dbg";
    // An empty reason is different from no value: the module still counts as deprecated and the
    // text reads "DEPRECATED." with no reason.
    doc.deprecated = "";
    doc.methods.push_back(parse_method_signature("add(a: number) -> number"));
    auto entries = module_doc_entries(doc, std::string("@builtin"));
    // One README record for the module comes first, followed by a record for its single method.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "modules/debugger/README");
    EXPECT_EQ(entries[0].signature,
              "require(\"@builtin/modules/api/engine/debugger\") -- debugger (also available as "
              "global 'dbg')");
    EXPECT_EQ(entries[0].description,
              "DEPRECATED.\n\nBreakpoints.\n\nUsage: local debugger = "
              "require(\"@builtin/modules/api/engine/debugger\")"
              "\nAlso available as global: dbg");
    EXPECT_EQ(entries[1].path, "modules/debugger/add");
    ASSERT_TRUE(entries[1].returns.has_value());
    EXPECT_EQ(entries[1].returns->type, "number");

    // Without a require path the README signature falls back to the global name and the usage line
    // disappears. With the description empty as well, the global line follows the deprecation note
    // after one newline, with no blank line left for the absent part.
    doc.require.reset();
    doc.deprecated = "use bar";
    doc.desc.clear();
    entries = module_doc_entries(doc, std::nullopt);
    EXPECT_EQ(entries[0].signature, "dbg (global)");
    EXPECT_EQ(entries[0].description, "DEPRECATED: use bar\nAlso available as global: dbg");
}

}  // namespace
}  // namespace vorn::vfs
