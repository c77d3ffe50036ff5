// Exports lifted async with a callback: results through task.return, yields run the callback
// again, and the ways a task can get it wrong end in traps with their texts.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

// A component fixture instantiated without imports in a store of its own.
struct Bare {
    Result<std::shared_ptr<const Component>> component;
    Store store;
    Result<ComponentInstance*, LinkError> inst = LinkError{"not loaded"};

    explicit Bare(const std::string& name)
        : component(compile_component(fixture("component/" + name + ".wasm"))) {
        if (component)
            inst = instantiate(store, Linker{}, **component);
        else
            inst = LinkError{component.error()};
    }
    std::string error() const { return inst.ok() ? "" : inst.error().text(); }
};

TEST(AsyncLift, CallbackExportsReturnThroughTaskReturn) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    Bare b("async");
    ASSERT_TRUE(b.inst.ok()) << b.error();
    auto& [component, store, inst] = b;
    auto run = [&](const char* name, Val arg) -> Result<std::vector<Val>> {
        auto f = exported_func(**inst, "", name);
        if (!f) return vorn::make_error(f.error().text());
        return call(**f, {std::move(arg)});
    };
    auto tripled = run("triple", Val::u32(14));
    ASSERT_TRUE(tripled.ok()) << tripled.error();
    EXPECT_EQ((*tripled)[0], Val::u32(42));
    auto echoed = run("echo", Val::string("h\xc3\xa9llo"));
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ((*echoed)[0], Val::string("h\xc3\xa9llo"));

    const std::pair<const char*, const char*> traps[] = {
        {"forgets", "the task ended without calling task.return"},
        {"waits", "unknown waitable set 0"},
        {"twice", "task.return called twice"},
    };
    for (auto [name, text] : traps) {
        auto fresh = instantiate(store, Linker{}, **component);
        ASSERT_TRUE(fresh.ok()) << fresh.error().text();
        auto f = exported_func(**fresh, "", name);
        ASSERT_TRUE(f.ok()) << f.error().text();
        auto r = call(**f, {Val::u32(1)});
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), text) << name;
        // a trapped instance takes no further call; the other instances of the store do
        auto after = call(**f, {Val::u32(1)});
        ASSERT_FALSE(after.ok()) << name;
        EXPECT_EQ(
            after.error(),
            std::string("cannot enter the component instance: it trapped earlier (") + text + ")")
            << name;
    }
    auto again = run("triple", Val::u32(2));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ((*again)[0], Val::u32(6));
}

// slow-add finishes at once for a == 0, else after `polls` looks of the event loop.
struct AsyncHost {
    Store store;
    Linker linker;
    int polls_needed = 3;
    std::atomic<int> polls{0};
    int cancelled = 0;
    Result<ComponentInstance*, LinkError> instance = LinkError{"not loaded"};

    AsyncHost() {
        auto u32 = CType::prim(CKind::U32);
        auto type = CType::func({{"a", u32}, {"b", u32}}, u32, true);
        EXPECT_TRUE(linker
                        .define_async_func(
                            "test:async/host", "slow-add", type,
                            [this](std::vector<Val>& args) -> Result<HostStarted> {
                                uint64_t sum = args[0].num + args[1].num;
                                if (args[0].num == 0)
                                    return HostStarted{std::vector<Val>{Val::u32(sum)}, {}};
                                std::atomic<int>* total = &polls;
                                auto own = std::make_shared<int>(0);
                                int needed = polls_needed;
                                HostPoll poll = [total, own, needed,
                                                 sum]() -> std::optional<Result<std::vector<Val>>> {
                                    ++*total;
                                    if (++*own < needed) return std::nullopt;
                                    return Result<std::vector<Val>>(
                                        std::vector<Val>{Val::u32(sum)});
                                };
                                return HostStarted{std::nullopt, poll, [this] { cancelled++; }};
                            })
                        .ok());
        auto component = compile_component(fixture("component/async_host.wasm"));
        if (!component) {
            instance = LinkError{component.error()};
            return;
        }
        instance = instantiate(store, linker, **component);
    }
    Result<std::vector<Val>> run(const char* name, uint32_t a, uint32_t b) {
        auto f = exported_func(**instance, "", name);
        if (!f) return vorn::make_error(f.error().text());
        return call(**f, {Val::u32(a), Val::u32(b)});
    }
};

