/*
 * Stores the local writes and path operations that are still waiting to be settled, as one JSON
 * array per file. Loading parses the whole file into records, keyed by path, and a list of
 * operations in their given order. The calls that change the store alter memory first and then
 * rewrite the complete file through a temporary one, so a returned error means that memory is
 * ahead of the disk. Nothing here takes a lock, so callers that share a store between threads must
 * serialise their calls.
 */
#include "vorn_content_sync/pending_writes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

namespace vorn::content_sync {

namespace {

using nlohmann::json;

// Goes through the JSON library for escaping. The replace handler swaps invalid UTF-8 for the
// replacement character, where the default handler would throw.
std::string quoted(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Writes the whole buffer and flushes it to disk before the rename makes it visible.
vorn::Result<void> write_synced(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return vorn::make_error(errno_text(errno));
    // A single write may take just part of the buffer: if 6 of 10 bytes go out, the next call
    // starts at offset 6 with 4 left. EINTR retries from the same offset.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before the close, which may overwrite errno.
            const int code = errno;
            ::close(fd);
            return vorn::make_error(errno_text(code));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return vorn::make_error(errno_text(code));
    }
    // Some file systems report a delayed write error at close, so its result counts as well.
    if (::close(fd) != 0) return vorn::make_error(errno_text(errno));
    return {};
}

// A rename changes the folder, not the file's own data, so the folder needs its own fsync to
// survive a power loss. Failures are ignored, because the new file is already in place by then. An
// empty path stands for the current directory.
void sync_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

namespace {

// These names are what the file holds. op_kind compares against this same function, so reading and
// writing agree on the spelling.
const char* op_name(PendingOp::Kind kind) {
    switch (kind) {
        case PendingOp::Kind::Delete:
            return "delete";
        case PendingOp::Kind::DeleteSubtree:
            return "delete_subtree";
        case PendingOp::Kind::Move:
            return "move";
    }
    return "delete";
}

// A new kind must join this list too, or it would be written under its name and then refused on
// load. Names match exactly, including case.
std::optional<PendingOp::Kind> op_kind(const std::string& name) {
    for (auto kind :
         {PendingOp::Kind::Delete, PendingOp::Kind::DeleteSubtree, PendingOp::Kind::Move})
        if (name == op_name(kind)) return kind;
    return std::nullopt;
}

}  // namespace

// Lays the text out by hand with a fixed field order, so equal content gives equal text. Records
// are sorted by path in the by-value copy; operations follow them in the order given, because that
// order may not be changed here without changing what load returns.
std::string pending_json(std::vector<PendingRecord> records, const std::vector<PendingOp>& ops) {
    if (records.empty() && ops.empty()) return "[]";
    std::stable_sort(
        records.begin(), records.end(),
        [](const PendingRecord& a, const PendingRecord& b) { return a.path < b.path; });
    std::string out = "[\n";
    // Leaves the last field without a comma or newline, so that an operation can append more
    // fields before close() ends the object.
    auto head = [&](const std::string& path, const std::string& local_sha,
                    const std::optional<std::string>& base_sha, bool acked, bool conflict) {
        out += "  {\n";
        out += "    \"path\": " + quoted(path) + ",\n";
        out += "    \"local_sha\": " + quoted(local_sha) + ",\n";
        out += "    \"base_sha\": " + (base_sha ? quoted(*base_sha) : std::string("null")) + ",\n";
        out += std::string("    \"acked\": ") + (acked ? "true" : "false") + ",\n";
        out += std::string("    \"conflict\": ") + (conflict ? "true" : "false");
    };
    const std::size_t count = records.size() + ops.size();
    std::size_t written = 0;
    // Counts first, then compares: with three items the first two see 1 < 3 and 2 < 3 and get a
    // comma, and the third sees 3 < 3 and gets none.
    auto close = [&] { out += ++written < count ? "\n  },\n" : "\n  }\n"; };
    for (const PendingRecord& r : records) {
        head(r.path, r.local_sha, r.base_sha, r.acked, r.conflict);
        close();
    }
    for (const PendingOp& op : ops) {
        // An operation carries the record fields with filler values because the parser demands
        // them of each item. The "op" field is what tells the two apart on reading.
        head(op.path, "", std::nullopt, false, false);
        out += ",\n    \"op\": " + quoted(op_name(op.kind));
        out += ",\n    \"branch\": " + quoted(op.branch);
        if (op.kind == PendingOp::Kind::Move) out += ",\n    \"to\": " + quoted(op.to);
        if (op.kind == PendingOp::Kind::DeleteSubtree) {
            out += ",\n    \"paths\": [";
            for (std::size_t i = 0; i < op.paths.size(); ++i)
                out += (i ? ", " : "") + quoted(op.paths[i]);
            out += "]";
        }
        close();
    }
    out += "]";
    return out;
}

// Accepts the file as a whole or not at all: the first bad item ends the parse with its zero-based
// index in the message. Fields with unknown names are ignored.
vorn::Result<PendingFile> parse_pending_file(std::string_view text) {
    // The parser keeps the last of two equal keys; a record naming a field twice is refused.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    // Keeps one set of seen keys per open object, so the same key in two different records is no
    // duplicate. For {"path":"a","path":"b"} the second insert fails and "path" is remembered.
    // Just the first duplicate is kept, and it is reported after the parse, so a syntax error
    // takes precedence.
    json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) open_objects.emplace_back();
        if (event == json::parse_event_t::object_end && !open_objects.empty())
            open_objects.pop_back();
        if (event == json::parse_event_t::key && !open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
            duplicate = parsed.get<std::string>();
        return true;
    };
    json doc;
    try {
        doc = json::parse(text.begin(), text.end(), check);
    } catch (const json::exception& e) {
        return vorn::make_error(std::string(e.what()));
    }
    if (!duplicate.empty()) return vorn::make_error("duplicate field `" + duplicate + "`");
    if (!doc.is_array()) return vorn::make_error("expected an array of pending records");
    PendingFile out;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const json& item = doc[i];
        const std::string where = " in record " + std::to_string(i);
        if (!item.is_object()) return vorn::make_error("expected an object" + where);
        PendingRecord r;
        // The return value is the error text, and an empty optional means success, so a true
        // result in the checks below is the failure branch.
        auto text_field = [&](const char* key, std::string& into) -> std::optional<std::string> {
            auto it = item.find(key);
            if (it == item.end()) return "missing field `" + std::string(key) + "`" + where;
            if (!it->is_string()) return "field `" + std::string(key) + "` is not a string" + where;
            into = it->get<std::string>();
            return std::nullopt;
        };
        auto flag_field = [&](const char* key, bool& into) -> std::optional<std::string> {
            auto it = item.find(key);
            if (it == item.end()) return "missing field `" + std::string(key) + "`" + where;
            if (!it->is_boolean())
                return "field `" + std::string(key) + "` is not a boolean" + where;
            into = it->get<bool>();
            return std::nullopt;
        };
        if (auto e = text_field("path", r.path)) return vorn::make_error(*e);
        if (auto e = text_field("local_sha", r.local_sha)) return vorn::make_error(*e);
        // A missing base_sha and a null one both leave the field empty; any other non-string value
        // is refused.
        if (auto it = item.find("base_sha"); it != item.end() && !it->is_null()) {
            if (!it->is_string())
                return vorn::make_error("field `base_sha` is not a string" + where);
            r.base_sha = it->get<std::string>();
        }
        if (auto e = flag_field("acked", r.acked)) return vorn::make_error(*e);
        if (auto e = flag_field("conflict", r.conflict)) return vorn::make_error(*e);
        auto op = item.find("op");
        if (op == item.end()) {
            out.records.push_back(std::move(r));
            continue;
        }
        std::string name, branch;
        if (auto e = text_field("op", name)) return vorn::make_error(*e);
        auto kind = op_kind(name);
        if (!kind) return vorn::make_error("unknown op `" + name + "`" + where);
        if (auto e = text_field("branch", branch)) return vorn::make_error(*e);
        // The hash and flags were checked but are dropped here, since an operation has no use for
        // them. The two empty members are filled below when the kind calls for it.
        PendingOp pending{*kind, std::move(branch), std::move(r.path), {}, {}};
        if (*kind == PendingOp::Kind::Move)
            if (auto e = text_field("to", pending.to)) return vorn::make_error(*e);
        // A subtree delete without "paths" is accepted with an empty list. For the other kinds the
        // field is not looked at.
        if (auto paths = item.find("paths");
            *kind == PendingOp::Kind::DeleteSubtree && paths != item.end()) {
            if (!paths->is_array())
                return vorn::make_error("field `paths` is not an array" + where);
            for (const json& p : *paths) {
                if (!p.is_string())
                    return vorn::make_error("field `paths` holds a non-string" + where);
                pending.paths.push_back(p.get<std::string>());
            }
        }
        out.ops.push_back(std::move(pending));
    }
    return out;
}

