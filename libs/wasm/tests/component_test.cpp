// Components built by the toolchain's tools: linking against host functions with the checks
// and texts the plugin host relies on, calls through canon lift and lower, and export lookup.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

// The host's view of the plugin interface, handed to define_func and exported_func to be checked
// against the types in the component. Default initializers run in declaration order, so a type has
// to stand below the ones it is built from: string and log_level come before log, call_request
// before call.
struct PluginTypes {
    CTypeRef string = CType::prim(CKind::String);
    // The order of the names is part of the type. A level reaches the host as its index, so debug
    // is 1 and info is 2, the numbers the tests expect in Plugin::logged.
    CTypeRef log_level = CType::enum_({"trace", "debug", "info", "warn", "error"});
    // The nullptr stands for no result, which is why the handler in Plugin returns an empty
    // vector.
    CTypeRef log = CType::func({{"level", log_level}, {"message", string}}, nullptr);
    CTypeRef call_request =
        CType::record({{"namespace", string}, {"method", string}, {"args-json", string}});
    CTypeRef call_response =
        CType::record({{"value-json", string}, {"error", CType::option(string)}});
    CTypeRef call = CType::func({{"request", call_request}}, call_response);
    CTypeRef tick_result = CType::record(
        {{"events",
          CType::list(CType::record(
              {{"namespace", string}, {"event-type", string}, {"payload-json", string}}))}});
};

// One plugin instance with the store and linker it was built from. The log handler held by the
// linker captures this, so a Plugin must stay where it was constructed and must not be copied or
// moved.
struct Plugin {
    PluginTypes types;
    Store store;
    Linker linker;
    // The level index and text of each log call, in the order the guest made them.
    std::vector<std::pair<uint64_t, std::string>> logged;
    // A raw pointer that this struct does not free. It holds an error until linking succeeds, so a
    // test has to assert ok() before it uses func(), which dereferences it without a check.
    Result<ComponentInstance*, LinkError> instance = LinkError{"not loaded"};

