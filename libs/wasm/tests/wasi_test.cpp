// WASI and the plugin world from a plugin written in C with wasi-libc, built as a reactor and
// made a component through the WASI adapter (whose imports are 0.2.12 while the host defines
// 0.2.6): what the host grants and nothing more, the host's resources, an async host function
// that answers later, and 10,000 samples streamed to the host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

// Runs C plugins as components against a real WASI host and a small plugin world, and checks what
// reaches the host and what comes back. Reactor holds one plugin: its constructor links WASI, then
// the plugin world, then instantiates, and its host functions record logs, polls and samples for
// the tests to read. The call_method helper sends a request through the plugin's exported call
// function. Tests that concern linking or single handles use a bare store and linker. Each test
// starts with the tools check, which skips by returning and so must stand in the test body itself.
#define REQUIRE_COMPONENT_TOOLS() \
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed"

struct Reactor {
    Store store;
    Linker linker;
    std::shared_ptr<WasiContext> wasi;
    ComponentInstance* instance = nullptr;
    // Set by whichever constructor step failed, in which case instance stays null. Tests check
    // instance first and print this text.
    std::string error;
    std::string out, err;
    std::vector<std::pair<uint64_t, std::string>> logged;
    // Counts polls over all storage requests, while each request also keeps its own count to
    // decide when to answer.
    int storage_polls = 0;
    std::vector<float> samples;
    // The size of each read from the sample stream, kept across streams: the tests clear samples
    // between runs but not this.
    std::vector<size_t> pieces;
    bool stream_closed = false;

    // Stops at the first step that fails. The host functions hold this, so the object must not be
    // moved once it is built. Without capture the two output callbacks stay as the caller's config
    // has them.
    explicit Reactor(WasiConfig config, bool capture = true) {
        if (capture) {
            config.stdout_write = [this](std::string_view s) { out += s; };
            config.stderr_write = [this](std::string_view s) { err += s; };
        }
        // The host's own waits watch the same flag as the interpreter. Without this, a guest
        // sleeping in the host's poll could not be interrupted, since no guest code runs
        // meanwhile.
        config.interrupt = &store.interrupt_flag();
        auto w = add_wasi(linker, std::move(config));
        if (!w) {
            error = w.error();
            return;
        }
        wasi = *w;
        // Must come before instantiate, which looks up the component's imports in the linker.
        define_plugin_world();
        auto component = compile_component(fixture("component/reactor.wasm"));
        if (!component) {
            error = component.error();
            return;
        }
        auto inst = instantiate(store, linker, **component);
        if (!inst) {
            error = inst.error().text();
            return;
        }
        instance = *inst;
    }

