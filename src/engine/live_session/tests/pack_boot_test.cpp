#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "live_session_fixture.hpp"
#include <vorn_scripting/component_runtime.hpp>
#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/pack_boot.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_pack/keys.hpp"
#include "vorn_pack/provider.hpp"
#include "vorn_pack/write.hpp"
#include "vorn_persistence_core/kind.hpp"
#include "vorn_scripting/mutation.hpp"
#include <vorn_scripting/commands/world.hpp>
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPackWorld = "6f1c0de4-0000-4000-8000-00000000000c";

// A runtime whose workers never get to a task: the pump it is handed never starts.
struct IdleRuntime final : AsyncRuntimeHandle {
    void spawn(std::function<void()>) override {}
};

std::vector<content_sync::ManifestDelta> index_rows(int count) {
    std::vector<content_sync::ManifestDelta> out;
    for (int i = 1; i <= count; ++i) {
        vfs::ViewEntry row;
        row.path = "/vorn/source/file" + std::to_string(i) + ".txt";
        row.asset_guid = "guid-" + std::to_string(i);
        row.checksum = "checksum-" + std::to_string(i);
        row.kind = "text";
        row.blob_sha256 = std::string(64, static_cast<char>('a' + i));
        row.is_text = true;
        out.push_back(
            {kPackWorld, static_cast<std::uint64_t>(i), vfs::DeltaEvent::Op::Insert, row});
    }
    return out;
}

class PackBoot : public ::testing::Test {
  protected:
    void SetUp() override {
        auto built = AsyncRuntime::build();
        ASSERT_TRUE(built);
        runtime = std::move(*built);
    }
    PackOpenInput input(pack::PackSource source, int rows, std::uint64_t blobs) {
        return {std::move(source), kPackWorld, index_rows(rows), blobs, "promise_1", scene};
    }
    std::unique_ptr<AsyncRuntime> runtime;
    std::shared_ptr<vfs::SceneVfs> scene = std::make_shared<vfs::SceneVfs>();
};

TEST_F(PackBoot, TheChannelHoldsTheReplayRoundedUpToAPowerOfTwo) {
    for (auto [events, capacity] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 32}, {1, 32}, {16, 32}, {17, 64}, {100, 128}})
        EXPECT_EQ(pack_channel_capacity(events), capacity) << events;
}

TEST_F(PackBoot, TheReportFollowsThePumpsBarrier) {
    const auto report =
        pack_open_answer(input(pack::SpacetimeSource{"main"}, 3, 5), runtime->handle());
    EXPECT_EQ(report, std::string(R"({"blobs":5,"commit":"main","rows":3,"source":"spacetime",)") +
                          R"("worldGuid":")" + kPackWorld + R"("})");
    // The VFS now reads through the pack's store.
    EXPECT_TRUE(scene->blob_store());

    EXPECT_EQ(pack_open_answer(input(pack::PondrakeSource{"01ARZ3NDEKTSV4RRFFQ69G5FAV"}, 0, 0),
                               runtime->handle()),
              std::string(R"({"blobs":0,"commit":"01ARZ3NDEKTSV4RRFFQ69G5FAV","rows":0,)") +
                  R"("source":"pondrake","worldGuid":")" + kPackWorld + R"("})");
}

TEST_F(PackBoot, APumpThatNeverMovesStallsWithItsCount) {
    auto idle = std::make_shared<IdleRuntime>();
    const PackWaitLimits quick{50ms, 2s, 5ms};
    EXPECT_EQ(pack_open_answer(input(pack::SpacetimeSource{"main"}, 2, 1), idle, quick),
              "ERR:pack content stalled at 0/2 rows");
    // The total limit holds even when the stall limit is generous.
    const PackWaitLimits capped{10s, 60ms, 5ms};
    EXPECT_EQ(pack_open_answer(input(pack::SpacetimeSource{"main"}, 1, 1), idle, capped),
              "ERR:pack content stalled at 0/1 rows");
}

// ---- Opening a pack from a script ------------------------------------------------------------

constexpr const char* kCommit = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

