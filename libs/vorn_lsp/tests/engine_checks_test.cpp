// The require and dynamic-resolve checks against a small fake world, and the component-context
// decision they share with the driver.

#include "vorn_lsp/engine_checks.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vorn::lsp {
namespace {

std::string render_findings(const std::vector<Diagnostic>& found) {
    std::string out;
    for (const Diagnostic& d : found) {
        out += std::to_string(d.line) + ":" + std::to_string(d.col);
        if (d.end_col) out += "-" + std::to_string(*d.end_col);
        out += std::string(" ") + std::string(severity_name(d.severity)) + " " +
               d.code.value_or("") + ": " + d.message;
        if (d.suggestion) out += " [" + *d.suggestion + "]";
        out += "\n";
    }
    return out;
}

// Files of a world; folders are listed from the file paths.
AnalysisHost world(std::set<std::string> files, std::set<std::string> dynamic = {}) {
    auto shared = std::make_shared<std::set<std::string>>(std::move(files));
    auto dyn = std::make_shared<std::set<std::string>>(std::move(dynamic));
    AnalysisHost host;
    host.file_exists = [shared](std::string_view p) { return shared->count(std::string(p)) > 0; };
    host.list_dir = [shared](std::string_view folder) {
        std::set<std::string> names;
        const std::string prefix = std::string(folder) + "/";
        for (const std::string& f : *shared)
            if (f.compare(0, prefix.size(), prefix) == 0)
                names.insert(f.substr(prefix.size(), f.find('/', prefix.size()) - prefix.size()));
        return std::vector<std::string>(names.begin(), names.end());
    };
    host.requires_dynamic_resolve = [dyn](std::string_view literal, std::string_view) {
        return dyn->count(std::string(literal)) > 0;
    };
    return host;
}

TEST(RequireChecks, LiteralRequiresResolveOrSayWhatWasTried) {
    const AnalysisHost host =
        world({"/vorn/source/ui/button.luau", "/vorn/source/Lib/Util.luau",
               "/vorn/source/libs/@kit/widgets/slider.luau", "/vorn/source/mod/helper.luau"});
    const std::string from = "/vorn/source/scripts/a.luau";
    struct Row {
        const char* source;
        const char* path;
        const char* expected;
    };
    const Row rows[] = {
        {"local b = require(\"@local::source.ui.button\")\n", "",
         "1:19-45 error require-local-form: `@local::source.ui.button` is not a valid require "
         "form — use `@root::ui.button`. The `@local` world-root form matches no publishable "
         "identity; `@root::` resolves under the caller's own root and stays valid when this "
         "world is mounted as a library.\n"},
        {"require(\"@local/source/ui/button\")\n", "", "use `@root::ui.button`"},
        {"require(\"@local\")\n", "", "use `@root`."},
        {"require(\"@local.source\")\n", "", "use `@root`."},
        {"local b = require(\"ui.button\")\nlocal u = require(\"lib.util\")\n", "", ""},
        {"require(\"ui.missing\")\n", "",
         "1:9-21 error require-unresolved: could not resolve require(\"ui.missing\") — tried "
         "/vorn/source/ui/missing, /vorn/source/ui/missing.luau, /vorn/source/ui/missing.lua, "
         "/vorn/source/ui/missing/init.luau, /vorn/source/ui/missing/init.lua\n"},
        {"require(\"widgets.slider\")\n", "",
         "[the module is in the @kit library — require(\"@kit::widgets.slider\")]"},
        {"require(\"helper\")\n", "",
         "1:9-17 error require-unresolved: unrecognised require path: \"helper\"\n"},
        {"local name = 'x'\nrequire(name)\nrequire 'ui.missing'\nrequire('a' .. 'b')\n", "", ""},
        {"require(\".helper\")\n", "/vorn/source/mod/init.luau", ""},
    };
    for (const Row& row : rows) {
        std::string got =
            render_findings(check_require_forms(host, *row.path ? row.path : from, row.source));
        if (std::string_view(row.expected).find('\n') != std::string_view::npos || !*row.expected) {
            EXPECT_EQ(got, row.expected) << row.source;
        } else {
            EXPECT_NE(got.find(row.expected), std::string::npos) << row.source << got;
        }
    }
    // The host's own answer wins.
    AnalysisHost accepting = host;
    accepting.require_resolves = [](std::string_view, std::string_view) { return true; };
    EXPECT_EQ(render_findings(check_require_forms(accepting, from, "require(\"ui.missing\")\n")),
              "");
}

TEST(DynamicResolves, ComputedArgumentsOnTheGameplayPath) {
    const AnalysisHost host = world({}, {"net.relay", "net"});
    const std::string component = "/vorn/source/door.component/init.luau";
    const std::string module = "/vorn/source/scripts/util.luau";
    auto codes = [&](std::string_view path, std::string_view text, bool ctx = false) {
        std::string out;
        for (const Diagnostic& d : check_dynamic_resolves(host, path, ctx, text))
            out += std::to_string(d.line) + ":" + std::to_string(d.col) + " " +
                   std::string(severity_name(d.severity)) + "\n";
        return out;
    };
    EXPECT_EQ(codes(module, "local m = require('x')\n"), "");
    EXPECT_EQ(codes(module, "local m = require(name)\n"), "1:11 warning\n");
    EXPECT_EQ(codes(component, "local m = require(name)\n"), "1:11 error\n");
    EXPECT_EQ(codes(module, "pcall(require, 'x')\npcall(require, name)\n"), "2:7 warning\n");
    EXPECT_EQ(codes(module, "asset.list({ type = 'Mesh', limit = 2 })\n"), "");
    EXPECT_EQ(codes(module,
                    "asset.list({ category = 'Mesh' })\nasset.list({ limit = 2 })\n"
                    "asset.list(q)\n"),
              "2:1 warning\n3:1 warning\n");
    EXPECT_EQ(codes(module, "tools.use('a', 'b')\ntools.use('a')\n"), "2:1 warning\n");
    EXPECT_EQ(codes(module, "t.require(name)\nobj:require(name)\n"), "");
    EXPECT_EQ(codes("/vorn/source/a.scene/entrypoint.lua", "require(n)\n"), "1:1 error\n");
    EXPECT_EQ(codes("/vorn/source/a.scene/other.luau", "require(n)\n"), "1:1 warning\n");
    EXPECT_EQ(codes("/work/src/lua/lib/modules/x.luau", "require(n)\n"), "");
    EXPECT_EQ(codes("/vorn/source/libs/@builtin/x.luau", "require(n)\n"), "");
    EXPECT_EQ(codes("/vorn/source/scene.toolbox/a.tool/init.luau", "require(n)\n"), "");
    EXPECT_EQ(codes(module, "require(n)\n", true), "1:1 error\n");

    auto messages = check_dynamic_resolves(host, module, false,
                                           "asset.resolve(n)\nasset.list(q)\n"
                                           "local r = require('net.relay')\n"
                                           "tools.use('net', 'dial')\n");
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_NE(messages[0].message.find("asset.exists(name, type)"), std::string::npos);
    EXPECT_EQ(messages[1].message.find("asset.exists"), std::string::npos);
    EXPECT_EQ(messages[2].message,
              "`net.relay` performs a dynamic resolve and can't be used on the gameplay path — a "
              "component or scene entrypoint that requires it breaks when imported into another "
              "world. Consume the tool's output instead.");
    EXPECT_EQ(messages[2].col, 19u);
    EXPECT_EQ(messages[2].end_col, 30u);
    EXPECT_EQ(messages[3].col, 11u);
    EXPECT_EQ(messages[3].end_col, 16u);
}

TEST(ComponentContext, SourceAndPath) {
    EXPECT_TRUE(is_component_source("public.speed = 1\n"));
    EXPECT_TRUE(is_component_source("declare { a = 1 }\n"));
    EXPECT_FALSE(is_component_source("local t = x.public\nobj:declare()\n"));
    EXPECT_TRUE(is_component_path("/vorn/source/door.component/init.luau"));
    EXPECT_TRUE(is_component_path("/vorn/source/door.component"));
    EXPECT_FALSE(is_component_path("/vorn/source/door.component/other.luau"));
    EXPECT_FALSE(is_component_path("=exec:door.component"));
}

}  // namespace
}  // namespace vorn::lsp

