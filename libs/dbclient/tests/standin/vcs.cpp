// The module's version-control reducers and publish procedures, small enough for tests: a
// stage collects dirty manifest rows, a commit turns them into commit rows and moves the head,
// and a publish sends a commit's blobs and body to the online service's stub.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "service.hpp"

namespace dbclient::standin {

namespace {

// The arguments in wire order, read as they come; `error` holds the first failure.
struct Args {
    // Does not copy the bytes for itself. Callers read the fields in declaration order; `auto x =
    // a.text(), y = a.text();` keeps that order because each declarator is evaluated before the
    // next, which function arguments would not guarantee.
    explicit Args(ByteView bytes) : r(bytes) {}
    std::string text() { return read_string(r); }
    std::uint64_t u64() { return read_u64(r); }
    bool boolean() { return read_bool(r); }
    // An option is a tag, followed by the string only when the tag says it is present.
    std::optional<std::string> optional_text() {
        if (!read_option_tag(r)) return std::nullopt;
        return read_string(r);
    }
    // Stops at the first failed read, so a count larger than the data does not fill the list with
    // empty strings. The list may be partial after a failure, so check done() before using it.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        const std::size_t n = read_count(r, 4);
        for (std::size_t i = 0; i < n && r.ok(); ++i)
            out.push_back(read_string(r));
        return out;
    }
    // The refusal for arguments that did not decode whole, or none.
    std::optional<std::string> done() {
        // Also refuses bytes left over after the last field. Call done() after reading every
        // argument and before acting on any, since the reads themselves do not report failure to
        // the caller.
        read_end(r, "arguments");
        if (r.ok()) return std::nullopt;
        return "malformed arguments: " + to_string(*r.error());
    }
    Reader r;
};

// The reference points into `row`, so it must not outlive it. std::get throws if the column holds
// another type, so use opt() for columns that can be empty.
const std::string& str(const Row& row, std::size_t i) {
    return std::get<std::string>(row[i]);
}
// The column must hold exactly std::uint64_t; a signed integer is a different alternative and
// makes std::get throw.
std::uint64_t u64(const Row& row, std::size_t i) {
    return std::get<std::uint64_t>(row[i]);
}
// Gives nullopt for an empty column, and equally for one holding something other than a string.
std::optional<std::string> opt(const Row& row, std::size_t i) {
    if (const auto* s = std::get_if<std::string>(&row[i])) return *s;
    return std::nullopt;
}
// The reverse of opt(): an absent string is stored as std::monostate, which is how the tables here
// mark an empty column.
Value opt_value(const std::optional<std::string>& s) {
    if (!s) return std::monostate{};
    return *s;
}

// Procedures answer a refusal as an ordinary reply: a false result tag and then the message. The
// reducers instead return make_error, as they have no reply body.
Bytes vcs_refused(const std::string& error) {
    Writer w;
    write_result_tag(w, false);
    write_string(w, error);
    // The explicit move is needed because a member of a local object is not moved from
    // automatically on return.
    return std::move(w.bytes);
}

// A linear search for the branch's row, returned as a copy, so set_head can edit it before writing
// it back. No row means the branch has no commits yet.
std::optional<Row> head_of(Database& db, const std::string& world, const std::string& branch) {
    for (const Row& row : db.rows("branch_heads"))
        if (str(row, 1) == world && str(row, 2) == branch) return row;
    return std::nullopt;
}

// Updates the branch's row if there is one and inserts it otherwise, which keeps one row for each
// world and branch; head_of relies on that, since it returns the first match. Columns are row_id,
// world, branch, commit id and time of the move. The commit id is not checked here.
vorn::Result<void> set_head(Database& db, const std::string& world, const std::string& branch,
                            const std::string& commit_id, std::int64_t now) {
    if (auto head = head_of(db, world, branch)) {
        (*head)[3] = commit_id;
        (*head)[4] = now;
        return db.update("branch_heads", std::move(*head));
    }
    return db.insert("branch_heads",
                     Row{db.next_id("branch_heads"), world, branch, commit_id, now});
}

// Stage columns: row_id, world_guid, branch, owner, name, base_commit_id, created, updated,
// message_draft.
vorn::Result<Row> stage_of(CallContext& ctx, std::uint64_t id) {
    auto stage = ctx.db.find("stages", "row_id", Value{id});
    if (!stage) return vorn::make_error("no stage with row id " + std::to_string(id));
    // The ownership check sits here so that every reducer taking a stage id gets it. stage_open is
    // the exception, as it matches on the caller itself.
    if (std::get<U256>((*stage)[3]) != ctx.caller)
        return vorn::make_error("stage " + std::to_string(id) + " belongs to another user");
    return *stage;
}

// Puts one manifest row on the stage. An earlier entry for the same row is removed first, so
// staging a path again after another edit replaces the entry and stage_commit meets the row once.
vorn::Result<void> stage_row(CallContext& ctx, const Row& stage, const Row& manifest) {
    for (const Row& entry : ctx.db.rows("stage_entries"))
        if (u64(entry, 1) == u64(stage, 0) && u64(entry, 2) == u64(manifest, 0))
            ctx.db.remove("stage_entries", "row_id", entry[0]);
    // Column 14 is filled by stage_commit with the committed value of column 6, so an empty one
    // means the path was never committed: first "add", and "modify" after its first commit.
    const std::string action = opt(manifest, 14) ? "modify" : "add";
    // Entry columns: row_id, stage, manifest row, then manifest columns 6, 8 and 7, the action, an
    // empty column and the time. stage_commit reads 3, 4 and 5 back by position, so their order
    // must match there.
    return ctx.db.insert("stage_entries",
                         Row{ctx.db.next_id("stage_entries"), stage[0], manifest[0], manifest[6],
                             manifest[8], manifest[7], action, std::monostate{}, ctx.now_micros});
}

// Column 11 is the dirty flag; world and branch come from the stage. The rows are copied into the
// result, so callers can change tables while going through it.
std::vector<Row> dirty_rows(Database& db, const Row& stage) {
    std::vector<Row> out;
    for (const Row& row : db.rows("manifest_entries"))
        if (str(row, 1) == str(stage, 1) && str(row, 2) == str(stage, 2) && std::get<bool>(row[11]))
            out.push_back(row);
    return out;
}

// These reducers share one pattern: read all arguments, check done(), fetch the stage through
// stage_of, and only then touch the tables. A stage lives from stage_open until stage_commit or
// stage_close removes it.
void add_stage_calls(Service& service) {
    service.add_reducer("stage_open", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto world = a.text(), branch = a.text(), name = a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        // Opening the same stage twice succeeds without adding a row. The existing stage keeps the
        // base commit it was opened with, even if the head has moved since.
        for (const Row& row : ctx.db.rows("stages"))
            if (str(row, 1) == world && str(row, 2) == branch && str(row, 4) == name &&
                std::get<U256>(row[3]) == ctx.caller)
                return {};
        auto head = head_of(ctx.db, world, branch);
        // The head at this moment is stored as the base, column 5, and left empty for a branch
        // without commits. stage_commit compares it with the head again.
        return ctx.db.insert("stages", Row{ctx.db.next_id("stages"), world, branch, ctx.caller,
                                           name, head ? (*head)[3] : Value{}, ctx.now_micros,
                                           ctx.now_micros, std::string()});
    });
    service.add_reducer("stage_add", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto id = a.u64();
        auto path = a.text();
        // The flag has no effect here, but it must still be read: otherwise done() would find its
        // byte left over and refuse the call.
        a.boolean();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto stage = stage_of(ctx, id);
        if (!stage) return vorn::make_error(stage.error());
        // Only dirty rows are searched, so an unchanged path and an unknown one get the same
        // refusal.
        for (const Row& row : dirty_rows(ctx.db, *stage))
            if (str(row, 3) == path) return stage_row(ctx, *stage, row);
        return vorn::make_error("nothing to stage at " + path + ": the path has no unsynced edit");
    });
    service.add_reducer("stage_add_all", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto id = a.u64();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto stage = stage_of(ctx, id);
        if (!stage) return vorn::make_error(stage.error());
        // Unlike stage_add, this succeeds when nothing is dirty. The first row that cannot be
        // staged ends the loop with its error.
        for (const Row& row : dirty_rows(ctx.db, *stage))
            if (auto ok = stage_row(ctx, *stage, row); !ok) return ok;
        return {};
    });
    service.add_reducer("stage_remove", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto id = a.u64();
        auto path = a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto stage = stage_of(ctx, id);
        if (!stage) return vorn::make_error(stage.error());
        for (const Row& entry : ctx.db.rows("stage_entries")) {
            if (u64(entry, 1) != id) continue;
            // An entry stores the manifest row's id and not the path, so the path has to be looked
            // up through the manifest. A path that is not staged is no error.
            auto row = ctx.db.find("manifest_entries", "row_id", entry[2]);
            if (row && str(*row, 3) == path) ctx.db.remove("stage_entries", "row_id", entry[0]);
        }
        return {};
    });
    // Saves the draft in column 8, which stage_commit later uses as the commit's message, and
    // refreshes the stage's updated time in column 7.
    service.add_reducer("stage_set_message", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto id = a.u64();
        auto message = a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto stage = stage_of(ctx, id);
        if (!stage) return vorn::make_error(stage.error());
        (*stage)[8] = message;
        (*stage)[7] = ctx.now_micros;
        return ctx.db.update("stages", std::move(*stage));
    });
    service.add_reducer("stage_close", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto id = a.u64();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto stage = stage_of(ctx, id);
        if (!stage) return vorn::make_error(stage.error());
        // Entries go along with their stage, so none is left pointing at a missing one. The
        // manifest rows keep their dirty flag, so the same edits can be staged again.
        for (const Row& entry : ctx.db.rows("stage_entries"))
            if (u64(entry, 1) == id) ctx.db.remove("stage_entries", "row_id", entry[0]);
        ctx.db.remove("stages", "row_id", Value{id});
        return {};
    });
    // Checks the base and the new id, then turns each entry into a commit_manifest_entries row and
    // marks its manifest row as synced. After that it writes the commit, drops the stage and moves
    // the head. The branch comes from the arguments, the world from the stage.
    service.add_reducer("stage_commit", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto id = a.u64();
        auto commit_id = a.text(), branch = a.text();
        auto tag = a.optional_text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto stage = stage_of(ctx, id);
        if (!stage) return vorn::make_error(stage.error());
        const std::string world = str(*stage, 1);
        auto head = head_of(ctx.db, world, branch);
        const std::optional<std::string> parent =
            head ? std::optional(str(*head, 3)) : std::nullopt;
        // Two empty values compare equal, so a branch's first commit passes. If two stages are
        // both based on c1 and the first commits c2, the second still has c1 against a head of c2
        // and is refused, so it cannot overwrite the first one's head.
        if (parent != opt(*stage, 5))
            return vorn::make_error("the head of " + branch +
                                    " moved since the stage was opened; open a new stage");
        if (ctx.db.find("commits", "commit_id", Value{commit_id}))
            return vorn::make_error("commit " + commit_id + " exists already");
        std::vector<std::uint64_t> ids;
        for (const Row& entry : ctx.db.rows("stage_entries")) {
            if (u64(entry, 1) != id) continue;
            auto m = ctx.db.find("manifest_entries", "row_id", entry[2]);
            if (!m) continue;
            // The id is taken before the row is moved into the update below. The collected ids
            // become column 8 of the commit.
            ids.push_back(u64(*m, 0));
            // Later code reads these columns by position: 1 is the commit id, 5 the path, 8 the
            // hash to upload and 9 the kind that commit_files compares with "tombstone". Adding a
            // column in the middle would shift all of them.
            auto added = ctx.db.insert("commit_manifest_entries",
                                       Row{ctx.db.next_id("commit_manifest_entries"),
                                           commit_id,
                                           world,
                                           branch,
                                           (*m)[0],
                                           (*m)[3],
                                           (*m)[4],
                                           entry[3],
                                           entry[4],
                                           entry[5],
                                           (*m)[9],
                                           (*m)[10],
                                           (*m)[23],
                                           (*m)[16],
                                           (*m)[17],
                                           (*m)[18],
                                           (*m)[19],
                                           (*m)[20],
                                           (*m)[21],
                                           (*m)[22]});
            if (!added) return added;
            (*m)[11] = false;
            (*m)[12] = std::monostate{};
            (*m)[13] = std::monostate{};
            (*m)[14] = entry[3];
            (*m)[15] = entry[4];
            // By now the dirty flag is off and columns 14 and 15 hold the staged values of 6 and
            // 8. Those are what "discard_unstaged" restores and what makes the next staging a
            // "modify".
            if (auto ok = ctx.db.update("manifest_entries", std::move(*m)); !ok) return ok;
            ctx.db.remove("stage_entries", "row_id", entry[0]);
        }
        // Reached with no ids when the stage had no entries to commit; refusing here keeps empty
        // commits out of the table and leaves the head where it is.
        if (ids.empty()) return vorn::make_error("nothing is staged");
        auto added =
            ctx.db.insert("commits", Row{commit_id, world, opt_value(parent), branch,
                                         opt_value(tag), (*stage)[8], ctx.caller, ctx.now_micros,
                                         ids, false, std::monostate{}, std::monostate{}});
        if (!added) return added;
        // The stage's base is now one commit behind, so it is dropped; further edits need a new
        // stage, which starts from the new head.
        ctx.db.remove("stages", "row_id", Value{id});
        return set_head(ctx.db, world, branch, commit_id, ctx.now_micros);
    });
}

