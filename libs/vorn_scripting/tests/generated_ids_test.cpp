/*
 * Pins the form of generated ids. An asset id is derived from its path, so equal paths give equal
 * ids and leading slashes are ignored while a trailing one counts. Entity ids are drawn anew on
 * each call and must not repeat within 1000 draws.
 */
#include "vorn_scripting/generated_ids.hpp"
#include "vorn_scripting/ffi/entity_spawn.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vorn::scripting {
namespace {

TEST(GeneratedIds, AssetIdsDependOnThePathWithoutLeadingSlashes) {
    EXPECT_EQ(asset_id_from_path("abc"), "asset_ef09e0f4895a251d");
    EXPECT_EQ(asset_id_from_path("/abc"), "asset_ef09e0f4895a251d");
    EXPECT_EQ(asset_id_from_path("//abc"), "asset_ef09e0f4895a251d");
    EXPECT_NE(asset_id_from_path("abc/"), "asset_ef09e0f4895a251d");
    EXPECT_EQ(asset_id_from_path(""), asset_id_from_path("/"));
    // `asset_` takes 6 characters and 16 follow, even for an empty path.
    EXPECT_EQ(asset_id_from_path("").size(), 22u);
}

TEST(GeneratedIds, EntityAndPromiseIdsAreFreshAndFullLength) {
    // The engine's generator and the one entity.spawn mints with share the form.
    for (auto* generate : {&new_entity_id, &new_script_entity_id}) {
        std::set<std::string> seen;
        for (int i = 0; i < 1000; ++i) {
            const std::string id = generate();
            // `ent_` takes 4 characters, followed by 16 lowercase hex digits.
            ASSERT_EQ(id.size(), 20u);
            ASSERT_EQ(id.rfind("ent_", 0), 0u);
            ASSERT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
            ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
        }
    }
    const std::string promise = new_promise_id();
    EXPECT_EQ(promise.size(), 24u);
    EXPECT_EQ(promise.rfind("promise_", 0), 0u);
}

}  // namespace
}  // namespace vorn::scripting