    // A constructor cannot return a failure, so the outcome is left in instance for the test to
    // examine. Some tests want it to fail.
    explicit Plugin(const char* fixture_name, bool define_log = true) {
        // a types-only interface: the host defines it empty
        EXPECT_TRUE(linker.define_instance("vorn:plugin/types@0.1.0").ok());
        // Both branches define the log instance. Without define_log it is there but empty, so
        // linking fails on the function inside it and not on an unknown instance name.
        if (define_log) {
            auto r = linker.define_func("vorn:plugin/vorn-log@0.1.0", "log", types.log,
                                        [this](std::vector<Val>& args) -> Result<std::vector<Val>> {
                                            // The arguments come in the order of types.log: the
                                            // enum's index in num, then the message in str.
                                            logged.emplace_back(args[0].num, args[1].str);
                                            return std::vector<Val>{};
                                        });
            EXPECT_TRUE(r.ok());
        } else {
            EXPECT_TRUE(linker.define_instance("vorn:plugin/vorn-log@0.1.0").ok());
        }
        auto bytes = fixture(std::string("component/") + fixture_name + ".wasm");
        auto component = compile_component(bytes);
        // Leaves before component is dereferenced. The prefix tells a compile failure from a link
        // failure in the test output.
        if (!component) {
            instance = LinkError{"compile: " + component.error()};
            return;
        }
        instance = instantiate(store, linker, **component);
    }
    // Looks the export up by name without giving an expected type, so a wrong signature is not
    // noticed here. It uses EXPECT because the fatal ASSERT macros only work in functions that
    // return void.
    ComponentFunc* func(const char* name) {
        auto f = exported_func(**instance, "vorn:plugin/plugin@0.1.0", name);
        EXPECT_TRUE(f.ok()) << f.error().text();
        return f.ok() ? *f : nullptr;
    }
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in the test body,
// ahead of the first fixture that is loaded.
#define REQUIRE_COMPONENT_TOOLS() \
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed"

// Takes one instance from manifest to a trap. The order of the calls matters: the log entries add
// up, and nothing can be called after the trap.
TEST(Components, APluginLinksAndAnswersItsCalls) {
    REQUIRE_COMPONENT_TOOLS();
    Plugin p("plugin");
    ASSERT_TRUE(p.instance.ok()) << p.instance.error().text();

    auto manifest = call(*p.func("manifest"), {});
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    // A call gives a vector of results. The record is its only element here, and its fields are
    // reached by position, not by name.
    const Val& m = (*manifest)[0];
    ASSERT_EQ(m.items.size(), 4u);
    EXPECT_EQ(m.items[0].str, "echo");
    EXPECT_EQ(m.items[1].str, "1.0.0");
    EXPECT_EQ(m.items[2].str, "a test plugin");
    ASSERT_EQ(m.items[3].items.size(), 1u);
    EXPECT_EQ(m.items[3].items[0].str, "ns");

    auto init = call(*p.func("init"), {Val::string("{}")});
    ASSERT_TRUE(init.ok()) << init.error();
    EXPECT_EQ((*init)[0], Val::ok());
    ASSERT_EQ(p.logged.size(), 1u);
    // Level 2 is info, and the text is the config string that was passed to init.
    EXPECT_EQ(p.logged[0], (std::pair<uint64_t, std::string>{2, "{}"}));

    ComponentFunc* c = p.func("call");
    // Repeats the call on the same instance, to show that one call leaves it ready for the next.
    // The text holds a character that takes two bytes in UTF-8, so a length counted in characters
    // would cut it short.
    for (int round = 0; round < 3; round++) {
        auto r = call(*c, {Val::record({Val::string("ns"), Val::string("echo"),
                                        Val::string("[1, \"zwei\", \"drei \xc3\xa9\"]")})});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)[0],
                  Val::record({Val::string("[1, \"zwei\", \"drei \xc3\xa9\"]"), Val::none()}));
    }
    // An error the plugin reports is ordinary data: the call itself succeeds and the response's
    // error field is filled. With an empty method, this guest puts the namespace there.
    auto failing =
        call(*c, {Val::record({Val::string("the-ns"), Val::string(""), Val::string("")})});
    ASSERT_TRUE(failing.ok()) << failing.error();
    EXPECT_EQ((*failing)[0], Val::record({Val::string(""), Val::some(Val::string("the-ns"))}));
    EXPECT_EQ(p.logged.back(), (std::pair<uint64_t, std::string>{1, ""}));

    auto tick = call(*p.func("tick"), {Val::f32(0.016f)});
    ASSERT_TRUE(tick.ok()) << tick.error();
    EXPECT_EQ((*tick)[0], Val::record({Val::list({})}));
    EXPECT_TRUE(call(*p.func("shutdown"), {}).ok());
    // A negative time makes this guest trap. Unlike the reported error above, that fails the call
    // itself, and the error is the bare trap text.
    auto trapped = call(*p.func("tick"), {Val::f32(-1.0f)});
    ASSERT_FALSE(trapped.ok());
    EXPECT_EQ(trapped.error(), "unreachable");
    // the trap may have left the guest's state half changed: no further call
    auto after = call(*p.func("shutdown"), {});
    // The same function succeeded just before the trap, so the refusal comes from the state of the
    // instance and not from shutdown.
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(),
              "cannot enter the component instance: it trapped earlier (unreachable)");
}

TEST(Components, APluginWrittenInCLinksAndAnswers) {
    REQUIRE_COMPONENT_TOOLS();
    Plugin p("plugin_c");
    ASSERT_TRUE(p.instance.ok()) << p.instance.error().text();
    auto manifest = call(*p.func("manifest"), {});
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ((*manifest)[0], Val::record({Val::string("c-plugin"), Val::string("0.2.0"),
                                           Val::string("written in C"),
                                           Val::list({Val::string("c"), Val::string("math")})}));
    auto init = call(*p.func("init"), {Val::string("{}")});
    ASSERT_TRUE(init.ok()) << init.error();
    EXPECT_EQ((*init)[0], Val::ok());
    // The refusal is the error case of init's own result, so call still succeeds and the instance
    // stays usable for the loop below.
    auto refused = call(*p.func("init"), {Val::string("{\"a\":1}")});
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ((*refused)[0], Val::error(Val::string("config must be {}")));
    // many calls: each allocates its answer, and post-return gives the memory back
    for (int i = 0; i < 6000; i++) {  // more than its heap holds without post-return
        // The argument differs in each round, so an answer left over from an earlier one would
        // show: round 7 sends [7] and must get {"echo":[7]}.
        std::string args = "[" + std::to_string(i) + "]";
        auto r = call(*p.func("call"),
                      {Val::record({Val::string("math"), Val::string("add"), Val::string(args)})});
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ((*r)[0], Val::record({Val::string("{\"echo\":" + args + "}"), Val::none()}));
    }
    // Both init calls log one entry, the refused one too, and each round adds one more: 6002 in
    // all.
    EXPECT_EQ(p.logged.size(), 2u + 6000u);
    EXPECT_EQ(p.logged.back(), (std::pair<uint64_t, std::string>{1, "add"}));
}

