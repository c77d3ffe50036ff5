// Side effects of writes that register tools and components, and the completion of typed-asset
// folders as their files arrive.

#include <nlohmann/json.hpp>

#include "scene_vfs_fixture.hpp"
#include "vfs_log.hpp"

namespace vorn::vfs {
namespace {

class SideEffects : public testing::SceneVfsTest {
  protected:
    // Empties the whole mutation queue and returns one kind from it. The other kinds are lost, so
    // a test cannot call this twice to get two kinds out of the same write.
    std::vector<VfsMutation> drained(VfsMutation::Kind kind) {
        std::vector<VfsMutation> out;
        for (auto& m : vfs->drain_mutations()) {
            if (m.kind == kind) out.push_back(std::move(m));
        }
        return out;
    }
};

// The source has no documentation directives and no definition file, so one function is made up
// from the folder names: toolbox fx and tool blast give fx.blast.
TEST_F(SideEffects, ToolInitWithoutDefinitionRegistersOneDefaultFunction) {
    const std::string source = "return function(power) end\n";
    ASSERT_TRUE(write("/vorn/source/tools/fx.toolbox/blast.tool/init.luau", source));
    const auto tools = drained(VfsMutation::Kind::RegisterTool);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].first, "/vorn/source/tools/fx.toolbox/blast.tool/init.luau");
    // The first field of the mutation carries the path of the written file, and the second carries
    // the function record as JSON text.
    const auto f = nlohmann::json::parse(tools[0].second);
    EXPECT_EQ(f["name"], "fx.blast");
    // The parameter of the returned anonymous function is not picked up, so the default signature
    // has empty parentheses.
    EXPECT_EQ(f["signature"], "fx.blast() -> any");
    EXPECT_EQ(f["description"], "");
    EXPECT_EQ(f["category"], "fx");
    EXPECT_EQ(f["component_safe"], false);
    EXPECT_EQ(f["source"], nlohmann::json::parse(R"({"runtime":{"namespace":"fx"}})"));
    EXPECT_EQ(f["implementation"]["source"], source);
}

TEST_F(SideEffects, ToolYamlRegistersEachObjectFunction) {
    // The init file is written first, and its own registration is drained, so the count below
    // covers the definition file alone. The definition then takes its code and component flag from
    // this sibling.
    ASSERT_TRUE(write("/vorn/source/fx.toolbox/blast.tool/init.luau",
                      "declare { componentSafe = true }\n"));
    (void)vfs->drain_mutations();
    ASSERT_TRUE(write("/vorn/source/fx.toolbox/blast.tool/tool.yaml",
                      "tier: 2\nfunctions:\n  - name: fx.a\n    category: ''\n  - name: fx.b\n    "
                      "category: mine\n  - 3\n"));
    const auto tools = drained(VfsMutation::Kind::RegisterTool);
    // The third list item is the number 3, not an object, and is passed over.
    ASSERT_EQ(tools.size(), 2u);
    const auto a = nlohmann::json::parse(tools[0].second);
    const auto b = nlohmann::json::parse(tools[1].second);
    // An empty category counts as missing and falls back to the toolbox name, while an explicit
    // one is kept.
    EXPECT_EQ(a["category"], "fx");
    EXPECT_EQ(b["category"], "mine");
    // The tier stands at the top level of the definition, yet it is carried into the function
    // record.
    EXPECT_EQ(a["tier"], 2);
    EXPECT_EQ(a["component_safe"], true) << "the sibling init source declares it";
    EXPECT_EQ(a["implementation"]["source"], "declare { componentSafe = true }\n");
}

TEST_F(SideEffects, AnnotatedToolAndDefinitionWithoutFunctions) {
    ASSERT_TRUE(write("/vorn/source/fx.toolbox/zap.tool/init.luau",
                      "--!desc Zaps a target\n--!arg target who\nfunction M.zap(target: string): "
                      "boolean\nend\n"));
    auto tools = drained(VfsMutation::Kind::RegisterTool);
    ASSERT_EQ(tools.size(), 1u);
    auto f = nlohmann::json::parse(tools[0].second);
    EXPECT_EQ(f["signature"], "fx.zap(target: string) -> boolean");
    EXPECT_EQ(f["parameters"][0]["description"], "who");

    // Without a functions list, the definition itself describes a single tool: args supplies the
    // parameter names and code supplies the implementation, in place of the init file's source.
    ASSERT_TRUE(write("/vorn/source/fx.toolbox/zap.tool/tool.yaml",
                      "description: Zaps\nargs: [a, 1, b]\ncode: x()\n"));
    tools = drained(VfsMutation::Kind::RegisterTool);
    ASSERT_EQ(tools.size(), 1u);
    f = nlohmann::json::parse(tools[0].second);
    // The number 1 in args is not a string and is left out, so the signature has two parameters.
    EXPECT_EQ(f["signature"], "fx.zap(a, b) -> any");
    EXPECT_EQ(f["implementation"]["source"], "x()");

    // A name alone is not enough to describe a tool, so this write must queue no registration.
    ASSERT_TRUE(write("/vorn/source/fx.toolbox/zap.tool/tool.yaml", "name: only\n"));
    EXPECT_TRUE(drained(VfsMutation::Kind::RegisterTool).empty())
        << "no functions, description or code";
}

