/*
 * Gives World its typed interface over untyped storage: each call turns T into a component id or a
 * type key, passes plain pointers on, and casts back on return. Inserting or spawning registers an
 * unknown component type, while lookups treat the index UINT32_MAX as not registered and come back
 * empty. Resources sit on the heap in slots found by type key, and observers are stored as erased
 * callbacks that trigger matches by event key and target.
 */
#pragma once
// Template definitions of World; included at the end of ecs/world.hpp.

namespace ecs {

// A type that already has an id keeps it, and the name passed here is then ignored.
template <class T>
ComponentId World::register_component(std::string name) {
    const uint32_t id = component_index(detail::type_index<T>());
    if (id != UINT32_MAX) return ComponentId{id};
    return register_component(component_info_of<T>(std::move(name)));
}

template <class... C>
Entity World::spawn(C&&... components) {
    // An empty pack needs its own branch: spawn_values would declare an array with no elements,
    // which is ill-formed.
    if constexpr (sizeof...(C) == 0) {
        return spawn();
    } else {
        // Borrowed values are copied, handed ones moved: spawn_values then moves from both.
        return spawn_values(std::decay_t<C>(std::forward<C>(components))...);
    }
}

template <class T>
ComponentId World::known_component() {
    const uint32_t id = component_index(detail::type_index<T>());
    if (id != UINT32_MAX) [[likely]]
        return ComponentId{id};
    return register_known<T>();
}

template <class T>
ComponentId World::register_known() {
    return register_component<T>();
}

template <class... T>
Entity World::spawn_values(T&&... values) {
    // Braces evaluate left to right, so unregistered types get their ids in argument order. The
    // pointers refer to the caller's temporaries, which live until spawn_with has returned.
    const ComponentValue list[] = {ComponentValue{known_component<T>(), &values}...};
    return spawn_with(list);
}

template <class F>
void World::for_each_entity(F&& f) const {
    for (uint32_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].state == SlotState::Alive) f(Entity{i, slots_[i].generation});
    }
}

template <class T>
Status World::insert(Entity entity, T value) {
    return insert_by_id(entity, known_component<T>(), &value);
}

// The typed lookups below take the id as a plain number (see component_index): through an
// optional, even inlined, the id went to the stack as four bytes and a flag and came back as
// eight, a load that waited for both stores.
template <class T>
bool World::remove(Entity entity) {
    const uint32_t id = component_index(detail::type_index<T>());
    // An unregistered type cannot be on any entity, so the answer is false and nothing gets
    // registered.
    return id != UINT32_MAX && remove_by_id(entity, ComponentId{id});
}

template <class T>
std::optional<T> World::take(Entity entity) {
    const uint32_t id = component_index(detail::type_index<T>());
    if (id == UINT32_MAX || !has_by_id(entity, ComponentId{id})) return std::nullopt;
    // Raw storage that holds a T only once remove_raw has succeeded. From then on the destructor
    // has to be called by hand, after the value has been moved out.
    alignas(T) std::byte buffer[sizeof(T)];
    if (!remove_raw(entity, ComponentId{id}, buffer)) return std::nullopt;
    T* moved = std::launder(reinterpret_cast<T*>(buffer));
    std::optional<T> out(std::move(*moved));
    moved->~T();
    return out;
}

template <class T>
bool World::has(Entity entity) const {
    const uint32_t id = component_index(detail::type_index<T>());
    return id != UINT32_MAX && has_by_id(entity, ComponentId{id});
}

template <class T>
const T* World::get(Entity entity) const {
    const uint32_t id = component_index(detail::type_index<T>());
    return id != UINT32_MAX ? static_cast<const T*>(get_by_id(entity, ComponentId{id})) : nullptr;
}

template <class T>
T* World::get_mut(Entity entity) {
    const uint32_t id = component_index(detail::type_index<T>());
    return id != UINT32_MAX ? static_cast<T*>(get_mut_by_id(entity, ComponentId{id})) : nullptr;
}

template <class T>
void World::insert_resource(T value) {
    insert_resource_box(type_key<T>(),
                        detail::ResourceBox(new T(std::move(value)), &detail::delete_resource<T>),
                        false);
}

template <class T>
void World::insert_main_thread_resource(T value) {
    insert_resource_box(type_key<T>(),
                        detail::ResourceBox(new T(std::move(value)), &detail::delete_resource<T>),
                        true);
}

template <class T>
std::optional<T> World::remove_resource() {
    detail::ResourceSlot* slot = fetchable_resource_slot(type_key<T>());
    if (!slot) return std::nullopt;
    std::optional<T> out(std::move(*static_cast<T*>(slot->box.ptr)));
    // Empties the box but keeps the slot, so a slot alone does not prove that the resource exists;
    // contains_resource tests the box as well.
    slot->box.reset();
    return out;
}