// Links one compiled component against three linkers in turn: an empty one, one with a wrong
// result type, and a fitting one. The two failures must leave the store fit for the third attempt.
TEST(Components, TopLevelFunctionsAreImportedFromTheUnnamedInstance) {
    REQUIRE_COMPONENT_TOOLS();
    auto component = compile_component(fixture("component/toplevel.wasm"));
    ASSERT_TRUE(component.ok()) << component.error();
    auto u32 = CType::prim(CKind::U32);
    // Also registered below under a U64 result. It never runs there, because the type check
    // refuses the link first.
    auto doubler = [](std::vector<Val>& args) -> Result<std::vector<Val>> {
        return std::vector<Val>{Val::u32(static_cast<uint32_t>(args[0].num * 2))};
    };
    Store store;
    Linker empty;
    auto missing = instantiate(store, empty, **component);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(),
              "component imports function `double`, but a matching implementation was not found "
              "in the linker: function implementation is missing");
    Linker wrong;
    // Only the result differs from the type that links below, so the cause has to name the results
    // and not the parameters.
    ASSERT_TRUE(
        wrong.define_func("", "double", CType::func({{"x", u32}}, CType::prim(CKind::U64)), doubler)
            .ok());
    auto mismatch = instantiate(store, wrong, **component);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().cause, "type mismatch with results");
    Linker linker;
    ASSERT_TRUE(linker.define_func("", "double", CType::func({{"x", u32}}, u32), doubler).ok());
    auto inst = instantiate(store, linker, **component);
    ASSERT_TRUE(inst.ok()) << inst.error().text();
    // An empty instance name means the functions the component exports at its top level.
    auto f = exported_func(**inst, "", "quadruple");
    ASSERT_TRUE(f.ok()) << f.error().text();
    auto r = call(**f, {Val::u32(5)});
    ASSERT_TRUE(r.ok()) << r.error();
    // The host function only multiplies by 2, so 5 needs a second doubling to become 20.
    EXPECT_EQ((*r)[0], Val::u32(20));
}

TEST(Components, MismatchedImportsAreRefusedWithTheLinkerTexts) {
    REQUIRE_COMPONENT_TOOLS();
    // The message is the same in all cases, since each fails in the same imported instance. What
    // went wrong is told by the cause alone.
    const std::string message =
        "component imports instance `vorn:plugin/vorn-log@0.1.0`, but a matching implementation "
        "was not found in the linker";
    struct Case {
        const char* fixture;
        bool define_log;
        const char* cause;
    } cases[] = {
        {"plugin_log_async", true, "type mismatch with async"},
        {"plugin_enum_reordered", true, "type mismatch with parameters"},
        {"plugin", false, "function implementation is missing"},
    };
    for (const auto& c : cases) {
        // A new Plugin for each case, because a linker refuses to define the same function twice.
        Plugin p(c.fixture, c.define_log);
        ASSERT_FALSE(p.instance.ok()) << c.fixture;
        EXPECT_EQ(p.instance.error().message, message) << c.fixture;
        EXPECT_EQ(p.instance.error().cause, c.cause) << c.fixture;
    }
}

// A plugin without tick still links: what the host expects of the exports is only checked when it
// looks them up.
TEST(Components, ExportLookupNamesWhatIsMissing) {
    REQUIRE_COMPONENT_TOOLS();
    Plugin p("plugin_no_tick");
    ASSERT_TRUE(p.instance.ok()) << p.instance.error().text();
    auto tick = exported_func(**p.instance, "vorn:plugin/plugin@0.1.0", "tick");
    ASSERT_FALSE(tick.ok());
    EXPECT_EQ(tick.error().message,
              "instance export `vorn:plugin/plugin@0.1.0` does not have export `tick`");
    // The instance name is resolved first, so the message speaks of the instance and does not
    // mention tick.
    auto other = exported_func(**p.instance, "vorn:plugin/other@0.1.0", "tick");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().message, "no exported instance named `vorn:plugin/other@0.1.0`");

    PluginTypes t;
    // Each wrong type changes one side only, parameters or result, so that each cause can be tied
    // to one difference.
    auto wrong_params = CType::func({{"request", t.string}}, t.call_response);
    auto wrong_results = CType::func({{"request", t.call_request}}, t.string);
    // Passing a type makes the lookup compare signatures as well as names. Leaving it out, as
    // Plugin::func does, skips that comparison.
    auto good = exported_func(**p.instance, "vorn:plugin/plugin@0.1.0", "call", t.call.get());
    EXPECT_TRUE(good.ok());
    for (auto [type, cause] : {std::pair{wrong_params, "type mismatch with parameters"},
                               std::pair{wrong_results, "type mismatch with results"}}) {
        auto r = exported_func(**p.instance, "vorn:plugin/plugin@0.1.0", "call", type.get());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "failed to convert function to given type");
        EXPECT_EQ(r.error().cause, cause);
    }
}

