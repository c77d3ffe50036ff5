#include "ecs/world.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "ecs/commands.hpp"
#include "storage_inline.hpp"

namespace ecs {

namespace detail {

uint32_t give_type_index(TypeRecord& record) {
    static std::atomic<uint32_t> counter{0};
    uint32_t expected = kUnindexed;
    // A thread that loses the race leaves its number unused: indexes stay unique.
    const uint32_t mine = counter.fetch_add(1, std::memory_order_relaxed);
    if (record.index.compare_exchange_strong(expected, mine, std::memory_order_relaxed))
        return mine;
    return expected;
}

void RemovalLog::purge() {
    if (cursors.empty()) {
        base = end();
        entries.clear();
        return;
    }
    uint64_t lowest = end();
    for (const auto& [reader, cursor] : cursors)
        lowest = std::min(lowest, cursor);
    if (lowest <= base) return;
    entries.erase(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(lowest - base));
    base = lowest;
}

std::string entity_missing(Entity entity) {
    return "Entity " + to_string(entity) + " does not exist";
}

}  // namespace detail

std::string to_string(Entity entity) {
    return std::to_string(entity.index) + "v" + std::to_string(entity.generation);
}

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::System:
            return "system";
        case ErrorKind::RunCondition:
            return "run condition";
        case ErrorKind::Command:
            return "command";
        case ErrorKind::Observer:
            return "observer";
    }
    return "system";
}

World::World()
    : queue_(std::make_unique<CommandQueue>()), main_thread_(std::this_thread::get_id()) {
    child_of_id_ = register_component<ChildOf>("ChildOf");
    children_id_ = register_component<Children>("Children");
    // The world's first registrations: their ids are 0 and 1, among the low ids every set
    // keeps as a mask, so a despawn tells a hierarchy member by one test.
    hierarchy_ids_ = (uint64_t{1} << child_of_id_.value) | (uint64_t{1} << children_id_.value);
    error_handler_ = [](const Error& error, const ErrorContext& context) {
        std::fprintf(stderr, "Encountered an error in %.*s `%.*s`: %s\n",
                     static_cast<int>(error_kind_name(context.kind).size()),
                     error_kind_name(context.kind).data(), static_cast<int>(context.name.size()),
                     context.name.data(), error.message.c_str());
    };
}

World::~World() {
    // Resources first, as their destructors may still look at entities; then storages.
    resource_index_.clear();
    resources_.clear();
    storages_.clear();
}

// ---- Entities -----------------------------------------------------------------------

// Inline: spawn_with, the engine's spawn, runs it on every entity.
[[gnu::always_inline]] inline Entity World::allocate_entity(SlotState state) {
    uint32_t index;
    if (!free_.empty()) [[likely]] {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<uint32_t>(slots_.size());
        slots_.push_back(EntitySlot{});
    }
    EntitySlot& slot = slots_[index];
    slot.state = state;
    return Entity{index, slot.generation};
}

Entity World::spawn() {
    Entity entity = allocate_entity(SlotState::Alive);
    ++alive_count_;
    return entity;
}

Entity World::spawn_with(std::span<const ComponentValue> values) {
    SpawnShape& shape = spawn_shape_;
    const size_t count = values.size();
    // Spawns come in runs of the same bundle: when the ids are those of the previous spawn,
    // in the same order, so is everything worked out from them, and the set is still held.
    if (count == shape.count && shape.direct) [[likely]] {
        size_t i = 0;
        while (i < count && shape.input[i] == values[i].id.value)
            ++i;
        if (i == count) [[likely]] {
            const Entity entity = allocate_entity(SlotState::Alive);
            ++alive_count_;
            const Tick tick = write_tick();
            const uint64_t ticks = detail::ComponentStorage::tick_pair(tick);
            // A storage that needs more than a placement hands the rest of the spawn to a
            // call, so that the loop itself makes none and keeps its values in registers.
            for (size_t k = 0; k < count; ++k) {
                detail::ComponentStorage* storage = shape.target[k];
                if (!storage->takes_plain(entity.index, ticks)) [[unlikely]]
                    return spawn_rest(entity, values, k, tick);
                storage->place_plain(entity, values[k].value, tick);
            }
            slot_components_.hold(shape.set);
            slot_components_.assign_fresh(entity.index, shape.set);
            return entity;
        }
    }
    // A registration since the previous spawn matters only to a bundle with an id that had
    // no type.
    bool same = shape.count == count && shape.storages == storages_.size();
    for (size_t i = 0; same && i < count; ++i)
        same = shape.input[i] == values[i].id.value;
    return spawn_unlike(values, same);
}

