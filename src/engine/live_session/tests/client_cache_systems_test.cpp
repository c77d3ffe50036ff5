#include "live_session_fixture.hpp"

#include <future>

#include <vorn_scripting/component_runtime.hpp>
#include "vorn_engine/client_cache_systems.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_scripting/ffi_callbacks/world_data_tables.hpp"
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::engine {
namespace {

using testing::LiveSession;
namespace standin = dbclient::standin;
using standin::Row;
using namespace std::chrono_literals;

constexpr const char* kWorld = "6f1c0de4-0000-4000-8000-00000000000a";
constexpr const char* kOther = "6f1c0de4-0000-4000-8000-00000000000b";

Row world_data(std::uint64_t id, const char* world, const char* space, const char* key,
               const char* value) {
    return {id,
            std::string(world),
            std::string(space),
            std::string(key),
            std::string(value),
            std::int64_t{0},
            std::string("u")};
}
Row user_data(std::uint64_t id, const char* world, const char* user, const char* key,
              const char* value) {
    return {id,
            std::string(world),
            std::string(user),
            std::string("inv"),
            std::string(key),
            std::string(value),
            std::int64_t{0}};
}
Row registry_row(const char* world) {
    return {std::string(world), std::string("owner"), std::string("public"), std::int64_t{0}, true};
}

class ClientCacheSystems : public LiveSession {
  protected:
    void SetUp() override {
        LiveSession::SetUp();
        scripting::reset_world_data_state();
        scripting::reset_world_tables();
        close_packed_runtime_data();
        frame.add(reflect_world_identity_to_ffi_system());
        frame.add(apply_runtime_data_cache_system());
    }
    void TearDown() override {
        close_packed_runtime_data();
        scripting::reset_world_data_state();
        scripting::reset_world_tables();
        LiveSession::TearDown();
    }

    void insert(const char* table, std::vector<Row> rows) {
        ASSERT_TRUE(service->transact([&](standin::Database& db) -> vorn::Result<void> {
            for (auto& row : rows)
                if (auto ok = db.insert(table, row); !ok) return ok;
            return {};
        }));
    }
    // A client connected through live.connect(), subscribed to the three tables the systems
    // read; rows inserted before this are in the cache when it returns.
    void connect_and_subscribe(std::optional<std::string> requested = std::nullopt) {
        add_resource();
        configure(service->uri(), service->issue_token());
        if (requested) world.resource_mut<WorldInitConfigResource>()->config.world_guid = requested;
        ASSERT_TRUE(connect_from_script().starts_with("Identity("));
        auto client = connection_client(*world.resource<SpacetimeClientResource>());
        ASSERT_TRUE(client);
        auto applied = std::make_shared<std::promise<void>>();
        client->subscription_builder()
            .on_applied([applied] { applied->set_value(); })
            .on_error([applied](const std::string&) { applied->set_value(); })
            .subscribe({"SELECT * FROM world_data", "SELECT * FROM world_user_data",
                        "SELECT * FROM world_meta_mirror"});
        ASSERT_EQ(applied->get_future().wait_for(10s), std::future_status::ready);
    }
    void run_frame() { ASSERT_TRUE(frame.run(world).ok()); }
    // What the script sees of the bound world, as "<guid>|<branch>" with "nil" for nil.
    std::string script_identity() {
        if (auto failed =
                run("seen = tostring(__world.guid()) .. '|' .. tostring(__world.branch())"))
            return "script failed: " + *failed;
        lua_getglobal(L(), "seen");
        std::string seen = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "<none>";
        lua_pop(L(), 1);
        return seen;
    }

    ecs::Schedule frame{"pre_update"};
};

TEST_F(ClientCacheSystems, WithoutAClientOnlyAPinnedSessionIsBelieved) {
    struct Case {
        const char* name;
        std::optional<WorldBinding> session;
        std::optional<std::string> requested;
        bool offline;
        std::optional<WorldIdentity> identity;
        bool read_only;
        bool not_bound;
    };
    const std::vector<Case> cases{
        {"nothing", std::nullopt, std::nullopt, false, std::nullopt, false, false},
        {"requested, not confirmed", std::nullopt, kWorld, false, std::nullopt, false, true},
        {"requested offline", std::nullopt, kWorld, true, std::nullopt, false, false},
        {"live session", WorldBinding{kWorld, "dev", std::nullopt}, kWorld, false, std::nullopt,
         false, true},
        {"pinned session", WorldBinding{kWorld, "dev", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}, kWorld, false,
         WorldIdentity{kWorld, "dev"}, true, false},
    };
    for (const Case& c : cases) {
        WorldInitConfigResource init;
        init.config.world_guid = c.requested;
        init.config.offline = c.offline;
        const auto seen = reflect_bound_world(c.session ? &*c.session : nullptr, &init, nullptr);
        EXPECT_EQ(seen.identity, c.identity) << c.name;
        EXPECT_EQ(seen.workspace_read_only, c.read_only) << c.name;
        EXPECT_EQ(seen.world_not_bound, c.not_bound) << c.name;
    }
    EXPECT_FALSE(reflect_bound_world(nullptr, nullptr, nullptr).world_not_bound);
}

TEST_F(ClientCacheSystems, TheRegistryRowConfirmsTheWorldToScriptsAndTheVfs) {
    insert("world_meta_mirror", {registry_row(kWorld)});
    ASSERT_NO_FATAL_FAILURE(connect_and_subscribe(std::string(kWorld)));
    auto& init = world.resource_mut<WorldInitConfigResource>()->config;
    init.branch = "";

    // Before the script runtime holds the VFS its flags are not touched.
    auto scene = std::make_shared<vfs::SceneVfs>();
    scene->world_unbound = true;
    run_frame();
    EXPECT_EQ(script_identity(), std::string(kWorld) + "|");  // an empty branch stays empty
    EXPECT_TRUE(scene->world_unbound);
    scripting::bind_world_scene_vfs(world, scene);

    // A live session on a world whose registry row never came answers nil.
    world.insert_resource(WorldBinding{kOther, "main", std::nullopt});
    run_frame();
    EXPECT_EQ(script_identity(), "nil|nil");
    EXPECT_TRUE(scene->world_unbound);
    EXPECT_FALSE(scene->read_only_workspace);

    world.insert_resource(WorldBinding{kWorld, "dev", std::nullopt});
    run_frame();
    EXPECT_EQ(script_identity(), std::string(kWorld) + "|dev");
    EXPECT_FALSE(scene->world_unbound);

    // A pinned session is read-only and needs no registry row.
    world.insert_resource(WorldBinding{kOther, "main", "01ARZ3NDEKTSV4RRFFQ69G5FAV"});
    run_frame();
    EXPECT_EQ(script_identity(), std::string(kOther) + "|main");
    EXPECT_TRUE(scene->read_only_workspace);
    EXPECT_FALSE(scene->world_unbound);
}

TEST_F(ClientCacheSystems, TheSessionWorldsDataReachesScriptsAndLeavesWithTheClient) {
    insert("world_data", {world_data(1, kWorld, "scores", "top", "10"),
                          world_data(2, kWorld, "names", "top", "\"ann\""),
                          world_data(3, kOther, "scores", "top", "99")});
    insert("world_user_data",
           {user_data(1, kWorld, "u1", "sword", "true"), user_data(2, kOther, "u2", "axe", "1")});
    ASSERT_NO_FATAL_FAILURE(connect_and_subscribe());
    world.insert_resource(WorldBinding{kWorld, "main", std::nullopt});

    const auto entries = runtime_data_entries(world.resource<WorldBinding>(),
                                              world.resource<SpacetimeClientResource>());
    ASSERT_EQ(entries.world.size(), 2u);  // the same key in two namespaces, not the other world's
    EXPECT_EQ(entries.user.size(), 1u);
    EXPECT_EQ(entries.user[0].owner, "u1");

    ASSERT_FALSE(run(R"lua(
        heard = {}
        __world_data.watch(function(scope, owner, space, key, kind)
            table.insert(heard, scope .. ":" .. owner .. ":" .. space .. "." .. key .. "=" .. kind)
        end)
    )lua"));
    auto heard = [&] {
        run("joined = table.concat(heard, ',') heard = {}");
        lua_getglobal(L(), "joined");
        std::string text = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "";
        lua_pop(L(), 1);
        return text;
    };
    run_frame();
    EXPECT_FALSE(run(R"lua(
        assert(__world_data.get("scores", "top") == "10")
        assert(__world_data.get("names", "top") == '"ann"')
        assert(__world_data.userGet("u1", "inv", "sword") == "true")
    )lua"));
    const std::string first = heard();
    EXPECT_NE(first.find("shared::scores.top=set"), std::string::npos) << first;
    run_frame();
    EXPECT_EQ(heard(), "");  // an unchanged table fires nothing

    // The client gone: every entry published before is reported removed.
    world.remove_resource<SpacetimeClientResource>();
    run_frame();
    const std::string gone = heard();
    for (const char* removed :
         {"shared::scores.top=delete", "shared::names.top=delete", "user:u1:inv.sword=delete"})
        EXPECT_NE(gone.find(removed), std::string::npos) << removed << " in " << gone;
}

TEST_F(ClientCacheSystems, AnOpenPackedStoreServesTheDataInKeyOrder) {
    PackedRuntimeData data;
    data.world["b"]["k"] = "2";
    data.world["a"]["z"] = "1";
    data.world["a"]["y"] = "0";
    data.user["u2"]["inv"]["k"] = "x";
    data.user["u1"]["inv"]["k"] = "y";
    open_packed_runtime_data(data);
    // Even with a session and no client, the store is what is published.
    const WorldBinding session{kWorld, "main", std::nullopt};
    auto entries = runtime_data_entries(&session, nullptr);
    std::vector<std::string> order;
    for (const auto& e : entries.world)
        order.push_back(e.namespace_name + "." + e.key + "=" + e.value_json);
    for (const auto& e : entries.user)
        order.push_back(e.owner + ":" + e.namespace_name + "." + e.key + "=" + e.value_json);
    EXPECT_EQ(order,
              (std::vector<std::string>{"a.y=0", "a.z=1", "b.k=2", "u1:inv.k=y", "u2:inv.k=x"}));

    // A writer that fails half-way leaves nothing to trust: empty lists until it reopens.
    EXPECT_THROW(change_packed_runtime_data([](PackedRuntimeData& d) {
                     d.world["a"].erase("y");
                     throw std::runtime_error("disk full");
                 }),
                 std::runtime_error);
    entries = runtime_data_entries(&session, nullptr);
    EXPECT_TRUE(entries.world.empty() && entries.user.empty());
    close_packed_runtime_data();
    EXPECT_FALSE(change_packed_runtime_data([](PackedRuntimeData&) {}));
    EXPECT_TRUE(runtime_data_entries(&session, nullptr).world.empty());
}

}  // namespace
}  // namespace vorn::engine