// A component importing a component: the linker's component is instantiated by the importer
// and must export what the imported type names, with the same types.
TEST(Components, AnImportedComponentIsInstantiatedByItsImporter) {
    REQUIRE_COMPONENT_TOOLS();
    auto importer = compile_component(fixture("component/component_import.wasm"));
    ASSERT_TRUE(importer.ok()) << importer.error();
    const std::string missing =
        "component imports component `test:comp/adder`, but a matching implementation was not "
        "found in the linker";
    // A null cause means the link must succeed. An empty string is different: the link must fail,
    // with no cause given.
    struct Case {
        const char* given;  // the fixture the linker holds, none for nothing
        const char* name;   // under that name
        const char* cause;  // none: links and adds
    };
    for (const Case& c : {Case{"adder", "test:comp/adder", nullptr},
                          Case{"adder_wide", "test:comp/adder", "type mismatch with export `add`"},
                          Case{"async", "test:comp/adder", "export `add` is missing"},
                          Case{nullptr, nullptr, ""}}) {
        // Each case starts with an empty linker, since three of them define the same component
        // name.
        Store store;
        Linker linker;
        if (c.given) {
            auto given = compile_component(fixture(std::string("component/") + c.given + ".wasm"));
            ASSERT_TRUE(given.ok()) << given.error();
            ASSERT_TRUE(linker.define_component(c.name, *given).ok());
        }
        auto inst = instantiate(store, linker, **importer);
        // Tests the pointer, not the text, so the last case with its empty cause still takes this
        // branch.
        if (c.cause) {
            ASSERT_FALSE(inst.ok()) << (c.given ? c.given : "nothing");
            EXPECT_EQ(inst.error().message, missing);
            EXPECT_EQ(inst.error().cause, c.cause);
            continue;
        }
        ASSERT_TRUE(inst.ok()) << inst.error().text();
        auto add = exported_func(**inst, "", "add");
        ASSERT_TRUE(add.ok()) << add.error().text();
        auto r = call(**add, {Val::u32(40), Val::u32(2)});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)[0], Val::u32(42));
    }

    Linker twice;
    auto adder = compile_component(fixture("component/adder.wasm"));
    ASSERT_TRUE(adder.ok()) << adder.error();
    EXPECT_TRUE(twice.define_component("test:comp/adder@1.0.0", *adder).ok());
    // The same name and version cannot be defined a second time, even with the same component.
    EXPECT_FALSE(twice.define_component("test:comp/adder@1.0.0", *adder).ok());
    // The request is for a newer version than the one defined. The same major number is enough for
    // a match.
    EXPECT_EQ(twice.find_component("test:comp/adder@1.2.0"), *adder);  // semver-compatible

    // an imported component's own imports come from its importer
    auto importer_args = compile_component(fixture("component/component_import_args.wasm"));
    auto based = compile_component(fixture("component/based_adder.wasm"));
    ASSERT_TRUE(importer_args.ok()) << importer_args.error();
    ASSERT_TRUE(based.ok()) << based.error();
    Store store;
    Linker linker;
    ASSERT_TRUE(linker.define_component("test:comp/based-adder", *based).ok());
    // The function is defined at the linker's top level, where the importer finds it, and not
    // under the name of the component that uses it.
    ASSERT_TRUE(linker
                    .define_func("", "base", CType::func({}, CType::prim(CKind::U32)),
                                 [](std::vector<Val>&) -> Result<std::vector<Val>> {
                                     return std::vector<Val>{Val::u32(100)};
                                 })
                    .ok());
    auto inst = instantiate(store, linker, **importer_args);
    ASSERT_TRUE(inst.ok()) << inst.error().text();
    auto add = exported_func(**inst, "", "add");
    ASSERT_TRUE(add.ok()) << add.error().text();
    auto r = call(**add, {Val::u32(2), Val::u32(3)});
    ASSERT_TRUE(r.ok()) << r.error();
    // 2 + 3 + 100: the 100 shows that the host's base function was reached through the importer.
    EXPECT_EQ((*r)[0], Val::u32(105));
}

// Start functions and component values, which the toolchains here neither emit nor accept,
// are refused when the component is read, with what is missing.
TEST(Components, StartFunctionsAndValuesAreRefused) {
    REQUIRE_COMPONENT_TOOLS();
    for (auto [name, error] : {std::pair{"start", "component start functions are not supported"},
                               std::pair{"value", "value imports are not supported"}}) {
        auto c = compile_component(fixture(std::string("component/") + name + ".wasm"));
        ASSERT_FALSE(c.ok()) << name;
        // Looks for the text anywhere in the error, so the reader may put more around it.
        EXPECT_NE(c.error().find(error), std::string::npos) << c.error();
    }
}

