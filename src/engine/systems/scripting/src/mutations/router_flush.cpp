// The pass-end flush: work the arms recorded during a pass, completed once every command of
// the pass was taken, so that it sees the entities spawned by earlier commands.

#include <atomic>
#include <utility>

#include <fmt/format.h>
#include <vorn_components/scripting.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/router_exchange.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>

#include "execution/applier_support.hpp"
#include "execution/world_support.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine::router {

namespace {

namespace sc = ::vorn::scripting;
namespace transform = components::transform;

// A peer's component add runs the same script path as a local one. The peer's entity id,
// type and data reach the code only as arguments: nothing from the peer is spliced into
// source text, so a crafted id or type cannot run code.
constexpr std::string_view kRemoteComponentAddSource = R"(local id, ty, data = ...
local e = entity(id)
if not e.component.has(ty) then
  if data ~= nil then e.component.add(ty, data) else e.component.add(ty) end
end
local pc = e.component.get(ty)
if pc ~= nil and type(data) == "table" then
  for k, v in pairs(data) do
    if v ~= nil and v ~= "" then pc[k] = v end
  end
end)";

// Formats a vector for the log lines below: (1, 0.5, -3) becomes "(1.00,0.50,-3.00)". The
// transform itself is stored unrounded.
std::string two_decimals(glm::vec3 v) {
    return fmt::format("({:.2f},{:.2f},{:.2f})", v.x, v.y, v.z);
}

// Turns the transforms recorded during the pass into deferred world commands. An id is looked up
// among this pass's own spawns, not through resolve_entity_by_id, so an entity from an earlier
// pass or one already in the world does not match and its transform is dropped with a warning.
void flush_pending_transforms(RouterRun& run, PassState& pass) {
    if (pass.pending_transforms.empty()) return;
    VORN_INFO("[pending_transforms] flushing {} pending transforms",
              pass.pending_transforms.size());
    for (auto& [id, t] : pass.pending_transforms) {
        auto spawned = pass.spawned_this_batch.find(id);
        if (spawned == pass.spawned_this_batch.end()) {
            VORN_WARN("[pending_transforms] entity '{}' not in spawned_this_batch, transform LOST",
                      id);
            continue;
        }
        VORN_INFO("[pending_transforms] applying to '{}': pos={} scale={}", id,
                  two_decimals(t.translation), two_decimals(t.scale));
        // Entity and transform are captured by value because the command runs after this function
        // has cleared the map that holds them.
        run.deferred_world_commands.push_back([entity = spawned->second, t = t](ecs::World& world) {
            // The entity can be gone by the time the command runs, for instance through a despawn
            // handled in between, so its presence is checked then and not at queue time.
            if (world.contains(entity)) (void)world.insert(entity, t);
        });
    }
    pass.pending_transforms.clear();
}

// The pass's writes first, the component proxies' second: where both write one field of one
// entity, the proxy's value wins.
void flush_field_writes(RouterRun& run, PassState& pass) {
    // The exchange leaves the pass's map empty, so these writes cannot be flushed a second time.
    auto merged = std::exchange(pass.pending_field_writes, {});
    for (auto& [id, fields] : sc::take_proxy_field_writes()) {
        // Merging is per field, not per entity. If the pass wrote hp=5 and name="a" and a proxy
        // wrote hp=7 on the same id, the merged entry holds hp=7 and name="a".
        auto& into = merged[id];
        for (auto& [field, value] : fields)
            into[field] = std::move(value);
    }
    for (auto& [id, fields] : merged) {
        // Writes for an id that resolves to nothing, such as one despawned in this run, are
        // discarded here without a log line.
        auto entity = resolve_entity_by_id(run, pass, id);
        if (!entity) continue;
        run.deferred_world_commands.push_back(
            [entity = *entity, fields = std::move(fields)](ecs::World& world) {
                if (!world.contains(entity)) return;
                auto* attributes = world.get_mut<components::scripting::Attributes>(entity);
                // An entity can reach this point without Attributes, so an empty one is inserted
                // first. The pointer has to be fetched again after the insert, since the earlier
                // lookup returned null.
                if (!attributes) {
                    (void)world.insert(entity, components::scripting::Attributes{});
                    attributes = world.get_mut<components::scripting::Attributes>(entity);
                }
                if (!attributes) return;
                // Keys that are not among the written fields keep their current value, because
                // existing attribute data is updated in place and not replaced.
                for (const auto& [key, value] : fields)
                    attributes->data[key] = value;
            });
    }
}

