#pragma once
// The stand-in database service of the tests: one HTTP/WebSocket server on 127.0.0.1 that
// speaks the service's protocol version 2 for the world module's tables, with reducers and
// procedures registered by the tests, and fault controls. Tests drive it from their own
// thread; every handler runs on the service's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbclient/bsatn.hpp"
#include "dbclient/messages.hpp"
#include "online.hpp"
#include "result/result.hpp"
#include "schema.hpp"

namespace dbclient::standin {

// The module's rows, changed only inside a transaction.
class Database {
  public:
    explicit Database(std::vector<TableSchema> tables);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    const std::vector<TableSchema>& tables() const { return tables_; }
    const TableSchema* schema(std::string_view table) const;

    // Refused for an unknown table, a row that does not fit, or a unique value already held.
    vorn::Result<void> insert(const std::string& table, Row row);
    // Replaces the row holding the same primary key.
    vorn::Result<void> update(const std::string& table, Row row);
    // Inserts, or replaces the row holding the same primary key.
    vorn::Result<void> upsert(const std::string& table, Row row);
    // Deletes the row whose column holds `value`; false when none does.
    bool remove(const std::string& table, const std::string& column, const Value& value);
    std::optional<Row> find(const std::string& table, const std::string& column,
                            const Value& value) const;
    // The rows whose `columns` hold `values`, in table order; with `last_is_prefix` the last
    // column's text need only begin with the last value. An index the schema declares on
    // exactly these columns serves it; otherwise the table is scanned.
    std::vector<Row> find_all(const std::string& table, const std::vector<std::string>& columns,
                              const std::vector<Value>& values, bool last_is_prefix = false) const;
    std::vector<Row> rows(const std::string& table) const;
    // The first row that matches, found without copying the table.
    std::optional<Row> find_first(const std::string& table,
                                  const std::function<bool(const Row&)>& match) const;
    // The next value of a table's row counter (for row ids).
    std::uint64_t next_id(const std::string& table);

    struct Change {
        std::string table;
        std::optional<Row> old_row;
        std::optional<Row> new_row;
        std::uint64_t position = 0;  // where the row sits in its table
    };
    // What changed since the last call, oldest first.
    std::vector<Change> take_changes();
    // Undoes everything since the last take_changes.
    void roll_back();

  private:
    struct Table;
    Table* table_of(std::string_view name);
    const Table* table_of(std::string_view name) const;

    std::vector<TableSchema> tables_;
    // Kept behind a pointer so this header needs no index types.
    std::map<std::string, std::shared_ptr<Table>, std::less<>> rows_;
    std::map<std::string, std::uint64_t, std::less<>> counters_;
    std::vector<Change> changes_;
};

struct CallContext {
    U256 caller;
    std::string name;
    ByteView args;
    Database& db;
    std::int64_t now_micros = 0;
    // The module's blob storage: the address of a blob is this followed by its digest.
    std::string blob_base;
    const std::map<std::string, std::string>* bucket = nullptr;
    // The online service's blobs and its address, for the publish procedures.
    const std::map<std::string, std::string>* online_blobs = nullptr;
    std::string online_base;
};

// A reducer commits its changes, or refuses with a text (the module's error) and changes
// nothing.
using ReducerHandler = std::function<vorn::Result<void>(CallContext&)>;
// A procedure returns its BSATN-encoded return value, or fails with an internal error text
// (its changes are kept: a procedure commits as it goes).
using ProcedureHandler = std::function<vorn::Result<Bytes>(CallContext&)>;

struct ServiceOptions {
    std::vector<std::string> modules = {"vorn-vfs"};
    std::vector<TableSchema> tables = world_module_tables();
    // Also listen for TLS, with a certificate for 127.0.0.1 from an authority made for this
    // service alone.
    bool tls = false;
    // With tls: the blob storage addresses the module hands out are https ones on the TLS
    // listener.
    bool https_blob_urls = false;
};

class Service {
  public:
    static vorn::Result<std::unique_ptr<Service>> start(ServiceOptions options = {});
    ~Service();

    std::uint16_t port() const;
    std::string uri() const;  // "ws://127.0.0.1:<port>"
    // With the tls option: the TLS listener, and the authority (PEM) that vouches for it.
    std::uint16_t tls_port() const;
    std::string tls_uri() const;  // "wss://127.0.0.1:<tls port>"
    std::string ca_pem() const;

    void add_reducer(std::string name, ReducerHandler handler);
    void add_procedure(std::string name, ProcedureHandler handler);

    // A token the service accepts, with the identity it stands for. Tokens the online
    // service's stub signed are accepted too, standing for their issuer and subject.
    std::string issue_token();
    std::optional<U256> identity_of(const std::string& token) const;

    // ---- the online service's stub, on the same server ----
    // "http://127.0.0.1:<port>", the `iss` of the tokens it signs.
    std::string issuer() const;
    // A signed-in user: the session token that POST /v1/auth/jwt exchanges for a token.
    std::string add_user(const std::string& user_id, const std::string& username);
    std::string mint_jwt(const std::string& user_id, const std::string& audience,
                         std::chrono::seconds lifetime) const;
    // The user a token the stub signed stands for, or why it is refused.
    vorn::Result<std::string> jwt_subject(const std::string& token) const;

