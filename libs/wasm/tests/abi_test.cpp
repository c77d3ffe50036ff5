// The canonical ABI through a component written for it: values go in and come back, or reach
// the host from guest memory and back into it.

#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

struct AbiComponent {
    Store store;
    Linker linker;
    Result<ComponentInstance*, LinkError> instance = LinkError{"not loaded"};

    AbiComponent() {
        auto entry = CType::record({{"name", CType::prim(CKind::String)},
                                    {"score", CType::option(CType::prim(CKind::F64))}});
        auto get = CType::func({{"n", CType::prim(CKind::U32)}}, CType::list(entry));
        EXPECT_TRUE(
            linker
                .define_func("test:abi/host", "get-entries", get,
                             [](std::vector<Val>& args) -> Result<std::vector<Val>> {
                                 Val list = Val::list({});
                                 for (uint32_t i = 0; i < args[0].num; i++) {
                                     Val score = i % 2 ? Val::none() : Val::some(Val::f64(i * 1.5));
                                     list.items.push_back(Val::record(
                                         {Val::string("entry-" + std::to_string(i)), score}));
                                 }
                                 return std::vector<Val>{list};
                             })
                .ok());
        auto component = compile_component(fixture("component/abi.wasm"));
        if (!component) {
            instance = LinkError{component.error()};
            return;
        }
        instance = instantiate(store, linker, **component);
    }
    Result<std::vector<Val>> run(const char* name, std::vector<Val> args) {
        auto f = exported_func(**instance, "", name);
        if (!f) return vorn::make_error(f.error().text());
        return call(**f, std::move(args));
    }
};

#define REQUIRE_COMPONENT_TOOLS() \
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed"

TEST(CanonicalAbi, ValuesRoundTripThroughGuestCode) {
    REQUIRE_COMPONENT_TOOLS();
    AbiComponent c;
    ASSERT_TRUE(c.instance.ok()) << c.instance.error().text();

    auto fe = c.run("flags-and-enum", {Val{CKind::Flags, 0b101}, Val::enum_(2)});
    ASSERT_TRUE(fe.ok()) << fe.error();
    EXPECT_EQ((*fe)[0], (Val{CKind::Tuple, 0, 0, {}, {Val{CKind::U8, 5}, Val{CKind::U8, 2}}}));

    // every case of a variant whose payloads join into one i64
    const Val cases[] = {
        Val{CKind::Variant, 0, 0, {}, {Val::s32(-7)}},
        Val{CKind::Variant, 1, 0, {}, {Val::f32(2.5f)}},
        Val{CKind::Variant, 2, 0, {}, {Val{CKind::S64, static_cast<uint64_t>(-1234567890123ll)}}},
        Val{CKind::Variant, 3, 0, {}, {Val::f64(-0.125)}},
        Val{CKind::Variant, 4},
    };
    for (const Val& v : cases) {
        auto r = c.run("variant-join", {v});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)[0], v) << "case " << v.num;
    }

    std::vector<Val> many;
    uint64_t sum = 0;
    for (uint32_t i = 1; i <= 17; i++)
        many.push_back(Val::u32(i * 1000003u)), sum += i * 1000003u;
    auto m = c.run("many-params", many);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ((*m)[0], Val::u64(sum));

    for (const char* text :
         {"", "plain", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xbf\xc3\xa9"}) {
        for (const char* f : {"echo-utf16", "echo-latin1"}) {
            auto r = c.run(f, {Val::string(text)});
            ASSERT_TRUE(r.ok()) << f << ": " << r.error();
            EXPECT_EQ((*r)[0].str, text) << f;
        }
    }
}

TEST(CanonicalAbi, HostResultsAreWrittenIntoGuestMemory) {
    REQUIRE_COMPONENT_TOOLS();
    AbiComponent c;
    ASSERT_TRUE(c.instance.ok()) << c.instance.error().text();
    auto n = c.run("call-host", {Val::u32(3)});
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ((*n)[0], Val::u32(3));
    auto name = c.run("first-name", {});
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ((*name)[0], Val::string("entry-0"));
    auto score = c.run("first-score", {});
    ASSERT_TRUE(score.ok()) << score.error();
    EXPECT_EQ((*score)[0], Val::some(Val::f64(0.0)));
}

TEST(CanonicalAbi, ValuesOfTheWrongShapeAreRefused) {
    REQUIRE_COMPONENT_TOOLS();
    AbiComponent c;
    ASSERT_TRUE(c.instance.ok()) << c.instance.error().text();
    auto wrong_kind = c.run("call-host", {Val::string("3")});
    ASSERT_FALSE(wrong_kind.ok());
    EXPECT_NE(wrong_kind.error().find("wrong kind"), std::string::npos) << wrong_kind.error();
    auto wrong_count = c.run("call-host", {});
    ASSERT_FALSE(wrong_count.ok());
    EXPECT_EQ(wrong_count.error(), "expected 1 arguments, got 0");
    auto ch = c.run("echo-char", {Val{CKind::Char, 0x1f600}});
    ASSERT_TRUE(ch.ok()) << ch.error();
    EXPECT_EQ((*ch)[0], (Val{CKind::Char, 0x1f600}));
    auto surrogate = c.run("echo-char", {Val{CKind::Char, 0xd800}});
    ASSERT_FALSE(surrogate.ok());
    EXPECT_EQ(surrogate.error(), "canonical ABI: invalid char");
    auto bad_case = c.run("variant-join", {Val{CKind::Variant, 9}});
    ASSERT_FALSE(bad_case.ok());
    EXPECT_EQ(bad_case.error(), "canonical ABI: invalid variant case");
}

TEST(CanonicalAbi, LiftsWhoseCoreFunctionsDoNotFitAreRefused) {
    REQUIRE_COMPONENT_TOOLS();
    const std::pair<const char*, const char*> cases[] = {
        {"invalid_lift",
         "canon lift: the core function has type (i32) -> () where (i32, i32) -> () is expected"},
        {"invalid_realloc",
         "canonical option realloc must have type (i32, i32, i32, i32) -> (i32), not () -> (i32)"},
    };
    for (auto [name, error] : cases) {
        auto component = compile_component(fixture(std::string("component/") + name + ".wasm"));
        ASSERT_TRUE(component.ok()) << name << ": " << component.error();
        Store store;
        auto r = instantiate(store, Linker{}, **component);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().text(), error) << name;
    }
}

TEST(CanonicalAbi, AComponentCallThatNeverReturnsIsInterrupted) {
    REQUIRE_COMPONENT_TOOLS();
    AbiComponent c;
    ASSERT_TRUE(c.instance.ok()) << c.instance.error().text();
    std::thread stopper([&] { c.store.interrupt_flag() = true; });
    auto r = c.run("spin", {});
    stopper.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "interrupted");
    // the interrupted instance takes no further call
    auto n = c.run("call-host", {Val::u32(1)});
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), "cannot enter the component instance: it trapped earlier (interrupted)");
}

}  // namespace
}  // namespace wasm::test
