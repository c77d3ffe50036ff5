// The commands that change the module's version-control state with one reducer each (stages,
// commits, branches, merges, the live fork), and the ones answered by one procedure called by
// name. Each waits for its call's outcome and replies once.
#include <vorn_http/http.hpp>
#include <vorn_live_session/procedures.hpp>
#include <vorn_persistence_core/ids.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "module_commands.hpp"

namespace vorn::engine {

namespace {

namespace vcs = scripting::vcs;
using live_session::CallArgs;
using live_session::SpacetimeClient;

// The text with every broken UTF-8 sequence shown as U+FFFD; valid text comes back unchanged.
std::string valid_utf8(std::string_view text) {
    // Smallest code point that needs a sequence of n bytes, indexed by n. A decoded value below
    // its entry is an overlong form: C0 80 decodes to 0 with n = 2, and 0 is less than 0x80, so it
    // is refused.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length: 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4. A byte that cannot start a sequence, such as a stray continuation byte
        // 0x80, gets 0 and counts as broken.
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        // A sequence cut off by the end of the text fails here, which also keeps the loop below
        // from reading past the end.
        bool ok = n != 0 && i + n <= text.size();
        // The shift strips the length bits from the lead byte: the mask is 0x1F for n = 2, 0x0F
        // for 3 and 0x07 for 4. For C3 A9 this leaves 3, and the loop makes it (3 << 6) | 0x29 =
        // 0xE9. With n = 0 the value is never used, because ok is already false.
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Well-formed bits are not enough: overlong forms, values past U+10FFFF (F4 90 80 80 gives
        // 0x110000) and UTF-16 surrogates (ED A0 80 gives 0xD800) are refused as well.
        ok = ok && cp >= kMin[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Only one byte is consumed after a failure, so the bytes behind it are judged afresh
            // and valid text after a broken sequence survives. E2 82 41 becomes two U+FFFD
            // followed by "A".
            out += "\uFFFD";
            ++i;
        }
    }
    return out;
}

// Holds exactly when valid_utf8 had nothing to replace. Empty text passes, and so does text that
// already contains a proper U+FFFD, since that is copied as it stands.
bool is_utf8(const std::string& text) {
    return valid_utf8(text) == text;
}

// Returns a complete JSON string literal, quotes and escapes included, so it can be pasted
// straight into JSON built by hand. The text must be valid UTF-8, because dump() throws on
// anything else.
std::string json_string(const std::string& text) {
    return nlohmann::json(text).dump();
}

// The shape shared by failed module calls. The "ERR:" mark is not added here; ok = false is what
// tells the caller to send the text as a failure.
VcsReadReply failure(std::string_view label, const live_session::SpacetimeClientError& error) {
    return {false, fmt::format("{}: {}", label, error.display())};
}

// One reducer call: `ok_text` when it commits, else the label and the client error.
VcsReadReply reducer(const SpacetimeClient& client, std::string_view label, const std::string& name,
                     CallArgs args, std::string ok_text = "ok") {
    // The name selects the reducer and the label only heads the failure text, so the two may
    // differ, as they do for fast_forward and fast_forward_branch.
    auto done = live_session::call_reducer_by_name(client, name, std::move(args));
    if (!done) return failure(label, done.error());
    return {true, std::move(ok_text)};
}

// One procedure returning a text, relayed unchanged.
VcsReadReply text_procedure(const SpacetimeClient& client, std::string_view label,
                            const std::string& name, CallArgs args) {
    auto text = live_session::call_record_procedure<std::string>(client, name, std::move(args),
                                                                 &live_session::decode_text_return);
    if (!text) return failure(label, text.error());
    return {true, std::move(*text)};
}

// One procedure returning a JSON document record, whose document is the reply.
VcsReadReply document_procedure(const SpacetimeClient& client, std::string_view label,
                                const std::string& name, CallArgs args) {
    auto result = live_session::call_record_procedure<live_session::JsonDocumentResult>(
        client, name, std::move(args), &live_session::decode_json_document_result);
    if (!result) return failure(label, result.error());
    return {true, std::move(result->json)};
}

// Arguments are appended by position and carry no names, so this order has to match the parameters
// of upsert_manifest_entry. An absent blob or size is still appended as an empty optional, which
// keeps later arguments in place. Both callers of that reducer build their arguments here and so
// cannot drift apart.
CallArgs upsert_args(const std::string& world, const std::string& branch, const std::string& path,
                     const std::string& asset_guid, const std::string& checksum,
                     const std::string& kind, const std::optional<std::string>& blob,
                     const std::optional<std::uint64_t>& size, const std::string& refs_json) {
    CallArgs args;
    args.text(world).text(branch).text(path).text(asset_guid).text(checksum).text(kind);
    args.optional_text(blob).optional_u64(size).text(refs_json);
    return args;
}

VcsReadReply pull_entry(const SpacetimeClient& client, const vcs::PullManifestEntry& c) {
    CallArgs args;
    args.text(c.world_guid).text(c.branch).text(c.path).text(c.asset_guid).text(c.checksum);
    args.text(c.kind).optional_text(c.blob_sha256).optional_u64(c.size_bytes);
    args.text(c.origin_world_guid).text(c.origin_commit_id).text(c.origin_asset_guid);
    args.text(c.origin_path).text(c.origin_checksum);
    // The pull has to commit first, because the upsert below addresses the row it makes by the
    // same world, branch and path. A failed pull, or an entry without refs_json, ends here with
    // the pull's own reply. The two are separate reducer calls: a failure of the second is what
    // gets reported, though the pull has committed by then.
    auto pulled = reducer(client, "pull_manifest_entry", "pull_manifest_entry", std::move(args));
    if (!pulled.ok || !c.refs_json) return pulled;
    // The publisher's reference table goes on the row the pull just made.
    return reducer(client, "pull_manifest_entry", "upsert_manifest_entry",
                   upsert_args(c.world_guid, c.branch, c.path, c.asset_guid, c.checksum, c.kind,
                               c.blob_sha256, c.size_bytes, *c.refs_json));
}

// stashDrop's first half: the module mints the token, the user affirms it.
VcsReadReply stash_drop(const SpacetimeClient& client, const vcs::StashDrop& c) {
    // Doubled braces are literal braces to fmt. Row 7 in world w1 gives
    // {"stash_row_id":7,"world_guid":"w1"}: the id stays a bare number, while json_string adds the
    // quotes around the world.
    const std::string op_args = fmt::format(R"({{"stash_row_id":{},"world_guid":{}}})",
                                            c.stash_row_id, json_string(c.world));
    // The arguments are built on a temporary that lives until the end of the whole call
    // expression, and std::move hands it over without a copy. The same pattern is used for the
    // other calls below.
    auto token = live_session::call_record_procedure<std::string>(
        client, "mint_destructive_token",
        std::move(CallArgs().text(c.world).text("stash_drop").text(op_args)),
        &live_session::decode_text_return);
    if (!token) return failure("stash drop", token.error());
    // Nothing is dropped yet. The reply is marked as not ok although minting succeeded, so the
    // token reaches the user as a failure text that asks for the affirm command. That command then
    // passes the token to affirm_destructive.
    return {false, "affirmation required: pd affirm " + *token};
}

// The module mints the destructive operation's token and the command affirms it at once.
std::optional<VcsReadReply> mint_and_affirm(const SpacetimeClient& client, std::string_view label,
                                            const std::string& world, const std::string& kind,
                                            const nlohmann::json& op_args) {
    // An empty result means both steps succeeded and the caller may report success; a value is a
    // finished failure reply to return as it is. The token is used up within this function and
    // never shown to the user, unlike in stash_drop.
    auto token = live_session::call_record_procedure<std::string>(
        client, "mint_destructive_token",
        std::move(CallArgs().text(world).text(kind).text(op_args.dump())),
        &live_session::decode_text_return);
    if (!token) return failure(label, token.error());
    auto done = live_session::call_reducer_by_name(client, "affirm_destructive",
                                                   std::move(CallArgs().text(*token)));
    if (!done) return failure(label, done.error());
    return std::nullopt;
}

// Counts code points rather than bytes: after each lead byte the inner loop skips the continuation
// bytes, so the cut never splits a character. One character of "é1" is two bytes long. Text
// shorter than n characters comes back whole.
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < n; ++count) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

// Without a newline, find gives npos and the whole message is kept. A trailing carriage return is
// dropped only when a newline followed it: "Fix\r\nmore" gives "Fix", while a lone "Fix\r" stays
// as it is. The size comparison is what tells these two cases apart.
std::string first_line(const std::string& message) {
    std::string line = message.substr(0, message.find('\n'));
    if (line.size() < message.size() && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Proves from the client's commit list that the target is an ancestor of the head before anything
// destructive is asked of the module. Every refusal, and the case where the head is already the
// target, returns before a token is minted.
VcsReadReply reset_branch(const SpacetimeClient& client, const vcs::Reset& c) {
    if (c.target_commit_id.empty()) return {false, "reset: target_commit_id must be non-empty"};
    const auto commits = client.list_commits(c.world, c.branch, 0);
    if (commits.empty())
        return {false, fmt::format("reset: no commits found for ({}, {})", c.world, c.branch)};
    // The newest commit is the head; among equal times the last one listed.
    const live_session::CommitInfo* head = &commits.front();
    for (const auto& commit : commits)
        if (commit.created_at_micros >= head->created_at_micros) head = &commit;
    if (head->commit_id == c.target_commit_id) return {true, "ok (HEAD already at target)"};
    // The map and the rewound list hold pointers into commits, so that vector must stay unchanged
    // and alive until the reply is built.
    std::unordered_map<std::string, const live_session::CommitInfo*> by_id;
    for (const auto& commit : commits)
        by_id.emplace(commit.commit_id, &commit);
    std::vector<const live_session::CommitInfo*> rewound;
    const std::string not_ancestor =
        fmt::format("reset: target {} is not an ancestor of branch HEAD {}", c.target_commit_id,
                    head->commit_id);
    // Follows first parents from the head until the target id turns up. With C -> B -> A and
    // target A, rewound becomes C, B and the target itself is not included. The id is compared
    // before the lookup, so the target need not be in the list as long as a listed commit names it
    // as parent.
    for (std::string at = head->commit_id; at != c.target_commit_id;) {
        auto found = by_id.find(at);
        // A cycle in the cached parents cannot reach the target either.
        if (found == by_id.end() || rewound.size() > by_id.size()) return {false, not_ancestor};
        // Without a cycle the list cannot outgrow the map. With three commits in a cycle, a fourth
        // push is made and the next round's size check, 4 > 3, ends the walk.
        rewound.push_back(found->second);
        // A commit without a parent is the root of the history; getting there without meeting the
        // target means the target lies on another line.
        if (!found->second->parent_commit_id) return {false, not_ancestor};
        at = *found->second->parent_commit_id;
    }
    // The walk collected commits from newest to oldest; reading it backwards lists the oldest
    // rewound commit first and the old head last.
    std::vector<std::string> lines;
    for (auto it = rewound.rbegin(); it != rewound.rend(); ++it)
        lines.push_back(
            fmt::format("  {}  {}", first_chars((*it)->commit_id, 10), first_line((*it)->message)));
    // The default nlohmann object keeps its keys sorted, so dump() yields branch,
    // target_commit_id, world_guid whatever order is written here.
    nlohmann::json op_args = {
        {"branch", c.branch}, {"target_commit_id", c.target_commit_id}, {"world_guid", c.world}};
    if (auto failed = mint_and_affirm(client, "reset", c.world, "reset_branch_head", op_args))
        return *failed;
    return {true, fmt::format("reset to {}; {} commit(s) rewound past (restore via `pd trash` + "
                              "`pd restore <handle>`):\n{}",
                              first_chars(c.target_commit_id, 12), rewound.size(),
                              fmt::join(lines, "\n"))};
}

// Only the path is checked here; an empty one is refused before a token is minted. World and
// branch are expected to have been filled in from the defaults already.
VcsReadReply discard_unstaged(const SpacetimeClient& client, const vcs::DiscardUnstaged& c) {
    if (c.path.empty()) return {false, "discardUnstaged: path must be non-empty"};
    nlohmann::json op_args = {{"branch", c.branch}, {"path", c.path}, {"world_guid", c.world}};
    if (auto failed =
            mint_and_affirm(client, "discardUnstaged", c.world, "discard_unstaged", op_args))
        return *failed;
    return {true, "ok"};
}

// The module's inline text for the checksum; none for anything else, the failure included.
std::optional<std::string> inline_text(const SpacetimeClient& client, const std::string& sha) {
    auto text = live_session::call_get_text_blob(client, sha);
    if (!text) return std::nullopt;
    return *text;
}

VcsReadReply content_at(const SpacetimeClient& client, const vcs::ContentAt& c) {
    if (c.commit_id.empty()) return {false, "contentAt: commitId must be non-empty"};
    if (c.path.empty()) return {false, "contentAt: path must be non-empty"};
    // Two lookups in a row: commit and path give a checksum, and the checksum gives the text. The
    // module is not asked when there is no checksum, and a miss at either step, or a failed call,
    // ends in the same reply.
    auto checksum = client.text_checksum_at(c.commit_id, c.path);
    auto text = checksum ? inline_text(client, *checksum) : std::nullopt;
    if (!text)
        return {false,
                fmt::format("contentAt: not found or not text ({} {})", c.commit_id, c.path)};
    return {true, std::move(*text)};
}

VcsReadReply staged_content(const SpacetimeClient& client, const vcs::StagedContent& c) {
    if (c.path.empty()) return {false, "stagedContent: path must be non-empty"};
    std::optional<std::string> checksum;
    // Only the caller's stage named "default" is searched; entries staged under another name are
    // reported as not staged.
    if (auto stage = client.find_own_stage(c.world, c.branch, "default")) {
        // A stage entry carries no path of its own to compare here, so it is joined to its
        // manifest row by row id and the path is read from there. The rows are fetched once, ahead
        // of the loop, instead of once per entry.
        const auto manifest = client.all_manifest_entries();
        for (const auto& entry : client.all_stage_entries()) {
            if (entry.stage_row_id != *stage) continue;
            auto row = std::find_if(manifest.begin(), manifest.end(), [&](const auto& m) {
                return m.row_id == entry.manifest_row_id;
            });
            // An entry whose manifest row is not in the fetched list is passed over, not treated
            // as an error.
            if (row == manifest.end() || row->path != c.path) continue;
            // The checksum comes from the stage entry, not from the manifest row, so the reply
            // shows the content as it was staged even if the row has moved on. The first matching
            // entry wins.
            checksum = entry.staged_checksum;
            break;
        }
    }
    auto text = checksum ? inline_text(client, *checksum) : std::nullopt;
    if (!text) return {false, fmt::format("stagedContent: not staged or not text ({})", c.path)};
    return {true, std::move(*text)};
}

// The text of a blob by its digest: the module's inline text, else the shared bucket.
VcsReadReply text_blob(const SpacetimeClient& client, const vcs::GetTextBlob& c,
                       const std::optional<std::string>& world) {
    // The world is needed only to ask for the bucket URL, but it is checked up front, so without a
    // default world the command fails before any call.
    if (!world) return {false, "getTextBlob: no world"};
    if (auto valid = persistence::parse_sha256_hex(c.sha); !valid)
        return {false, "getTextBlob: invalid sha: " + valid.error().message()};
    // Stays empty until one source has answered. Presence is tested rather than length, so an
    // inline text of zero bytes counts as found and does not lead to a bucket download.
    std::optional<std::string> bytes;
    // A row that knows the blob is not text saves asking the inline table.
    if (client.blob_is_text(c.sha).value_or(true)) {
        // Called directly instead of through inline_text, because a failed call must end the
        // command with its error here. Only a successful answer without text goes on to the
        // bucket.
        auto text = live_session::call_get_text_blob(client, c.sha);
        if (!text) return failure("get_text_blob", text.error());
        bytes = std::move(*text);
    }
    if (!bytes) {
        auto url = live_session::call_record_procedure<live_session::BlobUrl>(
            client, "get_blob_url", std::move(CallArgs().text(*world).text(c.sha)),
            &live_session::decode_blob_url);
        if (!url) return failure("get_text_blob", url.error());
        auto got = http::get({url->url});
        if (!got) {
            // The error kind tells whether an answer arrived but could not be read, or whether the
            // request failed for another reason; the latter is reported as the send step.
            const char* step = got.error().kind == http::Error::Kind::InvalidResponse
                                   ? "GET body read"
                                   : "GET send";
            return {false,
                    fmt::format("get_text_blob: bucket I/O error: {}: {}", step, got.error().text)};
        }
        // Tested ahead of the general status check so that a missing blob gets its own text
        // instead of being reported as an I/O error.
        if (got->status == 404)
            return {false, fmt::format("get_text_blob: blob {} not found in bucket", c.sha)};
        // Any status outside 200 to 299 is a failure. The body of an error answer can hold
        // arbitrary bytes, so it is made valid UTF-8 before it is shortened and put into the
        // reply.
        if (got->status < 200 || got->status > 299)
            return {false, fmt::format("get_text_blob: bucket I/O error: GET returned {} {}: {}",
                                       got->status, http::canonical_reason(got->status),
                                       live_session::truncate_for_message(valid_utf8(got->body)))};
        bytes = std::move(got->body);
    }
    // Applies to both sources. Broken bytes make the command fail; they are not replaced, so a
    // successful reply is the blob's exact content.
    if (!is_utf8(*bytes)) return {false, "getTextBlob: sha not found or not text"};
    return {true, std::move(*bytes)};
}

// stage_open, then the new stage row as the client cache shows it: the cache fills from the
// subscription after the module's transaction, so it may lag the reducer's outcome.
VcsReadReply open_stage(const SpacetimeClient& client, const vcs::Open& c,
                        const ModuleCommandLimits& limits) {
    auto done = live_session::call_reducer_by_name(
        client, "stage_open", std::move(CallArgs().text(c.world).text(c.branch).text(c.name)));
    if (!done) return failure("stage_open", done.error());
    // Looks first and pauses afterwards, so a row that is already there costs no wait. The default
    // limits give 50 looks with 30 ms pauses, about 1.5 s in all. Running out does not undo
    // stage_open: the reducer has committed and only the row id is unknown.
    for (int attempt = 0; attempt < limits.stage_lookups; ++attempt) {
        // The reply is the row id in decimal, the number that the stage commands take as
        // stage_row_id.
        if (auto row = client.find_own_stage(c.world, c.branch, c.name))
            return {true, std::to_string(*row)};
        std::this_thread::sleep_for(limits.stage_pause);
    }
    return {false, "stage_open: row never landed in SDK cache (subscription stalled?)"};
}

}  // namespace

// Maps each command kind to its call and its argument order. The limits matter only to Open and
// the default world only to GetTextBlob; the token goes to the calls that take one, as it is and
// without a check for emptiness. An empty result means the kind is not handled here, which is
// different from a failed command.
std::optional<VcsReadReply> run_module_command(const scripting::VcsCommand& command,
                                               const SpacetimeClient& client,
                                               const ModuleCommandLimits& limits,
                                               const std::string& token,
                                               const std::optional<std::string>& default_world) {
    // The branches use if constexpr because each payload type has its own fields, and a branch for
    // another kind would not compile if it were instantiated. The explicit return type lets plain
    // replies and nullopt share one lambda. A new kind without a branch compiles and silently ends
    // in the last else.
    return std::visit(
        [&](const auto& c) -> std::optional<VcsReadReply> {
            using K = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<K, vcs::Open>) {
                return open_stage(client, c, limits);
            } else if constexpr (std::is_same_v<K, vcs::Add>) {
                return reducer(
                    client, "stage_add", "stage_add",
                    std::move(CallArgs().u64(c.stage_row_id).text(c.path).boolean(c.force)));
            } else if constexpr (std::is_same_v<K, vcs::AddAll>) {
                return reducer(client, "stage_add_all", "stage_add_all",
                               std::move(CallArgs().u64(c.stage_row_id)));
            } else if constexpr (std::is_same_v<K, vcs::ForkWorldLive>) {
                // Source pair first, then target pair. All four are plain strings, so a swap would
                // compile and fork in the wrong direction.
                return reducer(client, "fork_world_live", "fork_world_live",
                               std::move(CallArgs()
                                             .text(c.source_world)
                                             .text(c.source_branch)
                                             .text(c.target_world)
                                             .text(c.target_branch)));
            } else if constexpr (std::is_same_v<K, vcs::Remove>) {
                return reducer(client, "stage_remove", "stage_remove",
                               std::move(CallArgs().u64(c.stage_row_id).text(c.path)));
            } else if constexpr (std::is_same_v<K, vcs::SetMessage>) {
                return reducer(client, "stage_set_message", "stage_set_message",
                               std::move(CallArgs().u64(c.stage_row_id).text(c.message)));
            } else if constexpr (std::is_same_v<K, vcs::Commit>) {
                // The commit id is the caller's; the reply echoes it.
                return reducer(client, "stage_commit", "stage_commit",
                               std::move(CallArgs()
                                             .u64(c.stage_row_id)
                                             .text(c.commit_id)
                                             .text(c.branch)
                                             .optional_text(c.tag)),
                               c.commit_id);
            } else if constexpr (std::is_same_v<K, vcs::Close>) {
                return reducer(client, "stage_close", "stage_close",
                               std::move(CallArgs().u64(c.stage_row_id)));
            } else if constexpr (std::is_same_v<K, vcs::CreateBranch>) {
                return reducer(
                    client, "create_branch", "create_branch",
                    std::move(CallArgs().text(c.world).text(c.branch).text(c.from_commit)));
            } else if constexpr (std::is_same_v<K, vcs::MergeBranch>) {
                // Source comes before target; both are strings, so the compiler would not notice
                // them exchanged.
                return reducer(
                    client, "merge_branch", "merge_branch",
                    std::move(
                        CallArgs().text(c.world).text(c.source).text(c.target).text(c.commit_id)));
            } else if constexpr (std::is_same_v<K, vcs::MergeAbort>) {
                return reducer(client, "merge_abort", "merge_abort",
                               std::move(CallArgs().text(c.world).text(c.target)));
            } else if constexpr (std::is_same_v<K, vcs::MergeCommit>) {
                // Here the source is given as a commit with a label for it, where merge_branch
                // takes a single source name.
                return reducer(client, "merge_commit", "merge_commit",
                               std::move(CallArgs()
                                             .text(c.world)
                                             .text(c.source_commit)
                                             .text(c.source_label)
                                             .text(c.target)
                                             .text(c.commit_id)));
            } else if constexpr (std::is_same_v<K, vcs::FastForward>) {
                // Labelled after the command, waited for under the reducer's own name.
                return reducer(
                    client, "fast_forward", "fast_forward_branch",
                    std::move(CallArgs().text(c.world).text(c.branch).text(c.to_commit)));
            } else if constexpr (std::is_same_v<K, vcs::Reset>) {
                return reset_branch(client, c);
            } else if constexpr (std::is_same_v<K, vcs::DiscardUnstaged>) {
                return discard_unstaged(client, c);
            } else if constexpr (std::is_same_v<K, vcs::ContentAt>) {
                return content_at(client, c);
            } else if constexpr (std::is_same_v<K, vcs::StagedContent>) {
                return staged_content(client, c);
            } else if constexpr (std::is_same_v<K, vcs::GetTextBlob>) {
                return text_blob(client, c, default_world);
            } else if constexpr (std::is_same_v<K, vcs::Affirm>) {
                // Refused locally, without a call to the module. This is the second half of
                // stashDrop, and it uses the same reducer that mint_and_affirm calls on its own.
                if (c.token.empty()) return VcsReadReply{false, "affirm: token must be non-empty"};
                return reducer(client, "affirm", "affirm_destructive",
                               std::move(CallArgs().text(c.token)));
            } else if constexpr (std::is_same_v<K, vcs::TrashList>) {
                return text_procedure(client, "trash list", "list_trash_for_world",
                                      std::move(CallArgs().text(c.world)));
            } else if constexpr (std::is_same_v<K, vcs::Restore>) {
                return reducer(client, "restore", "restore_from_trash",
                               std::move(CallArgs().text(c.world).u64(c.trash_row_id)));
            } else if constexpr (std::is_same_v<K, vcs::StashSave>) {
                return reducer(client, "stash", "stash_save",
                               std::move(CallArgs().text(c.world).text(c.branch).text(c.label)));
            } else if constexpr (std::is_same_v<K, vcs::StashList>) {
                return text_procedure(client, "stash list", "list_stashes_for_world",
                                      std::move(CallArgs().text(c.world)));
            } else if constexpr (std::is_same_v<K, vcs::StashPop>) {
                // Called as a procedure rather than a reducer, so the module's own text is the
                // reply instead of a fixed "ok".
                return text_procedure(client, "stash pop", "pop_stash",
                                      std::move(CallArgs().u64(c.stash_row_id)));
            } else if constexpr (std::is_same_v<K, vcs::StashDrop>) {
                return stash_drop(client, c);
            } else if constexpr (std::is_same_v<K, vcs::InstallAssetClosure>) {
                // The token is the first argument in the calls that return a document, but the
                // last one in the text procedures further down, such as fetch_remote and pr_open.
                return document_procedure(
                    client, "install_asset_closure", "install_asset_closure",
                    std::move(CallArgs().text(token).text(c.asset_guid).text(c.commit_ref)));
            } else if constexpr (std::is_same_v<K, vcs::ListMyWorlds>) {
                return document_procedure(client, "list_my_worlds", "list_my_worlds",
                                          std::move(CallArgs().text(token)));
            } else if constexpr (std::is_same_v<K, vcs::ResolveWorldRef>) {
                return document_procedure(
                    client, "resolve_world_ref", "resolve_world_ref",
                    std::move(CallArgs().text(token).text(c.world_guid).text(c.ref)));
            } else if constexpr (std::is_same_v<K, vcs::PullManifestEntry>) {
                return pull_entry(client, c);
            } else if constexpr (std::is_same_v<K, vcs::SetManifestEntryRefs>) {
                // The same reducer as the second half of pull_entry, but called on its own and
                // with the reference table always sent. The label stays that of the command, so a
                // failure names what the user asked for.
                return reducer(client, "set_manifest_entry_refs", "upsert_manifest_entry",
                               upsert_args(c.world_guid, c.branch, c.path, c.asset_guid, c.checksum,
                                           c.kind, c.blob_sha256, c.size_bytes, c.refs_json));
            } else if constexpr (std::is_same_v<K, vcs::SetConflictState>) {
                // All five optionals are appended whether or not they hold a value, also when the
                // conflict flag is false, because leaving one out would shift those behind it.
                CallArgs args;
                args.text(c.world_guid).text(c.branch).text(c.path).boolean(c.conflicted);
                args.optional_text(c.base_checksum).optional_text(c.theirs_checksum);
                args.optional_text(c.theirs_blob_sha256).optional_text(c.theirs_commit_id);
                args.optional_text(c.theirs_path);
                return reducer(client, "set_conflict_state", "set_conflict_state", std::move(args));
            } else if constexpr (std::is_same_v<K, vcs::AdvancePulledOrigin>) {
                // The order here is origin commit, checksum, path, whereas pull_manifest_entry
                // takes the origin path before the checksum. Both are strings, so copying the
                // order from one call to the other would go unnoticed by the compiler.
                return reducer(client, "advance_pulled_origin", "advance_pulled_origin",
                               std::move(CallArgs()
                                             .text(c.world_guid)
                                             .text(c.branch)
                                             .text(c.path)
                                             .text(c.origin_commit_id)
                                             .text(c.origin_checksum)
                                             .text(c.origin_path)));
            } else if constexpr (std::is_same_v<K, vcs::FetchRemote>) {
                return text_procedure(
                    client, "fetch_remote", "fetch_remote",
                    std::move(CallArgs().text(c.world).text(c.branch).text(token)));
            } else if constexpr (std::is_same_v<K, vcs::ContributePush>) {
                // entries_json is passed on as text without being parsed here, so malformed JSON
                // is not caught on this side.
                return text_procedure(client, "contribute_push", "contribute_push",
                                      std::move(CallArgs()
                                                    .text(c.target_world)
                                                    .text(c.branch)
                                                    .text(c.entries_json)
                                                    .text(c.message)
                                                    .text(token)));
            } else if constexpr (std::is_same_v<K, vcs::PrOpen>) {
                return text_procedure(client, "pr_open", "pr_open",
                                      std::move(CallArgs()
                                                    .text(c.world)
                                                    .text(c.source)
                                                    .text(c.target)
                                                    .text(c.title)
                                                    .text(c.description)
                                                    .text(token)));
            } else if constexpr (std::is_same_v<K, vcs::PrMerge>) {
                return text_procedure(
                    client, "pr_merge", "pr_merge",
                    std::move(CallArgs().text(c.world).u64(c.number).text(c.strategy).text(token)));
            } else if constexpr (std::is_same_v<K, vcs::PrList>) {
                return text_procedure(
                    client, "pr_list", "pr_list",
                    std::move(CallArgs().text(c.world).u64(c.number).text(token)));
            } else if constexpr (std::is_same_v<K, vcs::WarmContent>) {
                return text_procedure(client, "warm_content", "warm_content",
                                      std::move(CallArgs().text(c.shas_json).text(token)));
            } else {
                // Kinds answered elsewhere, such as push or status, end up here without any call
                // having been made.
                return std::nullopt;
            }
        },
        command.payload);
}

}  // namespace vorn::engine
