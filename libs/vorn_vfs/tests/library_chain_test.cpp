// Library content that no stored layer holds: the read chain and the library tree listing.

#include "category_fixture.hpp"
#include "vorn_vfs/virtual_resolver.hpp"

namespace vorn::vfs {
namespace {

// Flattens a result to one string, so a test can compare success and failure alike. The prefix
// keeps an absent entry apart from other errors, a difference the message alone might hide.
std::string shown(const VfsResult<Bytes>& r) {
    if (r) return fs::to_string(*r);
    return std::string(r.error().kind == fs::FsErrorKind::NotFound ? "NotFound: " : "Other: ") +
           r.error().message;
}

// Joins the names in the order returned, so the comparisons below check the order of a listing as
// well as its content.
std::string shown(const VfsResult<std::vector<std::string>>& r) {
    if (!r)
        return std::string(r.error().kind == fs::FsErrorKind::NotFound ? "NotFound: " : "Other: ") +
               r.error().message;
    std::string out;
    for (const auto& n : *r)
        out += (out.empty() ? "" : ",") + n;
    return out;
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty
// resolver and registers what it needs.
class LibraryChain : public testing::WithCategories {
  protected:
    std::string read(const std::string& rest) {
        return shown(resolver.read("/vorn/source/libs/" + rest));
    }
    std::string list(const std::string& rest) {
        return shown(resolver.list_dir("/vorn/source/libs/" + rest));
    }
    VirtualResolver resolver;
};

TEST_F(LibraryChain, NamesOfOneDocument) {
    EXPECT_EQ(read("@builtin/nothing.luau"),
              "NotFound: library entry '@builtin/nothing.luau' not found");
    // The provider knows just the bare name, yet a read of "@builtin/x/init.luau" reaches it: the
    // main file's name is dropped before it is asked. Returning nullopt lets the search go on to
    // the stored entries.
    resolver.set_builtin_text_provider([](std::string_view path) -> std::optional<Bytes> {
        if (path == "@builtin/x") return fs::to_bytes("text asset");
        return std::nullopt;
    });
    resolver.set_library_entry("@builtin/avatars/humanoid", fs::to_bytes("scene doc"));
    // Registered under a full path but read below as "a/b", so both spellings have to end up as
    // the same key.
    resolver.set_library_entry("/vorn/source/libs/a/b", fs::to_bytes("b doc"));
    resolver.set_library_overlay_entry("@kit/over.luau", fs::to_bytes("overlay"));
    const std::pair<const char*, const char*> cases[] = {
        {"@builtin/x/init.luau", "text asset"},
        {"@builtin/avatars/humanoid.scene/scene.json", "scene doc"},
        {"a/b.meta", "b doc"},
        {"a/b.luau", "b doc"},
        {"@kit/over.luau", "overlay"},
        {"@kit/missing.module/init.luau",
         "NotFound: library entry '@kit/missing.module/init.luau' not found"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(read(path), expected) << path;
}

TEST_F(LibraryChain, ModelsDecomposeOnceOnDemand) {
    resolver.add_model_root("@builtin/robot");
    // Without a decomposer the failure is not NotFound: the entry may exist, but it cannot be
    // produced yet.
    EXPECT_EQ(
        read("@builtin/robot/mesh/body"),
        "Other: model '@builtin/robot' not available for decomposition — binary bytes not cached");
    // Before decomposition the folder shows the possible part groups; afterwards it shows the ones
    // that really hold something.
    EXPECT_EQ(list("@builtin/robot"),
              "animation,animation_properties,entity_template,light,material,material_properties,"
              "mesh,metadata,nodes,"
              "skin,texture");
    // Counts decompositions: the first read below triggers one and the later reads are served from
    // its result. The missing skin entry must not start another.
    int calls = 0;
    resolver.set_model_decomposer(
        [&](std::string_view root) -> VfsResult<std::vector<std::pair<std::string, Bytes>>> {
            ++calls;
            EXPECT_EQ(root, "@builtin/robot");
            return std::vector<std::pair<std::string, Bytes>>{{"mesh/body", fs::to_bytes("body")},
                                                              {"mesh/arm", fs::to_bytes("arm")},
                                                              {"nodes/root", fs::to_bytes("n")}};
        });
    EXPECT_EQ(read("@builtin/robot/mesh/body"), "body");
    EXPECT_EQ(read("@builtin/robot/nodes/root.json"), "n");
    EXPECT_EQ(read("@builtin/robot/skin/x"),
              "NotFound: library entry '@builtin/robot/skin/x' not found");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(list("@builtin/robot"), "mesh,nodes");
    EXPECT_EQ(list("@builtin/robot/mesh"), "arm,body");
}

TEST_F(LibraryChain, TreeListingShowsModulesWithTheirExtensions) {
    // This name is a module and also a folder holding util. Listed from inside, the module itself
    // appears as init.luau.
    resolver.set_library_entry("@builtin/tools", fs::to_bytes("m"));
    resolver.set_library_entry("@builtin/tools/util", fs::to_bytes("u"));
    resolver.set_library_entry("@builtin/shaders/pbr/deep", fs::to_bytes("d"));
    resolver.set_module_extension("@builtin/tools", "luau");
    resolver.set_module_extension("@builtin/tools/util", "luau");
    // An extension is set here although "pbr" has a child, which is the case where the listing
    // ignores it. The display extension set further down is shown regardless.
    resolver.set_module_extension("@builtin/shaders/pbr", "wgsl");
    EXPECT_EQ(list("@builtin/tools"), "init.luau,util.luau");
    EXPECT_EQ(list("@builtin/shaders"), "pbr") << "a name with children lists bare";
    resolver.set_display_extension("@builtin/shaders/pbr", "shader");
    EXPECT_EQ(list("@builtin/shaders"), "pbr.shader");
    EXPECT_EQ(list("@builtin"), "shaders,tools");
    // A folder without entries is reported as an error, not as an empty listing.
    EXPECT_EQ(list("@builtin/nothing"), "NotFound: no entries under '@builtin/nothing'");
}

}  // namespace
}  // namespace vorn::vfs