    // Defines the interfaces the plugin imports beside WASI. The types given here are matched
    // against the component's when it is linked, so names, field order and case order have to
    // agree with the plugin's.
    void define_plugin_world() {
        auto string = CType::prim(CKind::String), u32 = CType::prim(CKind::U32),
             u64 = CType::prim(CKind::U64);
        auto level = CType::enum_({"trace", "debug", "info", "warn", "error"});
        EXPECT_TRUE(linker.define_instance("vorn:plugin/types@0.1.0").ok());
        EXPECT_TRUE(linker
                        .define_func("vorn:plugin/vorn-log@0.1.0", "log",
                                     CType::func({{"level", level}, {"message", string}}, nullptr),
                                     [this](std::vector<Val>& a) -> Result<std::vector<Val>> {
                                         // An enum arrives as the index of its case: "info" is 2
                                         // in the list above.
                                         logged.emplace_back(a[0].num, a[1].str);
                                         return std::vector<Val>{};
                                     })
                        .ok());
        // answers on the third poll, as a service would some time later
        EXPECT_TRUE(
            linker
                .define_async_func(
                    "vorn:plugin/vorn-storage@0.1.0", "get",
                    CType::func({{"key", string}}, CType::option(string), true),
                    [this](std::vector<Val>& a) -> Result<HostStarted> {
                        // Copied because the poll runs later, when the argument list of this call
                        // may be gone.
                        std::string key = a[0].str;
                        // Each request has its own count. It is shared through a pointer so that
                        // copies of the poll function advance the same number.
                        auto polls = std::make_shared<int>(0);
                        HostPoll poll = [this, key,
                                         polls]() -> std::optional<Result<std::vector<Val>>> {
                            storage_polls++;
                            // Polls one and two find nothing and return nullopt, which means ask
                            // again; the third gives the answer.
                            if (++*polls < 3) return std::nullopt;
                            // One key has a value. Others answer none, which is a normal result
                            // and not an error.
                            Val v = key == "rate" ? Val::some(Val::string("48000")) : Val::none();
                            return Result<std::vector<Val>>(std::vector<Val>{v});
                        };
                        // No results yet, so the call stays open and the poll decides when it
                        // completes.
                        return HostStarted{std::nullopt, poll};
                    })
                .ok());
        auto layout = CType::enum_({"mono", "stereo"});
        auto config = CType::record({{"sample-rate", u32},
                                     {"channel-layout", layout},
                                     {"ring-capacity-frames", CType::option(u32)}});
        // The element type is set by hand on the stream type, then the whole is frozen in a shared
        // pointer for use in the signature.
        CType stream{CKind::Stream};
        stream.elem = CType::prim(CKind::F32);
        auto samples_type = std::make_shared<const CType>(stream);
        // opens at once; a pump task of the host reads the samples while the guest writes
        EXPECT_TRUE(linker
                        .define_async_func(
                            "vorn:plugin/vorn-audio@0.1.0", "open-stream",
                            CType::func({{"config", config}, {"samples", samples_type}},
                                        CType::result(u64, string), true),
                            [this](std::vector<Val>& a) -> Result<HostStarted> {
                                EXPECT_EQ(a[0].items[0].num, 48000u);
                                // The guest passes the readable end of the stream as a handle
                                // number. The task below owns it from here and has to drop it.
                                auto handle = static_cast<uint32_t>(a[1].num);
                                // The task returns false to be run again, true when it is done, or
                                // an error. It runs beside the guest, so the guest's writes find a
                                // reader after open-stream has already returned.
                                spawn_host_task(*instance, [this, handle]() -> Result<bool> {
                                    // The maximum of 999 is one less than the guest's writes of
                                    // 1,000, so no write can be taken in a single read.
                                    auto r = stream_read(*instance, handle, 999);
                                    if (!r) return vorn::make_error(r.error());
                                    pieces.push_back(r->values.size());
                                    for (const auto& v : r->values)
                                        samples.push_back(static_cast<float>(v.f));
                                    // Checked after the values are stored, because the read that
                                    // reports the end may carry the last samples with it.
                                    if (!r->closed) return false;
                                    stream_closed = true;
                                    auto dropped = stream_drop_readable(*instance, handle);
                                    if (!dropped) return vorn::make_error(dropped.error());
                                    return true;
                                });
                                // The results are there at once and the poll is empty, so this
                                // call completes without waiting. The 7 is an arbitrary handle
                                // that the guest reports back.
                                return HostStarted{std::vector<Val>{Val::ok(Val::u64(7))}, {}};
                            })
                        .ok());
    }

    // Folds three kinds of failure into one error text: the export is missing, the call trapped,
    // or the plugin answered with an error of its own. The response is a record of the answer and
    // an optional error; a nonzero num in the second field means that the error is present.
    Result<std::string> call_method(const std::string& method, const std::string& args = "") {
        auto f = exported_func(*instance, "vorn:plugin/plugin@0.1.0", "call");
        if (!f) return vorn::make_error(f.error().text());
        auto r = wasm::call(
            **f, {Val::record({Val::string("reactor"), Val::string(method), Val::string(args)})});
        if (!r) return vorn::make_error(r.error());
        const Val& response = (*r)[0];
        if (response.items[1].num) return vorn::make_error(response.items[1].items[0].str);
        return response.items[0].str;
    }
};

TEST(Wasi, AReactorThroughTheAdapterLinksAndStartsWithNothingGranted) {
    REQUIRE_COMPONENT_TOOLS();
    Reactor r(WasiConfig{});
    ASSERT_TRUE(r.instance) << r.error;

    auto manifest = exported_func(*r.instance, "vorn:plugin/plugin@0.1.0", "manifest");
    ASSERT_TRUE(manifest.ok());
    auto m = call(**manifest, {});
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ((*m)[0].items[0].str, "c-reactor");
    auto init = exported_func(*r.instance, "vorn:plugin/plugin@0.1.0", "init");
    ASSERT_TRUE(init.ok());
    auto i = call(**init, {Val::string("{}")});
    ASSERT_TRUE(i.ok()) << i.error();
    // Zero is the first case of the returned value, the one for success here.
    EXPECT_EQ((*i)[0].num, 0u);
    ASSERT_EQ(r.logged.size(), 1u);
    // The plugin logs the configuration it was given, at level 2, which is "info".
    EXPECT_EQ(r.logged[0], (std::pair<uint64_t, std::string>{2, "{}"}));

    // no environment, no directories: the guest sees neither its files nor the host's
    auto answer = r.call_method("wasi");
    ASSERT_TRUE(answer.ok()) << answer.error();
    // With nothing granted the guest reads empty strings, its writes fail and standard input gives
    // -1 for no data. The clock works all the same.
    EXPECT_EQ(*answer,
              "{\"greeting\":\"\",\"file\":\"\",\"wrote\":0,\"escaped\":0,\"host\":0,\"clock\":1,"
              "\"stdin\":-1}");
    EXPECT_EQ(r.out, "hello from the reactor\n");
    EXPECT_EQ(r.err, "a line on stderr\n");

    // the streams and descriptors of a call are given back: the table does not grow
    size_t held = wasi_resource_count(*r.wasi);
    for (int k = 0; k < 3; k++)
        ASSERT_TRUE(r.call_method("wasi").ok());
    EXPECT_EQ(wasi_resource_count(*r.wasi), held);
}