TEST(AsyncLower, AGuestWaitsForAConcurrentHostFunctionThatFinishesLater) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    AsyncHost h;
    ASSERT_TRUE(h.instance.ok()) << h.instance.error().text();
    // blocking in waitable-set.wait (a sync export), and through the callback (an async one)
    auto blocking = h.run("add-blocking", 40, 2);
    ASSERT_TRUE(blocking.ok()) << blocking.error();
    EXPECT_EQ((*blocking)[0], Val::s32(42));
    EXPECT_EQ(h.polls, 3);
    auto callback = h.run("add-callback", 30, 3);
    ASSERT_TRUE(callback.ok()) << callback.error();
    EXPECT_EQ((*callback)[0], Val::u32(33));
    EXPECT_EQ(h.polls, 6);
    // lifted async without a callback: blocking on its own stack
    auto stackful = h.run("add-stackful", 20, 4);
    ASSERT_TRUE(stackful.ok()) << stackful.error();
    EXPECT_EQ((*stackful)[0], Val::u32(24));
    EXPECT_EQ(h.polls, 9);
    // finished at once: no subtask, no polls
    for (const char* name : {"add-blocking", "add-callback", "add-stackful"}) {
        auto now = h.run(name, 0, 9);
        ASSERT_TRUE(now.ok()) << name << ": " << now.error();
        EXPECT_EQ((*now)[0].num & 0xffffffffu, 9u) << name;
    }
    EXPECT_EQ(h.polls, 9);
}

TEST(AsyncLower, AGuestCancelsAHostCallInProgress) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    AsyncHost h;
    ASSERT_TRUE(h.instance.ok()) << h.instance.error().text();
    auto r = h.run("add-cancel", 40, 2);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)[0], Val::u32(4));  // cancelled before it returned
    EXPECT_EQ(h.cancelled, 1);
    EXPECT_EQ(h.polls, 0);
    // a call that finished at once has nothing to cancel
    auto now = h.run("add-cancel", 0, 2);
    ASSERT_TRUE(now.ok()) << now.error();
    EXPECT_EQ((*now)[0], Val::u32(2));
    EXPECT_EQ(h.cancelled, 1);
    auto twice = h.run("cancel-twice", 1, 1);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error(), "the subtask has already resolved");
}

TEST(AsyncLower, AWaitForAHostCallThatNeverFinishesIsInterrupted) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    for (const char* name : {"add-blocking", "add-callback"}) {
        AsyncHost h;  // an interrupted instance takes no further call
        h.polls_needed = INT32_MAX;
        ASSERT_TRUE(h.instance.ok()) << h.instance.error().text();
        std::thread stopper([&] {
            while (h.polls == 0)
                std::this_thread::yield();
            h.store.interrupt_flag() = true;
        });
        auto r = h.run(name, 1, 1);
        stopper.join();
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), "interrupted") << name;
        auto again = h.run(name, 0, 1);
        ASSERT_FALSE(again.ok()) << name;
        EXPECT_EQ(again.error(),
                  "cannot enter the component instance: it trapped earlier (interrupted)");
    }
}

