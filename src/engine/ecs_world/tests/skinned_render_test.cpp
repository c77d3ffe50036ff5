// An imported skinned model animates on screen through the engine's own frame: its clip is
// sampled into the skeleton, the joints reach the GPU through the model's node slot, the
// pre-pass deforms the mesh and the main view draws the deformed vertices.

#include "headless_renderer.hpp"
#include "vorn_engine/animation_systems.hpp"
#include "vorn_engine/data_requests.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <ecs/transform.hpp>
#include <gpu/gpu.hpp>
#include <vorn_animation/animation_player.hpp>
#include <vorn_assimp/import.hpp>
#include <vorn_components/animation.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_scripting/edit_tracking.hpp>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vorn::engine {
namespace {

using components::animation::AnimationPlayerComponent;
using components::animation::Skeleton;
using components::identity::EntityId;

constexpr std::uint32_t kSize = 96;

vorn::animation::NodeAnimation node_animation(const assimp::ImportedAnimation& clip,
                                              std::string name) {
    vorn::animation::NodeAnimation out{std::move(name), {}, clip.duration};
    for (const assimp::ImportedChannel& c : clip.channels)
        out.channels.push_back({c.times, c.values, static_cast<std::size_t>(c.target),
                                static_cast<vorn::animation::ChannelPath>(c.path),
                                vorn::animation::Interpolation::Linear});
    return out;
}

// A world in play mode that draws with `renderer`.
std::unique_ptr<EcsWorld> playing_world(std::shared_ptr<Renderer> renderer) {
    // The engine mode is process-wide: back to its start, or an earlier world's mode leaks in.
    scripting::set_current_engine_mode("edit");
    auto world = EcsWorld::create();
    world->insert_resource(RendererResource{std::move(renderer)});
    world->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
    return world;
}

// The first `count` floats of `source` from byte `offset`, copied out through a map.
std::vector<float> read_floats(const gpu::Device& device, const gpu::Buffer& source,
                               std::uint64_t offset, std::size_t count) {
    const std::uint64_t bytes = count * sizeof(float);
    auto readback = gpu::create_buffer(
        device, {"readback", bytes, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    if (!readback) return {};
    auto encoder = gpu::create_command_encoder(device);
    gpu::copy_buffer_to_buffer(encoder, source, offset, *readback, 0, bytes);
    auto commands = gpu::finish(encoder);
    if (!commands || !gpu::queue_submit(gpu::device_queue(device), *commands)) return {};
    bool mapped = false;
    gpu::map_async(*readback, gpu::MapMode::Read, 0, bytes,
                   [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
    gpu::poll(device, true);
    if (!mapped) return {};
    std::vector<float> values(count);
    std::memcpy(values.data(), gpu::mapped_range(*readback, 0, bytes).data(), bytes);
    gpu::unmap(*readback);
    return values;
}

TEST(EngineWorldSkinnedRender, AnImportedSkinnedModelShowsItsClipOnScreen) {
    const std::filesystem::path path =
        "/usr/share/assimp/models/glTF2/simple_skin/simple_skin.gltf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
    std::ifstream in(path, std::ios::binary);
    const assimp::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    auto imported = assimp::import_model_files(bytes, "gltf");
    ASSERT_TRUE(imported) << imported.error().message();
    ASSERT_EQ(imported->animations.size(), 1u);

    std::shared_ptr<Renderer> renderer = headless_renderer("Skinned Frame Device", kSize);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";

    auto world = playing_world(renderer);
    Model model = model_from_import(*imported);
    ASSERT_TRUE(!model.meshes.empty() && model.meshes[0].skinned());
    (*world->resource<ModelStore>()->lock())["simple_skin.gltf"] = std::move(model);
    ecs::World& ecs = world->ecs();
    AnimationPlayerComponent settings;
    settings.looping = true;
    const ecs::Entity hero = ecs.spawn(
        EntityId{"hero"}, components::rendering::MeshInstance{.mesh = "simple_skin.gltf"},
        ecs::Transform{}, components::scene::GlobalTransform{},
        components::transform::ObjectTransform{}, settings,
        vorn::animation::AnimationPlayer::create({node_animation(imported->animations[0], "wave")}),
        Skeleton{});
    // The strip stands from (0, 0) to (1, 2); the eye looks at its middle.
    ecs::Transform eye;
    eye.translation = {0.5f, 1.0f, 4.0f};
    ecs.spawn(EntityId{"eye"}, components::camera::Camera{}, eye);

    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i)
            update_frame(*world, kFrame);
        auto pixels = read_output_pixels(*renderer);
        EXPECT_TRUE(pixels) << (pixels ? "" : pixels.error());
        return pixels ? *pixels : std::vector<std::uint8_t>{};
    };
    world->resource<AnimationCommandQueue>()->play("hero", "wave");
    const std::vector<std::uint8_t> early = frames(4);
    RendererState& state = *renderer->state;
    ASSERT_TRUE(state.skinning) << "no skinning job was ever prepared";
    ASSERT_TRUE(named_record_lookup_pair(*state.skinning, "hero"));
    ASSERT_EQ(state.node_slots.slots.size(), 2u) << "the identity slot and the model's";
    const float early_time = ecs.get<AnimationPlayerComponent>(hero)->time;
    // The joint matrices the pre-pass reads for the model's slot.
    const NodeSlot slot = state.node_slots.slots[1];
    ASSERT_EQ(slot.joint_count, 2u);
    const auto uploaded_joints = [&] {
        return read_floats(state.device, state.objects.joint_matrices,
                           slot.joint_offset * sizeof(Matrix4), slot.joint_count * 16);
    };
    const std::vector<float> early_joints = uploaded_joints();

    // Two thirds of a second of the clip: past the half second the check below asks for.
    const std::vector<std::uint8_t> later = frames(40);
    const float later_time = ecs.get<AnimationPlayerComponent>(hero)->time;
    const std::vector<float> later_joints = uploaded_joints();
    ASSERT_EQ(early_joints.size(), 32u);
    ASSERT_EQ(later_joints.size(), 32u);
    float moved = 0.0f;
    for (std::size_t i = 0; i < 32; ++i)
        moved = std::max(moved, std::abs(early_joints[i] - later_joints[i]));
    EXPECT_GT(moved, 0.1f) << "the uploaded joint matrices did not follow the clip";
    EXPECT_GT(later_time, early_time + 0.5f);
    ASSERT_EQ(early.size(), later.size());
    ASSERT_FALSE(early.empty());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < early.size(); i += 4)
        if (std::abs(int(early[i]) - int(later[i])) > 8 ||
            std::abs(int(early[i + 1]) - int(later[i + 1])) > 8 ||
            std::abs(int(early[i + 2]) - int(later[i + 2])) > 8)
            ++changed;
    EXPECT_GT(changed, 20u) << "the bent strip covers other pixels than the straight one";

    // Gone from the world: its node slot waits for a model of the same shape, and no job is
    // left that a draw could read.
    ASSERT_TRUE(ecs.despawn(hero));
    frames(1);
    EXPECT_EQ(state.node_slots.free, std::vector<std::uint64_t>{1});
    EXPECT_TRUE(state.skinning->drawn.empty());
    world.reset();
    gpu::poll(state.device, true);
}

// A model with a rigid part beside its skinned one, under a root node that lifts both by 3:
// the upload placed the rigid part by its node, and skinning keeps it there instead of
// lifting it by the root a second time, while the skinned part follows its bone.
TEST(EngineWorldSkinnedRender, ARigidPartOfASkinnedModelStaysWhereItsNodePutsIt) {
    std::shared_ptr<Renderer> renderer = headless_renderer("Skinned Rigid Device", kSize);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    auto world = playing_world(renderer);

    const glm::mat4 lift = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 3.0f, 0.0f));
    Model model;
    model.nodes = {{"root", lift, std::nullopt}, {"bone", glm::mat4(1.0f), 0}};
    model.skins.push_back(ModelSkin{{1}, {lift}, {"bone"}, {-1}});
    ModelMesh skinned;  // in model space, wholly bound to the bone
    skinned.positions = {{0, 3, 0}, {1, 3, 0}, {0, 4, 0}};
    skinned.indices = {0, 1, 2};
    skinned.joints.assign(3, {0, 0, 0, 0});
    skinned.weights.assign(3, glm::vec4(1, 0, 0, 0));
    ModelMesh rigid;  // in the root's space
    rigid.node = 0;
    rigid.positions = {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}};
    rigid.indices = {0, 1, 2};
    model.meshes = {skinned, rigid};
    (*world->resource<ModelStore>()->lock())["rig"] = std::move(model);

    // The bone slides 1 along +x over the clip's second.
    vorn::animation::NodeAnimation slide{"slide", {}, 1.0f};
    slide.channels.push_back({std::vector<float>{0.0f, 1.0f}, std::vector<float>{0, 0, 0, 1, 0, 0},
                              1, vorn::animation::ChannelPath::Translation,
                              vorn::animation::Interpolation::Linear});
    ecs::World& ecs = world->ecs();
    ecs.spawn(EntityId{"rig"}, components::rendering::MeshInstance{.mesh = "rig"}, ecs::Transform{},
              components::scene::GlobalTransform{}, components::transform::ObjectTransform{},
              AnimationPlayerComponent{}, vorn::animation::AnimationPlayer::create({slide}),
              Skeleton{});
    ecs::Transform eye;
    eye.translation = {1.5f, 3.5f, 6.0f};
    ecs.spawn(EntityId{"eye"}, components::camera::Camera{}, eye);
    world->resource<AnimationCommandQueue>()->play("rig", "slide");
    for (int i = 0; i < 30; ++i)
        update_frame(*world, kFrame);

    RendererState& state = *renderer->state;
    ASSERT_TRUE(state.skinning) << "no skinning job was ever prepared";
    auto slice = named_record_lookup_pair(*state.skinning, "rig");
    ASSERT_TRUE(slice);
    ASSERT_EQ(slice->vertex_count, 6u);
    const std::vector<float> words =
        read_floats(state.device, state.skinning->post_skinned_vertices, slice->offset, 6 * 23);
    ASSERT_EQ(words.size(), 6u * 23);
    auto position = [&](std::size_t v) {
        return glm::vec3(words[v * 23], words[v * 23 + 1], words[v * 23 + 2]);
    };
    EXPECT_GT(position(0).x, 0.2f) << "the skinned part follows its bone";
    EXPECT_NEAR(position(0).y, 3.0f, 1e-4f);
    const glm::vec3 placed[] = {{2, 3, 0}, {3, 3, 0}, {2, 4, 0}};
    for (std::size_t v = 0; v < 3; ++v)
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(position(3 + v)[axis], placed[v][axis], 1e-4f) << v << " " << axis;
    world.reset();
    gpu::poll(state.device, true);
}

}  // namespace
}  // namespace vorn::engine