void add_branch_calls(Service& service) {
    service.add_reducer("create_branch", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto world = a.text(), branch = a.text(), from = a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto commit = ctx.db.find("commits", "commit_id", Value{from});
        // The starting commit must exist in the same world, so a branch cannot begin at another
        // world's history.
        if (!commit || str(*commit, 1) != world) return vorn::make_error("unknown commit " + from);
        // Without this check set_head would update the existing row and move that branch.
        if (head_of(ctx.db, world, branch))
            return vorn::make_error("branch " + branch + " exists already");
        return set_head(ctx.db, world, branch, from, ctx.now_micros);
    });
    service.add_reducer("fast_forward_branch", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto world = a.text(), branch = a.text(), to = a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto head = head_of(ctx.db, world, branch);
        if (head && str(*head, 3) == to) return vorn::make_error("already up to date");
        // Walks back from `to` through the parents, looking for the current head. With c3 -> c2 ->
        // c1 and the head at c1, the third step finds it and the head becomes c3. If the walk
        // reaches a root or an unknown commit first, the move would drop commits from the branch
        // and is refused.
        for (std::optional<std::string> at = to; at;) {
            auto row = ctx.db.find("commits", "commit_id", Value{*at});
            if (!row) break;
            if (head && *at == str(*head, 3))
                return set_head(ctx.db, world, branch, to, ctx.now_micros);
            at = opt(*row, 2);
        }
        return vorn::make_error(branch + " has commits that " + to + " does not descend from");
    });
    // The four arguments are read only so that a malformed call is told apart from a well-formed
    // one, which is refused as not served.
    service.add_reducer("merge_branch", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        a.text();
        a.text();
        a.text();
        a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        return vorn::make_error("merges are not served by this module");
    });
    service.add_reducer("merge_abort", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto world = a.text(), target = a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        // Clears the conflict rows of this world and target branch. With none to clear it still
        // succeeds, so an abort can be repeated.
        for (const Row& row : ctx.db.rows("merge_conflicts"))
            if (str(row, 1) == world && str(row, 2) == target)
                ctx.db.remove("merge_conflicts", "row_id", row[0]);
        return {};
    });
}

