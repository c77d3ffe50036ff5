// The module's manifest reducers of content sync, over manifest_entries: one row per world,
// branch and path.
#include <map>

#include "service.hpp"

namespace dbclient::standin {

namespace {

// Column positions in a manifest_entries row, with the row_id at 0, the world at 1 and the branch
// at 2. They must agree with the schema and with the long row literal in upsert_manifest_entry,
// where kRefs, for example, is the entry right after the false at 22.
constexpr std::size_t kPath = 3, kAsset = 4, kChecksum = 6, kKind = 7, kBlob = 8, kSize = 9,
                      kIsText = 10, kRefs = 23;

// The manifest's index: its rows are looked up by world, branch and path.
const std::vector<std::string> kEntryKey = {"world_guid", "branch", "path"};

// The string is read only if the tag announces one, so an absent value takes no further bytes and
// the next field starts right behind the tag.
std::optional<std::string> opt_string(Reader& r) {
    if (!read_option_tag(r)) return std::nullopt;
    return read_string(r);
}

// Expects at most one row for the three values. The reducers here keep it so, by looking before
// they insert and by clearing the target of a rename.
std::optional<Row> find_entry(const Database& db, const std::string& world,
                              const std::string& branch, const std::string& path) {
    auto rows = db.find_all("manifest_entries", kEntryKey, {world, branch, path});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// An absent text becomes monostate, the value of an empty optional column, which is not the same
// as an empty string.
Value text_or_none(const std::optional<std::string>& text) {
    if (!text) return std::monostate{};
    return *text;
}

}  // namespace

void add_manifest_calls(Service& service) {
    service.add_reducer("upsert_manifest_entry", [](CallContext& ctx) -> vorn::Result<void> {
        Reader r(ctx.args);
        std::vector<std::string> s;
        // Six strings in order: world, branch, path, asset, checksum and kind. The optional blob,
        // size and refs follow, and nothing may be used before the check of r.ok().
        for (int i = 0; i < 6; ++i)
            s.push_back(read_string(r));
        auto blob = opt_string(r);
        std::optional<std::uint64_t> size;
        if (read_option_tag(r)) size = read_u64(r);
        auto refs = opt_string(r);
        read_end(r, "arguments");
        if (!r.ok()) return vorn::make_error("malformed arguments: " + to_string(*r.error()));
        const std::string &world = s[0], &branch = s[1], &path = s[2];
        if (path.empty()) return vorn::make_error("path must be a non-empty string");
        if (!is_digest(s[4])) return vorn::make_error("checksum must be 64 lower-case hex digits");
        bool is_text = false;
        // An entry may only name a blob that is already stored, so the blob has to be put or
        // finalized first. A digest found in text_blobs makes the entry a text, even if
        // blob_records has it too; an entry without a blob is not a text.
        if (blob) {
            is_text = ctx.db.find("text_blobs", "sha_256", *blob).has_value();
            if (!is_text && !ctx.db.find("blob_records", "sha_256", *blob))
                return vorn::make_error("blob " + *blob + " is not stored");
        }
        auto existing = find_entry(ctx.db, world, branch, path);
        // An existing row is the starting point, so its row_id and the columns this call does not
        // carry keep their values. An id is drawn only for a new row, since just one side of the
        // conditional is evaluated.
        Row row = existing ? *existing
                           : Row{ctx.db.next_id("manifest_entries"),
                                 world,
                                 branch,
                                 path,
                                 std::string(),
                                 std::monostate{},
                                 std::string(),
                                 std::string(),
                                 std::monostate{},
                                 std::monostate{},
                                 false,
                                 false,
                                 std::monostate{},
                                 std::monostate{},
                                 std::monostate{},
                                 std::monostate{},
                                 std::string("local"),
                                 std::monostate{},
                                 std::monostate{},
                                 std::monostate{},
                                 std::monostate{},
                                 std::monostate{},
                                 false,
                                 std::monostate{},
                                 false,
                                 std::monostate{},
                                 std::monostate{},
                                 std::monostate{},
                                 std::monostate{},
                                 std::monostate{}};
        // From here new and existing rows are treated alike. An absent blob, size or refs clears
        // what the row held before.
        row[kAsset] = s[3];
        row[kChecksum] = s[4];
        row[kKind] = s[5];
        row[kBlob] = text_or_none(blob);
        row[kSize] = size ? Value(*size) : Value(std::monostate{});
        row[kIsText] = is_text;
        row[kRefs] = text_or_none(refs);
        return existing ? ctx.db.update("manifest_entries", std::move(row))
                        : ctx.db.insert("manifest_entries", std::move(row));
    });
    service.add_reducer("delete_manifest_entry", [](CallContext& ctx) -> vorn::Result<void> {
        auto a = string_args(ctx.args, 3);
        if (!a) return vorn::make_error(a.error());
        auto row = find_entry(ctx.db, (*a)[0], (*a)[1], (*a)[2]);
        if (!row) return vorn::make_error("no manifest entry for " + (*a)[2]);
        // The row_id is unique, so exactly the row just found is removed.
        ctx.db.remove("manifest_entries", "row_id", (*row)[0]);
        return {};
    });
    service.add_reducer("delete_manifest_subtree", [](CallContext& ctx) -> vorn::Result<void> {
        auto a = string_args(ctx.args, 3);
        if (!a) return vorn::make_error(a.error());
        const std::string& prefix = (*a)[2];
        // Without the slash, a prefix "src" would also take "src2/a" with it. An empty prefix
        // would match the whole branch.
        if (prefix.empty() || !prefix.ends_with('/'))
            return vorn::make_error("prefix must end with '/': " + prefix);
        // The loop runs over copies, so removing rows does not disturb it. A prefix that matches
        // nothing is a success.
        for (const Row& row :
             ctx.db.find_all("manifest_entries", kEntryKey, {(*a)[0], (*a)[1], prefix}, true))
            ctx.db.remove("manifest_entries", "row_id", row[0]);
        return {};
    });
    // Every text blob the world's rows on the branch name: (digest, text, size) records.
    service.add_procedure("get_world_text_blobs", [](CallContext& ctx) -> vorn::Result<Bytes> {
        Writer w;
        auto a = string_args(ctx.args, 2);
        if (!a) {
            write_result_tag(w, false);
            write_string(w, a.error());
            return std::move(w.bytes);
        }
        // Keyed by digest, so a text used at several paths is sent once, and the records come out
        // in digest order.
        std::map<std::string, Row> blobs;
        // The empty prefix matches every path on the branch. Rows without a blob, or whose blob is
        // not in text_blobs, are passed over.
        for (const Row& row :
             ctx.db.find_all("manifest_entries", kEntryKey, {(*a)[0], (*a)[1], ""}, true))
            if (const auto* digest = std::get_if<std::string>(&row[kBlob]))
                if (auto blob = ctx.db.find("text_blobs", "sha_256", *digest))
                    blobs.emplace(*digest, std::move(*blob));
        write_result_tag(w, true);
        // The count stands before the records, which is why the blobs are collected first and
        // written afterwards.
        write_u32(w, static_cast<std::uint32_t>(blobs.size()));
        for (const auto& [digest, blob] : blobs) {
            write_string(w, digest);
            write_string(w, std::get<std::string>(blob[1]));
            write_u64(w, std::get<std::uint64_t>(blob[2]));
        }
        return std::move(w.bytes);
    });
    service.add_reducer("rename_manifest_entry", [](CallContext& ctx) -> vorn::Result<void> {
        auto a = string_args(ctx.args, 4);
        if (!a) return vorn::make_error(a.error());
        const auto& f = *a;
        auto row = find_entry(ctx.db, f[0], f[1], f[2]);
        if (!row) return vorn::make_error("no manifest entry for " + f[2]);
        // Has to come before the search for a target: with equal paths the row would find itself
        // there, be removed, and leave the update nothing to replace.
        if (f[2] == f[3]) return {};
        // A move onto an existing file replaces it, as the local move did.
        if (auto target = find_entry(ctx.db, f[0], f[1], f[3]))
            ctx.db.remove("manifest_entries", "row_id", (*target)[0]);
        (*row)[kPath] = f[3];
        // The update finds the row by its row_id, so the entry keeps its id and all other columns
        // under the new path.
        return ctx.db.update("manifest_entries", std::move(*row));
    });
}

}  // namespace dbclient::standin