Entity World::spawn_rest(Entity entity, std::span<const ComponentValue> values, size_t from,
                         Tick tick) {
    const SpawnShape& shape = spawn_shape_;
    for (size_t k = from; k < values.size(); ++k)
        shape.target[k]->place_new(entity, values[k].value, tick);
    slot_components_.hold(shape.set);
    slot_components_.assign_fresh(entity.index, shape.set);
    return entity;
}

Entity World::spawn_unlike(std::span<const ComponentValue> values, bool same) {
    Entity entity = spawn();
    const Tick tick = write_tick();
    SpawnShape& shape = spawn_shape_;
    if (!same && !shape_spawn(values)) return spawn_each(entity, values, tick);
    for (size_t i = 0; i < values.size(); ++i) {
        detail::ComponentStorage* storage = shape.target[i];
        if (!storage) continue;
        if (shape.repeats) {
            bool replaced = false;
            storage->place(entity, values[i].value, tick, &replaced);
        } else {
            storage->place_new(entity, values[i].value, tick);
        }
    }
    slot_components_.hold(shape.set);
    slot_components_.assign(entity.index, shape.set);
    if (shape.links) {
        for (const ComponentValue& v : values)
            if (v.id == child_of_id_) (void)insert_by_id(entity, v.id, v.value);
    }
    return entity;
}

bool World::shape_spawn(std::span<const ComponentValue> values) {
    SpawnShape& shape = spawn_shape_;
    if (values.size() > shape.input.size()) return false;
    std::array<uint32_t, SpawnShape::kMaxIds> sorted;
    size_t count = 0;
    bool repeats = false, links = false;
    for (const ComponentValue& v : values) {
        if (v.id.value >= storages_.size() || v.id == children_id_) continue;
        if (v.id == child_of_id_) {
            links = true;
            continue;
        }
        // Kept ascending as it grows: the list is short. Larger ids move up one at a time.
        size_t i = count;
        for (; i > 0 && sorted[i - 1] > v.id.value; --i)
            sorted[i] = sorted[i - 1];
        if (i > 0 && sorted[i - 1] == v.id.value) {
            // A repeat replaces the earlier value: the list keeps the id once.
            for (; i < count; ++i)
                sorted[i] = sorted[i + 1];
            repeats = true;
            continue;
        }
        sorted[i] = v.id.value;
        ++count;
    }
    const uint32_t set = slot_components_.acquire(sorted.data(), count);
    slot_components_.release(shape.set);
    shape.set = set;
    shape.count = values.size();
    shape.storages = storages_.size();
    shape.repeats = repeats;
    shape.links = links;
    bool direct = !repeats && !links;
    for (size_t i = 0; i < values.size(); ++i) {
        const ComponentId id = values[i].id;
        shape.input[i] = id.value;
        const bool placed = id.value < storages_.size() && id != children_id_ && id != child_of_id_;
        shape.target[i] = placed ? storages_[id.value].get() : nullptr;
        direct = direct && placed;
    }
    shape.direct = direct;
    return true;
}

Entity World::spawn_each(Entity entity, std::span<const ComponentValue> values, Tick tick) {
    bool links = false;
    for (const ComponentValue& v : values) {
        if (v.id.value >= storages_.size() || v.id == children_id_) continue;
        if (v.id == child_of_id_) {
            links = true;
            continue;
        }
        storages_[v.id.value]->insert(entity, v.value, tick);
    }
    if (links) {
        for (const ComponentValue& v : values)
            if (v.id == child_of_id_) (void)insert_by_id(entity, v.id, v.value);
    }
    return entity;
}

Entity World::reserve_entity() {
    Entity entity = allocate_entity(SlotState::Reserved);
    reserved_.push_back(entity);
    return entity;
}

Status World::spawn_reserved(Entity entity) {
    if (entity.index >= slots_.size() || slots_[entity.index].generation != entity.generation ||
        slots_[entity.index].state != SlotState::Reserved) {
        return make_error("Entity " + to_string(entity) + " is invalid: it is not reserved");
    }
    slots_[entity.index].state = SlotState::Alive;
    ++alive_count_;
    std::erase(reserved_, entity);
    return {};
}