TEST_F(SideEffects, ToolboxToolWithInlineCode) {
    ASSERT_TRUE(write("/vorn/source/fx.toolbox/heal.tool/init.luau", "code: \"return 1\"\n"));
    // The lookup key is the path below /vorn/source with world in front of it.
    const auto entry = vfs->toolbox_tool("world/fx.toolbox/heal.tool");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry,
              (ToolboxToolEntry{"world/fx.toolbox/heal.tool", "world/fx.toolbox", "fx.toolbox",
                                "fx.heal", "heal", "fx", "world",
                                "/vorn/source/fx.toolbox/heal.tool/init.luau", "return 1"}));
}

TEST_F(SideEffects, ComponentFilesRegisterAndReregister) {
    // A component that is a single file registers on its write, since there are no other parts to
    // wait for. Its name is the file name without the extension.
    ASSERT_TRUE(write("/vorn/source/Spin.component", "return {}"));
    auto registered = drained(VfsMutation::Kind::RegisterComponentType);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].display(),
              "RegisterComponentType(Spin, path=/vorn/source/Spin.component)");

    ASSERT_TRUE(write("/vorn/source/Hero.component/init.luau", "return {}"));
    EXPECT_TRUE(drained(VfsMutation::Kind::RegisterComponentType).empty())
        << "a world component folder registers when its folder is seeded, not per write";

    ASSERT_TRUE(vfs->mkdir("/vorn/source/libs/@kit"));
    // The readme goes in before the init file so that it already exists when the component
    // registers. The single registration counted below comes with the init file, not with the
    // readme.
    ASSERT_TRUE(write("/vorn/source/libs/@kit/Wheel.component/README.md", "Turns."));
    ASSERT_TRUE(write("/vorn/source/libs/@kit/Wheel.component/init.luau", "return 1"));
    registered = drained(VfsMutation::Kind::RegisterComponentType);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].first, "Wheel");
    auto components = vfs->registered_components();
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[1].readme, "Turns.");

    // A later readme write refreshes the text held by the registered component without any change
    // to its source file.
    ASSERT_TRUE(write("/vorn/source/libs/@kit/Wheel.component/README.md", "Rolls."));
    EXPECT_EQ(vfs->registered_components()[1].readme, "Rolls.");

    // Registered by name: a library file whose last segment names the component reloads it.
    ASSERT_TRUE(write("/vorn/source/libs/@kit/Spin.luau", "return 2"));
    registered = drained(VfsMutation::Kind::RegisterComponentType);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].display(),
              "RegisterComponentType(Spin, path=/vorn/source/libs/@kit/Spin.luau)");
    // Index 0 is still Spin. The existing record was updated with the new source instead of a
    // second one being added.
    EXPECT_EQ(vfs->registered_components()[0].source, "return 2");
}

// Remote writes into a component folder report no written source until the folder is marked
// complete. After that, a remote write to the same file is reported in the normal way.
TEST_F(SideEffects, RemotePartsOfACompositeWaitForItsSeed) {
    // Each call empties the queue, so the second check sees just the write made after the folder
    // was completed.
    auto sources_written = [&] {
        std::vector<std::string> out;
        for (const auto& m : drained(VfsMutation::Kind::AssetSourceWritten))
            out.push_back(m.first);
        return out;
    };
    ASSERT_TRUE(vfs->write_with_origin("/vorn/source/Hero.component/a.txt", fs::to_bytes("a"),
                                       WriteOrigin::Remote));
    EXPECT_TRUE(sources_written().empty());
    vfs->complete_typed_asset_folder("/vorn/source/Hero.component", 1);
    ASSERT_TRUE(vfs->write_with_origin("/vorn/source/Hero.component/a.txt", fs::to_bytes("b"),
                                       WriteOrigin::Remote));
    EXPECT_EQ(sources_written(), std::vector<std::string>{"/vorn/source/Hero.component/a.txt"});
}

