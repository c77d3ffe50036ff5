/*
 * Runs Luau chunks against the __model and __packages globals and checks both sides: what the
 * script gets back and what the installed importer callbacks receive. An import call hands the
 * script a promise string and passes the same string to the callback. The test settles it from C++
 * with complete_model_import or complete_animation_extraction, and the script then reads the
 * outcome by that promise. World and importer are bound through free functions that take no Lua
 * state, so teardown has to reset them between tests.
 */
#include "registered_vm.hpp"

#include "vorn_scripting/ffi_callbacks/model_tables.hpp"

#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/scene_vfs.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

class ModelTables : public testing::WorldVm {
  protected:
    // Importer callbacks installed by the tests capture locals by reference, so none may be called
    // once a test body has returned.
    void TearDown() override {
        reset_model_tables();
        bind_vfs(nullptr);
        WorldVm::TearDown();
    }
    // Binds a new world with three packages. Two share the name trees and differ in scope, so the
    // name alone cannot tell them apart. The world is bound after its index is filled.
    void publish_packages() {
        bind_vfs(nullptr);
        auto world = std::make_shared<vfs::SceneVfs>();
        world->with_index_mut([](vfs::AssetIndex& index) {
            index.packages["p1"] = {"p1", "trees", "world", "/vorn/source/trees.package"};
            index.packages["p2"] = {"p2", "trees", "@kit", "/vorn/source/libs/@kit/trees.package"};
            index.packages["p3"] = {"p3", "rocks", "@kit", "/vorn/source/libs/@kit/rocks.package"};
        });
        bind_vfs(world);
    }
};

TEST_F(ModelTables, PackagesListAndLookUpByNameOrScope) {
    EXPECT_EQ(run("assert(#__packages.list() == 0 and __packages.lookup('trees') == nil)"),
              std::nullopt);
    publish_packages();
    // One argument is a bare name, two are scope then name. An unknown package gives nil, while a
    // call without arguments raises.
    EXPECT_EQ(run(R"lua(
        assert(#__packages.list() == 3)
        local any = __packages.lookup("rocks")
        assert(any.scope == "@kit" and any.root_path == "/vorn/source/libs/@kit/rocks.package")
        local world = __packages.lookup("world", "trees")
        assert(world.identity_prefix == "~trees", world.identity_prefix)
        local kit = __packages.lookup("@kit", "trees")
        assert(kit.scope == "@kit" and kit.identity_prefix ~= "~trees")
        assert(__packages.lookup("@kit", "nothing") == nil)
        assert(not pcall(__packages.lookup), "the argument check wants a name")
    )lua"),
              std::nullopt);
}

TEST_F(ModelTables, ImportsWithoutAnImporterSettleWithTheReason) {
    // Without an importer the call itself still succeeds. The failure shows when the promise is
    // read: result raises, extractAnimationResult gives nil.
    EXPECT_EQ(run(R"lua(
        local p = __model.decompose("bytes", "glb")
        assert(type(p) == "string")
        assert(not pcall(__model.result, p))
        assert(__model.extractAnimationResult(__model.extractAnimation("/vorn/source/a.glb", "Run")) == nil)
    )lua"),
              std::nullopt);
}

TEST_F(ModelTables, BadInputNeverReachesTheImporter) {
    int calls = 0;
    // All three callbacks bump one counter, so a zero at the end covers every call in the list.
    install_model_import_service(
        {[&](const std::string&, std::string, const std::string&) { ++calls; },
         [&](const std::string&, std::vector<ModelFile>, const std::string&) { ++calls; },
         [&](const std::string&, std::shared_ptr<vfs::SceneVfs>, const std::string&,
             const std::string&) { ++calls; }});
    // Refused here are a dotted or upper-case extension, a name climbing with .., a main file
    // absent from the list, an entry that is no table, and a relative path. None of them raises at
    // the call.
    const char* calls_lua[] = {
        "__model.decompose('x', '.glb')",
        "__model.decompose('x', 'GLB')",
        "__model.decomposeFiles({ { name = '../a.gltf', bytes = 'x' } }, '../a.gltf')",
        "__model.decomposeFiles({ { name = 'a.gltf', bytes = 'x' } }, 'b.gltf')",
        "__model.decomposeFiles({ 5 }, 'a.gltf')",
        "__model.extractAnimation('relative/a.glb', 'Run')",
    };
    for (const char* code : calls_lua)
        EXPECT_EQ(run(code), std::nullopt) << code;
    EXPECT_EQ(calls, 0);
}

TEST_F(ModelTables, ResultsAndClipsComeFromTheImporter) {
    std::string decompose_promise, extract_promise, seen_bytes;
    std::vector<std::string> names;
    std::shared_ptr<vfs::SceneVfs> extract_world;
    // This binds a world other than world_vfs, which lets the check on extract_world tell the
    // script's own world from the one bound last.
    publish_packages();
    install_model_import_service(
        {[&](const std::string& promise, std::string bytes, const std::string& ext) {
             decompose_promise = promise;
             seen_bytes = bytes + "/" + ext;
         },
         [&](const std::string&, std::vector<ModelFile> files, const std::string&) {
             for (auto& f : files)
                 names.push_back(f.name);
         },
         [&](const std::string& promise, std::shared_ptr<vfs::SceneVfs> from, const std::string&,
             const std::string&) {
             extract_promise = promise;
             extract_world = std::move(from);
         }});
    ASSERT_EQ(run(R"lua(
        local b = buffer.create(3)
        buffer.writeu8(b, 1, 0)
        model_promise = __model.decompose(b, "glb")
        __model.decomposeFiles({ { name = "a.gltf", bytes = "{}" }, { name = "a.bin", bytes = "\0\1" } }, "a.gltf")
        clip_promise = __model.extractAnimation("/vorn/source/hero.glb", "Run")
    )lua"),
              std::nullopt);
    // Three zero bytes plus the four of /glb make 7. The length is explicit because a plain C
    // string would end at the first zero.
    EXPECT_EQ(seen_bytes, std::string("\0\0\0/glb", 7));
    EXPECT_EQ(names, (std::vector<std::string>{"a.gltf", "a.bin"}));
    EXPECT_EQ(extract_world, world_vfs) << "the clip is read from the calling script's world";
    complete_model_import(decompose_promise, {{"hasSkeleton", true}, {"meshes", ScriptArray{}}});
    // VANIM, a zero and x are 7 bytes, so the length check in the script shows that the zero does
    // not cut the data short.
    complete_animation_extraction(extract_promise, std::string("VANIM\0x", 7));
    EXPECT_EQ(run(R"lua(
        assert(__model.result(model_promise).hasSkeleton == true)
        local bytes = __model.extractAnimationResult(clip_promise)
        assert(#bytes == 7 and string.sub(bytes, 1, 5) == "VANIM")
        assert(__model.extractAnimationResult(clip_promise) == nil, "consumed")
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
