#pragma once
// The world: entities, their components, typed resources, the hierarchy, observers and
// the error hook. Everything here runs on the thread that owns the world; systems that
// run through schedules get the same world.

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/detail/storage.hpp"
#include "ecs/detail/world_types.hpp"
#include "ecs/entity.hpp"
#include "ecs/hierarchy.hpp"
#include "ecs/result.hpp"
#include "ecs/type_key.hpp"

namespace ecs {

class Commands;
class World;

// One value for World::spawn_with: the component's id and the value to move from.
struct ComponentValue {
    ComponentId id;
    void* value;
};
class CommandQueue;
template <class... Terms>
class Query;

// ---------------------------------------------------------------------------------
// Error hook: every failed system, run condition, command and observer ends up here.
enum class ErrorKind { System, RunCondition, Command, Observer };

// "system", "run condition", "command", "observer".
std::string_view error_kind_name(ErrorKind kind);

struct ErrorContext {
    ErrorKind kind;
    std::string_view name;  // the system, condition, command or observer that failed
};

using ErrorHandler = std::function<void(const Error& error, const ErrorContext& context)>;

// ---------------------------------------------------------------------------------
class World {
  public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- Entities -----------------------------------------------------------------
    Entity spawn();
    // Only a hierarchy link can fail here (ChildOf naming a missing parent, or Children):
    // the entity then exists without it. Use set_parent to learn why a link fails.
    template <class... C>
    Entity spawn(C&&... components);
    // Places a new entity with all the given values in one step: each storage takes its value
    // once and the entity's list of components is written once, instead of one insert per
    // component. The values are moved from; a later value of the same type replaces an
    // earlier one. Ids of no registered type and Children are skipped, as insert refuses
    // them; a ChildOf links as insert links it, after the other values.
    Entity spawn_with(std::span<const ComponentValue> values);
    // An id for an entity that will exist from the next command flush on (or from
    // spawn_reserved). Commands use it to hand out ids before they are applied.
    Entity reserve_entity();
    Status spawn_reserved(Entity entity);
    bool contains(Entity entity) const {
        return entity.index < slots_.size() &&
               slots_[entity.index].generation == entity.generation &&
               slots_[entity.index].state == SlotState::Alive;
    }
    size_t entity_count() const { return alive_count_; }
    // Despawns the entity and its whole subtree; each lost component leaves a removal
    // notice. Fails when the entity does not exist.
    Status despawn(Entity entity);
    template <class F>
    void for_each_entity(F&& f) const;

    // ---- Components ---------------------------------------------------------------
    template <class T>
    ComponentId register_component(std::string name = {});
    // The type's id, registering it under its own name on first use.
    template <class T>
    [[gnu::always_inline]] inline ComponentId known_component();
    ComponentId register_component(ComponentInfo info);  // type already registered: its id
    template <class T>
    [[gnu::always_inline]] std::optional<ComponentId> component_id() const {
        const uint32_t id = component_index(detail::type_index<T>());
        if (id == UINT32_MAX) return std::nullopt;
        return ComponentId{id};
    }
    // Forced inline, as are the component and resource lookups further down: each is a few
    // loads, made from many places, and as a call it cost more than its body.
    [[gnu::always_inline]] std::optional<ComponentId> component_id(TypeKey type) const {
        const uint32_t id = component_index(type.index());
        if (id == UINT32_MAX) return std::nullopt;
        return ComponentId{id};
    }
    const ComponentInfo& component_info(ComponentId id) const;
    size_t component_count() const { return infos_.size(); }

    // Insert replaces a value of the same type. Fails, dropping the value, when the
    // entity does not exist or the hierarchy would break.
    template <class T>
    Status insert(Entity entity, T value);
    template <class T>
    bool remove(Entity entity);  // false when the entity did not have it
    template <class T>
    std::optional<T> take(Entity entity);
    template <class T>
    bool has(Entity entity) const;
    template <class T>
    const T* get(Entity entity) const;
    template <class T>
    T* get_mut(Entity entity);  // marks the component changed

    // Type-erased forms for callers that only know the id (reflection, scripts).
    Status insert_by_id(Entity entity, ComponentId id, void* value);  // moves from value
    bool remove_by_id(Entity entity, ComponentId id);
    bool has_by_id(Entity entity, ComponentId id) const {
        const detail::ComponentStorage* s = storage(id);
        return s && s->contains(entity);
    }
    [[gnu::always_inline]] const void* get_by_id(Entity entity, ComponentId id) const {
        const detail::ComponentStorage* s = storage(id);
        if (!s) return nullptr;
        const uint32_t dense = s->index_of(entity.index);
        if (dense == detail::ComponentStorage::npos || s->entity_at(dense) != entity)
            return nullptr;
        return s->value_at(dense);
    }
    void* get_mut_by_id(Entity entity, ComponentId id);  // marks changed
    std::optional<ComponentTicks> component_ticks(Entity entity, ComponentId id) const;
    std::vector<ComponentId> entity_components(Entity entity) const;

