// The world lifecycle commands of the trusted boot code: swap, creation, the live session,
// write access, the content pipelines and the content wait. Each arm answers only through
// the promise the binding handed out, with a text; a failure begins with "ERR:".

#include <atomic>
#include <memory>
#include <mutex>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_engine/content_sync.hpp>
#include <vorn_engine/live_session.hpp>
#include <vorn_engine/pack_boot.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_live_session/cache_queries.hpp>
#include <vorn_live_session/spacetime_client.hpp>
#include <vorn_log/log.hpp>
#include <vorn_persistence_core/ids.hpp>
#include <vorn_scripting/ffi_callbacks/world_binding_table.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/commands/world.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include "mutations/appliers.hpp"
#include "mutations/arms.hpp"

namespace vorn::engine {

namespace {

void settle(const std::string& promise, std::string text) {
    scripting::post_async_success(promise, std::move(text));
}

bool fail(const std::string& promise, std::string_view reason) {
    settle(promise, "ERR:" + std::string(reason));
    return true;
}

bool client_connected(const SpacetimeClientResource& client) {
    return connection_state(client).kind == live_session::ConnectionState::Kind::Connected;
}

// The runtime profile reads content from a pinned commit, so only the world's key/value
// tables are subscribed; the client-cache system mirrors them to scripts from then on.
std::vector<std::string> runtime_data_queries(const std::string& world_guid) {
    const std::string where =
        " WHERE world_guid = '" + live_session::escape_sql_quotes(world_guid) + "'";
    return {"SELECT * FROM world_data" + where, "SELECT * FROM world_user_data" + where};
}

// The runtime profile's subscription of one world's key/value tables. It is kept so that a
// swap to another world can take it down: the old world's rows must not stay in the cache
// that scripts read, nor its later changes keep arriving.
struct RuntimeDataSubscription {
    std::weak_ptr<dbclient::Connection> connection;
    std::uint32_t query_set_id = 0;
    std::string world_guid;
    std::string promise;
    std::shared_ptr<std::atomic<bool>> answered;
};

// A start that has not been answered yet settles here, once, with `reason`.
void end_runtime_data_sync(ecs::World& world, std::string_view reason) {
    auto subscription = world.remove_resource<RuntimeDataSubscription>();
    if (!subscription) return;
    if (auto connection = subscription->connection.lock())
        connection->unsubscribe(subscription->query_set_id);
    if (!subscription->answered->exchange(true))
        fail(subscription->promise, "runtime-data subscription failed: " + std::string(reason));
    VORN_INFO("[world.runtimeData] unsubscribed the key/value tables of {}: {}",
              subscription->world_guid, reason);
}

// Whether `given` names the world `canonical`, in any letter case.
bool names_world(std::string_view given, const std::string& canonical) {
    auto guid = persistence::parse_uuid(given);
    return guid ? guid->str() == canonical : given == canonical;
}

}  // namespace

void detail::refresh_live_connection_flag(const ecs::World& world) {
    const auto* client = world.resource<SpacetimeClientResource>();
    scripting::set_live_connected(client && client_connected(*client));
}

bool apply_mutation(MutationContext& ctx, scripting::WorldSwap& c) {
    if (ctx.direct()) return false;
    auto guid = persistence::parse_uuid(c.world_guid);
    if (!guid)
        return fail(c.promise_id,
                    "invalid worldGuid `" + c.world_guid + "`: " + guid.error().message());
    auto source = parse_source_mode(c.version);
    if (!source)
        return fail(c.promise_id,
                    "invalid version `" + c.version + "`: " + source.error().message());
    const std::string branch = c.branch.empty() ? std::string("main") : c.branch;

    std::string old_guid = "<none>";
    SourceMode old_source;
    std::string old_branch;
    auto* init = ctx.world.resource_mut<WorldInitConfigResource>();
    bool differs = true;
    // The bound world is the session's identity; its branch and source live in the init
    // configuration, and count only once a world is bound.
    if (auto* binding = ctx.world.resource_mut<WorldBinding>()) {
        if (init) {
            old_source = init->config.source_mode;
            old_branch = init->config.branch;
        }
        if (!binding->world_guid.empty()) old_guid = binding->world_guid;
        differs = binding->world_guid != guid->str();
        binding->world_guid = guid->str();
    } else {
        differs = !(init && init->config.world_guid && *init->config.world_guid == guid->str());
        ctx.world.insert_resource(WorldBinding{guid->str()});
    }
    if (auto* binding = ctx.world.resource_mut<WorldBinding>()) {
        binding->branch = branch;
        binding->pinned_commit =
            source->is_passthrough() ? std::optional<std::string>(source->commit) : std::nullopt;
    }
    const bool changed = differs || !(old_source == *source);
    if (init) {
        init->config.source_mode = *source;
        init->config.branch = branch;
    }
    // Writes made for the old world must not be uploaded into the new one, neither from the
    // VFS's list nor, on a later run, from the records kept to resend them; the new world's
    // content sync brings its own store.
    if (auto* sync = ctx.world.resource_mut<ContentSyncResource>();
        sync && sync->outgoing && differs)
        if (auto store = sync->outgoing->take_pending_store()) {
            std::lock_guard guard(store->lock);
            if (auto cleared = store->store.clear(); !cleared)
                VORN_WARN("[world.swap] pending-write records of {} not cleared: {}", old_guid,
                          cleared.error());
        }
    if (const auto* runtime_data = ctx.world.resource<RuntimeDataSubscription>();
        runtime_data && !names_world(runtime_data->world_guid, guid->str()))
        end_runtime_data_sync(ctx.world, "the engine was swapped to " + guid->str());
    if (auto scene = scripting::world_scene_vfs(ctx.world); scene && differs) {
        const auto discarded = scene->local_writes_snapshot().size();
        scene->clear_local_writes();
        if (discarded > 0)
            VORN_WARN(
                "[world.swap] discarded {} unsynced local write(s) recorded for {} \u2014 they "
                "do not carry into {}",
                discarded, old_guid, guid->str());
    }
    VORN_INFO("[world.swap] {} ({}, branch={}) -> {} ({}, branch={}) mode={}", old_guid,
              source_mode_debug(old_source), old_branch, guid->str(), source_mode_debug(*source),
              branch, c.mode.empty() ? std::string("<unchanged>") : c.mode);
    if (changed)
        VORN_INFO(
            "[world.swap] keeping live relay session across swap {} -> {} (rooms join "
            "dynamically by guid)",
            old_guid, guid->str());
    settle(c.promise_id, c.world_guid);
    return true;
}

// The three arms below hand their command to the live session, which makes the checks and
// settles the promise, itself or from the task it starts.
bool apply_mutation(MutationContext& ctx, scripting::WorldCreate& c) {
    if (ctx.direct()) return false;
    request_world_create(ctx.world, c.promise_id, {{}, c.name, c.title, c.visibility, c.org});
    return true;
}

bool apply_mutation(MutationContext& ctx, scripting::LiveConnect& c) {
    if (ctx.direct()) return false;
    request_live_connect(ctx.world, c.promise_id);
    return true;
}

bool apply_mutation(MutationContext& ctx, scripting::WorldAwaitContentReady& c) {
    if (ctx.direct()) return false;
    bool bound = false;
    if (const auto* binding = ctx.world.resource<WorldBinding>())
        bound = !binding->world_guid.empty();
    else if (const auto* init = ctx.world.resource<WorldInitConfigResource>())
        bound = init->config.world_guid && !init->config.world_guid->empty();
    if (!bound)
        return fail(c.promise_id,
                    "no bound world (neither WorldSession nor WorldInitConfig carries a "
                    "world_guid); cannot decide emptiness");
    const auto* client = ctx.world.resource<SpacetimeClientResource>();
    if (!client)
        return fail(c.promise_id,
                    "SpacetimeClientResource missing \u2014 no live session to read the initial "
                    "manifest snapshot from");
    if (!client_connected(*client))
        return fail(c.promise_id,
                    "SpacetimeClient unavailable (not connected); cannot read the initial "
                    "manifest snapshot");
    if (!client->runtime)
        return fail(c.promise_id, "SpacetimeClientResource has no asynchronous runtime handle");
    request_await_content_ready(ctx.world, c.promise_id);
    return true;
}

// Every refusal settles the promise here; a pack that opens is answered by its boot task.
bool apply_mutation(MutationContext& ctx, scripting::PackOpen& c) {
    if (ctx.direct()) return false;
    request_pack_open(ctx.world, c.promise_id, c.path);
    return true;
}

bool apply_mutation(MutationContext& ctx, scripting::AuthVerifyClaims& c) {
    if (ctx.direct()) return false;
    request_verify_claims(c.promise_id, c.jwt, c.issuer);
    return true;
}

bool apply_mutation(MutationContext& ctx, scripting::WorldEstablishWriteAccess& c) {
    if (ctx.direct()) return false;
    request_establish_write_access(ctx.world, c.promise_id, c.world_guid, c.jwt);
    return true;
}

bool apply_mutation(MutationContext& ctx, scripting::WorldStartContentSync& c) {
    if (ctx.direct()) return false;
    request_start_content_sync(ctx.world, c.promise_id, c.world_guid, c.branch);
    return true;
}

bool apply_mutation(MutationContext& ctx, scripting::WorldStartRuntimeDataSync& c) {
    if (ctx.direct()) return false;
    if (auto refusal = detail::live_client_refusal(ctx.world)) return fail(c.promise_id, *refusal);
    const auto& resource = *ctx.world.resource<SpacetimeClientResource>();
    auto client = connection_client(resource);
    if (!client_connected(resource))
        return fail(c.promise_id, "SpacetimeClient unavailable (not connected)");
    // Whichever of the two answers comes first settles; a connection that ends later may
    // still report an error, which must not settle the promise a second time.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    dbclient::SubscriptionCallbacks callbacks;
    callbacks.on_applied = [promise = c.promise_id, answered] {
        if (!answered->exchange(true)) settle(promise, "ok");
    };
    callbacks.on_error = [promise = c.promise_id, answered](const std::string& error) {
        live_session::log_world_kv_subscription_error(error);
        if (!answered->exchange(true)) fail(promise, "runtime-data subscription failed: " + error);
    };
    // One world's tables at a time: a new start replaces the one before.
    end_runtime_data_sync(ctx.world, "replaced by a new runtime-data sync of " + c.world_guid);
    const auto id =
        client->connection().subscribe(runtime_data_queries(c.world_guid), std::move(callbacks));
    ctx.world.insert_resource(RuntimeDataSubscription{client->shared_connection(), id, c.world_guid,
                                                      c.promise_id, answered});
    return true;
}

}  // namespace vorn::engine