TEST(Wasi, StandardStreamsGoNowhereUnlessGranted) {
    REQUIRE_COMPONENT_TOOLS();
    // No callbacks are installed, so the guest's output has nowhere to go. Its writes must still
    // not make the call fail.
    Reactor r(WasiConfig{}, false);
    ASSERT_TRUE(r.instance) << r.error;
    auto answer = r.call_method("wasi");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Wasi, APreopenedDirectoryIsReachableAndNothingAboveIt) {
    REQUIRE_COMPONENT_TOOLS();
    namespace fs = std::filesystem;
    // The process id keeps test runs that happen at the same time out of each other's directory;
    // leftovers under the same name are removed first.
    fs::path root = fs::temp_directory_path() / ("wasm_wasi_" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The granted directory lies one level below root, so a guest that climbed out of it would
    // leave its file in root, where the check below looks for it.
    fs::create_directories(root / "data");
    std::ofstream(root / "data" / "in.txt") << "from the host";
    WasiConfig config;
    config.env = {{"GREETING", "hi"}};
    config.stdin_data = "A";
    // The host's path comes first, then the name the guest sees.
    config.preopens = {{(root / "data").string(), "/data"}};
    {
        Reactor r(config);
        ASSERT_TRUE(r.instance) << r.error;
        auto answer = r.call_method("wasi");
        ASSERT_TRUE(answer.ok()) << answer.error();
        // The stdin value is 65, the character code of the "A" supplied above. The two writes
        // outside the directory still report 0.
        EXPECT_EQ(*answer,
                  "{\"greeting\":\"hi\",\"file\":\"from the host\",\"wrote\":1,\"escaped\":0,"
                  "\"host\":0,\"clock\":1,\"stdin\":65}");
    }
    // Read after the inner block has ended, so the plugin and its WASI context are destroyed
    // before the host looks at the file.
    std::ifstream written(root / "data" / "out.txt");
    std::string content((std::istreambuf_iterator<char>(written)), {});
    EXPECT_EQ(content, "written by the guest");
    EXPECT_FALSE(fs::exists(root / "escape.txt"));
    fs::remove_all(root);

    // a directory that is not there is the embedder's error
    WasiConfig missing;
    // The root was removed just above, so this path cannot exist. The failure comes from add_wasi,
    // before a component is involved.
    missing.preopens = {{(root / "gone").string(), "/gone"}};
    Linker linker;
    auto w = add_wasi(linker, missing);
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().find("cannot open the preopened directory"), std::string::npos);
}

TEST(Wasi, TheCPluginLogsAwaitsTheHostAndStreamsTenThousandSamples) {
    REQUIRE_COMPONENT_TOOLS();
    Reactor r(WasiConfig{});
    ASSERT_TRUE(r.instance) << r.error;
    auto answer = r.call_method("stream", "10000");
    ASSERT_TRUE(answer.ok()) << answer.error();
    // One answer shows the whole path: the rate from the polled storage call, the handle from
    // open-stream and the number of samples the guest wrote.
    EXPECT_EQ(*answer, "{\"rate\":\"48000\",\"waited\":1,\"handle\":7,\"written\":10000}");
    ASSERT_EQ(r.logged.size(), 1u);
    EXPECT_EQ(r.logged[0].second, "streaming");
    // A storage request needs three polls before it answers. The bound is a minimum, because this
    // counter runs over all requests.
    EXPECT_GE(r.storage_polls, 3);
    ASSERT_EQ(r.samples.size(), 10000u);
    // Sample i is i * 0.5, which a float holds exactly in this range, so equality is the right
    // test. A piece lost, repeated or swapped would show at its first index.
    for (size_t i = 0; i < r.samples.size(); i++)
        ASSERT_EQ(r.samples[i], static_cast<float>(i) * 0.5f) << i;
    // The pump saw the end of the stream and not just enough samples. With at most 999 a read,
    // 10,000 samples take at least 11 reads.
    EXPECT_TRUE(r.stream_closed);
    // the host took at most 999 at a time, so every guest write of 1,000 was read in parts
    for (size_t n : r.pieces)
        EXPECT_LE(n, 999u);

    // and again on the same instance (the stream and subtask handles are fresh), with writes
    // that block without the async option
    for (const char* args : {"2500", "2500 blocking"}) {
        // Cleared so that the size and the last sample belong to this run alone; 2,500 samples end
        // with 2499 * 0.5 = 1249.5.
        r.samples.clear();
        r.stream_closed = false;
        auto again = r.call_method("stream", args);
        ASSERT_TRUE(again.ok()) << args << ": " << again.error();
        EXPECT_EQ(r.samples.size(), 2500u) << args;
        EXPECT_EQ(r.samples.back(), 2499 * 0.5f) << args;
        EXPECT_TRUE(r.stream_closed) << args;
    }
}