    // Ad-hoc query outside systems: every component counts as added and changed.
    template <class... Terms>
    Query<Terms...> query();

    // ---- Hierarchy ----------------------------------------------------------------
    Status set_parent(Entity child, Entity parent);  // same as inserting ChildOf
    Status remove_parent(Entity child);
    std::optional<Entity> parent_of(Entity entity) const;
    const std::vector<Entity>* children_of(Entity entity) const;

    // ---- Resources ----------------------------------------------------------------
    template <class T>
    void insert_resource(T value);
    // A resource that may only be touched on the thread that created the world.
    template <class T>
    void insert_main_thread_resource(T value);
    template <class T>
    std::optional<T> remove_resource();
    template <class T>
    bool contains_resource() const;
    template <class T>
    const T* resource() const;  // null when absent or touched off the main thread
    template <class T>
    T* resource_mut();  // marks the resource changed
    template <class T>
    std::optional<ComponentTicks> resource_ticks() const;
    // Takes the resource out of the world for the duration of `f(World&, T&)`, so that
    // f can use the world freely, then puts it back (marked changed).
    template <class T, class F>
    auto resource_scope(F&& f)
        -> Result<std::conditional_t<std::is_void_v<std::invoke_result_t<F&, World&, T&>>,
                                     std::monostate, std::invoke_result_t<F&, World&, T&>>>;
    // Why a resource cannot be fetched right now, or success.
    Status check_resource(TypeKey type, bool write) const;
    bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // ---- Deferred commands ----------------------------------------------------------
    Commands commands();  // the world's own queue, applied by flush()
    void flush();
    void apply(CommandQueue& queue);  // applies and empties a queue, reporting failures

    // ---- Observers ----------------------------------------------------------------
    // f(World&, const E&, Entity target) -> void or Status. With a target, the observer
    // hears only events aimed at that entity and is dropped when the entity despawns.
    template <class E, class F>
    ObserverId observe(std::string name, F f, Entity target = Entity::null());
    bool remove_observer(ObserverId id);
    // Runs the observers of E for the target now. Fails when the target does not exist.
    template <class E>
    Status trigger(const E& event, Entity target);

    // ---- Errors -------------------------------------------------------------------
    void set_error_handler(ErrorHandler handler);
    void report_error(const Error& error, ErrorKind kind, std::string_view name);

    // ---- Change ticks -------------------------------------------------------------
    Tick change_tick() const { return change_tick_; }
    Tick increment_change_tick() { return ++change_tick_; }
    // The tick that a write made now carries: the running system's tick, or, outside
    // systems, the tick the next system will run at, so that every system sees it.
    Tick write_tick() const { return running_tick_ ? *running_tick_ : change_tick_ + 1; }
    void set_running_tick(std::optional<Tick> tick) { running_tick_ = tick; }
    // Clamps ticks older than the maximum age; schedules call it periodically.
    void check_change_ticks();
    Tick last_check_tick() const { return last_check_tick_; }

    // ---- Internals used by queries, systems and commands --------------------------
    detail::ComponentStorage* storage(ComponentId id) {
        return id.value < storages_.size() ? storages_[id.value].get() : nullptr;
    }
    const detail::ComponentStorage* storage(ComponentId id) const {
        return id.value < storages_.size() ? storages_[id.value].get() : nullptr;
    }
    // A type's removals, despawns included: what RemovedComponents reads.
    std::shared_ptr<detail::RemovalLog> removal_log(ComponentId id);
    // A type's removals from entities that stay, and every despawned entity once: a reader
    // that follows entities rather than types takes one notice per despawn from these, where
    // the logs above would give it one per type the entity had.
    std::shared_ptr<detail::RemovalLog> detach_log(ComponentId id);
    std::shared_ptr<detail::RemovalLog> despawn_log() { return despawns_; }
    uint64_t next_reader_id() { return ++reader_counter_; }
    ComponentId child_of_id() const { return child_of_id_; }
    ComponentId children_id() const { return children_id_; }
    [[gnu::always_inline]] detail::ResourceSlot* resource_slot(TypeKey type) {
        return type.index() < resource_index_.size() ? resource_index_[type.index()] : nullptr;
    }
    [[gnu::always_inline]] const detail::ResourceSlot* resource_slot(TypeKey type) const {
        return type.index() < resource_index_.size() ? resource_index_[type.index()] : nullptr;
    }
    // The slot when the resource can be fetched now (check_resource would succeed), else
    // null. Lookups that only need a yes or no use it, so that asking for an absent
    // resource on a hot path builds no error text.
    [[gnu::always_inline]] const detail::ResourceSlot* fetchable_resource_slot(TypeKey type) const {
        const detail::ResourceSlot* slot = resource_slot(type);
        if (!slot || !slot->box || (slot->main_thread_only && !is_main_thread())) return nullptr;
        return slot;
    }
    [[gnu::always_inline]] detail::ResourceSlot* fetchable_resource_slot(TypeKey type) {
        return const_cast<detail::ResourceSlot*>(
            std::as_const(*this).fetchable_resource_slot(type));
    }