    // ---- blob storage, and the online service's blob and commit endpoints ----
    // The address of a blob in the module's storage: PUT stores the body under the digest (the
    // module's finalize checks it), GET answers the bytes or 404.
    std::string blob_url(const std::string& digest) const;
    std::optional<std::string> stored_blob(const std::string& digest) const;
    // What the online service holds: POST /v1/blobs (with a token it signed and the digest in
    // x-sha256) stores a blob; POST /v1/worlds/<world>/commits finalizes a commit whose
    // changed_entries' checksums it holds, or answers 409 BLOB_MISSING naming the others.
    std::optional<std::string> published_blob(const std::string& digest) const;

    // Runs `change` as one transaction, as another client's reducer would.
    vorn::Result<void> transact(const std::function<vorn::Result<void>(Database&)>& change);
    std::vector<Row> rows(const std::string& table) const;

    // ---- faults ----
    // Upgrades but never sends InitialConnection and answers nothing.
    void hang_after_upgrade(bool on);
    // Replies to the named reducer or procedure only after `delay`, or never.
    void delay_reply(const std::string& name, std::chrono::milliseconds delay);
    void drop_reply(const std::string& name);
    // The next reply to the named call is dropped (the call itself still runs); later ones go.
    void drop_next_reply(const std::string& name);
    // The next Subscribe is refused with this text.
    void fail_next_subscription(std::string error);
    // Closes every client connection with a close frame, or drops it without one.
    void close_connections(bool clean);
    // Sends this message (bare BSATN, a compression tag is put in front) or these frame bytes
    // to every client connection as they are.
    void send_message(const ServerMessage& message);
    void send_frame(Bytes frame);

    // Every blob upload (PUT to a blob address, POST /v1/blobs) is answered with this status
    // and stores nothing; 0 ends the fault.
    void fail_uploads(unsigned status);
    // Every blob upload is answered only after `delay`.
    void delay_uploads(std::chrono::milliseconds delay);
    // Every blob download answers 404, as if the storage had lost it.
    void lose_blobs(bool on);

    // ---- observation ----
    // Waits until the named reducer or procedure was called `count` times in all.
    bool wait_for_calls(const std::string& name, std::size_t count,
                        std::chrono::milliseconds limit) const;
    std::size_t call_count(const std::string& name) const;
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const;
    std::size_t connection_count() const;

    struct Impl;

  private:
    explicit Service(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An identity as 64 lower-case hexadecimal digits, most significant first.
std::string identity_hex(const U256& identity);
// The SHA-256 of bytes as 64 lower-case hexadecimal digits, and whether a text is one.
std::string sha256_hex(std::string_view bytes);
bool is_digest(std::string_view text);

struct HttpReply {
    unsigned status = 0;
    std::string body;
};
// One HTTP request to 127.0.0.1:<port>, for tests of the plain HTTP endpoints.
vorn::Result<HttpReply> http_fetch(
    std::uint16_t port, const std::string& method, const std::string& target,
    const std::optional<std::string>& bearer = std::nullopt, const std::string& body = {},
    const std::vector<std::pair<std::string, std::string>>& headers = {});

// A record of `count` strings, or the module's refusal text when the arguments do not decode.
vorn::Result<std::vector<std::string>> string_args(ByteView args, std::size_t count);

// The reducers and procedures the conformance checks call: world_data_set (refused for an
// empty key), put_text_blob, and get_text_blob returning result<option string, string>.
void add_conformance_calls(Service& service);

// The blob procedures of content sync: request_blob_upload_url and get_blob_url reply a
// result of BlobUrlResult {url, extra: the address's lifetime in seconds}; finalize_blob
// checks the stored bytes against the digest and size and records the blob.
void add_blob_calls(Service& service);

// The session procedures of world creation and write access: request_create_world(jwt, name,
// title, visibility, org) creates the world's registry mirror rows owned by the token's user
// and replies a result of WorldCreateResult {guid, owner, name, visibility};
// populate_world_acl_for_caller(world_guid, jwt) adds the token's user to the world's access
// list and replies a result of the unit value. Both refuse a token the stub did not sign.
void add_session_calls(Service& service);

// The version-control reducers and the publish procedures: stages (stage_open, stage_add,
// stage_add_all, stage_remove, stage_set_message, stage_commit, stage_close) over the dirty
// manifest rows; branches (create_branch, merge_branch, merge_abort, fast_forward_branch);
// publishing to the online service's stub on the same server (publish_commit_begin,
// publish_branch_begin, publish_blob_upload_plan, mark_blobs_uploaded, publish_finalize_body,
// publish_finalize_stamp; a branch publish parks behind an open client task of
// the world until submit_resolve_literals_task_begin answers it), whose tokens must be the stub's;
// stashes (stash_save, list_stashes_for_world, pop_stash); mint_destructive_token and
// affirm_destructive for a stash drop, a branch reset and a discard of unstaged edits; pr_list,
// which checks its token.
void add_vcs_calls(Service& service);
// A manifest row with an unsynced edit, as the content sync leaves it: text of `size` bytes
// whose checksum and blob digest are both `sha_256`.
Row dirty_manifest_row(std::uint64_t row_id, const std::string& world, const std::string& branch,
                       const std::string& path, const std::string& sha_256, std::uint64_t size);
// The manifest reducers of content sync over manifest_entries (one row per world, branch and
// path), and get_world_text_blobs (the text blobs a world's rows on a branch name):
// upsert_manifest_entry (refused for a blob neither text_blobs nor blob_records holds),
// delete_manifest_entry (refused "no manifest entry for <path>"), delete_manifest_subtree
// (every row below a prefix ending in '/'), rename_manifest_entry (replacing a row at the new
// path).
void add_manifest_calls(Service& service);

}  // namespace dbclient::standin
