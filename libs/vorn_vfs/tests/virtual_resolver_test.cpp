/*
 * Exercises the resolver that answers reads, listings and metadata queries for paths under /vorn
 * without a real file system behind them. Its answers come from data pushed in beforehand: a
 * snapshot, provider callbacks, documentation pages, a shared render surface state and the entity
 * projection. The tests publish some of these, or none, and then compare text, error kind and
 * message. Each test works on its own resolver, so nothing published in one is visible in another.
 */
#include <gtest/gtest.h>

#include "vorn_vfs/projection.hpp"
#include "vorn_vfs/virtual_resolver.hpp"

namespace vorn::vfs {
namespace {

class VirtualResolverTest : public ::testing::Test {
  protected:
    // Folds success and failure into one string so that tables can compare both. A successful read
    // gives the bare content, and an error gives its message behind a prefix that separates
    // NotFound from other kinds.
    std::string answer(std::string_view path) {
        auto bytes = resolver.read(path);
        if (bytes) return fs::to_string(*bytes);
        return std::string(bytes.error().kind == fs::FsErrorKind::NotFound ? "NotFound: "
                                                                           : "Other: ") +
               bytes.error().message;
    }
    VirtualResolver resolver;
};

// With nothing published, each view must still answer with its own message. Directories and views
// without data tend to report another error kind, while missing names and absent providers report
// NotFound. The script log is the exception that succeeds, with placeholder text.
TEST_F(VirtualResolverTest, UnpublishedViews) {
    struct Case {
        const char* path;
        const char* result;
    } cases[] = {
        {"/vorn", "Other: cannot read directory"},
        {"/vorn/source/a.luau", "NotFound: source files handled by MemFs layer"},
        {"/vorn/runtime/STATE", "NotFound: runtime STATE not available"},
        {"/vorn/runtime/lighting", "Other: no lighting data"},
        {"/vorn/runtime/logs", "NotFound: unknown log: "},
        {"/vorn/runtime/logs/script", "(no log entries)"},
        {"/vorn/runtime/generated_meshes/m", "NotFound: mesh 'm' not found"},
        {"/vorn/runtime/sync/status", "NotFound: not connected — no sync data"},
        {"/vorn/runtime/sync", "Other: cannot read directory — use ls"},
        {"/vorn/runtime/cameras/main", "NotFound: camera 'main' not found"},
        {"/vorn/runtime/physics/main", "NotFound: not yet implemented"},
        {"/vorn/runtime/fx/meta.json", "Other: cannot read a post-process directory"},
        {"/vorn/runtime/fx/bloom/meta.json", "NotFound: fx provider not installed"},
        {"/vorn/runtime/ui/panel/tree.json", "NotFound: ui provider not installed"},
        {"/vorn/runtime/layers/main/entities", "Other: cannot read directory"},
        {"/vorn/runtime/layers/main/props/x", "NotFound: unknown path under layer: main/props/x"},
        {"/vorn/runtime/assets/hero.mesh", "Other: cannot read directory"},
        {"/vorn/runtime/assets/a.b.c/f", "NotFound: runtime asset 'a.b.c' not in use"},
        {"/vorn/runtime/profiler/frame.json", "NotFound: profiler not available"},
        {"/vorn/runtime/events/x", "NotFound: events provider not installed"},
        {"/vorn/runtime/recordings/r.mp4", "NotFound: recording path handled by MemFs layer"},
        {"/vorn/docs/tools", "Other: cannot read directory"},
        {"/vorn/docs/tools/x", "NotFound: tool doc entry 'x' not found"},
        {"/vorn/docs/api/x", "NotFound: API entry 'x' not found"},
        {"/vorn/README.md", "NotFound: README.md not loaded"},
        {"/vorn/runtime/STATE/x", "NotFound: path not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer(c.path), c.result) << c.path;
}

TEST_F(VirtualResolverTest, PublishedSnapshotAndProviders) {
    RuntimeViewSnapshot snapshot;
    snapshot.state_text = "state";
    // The keys are deliberately out of order: the read below returns them sorted and indented by
    // two spaces, which shows that the JSON is parsed and written again.
    snapshot.lighting_json = R"({"b":1,"a":2})";
    // Publishing accepts text that is not JSON, and the parse error appears when the view is read.
    snapshot.sky_json = "not json";
    // Type "mesh" and name "hero" combine into the folder name hero.mesh used in the reads below.
    snapshot.runtime_assets =
        std::vector<RuntimeAssetRecord>{{"mesh", "hero", {{"data.bin", "D"}}}};
    snapshot.sync_entries = std::vector<std::pair<std::string, std::string>>{{"status", "{}"}};
    resolver.set_snapshot(snapshot);
    ResolverProviders providers;
    // The provider captures this local by reference, so it must not be called after the test body
    // ends.
    std::string asked;
    providers.profiler = [&](std::string_view label) -> std::optional<Bytes> {
        asked = std::string(label);
        return fs::to_bytes("capture");
    };
    // Returning nullopt is how a provider says it has no such file. The resolver turns that into a
    // NotFound whose path leaves out the /vorn prefix.
    providers.fx = [](std::string_view name, std::string_view file) -> std::optional<Bytes> {
        if (name == "bloom" && file == "shader.wgsl") return fs::to_bytes("wgsl");
        return std::nullopt;
    };
    resolver.set_providers(providers);
    resolver.set_tool_doc("x", fs::to_bytes("doc"));
    auto surfaces = std::make_shared<RenderSurfaceState>();
    surfaces->set_known({"main"});
    resolver.set_render_surfaces(surfaces);
    EXPECT_EQ(answer("/vorn/runtime/STATE"), "state");
    EXPECT_EQ(answer("/vorn/runtime/lighting"), "{\n  \"a\": 2,\n  \"b\": 1\n}");
    // A path segment after the view name selects one field of the JSON object, here the number 2.
    EXPECT_EQ(answer("/vorn/runtime/lighting/a"), "2");
    EXPECT_EQ(answer("/vorn/runtime/lighting/x"), "NotFound: lighting field 'x' not found");
    EXPECT_EQ(answer("/vorn/runtime/sky").rfind("Other: parse error: ", 0), 0u);
    EXPECT_EQ(answer("/vorn/runtime/assets/hero.mesh/data.bin"), "D");
    EXPECT_EQ(answer("/vorn/runtime/assets/hero.mesh/other"),
              "NotFound: runtime asset 'hero.mesh' has no file 'other'");
    EXPECT_EQ(answer("/vorn/runtime/sync/status"), "{}");
    EXPECT_EQ(answer("/vorn/runtime/profiler/frame.json"), "capture");
    // The provider receives the file name without its .json ending.
    EXPECT_EQ(asked, "frame");
    EXPECT_EQ(answer("/vorn/runtime/fx/bloom/shader.wgsl"), "wgsl");
    EXPECT_EQ(answer("/vorn/runtime/fx/bloom/meta.json"),
              "NotFound: /runtime/fx/bloom/meta.json not found");
    EXPECT_EQ(answer("/vorn/docs/tools/x"), "doc");
    // A surface that is known but has no capture is a different error kind from NotFound, so
    // callers can tell waiting from a wrong name.
    EXPECT_EQ(answer("/vorn/runtime/render_surfaces/main.png"),
              "Other: render texture 'main' exists but has not been captured yet");
    // The resolver shares this object, so a capture stored after set_render_surfaces is visible to
    // the next read without setting it again. The next read also shows that the .png ending is
    // optional.
    surfaces->store_capture("main", fs::to_bytes("png"));
    EXPECT_EQ(answer("/vorn/runtime/render_surfaces/main"), "png");
    EXPECT_EQ(*resolver.list_dir("/vorn/docs/tools"), std::vector<std::string>{"x"});
}

TEST_F(VirtualResolverTest, BulkApiPagesDropSkippedRecordsAndReplaceByName) {
    resolver.set_api_doc("math/clamp", fs::to_bytes("old clamp"));
    resolver.set_api_doc("kept", fs::to_bytes("kept page"));
    // The last field of each record marks it as skipped. A skipped record is not published, and an
    // unskipped one overwrites the earlier page of the same name, as math/clamp shows.
    resolver.set_api_docs({
        {"math/clamp", fs::to_bytes("new clamp"), false},
        {"internal/hook", fs::to_bytes("hidden"), true},
        {"math/lerp", fs::to_bytes("lerp"), false},
        // A skipped record never replaces a published page of the same name.
        {"kept", fs::to_bytes("replacement"), true},
    });
    EXPECT_EQ(answer("/vorn/docs/api/math/clamp"), "new clamp");
    EXPECT_EQ(answer("/vorn/docs/api/math/lerp"), "lerp");
    EXPECT_EQ(answer("/vorn/docs/api/kept"), "kept page");
    EXPECT_EQ(answer("/vorn/docs/api/internal/hook"),
              "NotFound: API entry 'internal/hook' not found");
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

// Metadata is mostly decided by the form of the path, not by whether the data exists. Thus
// position under the unknown entity Ghost is reported as a file, while the bare Ghost folder is
// looked up in the projection and gives no entry.
TEST(VirtualEntryTest, ShapesDecideMostViews) {
    VirtualResolver resolver;
    {
        ProjectedEntity root;
        root.id = "r1";
        root.name = "Root";
        // The projection is shared state behind a lock, so it is changed under exclusive
        // ownership. The inner scope releases the lock before the resolver is queried.
        std::unique_lock guard(resolver.projection()->lock);
        resolver.projection()->projection.set_entities({root});
    }
    resolver.set_api_doc("x", fs::to_bytes("page"));
    // The first field is the size, which stays 0 for entries judged by shape. The published page x
    // reports 4, the byte length of "page".
    const fs::FsMetadata dir{0, true, false, false};
    const fs::FsMetadata file{0, false, true, false};
    struct Case {
        const char* path;
        std::optional<fs::FsMetadata> entry;
    } cases[] = {
        {"/vorn/runtime", dir},
        {"/vorn/runtime/layers/main/entities/Root/position", file},
        {"/vorn/runtime/layers/main/entities/Ghost/position", file},
        {"/vorn/runtime/layers/main/entities/Root", dir},
        {"/vorn/runtime/layers/main/entities/Ghost", std::nullopt},
        {"/vorn/runtime/layers/main/entities/Root/props/Arm", std::nullopt},
        {"/vorn/runtime/layers/main/entities/Root/components/Light", file},
        {"/vorn/runtime/fx/anything", dir},
        {"/vorn/runtime/fx/anything/meta.json", file},
        {"/vorn/runtime/events", std::nullopt},
        {"/vorn/docs/api/x", fs::FsMetadata{4, false, true, false}},
        {"/vorn/docs/api", dir},
        {"/vorn/runtime/STATE", std::nullopt},
        {"/vorn/source/a.luau", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolver.stat_entry(c.path), c.entry) << c.path;
}

}  // namespace
}  // namespace vorn::vfs
