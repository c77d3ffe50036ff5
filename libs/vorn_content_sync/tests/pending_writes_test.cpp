/*
 * Exercises the store that keeps pending writes in a JSON file: its exact layout, what loading
 * accepts or rejects, what a failed write leaves behind, and where the file lies. Most tests load
 * a store, change it, then read the raw text or load the file again to see what reached the disk.
 * Insert, set_conflict, remove, add_ops and remove_op write the file themselves, so persist is
 * called directly just where nothing was changed. Write records and the removals and moves are
 * held apart: the former sorted by path, the latter in the order they were made.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vorn_content_sync/pending_writes.hpp"

namespace vorn::content_sync {
namespace {

namespace fs = std::filesystem;

class PendingStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name make the folder unique, so tests running at once do not share a
        // file.
        dir = fs::temp_directory_path() /
              ("pending-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // The folders are not made here, which lets the first test show that load creates them.
        file = dir / "pending_writes" / "w1" / "pending.json";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string read_file() const {
        // A file that cannot be opened reads as empty text, which differs from the "[]" of a
        // stored empty list.
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write_file(const std::string& text) const {
        fs::create_directories(file.parent_path());
        // The unnamed stream closes at the end of the statement, so the text is written out before
        // a following load.
        std::ofstream(file) << text;
    }
    fs::path dir, file;
};

TEST_F(PendingStore, AMissingFileIsAnEmptyStoreWrittenAsBrackets) {
    auto store = PendingWriteStore::load(file);
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    EXPECT_EQ(store->size(), 0u);
    ASSERT_TRUE(store->persist());
    EXPECT_EQ(read_file(), "[]");
}

TEST_F(PendingStore, RecordsAreWrittenSortedInTheFixedLayoutAndReadBack) {
    auto store = PendingWriteStore::load(file);
    ASSERT_TRUE(store);
    // The fields are path, local_sha, base_sha, acked and conflict. The records go in as b, a/x,
    // a, so the expected order a, a/x, b cannot come from insertion order.
    ASSERT_TRUE(store->insert({"/vorn/source/b", "bb", std::nullopt, false, false}));
    ASSERT_TRUE(store->insert({"/vorn/source/a/x", "ax", "base", false, false}));
    // The quote in local_sha tests escaping: it is written with a backslash and must come back as
    // a bare quote.
    ASSERT_TRUE(store->insert({"/vorn/source/a", "a\"q", std::nullopt, false, false}));
    EXPECT_EQ(read_file(),
              "[\n"
              "  {\n    \"path\": \"/vorn/source/a\",\n    \"local_sha\": \"a\\\"q\",\n"
              "    \"base_sha\": null,\n    \"acked\": false,\n    \"conflict\": false\n  },\n"
              "  {\n    \"path\": \"/vorn/source/a/x\",\n    \"local_sha\": \"ax\",\n"
              "    \"base_sha\": \"base\",\n    \"acked\": false,\n    \"conflict\": false\n  },\n"
              "  {\n    \"path\": \"/vorn/source/b\",\n    \"local_sha\": \"bb\",\n"
              "    \"base_sha\": null,\n    \"acked\": false,\n    \"conflict\": false\n  }\n"
              "]");
    auto again = PendingWriteStore::load(file);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->size(), 3u);
    EXPECT_EQ(again->find("/vorn/source/a")->local_sha, "a\"q");
    EXPECT_EQ(again->find("/vorn/source/a/x")->base_sha, "base");
    // The text goes to a .tmp file beside the target first; after a successful write none may
    // remain.
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(PendingStore, InsertReplacesAndConflictMarksOnlyKnownPaths) {
    auto store = PendingWriteStore::load(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert({"/vorn/source/a", "1", std::nullopt, false, false}));
    ASSERT_TRUE(store->set_conflict("/vorn/source/a", true));
    EXPECT_TRUE(store->find("/vorn/source/a")->conflict);
    // Insert replaces the whole record, so the conflict flag set on the old one is dropped with
    // it.
    ASSERT_TRUE(store->insert({"/vorn/source/a", "2", std::nullopt, false, false}));
    EXPECT_EQ(store->size(), 1u);
    EXPECT_FALSE(store->find("/vorn/source/a")->conflict);

    // With the file gone, its return can come only from the next call.
    fs::remove(file);
    ASSERT_TRUE(store->set_conflict("/vorn/source/none", true));
    EXPECT_TRUE(fs::exists(file));  // rewritten though no record changed
    ASSERT_TRUE(store->remove("/vorn/source/a"));
    EXPECT_EQ(read_file(), "[]");
}

// Removals and moves follow the writes in the order they were made, as records of no content
// that name their operation, and come back as they went.
TEST_F(PendingStore, RemovalsAndMovesFollowTheWritesInTheirOrder) {
    auto store = PendingWriteStore::load(file);
    ASSERT_TRUE(store);
    using Kind = PendingOp::Kind;
    // The fields are kind, branch, path, to and paths. The move of z stands before the delete of
    // a, so sorting these by path, as the writes are, would show up as a wrong order.
    const std::vector<PendingOp> ops = {
        {Kind::Move, "main", "/vorn/source/z", "/vorn/source/y", {}},
        {Kind::Delete, "main", "/vorn/source/a", {}, {}},
        {Kind::DeleteSubtree, "dev", "/vorn/source/d/", {}, {"/vorn/source/d/1"}},
    };
    ASSERT_TRUE(store->insert({"/vorn/source/w", "ww", std::nullopt, false, false}));
    ASSERT_TRUE(store->add_ops(ops));
    EXPECT_EQ(
        read_file(),
        "[\n"
        "  {\n    \"path\": \"/vorn/source/w\",\n    \"local_sha\": \"ww\",\n"
        "    \"base_sha\": null,\n    \"acked\": false,\n    \"conflict\": false\n  },\n"
        "  {\n    \"path\": \"/vorn/source/z\",\n    \"local_sha\": \"\",\n"
        "    \"base_sha\": null,\n    \"acked\": false,\n    \"conflict\": false,\n"
        "    \"op\": \"move\",\n    \"branch\": \"main\",\n    \"to\": \"/vorn/source/y\"\n  },\n"
        "  {\n    \"path\": \"/vorn/source/a\",\n    \"local_sha\": \"\",\n"
        "    \"base_sha\": null,\n    \"acked\": false,\n    \"conflict\": false,\n"
        "    \"op\": \"delete\",\n    \"branch\": \"main\"\n  },\n"
        "  {\n    \"path\": \"/vorn/source/d/\",\n    \"local_sha\": \"\",\n"
        "    \"base_sha\": null,\n    \"acked\": false,\n    \"conflict\": false,\n"
        "    \"op\": \"delete_subtree\",\n    \"branch\": \"dev\",\n"
        "    \"paths\": [\"/vorn/source/d/1\"]\n  }\n"
        "]");
    auto again = PendingWriteStore::load(file);
    ASSERT_TRUE(again) << again.error();
    // size() counts the write records alone; the three operations are read through ops().
    EXPECT_EQ(again->size(), 1u);
    EXPECT_EQ(again->ops(), ops);

    // Settling one removes that one alone; one already gone changes nothing.
    ASSERT_TRUE(again->remove_op(ops[1]));
    ASSERT_TRUE(again->remove_op(ops[1]));
    // Loading anew shows that remove_op wrote the file itself.
    auto last = PendingWriteStore::load(file);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->ops(), (std::vector<PendingOp>{ops[0], ops[2]}));
}

TEST_F(PendingStore, LoadingTakesTheFileAsWrittenOrSaysWhatIsWrong) {
    struct Case {
        const char* text;
        const char* error;  // empty: loads
    };
    // base_sha may be absent, acked may not. A record without op is a write; one with op needs a
    // known name and a branch, and a move needs its to field as well.
    const Case cases[] = {
        {R"([{"path":"/p","local_sha":"s","acked":true,"conflict":false,"extra":1}])", ""},
        {R"([{"path":"/p","local_sha":"s","base_sha":null,"acked":false,"conflict":true}])", ""},
        {R"([{"path":"/p","local_sha":"s","conflict":false}])", "parse: missing field `acked`"},
        {R"([{"path":"/p","path":"/q","local_sha":"s","acked":false,"conflict":false}])",
         "parse: duplicate field `path`"},
        {R"({"path":"/p"})", "parse: expected an array"},
        {R"([{"path":"/p","local_sha":"","acked":false,"conflict":false,"op":"rename",)"
         R"("branch":"main"}])",
         "parse: unknown op `rename`"},
        {R"([{"path":"/p","local_sha":"","acked":false,"conflict":false,"op":"move",)"
         R"("branch":"main"}])",
         "parse: missing field `to`"},
        {R"([{"path":"/p","local_sha":"","acked":false,"conflict":false,"op":"delete"}])",
         "parse: missing field `branch`"},
        {R"([{"path":"/p",)", "parse: "},
    };
    for (const Case& c : cases) {
        write_file(c.text);
        auto store = PendingWriteStore::load(file);
        if (*c.error == 0) {
            ASSERT_TRUE(store) << c.text << ": " << store.error();
            EXPECT_EQ(store->size(), 1u);
        } else {
            ASSERT_FALSE(store) << c.text;
            // Comparing the start alone lets the last case pin just "parse: " and leave the rest
            // of the wording open.
            EXPECT_TRUE(store.error().starts_with(c.error)) << store.error();
        }
    }
    // An unknown key is gone after the next persist; the acked flag is kept as loaded.
    write_file(R"([{"path":"/p","local_sha":"s","acked":true,"conflict":false,"extra":1}])");
    auto store = PendingWriteStore::load(file);
    ASSERT_TRUE(store->persist());
    EXPECT_EQ(read_file().find("extra"), std::string::npos);
    EXPECT_NE(read_file().find("\"acked\": true"), std::string::npos);
    // Two records of one path: the later wins.
    write_file(R"([{"path":"/p","local_sha":"1","acked":false,"conflict":false},
                   {"path":"/p","local_sha":"2","acked":false,"conflict":false}])");
    // Two records may share a path, while a field named twice inside one record is an error, as
    // the cases above show.
    EXPECT_EQ(PendingWriteStore::load(file)->find("/p")->local_sha, "2");
}

TEST_F(PendingStore, AFailedPersistIsReportedAndLeavesTheOldFile) {
    auto store = PendingWriteStore::load(file);
    ASSERT_TRUE(store->insert({"/vorn/source/a", "1", std::nullopt, false, false}));
    const std::string before = read_file();
    // A folder where the temporary file goes fails the write for every user, root too.
    fs::create_directories(file.parent_path() / "pending.json.tmp");
    auto failed = store->insert({"/vorn/source/b", "2", std::nullopt, false, false});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("write tmp: ")) << failed.error();
    EXPECT_EQ(read_file(), before);
    EXPECT_EQ(store->size(), 2u);  // the change stays in memory for the next persist
}

TEST_F(PendingStore, TheFileLiesBesideTheBlobCacheUnderAPlainWorldName) {
    // The parent of the cache folder, here /c, holds pending_writes.
    EXPECT_EQ(*pending_file_for("/c/blobs", "w-1"), fs::path("/c/pending_writes/w-1/pending.json"));
    // A bare folder name has no parent part, so "data" takes its place.
    EXPECT_EQ(*pending_file_for("blobs", "w"), fs::path("data/pending_writes/w/pending.json"));
    // The world name becomes a folder in the path, so an empty name, "..", a slash or a space must
    // give no path at all.
    for (const char* bad : {"", "..", "a/b", "../x", "w 1"})
        EXPECT_FALSE(pending_file_for("/c/blobs", bad)) << bad;
}

}  // namespace
}  // namespace vorn::content_sync