// Takes everything waiting in the host's queue and splits it by kind. NativeInsert and
// NativeRemove are applied within this pass; the rest goes back to the queue. Taking the queue
// empties it for other readers, so whatever is not handled here must be pushed back or it would be
// lost.
void despawn_cleanup(RouterRun& run, PassState& pass) {
    auto queued = sc::take_pending_mutations(*run.host);
    if (queued.empty()) return;
    VORN_DEBUG("[despawn_cleanup] processing {} mutations from onDestroy callbacks", queued.size());
    std::vector<sc::QueuedMutation> others;
    for (auto& entry : queued) {
        if (entry.command.is<sc::NativeInsert>() || entry.command.is<sc::NativeRemove>()) {
            // The arm reads the flag from the pass, so it has to be set from the entry before the
            // command is handed over.
            pass.track_edits = entry.track_edits;
            apply_router_arm(run, pass, std::move(entry.command));
        } else {
            others.push_back(std::move(entry));
        }
    }
    if (others.empty()) return;
    VORN_DEBUG(
        "[despawn_cleanup] re-queuing {} mutation(s) not owned by onDestroy (e.g. a concurrent "
        "LayerCreate) instead of "
        "dropping them",
        others.size());
    // The whole entry is pushed, not just its command, so track_edits survives the round trip.
    // Entries return in the relative order they were taken, and pushing after the loop keeps them
    // apart from what the arms queue meanwhile.
    for (auto& entry : others)
        sc::push_pending_mutation(*run.host, std::move(entry));
}

// Runs peers' component adds through the script runtime and routes the mutations that execution
// captured. A row that an arm records in pending_sc_inserts here is still picked up in this pass,
// because flush_pending_inserts comes next.
void flush_component_registers(RouterRun& run, PassState& pass) {
    auto* sync = run.world.resource_mut<SyncInbox>();
    // Registers are handled in the first pass of a run; those that arrive during later passes stay
    // in the inbox until the next run.
    if (run.pass != 0 || !sync || sync->pending_component_registers.empty()) return;
    auto registers = std::move(sync->pending_component_registers);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly to leave the
    // inbox empty for new registers.
    sync->pending_component_registers.clear();
    VORN_DEBUG("[sync] Processing {} pending component registers", registers.size());
    // Every record id is stored before the first add executes, so no add runs while a later
    // record's id is still unknown to the runtime.
    if (run.runtime) {
        for (const auto& record : registers)
            run.runtime->store_pending_register(
                record.record_id,
                vorn::reflect::JsonValue(nlohmann::json{{"id", record.record_id}}));
    }
    for (const auto& record : registers) {
        VORN_DEBUG("[sync] Remote component.add('{}') on '{}' — same path as local",
                   record.component_type, record.entity_id);
        sc::CapturedExec outcome;
        if (run.runtime) {
            // The scope lives until the end of this branch, so it covers the script execution and
            // is gone before the captured mutations are routed. It is created only when no world
            // access is installed yet, leaving an outer scope in place.
            std::optional<scripting::WorldAccessScope> access;
            if (!scripting::world_access_installed()) access.emplace(&run.world);
            outcome = run.runtime->exec_captured(
                kRemoteComponentAddSource,
                {vorn::reflect::JsonValue(nlohmann::json(record.entity_id)),
                 vorn::reflect::JsonValue(nlohmann::json(record.component_type)), record.data});
        } else {
            outcome.error = std::string(sc::kNoScriptingContext);
        }
        if (outcome.error) {
            // An add that fails because the component is already there has reached the wanted
            // state, so it is logged at debug level and not as an error. The match is on the
            // message text, so rewording that message in the runtime would turn these into errors.
            if (outcome.error->find("already has") != std::string::npos) {
                VORN_DEBUG("[sync] Remote component.add('{}') on '{}' — already present",
                           record.component_type, record.entity_id);
            } else {
                VORN_ERROR(
                    "[sync] Remote component.add('{}') on '{}' failed; component absent on this "
                    "peer: {}",
                    record.component_type, record.entity_id, *outcome.error);
            }
        }
        if (outcome.captured.empty()) {
            VORN_DEBUG("[sync] exec_code for '{}' on '{}' produced no captured EcsOnly mutation",
                       record.component_type, record.entity_id);
        }
        // Captured mutations are routed even when the execution reported an error, since the
        // script may have queued some before it failed.
        for (auto& captured : outcome.captured) {
            if (const auto* ecs_only = captured.as<sc::ScriptComponentAddEcsOnly>()) {
                // ecs_only points into captured, so it must be read before the command is moved
                // into the arm.
                VORN_DEBUG("[sync] Captured EcsOnly: type='{}' entity='{}' instance='{}'",
                           ecs_only->type, ecs_only->entity, ecs_only->instance_id);
                apply_router_arm(run, pass, std::move(captured));
            } else {
                VORN_DEBUG(
                    "[sync] exec_code produced non-EcsOnly mutation — re-queuing for normal "
                    "processing");
                sc::queue_script_mutation(*run.host, std::move(captured));
            }
        }
    }
}

