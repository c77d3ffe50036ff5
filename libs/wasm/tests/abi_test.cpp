// The canonical ABI through a component written for it: values go in and come back, or reach
// the host from guest memory and back into it.

#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

// A component fixture instantiated against the test's linker.
struct LinkedComponent {
    // Holds what one test needs to call a guest. A derived constructor fills the linker first and
    // then calls load, and the test checks the instance before it calls run.
    Store store;
    Linker linker;
    // Starts as an error, so a fixture that was never loaded fails the same instance.ok() check as
    // one that did not link.
    Result<ComponentInstance*, LinkError> instance = LinkError{"not loaded"};

    // Compiles the named fixture and instantiates it with whatever the linker holds at that
    // moment. A compile failure is stored as a LinkError, so tests have one place to look for both
    // kinds of failure.
    void load(const std::string& name) {
        auto component = compile_component(fixture("component/" + name + ".wasm"));
        if (!component) {
            instance = LinkError{component.error()};
            return;
        }
        instance = instantiate(store, linker, **component);
    }
    // Dereferences the instance unchecked, so the caller must have asserted instance.ok(). A
    // failed lookup is reduced to its text, which lets a missing export and a failed call reach
    // the test as the same kind of string error.
    Result<std::vector<Val>> run(const char* name, std::vector<Val> args) {
        auto f = exported_func(**instance, "", name);
        if (!f) return vorn::make_error(f.error().text());
        return call(**f, std::move(args));
    }
};

// Supplies the host function get-entries, whose list of records with a string and an optional
// number has to be built in guest memory when the guest calls it.
struct AbiComponent : LinkedComponent {
    AbiComponent() {
        auto entry = CType::record({{"name", CType::prim(CKind::String)},
                                    {"score", CType::option(CType::prim(CKind::F64))}});
        auto get = CType::func({{"n", CType::prim(CKind::U32)}}, CType::list(entry));
        // EXPECT rather than ASSERT, because a fatal assertion returns from the enclosing function
        // in a way a constructor does not allow.
        EXPECT_TRUE(
            linker
                .define_func("test:abi/host", "get-entries", get,
                             [](std::vector<Val>& args) -> Result<std::vector<Val>> {
                                 Val list = Val::list({});
                                 for (uint32_t i = 0; i < args[0].num; i++) {
                                     // Even entries carry a score and odd ones none, so both forms
                                     // of the option occur: n = 3 gives some(0.0), none,
                                     // some(3.0).
                                     Val score = i % 2 ? Val::none() : Val::some(Val::f64(i * 1.5));
                                     list.items.push_back(Val::record(
                                         {Val::string("entry-" + std::to_string(i)), score}));
                                 }
                                 return std::vector<Val>{list};
                             })
                .ok());
        // Comes last because instantiation resolves the guest's imports against what the linker
        // already defines.
        load("abi");
    }
};

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test body,
// ahead of any fixture that loads a component.
#define REQUIRE_COMPONENT_TOOLS() \
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed"

TEST(CanonicalAbi, ValuesRoundTripThroughGuestCode) {
    REQUIRE_COMPONENT_TOOLS();
    AbiComponent c;
    ASSERT_TRUE(c.instance.ok()) << c.instance.error().text();

    // The flags 0b101 and the enum case 2 come back as plain numbers, 5 and 2, which shows the
    // bits and the case index the guest saw.
    auto fe = c.run("flags-and-enum", {Val{CKind::Flags, 0b101}, Val::enum_(2)});
    ASSERT_TRUE(fe.ok()) << fe.error();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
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
        // The whole value is compared, so the case number and the bits of the payload must both
        // survive the shared i64. Case 4 has no payload at all.
        auto r = c.run("variant-join", {v});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)[0], v) << "case " << v.num;
    }

    // Seventeen parameters are one more than the sixteen flat ones the canonical ABI allows, so
    // they travel through guest memory instead of as core arguments.
    std::vector<Val> many;
    // Adds up to 153 * 1000003 = 153000459. Each argument is a different multiple, so one that is
    // lost or read twice changes the sum.
    uint64_t sum = 0;
    for (uint32_t i = 1; i <= 17; i++)
        many.push_back(Val::u32(i * 1000003u)), sum += i * 1000003u;
    auto m = c.run("many-params", many);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ((*m)[0], Val::u64(sum));

    // The texts cover an empty string, plain ASCII, a mix reaching beyond Latin-1 with a character
    // that needs a UTF-16 surrogate pair, and two non-ASCII characters that still fit Latin-1.
    // Both exports must return each of them unchanged as UTF-8.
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
    // Entry 0 has the score 0 * 1.5, so the answer must be some(0.0); a zero payload must not be
    // mistaken for none.
    EXPECT_EQ((*score)[0], Val::some(Val::f64(0.0)));
}