// Context slots belong to the task: zero at every call's start, kept across an async task's
// callbacks. Backpressure left on refuses the next call instead of waiting for ever.
TEST(TaskState, ContextSlotsYieldBackpressureAndCancel) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    Bare b("task_state");
    ASSERT_TRUE(b.inst.ok()) << b.error();
    auto& [component, store, inst] = b;
    auto run = [&](const char* name, std::vector<Val> args = {}) -> Result<std::vector<Val>> {
        auto f = exported_func(**inst, "", name);
        if (!f) return vorn::make_error(f.error().text());
        return call(**f, std::move(args));
    };
    for (int i = 0; i < 2; i++) {
        auto fresh = run("fresh");
        ASSERT_TRUE(fresh.ok()) << fresh.error();
        EXPECT_EQ((*fresh)[0], Val::u32(42)) << "call " << i;
    }
    auto kept = run("keep", {Val::u32(77)});
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ((*kept)[0], Val::u32(77));

    const std::pair<const char*, const char*> traps[] = {
        {"underflow", "backpressure counter underflow"},
        {"cancel", "task.cancel called on a task that was not cancelled"},
    };
    for (auto [name, text] : traps) {
        inst = instantiate(store, Linker{}, **component);  // a trapped instance takes no call
        ASSERT_TRUE(inst.ok()) << inst.error().text();
        auto r = run(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), text) << name;
    }
    inst = instantiate(store, Linker{}, **component);
    ASSERT_TRUE(inst.ok()) << inst.error().text();
    ASSERT_TRUE(run("hold").ok());
    for (const char* name : {"fresh", "hold"}) {
        auto refused = run(name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error(), "the component instance applies backpressure and takes no call");
    }
}

// The guest writes a stream<f32> that the host reads in pieces: each read finishes the write it
// takes from, the guest writes the rest again, and the end shows once the guest dropped its end.
TEST(Streams, TheHostReadsAGuestStreamInPieces) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    Bare b("stream");
    ASSERT_TRUE(b.inst.ok()) << b.error();
    auto& [component, store, inst] = b;
    auto samples = exported_func(**inst, "", "samples");
    ASSERT_TRUE(samples.ok()) << samples.error().text();
    EXPECT_EQ(type_text(func_type(**samples)), "func(u32) -> stream<f32>");

    auto started = call(**samples, {Val::u32(10000)});
    ASSERT_TRUE(started.ok()) << started.error();
    auto handle = static_cast<uint32_t>((*started)[0].num);
    std::vector<float> got;
    const size_t pieces[] = {0, 1, 999, 2500, 7, 4096};
    for (size_t i = 0;; i++) {
        size_t max = pieces[i % std::size(pieces)];
        auto r = stream_read(**inst, handle, max);
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_LE(r->values.size(), max);
        for (const auto& v : r->values)
            got.push_back(static_cast<float>(v.f));
        if (r->closed) break;
        ASSERT_LT(i, 100u) << "the stream never closed";
    }
    ASSERT_EQ(got.size(), 10000u);
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], static_cast<float>(i) / 2) << i;
    auto after = stream_read(**inst, handle, 10);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_TRUE(after->closed && after->values.empty());

    // a reader that stops early: the guest sees its end dropped and finishes
    auto second = call(**samples, {Val::u32(100)});
    ASSERT_TRUE(second.ok()) << second.error();
    auto h2 = static_cast<uint32_t>((*second)[0].num);
    auto some = stream_read(**inst, h2, 10);
    ASSERT_TRUE(some.ok()) << some.error();
    EXPECT_EQ(some->values.size(), 10u);
    ASSERT_TRUE(stream_drop_readable(**inst, h2).ok());
    auto dropped = stream_read(**inst, h2, 10);
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error(), "stream " + std::to_string(h2) + " was dropped");
    auto unknown = stream_read(**inst, 7, 10);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "unknown stream 7");
    // the instance takes calls again: its writer task ended
    auto third = call(**samples, {Val::u32(3)});
    ASSERT_TRUE(third.ok()) << third.error();
    auto all = stream_read(**inst, static_cast<uint32_t>((*third)[0].num), 10);
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(all->values.size(), 3u);
    EXPECT_TRUE(all->closed);
}