// Attaches component rows whose entity was missing when their command was applied. Rows that still
// cannot be attached take the first path available: requeue if the runtime knows the entity id,
// else the sync inbox for one retry, else release of the script instance. The map is emptied at
// the end either way.
void flush_pending_inserts(RouterRun& run, PassState& pass) {
    if (pass.pending_sc_inserts.empty()) return;
    VORN_DEBUG(
        "[script-component] Flushing {} pending_sc_inserts entries. spawned_this_batch has {} "
        "entries.",
        pass.pending_sc_inserts.size(), pass.spawned_this_batch.size());
    auto* sync = run.world.resource_mut<SyncInbox>();
    for (auto& [id, instances] : pass.pending_sc_inserts) {
        auto entity = resolve_entity_by_id(run, pass, id);
        // Both conditions are required, so missing world access sends the rows down the fallback
        // paths even when the entity exists.
        if (entity && sc::world_access_installed()) {
            for (auto& row : instances)
                detail::attach_script_component_row(run.world, *entity, row.component_type,
                                                    row.instance_id, row.instance_name, row.data);
            VORN_INFO("[script-component] Attached {} pending ScriptComponents instance(s) on '{}'",
                      instances.size(), id);
        } else if (run.runtime && run.runtime->is_script_known_entity(id)) {
            VORN_WARN(
                "[script-component] Entity '{}' not in ECS yet — re-queuing {} ScriptComponents "
                "instance(s) for next frame",
                id, instances.size());
            // One command is queued per row and keeps the original instance id, so a later attach
            // refers to the same script instance.
            for (auto& row : instances)
                sc::queue_deferred_mutation(*run.host, sc::ScriptComponentAddEcsOnly{
                                                           id, row.component_type, row.instance_id,
                                                           row.instance_name, row.data});
        } else if (sync) {
            VORN_WARN(
                "[script-component] Entity '{}' not in ECS yet — deferring {} ScriptComponents "
                "instance(s) to the sync retry",
                id, instances.size());
            // The rows are moved out here, which is why the log line above reads the count first.
            sync->retried_inserts.push_back(
                RetriedScriptComponentsInsert{id, std::move(instances)});
        } else {
            // Nothing will retry these rows, so their script instances are released; otherwise
            // they would remain in the runtime with no row on any entity.
            for (const auto& row : instances) {
                if (!run.runtime || !run.runtime->release_instance(row.instance_id)) {
                    VORN_WARN(
                        "[script-component] no local env to roll back for '{}' (type='{}', entity "
                        "'{}')",
                        row.instance_id, row.component_type, id);
                }
            }
        }
    }
    pass.pending_sc_inserts.clear();
}

// Shared by the whole process and not reset between runs, so generated inline names do not repeat:
// the first is "__inline_0", the next "__inline_1".
std::atomic<std::uint64_t> inline_counter{0};

// Adds the row, registers the instance and routes what its awake() queued; the row goes
// again when registration fails.
void register_deferred_instance(RouterRun& run, ecs::Entity entity, const std::string& entity_id,
                                const std::string& type, std::optional<std::string> instance_name,
                                const std::optional<vorn::reflect::JsonValue>& data,
                                std::string_view failure_prefix, std::string_view success_message) {
    // The id is generated here so that the row and the runtime instance share it; the rollback
    // below finds the row by this id.
    const std::string instance_id = components::scripting::generate_instance_id();
    detail::attach_script_component_row(run.world, entity, type, instance_id, instance_name, data);
    sc::InstanceRequest request{entity_id,     type,
                                instance_name, detail::instance_scene(run.world, entity),
                                data,          instance_id};
    // Without a runtime the result is an error built on the spot, so that case goes through the
    // same logging and row removal as a failed creation.
    auto created = run.runtime
                       ? run.runtime->create_instance(request)
                       : Result<sc::InstanceCreated>(Error{std::string(sc::kNoScriptingContext)});
    if (!created) {
        VORN_ERROR("{}: {}", failure_prefix, created.error());
        // The component is looked up after create_instance and not before, because script code may
        // have run in between and changed the entity. A null result means there is no row left to
        // remove.
        if (auto* components = run.world.get_mut<components::scripting::ScriptComponents>(entity)) {
            std::erase_if(components->instances,
                          [&](const auto& row) { return row.instance_id == instance_id; });
        }
        return;
    }
    if (!created->awake_mutations.empty()) {
        VORN_INFO(
            "[script-component] awake() produced {} mutations for '{}' — re-queued for next "
            "iteration",
            created->awake_mutations.size(), instance_name.value_or(created->instance_id));
        for (auto& raised : created->awake_mutations)
            sc::queue_script_mutation(*run.host, std::move(raised));
    }
    VORN_INFO("{}", success_message);
}

