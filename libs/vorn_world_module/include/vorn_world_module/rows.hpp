/*
 * Turns per-table field lists into C++ row structs, naming traits and decoder declarations by
 * means of nested macros. VORN_MODULE_TABLES hands each table's name, record and module to a
 * macro, which pastes the record name onto VORN_FIELDS_ to reach the matching list; that list then
 * hands its kind, member and column to a second macro. At run time, encoded bytes enter
 * decode_row_bytes, which walks a FieldCursor through the decode_row overload for the record and
 * gives back either a full row or a ParseError. RowInfo ties the record type to its table name,
 * which TableHandle uses to reach the cache and register callbacks. Since entries carry no tags
 * for their columns, swapping two lines of a list or changing a kind changes how all later bytes
 * of the row are read.
 */
#pragma once
// The row records of the world module's 22 tables, field by field in wire order. Each list
// below is the one place a table's layout is written down: the records, their decoders and
// their debug texts are all made from it, so they cannot drift apart.
//
// F(kind, member, "column"): the kinds are the module's column types (Opt... for an optional
// value). A column named like a C++ keyword gets a trailing underscore as its member name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_world_module/fields.hpp"

// blob_records
#define VORN_FIELDS_BlobRecord(F)        \
    F(Str, sha_256, "sha_256")           \
    F(U64, size_bytes, "size_bytes")     \
    F(Str, content_type, "content_type") \
    F(Bool, is_text, "is_text")          \
    F(U32, refcount, "refcount")         \
    F(Time, registered_at, "registered_at")

// branch_heads
#define VORN_FIELDS_BranchHead(F)    \
    F(U64, row_id, "row_id")         \
    F(Str, world_guid, "world_guid") \
    F(Str, branch, "branch")         \
    F(Str, commit_id, "commit_id")   \
    F(Time, updated_at, "updated_at")

// checkout_state
#define VORN_FIELDS_CheckoutState(F)     \
    F(Str, world_guid, "world_guid")     \
    F(Str, pd_commit_id, "pd_commit_id") \
    F(Time, started_at, "started_at")

// client_tasks
#define VORN_FIELDS_ClientTask(F)                         \
    F(U64, row_id, "row_id")                              \
    F(Str, world_guid, "world_guid")                      \
    F(Str, kind, "kind")                                  \
    F(Str, request_json, "request_json")                  \
    F(Str, state, "state")                                \
    F(OptIdent, responder_identity, "responder_identity") \
    F(OptStr, response_json, "response_json")             \
    F(OptStr, error_message, "error_message")             \
    F(U64, followup_handle, "followup_handle")            \
    F(Str, state_digest, "state_digest")                  \
    F(Time, created_at, "created_at")                     \
    F(Time, expires_at, "expires_at")                     \
    F(Time, updated_at, "updated_at")

// commit_manifest_entries
#define VORN_FIELDS_CommitManifestEntry(F)            \
    F(U64, row_id, "row_id")                          \
    F(Str, commit_id, "commit_id")                    \
    F(Str, world_guid, "world_guid")                  \
    F(Str, branch, "branch")                          \
    F(U64, manifest_row_id, "manifest_row_id")        \
    F(Str, path, "path")                              \
    F(Str, asset_guid, "asset_guid")                  \
    F(Str, checksum_sha_256, "checksum_sha_256")      \
    F(OptStr, blob_sha_256, "blob_sha_256")           \
    F(Str, kind, "kind")                              \
    F(OptU64, size_bytes, "size_bytes")               \
    F(Bool, is_text, "is_text")                       \
    F(OptStr, refs_json, "refs_json")                 \
    F(OptStr, origin_kind, "origin_kind")             \
    F(OptStr, origin_world_guid, "origin_world_guid") \
    F(OptStr, origin_commit_id, "origin_commit_id")   \
    F(OptStr, origin_asset_guid, "origin_asset_guid") \
    F(OptStr, origin_path, "origin_path")             \
    F(OptStr, origin_checksum, "origin_checksum")     \
    F(Bool, is_override, "is_override")