// A trap, an endless loop (out of fuel), exit and an hour's sleep in the host's poll (ended by
// the interrupt) each end their call with an error; the instance, whose state the trap may have
// left half changed, takes no further call.
TEST(Wasi, TrapsEndlessLoopsExitAndSleepEndTheCall) {
    REQUIRE_COMPONENT_TOOLS();
    struct Case {
        const char* method;
        const char* error;
    };
    for (const Case& c : {Case{"trap", "unreachable"}, Case{"spin", "all fuel consumed"},
                          Case{"exit", "exit with status 1"}, Case{"sleep", "interrupted"}}) {
        // A new plugin for each case, because the instance is unusable once its call has trapped.
        Reactor r(WasiConfig{});
        ASSERT_TRUE(r.instance) << r.error;
        std::string method = c.method;
        // Set after construction, so that starting the plugin does not use up any of it. The other
        // cases run without a fuel setting.
        if (method == "spin") r.store.set_fuel(1'000'000);
        // wherever the guest is when the flag goes up, the call ends the same way
        std::thread stopper([&] {
            if (method == "sleep") r.store.interrupt_flag() = true;
        });
        auto answer = r.call_method(method);
        // Joined before the assertions, since a failing one returns and destroying a thread that
        // is still joinable ends the program.
        stopper.join();
        ASSERT_FALSE(answer.ok()) << method;
        EXPECT_EQ(answer.error(), c.error) << method;
        // An otherwise harmless method, so the refusal can only come from the earlier trap, whose
        // reason it repeats.
        auto after = r.call_method("wasi");
        ASSERT_FALSE(after.ok()) << method;
        EXPECT_EQ(after.error(), std::string("cannot enter the component instance: it trapped "
                                             "earlier (") +
                                     c.error + ")")
            << method;
    }
}

// Interrupted in the guest's allocator while the request is written into its memory: the
// allocator's state may be half changed, so the instance takes no further call.
TEST(Wasi, AnInterruptedReallocEndsTheInstance) {
    REQUIRE_COMPONENT_TOOLS();
    Reactor r(WasiConfig{});
    ASSERT_TRUE(r.instance) << r.error;
    // Raised once the plugin is up and before the call, so the first guest code that runs for the
    // request meets it.
    r.store.interrupt_flag() = true;
    auto answer = r.call_method("wasi");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "interrupted");
    // The flag is not raised again: the second refusal comes from the state of the instance.
    auto after = r.call_method("wasi");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(),
              "cannot enter the component instance: it trapped earlier (interrupted)");
}

TEST(Wasi, SocketsArePresentButNoSocketIsGranted) {
    REQUIRE_COMPONENT_TOOLS();
    Store store;
    Linker linker;
    auto wasi = add_wasi(linker, WasiConfig{});
    ASSERT_TRUE(wasi.ok()) << wasi.error();
    auto component = compile_component(fixture("component/wasi_sockets.wasm"));
    ASSERT_TRUE(component.ok()) << component.error();
    auto inst = instantiate(store, linker, **component);
    // Linking succeeds, so the socket interfaces are there. The refusal comes only when the guest
    // tries to use one.
    ASSERT_TRUE(inst.ok()) << inst.error().text();
    auto run = exported_func(**inst, "", "run");
    ASSERT_TRUE(run.ok()) << run.error().text();
    auto r = call(**run, {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)[0].num, 1u);  // access-denied
    // the network handle the guest dropped is gone from the host's table
    EXPECT_EQ(wasi_resource_count(**wasi), 0u);
}