// Runs the full parse and then drops the operations, so a malformed operation still fails the
// call.
vorn::Result<std::vector<PendingRecord>> parse_pending_json(std::string_view text) {
    auto file = parse_pending_file(text);
    if (!file) return vorn::make_error(file.error());
    return std::move(file->records);
}

// A file that does not exist yet gives an empty store, while an unreadable or malformed one is an
// error. Treating the latter as empty would let the next save replace its content.
vorn::Result<PendingWriteStore> PendingWriteStore::load(std::filesystem::path file) {
    std::error_code ec;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return vorn::make_error("mkdir: " + ec.message());
    }
    PendingWriteStore store(std::move(file));
    std::ifstream in(store.file_, std::ios::binary);
    if (!in) {
        // Absence counts only if the check itself succeeded; with ec set, the state of the file is
        // unknown and the call fails.
        if (!std::filesystem::exists(store.file_, ec) && !ec) return store;
        return vorn::make_error("read: " + errno_text(errno ? errno : EIO));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return vorn::make_error("read: " + errno_text(errno ? errno : EIO));
    // A zero-length file is not valid JSON and ends here as a parse error; an empty store is saved
    // as "[]".
    auto parsed = parse_pending_file(text.str());
    if (!parsed) return vorn::make_error("parse: " + parsed.error());
    // Records are keyed by path, so of two with the same path the later one stays.
    for (PendingRecord& r : parsed->records) {
        std::string key = r.path;
        store.records_[key] = std::move(r);
    }
    store.ops_ = std::move(parsed->ops);
    return store;
}