TEST(CanonicalAbi, ValuesOfTheWrongShapeAreRefused) {
    REQUIRE_COMPONENT_TOOLS();
    AbiComponent c;
    ASSERT_TRUE(c.instance.ok()) << c.instance.error().text();
    // This refusal and the next leave the instance usable: the echo-char call after them succeeds
    // on the same component.
    auto wrong_kind = c.run("call-host", {Val::string("3")});
    ASSERT_FALSE(wrong_kind.ok());
    EXPECT_NE(wrong_kind.error().find("wrong kind"), std::string::npos) << wrong_kind.error();
    auto wrong_count = c.run("call-host", {});
    ASSERT_FALSE(wrong_count.ok());
    EXPECT_EQ(wrong_count.error(), "expected 1 arguments, got 0");
    auto ch = c.run("echo-char", {Val{CKind::Char, 0x1f600}});
    ASSERT_TRUE(ch.ok()) << ch.error();
    EXPECT_EQ((*ch)[0], (Val{CKind::Char, 0x1f600}));
    // 0xd800 is the first surrogate code point. Surrogates are not Unicode scalar values, so it is
    // no valid char, while 0x1f600 above is one.
    auto surrogate = c.run("echo-char", {Val{CKind::Char, 0xd800}});
    ASSERT_FALSE(surrogate.ok());
    EXPECT_EQ(surrogate.error(), "canonical ABI: invalid char");
    // The variant's cases run from 0 to 4, so 9 names none. The error is about the case itself, so
    // the refused char before it did not shut the instance either.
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
        // Compiling has to succeed here, since the mismatched signature is only reported by
        // instantiate.
        ASSERT_TRUE(component.ok()) << name << ": " << component.error();
        Store store;
        auto r = instantiate(store, Linker{}, **component);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().text(), error) << name;
    }
}

// A host resource `ticket` (its number is ten times what `make` was asked for) and a callback
// the host runs in the middle of `counter-get`, for the resources fixture.
struct ResourceComponent : LinkedComponent {
    // The numbers of the tickets whose destructor ran, in order; tests compare the whole list, so
    // a missing or doubled drop shows.
    std::vector<uint32_t> tickets_dropped;
    // A callable that does nothing rather than an empty std::function, which would throw when the
    // host function calls it.
    std::function<void()> during = [] {};