namespace vorn::lsp {
namespace {

std::vector<ApiDoc> tool_docs() {
    auto tool = [](const char* path, bool safe) {
        ApiDoc d;
        d.path = path;
        d.tool_function = true;
        d.component_safe = safe;
        return d;
    };
    std::vector<ApiDoc> docs = {tool("tools/camera/frame", false), tool("tools/camera/peek", true)};
    ApiDoc old;
    old.path = "globals/ui/oldButton";
    old.deprecated = "use ui.button";
    docs.push_back(old);
    return docs;
}

std::string positions(const std::vector<Diagnostic>& found) {
    std::string out;
    for (const Diagnostic& d : found)
        out +=
            std::to_string(d.line) + ":" + std::to_string(d.col) + " " + d.code.value_or("") + "\n";
    return out;
}

TEST(ToolGates, WhereToolsMayBeCalled) {
    const std::vector<ApiDoc> docs = tool_docs();
    auto ambient = check_ambient_tool_calls(
        "tools.camera.frame(1)\n-- tools.camera.frame()\nlocal s = 'tools.camera.frame()'\n"
        "--[[ tools.camera.frame() ]]\nx.tools.camera.frame()\nlocal f = tools.camera.frame\n",
        docs);
    ASSERT_EQ(positions(ambient), "1:1 engine-ambient-tool-call\n");
    EXPECT_EQ(ambient[0].message,
              "`tools.<toolbox>.<tool>` is not a callable namespace — `tools.camera.frame` "
              "cannot be called from shipped code (components, scenes, modules). Reach the tool "
              "through `use_tool { toolbox = \"camera\", tool, args }` (MCP), or bind a toolbox "
              "handle in Luau: `local camera = editorTools(\"camera\")` then "
              "`camera.<tool>(...)`.");

    EXPECT_EQ(positions(check_tool_source_calls("local c = editorTools('camera')\n"
                                                "  tools.camera.peek{}\n",
                                                docs)),
              "2:3 engine-tool-calls-tool\n1:11 engine-tool-calls-tool\n");
    EXPECT_EQ(positions(check_tool_source_calls(
                  "declare { componentSafe = true }\nreturn asset.resolve(name)\n", docs)),
              "1:11 engine-dynamic-tool-not-component-safe\n");
    EXPECT_EQ(positions(check_tool_source_calls(
                  "declare { componentSafe = trueish }\nreturn asset.resolve(name)\n", docs)),
              "");

    EXPECT_EQ(positions(check_component_tool_calls("local cam = editorTools(\"camera\")\n"
                                                   "cam.frame(1)\ncam.peek(2)\n",
                                                   docs)),
              "2:1 engine-tool-in-component\n");
    EXPECT_EQ(positions(check_component_tool_calls("    local cam = editorTools(\"camera\")\n"
                                                   "cam.frame(1)\n",
                                                   docs)),
              "");
    EXPECT_EQ(positions(check_component_tool_calls("local cam = editorTools(\"audio\")\n"
                                                   "cam.frame(1)\n",
                                                   docs)),
              "");

    auto deprecated = check_deprecated_api(
        "ui.oldButton()\nx.ui.oldButton()\nui.oldButtons()\n"
        "local s = \"ui.oldButton\"\nlocal b = ui.oldButton\n",
        docs);
    EXPECT_EQ(positions(deprecated), "1:1 engine-deprecated-api\n5:11 engine-deprecated-api\n");
    EXPECT_EQ(deprecated[0].message, "`ui.oldButton` is deprecated: use ui.button");
    EXPECT_EQ(deprecated[0].severity, Severity::Warning);

    // Through the driver: an exec chunk gets only the deprecation check.
    AnalysisContext context;
    context.docs = docs;
    auto exec = analyze_file(context, "=exec:1", "tools.camera.frame(1)\nui.oldButton()\n");
    std::string codes;
    for (const Diagnostic& d : exec)
        codes += d.code.value_or("") + "\n";
    EXPECT_EQ(codes.find("engine-ambient-tool-call"), std::string::npos) << codes;
    EXPECT_NE(codes.find("engine-deprecated-api"), std::string::npos) << codes;
}

TEST(ToolGates, BlankingKeepsLengthsAndLines) {
    const std::string text = "a = [==[ x\n]] y ]==] b\n--[[ c\n]] d 'e[[' --[[";
    const std::string blanked = blank_long_brackets(text);
    EXPECT_EQ(blanked.size(), text.size());
    EXPECT_EQ(blanked, "a = " + std::string(6, ' ') + "\n" + std::string(10, ' ') + "b\n" +
                           std::string(6, ' ') + "\n   d 'e[[' " + std::string(4, ' '));
    EXPECT_EQ(blank_line_strings_and_comment("x = \"a\\\"b\" .. 'c' -- d"),
              "x = " + std::string(6, ' ') + " .. " + std::string(8, ' '));
    EXPECT_EQ(find_word("x.editorTools editorTools", "editorTools"), 14u);
    EXPECT_EQ(find_call_columns("f(1) f {2} xf(3) f  'x' f", "f"),
              (std::vector<std::uint32_t>{1, 6, 18}));
}

}  // namespace
}  // namespace vorn::lsp

