/*
 * Implements a fake script runtime and the fixture that places it in a world. The fake keeps live
 * instances in a map and writes most other requests down as short strings, so a test can compare
 * what was asked and in which order. SetUp clears state kept outside the world, inserts the
 * resources and starts capturing log lines; TearDown stops the capture and restores the mode.
 * Between them, queue() hands commands to the runtime's host and frame() lets the router apply
 * them.
 */
#include "mutation_fixture.hpp"

#include <thread>
#include <vorn_scripting/commands/entity.hpp>

namespace vorn::engine::testing {

FakeComponentRuntime::FakeComponentRuntime() = default;
FakeComponentRuntime::~FakeComponentRuntime() = default;

// True even while world_context() returns null, which it does until a test sets `context`.
bool FakeComponentRuntime::has_context() const {
    return true;
}
sc::WorldScriptingContext* FakeComponentRuntime::world_context() {
    return context;
}
bool FakeComponentRuntime::destroy_observed() const {
    return observe_destroy;
}

Result<sc::InstanceCreated> FakeComponentRuntime::create_instance(
    const sc::InstanceRequest& request) {
    // Failing before anything is recorded leaves the counter, `instances` and `created` as they
    // were.
    if (fail_create) return Error{"boom"};
    // A requested id is used as it stands and does not advance the counter; otherwise the ids run
    // "sc_fake_1", "sc_fake_2" and so on.
    std::string id =
        request.instance_id ? *request.instance_id : "sc_fake_" + std::to_string(++counter);
    // A repeated id replaces the earlier request in the map, while `created` still gains a second
    // entry.
    instances[id] = request;
    created.push_back(request.entity_id + ":" + request.type);
    sc::InstanceCreated out{id, {}};
    // The hook runs once the instance is recorded, so it can already look it up. Its commands are
    // returned to the caller, not applied here.
    if (awake) out.awake_mutations = awake(request);
    return out;
}

Result<void> FakeComponentRuntime::release_instance(std::string_view instance_id) {
    // Noted before the lookup, so a release of an unknown instance is recorded as well as answered
    // with an error.
    released.emplace_back(instance_id);
    if (!instances.erase(std::string(instance_id)))
        return Error{"Component instance '" + std::string(instance_id) + "' not found"};
    return {};
}

Result<void> FakeComponentRuntime::set_instance_enabled(std::string_view instance_id,
                                                        bool enabled) {
    // Unlike a release, a change to an unknown instance leaves no record.
    if (!instances.count(std::string(instance_id))) return Error{"not found"};
    enabled_changes.push_back(std::string(instance_id) + (enabled ? ":on" : ":off"));
    return {};
}

std::optional<std::string> FakeComponentRuntime::find_component_instance_id(
    std::string_view entity, std::string_view type, std::optional<std::string_view>) {
    // The map is ordered by id as text, so with several matches "sc_fake_10" wins over
    // "sc_fake_2". The third argument plays no part in the search.
    for (const auto& [id, request] : instances)
        if (request.entity_id == entity && request.type == type) return id;
    return std::nullopt;
}

void FakeComponentRuntime::raise_lifecycle_event(std::string_view event,
                                                 std::string_view entity_id) {
    events.push_back(std::string(event) + ":" + std::string(entity_id));
}

// `despawned` keeps the full history for the test, while `outgoing` is emptied by
// take_outgoing_despawns().
void FakeComponentRuntime::note_entity_despawned(std::string_view id) {
    despawned.emplace_back(id);
    outgoing.emplace_back(id);
}

std::vector<std::string> FakeComponentRuntime::take_outgoing_despawns() {
    // The exchange leaves an empty list behind, so each noted despawn is handed out once.
    return std::exchange(outgoing, {});
}

void FakeComponentRuntime::dispatch_component_on_error(std::string_view key,
                                                       std::string_view message,
                                                       std::string_view reference,
                                                       std::string_view origin) {
    on_errors.push_back(std::string(key) + "|" + std::string(message) + "|" +
                        std::string(reference) + "|" + std::string(origin));
}

Result<void> FakeComponentRuntime::call_instance_function(
    std::string_view instance_id, std::string_view function,
    const std::vector<vorn::reflect::JsonValue>&) {
    // The instance is checked first, so "explode" on an unknown id reports the missing instance.
    // Neither failure is added to `calls`.
    if (!instances.count(std::string(instance_id))) return Error{"instance not found"};
    if (function == "explode") return Error{"attempt to call a nil value"};
    calls.push_back(std::string(instance_id) + "." + std::string(function));
    return {};
}

void FakeComponentRuntime::dispatch_network_event(
    std::string_view name, double number, const std::vector<vorn::reflect::JsonValue>& arguments) {
    // The number is cut to an integer and only the argument count is kept: "hit" with 3.7 and two
    // arguments becomes "event:hit:3:2".
    calls.push_back("event:" + std::string(name) + ":" + std::to_string(static_cast<int>(number)) +
                    ":" + std::to_string(arguments.size()));
}

bool FakeComponentRuntime::dispatch_remote_event(std::string_view instance_id,
                                                 std::string_view event,
                                                 const vorn::reflect::JsonValue&) {
    if (!instances.count(std::string(instance_id))) return false;
    calls.push_back("remote:" + std::string(instance_id) + ":" + std::string(event));
    return true;
}

sc::CapturedExec FakeComponentRuntime::exec_captured(
    std::string_view source, const std::vector<vorn::reflect::JsonValue>& arguments) {
    // Overwritten by each run, so a test sees the last source and arguments only.
    executed_source = std::string(source);
    executed_arguments = arguments;
    return {};
}

void FakeComponentRuntime::resolve_promise(std::string_view id,
                                           const vorn::reflect::JsonValue& value) {
    // Resolved and rejected promises share one list, which keeps their relative order: '='
    // precedes a JSON value and '!' precedes an error, as in "p1!boom".
    promises.push_back(std::string(id) + "=" + value.get().dump());
}

void FakeComponentRuntime::reject_promise(std::string_view id, std::string_view error) {
    promises.push_back(std::string(id) + "!" + std::string(error));
}

MutationTest::MutationTest() = default;
MutationTest::~MutationTest() = default;

void MutationTest::SetUp() {
    // These calls reach state that is not part of `world`, so a new fixture alone would not reset
    // it.
    sc::reset_router_exchange();
    sc::lock_table().clear();
    sc::set_current_engine_mode("play");
    world.insert_resource(EntityIdIndex{});
    world.insert_resource(PhysicsWorld{});
    world.insert_resource(SceneLayers{std::string("root-layer")});
    world.insert_resource(sc::ComponentRegistry{});
    runtime = std::make_shared<FakeComponentRuntime>();
    // The world and the fixture share ownership, so a test can read from `runtime` what the
    // appliers asked of it.
    world.insert_resource(sc::ScriptingResource{runtime});
    // Client and pump threads log too, unsynchronised with the test body that reads `logs`, and
    // may still hold the listener after the fixture is gone: keep the test thread's lines only,
    // checking the thread before touching the fixture.
    vorn::log::set_log_listener([this, owner = std::this_thread::get_id()](
                                    const vorn::log::LogEntry& entry) {
        if (std::this_thread::get_id() == owner) logs.push_back(entry.message);
    });
}

void MutationTest::TearDown() {
    vorn::log::set_log_listener(nullptr);
    sc::set_current_engine_mode("edit");
    // The writes are taken and discarded so that they do not carry over into the next test.
    sc::take_edit_mode_writes();
}

void MutationTest::queue(sc::ScriptMutationCommand command) {
    sc::queue_script_mutation(host(), std::move(command));
}

void MutationTest::frame() {
    process_script_mutations_router(world);
}

std::optional<ecs::Entity> MutationTest::entity(const std::string& id) {
    return find_entity_by_id(world, id);
}

// The entity must carry a Name, because the pointer is used unchecked.
std::string MutationTest::name_of(ecs::Entity e) {
    return world.get<components::identity::Name>(e)->name;
}

// Empty means there is no parent; a parent that exists must carry an EntityId.
std::optional<std::string> MutationTest::parent_id(ecs::Entity e) {
    auto parent = world.parent_of(e);
    if (!parent) return std::nullopt;
    return world.get<components::identity::EntityId>(*parent)->id;
}

// Counts lines, not occurrences: a line holding the text twice counts once, and an empty text
// matches every line.
std::size_t MutationTest::count_logs(const std::string& part) const {
    return std::count_if(logs.begin(), logs.end(),
                         [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

void MutationTest::register_type(const std::string& name) {
    world.resource_mut<sc::ComponentRegistry>()->register_type(name, "return {}");
}

sc::EntitySpawn MutationTest::spawn(std::string id, std::string name,
                                    std::optional<std::string> parent) {
    sc::EntitySpawn s;
    s.id = id;
    // An omitted name falls back to the id, so spawn("a") gives an entity named "a".
    s.name = name.empty() ? id : name;
    s.parent = std::move(parent);
    return s;
}

}  // namespace vorn::engine::testing