    ResourceComponent() {
        // The callbacks capture this, so the object has to stay where it was constructed.
        auto ticket = linker.define_resource(
            "test:res/host", "ticket", [this](uint32_t rep) { tickets_dropped.push_back(rep); });
        EXPECT_TRUE(ticket.ok()) << ticket.error();
        // Builds own and borrow types around the one resource defined above, so that all the
        // signatures below speak of the same ticket type.
        auto handle = [&](CKind kind) {
            CType t{kind};
            t.elem = *ticket;
            return std::make_shared<const CType>(std::move(t));
        };
        auto u32 = CType::prim(CKind::U32);
        // Adapts handlers that cannot fail to the Result-returning signature the linker takes.
        auto fn = [](std::function<std::vector<Val>(std::vector<Val>&)> f) {
            return [f](std::vector<Val>& args) -> Result<std::vector<Val>> { return f(args); };
        };
        EXPECT_TRUE(linker
                        .define_func("test:res/host", "make",
                                     CType::func({{"n", u32}}, handle(CKind::Own)), fn([](auto& a) {
                                         // The number put into the handle is what the destructor
                                         // gets back: make(7) returns 70, and dropping that ticket
                                         // records 70.
                                         return std::vector<Val>{Val{CKind::Own, a[0].num * 10}};
                                     }))
                        .ok());
        EXPECT_TRUE(linker
                        .define_func("test:res/host", "number",
                                     CType::func({{"t", handle(CKind::Borrow)}}, u32),
                                     fn([](auto& a) {
                                         EXPECT_EQ(a[0].kind, CKind::Borrow);
                                         return std::vector<Val>{Val::u32(a[0].num)};
                                     }))
                        .ok());
        EXPECT_TRUE(
            linker
                .define_func("test:res/host", "during", CType::func({}, nullptr), fn([this](auto&) {
                                 // Reads the member at call time, so a test can replace the
                                 // callback after the component is loaded.
                                 during();
                                 return std::vector<Val>{};
                             }))
                .ok());
        // answers with the ticket's number on its second poll
        EXPECT_TRUE(
            linker
                .define_async_func(
                    "test:res/host", "hold", CType::func({{"t", handle(CKind::Borrow)}}, u32, true),
                    [](std::vector<Val>& args) -> Result<HostStarted> {
                        // The count sits behind a shared pointer so that copies of the poll
                        // function advance the same one: the first poll makes it 1 and stays
                        // pending, the second makes it 2 and answers.
                        auto polls = std::make_shared<int>(0);
                        // Copied out because args is only a reference, while the poll runs after
                        // this function has returned.
                        uint64_t n = args[0].num;
                        HostPoll poll = [polls, n]() -> std::optional<Result<std::vector<Val>>> {
                            if (++*polls < 2) return std::nullopt;
                            return Result<std::vector<Val>>(
                                std::vector<Val>{Val::u32(static_cast<uint32_t>(n))});
                        };
                        // No result yet, only a way to ask for it, which is what leaves the ticket
                        // borrowed while the guest goes on.
                        return HostStarted{std::nullopt, std::move(poll)};
                    })
                .ok());
        load("resources");
    }
};

// Borrowed host handles last for the call they were lent to: the guest drops them (without
// dropping the host's resource) before it returns, or the call traps; an owned one dropped by
// the guest goes back to the host, but not while a concurrent host call still borrows it.
TEST(CanonicalAbi, BorrowsOfHostResourcesEndWithTheCall) {
    REQUIRE_COMPONENT_TOOLS();
    struct Case {
        const char* func;
        std::vector<Val> args;
        const char* error;  // none: answers `answer`
        uint32_t answer;
        std::vector<uint32_t> dropped;  // host resources dropped by the call
    };
    const Val borrowed{CKind::Borrow, 70};
    // Rows that stop at the error text leave the list of drops empty, so they also demand that the
    // failed call dropped no host ticket.
    for (const Case& c : {
             Case{"peek", {borrowed}, nullptr, 70, {}},
             Case{
                 "peek-kept", {borrowed}, "borrow handles still remain at the end of the call (1)"},
             Case{"peek-dropped-twice", {borrowed}, "unknown handle index 1"},
             Case{"own-ticket", {}, nullptr, 70, {70}},
             Case{"drop-while-held",
                  {},
                  "resource handle 1 is still borrowed by a call in progress (1 borrow)",
                  0,
                  {}},
             Case{"drop-after-held", {}, nullptr, 70, {70}},
         }) {
        // A new component for each case, since a trap bars an instance from further calls and the
        // list of drops would carry over.
        ResourceComponent r;
        ASSERT_TRUE(r.instance.ok()) << r.instance.error().text();
        auto out = r.run(c.func, c.args);
        if (c.error) {
            ASSERT_FALSE(out.ok()) << c.func;
            EXPECT_EQ(out.error(), c.error) << c.func;
        } else {
            ASSERT_TRUE(out.ok()) << c.func << ": " << out.error();
            EXPECT_EQ((*out)[0], Val::u32(c.answer)) << c.func;
        }
        EXPECT_EQ(r.tickets_dropped, c.dropped) << c.func;
    }

    // the handle a finished call dropped is given out again, and a second call works alike
    ResourceComponent r;
    ASSERT_TRUE(r.instance.ok()) << r.instance.error().text();
    for (uint32_t n : {3u, 9u}) {
        auto out = r.run("peek", {Val{CKind::Borrow, n}});
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ((*out)[0], Val::u32(n));
    }
    EXPECT_TRUE(r.tickets_dropped.empty());
}