namespace vorn::lsp {
namespace {

TEST(PromiseFlow, HandlesThrownAwayOrUsedWithoutAwait) {
    struct Row {
        const char* source;
        const char* expected;
    };
    const Row rows[] = {
        {"scene.save(path);\n    scene.save(path)\n",
         "1:1 promise-not-awaited\n2:1 promise-not-awaited\n"},
        {"local h = scene.save(path)\nprint(h)\n", "2:7 promise-not-awaited\n"},
        {"local h = scene.save(path)\nlocal v = await(h)\nprint(h)\n", ""},
        {"local h = scene.save(path)\nlocal v = task.await(h)\nprint(h)\n", ""},
        {"local h = scene.save(path)\npcall(task.await, h)\nprint(h)\n", ""},
        {"local h = scene.save(path)\npcall(await, h)\nprint(h)\n", ""},
        {"local _h = http.get_json(url)\nprint(_h)\n", ""},
        {"local h = scene.save(p)\nreturn h\n", ""},
        {"local h = scene.save(p)\nh = nil\nprint(h)\n", ""},
        {"local h = scene.save(p)\nlocal h = 5\nprint(h)\n", "3:7 promise-not-awaited\n"},
        {"local h = scene.save(p)\nif h then end\nif h == nil then end\n",
         "2:4 promise-not-awaited\n3:4 promise-not-awaited\n"},
        {"x = scene.save()\nreturn scene.save()\nprint(x)\n", ""},
        {"local h = delay(1)\nprint(h)\n", "2:7 promise-not-awaited\n"},
        {"scene.save (path)\nlocal h = scene.save (path)\nprint(h)\n", "3:7 promise-not-awaited\n"},
        {"pcall(task.await, scene.save())\n", "1:19 promise-not-awaited\n"},
        {"foo() -- scene.save()\n-- scene.save()\n\n", "1:10 promise-not-awaited\n"},
        {"local h = scene.save(p)\nh = scene.load(q)\nprint(h)\n", "3:7 promise-not-awaited\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(positions(analyze_flow(row.source)), row.expected) << row.source;

    auto found = analyze_flow("scene.save(path);\nlocal h = scene.save(p)\nprint(h)\n");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].message,
              "`scene.save()` returns a promise — use `await(scene.save(path))`, store the handle, "
              "or assign to `_` to fire and forget");
    EXPECT_EQ(found[0].suggestion, "await(scene.save(path))");
    EXPECT_EQ(found[1].message,
              "`h` holds a promise from `scene.save()` (line 2) — wrap in `await(h)` to get the "
              "resolved value");
    EXPECT_EQ(found[1].severity, Severity::Warning);
}

}  // namespace
}  // namespace vorn::lsp