// commits
#define VORN_FIELDS_CommitRow(F)                        \
    F(Str, commit_id, "commit_id")                      \
    F(Str, world_guid, "world_guid")                    \
    F(OptStr, parent_commit_id, "parent_commit_id")     \
    F(Str, branch, "branch")                            \
    F(OptStr, tag, "tag")                               \
    F(Str, message, "message")                          \
    F(Ident, author_identity, "author_identity")        \
    F(Time, created_at, "created_at")                   \
    F(U64List, manifest_row_ids, "manifest_row_ids")    \
    F(Bool, tessaloy_pushed, "tessaloy_pushed")         \
    F(OptStr, tessaloy_commit_id, "tessaloy_commit_id") \
    F(OptStr, merge_parent_id, "merge_parent_id")

// manifest_entries
#define VORN_FIELDS_ManifestEntryRow(F)                                     \
    F(U64, row_id, "row_id")                                                \
    F(Str, world_guid, "world_guid")                                        \
    F(Str, branch, "branch")                                                \
    F(Str, path, "path")                                                    \
    F(Str, asset_guid, "asset_guid")                                        \
    F(OptStr, asset_version_id, "asset_version_id")                         \
    F(Str, checksum_sha_256, "checksum_sha_256")                            \
    F(Str, kind, "kind")                                                    \
    F(OptStr, blob_sha_256, "blob_sha_256")                                 \
    F(OptU64, size_bytes, "size_bytes")                                     \
    F(Bool, is_text, "is_text")                                             \
    F(Bool, dirty, "dirty")                                                 \
    F(OptTime, dirty_since, "dirty_since")                                  \
    F(OptIdent, dirty_by, "dirty_by")                                       \
    F(OptStr, last_synced_checksum, "last_synced_checksum")                 \
    F(OptStr, last_synced_blob_sha_256, "last_synced_blob_sha_256")         \
    F(Str, origin_kind, "origin_kind")                                      \
    F(OptStr, origin_world_guid, "origin_world_guid")                       \
    F(OptStr, origin_commit_id, "origin_commit_id")                         \
    F(OptStr, origin_asset_guid, "origin_asset_guid")                       \
    F(OptStr, origin_path, "origin_path")                                   \
    F(OptStr, origin_checksum, "origin_checksum")                           \
    F(Bool, is_override, "is_override")                                     \
    F(OptStr, refs_json, "refs_json")                                       \
    F(Bool, conflicted, "conflicted")                                       \
    F(OptStr, conflict_base_checksum, "conflict_base_checksum")             \
    F(OptStr, conflict_theirs_checksum, "conflict_theirs_checksum")         \
    F(OptStr, conflict_theirs_blob_sha_256, "conflict_theirs_blob_sha_256") \
    F(OptStr, conflict_theirs_commit_id, "conflict_theirs_commit_id")       \
    F(OptStr, conflict_theirs_path, "conflict_theirs_path")

// merge_conflicts
#define VORN_FIELDS_MergeConflictRow(F)          \
    F(U64, row_id, "row_id")                     \
    F(Str, world_guid, "world_guid")             \
    F(Str, target_branch, "target_branch")       \
    F(Str, source_branch, "source_branch")       \
    F(Str, source_commit_id, "source_commit_id") \
    F(Str, target_commit_id, "target_commit_id") \
    F(Str, path, "path")                         \
    F(Str, kind, "kind")                         \
    F(OptStr, base_sha, "base_sha")              \
    F(OptStr, source_sha, "source_sha")          \
    F(OptStr, target_sha, "target_sha")

// module_config
#define VORN_FIELDS_ModuleConfig(F)                      \
    F(U64, id, "id")                                     \
    F(Str, bucket_endpoint, "bucket_endpoint")           \
    F(Bytes, bucket_signing_key, "bucket_signing_key")   \
    F(U64, blob_url_ttl_seconds, "blob_url_ttl_seconds") \
    F(Str, pondrake_url, "pondrake_url")                 \
    F(Str, relay_url, "relay_url")                       \
    F(U64, text_inline_threshold_bytes, "text_inline_threshold_bytes")