void World::flush_reserved() {
    for (Entity entity : reserved_) {
        EntitySlot& slot = slots_[entity.index];
        if (slot.generation == entity.generation && slot.state == SlotState::Reserved) {
            slot.state = SlotState::Alive;
            ++alive_count_;
        }
    }
    reserved_.clear();
}

// Inline into despawn, which nearly always ends here. `set` is the entity's set of components.
[[gnu::always_inline]] inline void World::despawn_one(Entity entity, uint32_t set) {
    slot_components_.clear(entity.index, set);
    // The set is held until the end, so its list stays where it is whatever the values'
    // destructors do to the world (the storages themselves never move).
    detail::ComponentStorage* const* storages = slot_components_.storages(set);
    const size_t count = slot_components_.ids(set).size();
    for (size_t k = 0; k < count; ++k) {
        detail::ComponentStorage& storage = *storages[k];
        if (!storage.remove_unlisted(entity)) continue;
        // record_removal's check in place: most types have no reader.
        if (!storage.removal_log()->cursors.empty()) [[unlikely]]
            storage.removal_log()->entries.push_back(entity);
    }
    slot_components_.release(set);
    if (!despawns_->cursors.empty()) [[unlikely]]
        despawns_->entries.push_back(entity);
    if (!observers_.empty()) [[unlikely]]
        drop_observers_of(entity);
    EntitySlot& slot = slots_[entity.index];
    slot.state = SlotState::Free;
    slot.generation = slot.generation == UINT32_MAX ? 1 : slot.generation + 1;
    free_.push_back(entity.index);
    --alive_count_;
}

void World::drop_observers_of(Entity entity) {
    std::erase_if(observers_, [&](const detail::Observer& o) { return o.target == entity; });
}

// Out of line, so that the despawn that succeeds carries none of the message's making.
[[gnu::noinline]] static Status missing_entity(Entity entity) {
    return make_error(detail::entity_missing(entity));
}

Status World::despawn(Entity root) {
    if (!contains(root)) [[unlikely]]
        return missing_entity(root);
    // The entity's set tells whether it has a parent or children without asking the two
    // storages, whose tables an entity outside the hierarchy would only miss in.
    const uint32_t set = slot_components_.set_of(root.index);
    if ((slot_components_.low_ids(set) & hierarchy_ids_) != 0) [[unlikely]]
        return despawn_tree(root);
    despawn_one(root, set);
    return {};
}

Status World::despawn_tree(Entity root) {
    if (slot_components_.lists(slot_components_.set_of(root.index), child_of_id_.value))
        detach_from_parent(root);
    if (!slot_components_.lists(slot_components_.set_of(root.index), children_id_.value)) {
        despawn_one(root, slot_components_.set_of(root.index));
        return {};
    }
    // Collect the subtree first: the Children lists disappear as entities go.
    std::vector<Entity> doomed{root};
    for (size_t i = 0; i < doomed.size(); ++i) {
        if (const std::vector<Entity>* children = children_of(doomed[i])) {
            for (Entity child : *children) {
                if (contains(child)) doomed.push_back(child);
            }
        }
    }
    for (Entity entity : doomed) {
        if (contains(entity)) despawn_one(entity, slot_components_.set_of(entity.index));
    }
    return {};
}

// ---- Components ---------------------------------------------------------------------

ComponentId World::register_component(ComponentInfo info) {
    if (auto existing = component_id(info.type)) return *existing;
    ComponentId id{static_cast<uint32_t>(infos_.size())};
    uint32_t type_index = info.type.index();
    infos_.push_back(std::make_unique<ComponentInfo>(std::move(info)));
    storages_.push_back(
        std::make_unique<detail::ComponentStorage>(*infos_.back(), &slot_components_, id.value));
    removals_.push_back(std::make_shared<detail::RemovalLog>());
    detaches_.push_back(std::make_shared<detail::RemovalLog>());
    storages_.back()->set_logs(removals_.back().get(), detaches_.back().get());
    if (type_index >= component_by_type_.size())
        component_by_type_.resize(type_index + 1, UINT32_MAX);
    component_by_type_[type_index] = id.value;
    return id;
}

const ComponentInfo& World::component_info(ComponentId id) const {
    return *infos_.at(id.value);
}

Status World::insert_by_id(Entity entity, ComponentId id, void* value) {
    if (id.value >= storages_.size())
        return make_error("Component id " + std::to_string(id.value) + " is invalid");
    if (!contains(entity)) return make_error(detail::entity_missing(entity));
    if (id == children_id_) {
        return make_error(
            "Children is kept by the hierarchy: insert ChildOf on each child instead");
    }
    if (id == child_of_id_)
        return attach_child(entity, static_cast<ChildOf*>(value)->parent, value);
    storages_[id.value]->insert_inline(entity, value, write_tick(), nullptr);
    return {};
}