// Two writes inside one component folder belong to the same asset, so they settle as one guid and
// queue one content change.
TEST_F(SideEffects, TouchedAssetsSettleOnceAfterTheQuietPeriod) {
    ASSERT_TRUE(write("/vorn/source/Hero.component/a.txt", "1"));
    ASSERT_TRUE(write("/vorn/source/Hero.component/b.txt", "2"));
    ASSERT_TRUE(vfs->memfs().exists("/vorn/source/Hero.component.meta"));
    const auto now = std::chrono::steady_clock::now();
    // Time is passed in as an argument, so the test needs no sleep. At this instant the quiet
    // period has not yet run out, and 250 milliseconds later it has.
    EXPECT_TRUE(vfs->settled_touch_guids(now).empty());
    const auto settled = vfs->settled_touch_guids(now + std::chrono::milliseconds(250));
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(drained(VfsMutation::Kind::AssetContentChanged).size(), 1u);
    // Settling uses up the touch, so asking again later gives nothing unless the asset is written
    // once more.
    EXPECT_TRUE(vfs->settled_touch_guids(now + std::chrono::seconds(1)).empty());
}

TEST_F(SideEffects, EntityMutationsAreLogged) {
    std::vector<std::string> records;
    detail::set_log_observer([&](detail::LogLevel, const std::string& m) { records.push_back(m); });
    vfs->queue_entity_mutation({EntityMutation::Kind::Rename, "e1", "Door", {}});
    // An empty observer detaches the callback before the local vector it refers to goes out of
    // scope.
    detail::set_log_observer({});
    EXPECT_EQ(records, std::vector<std::string>{"[VFS] queue_entity_mutation: Rename(e1, Door)"});
    EXPECT_EQ(vfs->drain_entity_mutations().back().value, "Door");
}

// ---- Typed-asset seeding ----

class Seeding : public SideEffects {
  protected:
    // The base setup runs first because it prepares the file system, and the observer is then
    // attached to gather the messages that the tests search.
    void SetUp() override {
        SideEffects::SetUp();
        detail::set_log_observer(
            [this](detail::LogLevel, const std::string& m) { log.push_back(m); });
    }
    // The observer captures this fixture, so it has to be detached before the fixture is
    // destroyed, or a later log call would use a dangling pointer.
    void TearDown() override {
        detail::set_log_observer({});
        SideEffects::TearDown();
    }
    // Writes a file as if it came from the service and lists it in entries, the map that the
    // seeding calls take as the known set of parts.
    void land(const std::string& path, const std::string& text) {
        ASSERT_TRUE(vfs->write_with_origin(path, fs::to_bytes(text), WriteOrigin::Remote));
        entries[path].path = path;
    }
    std::vector<std::string> seeded() {
        std::vector<std::string> out;
        for (const auto& m : drained(VfsMutation::Kind::AssetSeedCompleted))
            out.push_back(m.first);
        return out;
    }
    // Matches any part of a message, so a test can check the stable piece of a longer line.
    bool logged(const std::string& part) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& m) { return m.find(part) != std::string::npos; });
    }
    // Keyed by full path. A part may be listed here before its file has landed, which is how a
    // folder can be known to be incomplete.
    std::map<std::string, ViewEntry> entries;
    std::vector<std::string> log;
};

TEST_F(Seeding, FolderCompletesWhenItsLastPartLands) {
    const std::string f = "/vorn/source/Hero.component";
    // All three parts are listed before the first one lands. If they were added one at a time, the
    // folder could look complete after the readme.
    for (const char* name : {"/README.md", "/init.luau", "/x.txt"})
        entries[f + name].path = f + name;
    land(f + "/README.md", "hi");
    vfs->note_part_seeded(f + "/README.md", entries);
    land(f + "/x.txt", "x");
    vfs->note_part_seeded(f + "/x.txt", entries);
    EXPECT_TRUE(seeded().empty());
    land(f + "/init.luau", "return 1");
    // With this third part nothing is outstanding, so the folder completes and its component
    // registers, with the readme that landed earlier.
    vfs->note_part_seeded(f + "/init.luau", entries);
    EXPECT_EQ(seeded(), std::vector<std::string>{f});
    ASSERT_EQ(vfs->registered_components().size(), 1u);
    EXPECT_EQ(vfs->registered_components()[0].path, f + "/init.luau");
    EXPECT_EQ(vfs->registered_components()[0].readme, "hi");
    EXPECT_TRUE(
        logged("[VFS] seeded component 'Hero' queued for registration (" + f + "/init.luau)"));

    // The folder was completed with three parts, so repeating the count 3 is ignored. A count of 4
    // means the content has grown, and completion is announced again.
    vfs->complete_typed_asset_folder(f, 3);
    EXPECT_TRUE(seeded().empty()) << "the same size again does nothing";
    vfs->complete_typed_asset_folder(f, 4);
    EXPECT_EQ(seeded(), std::vector<std::string>{f});
}