// pending_publishes columns: row_id, world_guid, commit_id, author_user_id, state,
// error_message, tessaloy_commit_id, enqueued_at, updated_at.
vorn::Result<Row> audit_row(CallContext& ctx, std::uint64_t id) {
    // Looks up the audit row that begin_publish created. Its id is the handle that the later
    // publish steps take in place of the commit id.
    auto row = ctx.db.find("pending_publishes", "row_id", Value{id});
    if (!row) return vorn::make_error("no publish with audit row " + std::to_string(id));
    return *row;
}

// Tombstones are left out because a removed file has no content to send. The file counts, the
// upload plan and the final body all use this list, so they agree on what belongs to the commit.
std::vector<Row> commit_files(Database& db, const std::string& commit_id) {
    std::vector<Row> out;
    for (const Row& row : db.rows("commit_manifest_entries"))
        if (str(row, 1) == commit_id && str(row, 9) != "tombstone") out.push_back(row);
    return out;
}

// Starts the publish of a commit: vcs_refused for a bad token, an unknown commit, or a parent not
// published yet; the new audit row's id.
vorn::Result<std::pair<Row, std::uint64_t>> begin_publish(Service& service, CallContext& ctx,
                                                          const std::string& token,
                                                          const std::string& commit_id) {
    auto user = service.jwt_subject(token);
    if (!user) return vorn::make_error("unauthorized: " + user.error());
    auto commit = ctx.db.find("commits", "commit_id", Value{commit_id});
    if (!commit) return vorn::make_error("unknown commit " + commit_id);
    // Publishing goes parent first. A root commit has no parent to check, and a parent id that is
    // not in the table does not block the publish.
    if (auto parent = opt(*commit, 2)) {
        auto p = ctx.db.find("commits", "commit_id", Value{*parent});
        if (p && !std::get<bool>((*p)[9]))
            return vorn::make_error("parent commit " + *parent + " has not been published yet");
    }
    const std::uint64_t id = ctx.db.next_id("pending_publishes");
    auto added =
        ctx.db.insert("pending_publishes",
                      Row{id, (*commit)[1], commit_id, *user, std::string("begun"),
                          std::monostate{}, std::monostate{}, ctx.now_micros, ctx.now_micros});
    if (!added) return vorn::make_error(added.error());
    // The commit row is returned with the id so the caller can fill in its reply without a second
    // lookup.
    return std::pair{*commit, id};
}