[[gnu::always_inline]] inline bool World::remove_value(Entity entity, ComponentId id, void* dst) {
    if (!contains(entity) || id.value >= storages_.size()) return false;
    if (id == child_of_id_) detach_from_parent(entity);  // leaves ChildOf for the removal below
    if (id == children_id_) detach_children(entity);
    detail::ComponentStorage& storage = *storages_[id.value];
    if (!storage.remove_inline(entity, dst)) return false;
    // record_removal's checks in place: most types have no reader.
    for (detail::RemovalLog* log : {storage.removal_log(), storage.detach_log()})
        if (!log->cursors.empty()) [[unlikely]]
            log->entries.push_back(entity);
    return true;
}

bool World::remove_raw(Entity entity, ComponentId id, void* dst) {
    return remove_value(entity, id, dst);
}

bool World::remove_by_id(Entity entity, ComponentId id) {
    return remove_value(entity, id, nullptr);
}

void* World::get_mut_by_id(Entity entity, ComponentId id) {
    detail::ComponentStorage* s = storage(id);
    if (!s || !s->contains(entity)) return nullptr;
    uint32_t dense = s->index_of(entity.index);
    s->set_changed(dense, write_tick());
    return s->value_at(dense);
}

std::optional<ComponentTicks> World::component_ticks(Entity entity, ComponentId id) const {
    const detail::ComponentStorage* s = storage(id);
    if (!s || !s->contains(entity)) return std::nullopt;
    return s->ticks_at(s->index_of(entity.index));
}

std::vector<ComponentId> World::entity_components(Entity entity) const {
    std::vector<ComponentId> out;
    if (!contains(entity)) return out;
    const uint32_t* ids = slot_components_.begin(entity.index);
    size_t count = slot_components_.count(entity.index);
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
        out.push_back(ComponentId{ids[i]});
    return out;
}

void World::record_removal(ComponentId id, Entity entity) {
    const detail::ComponentStorage& storage = *storages_[id.value];
    // Nobody reads a log: keep nothing in it.
    for (detail::RemovalLog* log : {storage.removal_log(), storage.detach_log()})
        if (!log->cursors.empty()) [[unlikely]]
            log->entries.push_back(entity);
}

std::shared_ptr<detail::RemovalLog> World::removal_log(ComponentId id) {
    return removals_.at(id.value);
}

std::shared_ptr<detail::RemovalLog> World::detach_log(ComponentId id) {
    return detaches_.at(id.value);
}

// ---- Hierarchy ----------------------------------------------------------------------

Status World::attach_child(Entity child, Entity parent, void* child_of_value) {
    if (!contains(parent)) return make_error(detail::entity_missing(parent));
    if (parent == child)
        return make_error("Entity " + to_string(child) + " cannot be its own parent");
    for (auto ancestor = parent_of(parent); ancestor; ancestor = parent_of(*ancestor)) {
        if (*ancestor == child) {
            return make_error("Entity " + to_string(child) +
                              " cannot become a child of its descendant " + to_string(parent));
        }
    }
    auto old_parent = parent_of(child);
    if (!old_parent || *old_parent != parent) {
        detach_from_parent(child);
        detail::ComponentStorage& children = *storages_[children_id_.value];
        if (children.contains(parent)) {
            uint32_t dense = children.index_of(parent.index);
            static_cast<Children*>(children.value_at(dense))->entities.push_back(child);
            children.set_changed(dense, write_tick());
        } else {
            Children list{{child}};
            children.insert(parent, &list, write_tick());
        }
    }
    storages_[child_of_id_.value]->insert(child, child_of_value, write_tick());
    return {};
}

void World::detach_from_parent(Entity child) {
    auto parent = parent_of(child);
    if (!parent) return;
    detail::ComponentStorage& children = *storages_[children_id_.value];
    if (!children.contains(*parent)) return;
    uint32_t dense = children.index_of(parent->index);
    auto& list = static_cast<Children*>(children.value_at(dense))->entities;
    std::erase(list, child);
    children.set_changed(dense, write_tick());
    if (list.empty() && children.remove(*parent)) record_removal(children_id_, *parent);
}

