/*
 * Runs the mutation helpers on small hand-built inputs and compares whole results, so an extra or
 * missing entry fails as surely as a wrong one. The JSON cases pass through `j`, the ancestor
 * cases through `chain_cache`, and the scene, camera and command cases each build their own
 * `ecs::World`. Commands are pushed first and take effect at the flush, and the tests check the
 * state on both sides of it. The last tests cover the compute command queue, where the names a
 * command touches decide whether it is ready or held.
 */
#include "vorn_engine/mutation_helpers.hpp"
#include "vorn_engine/engine_services.hpp"

#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn_engine/entity_query_cache.hpp"

namespace vorn::engine {
namespace {

using vorn::reflect::JsonValue;

// Malformed text makes `parse` throw, so a typo in a literal ends the test instead of comparing a
// broken value. The number kind survives parsing: "1" stays an integer and "1.0" a float, which
// the strict comparisons below depend on.
JsonValue j(const char* text) {
    return JsonValue(nlohmann::json::parse(text));
}

// A cache holding a chain ent_0 <- ent_1 <- ... <- ent_<n-1> (each the parent of the next).
EntityQueryCache chain_cache(int length) {
    EntityQueryCache cache;
    for (int i = 0; i < length; ++i) {
        CachedEntity row;
        row.id = "ent_" + std::to_string(i);
        // ent_0 gets no parent and so ends the upward walk; with length 3 the rows are ent_0,
        // ent_1 under ent_0, and ent_2 under ent_1.
        if (i > 0) row.parent_id = "ent_" + std::to_string(i - 1);
        cache.shared->entities[row.id] = row;
    }
    return cache;
}

TEST(ExtendWithDescendants, LooksAtMost65AncestorsUp) {
    // 70 rows give ent_0 to ent_69, so the chain runs past the 65-ancestor limit and the limit,
    // not the end of the chain, is what is tested.
    EntityQueryCache cache = chain_cache(70);
    // ent_65's 65th ancestor is the member ent_0. (Whether ent_66 joins depends on whether an
    // ancestor of it was added earlier in the pass, which the cache's walk order decides.)
    std::set<std::string> grown = extend_with_descendants({"ent_0"}, &cache);
    EXPECT_TRUE(grown.count("ent_1"));
    EXPECT_TRUE(grown.count("ent_65"));
    // An empty start set grows nothing, and without a cache the start set comes back as it went
    // in.
    EXPECT_TRUE(extend_with_descendants({}, &cache).empty());
    EXPECT_EQ(extend_with_descendants({"ent_3"}, nullptr), std::set<std::string>{"ent_3"});

    EntityQueryCache far = chain_cache(67);
    far.shared->entities.erase("ent_1");  // the walk from below stops at a missing row
    // ent_2 still names ent_1 as its parent, but with that row erased the walk cannot get on to
    // ent_0, so ent_2 stays out although it was once a descendant.
    std::set<std::string> cut = extend_with_descendants({"ent_0"}, &far);
    EXPECT_FALSE(cut.count("ent_2"));
}

TEST(ComponentDiff, AddedRemovedAndModifiedAgainstTheTemplate) {
    // Each letter is one case: B is alike on both sides, C exists only live, A only in the
    // template, and D, E and F are on both sides with differing data.
    std::vector<LiveComponent> live = {{"B", std::nullopt, std::nullopt},
                                       {"C", std::string("c1"), j(R"({"x":1})")},
                                       {"D", std::nullopt, j(R"({"v":1.0})")},
                                       {"E", std::nullopt, std::nullopt},
                                       {"F", std::nullopt, j("{}")}};
    std::vector<DiffTemplateComponent> templ = {{"A", std::nullopt}, {"A", std::nullopt},
                                            {"B", std::nullopt}, {"D", j(R"({"v":1})")},
                                            {"E", j("{}")},      {"F", std::nullopt}};

    auto added = added_components(live, templ);
    ASSERT_EQ(added.size(), 1u);
    // Comparing the dumped text pins the whole record, including that no further key is present.
    // The keys appear in sorted order.
    EXPECT_EQ(added[0].get().dump(), R"({"data":{"x":1},"name":"c1","type":"C"})");
    // A stands twice in the template and is reported twice: removals are counted per template
    // entry, not per distinct type.
    EXPECT_EQ(removed_components(templ, live), (std::vector<std::string>{"A", "A"}));

    // Just the types are collected, in the order reported. B has no data on either side and must
    // not show up.
    std::vector<std::string> modified;
    for (const auto& record : modified_components(live, templ))
        modified.push_back(record.get()["type"]);
    // D: 1.0 against 1; E: the template has data, the live one not; F: the reverse.
    EXPECT_EQ(modified, (std::vector<std::string>{"D", "E", "F"}));
}

TEST(JsonHelpers, StrictEqualityEnabledFlagsAndKeptFields) {
    // The nested array mixes a positive number, a negative one and a string, so equality has to
    // hold through several value kinds.
    EXPECT_TRUE(json_equal_strict(j(R"({"a":[1,-2,"x"]})"), j(R"({"a":[1,-2,"x"]})")));
    EXPECT_FALSE(json_equal_strict(j("1"), j("1.0")));
    // nlohmann parses non-negative integers as unsigned and negative ones as signed, so the
    // negative pair exercises a different kind than the pair above. Its own `==` would call -1 and
    // -1.0 equal.
    EXPECT_FALSE(json_equal_strict(j("-1"), j("-1.0")));

    // The first row shows "enabled" winning over "value", the second "value" deciding when it
    // stands alone. In these rows just a literal false switches off: the number 0, the number 1
    // and null all count as on.
    struct Case {
        const char* value;
        bool enabled;
    } cases[] = {{R"({"enabled": false, "value": true})", false},
                 {R"({"value": false})", false},
                 {R"({"enabled": 1})", true},
                 {"0", true},
                 {"false", false},
                 {"null", true}};
    for (const Case& c : cases)
        EXPECT_EQ(json_enabled_flag(j(c.value)), c.enabled) << c.value;

    // Of the three fields one survives: "gone" is dropped for its null, and "__hidden" is dropped
    // although it has a value.
    auto kept = kept_fields(j(R"({"__hidden": 1, "gone": null, "kept": 2})"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].first, "kept");
    EXPECT_FALSE(json_is_not_null(j("null")));
    // An empty "diff" array is enough, so it is the key's presence that counts and not its
    // content. A null pointer is accepted and answers false.
    JsonValue bundle = j(R"({"diff": []})");
    EXPECT_TRUE(has_bundle_state_keys(&bundle));
    EXPECT_FALSE(has_bundle_state_keys(nullptr));
}

TEST(SceneIds, FreshEveryCallInTheirForm) {
    // A set swallows duplicates, so a size of 100 after 100 inserts proves that no id came twice.
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i)
        ids.insert(new_scene_id());
    EXPECT_EQ(ids.size(), 100u);
    for (const std::string& id : ids) {
        // Four characters of "scn_" plus 16 more make 20.
        ASSERT_EQ(id.size(), 20u);
        // `rfind` with position 0 can match at the start alone, which makes it a prefix test.
        EXPECT_EQ(id.rfind("scn_", 0), 0u);
    }
}

TEST(EntitiesByScene, OwnedEntitiesInQueryOrder) {
    using components::identity::EntityId;
    using components::identity::SceneOwner;
    // The entities cover the ownership cases: owned by s1, an empty owner, no owner at all, a
    // scene root, and another scene's. The expected lists follow this spawn order.
    ecs::World world;
    world.spawn(EntityId{"ent_a"}, SceneOwner{"s1"});
    world.spawn(EntityId{"ent_b"}, SceneOwner{""});
    world.spawn(EntityId{"ent_c"});
    world.spawn(EntityId{"__scene_root_s1"}, SceneOwner{"s1"});
    world.spawn(EntityId{"ent_d"}, SceneOwner{"s2"});

    EXPECT_EQ(find_entity_ids_by_scene(world, "s1", false),
              (std::vector<std::string>{"ent_a", "__scene_root_s1"}));
    // One entity more than without the flag. The size does not say which of the two entities
    // without a scene, ent_b or ent_c, it is.
    auto with_empty = find_entity_ids_by_scene(world, "s1", true);
    EXPECT_EQ(with_empty.size(), 3u);
    // ent_d belongs to s2, one of the scenes asked for, yet is left out because the first set
    // names it. The scene root, which the lookup by scene did return, is missing here too.
    EXPECT_EQ(find_entity_ids_in_scenes(world, {"ent_d"}, {"s1", "s2"}),
              (std::vector<std::string>{"ent_a"}));
    EXPECT_EQ(map_keys_to_set(std::map<std::string, int>{{"k", 1}, {"j", 2}}),
              (std::set<std::string>{"j", "k"}));
}

// ---- Camera rig
// ----------------------------------------------------------------------------------

TEST(ApplyCameraRig, WritesTheActiveCameraOrElseThePlayersOwn) {
    namespace cam = vorn::engine::components::camera;
    namespace tf = vorn::engine::components::transform;
    using vorn::engine::components::identity::EntityId;
    ecs::World world;
    // The player carries all the records the rig can write to, while `other` below has just the
    // camera and a transform.
    ecs::Entity player = world.spawn(EntityId{"__player_local"}, cam::Camera{}, tf::Transform{},
                                     tf::PreviousTransform{}, cam::CameraData{});
    ecs::Entity other = world.spawn(EntityId{"cam_2"}, cam::Camera{}, tf::Transform{});
    // An entity with the id but no camera is not a camera.
    ecs::Entity impostor = world.spawn(EntityId{"cam_3"}, tf::Transform{});

    CameraRig rig;
    rig.position = {1, 2, 3};
    // glm takes w first, so this is a half turn about y, clearly different from the identity a
    // default transform starts with.
    rig.rotation = glm::quat(0.0f, 0.0f, 1.0f, 0.0f);
    rig.mode = "orbit";
    rig.target = "ent_target";
    rig.fov = 75.0f;
    rig.distance = 9.0f;

    // No active camera: the local player's camera.
    apply_camera_rig_to_entity(world, rig, std::nullopt);
    EXPECT_EQ(world.get<tf::Transform>(player)->translation, glm::vec3(1, 2, 3));
    // The previous pose takes the rig's position as well, so no movement remains between the two.
    EXPECT_EQ(world.get<tf::PreviousTransform>(player)->transform.translation, glm::vec3(1, 2, 3));
    const auto* data = world.get<cam::CameraData>(player);
    EXPECT_EQ(data->mode, "orbit");
    EXPECT_EQ(data->target, std::optional<std::string>("ent_target"));
    EXPECT_EQ(data->fov, 75.0f);
    EXPECT_EQ(data->distance, 9.0f);
    EXPECT_EQ(data->rotation, rig.rotation);

    // A camera without the extra records gets its pose only.
    apply_camera_rig_to_entity(world, rig, std::string("cam_2"));
    EXPECT_EQ(world.get<tf::Transform>(other)->translation, glm::vec3(1, 2, 3));

    // A new position makes a stray write visible: had the next two calls touched the player or the
    // impostor, one would now stand at 7.
    rig.position = {7, 7, 7};
    apply_camera_rig_to_entity(world, rig, std::string("cam_3"));
    apply_camera_rig_to_entity(world, rig, std::string("missing"));
    EXPECT_EQ(world.get<tf::Transform>(impostor)->translation, glm::vec3(0, 0, 0));
    // An active id that finds no camera does not fall back to the player, whose camera keeps the
    // pose of the first call.
    EXPECT_EQ(world.get<tf::Transform>(player)->translation, glm::vec3(1, 2, 3));
}

// ---- Entity commands
// --------------------------------------------------------------------------------

TEST(PushEntityCommand, InsertsEveryValueWhenAppliedAndReportsAnEntityThatIsGone) {
    using vorn::engine::components::identity::EntityId;
    using vorn::engine::components::identity::Name;
    ecs::World world;
    ecs::Entity kept = world.spawn(EntityId{"ent_kept"}, Name{"old"});
    ecs::Entity gone = world.spawn(EntityId{"ent_gone"});
    std::vector<std::string> errors;
    // The handler keeps just the kind of each error, and it is set before the queue is filled so
    // that a failure at the flush is caught.
    world.set_error_handler([&](const ecs::Error&, const ecs::ErrorContext& context) {
        errors.emplace_back(ecs::error_kind_name(context.kind));
    });

    ecs::Commands commands = world.commands();
    push_entity_command(commands, kept, Name{"new"}, EntityId{"ent_renamed"});
    push_entity_command(commands, gone, Name{"never"});
    // Nothing lands before the queue is applied.
    EXPECT_EQ(world.get<Name>(kept)->name, "old");
    // The despawn is direct and overtakes the queued command, which then finds its entity missing
    // at the flush.
    ASSERT_TRUE(world.despawn(gone).ok());
    world.flush();

    EXPECT_EQ(world.get<Name>(kept)->name, "new");
    EXPECT_EQ(world.get<EntityId>(kept)->id, "ent_renamed");
    // Exactly one entry: the command on the despawned entity reports, while the one on `kept` adds
    // nothing.
    EXPECT_EQ(errors, std::vector<std::string>{"command"});
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

TEST(ComputeCommandResourceNames, WrittenNamesThenReadNamesForEveryKind) {
    using namespace compute;
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        ComputeCommand command;
        Names names;
    };
    // Shaders, meshes and read-back results are not counted as resource names: the dispatch lists
    // its buffers without "blur", and the read lists b1 without "result_1". The two feature
    // texture commands share one fixed name, so they can be ordered against each other.
    const Case cases[] = {
        {"shader registration", RegisterComputeShader{"blur", "@compute fn main() {}"}, {}},
        {"buffer creation", CreateBuffer{"b1", 64}, {"b1"}},
        {"buffer write", WriteBuffer{"b1", 0, {1, 2}}, {"b1"}},
        {"dispatch, in binding order", Dispatch{"blur", {"b2", "b1"}}, {"b2", "b1"}},
        {"dispatch on vertices: the further buffers",
         DispatchOnVertices{"wave", "mesh_1", {"b3"}},
         {"b3"}},
        {"read-back", ReadBuffer{"b1", "result_1"}, {"b1"}},
        {"copy: the texture written, the buffer read",
         CopyBufferToTexture{"b1", "tex", "rgba8unorm", 4, 4},
         {"tex", "b1"}},
        {"texture release", DestroyTexture{"tex"}, {"tex"}},
        {"buffer release", DestroyBuffer{"b1"}, {"b1"}},
        {"shader release", DestroyComputeShader{"blur"}, {}},
        {"height copy",
         TessellationHeightCopy{"height_tex", "heights", "params"},
         {"heights", "params", "height_tex"}},
        {"mesh without lightmap uvs",
         CreateMeshFromBuffers{"m", "vb", "ib", std::nullopt, 3, 3},
         {"vb", "ib"}},
        {"mesh with lightmap uvs",
         CreateMeshFromBuffers{"m", "vb", "ib", "uv", 3, 3},
         {"vb", "ib", "uv"}},
        {"feature array resize", ConfigureFeatureTextures{2, 2, 4}, {"@feature_texture_array"}},
        {"feature layer fill",
         FillFeatureTextureLayer{"tex", 1},
         {"tex", "@feature_texture_array"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compute_command_resource_names(c.command), c.names) << c.what;
}

TEST(QueueComputeCommand, HeldBackNamesKeepLaterCommandsOnThemInOrder) {
    using namespace compute;
    ComputeCommandQueue open;
    queue_compute_command(open, Dispatch{"blur", {"a"}});
    EXPECT_EQ(open.ready.size(), 1u) << "without the gate everything is ready";
    EXPECT_TRUE(open.held.empty());

    ComputeCommandQueue gated;
    gated.hold = true;
    // One held name is enough to start the chain: the copy touches "a", is held, and thereby puts
    // its other name "b" on hold too.
    gated.held_names = {"a"};
    queue_compute_command(
        gated, CopyBufferToTexture{"a", "b", "rgba8unorm", 1, 1});  // names a and b: held
    queue_compute_command(gated, DestroyTexture{"b"});  // b joined the held names: held behind it
    queue_compute_command(gated, Dispatch{"blur", {"c"}});               // only c: ready
    queue_compute_command(gated, RegisterComputeShader{"blur", "src"});  // names nothing: ready
    ASSERT_EQ(gated.held.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<CopyBufferToTexture>(gated.held[0]));
    EXPECT_TRUE(std::holds_alternative<DestroyTexture>(gated.held[1]));
    ASSERT_EQ(gated.ready.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Dispatch>(gated.ready[0]));
    // "c" did not join, since a command that goes to the ready list leaves the held names as they
    // were.
    EXPECT_EQ(gated.held_names, (std::set<std::string>{"a", "b"}));
    // Every command carries its call stamp, in call order and after the earlier queue's, a
    // held one as well: the copy was called before the dispatch, the release after the copy.
    ASSERT_EQ(open.ready_order.size(), 1u);
    ASSERT_EQ(gated.ready_order.size(), 2u);
    ASSERT_EQ(gated.held_order.size(), 2u);
    // Stamps s0 to s4 in call order: s0 is the open queue's dispatch, s1 the held copy, s2 the
    // held release, s3 the ready dispatch and s4 the registration. The comparisons below walk that
    // chain link by link.
    EXPECT_LT(open.ready_order[0], gated.held_order[0]);
    EXPECT_LT(gated.held_order[0], gated.held_order[1]);
    EXPECT_LT(gated.held_order[1], gated.ready_order[0]);
    EXPECT_LT(gated.ready_order[0], gated.ready_order[1]);
}

}  // namespace
}  // namespace vorn::engine