// pending_destructive_ops
#define VORN_FIELDS_PendingDestructiveOp(F) \
    F(U64, row_id, "row_id")                \
    F(Str, token, "token")                  \
    F(Ident, minted_by, "minted_by")        \
    F(Str, op_kind, "op_kind")              \
    F(Str, op_args_json, "op_args_json")    \
    F(Str, world_guid, "world_guid")        \
    F(Time, minted_at, "minted_at")         \
    F(Time, expires_at, "expires_at")

// pending_publishes
#define VORN_FIELDS_PendingPublish(F)                   \
    F(U64, row_id, "row_id")                            \
    F(Str, world_guid, "world_guid")                    \
    F(Str, commit_id, "commit_id")                      \
    F(Str, author_user_id, "author_user_id")            \
    F(Str, state, "state")                              \
    F(OptStr, error_message, "error_message")           \
    F(OptStr, tessaloy_commit_id, "tessaloy_commit_id") \
    F(Time, enqueued_at, "enqueued_at")                 \
    F(Time, updated_at, "updated_at")

// play_mode_sessions
#define VORN_FIELDS_PlayModeSession(F)              \
    F(U64, row_id, "row_id")                        \
    F(Str, world_guid, "world_guid")                \
    F(Ident, user_identity, "user_identity")        \
    F(Time, joined_at, "joined_at")                 \
    F(Time, last_heartbeat_at, "last_heartbeat_at") \
    F(Str, resolved_source, "resolved_source")

// remote_refs
#define VORN_FIELDS_RemoteRefRow(F)                  \
    F(U64, row_id, "row_id")                         \
    F(Str, world_guid, "world_guid")                 \
    F(Str, remote, "remote")                         \
    F(Str, branch, "branch")                         \
    F(Str, pondrake_commit_id, "pondrake_commit_id") \
    F(Str, local_commit_id, "local_commit_id")       \
    F(U32, behind_count, "behind_count")             \
    F(Time, fetched_at, "fetched_at")

// stage_entries
#define VORN_FIELDS_StageEntry(F)                         \
    F(U64, row_id, "row_id")                              \
    F(U64, stage_row_id, "stage_row_id")                  \
    F(U64, manifest_row_id, "manifest_row_id")            \
    F(Str, staged_checksum, "staged_checksum")            \
    F(OptStr, staged_blob_sha_256, "staged_blob_sha_256") \
    F(Str, staged_kind, "staged_kind")                    \
    F(Str, staged_action, "staged_action")                \
    F(OptStr, rename_from_path, "rename_from_path")       \
    F(Time, staged_at, "staged_at")

// stages
#define VORN_FIELDS_Stage(F)                    \
    F(U64, row_id, "row_id")                    \
    F(Str, world_guid, "world_guid")            \
    F(Str, branch, "branch")                    \
    F(Ident, owner_identity, "owner_identity")  \
    F(Str, name, "name")                        \
    F(OptStr, base_commit_id, "base_commit_id") \
    F(Time, created_at, "created_at")           \
    F(Time, updated_at, "updated_at")           \
    F(Str, message_draft, "message_draft")

// stashes
#define VORN_FIELDS_StashEntry(F)          \
    F(U64, row_id, "row_id")               \
    F(Str, world_guid, "world_guid")       \
    F(Str, branch, "branch")               \
    F(Ident, author, "author")             \
    F(Str, label, "label")                 \
    F(Str, snapshot_json, "snapshot_json") \
    F(Time, created_at, "created_at")

// text_blobs
#define VORN_FIELDS_TextBlob(F)      \
    F(Str, sha_256, "sha_256")       \
    F(Str, text, "text")             \
    F(U64, size_bytes, "size_bytes") \
    F(U32, refcount, "refcount")     \
    F(Time, registered_at, "registered_at")