void World::detach_children(Entity parent) {
    const std::vector<Entity>* list = children_of(parent);
    if (!list) return;
    std::vector<Entity> children = *list;
    for (Entity child : children) {
        if (storages_[child_of_id_.value]->remove(child)) record_removal(child_of_id_, child);
    }
}

Status World::set_parent(Entity child, Entity parent) {
    return insert(child, ChildOf{parent});
}

Status World::remove_parent(Entity child) {
    if (!contains(child)) return make_error(detail::entity_missing(child));
    remove<ChildOf>(child);
    return {};
}

std::optional<Entity> World::parent_of(Entity entity) const {
    const void* link = get_by_id(entity, child_of_id_);
    if (!link) return std::nullopt;
    return static_cast<const ChildOf*>(link)->parent;
}

const std::vector<Entity>* World::children_of(Entity entity) const {
    const void* children = get_by_id(entity, children_id_);
    return children ? &static_cast<const Children*>(children)->entities : nullptr;
}

// ---- Resources ----------------------------------------------------------------------

detail::ResourceSlot& World::resource_slot_for_insert(TypeKey type) {
    const uint32_t index = type.index();
    if (index >= resources_.size()) {
        // Growing a deque at its end keeps the slots where they are, so the pointers stay true.
        resources_.resize(size_t{index} + 1);
        resource_index_.resize(resources_.size());
        for (size_t i = 0; i < resources_.size(); ++i)
            resource_index_[i] = &resources_[i];
    }
    return resources_[index];
}

void World::insert_resource_box(TypeKey type, detail::ResourceBox box, bool main_thread_only) {
    detail::ResourceSlot& slot = resource_slot_for_insert(type);
    Tick tick = write_tick();
    if (slot.box) {
        slot.ticks.changed = tick;
    } else {
        slot.ticks = ComponentTicks{tick, tick};
    }
    slot.box = std::move(box);
    slot.main_thread_only = main_thread_only;
    slot.name = std::string(type.name());
}

Status World::check_resource(TypeKey type, bool write) const {
    const detail::ResourceSlot* slot = resource_slot(type);
    if (!slot || !slot->box)
        return make_error("Resource " + std::string(type.name()) + " does not exist");
    if (slot->main_thread_only && !is_main_thread()) {
        return make_error("Resource " + std::string(type.name()) + " may only be " +
                          (write ? "changed" : "read") + " on the main thread");
    }
    return {};
}

// ---- Commands -----------------------------------------------------------------------

Commands World::commands() {
    return Commands(*this, *queue_);
}

void World::apply(CommandQueue& queue) {
    flush_reserved();
    for (auto& command : queue.take()) {
        Status s;
        try {
            s = command->apply(*this);
        } catch (const std::exception& e) {
            s = make_error(e.what());
        }
        if (!s) report_error(s.error(), ErrorKind::Command, command->name());
    }
}

void World::flush() {
    flush_reserved();
    // Commands applied here may queue more (an observer reacting to a trigger).
    while (!queue_->empty())
        apply(*queue_);
}

Status detail::RemoveCommand::apply(World& world) {
    if (!world.contains(entity_)) return make_error(entity_missing(entity_));
    world.remove_by_id(entity_, id_);
    return {};
}

void Commands::remove_by_id(Entity entity, ComponentId id) {
    queue_->push(
        std::make_unique<detail::RemoveCommand>(entity, id, world_->component_info(id).name));
}

void Commands::despawn(Entity entity) {
    queue_->push(std::make_unique<detail::DespawnCommand>(entity));
}

// ---- Observers and errors -----------------------------------------------------------

bool World::remove_observer(ObserverId id) {
    return std::erase_if(observers_, [&](const detail::Observer& o) { return o.id == id; }) > 0;
}

void World::set_error_handler(ErrorHandler handler) {
    error_handler_ = std::move(handler);
}

void World::report_error(const Error& error, ErrorKind kind, std::string_view name) {
    if (error_handler_) error_handler_(error, ErrorContext{kind, name});
}

// ---- Change ticks -------------------------------------------------------------------

void World::check_change_ticks() {
    Tick now = change_tick_;
    for (auto& s : storages_)
        s->clamp_ticks(now);
    for (auto& slot : resources_) {
        if (now - slot.ticks.added > kMaxChangeAge) slot.ticks.added = now - kMaxChangeAge;
        if (now - slot.ticks.changed > kMaxChangeAge) slot.ticks.changed = now - kMaxChangeAge;
    }
    last_check_tick_ = now;
}

}  // namespace ecs