TEST(Linker, TypesAreComparedByStructure) {
    auto u8 = CType::prim(CKind::U8), u16 = CType::prim(CKind::U16), u32 = CType::prim(CKind::U32);
    // The types it is compared with are built separately, so comparing pointers would not pass the
    // first case.
    auto output_config = CType::record({{"sample-rate", u32}, {"channels", u8}});
    struct Case {
        const char* what;
        CTypeRef other;
        bool same;
    } cases[] = {
        {"the same record built again", CType::record({{"sample-rate", u32}, {"channels", u8}}),
         true},
        {"channels: u16", CType::record({{"sample-rate", u32}, {"channels", u16}}), false},
        {"fields reordered", CType::record({{"channels", u8}, {"sample-rate", u32}}), false},
        {"a field renamed", CType::record({{"rate", u32}, {"channels", u8}}), false},
        {"a field more", CType::record({{"sample-rate", u32}, {"channels", u8}, {"x", u8}}), false},
        {"a tuple of the same types", CType::tuple({u32, u8}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_type(*output_config, *c.other), c.same) << c.what;

    auto level = CType::enum_({"trace", "debug", "info"});
    EXPECT_TRUE(same_type(*level, *CType::enum_({"trace", "debug", "info"})));
    // The same names in another order make another type, because the values are indices: trace
    // would turn from 0 into 1.
    EXPECT_FALSE(same_type(*level, *CType::enum_({"debug", "trace", "info"})));
    auto result = CType::result(nullptr, CType::prim(CKind::String));
    EXPECT_TRUE(same_type(*result, *CType::result(nullptr, CType::prim(CKind::String))));
    // The error types agree. A success case without a value still differs from one that carries a
    // u8.
    EXPECT_FALSE(same_type(*result, *CType::result(u8, CType::prim(CKind::String))));
    // parameter names do not count, their types and the async flag do
    auto f = CType::func({{"a", u32}}, u8);
    EXPECT_TRUE(same_type(*f, *CType::func({{"b", u32}}, u8)));
    EXPECT_FALSE(same_type(*f, *CType::func({{"a", u32}}, u8, true)));
    EXPECT_FALSE(same_type(*f, *CType::func({{"a", u32}}, nullptr)));
}

TEST(Linker, InstancesAreFoundBySemverCompatibleVersions) {
    Linker linker;
    // The newer version is defined first, so a lookup that simply took the latest definition would
    // find 0.2.3 and fail the check below.
    ASSERT_TRUE(linker.define_instance("wasi:io/streams@0.2.6").ok());
    ASSERT_TRUE(linker.define_instance("wasi:io/streams@0.2.3").ok());
    ASSERT_TRUE(linker.define_instance("vorn:plugin/types@1.4.0").ok());
    EXPECT_EQ(linker.find_instance("wasi:io/streams@0.2.12"),
              linker.find_instance("wasi:io/streams@0.2.6"));
    // Older than both definitions and still served, as all three share 0.2.
    EXPECT_NE(linker.find_instance("wasi:io/streams@0.2.0"), nullptr);
    // Below 1.0 a change of the minor number breaks compatibility. From 1.0 on only the major
    // number does, so 1.4.0 serves 1.0.1 below but not 2.0.0.
    EXPECT_EQ(linker.find_instance("wasi:io/streams@0.3.0"), nullptr);
    // The version would fit, but the interface name has to match exactly.
    EXPECT_EQ(linker.find_instance("wasi:io/poll@0.2.6"), nullptr);
    EXPECT_NE(linker.find_instance("vorn:plugin/types@1.0.1"), nullptr);
    EXPECT_EQ(linker.find_instance("vorn:plugin/types@2.0.0"), nullptr);
    auto fn = CType::func({}, nullptr);
    auto noop = [](std::vector<Val>&) -> Result<std::vector<Val>> { return std::vector<Val>{}; };
    // No define_instance is needed beforehand: define_func succeeds for an instance name the
    // linker has not seen yet.
    EXPECT_TRUE(linker.define_func("a:b/c@0.1.0", "f", fn, noop).ok());
    auto twice = linker.define_func("a:b/c@0.1.0", "f", fn, noop);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error(), "import of `f` in instance `a:b/c@0.1.0` is defined twice");
}

}  // namespace
}  // namespace wasm::test