// Three writer tasks of one instance wait for the host at once; reads of their streams in turn
// run the callback of the task each stream belongs to.
TEST(Streams, SeveralTasksOfAnInstanceWaitForTheHostAtOnce) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    Bare b("stream_tasks");
    ASSERT_TRUE(b.inst.ok()) << b.error();
    auto& [component, store, inst] = b;
    auto samples = exported_func(**inst, "", "samples");
    ASSERT_TRUE(samples.ok()) << samples.error().text();
    const std::pair<uint32_t, size_t> writers[] = {{1, 500}, {2, 300}, {3, 700}};
    std::vector<uint32_t> handles;
    for (auto [k, n] : writers) {
        auto r = call(**samples, {Val::u32(k), Val::u32(static_cast<uint32_t>(n))});
        ASSERT_TRUE(r.ok()) << r.error();
        handles.push_back(static_cast<uint32_t>((*r)[0].num));
    }
    std::vector<size_t> got(handles.size());
    std::vector<bool> closed(handles.size());
    for (int round = 0; round < 20; round++) {
        for (size_t i = 0; i < handles.size(); i++) {
            if (closed[i]) continue;
            auto r = stream_read(**inst, handles[i], 128);
            ASSERT_TRUE(r.ok()) << r.error();
            for (const auto& v : r->values)
                ASSERT_EQ(v.f, writers[i].first) << "stream " << i;
            got[i] += r->values.size();
            closed[i] = r->closed;
        }
    }
    for (size_t i = 0; i < handles.size(); i++) {
        EXPECT_EQ(got[i], writers[i].second) << i;
        EXPECT_TRUE(closed[i]) << i;
    }
}

// The host writes a stream and a future into a guest: what it wrote before the call is read at
// once, what a host task writes later fills the guest's waiting read, and the close ends it.
TEST(Streams, AGuestReadsWhatTheHostWrites) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    Bare b("host_stream");
    ASSERT_TRUE(b.inst.ok()) << b.error();
    auto& [component, store, inst] = b;
    auto sum = exported_func(**inst, "", "sum");
    auto take = exported_func(**inst, "", "take");
    ASSERT_TRUE(sum.ok() && take.ok());
    auto u32 = CType::prim(CKind::U32);
    auto values = [](uint32_t from, uint32_t to) {
        std::vector<Val> v;
        for (uint32_t i = from; i <= to; i++)
            v.push_back(Val::u32(i));
        return v;
    };

    auto h = host_stream_new(**inst, u32);
    ASSERT_TRUE(h.ok()) << h.error();
    ASSERT_TRUE(host_stream_write(**inst, *h, values(1, 100)).ok());
    uint32_t next = 101;
    spawn_host_task(**inst, [&]() -> Result<bool> {
        if (next > 1000) {
            if (auto r = host_stream_close(**inst, *h); !r) return vorn::make_error(r.error());
            return true;
        }
        uint32_t to = std::min(next + 36, 1000u);
        auto w = host_stream_write(**inst, *h, values(next, to));
        if (!w) return vorn::make_error(w.error());
        next = to + 1;
        return false;
    });
    auto total = call(**sum, {Val{CKind::Stream, *h}});
    ASSERT_TRUE(total.ok()) << total.error();
    EXPECT_EQ((*total)[0], Val::u32(500500));

    // a guest that drops its end unread: the host's next write hears of it
    auto ignored = host_stream_new(**inst, u32);
    auto ignore = exported_func(**inst, "", "ignore");
    ASSERT_TRUE(ignored.ok() && ignore.ok());
    ASSERT_TRUE(host_stream_write(**inst, *ignored, values(1, 3)).ok());
    ASSERT_TRUE(call(**ignore, {Val{CKind::Stream, *ignored}}).ok());
    auto unread = host_stream_write(**inst, *ignored, values(4, 4));
    ASSERT_TRUE(unread.ok()) << unread.error();
    EXPECT_FALSE(*unread);

    auto empty = host_stream_new(**inst, u32);
    ASSERT_TRUE(empty.ok() && host_stream_close(**inst, *empty).ok());
    auto zero = call(**sum, {Val{CKind::Stream, *empty}});
    ASSERT_TRUE(zero.ok()) << zero.error();
    EXPECT_EQ((*zero)[0], Val::u32(0));
    auto closed = host_stream_write(**inst, *empty, values(1, 1));
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), "host stream " + std::to_string(*empty) + " was closed");

    // a future written later by a host task, and one closed unwritten
    for (bool written : {true, false}) {
        auto f = host_stream_new(**inst, u32, true);
        ASSERT_TRUE(f.ok());
        int steps = 0;
        spawn_host_task(**inst, [&, f = *f, written]() -> Result<bool> {
            if (++steps < 3) return false;
            if (written) {
                auto two = host_stream_write(**inst, f, values(7, 8));
                if (two || two.error() != "a future takes one value")
                    return vorn::make_error("a future took two values");
                auto w = host_stream_write(**inst, f, {Val::u32(42)});
                if (!w) return vorn::make_error(w.error());
            } else if (auto r = host_stream_close(**inst, f); !r) {
                return vorn::make_error(r.error());
            }
            return true;
        });
        auto got = call(**take, {Val{CKind::Future, *f}});
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ((*got)[0], Val::s32(written ? 42 : -1));
    }
}

