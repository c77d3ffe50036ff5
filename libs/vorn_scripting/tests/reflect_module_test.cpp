/*
 * Runs scripts against the __reflect module over fake engine callbacks, to check how Lua arguments
 * become callback calls and how the answers come back as Lua values. Named reads and writes go
 * through a ReflectCallbackTable; bindings go through a SubstrateCallbackTable, whose numeric ids
 * are carried by the script's handles. Both fakes work on one static Engine, so a script's write
 * can be seen from C++ and through a binding. The fixture resets that state and loads the module.
 * The first test installs no table, and the other two install one each.
 */
#include "registered_vm.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/engine_callbacks/reflect_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vorn::scripting {
namespace {

// An engine stand-in: one entity "a" with a Gauge {level}; bindings by id.
struct Engine {
    double level = 1;
    // Only the presence of an id counts; the stored bool is true for every live binding.
    std::map<std::uint64_t, bool> field_bindings;
    // Maps a binding id to the number of known entities it was made from.
    std::map<std::uint64_t, std::uint32_t> entity_bindings;
    // Shared by both kinds of binding, so an id is not used twice. It starts at 1, which leaves 0
    // free to mark a destroyed handle.
    std::uint64_t next = 1;
};
// The callbacks capture nothing, so they reach their state through this one static object.
Engine& engine() {
    static Engine e;
    return e;
}

ReflectCallbackTable fake_reflect() {
    ReflectCallbackTable t;
    // Static so that its address stays valid after the table is returned. The callbacks ignore the
    // context they are passed.
    static int context = 0;
    t.context = &context;
    t.get_field = [](void*, std::string_view id, std::string_view c,
                     std::string_view f) -> std::optional<vorn::reflect::JsonValue> {
        if (id != "a" || c != "Gauge" || f != "level") return std::nullopt;
        return vorn::reflect::JsonValue(nlohmann::json(engine().level));
    };
    t.set_field = [](void*, std::string_view id, std::string_view, std::string_view f,
                     const vorn::reflect::JsonValue* v) {
        // The type is checked before the value is read, so a string such as "high" answers false
        // and leaves level as it was.
        if (id != "a" || f != "level" || !v->get().is_number()) return false;
        engine().level = v->get().get<double>();
        return true;
    };
    t.schema = [](void*, std::string_view type) -> std::optional<std::vector<ReflectSchemaEntry>> {
        if (type != "Gauge") return std::nullopt;
        return std::vector<ReflectSchemaEntry>{{"level", "f32"}};
    };
    t.entity_components = [](void*,
                             std::string_view id) -> std::optional<std::vector<std::string>> {
        if (id != "a") return std::nullopt;
        return std::vector<std::string>{"Gauge"};
    };
    t.registered_types = [](void*) { return std::vector<std::string>{"Gauge", "Transform"}; };
    // The count is tested before names[0] is read, so an empty query is answered with no entities
    // instead of reading past the list.
    t.entities_with = [](void*, const std::string_view* names, std::size_t count) {
        return count == 1 && names[0] == "Gauge" ? std::vector<std::string>{"a"}
                                                 : std::vector<std::string>{};
    };
    return t;
}

SubstrateCallbackTable reflect_module_fake_substrate() {
    SubstrateCallbackTable t;
    static int context = 0;
    t.context = &context;
    // The entity is checked before the component, and each refusal carries its own text, which the
    // script gets as the second result of bind. A refused bind uses up no id. The last two
    // arguments are not looked at.
    t.bind_field = [](void*, std::string_view id, std::string_view component, std::string_view,
                      std::string_view) -> Result<std::uint64_t> {
        if (id != "a") return make_error(fmt::format("entity '{}' not found in world", id));
        if (component != "Gauge")
            return make_error(fmt::format("component '{}' not on entity '{}'", component, id));
        const auto id_out = engine().next++;
        engine().field_bindings[id_out] = true;
        return id_out;
    };
    // Every live field binding reads the same engine level. Once the id is erased the answer is
    // empty, which the script sees as nil.
    t.field_binding_get = [](void*, std::uint64_t id) -> std::optional<vorn::reflect::JsonValue> {
        if (!engine().field_bindings.count(id)) return std::nullopt;
        return vorn::reflect::JsonValue(nlohmann::json(engine().level));
    };
    t.field_binding_set = [](void*, std::uint64_t id, const vorn::reflect::JsonValue* v) {
        if (!engine().field_bindings.count(id) || !v->get().is_number()) return false;
        engine().level = v->get().get<double>();
        return true;
    };
    t.field_binding_valid = [](void*, std::uint64_t id) {
        return engine().field_bindings.count(id) > 0;
    };
    // erase returns how many entries it removed, so destroying the same id again answers false.
    t.field_binding_destroy = [](void*, std::uint64_t id) {
        return engine().field_bindings.erase(id) > 0;
    };
    // Unknown ids are skipped rather than refused: { "a", "missing", "b" } adds 1 + 0 + 1, so the
    // binding's length is 2. A binding is made even when none of the ids is known.
    t.bind_entities = [](void*, const std::string_view* ids, std::size_t count) -> std::uint64_t {
        std::uint32_t known = 0;
        for (std::size_t i = 0; i < count; ++i)
            known += ids[i] == "a" || ids[i] == "b";
        const auto id = engine().next++;
        engine().entity_bindings[id] = known;
        return id;
    };
    t.entity_binding_len = [](void*, std::uint64_t id) -> std::optional<std::uint32_t> {
        auto found = engine().entity_bindings.find(id);
        if (found == engine().entity_bindings.end()) return std::nullopt;
        return found->second;
    };
    t.entity_binding_valid = [](void*, std::uint64_t id) {
        return engine().entity_bindings.count(id) > 0;
    };
    t.entity_binding_destroy = [](void*, std::uint64_t id) {
        return engine().entity_bindings.erase(id) > 0;
    };
    return t;
}

class ReflectModule : public testing::WorldVm {
  protected:
    // The base call comes first because it creates the VM that the module is loaded into.
    // Resetting the engine puts level and next back to 1, which the tests rely on when they expect
    // a level of 1 and a first id of 1.
    void SetUp() override {
        WorldVm::SetUp();
        engine() = {};
        ASSERT_TRUE(ensure_binding_module(L(), "reflect"));
    }
    // The callbacks are cleared before the base call because host() is reached through the VM, and
    // the base TearDown destroys it.
    void TearDown() override {
        clear_reflect_callbacks(host());
        clear_substrate_callbacks(host());
        WorldVm::TearDown();
    }
};

// With no callbacks installed the functions do not raise: they answer nil, false or an empty list,
// and bind adds a reason.
TEST_F(ReflectModule, WithoutTablesEveryFunctionAnswersItsDefault) {
    EXPECT_EQ(run(R"lua(
        assert(__reflect.get("a", "Gauge", "level") == nil)
        assert(__reflect.set("a", "Gauge", "level", 2) == false)
        assert(__reflect.schema("Gauge") == nil and __reflect.components("a") == nil)
        assert(#__reflect.entitiesWith({ "Gauge" }) == 0 and #__reflect.types() == 0)
        assert(__reflect.patch("a", "Gauge", { level = 1 }) == false)
        local handle, reason = __reflect.bind("a", "Gauge", "level")
        assert(handle == nil and reason == "substrate bridge not installed")
        assert(__reflect.bindEntities({ "a" }) == nil)
    )lua"),
              std::nullopt);
}

// An entity may be named by its id or by a table with an id field, as the first read does. Types
// refused by the engine, such as "high" for level, answer false, while a patch whose fields
// argument is no table raises.
TEST_F(ReflectModule, NamedReadsAndWritesGoThroughTheReflectTable) {
    install_reflect_callbacks(host(), fake_reflect());
    EXPECT_EQ(run(R"lua(
        assert(__reflect.get({ id = "a" }, "Gauge", "level") == 1)
        assert(__reflect.set("a", "Gauge", "level", 3) == true)
        assert(__reflect.set("a", "Gauge", "level", "high") == false)
        local schema = __reflect.schema("Gauge")
        assert(schema[1].name == "level" and schema[1].type == "f32")
        assert(__reflect.components("a")[1] == "Gauge" and __reflect.components("zz") == nil)
        assert(__reflect.entitiesWith({ "Gauge" })[1] == "a")
        assert(#__reflect.types() == 2)
        assert(__reflect.patch("a", "Gauge", { level = 4 }) == true)
        assert(__reflect.patch("a", "Gauge", { level = 5, missing = 1 }) == false)
        -- A mistyped argument is refused by the argument check before the engine is asked.
        local ok, message = pcall(__reflect.patch, "a", "Gauge", 7)
        assert(not ok and string.find(message, "argument #3 'fields'", 1, true), message)
    )lua"),
              std::nullopt);
    // The last patch answered false because of the field missing, yet its level = 5 stays written:
    // a patch is not undone when one of its fields is refused.
    EXPECT_EQ(engine().level, 5.0);
}

// The first bind gets id 1, and set(6) is read back through the same handle. The two kinds of
// handle differ after destroy: the field handle reads nil, while the group handle turns its id to
// 0, reports length 0 and answers false to a second destroy.
TEST_F(ReflectModule, BindingsKeepTheEngineIdBehindTheirMethods) {
    install_substrate_callbacks(host(), reflect_module_fake_substrate());
    EXPECT_EQ(run(R"lua(
        local level = __reflect.bind("a", "Gauge", "level", "r")
        assert(level.id == 1 and level:get() == 1)
        assert(level:set(6) == true and level:get() == 6)
        assert(level:valid() == true and level:destroy() == true)
        assert(level:valid() == false and level:get() == nil)
        local none, reason = __reflect.bind("a", "Light", "range")
        assert(none == nil and reason == "component 'Light' not on entity 'a'", reason)
        local group = __reflect.bindEntities({ "a", "missing", "b" })
        assert(group:len() == 2 and group:valid())
        assert(group:destroy() == true and group.id == 0)
        assert(group:len() == 0 and group:destroy() == false)
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