// A resource the component defines: the host owns what the constructor gave it, a method
// borrowing it sees the representation, the owner cannot drop it while it is lent, and the
// host's drop runs the guest's destructor once.
TEST(CanonicalAbi, ResourcesTheGuestDefinesAreOwnedAndLent) {
    REQUIRE_COMPONENT_TOOLS();
    ResourceComponent r;
    ASSERT_TRUE(r.instance.ok()) << r.instance.error().text();
    auto made = r.run("make-counter", {Val::u32(41)});
    ASSERT_TRUE(made.ok()) << made.error();
    const Val counter = (*made)[0];
    ASSERT_EQ(counter.kind, CKind::Own);

    // Stays empty if the callback never runs, in which case the comparison below fails instead of
    // passing unnoticed.
    std::optional<std::string> drop_while_lent;
    r.during = [&] {
        auto d = resource_drop(**r.instance, counter);
        drop_while_lent = d.ok() ? "dropped" : d.error();
    };
    // Lends the counter by passing the owned handle's number as a borrow; the host remains its
    // owner.
    auto got = r.run("counter-get", {Val{CKind::Borrow, counter.num}});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ((*got)[0], Val::u32(41));
    EXPECT_EQ(drop_while_lent, "resource handle " + std::to_string(counter.num) +
                                   " is still borrowed by a call in progress (1 borrow)");
    // The callback refers to locals and would try the drop again on a later counter-get, so it is
    // taken out before the real drop.
    r.during = [] {};

    // the lend ended with the call
    ASSERT_TRUE(resource_drop(**r.instance, counter).ok());
    // The guest reports 41, the value the counter was made with, so its destructor ran for this
    // very counter.
    EXPECT_EQ(r.run("last-dropped", {}).value()[0], Val::u32(41));
    // The handle is gone for both uses: a second drop says the host does not own it, and lending
    // it below fails as an unknown index.
    auto again = resource_drop(**r.instance, counter);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(),
              "unknown handle index " + std::to_string(counter.num) + " is not owned by the host");
    auto stale = r.run("counter-get", {Val{CKind::Borrow, counter.num}});
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), "unknown handle index " + std::to_string(counter.num));

    // the guest's own counter: made and dropped inside one call, destructor included
    ResourceComponent own;
    ASSERT_TRUE(own.instance.ok()) << own.instance.error().text();
    EXPECT_EQ(own.run("counter-of-its-own", {}).value()[0], Val::u32(5));

    // a handle the host holds is no longer the guest's to ask about
    ResourceComponent held;
    ASSERT_TRUE(held.instance.ok()) << held.instance.error().text();
    auto h = held.run("make-counter", {Val::u32(8)});
    ASSERT_TRUE(h.ok()) << h.error();
    // The index goes in as a plain u32, so the refusal comes from the guest's own lookup of the
    // handle and not from checking the argument's type.
    auto rep = held.run("rep-of", {Val::u32(static_cast<uint32_t>((*h)[0].num))});
    ASSERT_FALSE(rep.ok());
    EXPECT_EQ(rep.error(), "unknown handle index " + std::to_string((*h)[0].num));
}

TEST(CanonicalAbi, AComponentCallThatNeverReturnsIsInterrupted) {
    REQUIRE_COMPONENT_TOOLS();
    AbiComponent c;
    ASSERT_TRUE(c.instance.ok()) << c.instance.error().text();
    // Nothing orders the two threads: the flag may be raised before spin starts or while it runs,
    // and the test expects the same error either way.
    std::thread stopper([&] { c.store.interrupt_flag() = true; });
    auto r = c.run("spin", {});
    // Joined before the assertions, because a failing ASSERT leaves the test and destroying a
    // thread that is still joinable ends the process.
    stopper.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "interrupted");
    // the interrupted instance takes no further call
    auto n = c.run("call-host", {Val::u32(1)});
    ASSERT_FALSE(n.ok());
    // The refusal quotes the reason of the first trap in parentheses, here the text the spin call
    // returned.
    EXPECT_EQ(n.error(), "cannot enter the component instance: it trapped earlier (interrupted)");
}

}  // namespace
}  // namespace wasm::test