namespace vorn::lsp {
namespace {

TEST(ComponentContext, LifecycleHooksAreSpelledAndDeclaredAsCalled) {
    const std::vector<LifecycleHookSpec> hooks = {{"update", {"dt"}, 1}, {"onStart", {}, 0}};
    auto run = [&](const char* source) {
        std::string out;
        for (const Diagnostic& d : check_lifecycle_hooks(source, hooks))
            out += std::to_string(d.line) + ":" + std::to_string(d.col) + " " +
                   d.code.value_or("") + ": " + d.message + " [" + d.suggestion.value_or("") +
                   "]\n";
        return out;
    };
    EXPECT_EQ(run("function update(dt) end\n"), "");
    EXPECT_EQ(run("function update() end\n"),
              "1:10 lifecycle-signature: wrong signature for 'update' — expected 'update(dt)', "
              "got 0 argument(s) [update(dt)]\n");
    EXPECT_EQ(run("function update(dt: number, count) end\n"),
              "1:10 lifecycle-signature: wrong signature for 'update' — expected 'update(dt)', "
              "got 2 argument(s) [update(dt)]\n");
    EXPECT_EQ(run("function update(...) end\n"), "");
    EXPECT_EQ(run("function Update(dt) end\n"),
              "1:10 lifecycle-unknown: lifecycle callbacks are lowercase — did you mean "
              "'update'? [update]\n");
    EXPECT_EQ(run("function updat(dt) end\n"),
              "1:10 lifecycle-unknown: unknown lifecycle callback 'updat' — did you mean "
              "'update'? [update]\n");
    EXPECT_EQ(run("local function updat(dt) end\nif x then function updat() end end\n"
                  "function f() function updat() end end\n"),
              "");
    EXPECT_EQ(run("for i = 1, 2 do end\nwhile x do end\nfunction update() end\n"),
              "3:10 lifecycle-signature: wrong signature for 'update' — expected 'update(dt)', "
              "got 0 argument(s) [update(dt)]\n");
    EXPECT_EQ(run("function update\n"), "");

    // Through the driver: a component's public table carries the engine's fields.
    AnalysisContext context;
    context.lifecycle_hooks = hooks;
    auto found = analyze_file(context, "/vorn/source/door.component/init.luau",
                              "public.speed = 1\nlocal id: number = public.entityId\n"
                              "function Update(dt) end\nreturn id\n");
    std::string codes;
    for (const Diagnostic& d : found)
        codes += std::to_string(d.line) + " " + d.code.value_or("") + "\n";
    EXPECT_EQ(codes, "2 type-mismatch\n3 lifecycle-unknown\n");
}

}  // namespace
}  // namespace vorn::lsp

