/*
 * Exercises the shared list of API documentation records: inserting or replacing by key, looking
 * up, editing through a callback and visiting one namespace. Records enter through upsert_api_doc
 * or register_api_doc and are read back by key or as a snapshot in list order. The list outlives a
 * single test and is not reset here, so the tests use keys of their own and compare positions and
 * generations with values read beforehand. Two tests also rearrange the list through with_api_docs
 * and check that lookups by key still follow the records.
 */
#include "vorn_scripting/api_binding/api_docs.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

// Fills the remaining fields with fixed or empty values, so records differ just in key and
// description.
ApiDocRecord record(std::string key, std::string description) {
    return ApiDocRecord{std::move(key), "sig()", std::move(description), {}, {},
                        std::nullopt,   false};
}

// Returns the list size for a missing key, which is not a valid index; the callers that index with
// the result upsert the key first.
std::size_t position_of(const std::string& key) {
    auto docs = api_docs_snapshot();
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (docs[i].key == key) return i;
    return docs.size();
}

TEST(ApiDocs, UpsertReplacesInPlaceAndAdvancesTheGenerationEachTime) {
    upsert_api_doc(record("docs_test/first", "one"));
    upsert_api_doc(record("docs_test/second", "two"));
    // Both baselines are read after the inserts, so the two replacements below account for exactly
    // two generation steps.
    auto before = api_docs_generation();
    auto position = position_of("docs_test/first");

    upsert_api_doc(record("docs_test/first", "replaced"));
    upsert_api_doc(record("docs_test/first", "replaced again"));

    EXPECT_EQ(api_docs_generation(), before + 2);
    // An unchanged position rules out an implementation that erases the old record and appends the
    // new one.
    EXPECT_EQ(position_of("docs_test/first"), position);
    EXPECT_EQ(api_doc_for("docs_test/first")->description, "replaced again");
    auto docs = api_docs_snapshot();
    EXPECT_EQ(
        std::count_if(docs.begin(), docs.end(), [](auto& r) { return r.key == "docs_test/first"; }),
        1);
}

// Publishing a namespace visits the records under "{namespace}/" and no others (not a namespace
// that only shares the leading text, not a bare key), in list order, also after a writer
// reordered or dropped records and after later appends.
TEST(ApiDocs, ANamespaceVisitSeesExactlyItsRecordsInListOrder) {
    for (const char* key : {"docs_ns/a", "docs_nsx/b", "docs_ns", "docs_ns/c", "docs_ns/sub/d",
                            "docs_ns/e"})
        upsert_api_doc(record(key, "before"));
    const std::size_t at = position_of("docs_ns/a");
    with_api_docs([&](std::vector<ApiDocRecord>& list) {
        // The six new keys stand at offsets 0 to 5 from "a". The swap brings docs_ns/c to offset 0
        // and docs_ns/a to offset 3, and the erase at offset 5 drops docs_ns/e. Appending
        // docs_ns/f afterwards gives the order c, a, sub/d, f that the last check expects.
        std::swap(list[at], list[at + 3]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(at + 5));
    });
    upsert_api_doc(record("docs_ns/f", "before"));

    // Reference answer by plain prefix scan. The added slash keeps out both docs_nsx/b and the
    // bare key docs_ns.
    auto scanned = [](const std::string& name) {
        std::vector<std::string> keys;
        for (const auto& r : api_docs_snapshot())
            if (r.key.starts_with(name + "/")) keys.push_back(r.key);
        return keys;
    };
    for (const std::string name : {"docs_ns", "docs_nsx", "docs_ns/sub", "docs_none"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> visited;
        // The visitor receives the stored record by reference, so the new description must be
        // visible through api_doc_for. A nested key such as docs_ns/sub/d is visited under docs_ns
        // and again under docs_ns/sub.
        with_api_docs_in_namespace(name, [&](ApiDocRecord& r) {
            visited.push_back(r.key);
            r.description = "visited";
        });
        EXPECT_EQ(visited, scanned(name));
        for (const auto& key : visited)
            EXPECT_EQ(api_doc_for(key)->description, "visited") << key;
    }
    EXPECT_EQ(scanned("docs_ns"),
              (std::vector<std::string>{"docs_ns/c", "docs_ns/a", "docs_ns/sub/d", "docs_ns/f"}));
}

// A writer holding the list may drop or reorder records; every key must still be found and
// replaced where it now stands, never appended a second time.
TEST(ApiDocs, RecordsMovedByAListWriterAreStillFoundOnce) {
    using Move = void (*)(std::vector<ApiDocRecord>&, std::size_t);
    // Each move gets the index of the record "a": one removes it, the other exchanges it with its
    // neighbour "b".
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
        // A prefix per move keeps the second round from finding the first round's records.
        const std::string prefix = std::string("docs_test/moved_") + name + "/";
        for (const char* key : {"a", "b", "c"})
            upsert_api_doc(record(prefix + key, "before"));
        const std::size_t at = position_of(prefix + "a");
        with_api_docs([&](std::vector<ApiDocRecord>& list) { move(list, at); });

        // After the erase, "a" has to be appended anew while "b" and "c", now one place earlier,
        // are replaced. A stale index would overwrite a neighbour or add a duplicate, which the
        // count of one and the "after" text rule out.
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
    // An unknown name gives nullopt instead of a default number, because 0 is itself a kind:
    // functions registered through the builder carry it.
    EXPECT_EQ(api_doc_kind_from_name("widget"), std::nullopt);
}

TEST(ApiDocs, ChangeFlagReadsTrueOnceAfterAChange) {
    // Discards a change left behind by earlier registrations, so the next read is known to be
    // false.
    take_api_docs_changed();
    EXPECT_FALSE(take_api_docs_changed());
    upsert_api_doc(record("docs_test/flag", "f"));
    EXPECT_TRUE(take_api_docs_changed());
    EXPECT_FALSE(take_api_docs_changed());
}

}  // namespace
}  // namespace vorn::scripting