// A publish passes through these calls in order: one of the begin procedures makes the audit row,
// the upload plan lists missing blobs, mark_blobs_uploaded notes them, publish_finalize_body
// supplies the body, and publish_finalize_stamp records the outcome. The lambdas that check tokens
// hold `service` by reference, so it must outlive them.
void add_publish_calls(Service& service) {
    service.add_procedure(
        "publish_commit_begin", [&service](CallContext& ctx) -> vorn::Result<Bytes> {
            Args a(ctx.args);
            auto token = a.text(), commit_id = a.text();
            if (auto bad = a.done()) return vcs_refused(*bad);
            auto begun = begin_publish(service, ctx, token, commit_id);
            if (!begun) return vcs_refused(begun.error());
            // The reply's fields have no names on the wire; a client decodes them by order and
            // width, so both must stay as they are.
            Writer w;
            write_result_tag(w, true);
            write_string(w, commit_id);
            write_string(w, str(begun->first, 1));
            write_string(w, "begun");
            write_u64(w, begun->second);
            write_u32(w, static_cast<std::uint32_t>(commit_files(ctx.db, commit_id).size()));
            write_string(w, "");
            return std::move(w.bytes);
        });
    service.add_procedure(
        "publish_branch_begin", [&service](CallContext& ctx) -> vorn::Result<Bytes> {
            Args a(ctx.args);
            auto token = a.text(), world = a.text(), branch = a.text();
            if (auto bad = a.done()) return vcs_refused(*bad);
            auto head = head_of(ctx.db, world, branch);
            if (!head)
                return vcs_refused("branch " + branch + " of world " + world + " has no commits");
            // Only the head commit is published. If its parent is still unpublished, begin_publish
            // refuses, so a branch several commits ahead has to be published from the oldest
            // commit on.
            auto begun = begin_publish(service, ctx, token, str(*head, 3));
            if (!begun) return vcs_refused(begun.error());
            // An open client task of the world parks the publish behind it.
            std::optional<Row> task;
            // There is no break, so the last open task wins if a world has several.
            for (const Row& row : ctx.db.rows("client_tasks"))
                if (str(row, 1) == world && str(row, 4) == "open") task = row;
            if (task) {
                (*task)[8] = begun->second;
                if (auto ok = ctx.db.update("client_tasks", *task); !ok)
                    return vcs_refused(ok.error());
            }
            Writer w;
            write_result_tag(w, true);
            write_string(w, world);
            write_string(w, branch);
            // A list of one commit id, as only the head is published by this call.
            write_count(w, 1);
            write_string(w, str(*head, 3));
            write_u32(w, 1);
            write_u64(w, begun->second);
            // With an open task the client is told to wait for its answer; without one it can go
            // on to the upload plan.
            write_string(w, task ? "awaiting_validation" : "pending_upload");
            write_u32(w, static_cast<std::uint32_t>(commit_files(ctx.db, str(*head, 3)).size()));
            write_option_tag(w, false);
            // The tag tells the client whether a task id follows, so tag and value must be written
            // under the same condition.
            write_option_tag(w, task.has_value());
            if (task) write_u64(w, u64(*task, 0));
            write_option_tag(w, false);
            return std::move(w.bytes);
        });
    // client_tasks columns: row_id, world_guid, kind, request_json, state, responder_identity,
    // response_json, error_message, followup_handle (here the parked audit row), ...
    service.add_procedure("submit_resolve_literals_task_begin",
                          [&service](CallContext& ctx) -> vorn::Result<Bytes> {
                              Args a(ctx.args);
                              auto token = a.text();
                              auto id = a.u64();
                              auto response = a.text();
                              if (auto bad = a.done()) return vcs_refused(*bad);
                              if (auto user = service.jwt_subject(token); !user)
                                  return vcs_refused("unauthorized: " + user.error());
                              auto task = ctx.db.find("client_tasks", "row_id", Value{id});
                              // A task takes one answer: the state becomes "answered" below, so a
                              // second submission finds no open task and is refused.
                              if (!task || str(*task, 4) != "open")
                                  return vcs_refused("no open task " + std::to_string(id));
                              (*task)[4] = std::string("answered");
                              (*task)[5] = ctx.caller;
                              (*task)[6] = response;
                              if (auto ok = ctx.db.update("client_tasks", *task); !ok)
                                  return vcs_refused(ok.error());
                              Writer w;
                              write_result_tag(w, true);
                              write_u64(w, id);
                              // Column 8 must hold an audit row id by now, as publish_branch_begin
                              // sets it; u64() does not accept an empty column.
                              write_u64(w, u64(*task, 8));
                              write_u32(w, 0);
                              write_string(w, "");
                              return std::move(w.bytes);
                          });
    service.add_procedure("publish_blob_upload_plan", [](CallContext& ctx) -> vorn::Result<Bytes> {
        Args a(ctx.args);
        auto id = a.u64();
        if (auto bad = a.done()) return vcs_refused(*bad);
        auto audit = audit_row(ctx, id);
        if (!audit) return vcs_refused(audit.error());
        std::vector<std::string> shas;
        // Lists each hash once and leaves out those the online service already holds. Two files
        // with the same content give one upload, and a file without a hash gives none. The order
        // is that of first appearance.
        for (const Row& file : commit_files(ctx.db, str(*audit, 2))) {
            auto sha = opt(file, 8);
            if (sha && !ctx.online_blobs->contains(*sha) &&
                std::find(shas.begin(), shas.end(), *sha) == shas.end())
                shas.push_back(*sha);
        }
        Writer w;
        write_result_tag(w, true);
        write_string(w, ctx.online_base + "/");
        // The count must match the number of pairs written after it, each one a hash and its
        // content type.
        write_count(w, shas.size());
        for (const auto& sha : shas) {
            write_string(w, sha);
            write_string(w, "application/octet-stream");
        }
        return std::move(w.bytes);
    });
    // Records only how many hashes were reported, in the state text: three hashes give "uploaded
    // 3". The hashes themselves are not compared with the plan.
    service.add_reducer("mark_blobs_uploaded", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto id = a.u64();
        auto shas = a.texts();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto audit = audit_row(ctx, id);
        if (!audit) return vorn::make_error(audit.error());
        (*audit)[4] = "uploaded " + std::to_string(shas.size());
        (*audit)[8] = ctx.now_micros;
        return ctx.db.update("pending_publishes", std::move(*audit));
    });
    // Builds the request body and returns it with the base address and world. It changes no table,
    // so it can be called again before publish_finalize_stamp.
    service.add_procedure("publish_finalize_body", [](CallContext& ctx) -> vorn::Result<Bytes> {
        Args a(ctx.args);
        auto id = a.u64();
        if (auto bad = a.done()) return vcs_refused(*bad);
        auto audit = audit_row(ctx, id);
        if (!audit) return vcs_refused(audit.error());
        auto commit = ctx.db.find("commits", "commit_id", (*audit)[2]);
        if (!commit) return vcs_refused("the published commit is gone");
        // Starting from array() makes a commit without files serialise as [] and not as null.
        nlohmann::json entries = nlohmann::json::array();
        // A file without a hash is listed with an empty checksum, so it still appears among the
        // changed entries.
        for (const Row& file : commit_files(ctx.db, str(*audit, 2)))
            entries.push_back({{"path", str(file, 5)}, {"checksum", opt(file, 8).value_or("")}});
        nlohmann::json body = {{"message", str(*commit, 5)},
                               {"local_commit_id", str(*commit, 0)},
                               {"changed_entries", entries}};
        Writer w;
        write_result_tag(w, true);
        write_string(w, ctx.online_base);
        write_string(w, str(*commit, 1));
        write_string(w, body.dump());
        write_count(w, 0);
        return std::move(w.bytes);
    });
    service.add_reducer("publish_finalize_stamp", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto id = a.u64();
        auto online_id = a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto audit = audit_row(ctx, id);
        if (!audit) return vorn::make_error(audit.error());
        auto commit = ctx.db.find("commits", "commit_id", (*audit)[2]);
        if (!commit) return vorn::make_error("the published commit is gone");
        (*commit)[9] = true;
        (*commit)[10] = online_id;
        // The commit is stamped before the audit row, so a failure here leaves the audit row short
        // of "succeeded". Column 9 is the flag begin_publish checks, so from now on child commits
        // can be published.
        if (auto ok = ctx.db.update("commits", std::move(*commit)); !ok) return ok;
        (*audit)[4] = std::string("succeeded");
        (*audit)[6] = online_id;
        (*audit)[8] = ctx.now_micros;
        return ctx.db.update("pending_publishes", std::move(*audit));
    });
}