namespace vorn::lsp {
namespace {

TEST(ComponentReferences, InitKeysAndEventsAgainstWhatTheEngineKnows) {
    int asked = 0;
    auto fields = [&](std::string_view type) -> std::optional<std::vector<std::string>> {
        ++asked;
        if (type == "Health") return std::vector<std::string>{"health", "hp2"};
        return std::nullopt;
    };
    auto init = [&](const char* source) {
        std::string out;
        for (const Diagnostic& d : check_component_init_keys(fields, source))
            out += std::to_string(d.line) + ":" + std::to_string(d.col) + "-" +
                   std::to_string(d.end_col.value_or(0)) + " " + d.message + " [" +
                   d.suggestion.value_or("") + "]\n";
        return out;
    };
    EXPECT_EQ(init("component.add(\"Health\", { hp = 1, Health = 2, name = 'a', enabled = true, "
                   "health = 3, nested = { hp = 1 } })\n"
                   "component.addSynced(\"Health\", { hp2 = 1 })\n"),
              "1:27-29 'hp' is not a field of component 'Health' and will be skipped — did you "
              "mean 'hp2'? [hp2]\n"
              "1:35-41 'Health' is not a field of component 'Health' and will be skipped []\n"
              "1:87-93 'nested' is not a field of component 'Health' and will be skipped []\n");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(init("component.add(\"Ghost\", { hp = 1 })\n"), "");

    auto events = [](std::string_view type) {
        return type == "Door" ? std::vector<std::string>{"opened"} : std::vector<std::string>{};
    };
    auto ev = [&](const char* source) {
        std::string out;
        for (const Diagnostic& d : check_component_events(events, source))
            out += std::to_string(d.line) + ":" + std::to_string(d.col) + " " +
                   d.code.value_or("") + ": " + d.message + " [" + d.suggestion.value_or("") +
                   "]\n";
        return out;
    };
    EXPECT_EQ(ev("events = { hit = Event(), other = 1 }\nevents.hti:connect(f)\n"
                 "events.hit:connect(f)\nevents['other']:connect(f)\n"),
              "2:8 engine-component-unknown-event: 'hti' is not a declared event of this "
              "component — did you mean 'hit'? [hit]\n"
              "4:8 engine-component-unknown-event: 'other' is not a declared event of this "
              "component []\n");
    EXPECT_EQ(ev("events.hti:connect(f)\n"), "");
    EXPECT_EQ(ev("local events = { hit = Event() }\nevents.hti:connect(f)\n"), "");
    EXPECT_EQ(ev("x.events[name]:connect(f)\n"),
              "1:9 engine-component-computed-event-name: component event selection must be a "
              "literal event name, not a computed `events[expr]` — event names are resolved "
              "statically so a subscription can be validated and pinned []\n");
    EXPECT_EQ(ev("component.get(\"Door\").events.opend:connect(f)\n"
                 "component.get(\"Door\").events.opened:connect(f)\n"
                 "thing.events.whatever:connect(f)\n"),
              "1:30 engine-component-unknown-event: 'opend' is not a declared event of "
              "component `Door` — did you mean 'opened'? [opened]\n");
}

}  // namespace
}  // namespace vorn::lsp

