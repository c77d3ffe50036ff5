/*
 * Checks the API documentation from two sides: the rule that tells from a signature string whether
 * an entry describes a field, and the records that registering the script globals leaves behind.
 * The rule is tested on plain strings. The records need real VMs, so globals are registered first
 * and a single snapshot is then counted, which means the numbers describe the state after both
 * registrations.
 */
#include "vorn_scripting/ffi_callbacks/entity_proxy_docs.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_luau/luau_vm.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::scripting {
namespace {

// A parenthesis before the first dot, as in entity(id), does not matter, while one after it makes
// the answer false, even inside a trailing remark such as the eulerAngles one. Leading spaces and
// a "-> type" tail change nothing. "(entity).name" is the odd case: nothing after its dot has a
// parenthesis, yet it is no field.
TEST(EntityProxyDocs, TheFieldRuleReadsTheSignatureAfterItsFirstDot) {
    struct Case {
        const char* signature;
        bool field;
    };
    const Case cases[] = {
        {"entity(id).position = { x, y, z }", true},
        {"entity(id).position.x / .y / .z", true},
        {"  entity(id).id -> string  ", true},
        {"entity(id).rotation.x / .y / .z / .w  (or entity(id).rotation.eulerAngles)", false},
        {"entity(id).getParent() -> string | nil", false},
        {"(entity).name", false},
        {"entity(id).transform.forward -> { x, y, z }", true},
        {"entity.ids(value) -> {string}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signature_documents_field(c.signature), c.field) << c.signature;
}

// The globals are registered twice, with and without a trusted scope, so a count of 1 also shows
// that the second pass adds no duplicate record.
TEST(EntityProxyDocs, EveryRegistrationWritesOneRecordPerPath) {
    for (bool trusted : {true, false}) {
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        // Held in an optional so that the scope exists in the trusted pass alone and still covers
        // the registration call.
        std::optional<TrustedRegistrationScope> scope;
        if (trusted) scope.emplace();
        ASSERT_TRUE(register_all_globals(*created));
        // Has to run before the loop body ends, while the VM and its main state still exist.
        forget_installed_binding_modules(created->main_state());
    }
    const auto records = api_docs_snapshot();
    auto count = [&](const std::string& path) {
        return std::count_if(records.begin(), records.end(),
                             [&](const auto& r) { return r.key == path; });
    };
    const auto proxy_records = std::count_if(records.begin(), records.end(), [](const auto& r) {
        return r.key.rfind("entity/proxy/", 0) == 0 || r.key == "entity/hierarchy/swap" ||
               r.key == "entity/ids" || r.key == "entity/proxies";
    });
    EXPECT_EQ(proxy_records, 65);
    for (const char* path : {"entity/proxy/id", "entity/proxy/attribute/list", "entity/ids"})
        EXPECT_EQ(count(path), 1);

    // The total and the per-path checks below work together: a field missing from this list pushes
    // the total past 21, and a listed path that is no field fails under its own name.
    const std::vector<std::string> fields = {"entity/proxy/id",
                                             "entity/proxy/name",
                                             "entity/proxy/active",
                                             "entity/proxy/activeInHierarchy",
                                             "entity/proxy/temporary",
                                             "entity/proxy/temporaryInHierarchy",
                                             "entity/proxy/renderLayer",
                                             "entity/proxy/position/get",
                                             "entity/proxy/position/set",
                                             "entity/proxy/localScale/get",
                                             "entity/proxy/localScale/set",
                                             "entity/proxy/lossyScale/get",
                                             "entity/proxy/localPosition/get",
                                             "entity/proxy/localPosition/set",
                                             "entity/proxy/localRotation/get",
                                             "entity/proxy/localRotation/set",
                                             "entity/proxy/localEulerAngles/get",
                                             "entity/proxy/localEulerAngles/set",
                                             "entity/proxy/transform/forward",
                                             "entity/proxy/transform/right",
                                             "entity/proxy/transform/up"};
    int marked = 0;
    for (const auto& r : records) {
        if (api_doc_is_field(r.key) && r.key.rfind("entity/", 0) == 0) ++marked;
    }
    EXPECT_EQ(marked, static_cast<int>(fields.size()));
    for (const auto& path : fields)
        EXPECT_TRUE(api_doc_is_field(path)) << path;
    EXPECT_FALSE(api_doc_is_field("entity/proxy/position/add"));
    EXPECT_FALSE(api_doc_is_field("entity/proxy/rotation/set"));

    for (const char* path :
         {"entity/proxy/attachBone", "entity/proxy/detachBone", "entity/proxy/component/create"})
        EXPECT_TRUE(api_doc_for(path)->internal) << path;
    EXPECT_FALSE(api_doc_for("entity/proxy/component/add")->internal);
}

}  // namespace
}  // namespace vorn::scripting