// Both ends in the guest: a read takes from the waiting write at once; misused ends trap.
TEST(Streams, AGuestReadsItsOwnWriteAndMisusedEndsTrap) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    Bare b("stream_guest");
    ASSERT_TRUE(b.inst.ok()) << b.error();
    auto& [component, store, inst] = b;
    auto run = [&](const char* name) -> Result<std::vector<Val>> {
        auto f = exported_func(**inst, "", name);
        if (!f) return vorn::make_error(f.error().text());
        return call(**f, {});
    };
    auto codes = run("round-trip");
    ASSERT_TRUE(codes.ok()) << codes.error();
    // read: 2 completed; cancel after it: the finished write's 2; read at the end: dropped
    EXPECT_EQ((*codes)[0], Val::u32((2u << 4) | ((2u << 4) << 8) | (1u << 16)));
    auto cancelled = run("cancel-pending");
    ASSERT_TRUE(cancelled.ok()) << cancelled.error();
    EXPECT_EQ((*cancelled)[0], Val::u32(2));  // nothing copied, cancelled

    const std::pair<const char*, const char*> traps[] = {
        {"out-of-bounds", "out of bounds memory access"},
        {"wrong-end", "unknown stream writable end "},
        {"read-waits", "a stream read that waits for a write of its own instance is not supported"},
        {"write-blocks", "a blocking stream copy that nothing can finish"},
        {"drop-while-writing", "cannot drop a stream end with a write in progress"},
        {"use-after-drop", "stream end "},
    };
    for (auto [name, text] : traps) {
        inst = instantiate(store, Linker{}, **component);  // a trapped instance takes no call
        ASSERT_TRUE(inst.ok()) << inst.error().text();
        auto r = run(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_TRUE(r.error().starts_with(text)) << name << ": " << r.error();
    }
}

// A future the guest writes after returning it: the host takes its one value; a future never
// written stays pending; a stream read refuses a future's end.
TEST(Futures, TheHostReadsAGuestFuture) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    Bare b("future");
    ASSERT_TRUE(b.inst.ok()) << b.error();
    auto& [component, store, inst] = b;
    auto run = [&](const char* name) -> Result<uint32_t> {
        auto f = exported_func(**inst, "", name);
        if (!f) return vorn::make_error(f.error().text());
        auto r = call(**f, {});
        if (!r) return vorn::make_error(r.error());
        return static_cast<uint32_t>((*r)[0].num);
    };
    auto answer = run("answer");
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto mistaken = stream_read(**inst, *answer, 1);
    ASSERT_FALSE(mistaken.ok());
    EXPECT_EQ(mistaken.error(), "unknown stream " + std::to_string(*answer));
    auto value = future_read(**inst, *answer);
    ASSERT_TRUE(value.ok()) << value.error();
    ASSERT_TRUE(value->value.has_value());
    EXPECT_EQ(*value->value, Val::u32(42));
    auto again = future_read(**inst, *answer);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again->closed && !again->value);

    auto never = run("never");
    ASSERT_TRUE(never.ok()) << never.error();
    auto pending = future_read(**inst, *never);
    ASSERT_TRUE(pending.ok()) << pending.error();
    EXPECT_FALSE(pending->value || pending->closed);
    ASSERT_TRUE(stream_drop_readable(**inst, *never).ok());

    auto dropped = run("dropped");
    ASSERT_TRUE(dropped.ok()) << dropped.error();
    auto ended = future_read(**inst, *dropped);
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_TRUE(ended->closed && !ended->value);
}

