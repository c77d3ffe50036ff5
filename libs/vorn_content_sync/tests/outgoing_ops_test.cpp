/*
 * Checks what happens to a batch of outgoing operations before it is sent: moves fold into
 * uploads, the batch is cut into slices made of waves, transient errors are told from lasting
 * ones, and CR LF becomes LF. Small builders make the operations, and a map of path to content
 * stands for the module. Replaying the plain, the folded and the sliced batch on that map must
 * give equal results. Both fold_moves and take_slice change the vector they are given.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "vorn_content_sync/outgoing_ops.hpp"
#include "vorn_fs/file_system.hpp"

namespace vorn::content_sync {
namespace {

OutgoingOp up(std::string path, std::string content = "x") {
    return UpsertOp{"w", "main", std::move(path), "g", "c", Bytes(content.begin(), content.end()),
                    {}};
}
OutgoingOp del(std::string path) {
    return DeleteOp{"w", "main", std::move(path)};
}
OutgoingOp mv(std::string from, std::string to) {
    return MoveOp{"w", "main", std::move(from), std::move(to)};
}
OutgoingOp sub(std::string prefix) {
    return DeleteSubtreeOp{"w", "main", std::move(prefix), {}};
}

// What the module holds after the ops, applied one by one: path -> content ("?" for a file
// the module held before the batch).
using Module = std::map<std::string, std::string>;
void apply(Module& m, const OutgoingOp& op) {
    if (const auto* u = std::get_if<UpsertOp>(&op))
        m[u->path] = std::string(u->bytes->begin(), u->bytes->end());
    if (const auto* d = std::get_if<DeleteOp>(&op)) m.erase(d->path);
    // The prefix is compared as plain text, so its closing slash matters: "/d/" takes "/d/a" but
    // would leave "/da" alone.
    if (const auto* s = std::get_if<DeleteSubtreeOp>(&op))
        std::erase_if(m, [&](const auto& e) { return e.first.starts_with(s->prefix); });
    if (const auto* v = std::get_if<MoveOp>(&op)) {
        // A move without its source changes nothing: once the subtree delete has taken /d/a, the
        // later move must not create /b.
        if (auto it = m.find(v->from); it != m.end()) {
            // The content is copied out first because erase invalidates the iterator; erasing
            // before the store keeps the file when both names are equal.
            std::string content = it->second;
            m.erase(it);
            m[v->to] = content;
        }
    }
}
Module run(Module m, const std::vector<OutgoingOp>& ops) {
    for (const auto& op : ops) {
        apply(m, op);
    }
    return m;
}
Module run_slice(Module m, const Slice& s) {
    for (const auto& wave : s.waves) {
        for (const auto& op : wave)
            apply(m, op);
    }
    return m;
}

TEST(FoldMoves, FoldsOnlyWhereTheModuleEndsTheSame) {
    struct Case {
        const char* name;
        Module before;
        std::vector<OutgoingOp> ops;
        std::size_t folded_size;
    };
    const Case cases[] = {
        {"new file written then moved", {}, {up("/a", "1"), mv("/a", "/b")}, 1},
        {"chain follows the upload", {}, {up("/a", "1"), mv("/a", "/b"), mv("/b", "/c")}, 1},
        // The module already holds the source: the move must still remove it there.
        {"source known to the module", {{"/a", "?"}}, {up("/a", "1"), mv("/a", "/b")}, 2},
        // The newer content of the destination must win over its old upload.
        {"destination written before", {}, {up("/a", "A"), up("/b", "B"), mv("/a", "/b")}, 2},
        // Two uploads of the source: folding the last would leave the first at the source.
        {"source uploaded twice", {}, {up("/a", "1"), up("/a", "2"), mv("/a", "/b")}, 3},
        {"source deleted by a subtree between",
         {},
         {up("/d/a", "1"), sub("/d/"), mv("/d/a", "/b")},
         3},
        {"no upload of the source", {{"/a", "?"}}, {mv("/a", "/b")}, 1},
    };
    for (const Case& c : cases) {
        std::vector<OutgoingOp> batch = c.ops;
        // The callback reports what the module held before the batch. With /a known there, folding
        // the upload and the move into one upload of /b would leave the old /a behind, so both
        // operations stay.
        fold_moves(batch, [&](const std::string& p) { return c.before.count(p) != 0; });
        EXPECT_EQ(batch.size(), c.folded_size) << c.name;
        EXPECT_EQ(run(c.before, batch), run(c.before, c.ops)) << c.name;
        // And the same after coalescing into a slice.
        std::vector<OutgoingOp> copy = batch;
        EXPECT_EQ(run_slice(c.before, take_slice(copy)), run(c.before, c.ops)) << c.name;
    }
}

TEST(TakeSlice, CoalescesUploadsIntoTheFirstPlaceWithTheLastContent) {
    std::vector<OutgoingOp> batch = {up("/a", "1"), up("/b"), up("/a", "2"), up("/a", "3")};
    Slice s = take_slice(batch);
    // taken counts operations removed from the batch, total those left to send after merging:
    // three uploads of /a become one, and /b makes two.
    EXPECT_EQ(s.taken, 4u);
    EXPECT_EQ(s.total, 2u);
    ASSERT_EQ(s.waves.size(), 1u);
    ASSERT_EQ(s.waves[0].size(), 2u);
    const auto& first = std::get<UpsertOp>(s.waves[0][0]);
    EXPECT_EQ(first.path, "/a");
    EXPECT_EQ(std::string(first.bytes->begin(), first.bytes->end()), "3");
    EXPECT_TRUE(batch.empty());
}

TEST(TakeSlice, WavesKeepPathsApartAndSubtreesAlone) {
    // Wave 0 holds /d/x and /e, which do not overlap; the subtree delete needs wave 1 to itself.
    // The next upload and the move touch /d/x, /e and /f and share wave 2, so the upload of /f
    // must wait for wave 3.
    std::vector<OutgoingOp> batch = {up("/d/x"),        del("/e"),      sub("/d/"),
                                     up("/d/x", "new"), mv("/e", "/f"), up("/f")};
    Slice s = take_slice(batch);
    ASSERT_EQ(s.total, 6u);  // nothing merges across the subtree delete or the move
    std::vector<std::string> order;
    for (std::size_t w = 0; w < s.waves.size(); ++w) {
        std::set<std::string> seen;
        for (const auto& op : s.waves[w]) {
            if (std::holds_alternative<DeleteSubtreeOp>(op)) {
                EXPECT_EQ(s.waves[w].size(), 1u);
            }
            for (const auto& p : touched_paths(op)) {
                EXPECT_TRUE(seen.insert(p).second) << p;
            }
            order.push_back(describe(op) + "@" + std::to_string(w));
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"upsert /d/x@0", "delete /e@0", "delete subtree /d/@1",
                                        "upsert /d/x@2", "move /e -> /f@2", "upsert /f@3"}));
}

TEST(TakeSlice, ALongBatchDrainsInSlicesOfTheLimit) {
    std::vector<OutgoingOp> batch;
    for (int i = 0; i < 1500; ++i)
        batch.push_back(up("/p" + std::to_string(i)));
    // The paths all differ, so nothing merges: 1024 of 1500 go, /p0 to /p1023, leaving 476 that
    // begin with /p1024.
    EXPECT_EQ(take_slice(batch).taken, 1024u);
    EXPECT_EQ(batch.size(), 476u);
    EXPECT_EQ(std::get<UpsertOp>(batch.front()).path, "/p1024");
    EXPECT_EQ(take_slice(batch).taken, 476u);
}

TEST(OutgoingErrors, TransientFailuresAreThoseWorthSendingAgain) {
    for (const char* t :
         {"blob_put_async: bucket I/O error: PUT returned 503", "upsert_manifest_entry SDK: x",
          "rename_manifest_entry: oneshot canceled", "TIMEOUT", "HTTP 429"})
        EXPECT_TRUE(is_transient_error(t)) << t;
    // Sending the same request again would not mend a malformed checksum or a missing permission.
    for (const char* t : {"upsert_manifest_entry: checksum must be 64 lower-case hex digits",
                          "delete_manifest_entry: forbidden"})
        EXPECT_FALSE(is_transient_error(t)) << t;
}

TEST(LineEnds, OnlyCrLfInValidTextBecomesLf) {
    auto b = [](std::string s) { return Bytes(s.begin(), s.end()); };
    // The lone CR between b and c stays.
    EXPECT_EQ(normalize_line_ends(b("a\r\nb\rc\r\n")), b("a\nb\rc\n"));
    // A 0xff byte cannot occur in UTF-8, so the whole input comes back unchanged, its CR LF
    // included.
    EXPECT_EQ(normalize_line_ends(b("a\r\n\xff")), b("a\r\n\xff"));
    EXPECT_EQ(normalize_line_ends(b("plain")), b("plain"));
    EXPECT_FALSE(fs::is_valid_utf8(b("\xc3")));
    EXPECT_FALSE(fs::is_valid_utf8(b("\xed\xa0\x80")));  // a surrogate
    EXPECT_TRUE(fs::is_valid_utf8(b("\xc3\xa9\xf0\x9f\x98\x80")));
}

}  // namespace
}  // namespace vorn::content_sync
