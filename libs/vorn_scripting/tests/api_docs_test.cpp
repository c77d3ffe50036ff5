#include "vorn_scripting/api_binding/api_docs.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

ApiDocRecord record(std::string key, std::string description) {
    return ApiDocRecord{std::move(key), "sig()", std::move(description), {}, {},
                        std::nullopt,   false};
}

std::size_t position_of(const std::string& key) {
    auto docs = api_docs_snapshot();
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (docs[i].key == key) return i;
    return docs.size();
}

TEST(ApiDocs, UpsertReplacesInPlaceAndAdvancesTheGenerationEachTime) {
    upsert_api_doc(record("docs_test/first", "one"));
    upsert_api_doc(record("docs_test/second", "two"));
    auto before = api_docs_generation();
    auto position = position_of("docs_test/first");

    upsert_api_doc(record("docs_test/first", "replaced"));
    upsert_api_doc(record("docs_test/first", "replaced again"));

    EXPECT_EQ(api_docs_generation(), before + 2);
    EXPECT_EQ(position_of("docs_test/first"), position);
    EXPECT_EQ(api_doc_for("docs_test/first")->description, "replaced again");
    auto docs = api_docs_snapshot();
    EXPECT_EQ(
        std::count_if(docs.begin(), docs.end(), [](auto& r) { return r.key == "docs_test/first"; }),
        1);
}

// A writer holding the list may drop or reorder records; every key must still be found and
// replaced where it now stands, never appended a second time.
TEST(ApiDocs, RecordsMovedByAListWriterAreStillFoundOnce) {
    using Move = void (*)(std::vector<ApiDocRecord>&, std::size_t);
    const std::vector<std::pair<const char*, Move>> moves = {
        {"erase",
         [](std::vector<ApiDocRecord>& list, std::size_t at) {
             list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
         }},
        {"swap", [](std::vector<ApiDocRecord>& list,
                    std::size_t at) { std::swap(list[at], list[at + 1]); }},
    };
    for (const auto& [name, move] : moves) {
        SCOPED_TRACE(name);
        const std::string prefix = std::string("docs_test/moved_") + name + "/";
        for (const char* key : {"a", "b", "c"})
            upsert_api_doc(record(prefix + key, "before"));
        const std::size_t at = position_of(prefix + "a");
        with_api_docs([&](std::vector<ApiDocRecord>& list) { move(list, at); });

        for (const char* key : {"a", "b", "c"})
            upsert_api_doc(record(prefix + key, "after"));
        auto docs = api_docs_snapshot();
        for (const char* key : {"a", "b", "c"}) {
            const std::string full = prefix + key;
            EXPECT_EQ(std::count_if(docs.begin(), docs.end(),
                                    [&](auto& r) { return r.key == full; }),
                      1)
                << full;
            EXPECT_EQ(api_doc_for(full)->description, "after") << full;
        }
    }
}

TEST(ApiDocs, KeysDifferingInCaseAreDifferentEntries) {
    upsert_api_doc(record("docs_test/Case", "upper"));
    upsert_api_doc(record("docs_test/case", "lower"));
    EXPECT_EQ(api_doc_for("docs_test/Case")->description, "upper");
    EXPECT_EQ(api_doc_for("docs_test/case")->description, "lower");
}

TEST(ApiDocs, KindIsStoredAsItsNumberOnly) {
    register_api_doc(api_doc_kind::Module{"@builtin::modules.json"},
                     record("docs_test/module", "m"));
    register_api_doc(api_doc_kind::Library{"lib"}, record("docs_test/library", "l"));
    EXPECT_EQ(api_doc_kind_for("docs_test/module"), 2);
    EXPECT_EQ(api_doc_kind_for("docs_test/library"), 5);
    EXPECT_EQ(api_doc_kind_from_name("runtime-tool"), 1);
    EXPECT_EQ(api_doc_kind_from_name("luaexport"), 4);
    EXPECT_EQ(api_doc_kind_from_name("widget"), std::nullopt);
}

TEST(ApiDocs, ChangeFlagReadsTrueOnceAfterAChange) {
    take_api_docs_changed();
    EXPECT_FALSE(take_api_docs_changed());
    upsert_api_doc(record("docs_test/flag", "f"));
    EXPECT_TRUE(take_api_docs_changed());
    EXPECT_FALSE(take_api_docs_changed());
}

}  // namespace
}  // namespace vorn::scripting