// A guest's handles of host resources: one the host gave works and is given back by the drop;
// one it never gave, or one dropped already, traps; a resource the host lacks fails the link.
TEST(Wasi, HandlesOfHostResources) {
    REQUIRE_COMPONENT_TOOLS();
    auto component = compile_component(fixture("component/wasi_handles.wasm"));
    ASSERT_TRUE(component.ok()) << component.error();
    struct Case {
        const char* func;
        const char* error;  // none: answers 1
    };
    for (const Case& c : {Case{"ready-now", nullptr}, Case{"forged", "unknown handle index 99"},
                          Case{"dropped-twice", "unknown handle index 1"}}) {
        // A new store, linker and context for each case, so handle numbers start afresh and the
        // count at the end belongs to this case.
        Store store;
        Linker linker;
        auto wasi = add_wasi(linker, WasiConfig{});
        ASSERT_TRUE(wasi.ok()) << wasi.error();
        auto inst = instantiate(store, linker, **component);
        ASSERT_TRUE(inst.ok()) << inst.error().text();
        auto f = exported_func(**inst, "", c.func);
        ASSERT_TRUE(f.ok()) << f.error().text();
        auto r = call(**f, {});
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ((*r)[0], Val::u32(1));
        } else {
            ASSERT_FALSE(r.ok()) << c.func;
            EXPECT_EQ(r.error(), c.error) << c.func;
        }
        // Holds for the trapping cases too: a forged or repeated handle must not leave a resource
        // behind in the host's table.
        EXPECT_EQ(wasi_resource_count(**wasi), 0u) << c.func;
    }

    Store store;
    Linker linker;
    ASSERT_TRUE(add_wasi(linker, WasiConfig{}).ok());
    auto missing = compile_component(fixture("component/wasi_missing_resource.wasm"));
    ASSERT_TRUE(missing.ok()) << missing.error();
    // The component compiles, since its imports are well formed; the missing resource is noticed
    // when the linker matches them. The message gives the version the component asked for, not the
    // one the host defines.
    auto inst = instantiate(store, linker, **missing);
    ASSERT_FALSE(inst.ok());
    EXPECT_EQ(inst.error().text(),
              "component imports instance `wasi:io/poll@0.2.12`, but a matching implementation "
              "was not found in the linker: resource `ticket` is missing");
}

TEST(Wasi, AnInterfaceOutsideWasiIsNotFound) {
    REQUIRE_COMPONENT_TOOLS();
    Store store;
    Linker linker;
    ASSERT_TRUE(add_wasi(linker, WasiConfig{}).ok());
    // The interfaces that add_wasi must define, written without package prefix and version, which
    // the loop adds.
    const char* interfaces[] = {"io/error",
                                "io/poll",
                                "io/streams",
                                "clocks/wall-clock",
                                "clocks/monotonic-clock",
                                "filesystem/types",
                                "filesystem/preopens",
                                "random/random",
                                "random/insecure",
                                "random/insecure-seed",
                                "sockets/tcp",
                                "sockets/udp",
                                "sockets/tcp-create-socket",
                                "sockets/udp-create-socket",
                                "sockets/instance-network",
                                "sockets/network",
                                "sockets/ip-name-lookup",
                                "cli/exit",
                                "cli/environment",
                                "cli/stdin",
                                "cli/stdout",
                                "cli/stderr",
                                "cli/terminal-input",
                                "cli/terminal-output",
                                "cli/terminal-stdin",
                                "cli/terminal-stdout",
                                "cli/terminal-stderr"};
    for (const char* name : interfaces)
        EXPECT_TRUE(linker.find_instance(std::string("wasi:") + name + "@0.2.6")) << name;
    // The lookup must not succeed for a name merely because it begins with wasi.
    EXPECT_FALSE(linker.find_instance("wasi:http/types@0.2.6"));
    // defined once: a second definition is refused, as the plugin host's linker must
    auto twice = add_wasi(linker, WasiConfig{});
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error(), "type `error` in instance `wasi:io/error@0.2.6` is defined twice");
    auto component = compile_component(fixture("component/wasi_http.wasm"));
    ASSERT_TRUE(component.ok()) << component.error();
    auto inst = instantiate(store, linker, **component);
    // The component itself is valid and compiles, so the error comes from linking and names the
    // interface that was not found.
    ASSERT_FALSE(inst.ok());
    EXPECT_EQ(inst.error().message,
              "component imports instance `wasi:http/outgoing-handler@0.2.6`, but a matching "
              "implementation was not found in the linker");
}

}  // namespace
}  // namespace wasm::test