// Shared by plain and synced adds. Checks run from cheapest to most specific: despawned id,
// registered type, resolvable entity, world access, presence in the world. Any failure logs and
// drops the command without a retry.
void drain_add(RouterRun& run, PassState& pass, const sc::ScriptComponentAddFields& c,
               bool synced) {
    VORN_INFO("[script-component] ADD type='{}' entity='{}' has_data={}", c.type, c.entity,
              c.data.has_value());
    const std::string_view kind = synced ? "synced " : "";
    // run.despawned received this pass's ids at the start of the flush; checking pass.despawned
    // too covers ids recorded since then.
    if (pass.despawned.count(c.entity) || run.despawned.count(c.entity)) {
        VORN_DEBUG("[script-component] skipping {}registration for despawned entity '{}'", kind,
                   c.entity);
        return;
    }
    const auto* registry = run.world.resource<sc::ComponentRegistry>();
    if (!registry || !registry->contains(c.type)) {
        VORN_ERROR("[script-component] unknown type '{}' — not registered", c.type);
        return;
    }
    auto entity = resolve_entity_by_id(run, pass, c.entity);
    if (!entity) {
        VORN_WARN("[script-component] entity not found: {}", c.entity);
        return;
    }
    if (!sc::world_access_installed()) {
        VORN_ERROR("[script-component] no world access for deferred {}add of '{}' on '{}'", kind,
                   c.type, c.entity);
        return;
    }
    // Resolving an id is not proof of presence: in a run that defers its spawns, the entity id
    // exists before the entity is in the world, and the row could not be attached to it.
    if (!run.world.contains(*entity)) {
        VORN_WARN("[script-component] entity '{}' left ECS before deferred {}add of '{}'", c.entity,
                  kind, c.type);
        return;
    }
    register_deferred_instance(
        run, *entity, c.entity, c.type, c.instance_name, c.data,
        fmt::format("[script-component] failed to register {}instance '{}'", kind, c.type),
        fmt::format("[script-component] registered {}'{}' on entity '{}'", kind, c.type, c.entity));
    if (synced) {
        if (run.runtime) (void)run.runtime->component_schema_for(c.type);
        // The SyncEntity insert goes through the host's queue and the ordinary NativeInsert arm
        // instead of being written here.
        sc::queue_script_mutation(
            *run.host, sc::NativeInsert{c.entity, "SyncEntity", std::nullopt,
                                        vorn::reflect::JsonValue(nlohmann::json::object())});
    }
}

// Unlike drain_add, this does not consult the component registry, so an inline type needs no
// registration to get past the checks.
void drain_create(RouterRun& run, PassState& pass, const sc::ScriptComponentCreate& c) {
    if (pass.despawned.count(c.entity) || run.despawned.count(c.entity)) return;
    // fetch_add returns the value before the increment. The number is taken before the entity
    // checks, so a create that is dropped below leaves a gap in the sequence.
    const std::string name = c.instance_name
                                 ? *c.instance_name
                                 : fmt::format("__inline_{}", inline_counter.fetch_add(1));
    auto entity = resolve_entity_by_id(run, pass, c.entity);
    if (!entity) {
        VORN_WARN("[script-component] entity not found for create: {}", c.entity);
        return;
    }
    if (!run.world.contains(*entity)) {
        VORN_WARN("[script-component] entity '{}' left ECS before inline create of '{}'", c.entity,
                  name);
        return;
    }
    if (!sc::world_access_installed()) {
        VORN_ERROR("[script-component] no world access for inline create of '{}' on '{}'", name,
                   c.entity);
        return;
    }
    register_deferred_instance(
        run, *entity, c.entity, c.type, name, c.data,
        fmt::format("[script-component] failed to create inline '{}'", name),
        fmt::format("[script-component] created inline '{}' on entity '{}'", name, c.entity));
}

