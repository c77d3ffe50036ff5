// A headless world's scripts take a mesh and a texture to the GPU side and back through the
// frame. The renderer's service is played here by a stand-in that keeps what it is given and
// answers readbacks from it; without a service a readback settles as failed with a reason.

#include "vorn_engine/substrate/script_gpu_requests.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/model_store.hpp"

#include <luau/api.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vorn::engine {
namespace {

using namespace scripting::codec;

class ScriptGpuRequestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world = EcsWorld::create();
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        ASSERT_TRUE(scripting::register_all_globals(*vm));
    }
    void TearDown() override {
        clear_script_gpu_service();
        if (vm) scripting::forget_installed_binding_modules(vm->main_state());
    }
    void frame(const std::string& code) {
        auto bytecode = luau::compile_source(code, scripting::engine_compile_options());
        ASSERT_TRUE(bytecode);
        ASSERT_TRUE(luau::load_bytecode(vm->state, "=frame", *bytecode));
        auto called = vm->state.pcall_with_traceback(0, 0);
        ASSERT_TRUE(called) << called.error().display();
        update_frame(*world, 0.016f);
    }
    void install_stand_in() {
        ScriptGpuService service;
        service.mesh = [this](ecs::World&, GpuMeshRequest& request) {
            if (auto* reg = std::get_if<GpuMeshRegister>(&request)) {
                if (auto mesh = asset_loader::decode_mesh_blob(reg->vmsh))
                    meshes[reg->guid] = *mesh;
            } else if (auto* back = std::get_if<GpuMeshReadback>(&request)) {
                MeshReadbackResult result;
                result.guid = back->guid;
                if (auto it = meshes.find(back->guid); it != meshes.end()) {
                    result.status = MeshReadbackResult::Status::Ready;
                    result.streams = mesh_streams_of(it->second);
                }
                file_mesh_readback(back->result_key, std::move(result));
            }
        };
        service.texture_upload = [this](ecs::World&, RuntimeTexture& texture) {
            textures[texture.guid] = texture.pixels;
        };
        service.texture = [this](ecs::World&, const TextureRequest& request) {
            if (auto* back = std::get_if<TextureReadback>(&request)) {
                TextureReadbackOutcome outcome;
                outcome.guid = back->guid;
                if (auto it = textures.find(back->guid); it != textures.end()) {
                    outcome.status = TextureReadbackOutcome::Status::Ready;
                    outcome.pixels = it->second.bytes;
                    outcome.width = it->second.width;
                    outcome.height = it->second.height;
                }
                file_texture_readback(back->result_key, std::move(outcome));
            }
        };
        install_script_gpu_service(std::move(service));
    }

    std::unique_ptr<EcsWorld> world;
    std::optional<luau::LuauVm> vm;
    std::map<std::string, asset_loader::MeshBlob> meshes;
    std::map<std::string, PendingPixels> textures;
};

TEST_F(ScriptGpuRequestsTest, MeshAndTextureRoundTripThroughTheFrameWithIdenticalBytes) {
    install_stand_in();
    frame(R"lua(
        local geom = { positions = { 0, 0, 0,  2, 0, 0,  0, 2, 1 }, indices = { 0, 1, 2 },
                       uvs = { 0, 0,  1, 0,  0, 1 } }
        blob = __mesh.encode(geom)
        assert(__meshcpu.load("rock", blob))
        assert(__meshgpu.uploadFromCpu("rock") and __meshcpu.unload("rock"))
        pixels = string.rep("\1\2\3\4", 9)
        tex = __texture.encode(pixels, 3, 3, { generateMipmaps = false })
        assert(__texturecpu.load("moss", tex))
        assert(__texturegpu.uploadFromCpu("moss") and __texturecpu.unload("moss"))
    )lua");
    frame(R"lua(
        mesh_key = __meshgpu.readback("rock")
        tex_key = __texturegpu.readback("moss")
    )lua");
    frame(R"lua(
        assert(__meshgpu.takeReadback(mesh_key) == "ready")
        assert(__meshcpu.encode("rock") == blob)
        assert(__texturegpu.takeReadback(tex_key) == "ready")
        assert(__texturecpu.rgba("moss") == pixels)
        local again = __texture.decode(__texturecpu.encode("moss"))
        assert(again == pixels)
    )lua");
}

TEST_F(ScriptGpuRequestsTest, WithoutAServiceReadbacksFailWithAReasonAndNothingPilesUp) {
    clear_script_gpu_service();  // the world installs the render side's
    frame(R"lua(
        assert(__texturegpu.upload("t", { width = 1, height = 1, rgba = "abcd" }))
        assert(__meshgpu.register("m", "x"))
        mk = __meshgpu.readback("m")
        tk = __texturegpu.readback("t")
    )lua");
    EXPECT_TRUE(pending_texture_pixels().empty());
    frame(R"lua(
        local status, reason = __meshgpu.takeReadback(mk)
        assert(status == "failed" and string.find(reason, "mesh `m` could not be read back", 1, true))
        status, reason = __texturegpu.takeReadback(tk)
        assert(status == "failed" and string.find(reason, "texture `t`", 1, true))
    )lua");
}

// The world's own service files a script mesh with the world's models and reads it back from
// there: geometry -> blob -> CPU store -> GPU mesh -> readback gives the same bytes.
TEST_F(ScriptGpuRequestsTest, TheWorldsOwnServiceFilesScriptMeshesAndReadsThemBack) {
    frame(R"lua(
        blob = __mesh.encode({ positions = { 0, 0, 0,  2, 0, 0,  0, 2, 1 }, indices = { 0, 1, 2 },
                               uvs = { 0, 0,  1, 0,  0, 1 } })
        assert(__meshcpu.load("rock", blob))
        assert(__meshgpu.uploadFromCpu("rock") and __meshcpu.unload("rock"))
    )lua");
    {
        auto models = world->resource<ModelStore>()->lock();
        const Model* rock = model_map_get(*models, "rock");
        ASSERT_NE(rock, nullptr);
        EXPECT_EQ(rock->meshes.at(0).positions.size(), 3u);
    }
    frame("key = __meshgpu.readback('rock')");
    frame(R"lua(
        assert(__meshgpu.takeReadback(key) == "ready")
        assert(__meshcpu.encode("rock") == blob, "the same bytes")
        assert(__meshgpu.drop("rock"))
        key = __meshgpu.readback("rock")
    )lua");
    frame("assert(__meshgpu.takeReadback(key) == 'notResident')");
    EXPECT_EQ(model_map_get(*world->resource<ModelStore>()->lock(), "rock"), nullptr);
}

// The world brings the render side's service: a readback of a texture no renderer holds
// settles as not resident, instead of waiting out the script's frames.
TEST_F(ScriptGpuRequestsTest, TheWorldsOwnServiceAnswersForTexturesItDoesNotHold) {
    frame(R"lua(
        assert(__texturegpu.createTarget("rt", 4, 4))
        tk = __texturegpu.readback("gone")
        ck = __texturegpu.captureTarget("rt")
    )lua");
    frame(R"lua(
        assert(__texturegpu.takeReadback(tk) == "notResident")
        assert(__texturegpu.encode(ck) == nil)
    )lua");
}

}  // namespace
}  // namespace vorn::engine
