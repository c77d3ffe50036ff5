// push and pushBranch: the module records the publish, then the pipeline moves the commit's
// bytes to the online service and finalizes it there. The bearer token goes only to the
// online service that issued it: every address the module's replies name is checked against
// the token's issuer before the token is sent.
#include "vorn_engine/world_vcs_publish.hpp"

#include "vorn_engine/resolve_literals.hpp"

#include <vorn_http/http.hpp>
#include <vorn_live_session/procedures.hpp>
#include <vorn_log/log.hpp>
#include <vorn_persistence_core/ids.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_vfs/module_identity.hpp>
#include <vorn_vfs/reference_resolve.hpp>
#include <vorn_vfs/require_literal.hpp>
#include <vorn_vfs/scene_vfs.hpp>
#include <vorn_vfs/structure_rules.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vorn::engine {

namespace {

namespace vcs = scripting::vcs;
using live_session::CallArgs;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Caps the worker threads in upload_all. A plan with 40 blobs gets 16 workers that share the list,
// and a plan with 3 gets 3.
constexpr std::size_t kFanOut = 16;
// Starts with a space because resolve_publish_token appends it directly to the not-signed-in
// message.
constexpr std::string_view kSavedLocally =
    " Your commits are saved locally and will publish once you are signed in again.";

// Finds the first and last characters that are not blanks and copies what lies between: in "  a b
// " they sit at 2 and 4, so three characters are kept. Text of nothing but blanks gives an empty
// string, which issuer_from_bearer treats as no issuer.
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// The callers append a path that starts with a slash, so "base//" has to become "base" first or
// the joined address would hold a doubled slash. A string of slashes alone becomes empty.
std::string trim_slashes(std::string base) {
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A variable that is set but empty counts as no token, so resolve_publish_token goes on to its
// sign-in error rather than sending an empty bearer.
std::optional<std::string> env_token() {
    const char* env = std::getenv("VORN_USER_TOKEN");
    if (env != nullptr && *env != '\0') return std::string(env);
    return std::nullopt;
}

// The token goes only to the online service that issued it, over https (plain http to this
// machine is allowed for local services). The refusal, or none when the address may have it.
std::optional<std::string> address_refusal(const std::string& base, const std::string& token) {
    // The callers pass the full request address, with its path already appended, so this parse
    // also covers what trim_slashes and the path joining produced.
    auto url = http::parse_url(base);
    if (!url)
        return fmt::format("publish: the module named an unusable online-service address: {}",
                           url.error());
    if (url->scheme != "https" && !http::is_loopback(*url))
        return fmt::format(
            "publish: the module named {} as the online service, but the sign-in token is only "
            "sent over https",
            base);
    auto issuer = issuer_from_bearer(token);
    // A token without an issuer gets an empty error here, so a missing issuer and one that cannot
    // be parsed as an address take the same refusal below.
    auto issuer_url = issuer ? http::parse_url(*issuer) : vorn::Result<http::Url>(vorn::err(""));
    if (!issuer_url)
        return fmt::format(
            "publish: the sign-in token names no issuer, so the online-service address {} the "
            "module named cannot be checked; the token is not sent there",
            base);
    // Origins are compared rather than whole strings, because the request address carries a path
    // such as /v1/blobs that the issuer need not have.
    if (http::origin(*url) != http::origin(*issuer_url))
        return fmt::format(
            "publish: the module named {} as the online service, but the sign-in token was issued "
            "by {}; the token is not sent there",
            base, *issuer);
    return std::nullopt;
}

std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The blob's bytes from the scene VFS's store.
vorn::Result<std::string, std::string> read_local_blob(const std::shared_ptr<vfs::BlobStore>& store,
                                                       const std::string& digest) {
    // The store's error is flattened to text because the callers just put it into a message.
    auto bytes = store->fetch(digest);
    if (!bytes) return vorn::err(bytes.error().text());
    return bytes_text(*bytes);
}

// The result reads the other way round from a validity check: none means the digest is well
// formed, and a value is the reason it is not. Callers run it before they hand the digest to the
// blob store or put it in a request header.
std::optional<std::string> digest_refusal(const std::string& digest) {
    auto valid = persistence::parse_sha256_hex(digest);
    if (valid) return std::nullopt;
    return valid.error().message();
}

// Posts one blob with its digest in the x-sha256 header. The body is taken by value and moved into
// the request, so a large blob is not copied again here. The caller must have passed the address
// and this same token through address_refusal first, as nothing is checked at this point.
vorn::Result<void, std::string> upload_publish_blob(
    const std::string& url, const std::string& token, const std::string& digest,
    const std::string& content_type, std::string body, std::chrono::milliseconds timeout) {
    auto sent = http::post({url,
                            {{"authorization", "Bearer " + token},
                             {"content-type", content_type},
                             {"x-sha256", digest}},
                            std::move(body),
                            timeout});
    if (!sent) return vorn::err(fmt::format("upload blob {}: {}", digest, sent.error().display()));
    return {};
}

// Kept together so that recover_missing can repeat exactly the request that failed, with the same
// address, token and body.
struct CommitRequest {
    std::string url;
    std::string token;
    std::string body;
};

// The body is copied into the request rather than moved, because the same CommitRequest may be
// posted a second time after recovery.
vorn::Result<Json, std::string> run_commit_post(const CommitRequest& request,
                                                std::chrono::milliseconds timeout) {
    auto sent = http::post(
        {request.url,
         {{"authorization", "Bearer " + request.token}, {"content-type", "application/json"}},
         request.body,
         timeout});
    // missing_digests_from_error later searches this text for the service's JSON report, so the
    // displayed error has to stay in the message. Shortening it to a status would turn off the
    // re-upload path.
    if (!sent) return vorn::err(fmt::format("Pondrake commit POST: {}", sent.error().display()));
    // The last argument turns parse exceptions off. Malformed text yields a discarded value, which
    // becomes an ordinary error here.
    auto answer = Json::parse(sent->body, nullptr, false);
    if (answer.is_discarded())
        return vorn::err(fmt::format("Pondrake commit POST: Invalid response: {}", sent->body));
    return answer;
}

// The plan's uploads, at most kFanOut at a time; outcomes in the order they finished.
struct UploadOutcome {
    bool ok = false;
    std::string text;  // the digest, or the failure
};
// Runs a small pool of threads over the plan and waits for all of them. A failed blob is recorded
// and does not stop the others, so there is one outcome per blob and the caller decides what a
// failure means. The store is read from several threads at once and must allow that.
std::vector<UploadOutcome> upload_all(const live_session::PublishUploadPlan& plan,
                                      const std::shared_ptr<vfs::BlobStore>& store,
                                      const std::string& url, const std::string& token,
                                      std::chrono::milliseconds timeout) {
    std::mutex mutex;
    std::vector<UploadOutcome> finished;
    // The shared position in plan.blobs. Each increment hands out an index once, so no two workers
    // take the same blob, and a worker stops when its index reaches the end of the list.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < plan.blobs.size(); i = next++) {
            const auto& blob = plan.blobs[i];
            UploadOutcome outcome;
            // The checks form one chain, so the first step that fails sets the text and the later
            // ones are skipped: digest form, then local read, then upload. The bytes read in one
            // condition stay in scope for the next, which moves them into the request.
            if (auto bad = digest_refusal(blob.sha_256)) {
                outcome.text = fmt::format("invalid blob sha256 {}: {}", blob.sha_256, *bad);
            } else if (auto bytes = read_local_blob(store, blob.sha_256); !bytes) {
                outcome.text =
                    fmt::format("read blob {} from local store: {}", blob.sha_256, bytes.error());
            } else if (auto sent = upload_publish_blob(url, token, blob.sha_256, blob.content_type,
                                                       std::move(*bytes), timeout);
                       !sent) {
                outcome.text = sent.error();
            } else {
                outcome = {true, blob.sha_256};
            }
            // The lock is taken after the disk and network work, so it covers just the append and
            // the uploads themselves still overlap.
            std::lock_guard lock(mutex);
            finished.push_back(std::move(outcome));
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < std::min(kFanOut, plan.blobs.size()); ++i)
        workers.emplace_back(worker);
    // The workers hold references to this function's locals and parameters, so all of them must
    // finish before it returns.
    for (auto& t : workers)
        t.join();
    return finished;
}

// Gives null when there is no VFS. The pipeline reports that as an error if blobs need uploading,
// while recover_missing treats each blob as having no local bytes.
std::shared_ptr<vfs::BlobStore> local_store(const std::shared_ptr<vfs::SceneVfs>& vfs) {
    return vfs ? vfs->blob_store() : nullptr;
}

std::string call_failure(const live_session::SpacetimeClientError& e) {
    return e.display();
}

// The first failure: re-upload the missing blobs that have local bytes and try once more.
vorn::Result<Json, std::string> recover_missing(const PublishInputs& in,
                                                const PublishLimits& limits,
                                                const live_session::PublishFinalizeBody& body,
                                                const CommitRequest& request,
                                                const std::vector<std::string>& missing) {
    // The set serves the path lookup, while the loop below walks the list in the order the service
    // reported it.
    const std::set<std::string> wanted(missing.begin(), missing.end());
    const auto paths = paths_by_checksum(body.body_json, wanted);
    auto store = local_store(in.vfs);
    const std::string url = trim_slashes(body.base_url) + "/v1/blobs";
    // The token is resolved again because the pipeline does so just for a plan with blobs, and a
    // plan may have been empty. The address comes from the finalize body rather than the upload
    // plan, so it gets its own check.
    auto token = resolve_publish_token(in.credential, in.actor_token, limits.command);
    if (!token) return vorn::err(token.error());
    if (auto refusal = address_refusal(url, *token)) return vorn::err(*refusal);
    std::vector<std::string> lines;
    std::size_t reuploaded = 0;
    for (const auto& digest : missing) {
        std::optional<std::string> bytes;
        // A malformed digest is not looked up in the store. It is listed below like a blob without
        // local bytes.
        if (store && !digest_refusal(digest)) {
            if (auto read = read_local_blob(store, digest)) bytes = std::move(*read);
        }
        if (!bytes) {
            lines.push_back("  " + describe_blob(digest, paths));
            continue;
        }
        auto sent = upload_publish_blob(url, *token, digest, "application/octet-stream",
                                        std::move(*bytes), limits.upload_timeout);
        if (sent) {
            ++reuploaded;
        } else {
            lines.push_back(fmt::format("  {} \u2014 re-upload failed: {}",
                                        describe_blob(digest, paths), sent.error()));
        }
    }
    // One unresolved blob is enough to skip the second commit. If three are missing and one has no
    // local bytes, the other two are still uploaded, but the request is not posted again and the
    // error names the one left.
    if (!lines.empty())
        return vorn::err(fmt::format(
            "publish: {} blob(s) referenced by the commit are missing on Pondrake and have no "
            "local bytes to re-upload. Re-save or re-import these assets, then push again:\n{}",
            lines.size(), fmt::join(lines, "\n")));
    VORN_WARN(
        "[publish] Pondrake was missing {} blob(s); re-uploaded them from the local store and "
        "retrying the commit",
        reuploaded);
    // This is the single retry. There is no loop, so a service that keeps reporting missing blobs
    // ends in the error below.
    auto second = run_commit_post(request, limits.commit_timeout);
    if (second) return second;
    const auto still = missing_digests_from_error(second.error());
    // A second failure that lists no missing blobs has another cause, so it is passed on
    // unchanged.
    if (still.empty()) return second;
    // The paths are looked up afresh because the second report may name blobs that were not in the
    // first.
    const auto again = paths_by_checksum(body.body_json, {still.begin(), still.end()});
    std::vector<std::string> described;
    for (const auto& digest : still)
        described.push_back("  " + describe_blob(digest, again));
    return vorn::err(
        fmt::format("publish: Pondrake still reports {} blob(s) missing after re-upload:\n{}",
                    still.size(), fmt::join(described, "\n")));
}

// On success the text is the commit id from the pipeline, without a label. On failure the label
// goes in front of the error.
VcsReadReply publish_reply(std::string_view label, vorn::Result<std::string, std::string> done) {
    if (!done) return {false, fmt::format("{}: {}", label, done.error())};
    return {true, std::move(*done)};
}

// A literal of the pending list against the live asset index: the dependency it names now. An
// asset folder's type and its data contract are declared by the folder itself, not by a
// literal in a script, so they are resolved from the folder.
std::optional<vfs::Dep> resolve_pending(vfs::SceneVfs& vfs, const PendingLiteral& pending) {
    // The literal plays no part in this lookup; the path of the folder is enough.
    if (pending.via == "asset_type") return vfs::resolve_asset_type_dep(vfs, pending.source_path);
    if (pending.via == "data_contract") {
        auto contract = vfs::data_contract_refs(vfs, pending.source_path);
        if (!contract) return std::nullopt;
        // The contract's list can hold other kinds of dependency, so both the kind and the literal
        // have to match before one is taken as the answer.
        for (auto& dep : contract->deps)
            if (dep.via == "data_contract" && dep.literal == pending.literal) return dep;
        return std::nullopt;
    }
    // References are resolved from the parent of the module that the source path maps to, so a
    // relative literal depends on where its file sits.
    const std::string from = vfs::parent_module_identity(
        pending.source_path, vfs::module_identity_for_path(pending.source_path));
    const vfs::RefContext context{pending.literal, pending.line, pending.via};
    // The lookup runs inside the callback and hands back a dependency by value, so no reference
    // into the index is kept after with_index returns.
    return vfs.with_index([&](const vfs::AssetIndex& index) {
        return vfs::resolve_reference(index, from, pending.source_path, context);
    });
}

// The answer to a resolve_literals request: each pending literal resolved or still broken.
ResolveLiteralsResponse resolve_request(vfs::SceneVfs& vfs, const ResolveLiteralsRequest& request) {
    // The request's digest is copied into the answer unchanged, which ties the answer to the
    // merged state it was computed for.
    ResolveLiteralsResponse out{request.merged_state_digest, {}, {}};
    for (const auto& pending : request.pending) {
        // Each pending literal ends up in exactly one of the two lists, with its path, literal,
        // kind and line repeated. A dependency without a checksum is sent with an empty string.
        if (auto dep = resolve_pending(vfs, pending)) {
            const bool foreign = dep->origin.kind == vfs::DepOrigin::Kind::Foreign;
            out.overrides.push_back({pending.source_path, pending.literal, pending.via,
                                     dep->asset_guid, dep->checksum.value_or(""),
                                     foreign ? "pondrake" : "engine", pending.line});
        } else {
            out.still_broken.push_back({pending.source_path, pending.literal, pending.via,
                                        pending.line, vfs::unresolved_reason(pending.via)});
        }
    }
    return out;
}

// A branch publish the module parked behind literals it could not resolve: answer its task
// from the engine's asset index, then publish as usual.
VcsReadReply resolve_literals_then_publish(const VcsTaskHandles& handles, PublishInputs in,
                                           const live_session::PublishBranchResult& begun,
                                           const PublishLimits& limits) {
    auto fail = [](const std::string& text) {
        return VcsReadReply{false, "publish_branch: " + text};
    };
    // Without a task id there is no row to read the pending literals from and nothing to submit an
    // answer to, so the publish stops here.
    if (!begun.resolve_task_id)
        return fail(
            fmt::format("publish parked in '{}' (audit row {}) without a client task row "
                        "\u2014 the publish cannot be completed from this session; re-run "
                        "the push",
                        begun.status, begun.audit_row_id));
    const std::uint64_t task_id = *begun.resolve_task_id;
    if (!in.vfs)
        return fail(
            fmt::format("publish parked behind resolve_literals task {}, but no VFS is "
                        "available to resolve literals against",
                        task_id));
    std::optional<world_module::ClientTask> row;
    // The row comes through the client_tasks subscription and may lag behind the procedure's
    // reply, hence the polling. The first scan happens at once and each miss is followed by a
    // pause, so 5 scans with a 20 ms pause would wait about 100 ms before giving up.
    for (int scan = 0; scan < limits.command.task_row_scans && !row; ++scan) {
        for (auto& task : handles.db_client->all_client_tasks())
            if (task.row_id == task_id) row = std::move(task);
        if (!row) std::this_thread::sleep_for(limits.command.task_row_pause);
    }
    if (!row)
        return fail(fmt::format(
            "resolve_literals task {0} did not arrive on the client_tasks subscription within "
            "10s. The pending-reference list lives on `client_tasks` row {0} "
            "(`request_json.pending`); running `pd push` again re-evaluates and re-reports it",
            task_id));
    // The kind is checked before the JSON is decoded, so a task of another kind gives a clear
    // message instead of a decoding error. Going through Json adds the quotes and escapes to the
    // printed value.
    if (row->kind != "resolve_literals")
        return fail(fmt::format("client task {} has kind {}, expected \"resolve_literals\"",
                                task_id, Json(row->kind).dump()));
    auto request = read_resolve_literals_request(row->request_json);
    if (!request) return fail("decode resolve_literals request: " + request.error());
    VORN_INFO(
        "[publish] squash push parked in '{}' (audit row {}) \u2014 resolving {} literal(s) "
        "for resolve_literals task {}",
        begun.status, begun.audit_row_id, request->pending.size(), task_id);
    // Literals that are still broken do not stop the flow here. They are sent to the module in the
    // same response as the resolved ones.
    const std::string response =
        write_resolve_literals_response(resolve_request(*in.vfs, *request));
    auto submitted =
        live_session::call_record_procedure<live_session::SubmitResolveLiteralsTaskResult>(
            *in.client, "submit_resolve_literals_task_begin",
            std::move(CallArgs().text(in.token).u64(task_id).text(response)),
            &live_session::decode_submit_resolve_literals_result);
    // Starts as an error because the result type needs some value; both branches below replace it.
    vorn::Result<std::string, std::string> done = vorn::err(std::string());
    if (submitted) {
        // The pipeline works on the audit row named by the submission's reply, not the one in the
        // parked reply. It has to be set before the inputs are moved away.
        in.audit_row_id = submitted->audit_row_id;
        done = run_publish_pipeline(std::move(in), limits);
    } else {
        done = vorn::err(submitted.error().display());
    }
    if (!done) {
        VORN_WARN("[publish] resolve_literals task {} submission failed: {}", task_id,
                  done.error());
        return fail(done.error());
    }
    VORN_INFO(
        "[publish] resolve_literals task {} completed \u2014 slow-path publish finished as "
        "Pondrake commit {}",
        task_id, *done);
    return {true, std::move(*done)};
}

}  // namespace