// stashes columns: row_id, world_guid, branch, author, label, snapshot_json, created_at.
void add_stash_calls(Service& service) {
    // Saves only the paths of the branch's dirty rows, for example {"dirty":["a.txt"]}. The
    // manifest is not changed, so the edits stay dirty after the call.
    service.add_reducer("stash_save", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto world = a.text(), branch = a.text(), label = a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        nlohmann::json dirty = nlohmann::json::array();
        for (const Row& row : ctx.db.rows("manifest_entries"))
            if (str(row, 1) == world && str(row, 2) == branch && std::get<bool>(row[11]))
                dirty.push_back(str(row, 3));
        return ctx.db.insert("stashes",
                             Row{ctx.db.next_id("stashes"), world, branch, ctx.caller, label,
                                 nlohmann::json{{"dirty", dirty}}.dump(), ctx.now_micros});
    });
    service.add_procedure("list_stashes_for_world", [](CallContext& ctx) -> vorn::Result<Bytes> {
        Args a(ctx.args);
        auto world = a.text();
        if (auto bad = a.done()) return vcs_refused(*bad);
        nlohmann::json out = nlohmann::json::array();
        // Lists the stashes of every author in the world; author_hex lets a client pick out its
        // own. The row_id given here is the one pop_stash expects.
        for (const Row& row : ctx.db.rows("stashes"))
            if (str(row, 1) == world)
                out.push_back({{"row_id", u64(row, 0)},
                               {"branch", str(row, 2)},
                               {"label", str(row, 4)},
                               {"author_hex", identity_hex(std::get<U256>(row[3]))}});
        Writer w;
        write_result_tag(w, true);
        write_string(w, out.dump());
        return std::move(w.bytes);
    });
    service.add_procedure("pop_stash", [](CallContext& ctx) -> vorn::Result<Bytes> {
        Args a(ctx.args);
        auto id = a.u64();
        if (auto bad = a.done()) return vcs_refused(*bad);
        auto stash = ctx.db.find("stashes", "row_id", Value{id});
        if (!stash) return vcs_refused("no stash " + std::to_string(id));
        // Listing is open to others but popping is not, because a pop removes the stash.
        if (std::get<U256>((*stash)[3]) != ctx.caller)
            return vcs_refused("only the stash's author may pop it");
        ctx.db.remove("stashes", "row_id", Value{id});
        Writer w;
        write_result_tag(w, true);
        // The reply is the snapshot text as stash_save wrote it; putting anything back into a
        // working copy is left to the client.
        write_string(w, str(*stash, 5));
        return std::move(w.bytes);
    });
    // pending_destructive_ops columns: row_id, token, minted_by, op_kind, op_args_json,
    // world_guid, minted_at, expires_at.
    service.add_procedure("mint_destructive_token", [](CallContext& ctx) -> vorn::Result<Bytes> {
        Args a(ctx.args);
        auto world = a.text(), kind = a.text(), op_args = a.text();
        if (auto bad = a.done()) return vcs_refused(*bad);
        const std::uint64_t id = ctx.db.next_id("pending_destructive_ops");
        // Built from the row id, so two pending operations never share a token: row 5 gives
        // "affirm-5".
        const std::string token = "affirm-" + std::to_string(id);
        auto added = ctx.db.insert("pending_destructive_ops",
                                   Row{id, token, ctx.caller, kind, op_args, world, ctx.now_micros,
                                       ctx.now_micros + 600'000'000});
        if (!added) return vcs_refused(added.error());
        Writer w;
        write_result_tag(w, true);
        write_string(w, token);
        return std::move(w.bytes);
    });
    // Looks up the stored operation by its token and runs what was recorded at minting. The caller
    // sends only the token, so the arguments cannot change between the two steps.
    service.add_reducer("affirm_destructive", [](CallContext& ctx) -> vorn::Result<void> {
        Args a(ctx.args);
        auto token = a.text();
        if (auto bad = a.done()) return vorn::make_error(*bad);
        auto op = ctx.db.find("pending_destructive_ops", "token", Value{token});
        if (!op) return vorn::make_error("unknown or already used affirmation token");
        if (std::get<U256>((*op)[2]) != ctx.caller)
            return vorn::make_error("this affirmation token was minted by another user");
        // Removed after the owner check, so another user's attempt does not use it up, and before
        // the operation runs, so no successful path leaves a token that works twice.
        ctx.db.remove("pending_destructive_ops", "token", Value{token});
        // With exceptions turned off, unparsable text gives a discarded value, which is not an
        // object and so fails the next check.
        auto args = nlohmann::json::parse(str(*op, 4), nullptr, false);
        if (!args.is_object()) return vorn::make_error("unreadable operation arguments");
        const std::string kind = str(*op, 3);
        // A JSON integer counts as unsigned only when it is not negative, so -1, a string or a
        // missing key skips this branch and ends in the refusal at the bottom.
        if (kind == "stash_drop" && args["stash_row_id"].is_number_unsigned()) {
            ctx.db.remove("stashes", "row_id", Value{args["stash_row_id"].get<std::uint64_t>()});
            return {};
        }
        const auto text = [&](const char* key) {
            // On a non-const object, operator[] adds a null for a missing key, so absent and
            // non-string values both come out as an empty string. Making `args` const would break
            // this.
            return args[key].is_string() ? args[key].get<std::string>() : std::string();
        };
        if (kind == "reset_branch_head")
            return set_head(ctx.db, text("world_guid"), text("branch"), text("target_commit_id"),
                            ctx.now_micros);
        if (kind == "discard_unstaged") {
            // Each row is taken by value so it can be edited here without touching the table until
            // the update.
            for (Row row : ctx.db.rows("manifest_entries")) {
                if (str(row, 1) != text("world_guid") || str(row, 2) != text("branch") ||
                    str(row, 3) != text("path"))
                    continue;
                // Needs both an edit to drop and a committed version to return to. A path that was
                // never committed has an empty column 14 and is refused.
                if (!std::get<bool>(row[11]) || !opt(row, 14))
                    return vorn::make_error(text("path") + " has no unstaged edit to discard");
                // Restores the values stage_commit put aside in 14 and 15, then clears the same
                // columns a commit clears, so the row no longer counts as dirty.
                row[6] = row[14];
                row[8] = row[15];
                row[11] = false;
                row[12] = std::monostate{};
                row[13] = std::monostate{};
                return ctx.db.update("manifest_entries", std::move(row));
            }
            return vorn::make_error("no manifest row at " + text("path"));
        }
        return vorn::make_error("no handler for operation kind " + kind);
    });
    // Zero asks for the list and any other number for one pull request, so the reply is either "[]
    // for <world> as <user>" or, for 7, "pull request 7". The user comes from the token and not
    // from the caller's identity.
    service.add_procedure("pr_list", [&service](CallContext& ctx) -> vorn::Result<Bytes> {
        Args a(ctx.args);
        auto world = a.text();
        auto number = a.u64();
        auto token = a.text();
        if (auto bad = a.done()) return vcs_refused(*bad);
        auto user = service.jwt_subject(token);
        if (!user) return vcs_refused("unauthorized: " + user.error());
        Writer w;
        write_result_tag(w, true);
        write_string(w, number == 0 ? "[] for " + world + " as " + *user
                                    : "pull request " + std::to_string(number));
        return std::move(w.bytes);
    });
}

}  // namespace