namespace vorn::lsp {
namespace {

AssetOracle oracle() {
    AssetOracle o;
    o.asset_resolves = [](std::string_view literal, std::string_view category) {
        return literal == "door.mesh" && category == "Mesh";
    };
    o.resolve_asset_literal = [](std::string_view literal) { return literal == "door.mesh"; };
    o.toolbox_exists = [](std::string_view box, std::string_view) { return box == "camera"; };
    o.component_fields = [](std::string_view component)
        -> std::optional<std::vector<std::pair<std::string, std::string>>> {
        if (component != "Health") return std::nullopt;
        return std::vector<std::pair<std::string, std::string>>{{"hp", "number"},
                                                                {"label", "string"}};
    };
    return o;
}

std::string lines(const std::vector<Diagnostic>& found) {
    std::string out;
    for (const Diagnostic& d : found)
        out += std::to_string(d.line) + ":" + std::to_string(d.col) + " " + d.code.value_or("") +
               ": " + d.message + (d.suggestion ? " [" + *d.suggestion + "]" : "") + "\n";
    return out;
}

TEST(AssetChecks, NamedAssetsToolsAndFieldsAgainstTheOracle) {
    const AssetOracle o = oracle();
    EXPECT_EQ(lines(check_component_asset_fields(
                  o,
                  "local mesh = Field.assetRef(\"Mesh\")\npublic.mesh = \"door.mesh\"\n"
                  "public.mesh = \"gate.mesh\"\nself.data.mesh = \"x\"\n"
                  "print(public.mesh .. 'a')\nif public.mesh == \"door.mesh\" then end\n"
                  "if public.mesh == 1 then end\n")),
              "3:15 asset-unresolved: asset reference \"gate.mesh\" (type: Mesh) on field 'mesh' "
              "could not be resolved\n"
              "4:18 asset-unresolved: asset reference \"x\" (type: Mesh) on field 'mesh' could "
              "not be resolved\n"
              "5:14 asset-string-misuse: asset field 'public.mesh' used in string concatenation "
              "— asset fields are AssetRef tables, not strings. Use .identity to get the string "
              "identity.\n"
              "6:11 asset-string-misuse: asset field 'public.mesh' compared to string literal — "
              "asset fields are AssetRef tables. Compare .identity or use asset.resolve() to get "
              "a handle.\n");
    EXPECT_EQ(lines(check_tool_use_toolboxes(
                  o,
                  "tools.use(\"camera\", \"frame\")\ntools.use(\"cmaera\", \"frame\")\n"
                  "tools.use(box, \"frame\")\n")),
              "2:11 tool-unresolved: tools.use: toolbox \"cmaera\" could not be resolved — reach "
              "a tool with a known toolbox (find one via search_tools / tools.search)\n");
    EXPECT_EQ(lines(check_component_fields(
                  o,
                  "local h = entity:component.get(\"Health\")\nprint(h:getField(\"hpp\"))\n"
                  "h:getField(\"zzzzz\")\nh:setField(\"hp\", \"ten\")\nh:setField(\"hp\", n)\n"
                  "component.get(\"Health\"):getField(\"lable\")\n"
                  "local g = ready and component.get(\"Health\")\ng:getField(\"nope\")\n"
                  "function f(h) return h:getField(\"nope\") end\n")),
              "2:18 engine-component-unknown-field: component 'Health' declares no field 'hpp' "
              "— `getField` raises here. Did you mean 'hp'? [hp]\n"
              "3:12 engine-component-unknown-field: component 'Health' declares no field "
              "'zzzzz' — `getField` raises here\n"
              "4:18 engine-component-field-kind-mismatch: 'hp' is declared `Field.number` on "
              "component 'Health' — a string does not assign to it\n"
              "6:34 engine-component-unknown-field: component 'Health' declares no field "
              "'lable' — `getField` raises here. Did you mean 'label'? [label]\n");

    AssetArgSite computed{std::nullopt, 1, 2, 1, 5, false};
    AssetArgSite listed{std::nullopt, 2, 1, 2, 9, true};
    AssetArgSite named{std::string("nowhere"), 3, 4, 3, 13, false};
    AssetArgSite found{std::string("door.mesh"), 4, 4, 4, 15, false};
    auto refs = asset_reference_findings({computed, listed, named, found}, o);
    EXPECT_EQ(lines(refs),
              "1:2 asset-ref-not-literal: asset reference must be a static identity literal — a "
              "computed value can't be statically pinned, so content using it can't be "
              "published\n"
              "2:1 asset-list-not-literal: asset.list needs a static category string literal so "
              "the enumeration is recorded as a content dependency and travels with published "
              "content — an omitted or computed category enumerates every asset and can't be "
              "pinned for publish\n"
              "3:4 asset-unresolved: asset reference \"nowhere\" could not be resolved\n");
    EXPECT_EQ(refs[0].end_col, 5u);

    // Through the checker: a parameter typed AssetRef records the call's argument.
    AnalysisContext context;
    context.assets = o;
    context.decls.push_back({"AssetRef", "any", 1});
    auto through = analyze_file(context, "",
                                "local function load(ref: AssetRef) end\nload(\"nowhere\")\n"
                                "load(\"door.mesh\")\nload(\"a\" .. 1)\n");
    std::string codes;
    for (const Diagnostic& d : through)
        codes += std::to_string(d.line) + " " + d.code.value_or("") + "\n";
    EXPECT_EQ(codes, "2 asset-unresolved\n4 asset-ref-not-literal\n");
}

}  // namespace
}  // namespace vorn::lsp