// Takes the part between the first two dots and decodes it: in "aaa.bbb.ccc" the dots are at 3 and
// 7, so characters 4 to 6 are read. A missing dot, a decoding failure, a payload that is not an
// object or an absent, non-text or blank issuer all give none, which address_refusal turns into a
// refusal.
std::optional<std::string> issuer_from_bearer(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = token.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto payload = decode_base64_url(std::string(token.substr(first + 1, second - first - 1)));
    if (!payload) return std::nullopt;
    auto claims = Json::parse(*payload, nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    auto iss = claims.find("iss");
    if (iss == claims.end() || !iss->is_string()) return std::nullopt;
    std::string issuer = trim(iss->get<std::string>());
    if (issuer.empty()) return std::nullopt;
    return issuer;
}

// Drops the caller's token when both issuers can be read and they differ. If there is no engine
// token, or either issuer is unreadable, the caller's token is kept. An empty token is returned as
// none.
std::optional<std::string> check_actor_token(const std::optional<std::string>& actor_token,
                                             const std::shared_ptr<UserCredential>& credential) {
    if (!actor_token || actor_token->empty()) return std::nullopt;
    std::optional<std::string> engine_token;
    if (credential) engine_token = credential->current_jwt();
    const auto actor_issuer = issuer_from_bearer(*actor_token);
    const auto engine_issuer = engine_token ? issuer_from_bearer(*engine_token) : std::nullopt;
    if (actor_issuer && engine_issuer && *actor_issuer != *engine_issuer) {
        VORN_WARN(
            "[publish] per-call actor JWT ignored: its issuer differs from the engine credential's "
            "issuer \u2014 using the engine credential");
        return std::nullopt;
    }
    return actor_token;
}

// Tries the engine credential first, then the caller's token, then the environment, and fails with
// a sign-in message if none has one.
vorn::Result<std::string, std::string> resolve_publish_token(
    const std::shared_ptr<UserCredential>& credential,
    const std::optional<std::string>& actor_token, const ModuleCommandLimits& limits) {
    // The retries come on top of the first attempt: with token_retries at 3 there are up to four
    // reads and three pauses, none before the first read. Without a credential the loop is skipped
    // entirely, so there is no wait.
    for (int attempt = 0; credential && attempt <= limits.token_retries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(limits.token_pause);
        if (auto token = credential->current_jwt()) return *token;
    }
    if (actor_token && !actor_token->empty()) return *actor_token;
    if (auto token = env_token()) return *token;
    return vorn::err(not_signed_in_message("publish_upload", credential, true) +
                     std::string(kSavedLocally));
}

// Carries one audit row from upload to finished commit. It asks the module for the upload plan,
// sends the blobs and marks them, fetches the commit body and posts it to the service, then stamps
// the returned commit id on the row. The order matters because the commit refers to the blobs and
// the stamp needs the id. Any error ends the run, except a commit refused for missing blobs, which
// goes through recover_missing once.
vorn::Result<std::string, std::string> run_publish_pipeline(PublishInputs in,
                                                            const PublishLimits& limits) {
    const auto t0 = Clock::now();
    const auto& client = *in.client;
    auto plan = live_session::call_record_procedure<live_session::PublishUploadPlan>(
        client, "publish_blob_upload_plan", std::move(CallArgs().u64(in.audit_row_id)),
        &live_session::decode_publish_upload_plan);
    if (!plan) return vorn::err(call_failure(plan.error()));
    // An empty plan skips the store, the token lookup and the marking, and goes straight to the
    // commit.
    if (!plan->blobs.empty()) {
        auto store = local_store(in.vfs);
        if (!store)
            return vorn::err(fmt::format(
                "publish: {} blob(s) to upload for audit row {}, but no local blob store is "
                "available to source their bytes",
                plan->blobs.size(), in.audit_row_id));
        const std::string url = trim_slashes(plan->base_url) + "/v1/blobs";
        auto token = resolve_publish_token(in.credential, in.actor_token, limits.command);
        if (!token) return vorn::err(token.error());
        if (auto refusal = address_refusal(url, *token)) return vorn::err(*refusal);
        const auto outcomes = upload_all(*plan, store, url, *token, limits.upload_timeout);
        std::vector<std::string> shas;
        for (const auto& outcome : outcomes) {
            // Any failed blob ends the publish before the module is told that anything was
            // uploaded. With several failures, the one that finished first is reported.
            if (!outcome.ok) return vorn::err(outcome.text);
            shas.push_back(outcome.text);
        }
        // Reached when every blob in the plan went through, so the list holds all the plan's
        // digests, though in finishing order rather than plan order.
        auto marked = live_session::call_reducer_by_name(
            client, "mark_blobs_uploaded", std::move(CallArgs().u64(in.audit_row_id).texts(shas)));
        if (!marked) return vorn::err(call_failure(marked.error()));
    }
    if (!log::runtime_profile())
        VORN_INFO("[publish] uploaded {} blob(s) concurrently (fan-out {}) in {:.2f}s",
                  plan->blobs.size(), kFanOut, seconds_since(t0));

    const auto t1 = Clock::now();
    auto body = live_session::call_record_procedure<live_session::PublishFinalizeBody>(
        client, "publish_finalize_body", std::move(CallArgs().u64(in.audit_row_id)),
        &live_session::decode_publish_finalize_body);
    if (!body) return vorn::err(call_failure(body.error()));
    Json parsed;
    try {
        // This parse is allowed to throw, unlike the others in this file, so that the error can
        // say where the stored body is malformed.
        parsed = Json::parse(body->body_json);
    } catch (const Json::exception& e) {
        return vorn::err(fmt::format("decode persisted commit body: {}", e.what()));
    }
    // The body is parsed and written out again, so its whitespace and key order may differ from
    // the stored text. The world id is escaped to stay a single path segment.
    const CommitRequest request{trim_slashes(body->base_url) + "/v1/worlds/" +
                                    http::escape_path_segment(body->world_guid) + "/commits",
                                in.token, parsed.dump()};
    // The upload check does not cover this request: the address comes from a different reply, and
    // the commit goes out with in.token rather than the token resolved for the uploads.
    if (auto refusal = address_refusal(request.url, in.token)) return vorn::err(*refusal);
    auto answer = run_commit_post(request, limits.commit_timeout);
    if (!answer) {
        const auto missing = missing_digests_from_error(answer.error());
        // Errors that name no missing blobs are returned as they are, without a retry.
        if (missing.empty()) return vorn::err(answer.error());
        answer = recover_missing(in, limits, *body, request, missing);
        if (!answer) return vorn::err(answer.error());
    }
    // find gives end() for JSON that is not an object, so an array or a plain string as the answer
    // ends in the missing commit_id error too.
    auto id = answer->find("commit_id");
    if (!answer->is_object() || id == answer->end() || !id->is_string())
        return vorn::err(
            fmt::format("Pondrake /commits response missing commit_id: {}", answer->dump()));
    const std::string commit_id = id->get<std::string>();
    if (!log::runtime_profile())
        VORN_INFO("[publish] engine-side finalize POST took {:.2f}s -> Pondrake commit {}",
                  seconds_since(t1), commit_id);
    // The id exists once the service has answered, so this step comes last. If it fails, the error
    // is returned even though the service has already accepted the commit.
    auto stamped = live_session::call_reducer_by_name(
        client, "publish_finalize_stamp",
        std::move(CallArgs().u64(in.audit_row_id).text(commit_id)));
    if (!stamped) return vorn::err(call_failure(stamped.error()));
    return commit_id;
}

// Handles Push and PushBranch and returns none for any other command, so the caller can tell "not
// a publish" from a failed one. Both begin with a procedure that creates the audit row, then share
// run_publish_pipeline.
std::optional<VcsReadReply> run_publish_command(const scripting::VcsCommand& command,
                                                const VcsTaskHandles& handles,
                                                const std::string& token,
                                                const std::optional<std::string>& actor_token) {
    // The audit row is 0 until a begin or submit reply supplies the real one, which must happen
    // before the pipeline runs.
    PublishInputs in{token,       handles.db_client, handles.credential,
                     actor_token, handles.scene_vfs, 0};
    PublishLimits limits;
    limits.command = handles.limits;
    if (const auto* push = command.as<vcs::Push>()) {
        auto begun = live_session::call_record_procedure<live_session::PublishCommitResult>(
            *handles.db_client, "publish_commit_begin",
            std::move(CallArgs().text(token).text(push->commit_id)),
            &live_session::decode_publish_commit_result);
        if (!begun) return VcsReadReply{false, "publish_commit: " + begun.error().display()};
        in.audit_row_id = begun->audit_row_id;
        return publish_reply("publish_commit", run_publish_pipeline(std::move(in), limits));
    }
    if (const auto* push = command.as<vcs::PushBranch>()) {
        const auto started = Clock::now();
        auto begun = live_session::call_record_procedure<live_session::PublishBranchResult>(
            *handles.db_client, "publish_branch_begin",
            std::move(CallArgs().text(token).text(push->world).text(push->branch)),
            &live_session::decode_publish_branch_result);
        if (!begun) return VcsReadReply{false, "publish_branch: " + begun.error().display()};
        // This status must be tested before the pipeline starts, because a parked publish first
        // needs its literals answered and takes its audit row from that later reply.
        if (begun->status == "awaiting_validation")
            return resolve_literals_then_publish(handles, std::move(in), *begun, limits);
        VORN_INFO("[pushperf] publish_branch_begin took {:.2f}s \u2014 state={} total_blobs={}",
                  seconds_since(started), begun->status, begun->total_blobs);
        in.audit_row_id = begun->audit_row_id;
        return publish_reply("publish_branch", run_publish_pipeline(std::move(in), limits));
    }
    return std::nullopt;
}

}  // namespace vorn::engine