// Builds a manifest row as it looks after a first local edit: dirty in column 11, with 14 and 15
// empty, so staging it records an "add". Columns are found by position and exact type, so each
// value must keep its place and its integer type.
Row dirty_manifest_row(std::uint64_t row_id, const std::string& world, const std::string& branch,
                       const std::string& path, const std::string& sha_256, std::uint64_t size) {
    const Value none;
    Row row{row_id,
            world,
            branch,
            path,
            "asset-" + std::to_string(row_id),
            none,
            sha_256,
            std::string("file"),
            sha_256,
            size,
            true,
            true,
            std::int64_t{7},
            none,
            none,
            none,
            std::string("local")};
    // The list above fills columns 0 to 16; these five are 17 to 21. With the pushes below the row
    // ends at column 29, which makes 30 in all.
    for (int i = 0; i < 5; ++i)
        row.push_back(none);  // origin
    row.push_back(false);     // is_override
    row.push_back(none);      // refs_json
    row.push_back(false);     // conflicted
    for (int i = 0; i < 5; ++i)
        row.push_back(none);  // conflict fields
    return row;
}

// Registers all the version-control calls on one service. The groups work on the same tables:
// commits made by the stage calls are what the branch and publish calls look up.
void add_vcs_calls(Service& service) {
    add_stage_calls(service);
    add_branch_calls(service);
    add_publish_calls(service);
    add_stash_calls(service);
}

}  // namespace dbclient::standin