// Folder A shows that init.lua will do as an entrypoint, and folder B that init.luau wins when
// both exist. Folder C has neither, so it completes without registering a component and logs that
// instead.
TEST_F(Seeding, EntrypointChoiceAndDeferral) {
    land("/vorn/source/A.component/init.lua", "a");
    land("/vorn/source/B.component/init.lua", "b");
    land("/vorn/source/B.component/init.luau", "b2");
    land("/vorn/source/C.component/notes.txt", "c");
    vfs->complete_typed_asset_folder("/vorn/source/A.component", 1);
    vfs->complete_typed_asset_folder("/vorn/source/B.component", 2);
    vfs->complete_typed_asset_folder("/vorn/source/C.component", 1);
    const auto components = vfs->registered_components();
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[0].path, "/vorn/source/A.component/init.lua");
    EXPECT_EQ(components[1].path, "/vorn/source/B.component/init.luau");
    EXPECT_TRUE(logged(
        "[VFS] seeded component '/vorn/source/C.component' completed before its entrypoint"));
}

TEST_F(Seeding, LibraryFoldersAreRecordedButQueueNothing) {
    // No file has landed here. The call alone is enough to mark the folder as seeded, and a
    // library folder gets no completion event.
    vfs->complete_typed_asset_folder("/vorn/source/libs/@kit/W.component", 2);
    EXPECT_TRUE(vfs->is_folder_seeded("/vorn/source/libs/@kit/W.component"));
    EXPECT_TRUE(seeded().empty());
}

TEST_F(Seeding, BulkPassCountsPartsPerFolder) {
    // The pass logs its summary even for an empty set, with both counts at zero.
    vfs->seed_complete_bulk_pass({});
    EXPECT_TRUE(logged(
        "[VFS] seed-complete bulk pass: 0 part(s) across 0 typed-asset folder(s) registered at "
        "content-synced barrier"));
    land("/vorn/source/M.material/mat.yaml", "a: 1");
    land("/vorn/source/M.material/t.png.txt", "b");
    // This file lies outside any typed folder, so it adds to neither number: the log reports two
    // parts and one folder, although entries holds three files.
    land("/vorn/source/loose.txt", "c");
    vfs->seed_complete_bulk_pass(entries);
    EXPECT_EQ(seeded(), std::vector<std::string>{"/vorn/source/M.material"});
    EXPECT_TRUE(logged("bulk pass: 2 part(s) across 1 typed-asset folder(s)"));
}

