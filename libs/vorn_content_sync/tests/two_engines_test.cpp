// Two engines on one world of one stand-in service, each with its own scene VFS, client,
// content sync pipeline and outgoing sync, driven frame by frame from the test thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "content_service.hpp"
#include "service.hpp"
#include "vorn_content_sync/outgoing_sync.hpp"
#include "vorn_content_sync/pipeline.hpp"

namespace vorn::content_sync {
namespace {

namespace standin = dbclient::standin;
namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kWorld = "00000000-0000-4000-8000-000000000001";

struct Engine {
    Engine(standin::Service& service, const fsys::path& data, OutgoingOptions outgoing_options = {},
           std::chrono::milliseconds barrier_poll = 100ms) {
        auto connected = live_session::SpacetimeClient::connect(
            {service.uri(), "vorn-vfs", service.issue_token(), {}, {}, 5s});
        EXPECT_TRUE(connected) << connected.error().display();
        client = std::move(*connected);
        PipelineOptions options;
        options.world_guid = kWorld;
        options.cache_root = data / "blobs";
        options.blob_cache_dir = data / "blobs";
        options.barrier_poll = barrier_poll;
        auto started = ContentSyncPipeline::start(options, client, vfs);
        EXPECT_TRUE(started) << started.error();
        pipeline = std::move(*started);
        outgoing = std::make_unique<OutgoingSync>(vfs, outgoing_options);
        outgoing->set_remote_lookup(
            [p = pipeline.get()](const std::string& path) { return p->known_remotely(path); });
        outgoing->set_pending_store(pipeline->pending_store());
    }
    ~Engine() {
        outgoing.reset();
        pipeline.reset();
    }
    // Every frame's settled tickets are kept: whichever frame answers a waiter, the test sees it.
    void frame() {
        for (auto& [id, text] : outgoing->frame(OutgoingSession{client, kWorld, "main"}))
            answers[id] = std::move(text);
    }
    std::optional<std::string> text(const std::string& path) {
        auto bytes = vfs->memfs().read(path);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }
    bool write(const std::string& path, const std::string& text) {
        return bool(vfs->write(path, Bytes(text.begin(), text.end())));
    }