void drain_script_component_commands(RouterRun& run, PassState& pass) {
    // The list is moved out before the loop because a handler may defer further commands;
    // appending to the vector being iterated would invalidate the iteration.
    auto commands = std::move(pass.deferred_script_component_commands);
    pass.deferred_script_component_commands.clear();
    // Commands run in the order they were recorded, so an add followed by a remove of the same
    // component ends with it removed. A kind not listed below is passed over silently.
    for (auto& command : commands) {
        if (const auto* add = command.as<sc::ScriptComponentAdd>()) {
            drain_add(run, pass, *add, false);
        } else if (const auto* synced = command.as<sc::ScriptComponentAddSynced>()) {
            drain_add(run, pass, *synced, true);
        } else if (const auto* create = command.as<sc::ScriptComponentCreate>()) {
            drain_create(run, pass, *create);
        } else if (const auto* remove = command.as<sc::ScriptComponentRemove>()) {
            detail::apply_script_component_remove(run.world, *remove);
        } else if (const auto* enabled = command.as<sc::ScriptComponentSetEnabled>()) {
            detail::apply_script_component_set_enabled(run.world, *enabled);
        } else if (const auto* active = command.as<sc::ScriptComponentsSetActive>()) {
            // A world without a scripting runtime has no instances to switch, so the command is
            // skipped without an error.
            if (auto* context = detail::context_runtime_of(run.world)) {
                if (auto set = context->set_entity_active(active->entity, active->active); !set) {
                    VORN_ERROR("[script-component] set_active failed for '{}': {}", active->entity,
                               set.error());
                }
            }
        }
    }
}

}  // namespace

// The order of steps matters. Spawned and despawned ids are published first because the later
// steps resolve ids against them, and component commands come last so that they see the rows
// attached by the steps before. Transforms and field writes are merely queued here and land when
// deferred_world_commands is run.
void flush_pass(RouterRun& run, PassState& pass) {
    // Assignment, not insertion: an id spawned again in a later pass replaces the entity recorded
    // for it earlier in the run.
    for (auto& [id, entity] : pass.spawned_this_batch)
        run.spawned[id] = entity;
    for (const auto& id : pass.despawned)
        run.despawned.insert(id);
    flush_pending_transforms(run, pass);
    flush_field_writes(run, pass);
    despawn_cleanup(run, pass);
    flush_component_registers(run, pass);
    flush_pending_inserts(run, pass);
    drain_script_component_commands(run, pass);
}

void retry_script_components_inserts(RouterRun& run) {
    auto* sync = run.world.resource_mut<SyncInbox>();
    if (!sync || sync->retried_inserts.empty()) return;
    // Taking the list out is what limits each entry to a single retry: entries that fail again are
    // not put back.
    auto retried = std::move(sync->retried_inserts);
    sync->retried_inserts.clear();
    for (auto& entry : retried) {
        // The lookup goes straight to the world because no pass exists yet and the run has no
        // spawned or despawned ids to consider.
        auto entity = detail::live_entity_by_id(run.world, entry.entity_id);
        if (entity && sc::world_access_installed()) {
            for (auto& row : entry.instances)
                detail::attach_script_component_row(run.world, *entity, row.component_type,
                                                    row.instance_id, row.instance_name, row.data);
            VORN_DEBUG("[script-component] Deferred insert succeeded: '{}' ({} instances)",
                       entry.entity_id, entry.instances.size());
            continue;
        }
        VORN_WARN(
            "[script-component] dropping deferred ScriptComponents insert for '{}' ({} instances) "
            "— entity not in ECS "
            "after retry (stale/orphaned sync ComponentAdd; entity never spawned or already "
            "despawned)",
            entry.entity_id, entry.instances.size());
        // The entry is being given up, so its script instances are released just as in the last
        // branch of flush_pending_inserts.
        for (const auto& row : entry.instances) {
            if (!run.runtime || !run.runtime->release_instance(row.instance_id)) {
                VORN_WARN(
                    "[script-component] no local env to roll back for '{}' (type='{}', entity "
                    "'{}')",
                    row.instance_id, row.component_type, entry.entity_id);
            }
        }
    }
}

}  // namespace vorn::engine::router