persistence::ManifestEntry text_entry(const std::string& path, const pack::Bytes& content) {
    persistence::ManifestEntry entry;
    entry.path = path;
    entry.asset_guid = persistence::asset_guid_from_path(path);
    entry.checksum = persistence::sha256_hex(content);
    entry.kind = persistence::kind_from_path(path);
    entry.blob_sha256 = entry.checksum;
    entry.size_bytes = content.size();
    entry.is_text = true;
    return entry;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PackOpenFromScript : public testing::LiveSession {
  protected:
    void SetUp() override {
        LiveSession::SetUp();
        testing::publish_process_runtime();
        const char* before = std::getenv("VORN_DATA_DIR");
        saved_data_dir = before ? std::optional<std::string>(before) : std::nullopt;
        setenv("VORN_DATA_DIR", data_dir.c_str(), 1);
        scripting::bind_world_scene_vfs(world, scene);
        close_packed_runtime_data();
    }
    void TearDown() override {
        close_packed_runtime_data();
        if (saved_data_dir)
            setenv("VORN_DATA_DIR", saved_data_dir->c_str(), 1);
        else
            unsetenv("VORN_DATA_DIR");
        LiveSession::TearDown();
    }

    // A pack of two text files sealed to the engine's own key, written under the test folder.
    std::string make_pack(const std::string& world_guid, pack::PackSource source,
                          const std::string& name = "world.vpack") {
        const pack::Bytes hello = bytes("hello from the pack\n");
        const pack::Bytes notes = bytes("notes\n");
        pack::PackContents contents{world_guid,
                                    std::move(source),
                                    "0.1.0",
                                    {text_entry("/vorn/source/hello.txt", hello),
                                     text_entry("/vorn/source/docs/notes.md", notes)},
                                    {hello, notes}};
        auto sealed = pack::seal_pack(contents, pack::dev_public_key(), 3);
        EXPECT_TRUE(sealed) << (sealed ? "" : sealed.error().message());
        const auto path = data_dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(sealed->data()),
                   static_cast<std::streamsize>(sealed->size()));
        return path.string();
    }
    static pack::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
    std::string open_from_script(const std::string& path) {
        return await_from_script("promise = __pack.open('" + path + "')");
    }
    std::filesystem::path runtime_file() const {
        return data_dir / "packs" / kPackWorld / "runtime_data.json";
    }

    std::shared_ptr<vfs::SceneVfs> scene = std::make_shared<vfs::SceneVfs>();
    std::optional<std::string> saved_data_dir;
};

TEST_F(PackOpenFromScript, AScriptBootsTheWorldOfAPackAndReadsItsFiles) {
    configure(std::nullopt, std::nullopt);
    const std::string path = make_pack(kPackWorld, pack::PondrakeSource{kCommit});
    EXPECT_EQ(open_from_script(path), std::string(R"({"blobs":2,"commit":")") + kCommit +
                                          R"(","rows":2,"source":"pondrake","worldGuid":")" +
                                          kPackWorld + R"("})");

    auto read = scene->read("/vorn/source/hello.txt");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(std::string(read->begin(), read->end()), "hello from the pack\n");

    // A published commit is served read-only, at that commit, on "main".
    const auto* binding = world.resource<WorldBinding>();
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->world_guid, kPackWorld);
    EXPECT_EQ(binding->branch, "main");
    EXPECT_EQ(binding->pinned_commit, kCommit);
    const auto& config = world.resource<WorldInitConfigResource>()->config;
    EXPECT_EQ(config.world_guid, kPackWorld);
    EXPECT_EQ(config.source_mode, SourceMode::passthrough(kCommit));
    EXPECT_EQ(config.mode, LaunchMode::Play);
    ASSERT_TRUE(pack::mounted_pack());
    EXPECT_EQ(pack::mounted_pack()->header().world_guid, kPackWorld);
    EXPECT_TRUE(packed_runtime_data_open());
    EXPECT_FALSE(std::filesystem::exists(runtime_file())) << "nothing is written before a write";
}

TEST_F(PackOpenFromScript, ABranchPackServesTheLatestStateAndRecordsNoSourceMode) {
    configure(std::nullopt, std::nullopt);
    world.insert_resource(WorldBinding{"another-world", "dev", std::string("old")});
    const std::string answer =
        open_from_script(make_pack(kPackWorld, pack::SpacetimeSource{"main"}));
    EXPECT_NE(answer.find(R"("source":"spacetime")"), std::string::npos) << answer;
    const auto* binding = world.resource<WorldBinding>();
    EXPECT_EQ(binding->world_guid, kPackWorld);
    EXPECT_EQ(binding->branch, "main");
    EXPECT_FALSE(binding->pinned_commit);
    EXPECT_EQ(world.resource<WorldInitConfigResource>()->config.source_mode, SourceMode::latest());
}