  private:
    // The id registered for a type index, or UINT32_MAX. The typed lookups go through this
    // plain number: an optional made in a function that did not inline came back through
    // memory, a byte stored and eight read, and the stalled load cost more than the lookup.
    [[gnu::always_inline]] uint32_t component_index(uint32_t type_index) const {
        return type_index < component_by_type_.size() ? component_by_type_[type_index]
                                                      : UINT32_MAX;
    }

    enum class SlotState : uint8_t { Free, Reserved, Alive };
    struct EntitySlot {
        uint32_t generation = 1;
        SlotState state = SlotState::Free;
    };

    Entity allocate_entity(SlotState state);
    void despawn_one(Entity entity, uint32_t set);
    void drop_observers_of(Entity entity);
    // spawn_with's placements from value `from` on, when a storage needs more than a plain
    // placement; ends the spawn.
    Entity spawn_rest(Entity entity, std::span<const ComponentValue> values, size_t from,
                      Tick tick);
    // despawn for an entity with a parent or children.
    Status despawn_tree(Entity root);
    void flush_reserved();
    void record_removal(ComponentId id, Entity entity);
    bool remove_raw(Entity entity, ComponentId id, void* dst);
    // remove_raw's body, inline in the library's sources for remove_by_id.
    inline bool remove_value(Entity entity, ComponentId id, void* dst);
    Status attach_child(Entity child, Entity parent, void* child_of_value);
    void detach_from_parent(Entity child);
    void detach_children(Entity parent);
    // The resource insertions' one body: places the box in the type's slot, replacing (and
    // deleting) a value already there, which keeps its added tick.
    void insert_resource_box(TypeKey type, detail::ResourceBox box, bool main_thread_only);
    detail::ResourceSlot& resource_slot_for_insert(TypeKey type);
    template <class... T>
    Entity spawn_values(T&&... values);
    // known_component's first use, kept out of line so that the lookup inlines on its own.
    template <class T>
    [[gnu::noinline]] ComponentId register_known();
    // spawn_with's bookkeeping for a bundle unlike the previous one; false when there are
    // too many values to keep, which spawn_each then places one by one.
    bool shape_spawn(std::span<const ComponentValue> values);
    // spawn_with for a bundle unlike the previous one, or one that needs more than a value
    // placed in each storage.
    Entity spawn_unlike(std::span<const ComponentValue> values, bool same);
    Entity spawn_each(Entity entity, std::span<const ComponentValue> values, Tick tick);

    // The previous spawn_with's ids as given, and what followed from them: the storage each
    // value goes to, the set of its components (held here), whether an id came twice and
    // whether it carried a ChildOf.
    struct SpawnShape {
        static constexpr size_t kMaxIds = 32;
        std::array<uint32_t, kMaxIds> input{};
        std::array<detail::ComponentStorage*, kMaxIds> target{};  // null: not placed
        size_t count = SIZE_MAX;
        size_t storages = 0;
        uint32_t set = 0;
        bool repeats = false;
        bool links = false;
        bool direct = false;  // no repeats, no link, every value placed: the plain loop serves
    };

    std::vector<EntitySlot> slots_;
    std::vector<uint32_t> free_;
    std::vector<Entity> reserved_;
    size_t alive_count_ = 0;

    std::vector<std::unique_ptr<ComponentInfo>> infos_;
    detail::SlotComponents slot_components_;  // outlives the storages that keep it
    SpawnShape spawn_shape_;
    std::vector<std::unique_ptr<detail::ComponentStorage>> storages_;
    std::vector<uint32_t> component_by_type_;  // by TypeKey index
    std::vector<std::shared_ptr<detail::RemovalLog>> removals_;
    std::vector<std::shared_ptr<detail::RemovalLog>> detaches_;
    std::shared_ptr<detail::RemovalLog> despawns_ = std::make_shared<detail::RemovalLog>();
    uint64_t reader_counter_ = 0;
    ComponentId child_of_id_;
    ComponentId children_id_;
    uint64_t hierarchy_ids_ = 0;  // the bits of ChildOf and Children among the low ids

    // By TypeKey index. A deque, because growing it must not move the slots that
    // ResMut parameters point into.
    std::deque<detail::ResourceSlot> resources_;
    // The same slots by TypeKey index as plain pointers: indexing the deque takes dozens of
    // instructions, and the engine's callbacks look resources up several times per call.
    std::vector<detail::ResourceSlot*> resource_index_;

    std::vector<detail::Observer> observers_;
    ObserverId observer_counter_ = 0;

    std::unique_ptr<CommandQueue> queue_;
    ErrorHandler error_handler_;

    Tick change_tick_ = 1;
    Tick last_check_tick_ = 1;
    std::optional<Tick> running_tick_;
    std::thread::id main_thread_;
};

}  // namespace ecs

#include "ecs/detail/world_impl.hpp"