// Raising and releasing flips a public flag and leaves a log line for each change.
TEST_F(Seeding, GateRaisedAndReleased) {
    vfs->raise_side_effect_gate();
    EXPECT_TRUE(vfs->side_effect_gate_raised);
    vfs->release_side_effect_gate();
    EXPECT_FALSE(vfs->side_effect_gate_raised);
    EXPECT_TRUE(logged("[VFS] side-effect gate RAISED"));
    EXPECT_TRUE(logged("[VFS] side-effect gate RELEASED"));
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

class AnimationCommands : public testing::SceneVfsTest {
  protected:
    void SetUp() override {
        SceneVfsTest::SetUp();
        {
            // Two entities on layer main, where e1 will have an animation graph and e2 will not.
            // Commands address them by name in the path, and the callbacks receive their ids.
            ProjectedEntity hero{"e1", "Hero", {}, std::nullopt, {}, {},   {},
                                 {},   0,      0,  "main",       "", false};
            ProjectedEntity statue{"e2", "Statue", {}, std::nullopt, {}, {},   {},
                                   {},   0,        0,  "main",       "", false};
            // Exclusive access is needed to replace the entities. The scope ends before any
            // command is written, so the lock is not held during those writes.
            std::unique_lock guard(vfs->resolver().projection()->lock);
            vfs->resolver().projection()->projection.set_entities({hero, statue});
        }
        AnimationCommandTarget target;
        target.has_graph = [](const std::string& id) { return id == "e1"; };
        // The result is inverted compared with a success flag: nullopt means the clip is good, and
        // a string gives the reason it was refused.
        target.check_clip = [](const Bytes& clip) -> std::optional<std::string> {
            if (fs::to_string(clip) == "CLIP") return std::nullopt;
            return std::string("bad magic");
        };
        target.set_playing = [this](const std::string& id, bool playing) {
            calls.push_back(id + (playing ? " play" : " stop"));
        };
        // std::to_string prints six decimals, so 0.25 becomes "0.250000" and the first four
        // characters restore "0.25". The weight callback cuts 0.5 to three characters in the same
        // way.
        target.crossfade = [this](const std::string& id, const Bytes&, float duration, bool loop) {
            calls.push_back(id + " crossfade " + std::to_string(duration).substr(0, 4) +
                            (loop ? " loop" : " once"));
        };
        target.set_weight = [this](const std::string& id, std::uint64_t mixer, std::uint64_t input,
                                   float weight) {
            calls.push_back(id + " weight " + std::to_string(mixer) + "/" + std::to_string(input) +
                            "=" + std::to_string(weight).substr(0, 3));
        };
        target.mark_changed = [this](const std::string& id) { calls.push_back(id + " marked"); };
        // The target's callbacks hold a pointer to this fixture, so TearDown has to clear it along
        // with the observer.
        set_thread_animation_target(target);
        detail::set_log_observer([this](detail::LogLevel, const std::string& m) {
            // Other log lines from the file system would upset the exact count of warnings, so the
            // observer keeps just those with the command prefix.
            if (m.rfind("[VFS] animation_command", 0) == 0) warnings.push_back(m);
        });
    }
    void TearDown() override {
        detail::set_log_observer({});
        set_thread_animation_target(std::nullopt);
        SceneVfsTest::TearDown();
    }
    // The write itself must succeed even when the command is wrong, since problems are reported
    // through the log and not through the write result.
    void command(const std::string& entity, const std::string& json) {
        ASSERT_TRUE(
            write("/vorn/runtime/layers/main/entities/" + entity + "/animation_command", json));
    }
    std::vector<std::string> calls, warnings;
};

TEST_F(AnimationCommands, ActionsReachTheThreadsGraphs) {
    ASSERT_TRUE(write("/vorn/source/walk.anim", "CLIP"));
    ASSERT_TRUE(write("/vorn/source/bad.anim", "NOPE"));
    command("Hero", R"({"action":"play"})");
    // A clip path without the leading /vorn/ is resolved against it. No duration or loop is given,
    // so the defaults of 0.25 and a single run show up in the expected call.
    command("Hero", R"({"action":"crossfade","clip":"source/walk.anim"})");
    // The input is text instead of a number and is read as 0, so the call is recorded as 2/0.
    command("Hero", R"({"action":"setWeight","mixer":2,"input":"x","weight":0.5})");
    command("Hero", R"({"action":"jump"})");
    // Statue has no graph, so set_playing is not called and a warning is logged, yet the entity is
    // still marked as changed.
    command("Statue", R"({"action":"stop"})");
    command("Hero", R"({"action":"crossfade","clip":"/vorn/source/missing.anim"})");
    command("Hero", R"({"action":"crossfade","clip":"/vorn/source/bad.anim"})");
    command("Hero", "not json");
    // The unknown action, the two failed clips and the invalid JSON leave no trace here, not even
    // a mark, so seven calls come from the eight commands.
    EXPECT_EQ(calls, (std::vector<std::string>{"e1 play", "e1 marked", "e1 crossfade 0.25 once",
                                               "e1 marked", "e1 weight 2/0=0.5", "e1 marked",
                                               "e2 marked"}));
    // One warning for each of jump, the missing graph, the unreadable file, the refused clip and
    // the bad JSON, in the order the commands were written.
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_EQ(warnings[0], "[VFS] animation_command: unknown action 'jump'");
    EXPECT_EQ(warnings[1], "[VFS] animation_command: no AnimGraph for entity 'e2'");
    EXPECT_EQ(
        warnings[2].rfind(
            "[VFS] animation_command crossfade: VFS read failed for '/vorn/source/missing.anim': ",
            0),
        0u);
    // The size in the message is the length of "NOPE", and the text after the colon is what
    // check_clip returned.
    EXPECT_EQ(warnings[3],
              "[VFS] animation_command crossfade: failed to decode clip '/vorn/source/bad.anim' (4 "
              "bytes): bad magic");
    EXPECT_EQ(warnings[4].rfind("[VFS] animation_command: invalid JSON: ", 0), 0u);
}

}  // namespace
}  // namespace vorn::vfs