    std::shared_ptr<vfs::SceneVfs> vfs = std::make_shared<vfs::SceneVfs>();
    std::shared_ptr<live_session::SpacetimeClient> client;
    std::shared_ptr<ContentSyncPipeline> pipeline;
    std::unique_ptr<OutgoingSync> outgoing;
    std::map<std::uint64_t, std::string> answers;  // ticket -> its answer
};

class TwoEngines : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fsys::temp_directory_path() /
              ("two-engines-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fsys::remove_all(dir);
        ASSERT_NO_FATAL_FAILURE(testing::start_content_service(service));
    }
    void TearDown() override {
        a.reset();
        b.reset();
        fsys::remove_all(dir);
    }
    std::unique_ptr<Engine> engine(const std::string& name, OutgoingOptions options = {}) {
        auto e = std::make_unique<Engine>(*service, dir / name, options);
        EXPECT_TRUE(e->pipeline->wait_content_synced(5s));
        return e;
    }
    // Runs frames of both engines until the condition holds or the limit passes.
    template <class F>
    bool settle(F done, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (a) a->frame();
            if (b) b->frame();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    fsys::path dir;
    std::unique_ptr<standin::Service> service;
    std::unique_ptr<Engine> a, b;
};

TEST_F(TwoEngines, AWriteADeleteAndAMovePropagate) {
    a = engine("a");
    b = engine("b");
    ASSERT_TRUE(a->write("/vorn/source/hello.txt", "hello\r\nworld\r\n"));
    ASSERT_TRUE(settle([&] { return b->text("/vorn/source/hello.txt").has_value(); }));
    EXPECT_EQ(b->text("/vorn/source/hello.txt"), "hello\nworld\n");
    // The writer's own confirmation settles its pending write, CR LF and all.
    ASSERT_TRUE(settle(
        [&] { return a->pipeline->pending_store()->store.size() == 0 && a->outgoing->idle(); }));
    EXPECT_EQ(a->text("/vorn/source/hello.txt"), "hello\r\nworld\r\n");
    EXPECT_FALSE(a->vfs->local_write("/vorn/source/hello.txt"));

    ASSERT_TRUE(a->write("/vorn/source/m.txt", "moving"));
    ASSERT_TRUE(settle([&] { return b->text("/vorn/source/m.txt").has_value(); }));
    ASSERT_TRUE(a->vfs->move_path("/vorn/source/m.txt", "/vorn/source/n.txt"));
    ASSERT_TRUE(settle([&] {
        return b->text("/vorn/source/n.txt").has_value() && !b->vfs->exists("/vorn/source/m.txt");
    }));
    EXPECT_EQ(b->text("/vorn/source/n.txt"), "moving");

    ASSERT_TRUE(a->vfs->remove("/vorn/source/hello.txt"));
    ASSERT_TRUE(settle([&] { return !b->vfs->exists("/vorn/source/hello.txt"); }));
    ASSERT_TRUE(settle([&] { return a->outgoing->idle(); }));
    EXPECT_EQ(service->rows("manifest_entries").size(), 1u);
    // What arrived from the module is never sent back: once settled, frames send nothing.
    const std::size_t calls = service->call_count("upsert_manifest_entry") +
                              service->call_count("delete_manifest_entry") +
                              service->call_count("rename_manifest_entry");
    for (int i = 0; i < 20; ++i) {
        a->frame();
        b->frame();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(service->call_count("upsert_manifest_entry") +
                  service->call_count("delete_manifest_entry") +
                  service->call_count("rename_manifest_entry"),
              calls);
}

TEST_F(TwoEngines, AFileWrittenAndMovedBeforeItIsSentTravelsOnceUnderItsNewName) {
    a = engine("a");
    b = engine("b");
    ASSERT_TRUE(a->write("/vorn/source/draft.txt", "v1"));
    ASSERT_TRUE(a->vfs->move_path("/vorn/source/draft.txt", "/vorn/source/final.txt"));
    ASSERT_TRUE(settle([&] { return b->text("/vorn/source/final.txt").has_value(); }));
    ASSERT_TRUE(settle([&] { return a->outgoing->idle(); }));
    EXPECT_FALSE(b->vfs->exists("/vorn/source/draft.txt"));
    EXPECT_EQ(service->call_count("upsert_manifest_entry"), 1u);
    EXPECT_EQ(service->call_count("rename_manifest_entry"), 0u);
}

TEST_F(TwoEngines, ADroppedReplyDoesNotStopLaterWrites) {
    OutgoingOptions quick;
    quick.limits.manifest_reply = 300ms;
    quick.retry_first = 50ms;
    a = engine("a", quick);
    b = engine("b");
    service->drop_next_reply("upsert_manifest_entry");
    ASSERT_TRUE(a->write("/vorn/source/first.txt", "1"));
    ASSERT_TRUE(settle([&] { return service->call_count("upsert_manifest_entry") >= 1; }));
    ASSERT_TRUE(a->write("/vorn/source/second.txt", "2"));
    ASSERT_TRUE(settle([&] {
        return b->text("/vorn/source/first.txt") == "1" &&
               b->text("/vorn/source/second.txt") == "2";
    }));
    ASSERT_TRUE(settle([&] { return a->outgoing->idle(); }));
    EXPECT_GE(a->outgoing->counters().failed.load(), 1u);
}

TEST_F(TwoEngines, AnEngineRestartedWithUnconfirmedWritesSendsThemAgain) {
    b = engine("b");
    {
        // The first run writes, then ends before any frame sends the write.
        Engine first(*service, dir / "a");
        ASSERT_TRUE(first.pipeline->wait_content_synced(5s));
        ASSERT_TRUE(first.write("/vorn/source/unsent.txt", "keep me"));
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (first.pipeline->pending_store()->store.size() == 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
    }
    const fsys::path pending = dir / "a" / "pending_writes" / kWorld / "pending.json";
    ASSERT_TRUE(fsys::exists(pending));
    EXPECT_EQ(service->call_count("upsert_manifest_entry"), 0u);

    a = engine("a");
    ASSERT_TRUE(a->pipeline->wait_reconciled(5s));
    ASSERT_TRUE(settle([&] { return b->text("/vorn/source/unsent.txt") == "keep me"; }));
    ASSERT_TRUE(settle([&] { return a->pipeline->pending_store()->store.size() == 0; }));
}

// A removal and a move the module could not take before the engine stopped are kept with the
// pending writes, and the next run sends them.
TEST_F(TwoEngines, UnconfirmedRemovalsAndMovesAreSentAgainAfterARestart) {
    b = engine("b");
    const fsys::path pending = dir / "a" / "pending_writes" / kWorld / "pending.json";
    {
        Engine first(*service, dir / "a");
        ASSERT_TRUE(first.pipeline->wait_content_synced(5s));
        ASSERT_TRUE(first.write("/vorn/source/gone.txt", "gone"));
        ASSERT_TRUE(first.write("/vorn/source/from.txt", "moved"));
        auto run = [&](auto done) {
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (!done() && std::chrono::steady_clock::now() < end) {
                first.frame();
                b->frame();
                std::this_thread::sleep_for(5ms);
            }
            return done();
        };
        ASSERT_TRUE(run([&] {
            return b->text("/vorn/source/from.txt") == "moved" &&
                   b->vfs->exists("/vorn/source/gone.txt") && first.outgoing->idle() &&
                   first.pipeline->pending_store()->store.size() == 0;
        }));
        // The module's storage is busy: removals and moves fail, worth sending again.
        auto busy = [](standin::CallContext&) -> vorn::Result<void> {
            return vorn::make_error("storage timeout");
        };
        service->add_reducer("delete_manifest_entry", busy);
        service->add_reducer("rename_manifest_entry", busy);
        ASSERT_TRUE(first.vfs->remove("/vorn/source/gone.txt"));
        ASSERT_TRUE(first.vfs->move_path("/vorn/source/from.txt", "/vorn/source/to.txt"));
        ASSERT_TRUE(run([&] {
            return service->call_count("delete_manifest_entry") >= 1 &&
                   service->call_count("rename_manifest_entry") >= 1 &&
                   !first.outgoing->in_flight();
        }));
    }
    std::ifstream in(pending);
    const std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(kept.find("\"op\": \"delete\""), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"op\": \"move\""), std::string::npos) << kept;

    standin::add_manifest_calls(*service);  // the storage is back
    a = engine("a");
    ASSERT_TRUE(settle([&] {
        return !b->vfs->exists("/vorn/source/gone.txt") &&
               !b->vfs->exists("/vorn/source/from.txt") &&
               b->text("/vorn/source/to.txt") == "moved";
    }));
    ASSERT_TRUE(settle([&] { return a->outgoing->idle(); }));
    EXPECT_TRUE(a->pipeline->pending_store()->store.ops().empty());
    EXPECT_EQ(service->rows("manifest_entries").size(), 1u);
}

// A write made while the world loads belongs to this run: the reconcile of what survived the
// last run leaves it to the outgoing sync rather than writing its bytes back a second time
// (over whatever the user wrote next).
TEST_F(TwoEngines, TheReconcileLeavesThisRunsOwnWritesAlone) {
    // The barrier is polled slowly, so the write is recorded before the reconcile looks.
    Engine e(*service, dir / "a", {}, 300ms);
    ASSERT_TRUE(e.write("/vorn/source/early.txt", "early"));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (e.pipeline->pending_store()->store.size() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(e.pipeline->wait_reconciled(5s));
    std::size_t written = 0;
    for (const vfs::VfsChangeEvent& event : e.vfs->drain_events())
        if (event.kind == vfs::VfsChangeEvent::Kind::Written &&
            event.path == "/vorn/source/early.txt.meta")
            ++written;
    EXPECT_EQ(written, 1u);
}

TEST_F(TwoEngines, ARefusalOfTheModulesOwnMarksThePendingWriteAsAConflict) {
    a = engine("a");
    service->add_reducer("upsert_manifest_entry", [](standin::CallContext&) -> vorn::Result<void> {
        return vorn::make_error("this path is reserved");
    });
    ASSERT_TRUE(a->write("/vorn/source/locked.txt", "mine"));
    ASSERT_TRUE(settle([&] {
        auto record = a->pipeline->pending_store()->store.find("/vorn/source/locked.txt");
        return a->outgoing->idle() && record && record->conflict;
    }));
    EXPECT_EQ(a->outgoing->counters().failed.load(), 1u);
    EXPECT_FALSE(a->outgoing->unsynced().count("/vorn/source/locked.txt"));
    // Not sent again: a refusal is not a transient failure.
    for (int i = 0; i < 20; ++i) {
        a->frame();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(service->call_count("upsert_manifest_entry"), 1u);
}

TEST_F(TwoEngines, WithoutASessionNothingIsLostAndWaitersAreAnswered) {
    a = engine("a");
    ASSERT_TRUE(a->write("/vorn/source/later.txt", "later"));
    const auto ticket = a->outgoing->add_ticket();
    auto answered = a->outgoing->frame(std::nullopt);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0], std::make_pair(ticket, std::string("ERR:no live session — content "
                                                              "will sync on reconnect, retry")));
    // Once the session is back the queued change goes out, and a new waiter gets "ok".
    const auto second = a->outgoing->add_ticket();
    ASSERT_TRUE(settle([&] { return a->answers.count(second) != 0; }));
    EXPECT_EQ(a->answers[second], "ok");
    EXPECT_EQ(service->call_count("upsert_manifest_entry"), 1u);
}

// The world's subscription does not own the client: once the engine lets go of it, the client
// goes and closes its connection, rather than living on until the service ends the connection
// and being torn down on the connection's own thread.
TEST_F(TwoEngines, AClientTheEngineLetsGoOfIsGone) {
    a = engine("a");
    const std::weak_ptr<live_session::SpacetimeClient> client = a->client;
    a.reset();
    // The warm task started by the first content sync may hold it for the length of its call.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!client.expired() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(client.expired());
}

}  // namespace
}  // namespace vorn::content_sync