TEST(ErrorContexts, KeepTheirMessageUntilDropped) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    Bare b("error_context");
    ASSERT_TRUE(b.inst.ok()) << b.error();
    auto& [component, store, inst] = b;
    auto message = exported_func(**inst, "", "message");
    ASSERT_TRUE(message.ok()) << message.error().text();
    auto text = call(**message, {});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ((*text)[0], Val::string("disk on fire"));
    auto twice = exported_func(**inst, "", "drop-twice");
    ASSERT_TRUE(twice.ok()) << twice.error().text();
    auto trap = call(**twice, {});
    ASSERT_FALSE(trap.ok());
    EXPECT_TRUE(trap.error().starts_with("unknown error context ")) << trap.error();
}

// One part of a component calls another's callback-lifted function async: a callee that has to
// go on yielding is a subtask the caller's wait drives to its result; cancelled at once, the
// callee sees the cancellation and answers with task.cancel (or, stubborn, with its count). A
// callee resolves its subtask when it gives its result, though it goes on after.
TEST(AsyncLower, AGuestWaitsForOrCancelsAnotherGuestTask) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    struct Case {
        const char* func;
        uint32_t arg;
        uint32_t answer;
        uint32_t steps;  // the callee's callback turns
    };
    for (const Case& c : {
             Case{"wait-for", 3, 3, 3}, Case{"wait-for", 0, 0, 0},  // returned at once
             Case{"cancel-now", 5, 4000, 0},       // cancelled before its first turn
             Case{"cancel-now", 0, 9000, 0},       // nothing left to cancel
             Case{"cancel-stubborn", 5, 2000, 0},  // returned its count on the cancellation
             Case{"linger", 7, 2007, 1},           // resolved at once, went on for a turn
         }) {
        Bare b("guest_subtask");
        ASSERT_TRUE(b.inst.ok()) << b.error();
        auto f = exported_func(**b.inst, "", c.func);
        ASSERT_TRUE(f.ok()) << f.error().text();
        auto r = call(**f, {Val::u32(c.arg)});
        ASSERT_TRUE(r.ok()) << c.func << " " << c.arg << ": " << r.error();
        EXPECT_EQ((*r)[0], Val::u32(c.answer)) << c.func << " " << c.arg;
        auto steps = call(**exported_func(**b.inst, "", "steps"), {});
        ASSERT_TRUE(steps.ok()) << steps.error();
        EXPECT_EQ((*steps)[0], Val::u32(c.steps)) << c.func << " " << c.arg;
    }
}

TEST(AsyncLower, AConcurrentHostFunctionMustBeImportedAsAsync) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    Linker linker;
    auto u32 = CType::prim(CKind::U32);
    auto start = [](std::vector<Val>&) -> Result<HostStarted> { return HostStarted{}; };
    auto sync_type = linker.define_async_func("a:b/c", "f", CType::func({{"a", u32}}, u32), start);
    ASSERT_FALSE(sync_type.ok());
    EXPECT_EQ(sync_type.error(), "a concurrent host function needs an async func type");
}

}  // namespace
}  // namespace wasm::test
