#include "vorn_engine/world_views.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include <ecs/hierarchy.hpp>
#include <ecs/system.hpp>
#include <ecs/transform.hpp>
#include <nlohmann/json.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_reflect/json.hpp>
#include <vorn_reflect/value.hpp>

#include "vorn_components/hierarchy.hpp"
#include "vorn_components/identity.hpp"
#include "vorn_components/scripting.hpp"
#include "vorn_components/sync.hpp"
#include "vorn_engine/async_runtime.hpp"
#include "vorn_profiling/profiler_capture.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/task_scheduler_snapshots.hpp"

namespace vorn::engine {
namespace {

using nlohmann::json;
namespace identity = components::identity;
namespace scripting_c = components::scripting;

json number_or_null(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

json text_or_null(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

bool terminal_status(const std::string& status) {
    return status == "finished" || status == "failed" || status == "cancelled";
}

// The eighteen-key task object of the task views; keys in byte order.
std::string task_object(const scripting::TaskSnapshot& task) {
    json tool_results = json::array();
    for (const auto& text : task.tool_results) {
        json value = json::parse(text, nullptr, false);
        tool_results.push_back(value.is_discarded() ? json(text) : std::move(value));
    }
    json out = json::object();  // nlohmann's object keeps its keys sorted
    out["cancelled"] = task.cancelled;
    out["currently_running"] = task.running;
    out["deferred"] = task.deferred;
    out["duration_ms"] = number_or_null(task.duration_ms);
    out["error"] = text_or_null(task.error);
    out["finished"] = task.finished;
    out["finished_at"] = number_or_null(task.ended_at);
    out["handle"] = task.handle;
    out["label"] = text_or_null(task.name);
    out["output"] = task.log_lines;
    out["result_full"] = text_or_null(task.result_json);
    out["result_preview"] = text_or_null(task.result_summary);
    out["source_name"] = text_or_null(task.origin);
    out["started_at"] = number_or_null(task.started_at);
    out["status"] = task.status;
    out["tool_results"] = std::move(tool_results);
    out["waiting_on_promise"] = task.suspended;
    out["waiting_on_time"] = task.waiting;
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string render_log_line(const scripting::ScriptLogRecord& record) {
    char time[64];
    std::snprintf(time, sizeof time, "%.3f", record.time);
    std::string line = "[" + std::string(time) + "] [" + record.level + "]";
    if (record.component || record.entity) {
        line += " [" + record.component.value_or("");
        if (record.entity) line += "@" + *record.entity;
        line += "]";
    }
    return line + " " + record.message + "\n";
}

inline constexpr std::size_t kScriptLogViewEntries = 200;

// The task registry is republished when asked: at once on the scripts' own thread, else at
// the scheduler's next pump, the registry as last published serving until then.
void refresh_task_registry() {
    scripting::request_full_snapshot_rebuild();
    scripting::publish_task_snapshots();
}

std::string fields_text(vorn::reflect::ConstRef value) {
    return vorn::reflect::reflect_to_json(value).dump(-1, ' ', false,
                                                      json::error_handler_t::replace);
}

// A copy of the component taken at publication, serialised when a reader first asks: the
// copy costs a fraction of the text, and most projected documents are never read.
class ComponentFields final : public vfs::FieldsDocument::Source {
  public:
    explicit ComponentFields(vorn::reflect::Value value) : value_(std::move(value)) {}
    std::optional<std::string> make() override {
        std::string text = fields_text(value_.ref());
        value_.reset();
        return text;
    }

  private:
    vorn::reflect::Value value_;
};

// The component's fields document. Read through a constant view: the registry's component_on
// hands out a writable one, which marks the component changed, so that every publication would
// count as a change of everything it documents, for the next publication and for every
// change-driven system of the world.
vfs::FieldsDocument component_document(ecs::World& world,
                                       const vorn::reflect::Registration* registration,
                                       ecs::Entity e, ecs::ComponentId id) {
    vorn::reflect::ConstRef value;
    if (const void* stored = registration != nullptr ? world.get_by_id(e, id) : nullptr)
        value = registration->view(stored);
    if (value.valid()) {
        if (auto copy = vorn::reflect::Value::copy_of(value))
            return vfs::FieldsDocument(std::make_shared<ComponentFields>(std::move(copy)));
    }
    // Nothing to copy (no value, or a type without a copy): the text now.
    return vfs::FieldsDocument(fields_text(value));
}

// A script instance's initial data, serialised when a reader first asks; none without data.
class InitDataFields final : public vfs::FieldsDocument::Source {
  public:
    explicit InitDataFields(const json& data) : data_(data) {}
    std::optional<std::string> make() override {
        std::string text = data_.dump(-1, ' ', false, json::error_handler_t::replace);
        data_ = nullptr;
        return text;
    }

  private:
    json data_;
};

vfs::FieldsDocument init_data_document(const scripting_c::ScriptComponentEntry& instance) {
    if (!instance.init_data || instance.init_data->is_null()) return {};
    return vfs::FieldsDocument(std::make_shared<InitDataFields>(instance.init_data->get()));
}

}  // namespace

vfs::ResolverProviders engine_resolver_providers() {
    vfs::ResolverProviders p;
    auto profiler = profiler_capture_store();
    p.profiler = [profiler](std::string_view label) -> std::optional<vfs::Bytes> {
        auto text = profiler->capture_json(std::string(label));
        if (!text) return std::nullopt;
        return fs::to_bytes(*text);
    };
    p.profiler_list = [profiler] { return profiler->list_labels(); };
    p.script_log = []() -> std::optional<vfs::Bytes> {
        const auto records = scripting::process_script_log();
        if (records.empty()) return std::nullopt;
        const std::size_t skip =
            records.size() > kScriptLogViewEntries ? records.size() - kScriptLogViewEntries : 0;
        std::string text;
        for (std::size_t i = skip; i < records.size(); ++i)
            text += render_log_line(records[i]);
        return fs::to_bytes(text);
    };
    p.live_task = [](std::int32_t handle) -> std::optional<std::string> {
        refresh_task_registry();
        const auto registry = scripting::task_registry();
        const auto found = registry.find(handle);
        if (found == registry.end() || terminal_status(found->second.status)) return std::nullopt;
        return task_object(found->second);
    };
    p.live_task_list = [] {
        refresh_task_registry();
        std::vector<std::string> out;
        for (const auto& [handle, task] : scripting::task_registry()) {
            if (!terminal_status(task.status)) out.push_back(std::to_string(handle));
        }
        return out;
    };
    p.finished_task = [](std::int32_t handle) -> std::optional<std::string> {
        for (const auto& task : scripting::recently_finished_tasks()) {
            if (task.handle == handle) return task_object(task);
        }
        return std::nullopt;
    };
    p.finished_task_list = [] {
        std::vector<std::string> out;
        for (const auto& task : scripting::recently_finished_tasks())
            out.push_back(std::to_string(task.handle));
        return out;
    };
    return p;
}

std::shared_ptr<vfs::SceneFileSystem> make_world_file_system(
    std::shared_ptr<vfs::SceneVfs> vfs, std::shared_ptr<AsyncRuntimeHandle> runtime) {
    fs::Spawner spawner;
    if (runtime)
        spawner = [runtime](std::function<void()> task) { runtime->spawn(std::move(task)); };
    return std::make_shared<vfs::SceneFileSystem>(std::move(vfs), std::move(spawner));
}

// ---- The entity projection ----

// What the publisher remembers between publications.
struct WorldViewPublisher::Tracking {
    struct Document {
        std::uint32_t component = 0;
        ecs::ComponentTicks ticks;
        vfs::FieldsDocument json;
    };
    // One projected entity: which generation of its slot it is, and its documents' texts.
    // The script instances' documents follow the ScriptComponents value as a whole, one per
    // instance in its order, and are made again only when that component changed.
    struct Projected {
        bool present = false;
        std::uint32_t generation = 0;
        std::vector<Document> documents;
        std::optional<ecs::ComponentTicks> scripts_ticks;
        std::vector<vfs::FieldsDocument> script_documents;
    };
    // A slot marked for the coming publication, and the one of its marked entities still alive.
    struct Mark {
        std::uint64_t publication = 0;
        ecs::Entity alive = ecs::Entity::null();
    };

    // The tick up to which writes are reflected in the projection; none before the first one.
    std::optional<ecs::Tick> seen_tick;
    // The registry's names as last seen; any change to them projects the whole world again.
    std::unordered_map<std::string, ecs::ComponentId> registry_ids;
    std::unordered_map<std::uint32_t, std::string> names_by_id;
    // Component types whose writes and removals can change what an entity projects to, with a
    // reader of each one's removals. Rebuilt when the world registers more types.
    std::size_t watched_component_count = 0;
    std::vector<ecs::ComponentId> watched;
    std::vector<ecs::detail::RemovalReader> removal_readers;  // removals from entities that stay
    std::optional<ecs::detail::RemovalReader> despawn_reader;  // and every despawned entity, once
    std::optional<ecs::ComponentId> entity_id_component;
    std::optional<ecs::ComponentId> scripts_component;
    // By entity index: the slots projected at the last publication. Entity indices are dense
    // slots the world reuses, so flat tables by index stay as large as the world has been.
    std::vector<Projected> projected;
    // By entity index: the slots found changed for the current publication, marked once each
    // however many of its components changed; `marked` lists them in the order found.
    std::vector<Mark> marks;
    std::vector<std::uint32_t> marked;
    std::uint64_t publication = 0;
    Counts counts;
    // By component: the bytes of the last plain value serialised and its document. Entities
    // spawned together mostly carry identical plain components (transforms at the origin, marker
    // components), and equal bytes of a trivially copyable value give the same document.
    struct PlainDocument {
        std::string bytes;
        vfs::FieldsDocument json;
    };
    std::unordered_map<std::uint32_t, PlainDocument> plain_documents;
    // By component: its reflected registration, found by name once rather than for every
    // document. The registry's entries stay where they are; one that has gained types or names
    // (or another registry) may resolve a name differently, and the memo then starts over.
    std::unordered_map<std::uint32_t, const vorn::reflect::Registration*> registrations;
    const vorn::reflect::ReflectRegistry* registrations_of = nullptr;
    std::size_t registrations_types = 0, registrations_names = 0;

    const vorn::reflect::Registration* registration_of(
        const vorn::reflect::ReflectRegistry& registry, ecs::ComponentId cid,
        const std::string& name) {
        if (registrations_of != &registry || registrations_types != registry.type_registry.size() ||
            registrations_names != registry.type_ids.size()) {
            registrations.clear();
            registrations_of = &registry;
            registrations_types = registry.type_registry.size();
            registrations_names = registry.type_ids.size();
        }
        auto [memo, fresh] = registrations.try_emplace(cid.value, nullptr);
        if (fresh) {
            const auto* type = registry.type_registry_id_by_name(name);
            memo->second = type != nullptr ? registry.type_registry.get(*type) : nullptr;
        }
        return memo->second;
    }

    void learn_registry(const vorn::reflect::ReflectRegistry& registry) {
        plain_documents.clear();
        registrations.clear();
        registry_ids = registry.component_ids;
        names_by_id.clear();
        for (const auto& [name, id] : registry.component_ids)
            names_by_id.emplace(id.value, name);
    }

    template <class T>
    void watch(ecs::World& world, std::vector<ecs::ComponentId>& ids) {
        if (auto id = world.component_id<T>()) ids.push_back(*id);
    }

    void watch_components(ecs::World& world) {
        std::vector<ecs::ComponentId> ids;
        for (const auto& [id, name] : names_by_id)
            ids.push_back(ecs::ComponentId{id});
        watch<identity::EntityId>(world, ids);
        watch<identity::Name>(world, ids);
        watch<identity::SceneOwner>(world, ids);
        watch<ecs::Transform>(world, ids);
        watch<components::sync::SyncEntity>(world, ids);
        watch<components::hierarchy::Hidden>(world, ids);
        watch<scripting_c::ScriptComponents>(world, ids);
        ids.push_back(world.child_of_id());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        std::erase_if(ids, [&](ecs::ComponentId id) { return world.storage(id) == nullptr; });
        if (ids != watched) {
            removal_readers.clear();
            for (ecs::ComponentId id : ids)
                removal_readers.emplace_back(world.detach_log(id), world.next_reader_id());
            watched = std::move(ids);
        }
        if (!despawn_reader) despawn_reader.emplace(world.despawn_log(), world.next_reader_id());
        entity_id_component = world.component_id<identity::EntityId>();
        scripts_component = world.component_id<scripting_c::ScriptComponents>();
        watched_component_count = world.component_count();
    }

    // Marks the slot of an entity changed since the previous publication; a slot is listed once.
    void mark(const ecs::World& world, ecs::Entity e) {
        if (e.index >= marks.size()) marks.resize(std::size_t{e.index} + 1);
        Mark& m = marks[e.index];
        if (m.publication != publication) {
            m = Mark{publication, ecs::Entity::null()};
            marked.push_back(e.index);
        }
        if (world.contains(e)) m.alive = e;
    }

    // Takes the reader past the removal notices since its previous read, marking their entities
    // when a world is given (and listing them in `into` as well when that is given).
    void drain(const ecs::World* world, ecs::detail::RemovalReader& reader,
               std::vector<ecs::Entity>* into = nullptr) {
        ecs::detail::RemovalLog& log = *reader.log;
        std::uint64_t& cursor = log.cursors[reader.reader];
        if (world != nullptr) {
            // Read once: marking changes neither the log nor the projection, and a frame that
            // despawned many entities brings each of them here once per component it had.
            const Projected* shown = projected.data();
            const std::size_t shown_count = projected.size();
            const ecs::Entity* const end = log.entries.data() + log.entries.size();
            for (const ecs::Entity* it =
                     log.entries.data() + static_cast<std::ptrdiff_t>(cursor - log.base);
                 it != end; ++it) {
                const ecs::Entity e = *it;
                // An entity that came and went since the last publication, in a slot that
                // publication did not show, changes nothing: the frame's work then follows
                // what survived, not what a script made and dropped in one run. A live entity
                // now in that slot is marked by its own additions.
                if ((e.index >= shown_count || !shown[e.index].present) && !world->contains(e))
                    continue;
                mark(*world, e);
                if (into != nullptr) into->push_back(e);
            }
        }
        cursor = log.end();
        log.purge();
    }

    // A component's document, from the last one of equal bytes when the value is plain.
    vfs::FieldsDocument document_of(ecs::World& world,
                                    const vorn::reflect::ReflectRegistry& registry, ecs::Entity e,
                                    ecs::ComponentId cid, const std::string& name) {
        constexpr std::size_t kPlainLimit = 256;
        const ecs::ComponentInfo& info = world.component_info(cid);
        const void* stored = info.trivially_relocatable && info.size <= kPlainLimit
                                 ? world.get_by_id(e, cid)
                                 : nullptr;
        if (stored == nullptr)
            return component_document(world, registration_of(registry, cid, name), e, cid);
        const std::string_view bytes(static_cast<const char*>(stored), info.size);
        auto [memo, fresh] = plain_documents.try_emplace(cid.value);
        if (fresh || memo->second.bytes != bytes) {
            memo->second.bytes.assign(bytes);
            memo->second.json =
                component_document(world, registration_of(registry, cid, name), e, cid);
        }
        return memo->second.json;
    }

    // The projection of one entity that carries an id, reusing the documents of components
    // that did not change since they were serialised.
    vfs::ProjectedEntity project_entity(ecs::World& world,
                                        const vorn::reflect::ReflectRegistry& registry,
                                        ecs::Entity e, const std::string& id, Projected& kept) {
        vfs::ProjectedEntity p;
        p.id = id;
        p.order = e.index;
        if (const auto* name = world.get<identity::Name>(e)) p.name = name->name;
        if (p.name.empty()) p.name = p.id;
        if (auto parent = world.parent_of(e)) {
            if (const auto* parent_id = world.get<identity::EntityId>(*parent))
                p.parent = parent_id->id;
        }
        if (const auto* t = world.get<ecs::Transform>(e)) {
            p.position = std::array<float, 3>{t->translation.x, t->translation.y, t->translation.z};
            p.rotation =
                std::array<float, 4>{t->rotation.x, t->rotation.y, t->rotation.z, t->rotation.w};
            p.scale = std::array<float, 3>{t->scale.x, t->scale.y, t->scale.z};
        }
        if (const auto* sync = world.get<components::sync::SyncEntity>(e)) {
            p.sync_id = sync->sync_id;
            p.owner = sync->owner;
        }
        if (const auto* owner = world.get<identity::SceneOwner>(e)) p.scene = owner->scene;
        p.hidden = world.has<components::hierarchy::Hidden>(e);

        ++counts.entities;
        const std::vector<ecs::ComponentId> component_ids = world.entity_components(e);
        std::vector<Document> documents;
        documents.reserve(component_ids.size());
        const auto* scripts = world.get<scripting_c::ScriptComponents>(e);
        const std::size_t script_count = scripts != nullptr ? scripts->instances.size() : 0;
        p.components.reserve(component_ids.size() + script_count);
        p.component_records.reserve(component_ids.size() + script_count);
        for (ecs::ComponentId cid : component_ids) {
            const auto name = names_by_id.find(cid.value);
            if (name == names_by_id.end()) continue;
            p.components.push_back(name->second);
            if (p.find_component(name->second) != nullptr) continue;
            vfs::ProjectedComponent& record = p.component_records.emplace_back();
            record.type = name->second;
            const auto ticks = world.component_ticks(e, cid).value_or(ecs::ComponentTicks{});
            Document doc;
            const auto cached =
                std::find_if(kept.documents.begin(), kept.documents.end(),
                             [&](const Document& d) { return d.component == cid.value; });
            if (cached != kept.documents.end() && cached->ticks.added == ticks.added &&
                cached->ticks.changed == ticks.changed) {
                doc = std::move(*cached);
            } else {
                doc.component = cid.value;
                doc.ticks = ticks;
                doc.json = document_of(world, registry, e, cid, name->second);
                ++counts.documents;
            }
            record.first_fields_json = doc.json;
            documents.push_back(std::move(doc));
        }
        kept.documents = std::move(documents);
        kept.generation = e.generation;
        if (scripts != nullptr) {
            const auto ticks = scripts_component ? world.component_ticks(e, *scripts_component)
                                                 : std::optional<ecs::ComponentTicks>();
            const bool reuse = ticks && kept.scripts_ticks &&
                               kept.scripts_ticks->added == ticks->added &&
                               kept.scripts_ticks->changed == ticks->changed &&
                               kept.script_documents.size() == scripts->instances.size();
            if (!reuse) {
                kept.script_documents.clear();
                kept.script_documents.reserve(scripts->instances.size());
                for (const auto& instance : scripts->instances)
                    kept.script_documents.push_back(init_data_document(instance));
                kept.scripts_ticks = ticks;
            }
            for (std::size_t i = 0; i < scripts->instances.size(); ++i) {
                const auto& instance = scripts->instances[i];
                if (p.find_component(instance.type_name) != nullptr) continue;
                p.components.push_back(instance.type_name);
                vfs::ProjectedComponent& record = p.component_records.emplace_back();
                record.instance_id = instance.instance_id;
                record.type = instance.type_name;
                record.name = instance.instance_name;
                record.enabled = instance.enabled;
                record.first_fields_json = kept.script_documents[i];
            }
        } else {
            kept.scripts_ticks.reset();
            kept.script_documents.clear();
        }
        return p;
    }

    // Every entity that carries an id, in the world's entity order; later publications start
    // from this one.
    std::vector<vfs::ProjectedEntity> project_all(ecs::World& world,
                                                  const vorn::reflect::ReflectRegistry& registry) {
        learn_registry(registry);
        watch_components(world);
        for (auto& reader : removal_readers)
            drain(nullptr, reader);
        drain(nullptr, *despawn_reader);

        std::vector<Projected> kept_now;
        std::vector<vfs::ProjectedEntity> out;
        world.for_each_entity([&](ecs::Entity e) {
            const auto* id = world.get<identity::EntityId>(e);
            if (!id || id->id.empty()) return;
            Projected kept;
            if (e.index < projected.size() && projected[e.index].present &&
                projected[e.index].generation == e.generation)
                kept = std::move(projected[e.index]);
            out.push_back(project_entity(world, registry, e, id->id, kept));
            if (e.index >= kept_now.size()) kept_now.resize(std::size_t{e.index} + 1);
            kept.present = true;
            kept_now[e.index] = std::move(kept);
        });
        projected = std::move(kept_now);
        // Writes after this publication carry a later tick than any it saw, even when no system
        // runs in between.
        world.increment_change_tick();
        seen_tick = world.change_tick();
        return out;
    }

    // Marks every slot whose projection may differ from the published one; `marked` lists them.
    void mark_dirty(ecs::World& world) {
        ++publication;
        marked.clear();
        std::vector<ecs::Entity> renamed;  // their children's parent id may have changed
        const ecs::Tick last = *seen_tick;
        const ecs::Tick now = world.change_tick() + 1;
        for (std::size_t w = 0; w < watched.size(); ++w) {
            const ecs::detail::ComponentStorage* storage = world.storage(watched[w]);
            const bool names = watched[w] == entity_id_component;
            // A storage's newest tick covers its additions too.
            const bool touched =
                storage->size() > 0 && ecs::is_newer_than(storage->newest_changed(), last, now);
            for (std::uint32_t i = 0, n = touched ? storage->size() : 0; i < n; ++i) {
                if (ecs::is_newer_than(storage->changed_at(i), last, now) ||
                    ecs::is_newer_than(storage->added_at(i), last, now)) {
                    mark(world, storage->entity_at(i));
                    if (names) renamed.push_back(storage->entity_at(i));
                }
            }
            drain(&world, removal_readers[w], names ? &renamed : nullptr);
        }
        // A despawned entity's children went with it: none of them needs its parent's id.
        if (despawn_reader) drain(&world, *despawn_reader);
        for (ecs::Entity e : renamed) {
            if (const auto* children = world.contains(e) ? world.children_of(e) : nullptr)
                for (ecs::Entity child : *children)
                    mark(world, child);
        }
    }
};

WorldViewPublisher::WorldViewPublisher(std::shared_ptr<vfs::SceneVfs> vfs)
    : vfs_(std::move(vfs)), tracking_(std::make_unique<Tracking>()) {
    vfs_->set_entity_locator(vfs::projection_entity_locator(vfs_->resolver().projection()));
}

WorldViewPublisher::~WorldViewPublisher() = default;

WorldViewPublisher::Counts WorldViewPublisher::counts() const {
    return tracking_->counts;
}

std::vector<vfs::ProjectedEntity> WorldViewPublisher::project(
    ecs::World& world, const vorn::reflect::ReflectRegistry& registry) {
    auto out = tracking_->project_all(world, registry);
    // The VFS does not hold what this call returned: the next publication sets it whole.
    tracking_->seen_tick.reset();
    return out;
}

void WorldViewPublisher::publish(ecs::World& world,
                                 const vorn::reflect::ReflectRegistry& registry) {
    Tracking& t = *tracking_;
    if (!t.seen_tick || t.registry_ids != registry.component_ids) {
        vfs_->resolver().set_entities(t.project_all(world, registry));
        return;
    }
    t.mark_dirty(world);
    std::vector<vfs::ProjectedEntity> changed;
    std::vector<std::uint64_t> removed;
    // In slot order, which is the world's entity order the projection keeps.
    std::sort(t.marked.begin(), t.marked.end());
    changed.reserve(t.marked.size());
    for (const std::uint32_t index : t.marked) {
        const ecs::Entity alive = t.marks[index].alive;
        const auto* id = alive.is_null() ? nullptr : world.get<identity::EntityId>(alive);
        const bool known = index < t.projected.size() && t.projected[index].present;
        if (!id || id->id.empty()) {
            if (known) {
                removed.push_back(index);
                t.projected[index] = Tracking::Projected{};
            }
            continue;
        }
        if (index >= t.projected.size()) t.projected.resize(std::size_t{index} + 1);
        Tracking::Projected& kept = t.projected[index];
        if (!kept.present || kept.generation != alive.generation) kept.documents.clear();
        kept.present = true;
        changed.push_back(t.project_entity(world, registry, alive, id->id, kept));
    }
    if (world.component_count() != t.watched_component_count) t.watch_components(world);
    world.increment_change_tick();
    t.seen_tick = world.change_tick();
    if (!changed.empty() || !removed.empty())
        vfs_->resolver().update_entities(std::move(changed), std::move(removed));
}

}  // namespace vorn::engine