template <class T>
bool World::contains_resource() const {
    const detail::ResourceSlot* slot = resource_slot(type_key<T>());
    return slot && slot->box;
}

template <class T>
const T* World::resource() const {
    const detail::ResourceSlot* slot = fetchable_resource_slot(type_key<T>());
    return slot ? static_cast<const T*>(slot->box.ptr) : nullptr;
}

template <class T>
T* World::resource_mut() {
    detail::ResourceSlot* slot = fetchable_resource_slot(type_key<T>());
    if (!slot) return nullptr;
    // Marks the resource as changed on access, whether or not the caller then writes.
    slot->ticks.changed = write_tick();
    return static_cast<T*>(slot->box.ptr);
}

template <class T>
std::optional<ComponentTicks> World::resource_ticks() const {
    const detail::ResourceSlot* slot = resource_slot(type_key<T>());
    if (!slot || !slot->box) return std::nullopt;
    return slot->ticks;
}

template <class T, class F>
auto World::resource_scope(F&& f)
    -> Result<std::conditional_t<std::is_void_v<std::invoke_result_t<F&, World&, T&>>,
                                 std::monostate, std::invoke_result_t<F&, World&, T&>>> {
    if (Status s = check_resource(type_key<T>(), true); !s) return s.error();
    detail::ResourceSlot* slot = resource_slot(type_key<T>());
    // While f runs the slot is empty, so contains_resource reports T as missing unless f inserts
    // another. The value stays at its heap address, which keeps the reference below valid.
    detail::ResourceBox taken = std::move(slot->box);
    bool main_thread_only = slot->main_thread_only;
    ComponentTicks ticks = slot->ticks;
    T& value = *static_cast<T*>(taken.ptr);
    // Put back on every way out, exceptions included, so the resource is never lost.
    // Whatever f inserted under the same type meanwhile gives way to the original.
    struct PutBack {
        World& world;
        detail::ResourceBox& taken;
        bool main_thread_only;
        ComponentTicks ticks;
        ~PutBack() {
            // Looks the slot up again, since f may have changed the world's resources in the
            // meantime.
            detail::ResourceSlot* back = world.resource_slot(type_key<T>());
            back->box = std::move(taken);
            back->main_thread_only = main_thread_only;
            // Keeps the original added tick but counts the whole scope as a write, even if f left
            // the value alone.
            back->ticks = ComponentTicks{ticks.added, world.write_tick()};
        }
    } guard{*this, taken, main_thread_only, ticks};
    if constexpr (std::is_void_v<std::invoke_result_t<F&, World&, T&>>) {
        f(*this, value);
        return std::monostate{};
    } else {
        return f(*this, value);
    }
}

template <class E, class F>
ObserverId World::observe(std::string name, F f, Entity target) {
    detail::Observer observer;
    observer.id = ++observer_counter_;
    observer.name = std::move(name);
    observer.event = type_key<E>();
    observer.target = target;
    observer.run = [f = std::move(f)](World& world, const void* event, Entity t) mutable {
        // The cast is valid because trigger runs only observers whose event key matches E.
        return detail::call_as_status(f, world, *static_cast<const E*>(event), t);
    };
    observers_.push_back(std::move(observer));
    return observers_.back().id;
}

template <class E>
Status World::trigger(const E& event, Entity target) {
    if (!contains(target)) return make_error("Entity " + to_string(target) + " does not exist");
    // Observers may add or remove observers while running: work from a snapshot of ids.
    std::vector<ObserverId> ids;
    for (const detail::Observer& o : observers_) {
        if (o.event == type_key<E>() && (o.target.is_null() || o.target == target))
            ids.push_back(o.id);
    }
    for (ObserverId id : ids) {
        // Searches by id each time: with ids 1, 2 and 3, if observer 1 removes 2, the search for 2
        // finds nothing and 3 still runs. Observers added meanwhile are not in the snapshot and
        // wait for the next trigger.
        for (size_t i = 0; i < observers_.size(); ++i) {
            if (observers_[i].id != id) continue;
            auto run = observers_[i].run;  // copy: the observer list may change during the call
            std::string name = observers_[i].name;
            Status s;
            try {
                s = run(*this, &event, target);
            } catch (const std::exception& e) {
                s = make_error(e.what());
            }
            // A failed status is reported and the remaining observers still run; trigger itself
            // returns an error only when the target does not exist.
            if (!s) report_error(s.error(), ErrorKind::Observer, name);
            break;
        }
    }
    return {};
}

}  // namespace ecs