// trash_entries
#define VORN_FIELDS_TrashEntry(F)                             \
    F(U64, row_id, "row_id")                                  \
    F(Str, world_guid, "world_guid")                          \
    F(Ident, destroyed_by, "destroyed_by")                    \
    F(Str, op_kind, "op_kind")                                \
    F(OptStr, path, "path")                                   \
    F(Str, snapshot_kind, "snapshot_kind")                    \
    F(OptStr, snapshot_text, "snapshot_text")                 \
    F(OptStr, snapshot_blob_sha_256, "snapshot_blob_sha_256") \
    F(Str, recovery_args_json, "recovery_args_json")          \
    F(Time, destroyed_at, "destroyed_at")                     \
    F(Time, expires_at, "expires_at")

// world_acl_mirror
#define VORN_FIELDS_WorldAclMirror(F)            \
    F(U64, row_id, "row_id")                     \
    F(Str, world_guid, "world_guid")             \
    F(Str, pondrake_user_id, "pondrake_user_id") \
    F(Str, role, "role")                         \
    F(Time, updated_at, "updated_at")

// world_data
#define VORN_FIELDS_WorldData(F)      \
    F(U64, row_id, "row_id")          \
    F(Str, world_guid, "world_guid")  \
    F(Str, namespace_, "namespace")   \
    F(Str, key, "key")                \
    F(Str, value_json, "value_json")  \
    F(Time, updated_at, "updated_at") \
    F(Str, updated_by, "updated_by")

// world_meta_mirror
#define VORN_FIELDS_WorldMetaMirror(F)     \
    F(Str, world_guid, "world_guid")       \
    F(Str, owner_user_id, "owner_user_id") \
    F(Str, visibility, "visibility")       \
    F(Time, updated_at, "updated_at")      \
    F(Bool, spacetime_known, "spacetime_known")

// world_user_data
#define VORN_FIELDS_WorldUserData(F)             \
    F(U64, row_id, "row_id")                     \
    F(Str, world_guid, "world_guid")             \
    F(Str, pondrake_user_id, "pondrake_user_id") \
    F(Str, namespace_, "namespace")              \
    F(Str, key, "key")                           \
    F(Str, value_json, "value_json")             \
    F(Time, updated_at, "updated_at")

// Every table: name, row record, the record's module.
#define VORN_MODULE_TABLES(T)                                                     \
    T(blob_records, BlobRecord, blob_record_type)                                 \
    T(branch_heads, BranchHead, branch_head_type)                                 \
    T(checkout_state, CheckoutState, checkout_state_type)                         \
    T(client_tasks, ClientTask, client_task_type)                                 \
    T(commit_manifest_entries, CommitManifestEntry, commit_manifest_entry_type)   \
    T(commits, CommitRow, commit_row_type)                                        \
    T(manifest_entries, ManifestEntryRow, manifest_entry_row_type)                \
    T(merge_conflicts, MergeConflictRow, merge_conflict_row_type)                 \
    T(module_config, ModuleConfig, module_config_type)                            \
    T(pending_destructive_ops, PendingDestructiveOp, pending_destructive_op_type) \
    T(pending_publishes, PendingPublish, pending_publish_type)                    \
    T(play_mode_sessions, PlayModeSession, play_mode_session_type)                \
    T(remote_refs, RemoteRefRow, remote_ref_row_type)                             \
    T(stage_entries, StageEntry, stage_entry_type)                                \
    T(stages, Stage, stage_type)                                                  \
    T(stashes, StashEntry, stash_entry_type)                                      \
    T(text_blobs, TextBlob, text_blob_type)                                       \
    T(trash_entries, TrashEntry, trash_entry_type)                                \
    T(world_acl_mirror, WorldAclMirror, world_acl_mirror_type)                    \
    T(world_data, WorldData, world_data_type)                                     \
    T(world_meta_mirror, WorldMetaMirror, world_meta_mirror_type)                 \
    T(world_user_data, WorldUserData, world_user_data_type)

