// The engine tool command through a Luau VM whose `tools` table holds one toolbox, camera,
// with a lookAt tool of two required arguments and an optional third.

#include <gtest/gtest.h>

#include "luau_runtime.hpp"
#include "vorn_shell/shell.hpp"
#include "vorn_shell/vorn_tool.hpp"

namespace vorn::shell {
namespace {

// `search` finds the query as plain text, not as a pattern, and honours the toolbox filter.
// `toolboxes` and `search` wrap their answer in `value`, but `get` returns the tool itself or nil.
// `use` prints its arguments in the order received, with tables in braces, so a test can see both
// the binding and the type each value was given.
constexpr const char* kTools = R"lua(
local lookAt = {
  name = "camera.lookAt", description = "Point a camera at a position", signature = "lookAt(camera: string, target: vector, fov: number?)",
  args = {
    { name = "camera", type = "string", description = "camera id", optional = false },
    { name = "target", type = "vector", description = "where to look", optional = false },
    { name = "fov", type = "number", description = "field of view", optional = true },
  },
  varargs = false, examples = { "tools.use(\"camera\", \"lookAt\", \"cam_1\", {0, 5, 0})" }, typeDefs = {}, tags = {},
}
tools = {
  toolboxes = function() return { value = { { toolbox = "camera", purpose = "Cameras and views", toolCount = 1 } } } end,
  search = function(query, options)
    if query == "" or string.find("camera.lookAt point a camera", string.lower(query), 1, true) then
      if options.toolbox == nil or options.toolbox == "camera" then return { value = { lookAt } } end
    end
    return { value = {} }
  end,
  get = function(identity) if identity == "camera.lookAt" then return lookAt end return nil end,
  use = function(box, tool, ...)
    local parts = {}
    for i = 1, select("#", ...) do
      local v = select(i, ...)
      if type(v) == "table" then parts[i] = "{" .. table.concat(v, ",") .. "}" else parts[i] = tostring(v) end
    end
    print("use " .. box .. "." .. tool .. "(" .. table.concat(parts, "; ") .. ")")
    return nil
  end,
}
)lua";

// Most checks compare whole results, so wording and exit code are pinned together. Malformed
// command lines fail with code 2, while a search or toolbox name that finds nothing is an `error`
// result.
TEST(VornTool, ModesAndRefusals) {
    testing::LuauRuntime luau(kTools);
    const CodeRuntime* rt = &luau.runtime;
    const ShellResult overview = vorn_command({}, rt);
    EXPECT_EQ(overview.exit_code, 0) << overview.err;
    EXPECT_EQ(overview.out.rfind("vorn — run the engine's packaged operations from the shell\n", 0),
              0u);
    EXPECT_NE(overview.out.find("\n\n1 toolboxes:\n  camera               1  Cameras and views\n"),
              std::string::npos)
        << overview.out;
    // The bare command and `--help` must give the same result, so the toolbox list is part of the
    // help as well.
    EXPECT_EQ(vorn_command({"--help"}, rt), overview);

    // A query of blanks counts as no query. Passed on, the empty text would match every tool.
    EXPECT_EQ(vorn_command({"-k", "  "}, rt),
              ShellResult::failure("vorn -k: needs a query (e.g. `vorn -k camera`). Run `vorn` to "
                                   "browse toolboxes instead.",
                                   2));
    EXPECT_EQ(
        vorn_command({"-x"}, rt),
        ShellResult::failure(
            "unknown option '-x'. Usage: vorn [<toolbox> [<tool> [args]]], vorn -k <query>.", 2));
    // A dot marks a combined identity, and both sides of it must be filled.
    EXPECT_EQ(
        vorn_command({".lookAt"}, rt),
        ShellResult::failure(
            "'.lookAt' is not a tool identity — expected `<toolbox>.<tool>` (e.g. camera.lookAt).",
            2));
    // The toolbox `box` does not exist, yet the complaint is about the argument, so the form of
    // the arguments is checked before the names are looked up.
    EXPECT_EQ(vorn_command({"box", "tool", "--=3"}, rt),
              ShellResult::failure("vorn box tool: '--=3' has no argument name before the "
                                   "'='\n\nRun `vorn box tool --help` for the argument list.",
                                   2));
    // Even a valid toolbox name needs the registry, so without a runtime the answer explains what
    // is absent.
    EXPECT_EQ(vorn_command({"camera"}, nullptr),
              ShellResult::error("vorn: needs a running engine to reach the tool registry (no code "
                                 "execution runtime on this path)."));

    const ShellResult search = vorn_command({"-k", "point"}, rt);
    EXPECT_EQ(search.out.rfind("1 tool(s) matching point:\n  camera.lookAt", 0), 0u) << search.out;
    EXPECT_EQ(
        vorn_command({"-k", "zzz"}, rt),
        ShellResult::error("vorn -k zzz: no tool matches. Run `vorn` to browse every toolbox."));

    const ShellResult box = vorn_command({"camera", "--help"}, rt);
    EXPECT_EQ(box.out,
              "camera - Cameras and views\n\n  lookAt                     Point a camera at a "
              "position\n\n"
              "`vorn camera <tool> --help` for one tool's arguments.\n")
        << box.err;
    // `cam` is close enough to bring a suggestion, while `nosuchbox` below gets only the pointer
    // to the full list.
    EXPECT_EQ(vorn_command({"cam"}, rt),
              ShellResult::error("vorn: no toolbox \"cam\". Did you mean: camera"));
    EXPECT_EQ(
        vorn_command({"nosuchbox"}, rt),
        ShellResult::error("vorn: no toolbox \"nosuchbox\". Run `vorn` to list every toolbox."));

    // A trailing `help` asks for the tool's page even after a positional argument, so `cam_1` is
    // not used in a call. Optional arguments appear in brackets.
    const ShellResult help = vorn_command({"camera", "lookAt", "cam_1", "help"}, rt);
    EXPECT_NE(help.out.find(
                  "  vorn camera lookAt --camera <string> --target <vector> [--fov <number>]\n"),
              std::string::npos)
        << help.out << help.err;
}

// Positional and named values end up in the order of the tool's signature, and problems with the
// arguments are reported with enough text to correct the call.
TEST(VornTool, CallsBindArguments) {
    testing::LuauRuntime luau(kTools);
    const CodeRuntime* rt = &luau.runtime;
    // `0,5,0` arrives as a table because `target` is declared a vector, while `cam_1` stays a
    // string. `use` returns nil, so the closing `ok` line is the command's own.
    EXPECT_EQ(vorn_command({"camera", "lookAt", "cam_1", "0,5,0"}, rt).out,
              "use camera.lookAt(cam_1; {0,5,0})\ncamera lookAt: ok\n");
    // The dotted identity works like two separate words, and argument names ignore letter case.
    // The inner quotes around 12 are taken off before the call, and `camera` comes first although
    // it was given last.
    EXPECT_EQ(vorn_command({"camera.lookAt", "--Target", "1,2,3", "--camera", "\"12\""}, rt).out,
              "use camera.lookAt(12; {1,2,3})\ncamera lookAt: ok\n");
    // Position 1 is `camera`, so naming it again would give one argument two values. The call is
    // refused instead of letting one of them win.
    EXPECT_EQ(vorn_command({"camera", "lookAt", "a", "--camera", "b"}, rt),
              ShellResult::error("vorn camera lookAt: --camera is also filled positionally "
                                 "(position 1). Use one form or the other."));
    // Only required arguments are listed as skipped, so the absent `fov` is not mentioned.
    EXPECT_EQ(vorn_command({"camera", "lookAt", "--target", "1"}, rt).err,
              "vorn camera lookAt: required argument(s) skipped: --camera <string>\n"
              "  lookAt(camera: string, target: vector, fov: number?)\n"
              "  `vorn camera lookAt --help` lists every argument.");
    EXPECT_EQ(vorn_command({"camera", "lookAt", "--zoom", "2"}, rt).err,
              "vorn camera lookAt: no argument --zoom.\n  Accepts: --camera, --target, --fov\n"
              "  lookAt(camera: string, target: vector, fov: number?)");
    // The four values exceed the three declared arguments, and the count is reported before the
    // unsuitable vector `b`.
    EXPECT_EQ(vorn_command({"camera", "lookAt", "a", "b", "c", "d"}, rt).err,
              "vorn camera lookAt: takes 3 argument(s), got 4.\n  lookAt(camera: string, target: "
              "vector, fov: number?)");
    // a hostile name reaches the registry as data
    EXPECT_EQ(vorn_command({"camera", "x\") os.exit() --"}, rt).err,
              "vorn: camera has no tool \"x\\\") os.exit() --\".\n  Tools in camera: lookAt");
    // A value that opens like a JSON array but never closes is refused as a usage failure and not
    // passed on as text.
    EXPECT_EQ(vorn_command({"camera", "lookAt", "[1,2"}, rt).exit_code, 2);
}

// Object keys come out sorted and in bracketed quotes, so a Luau keyword such as `end` can be a
// key. An empty array and an empty object give the same text. Floats keep a fraction or an
// exponent: 1e15 is still written out with `.0`, 1e16 switches to an exponent, and at the small
// end 0.00001 is written out while 0.000001 becomes `1e-6`. The largest unsigned 64-bit integer
// keeps all its digits.
TEST(VornTool, JsonToLuau) {
    struct Case {
        const char* json;
        const char* luau;
    } cases[] = {
        {R"({"b":1,"a":[true,null,"x\ty"]})", R"({ ["a"] = { true, nil, "x\ty" }, ["b"] = 1 })"},
        {"[]", "{  }"},
        {"{}", "{  }"},
        {"1e16", "1e+16"},
        {"0.1", "0.1"},
        {"1e15", "1000000000000000.0"},
        {"0.000001", "1e-6"},
        {"0.00001", "0.00001"},
        {"5.0", "5.0"},
        {"-0.0", "-0.0"},
        {"1.5e-7", "1.5e-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"-12", "-12"},
        {R"({"end":"]]"})", R"({ ["end"] = "]]" })"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_text_to_luau(c.json), c.luau) << c.json;
}

// `raw` removes the quotes only from a string at the top level; the string inside `["x"]` keeps
// them. Nested values are indented by two spaces, and empty containers stay on one line. Control
// characters are escaped, while `é` is printed as it is.
TEST(VornTool, JsonToTextPrintsAsJqDoes) {
    struct Case {
        const char* json;
        bool raw;
        const char* text;
    } cases[] = {
        {R"("a b")", true, "a b"},
        {R"("a b")", false, R"("a b")"},
        {"2", true, "2"},
        {"2.5", false, "2.5"},
        {"null", true, "null"},
        {R"({"b":[true],"a":1})", false, "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}"},
        {"[[],{}]", false, "[\n  [],\n  {}\n]"},
        {R"("q\"\\\n\u0001é")", false, "\"q\\\"\\\\\\n\\u0001é\""},
        {R"(["x"])", true, "[\n  \"x\"\n]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_to_text(c.json, c.raw), c.text) << c.json;
    // Text that is not JSON gives no value, which differs from the text `null` that a JSON null
    // prints.
    EXPECT_EQ(json_to_text("{oops", false), std::nullopt);
}

}  // namespace
}  // namespace vorn::shell