// Replaces the whole record for the path, flags and base hash included, rather than merging. If
// saving fails, the new record stays in memory and goes out with the next successful save.
vorn::Result<void> PendingWriteStore::insert(PendingRecord record) {
    std::string key = record.path;
    records_[key] = std::move(record);
    return persist();
}

// An unknown path changes nothing in memory and is no error, but the file is still rewritten.
vorn::Result<void> PendingWriteStore::set_conflict(const std::string& path, bool conflict) {
    if (auto it = records_.find(path); it != records_.end()) it->second.conflict = conflict;
    return persist();
}

vorn::Result<void> PendingWriteStore::remove(const std::string& path) {
    records_.erase(path);
    return persist();
}

vorn::Result<void> PendingWriteStore::clear() {
    if (records_.empty() && ops_.empty()) return {};
    records_.clear();
    ops_.clear();
    return persist();
}

// Appends without looking for duplicates, so adding an equal operation twice keeps both.
vorn::Result<void> PendingWriteStore::add_ops(const std::vector<PendingOp>& ops) {
    ops_.insert(ops_.end(), ops.begin(), ops.end());
    return persist();
}

vorn::Result<void> PendingWriteStore::remove_op(const PendingOp& op) {
    // Takes out the first equal operation: of two equal ones, the second stays. No match is a
    // success and leaves the file alone.
    auto it = std::find(ops_.begin(), ops_.end(), op);
    if (it == ops_.end()) return {};
    ops_.erase(it);
    return persist();
}

// The order matters: the temporary file is complete and flushed before the rename replaces the old
// file, so a crash leaves either the old content or the new, not half of one. The folder is synced
// last to make the rename itself last.
vorn::Result<void> PendingWriteStore::persist() const {
    const std::string text = pending_json(snapshot(), ops_);
    std::filesystem::path tmp = file_;
    // Swaps just the extension, so pending.json becomes pending.json.tmp in the same folder, where
    // a rename needs no copy between file systems. The name is fixed, so two saves of one file
    // must not overlap.
    tmp.replace_extension("json.tmp");
    if (auto written = write_synced(tmp, text); !written)
        return vorn::make_error("write tmp: " + written.error());
    std::error_code ec;
    std::filesystem::rename(tmp, file_, ec);
    if (ec) return vorn::make_error("rename: " + ec.message());
    sync_folder(file_.parent_path());
    return {};
}

// Returns copies, so a caller can go on using them after it has released its lock or changed the
// store.
std::vector<PendingRecord> PendingWriteStore::snapshot() const {
    std::vector<PendingRecord> out;
    out.reserve(records_.size());
    for (const auto& [path, record] : records_)
        out.push_back(record);
    return out;
}

// Returns a copy for the same reason: the result stays valid after the record is removed.
std::optional<PendingRecord> PendingWriteStore::find(const std::string& path) const {
    auto it = records_.find(path);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

vorn::Result<std::filesystem::path> pending_file_for(const std::filesystem::path& blob_cache_dir,
                                                     const std::string& world_guid) {
    // The GUID becomes a folder name, so just ASCII letters, digits, '-' and '_' pass. That keeps
    // out separators and "..", and an empty GUID would drop the folder level that separates
    // worlds.
    const bool plain =
        !world_guid.empty() && std::all_of(world_guid.begin(), world_guid.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == '-' || c == '_';
        });
    if (!plain)
        return vorn::make_error("world GUID `" + world_guid +
                                "` cannot name a pending-writes folder");
    // The folder sits beside the blob cache: data/blobs with world w1 gives
    // data/pending_writes/w1/pending.json. A bare name such as blobs has no parent and falls back
    // to data.
    std::filesystem::path parent = blob_cache_dir.parent_path();
    if (parent.empty()) parent = "data";
    return parent / "pending_writes" / world_guid / "pending.json";
}

}  // namespace vorn::content_sync