namespace vorn::world_module {

// The kind in a field list is pasted onto VORN_ROW_TYPE_ to pick the member's C++ type: F(U64,
// row_id, "row_id") becomes VORN_ROW_TYPE_U64 and so std::uint64_t. A new kind needs a line here,
// or the pasted name stays an unknown identifier and the record does not compile. Unlike the
// helper macros further down, these stay defined after the header ends.
#define VORN_ROW_TYPE_U64 std::uint64_t
// Takes 4 bytes in BSATN where U64 takes 8, so the two kinds are not interchangeable even for
// small counts: reading refcount as U64 would swallow the first 4 bytes of registered_at.
#define VORN_ROW_TYPE_U32 std::uint32_t
// One byte in BSATN. A record that has not been decoded holds false here, which cannot be told
// from a false that was read.
#define VORN_ROW_TYPE_Bool bool
// An owning string, so a decoded row's text stays valid after the buffer behind the ByteView is
// gone. TableHandle relies on this when it copies rows out of the cache and returns them after the
// read has ended.
#define VORN_ROW_TYPE_Str std::string
// Bytes, Identity and Timestamp are unqualified and are looked up where the macro is expanded, not
// here. The expansion therefore has to sit inside vorn::world_module, where fields.hpp declares
// them.
#define VORN_ROW_TYPE_Bytes Bytes
// A 256-bit value, 32 bytes in BSATN. It is kept as a number; identity_hex gives the 64-digit text
// when one is needed.
#define VORN_ROW_TYPE_Ident Identity
// Signed microseconds, 8 bytes in BSATN. An undecoded record holds 0, which is also the valid
// instant 1970-01-01 00:00:00 UTC, so zero is no proof that a time is missing.
#define VORN_ROW_TYPE_Time Timestamp
// Variable length: BSATN puts a 4-byte element count before the elements, so a list of 3 ids takes
// 4 + 3 * 8 = 28 bytes and an empty one takes 4.
#define VORN_ROW_TYPE_U64List std::vector<std::uint64_t>
// Keeps a missing value apart from an empty string. On the wire, tag 1 alone is none and gives
// nullopt, while tag 0 followed by a zero length gives a present "". Code that tests only for
// emptiness of the text would merge the two.
#define VORN_ROW_TYPE_OptStr std::optional<std::string>
// A missing number is nullopt and a stored zero is a present 0, so value_or(0) loses the
// difference between an unknown size and an empty file.
#define VORN_ROW_TYPE_OptU64 std::optional<std::uint64_t>
// Absence is carried by the optional itself, so no identity value has to be set aside to mean
// nobody.
#define VORN_ROW_TYPE_OptIdent std::optional<Identity>
// Needed where a time may be absent, because a plain Timestamp has no spare value for that: micros
// = 0 is a real instant.
#define VORN_ROW_TYPE_OptTime std::optional<Timestamp>

// The empty braces zero the numbers, set bools to false and leave optionals empty; without them a
// default-constructed record would hold indeterminate scalars. The semicolon is part of the macro
// because the field lists put nothing between their entries. `column` goes unused here since it
// may differ from the member, as with namespace_ and "namespace".
#define VORN_ROW_MEMBER(kind, member, column) VORN_ROW_TYPE_##kind member{};
// The record name must match the suffix of a VORN_FIELDS_ list exactly, as the two are pasted
// together. CheckoutState, for example, becomes a struct with world_guid, pd_commit_id and
// started_at in that order. The defaulted comparison covers each member, so a field added to a
// list joins it without further work; a member type lacking its own == would make the record's
// comparison deleted.
#define VORN_ROW_RECORD(table, Record, module)                                                \
    struct Record {                                                                           \
        VORN_FIELDS_##Record(VORN_ROW_MEMBER) bool operator==(const Record&) const = default; \
    };
// All the record structs come into being here. Macros are expanded at the point of use, so
// VORN_ROW_MEMBER and the type names must still be defined at this line, and the #undefs can only
// follow it.
VORN_MODULE_TABLES(VORN_ROW_RECORD)
#undef VORN_ROW_RECORD
#undef VORN_ROW_MEMBER

// What names a table's rows: the table, the record, and the record's full name in the
// module's generated bindings, which decoding failures carry.
template <class Row>
struct RowInfo;
// The first parameter is table_name, not table as in the sibling macros, because a parameter
// called table would also replace the member's own name. For blob_records the joined literals give
// "vorn_spacetime::module_bindings::generated::blob_record_type::BlobRecord". The primary template
// has no definition, so using RowInfo with a type outside the table list fails to compile. The
// table text must equal the cache's name for the table: where the cache has no such table,
// TableHandle::rows returns an empty vector and reports no error.
#define VORN_ROW_INFO(table_name, Record, module)                                \
    template <>                                                                  \
    struct RowInfo<Record> {                                                     \
        static constexpr std::string_view table = #table_name;                   \
        static constexpr std::string_view record = #Record;                      \
        static constexpr std::string_view full_name =                            \
            "vorn_spacetime::module_bindings::generated::" #module "::" #Record; \
    };
// Specialisations are keyed by record type alone, so a record can serve just one table; listing it
// twice would define the same specialisation twice.
VORN_MODULE_TABLES(VORN_ROW_INFO)
#undef VORN_ROW_INFO

// A decoded row and its bytes exactly as they arrived: the client cache keeps the bytes.
template <class Row>
struct DecodedRow {
    // The typed view of `bytes`. Editing a member does not touch the encoding, so the two agree
    // only while neither is changed alone.
    Row row;
    // May hold more than `row` shows: bytes after the last known field are ignored by decoding and
    // survive only here. Two entries can thus have equal rows and different bytes.
    Bytes bytes;
};

// One row from its encoding; bytes after the last field are ignored.
#define VORN_ROW_FUNCTIONS(table, Record, module)               \
    Decoded<void> decode_row(FieldCursor& cursor, Record& out); \
    std::string debug_text(const Record& row);
// Declares plain overloads told apart by the record type, which is how the template below reaches
// the right decoder without naming it. The record comes back through `out`, leaving the return
// value to carry only success or the ParseError.
VORN_MODULE_TABLES(VORN_ROW_FUNCTIONS)
#undef VORN_ROW_FUNCTIONS

template <class Row>
Decoded<Row> decode_row_bytes(ByteView bytes) {
    // Starts at offset 0 and lives for this call alone, so calls share no position. Empty input is
    // a failure, not a default row, since each field list opens with a U64 or a Str and both need
    // bytes.
    FieldCursor cursor(bytes);
    // Starts out with the members' default values, so nothing in it is indeterminate while
    // decoding fills it.
    Row row;
    // The type of `row` selects the overload. remaining() is not checked afterwards: a
    // CheckoutState with two one-letter strings takes 4 + 1 + 4 + 1 + 8 = 18 bytes, and a 20-byte
    // input still decodes with 2 left over, whereas 17 bytes fail.
    auto done = decode_row(cursor, row);
    // Leaves before `row` can be returned, so callers never see a half-filled record. TableHandle
    // does not pass this error on: rows() skips the row, find() gives nullopt and the row
    // callbacks are not run.
    if (!done) return done.error();
    // Reached only when decode_row reported success; the record is wrapped as the success value of
    // Decoded<Row>.
    return row;
}

// Appends one decoded row per row of the list, in order, after setting aside room for all of
// them. The first row that fails stops it with the failure naming the row record; the rows
// appended before it stay.
template <class Row>
Decoded<void> decode_row_list(const std::vector<ByteView>& rows,
                              std::vector<DecodedRow<Row>>& target);

}  // namespace vorn::world_module
