#include "component_proxy_fixture.hpp"

namespace vorn::scripting {
namespace {

class SealedProxy : public testing::ComponentProxyFixture {
  protected:
    void SetUp() override {
        ComponentProxyFixture::SetUp();
        ASSERT_FALSE(run(R"(
            changes = {}
            env = {__scene_owner = 'layerA',
                   onPropertyChanged = function(key, new, old) table.insert(changes, {key = key, new = new, old = old}) end}
            backing = {__label = 'Door', __schema = {secret = true, count = true}, __instance_id = 'sc_1',
                       __entity_id = 'e1', __env = env, __field_kinds = {count = {kind = 'number'}}, secret = 's'}
            private = make_sealed_proxy(backing)
        )"));
    }
};

TEST_F(SealedProxy, ReadsOnlyDeclaredFields) {
    EXPECT_FALSE(run("assert(private.secret == 's' and private.count == nil)"));
    struct Case {
        std::string read, message;
    };
    for (const auto& c : std::vector<Case>{
             {"return private.Secret",
              "Door has no private field 'Secret'. Did you mean 'secret'?"},
             {"return private.sekret",
              "Door has no private field 'sekret'. Did you mean 'secret'?"},
             {"return private.__schema", "Door has no private field '__schema'"},
             {"return private.zzzzzzzzz", "Door has no private field 'zzzzzzzzz'"},
         }) {
        EXPECT_EQ(run(c.read), c.message) << c.read;
    }
}

TEST_F(SealedProxy, WritesAreCheckedRecordedAndAnnounced) {
    struct Case {
        std::string write, message;
    };
    for (const auto& c : std::vector<Case>{
             {"private.__label = 'x'", "Door.__label is reserved (internal metadata key)"},
             {"private.other = 1",
              "Door has no declared private field 'other' (sealed proxy — declare it in `private = "
              "{ ... }` first)"},
             {"private.count = 'x'", "Door.count: cannot assign string — declared as `number`."},
         }) {
        EXPECT_EQ(run(c.write), c.message) << c.write;
    }
    EXPECT_TRUE(take_synced_field_writes().empty());

    EXPECT_FALSE(run(R"(
        private.secret = 's'
        assert(#changes == 0)
        private.count = nil
        assert(#changes == 1 and changes[1].key == 'count' and changes[1].old == nil)
        env.onPropertyChanged = function(key) table.insert(changes, key) private.count = 5 end
        private.secret = 't'
        assert(#changes == 2 and backing.count == 5)
    )"));
    // Four writes of two fields: each field is listed once, in the order of its first write.
    EXPECT_EQ(take_synced_field_writes(), (std::vector<std::pair<std::string, std::string>>{
                                              {"sc_1", "secret"}, {"sc_1", "count"}}));
    EXPECT_TRUE(take_dirty_entities().empty()) << "play mode makes no save marks";

    set_current_engine_mode("edit");
    EXPECT_FALSE(run("private.secret = 'u'"));
    EXPECT_EQ(take_dirty_entities(), (DirtyEntities{{"layerA", {"e1"}}}));
}

TEST_F(SealedProxy, IterationSkipsMetadata) {
    EXPECT_FALSE(run(R"(
        backing[1] = 'one'
        local seen = {}
        for k, v in private do seen[k] = v end
        assert(seen.secret == 's' and seen[1] == 'one' and seen.__label == nil and seen.__schema == nil)
    )"));
}

TEST_F(SealedProxy, WithoutSchemaWritesPassAndReadsFail) {
    EXPECT_FALSE(run("backing.__schema = nil private.anything = 1"));
    EXPECT_EQ(run("return private.anything"), "Door has no private field 'anything'");
}

}  // namespace
}  // namespace vorn::scripting