TEST_F(PackOpenFromScript, EveryRefusalSettlesWithItsReason) {
    const std::string good = make_pack(kPackWorld, pack::PondrakeSource{kCommit});
    const std::string missing = (data_dir / "absent.vpack").string();
    const std::string junk = (data_dir / "junk.vpack").string();
    std::ofstream(junk) << "not a pack";
    // The GUID names a folder on disk: one that is not a UUID never gets that far.
    const std::string escaping =
        make_pack("../../elsewhere", pack::SpacetimeSource{"main"}, "e.vpack");

    scripting::bind_world_scene_vfs(world, nullptr);
    EXPECT_EQ(open_from_script(missing),
              "ERR:SceneVfs is unavailable; a pack has nowhere to materialize into")
        << "refused before the file is touched";
    scripting::bind_world_scene_vfs(world, scene);

    EXPECT_TRUE(open_from_script(missing).starts_with("ERR:cannot open pack " + missing + ": "));
    EXPECT_TRUE(open_from_script(junk).starts_with("ERR:cannot read pack " + junk + ": "));
    EXPECT_EQ(open_from_script(escaping),
              "ERR:pack carries an unparseable world guid ../../elsewhere");
    EXPECT_FALSE(std::filesystem::exists(data_dir / "elsewhere"));
    EXPECT_FALSE(world.contains_resource<WorldBinding>());

    // Runtime data that does not read back is kept as it is, and the world stays unbound.
    std::filesystem::create_directories(runtime_file().parent_path());
    std::ofstream(runtime_file()) << "{ not json";
    EXPECT_EQ(open_from_script(good),
              "ERR:runtime data at " + runtime_file().string() +
                  " is unreadable (not valid JSON); refusing to overwrite it");
    EXPECT_EQ(read_text(runtime_file()), "{ not json");
    EXPECT_FALSE(world.contains_resource<WorldBinding>());
    EXPECT_FALSE(packed_runtime_data_open());
    std::ofstream(runtime_file()) << R"({"shared":{"scores":{"alice":7}}})";
    EXPECT_TRUE(open_from_script(good).starts_with(
        "ERR:runtime data at " + runtime_file().string() + " is unreadable (shared: "));
}

TEST_F(PackOpenFromScript, RuntimeDataWritesLandInTheFileBesideThePacksWorld) {
    std::filesystem::create_directories(runtime_file().parent_path());
    std::ofstream(runtime_file()) << R"({"shared":{"scores":{"bob":"3"}},"user":{}})";
    ASSERT_FALSE(
        open_from_script(make_pack(kPackWorld, pack::PondrakeSource{kCommit})).starts_with("ERR:"));
    for (const char* write : {"promise = __world_data.set('scores', 'alice', '{\"v\":1}')",
                              "promise = __world_data.userSet('prefs', 'volume', '0.5')",
                              "promise = __world_data.delete('scores', 'bob')",
                              "promise = __world_data.userSet('prefs', 'theme', '\"dark\"')",
                              "promise = __world_data.userDelete('prefs', 'volume')"})
        EXPECT_EQ(await_from_script(write), "ok") << write;
    const auto stored = nlohmann::json::parse(read_text(runtime_file()));
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"shared":{"scores":{"alice":"{\"v\":1}"}},)"
                                            R"("user":{"local":{"prefs":{"theme":"\"dark\""}}}})"));
    EXPECT_FALSE(std::filesystem::exists(runtime_file().string() + ".tmp"));

    // A store that was saved opens again with what it held.
    close_packed_runtime_data();
    auto reloaded = load_packed_runtime_data(runtime_file());
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(reloaded->world.at("scores").at("alice"), "{\"v\":1}");

    // A write the disk refuses is rejected, and neither the store nor the file takes it.
    open_packed_runtime_data(*reloaded, runtime_file());
    std::filesystem::create_directory(runtime_file().string() + ".tmp");
    const std::string refused =
        await_from_script("promise = __world_data.set('scores', 'carol', '1')");
    EXPECT_TRUE(
        refused.starts_with("rejected: cannot write " + runtime_file().string() + ": open "))
        << refused;
    const auto entries = runtime_data_entries(nullptr, nullptr);
    ASSERT_EQ(entries.world.size(), 1u);
    EXPECT_EQ(entries.world[0].key, "alice");
    EXPECT_EQ(nlohmann::json::parse(read_text(runtime_file())), stored);

    close_packed_runtime_data();
    EXPECT_EQ(write_packed_runtime_data(scripting::WorldDataOp::SharedSet, "a", "b", "1").error(),
              "no packed runtime data store is open");
}

}  // namespace
}  // namespace vorn::engine
