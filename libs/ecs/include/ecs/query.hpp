#pragma once
// Queries: iterate the entities that match a list of terms, or look one entity up.
//
//   Query<Entity, Write<Position>, Read<Velocity>, Without<Frozen>> q = ...;
//   q.each([](Entity e, Position& p, const Velocity& v) { p.x += v.x; });
//
// Terms that yield an item, in the order written:
//   Entity         the entity itself
//   Read<T>        const T&    (required)
//   Write<T>       T&          (required; marks T changed for every visited entity)
//   Maybe<T>       const T*    (null when absent)
//   MaybeMut<T>    T*          (null when absent; marks changed when present)
// Filters, which yield nothing:
//   With<T>, Without<T>
//   Added<T>       T was added since the running system's previous run
//   Changed<T>     T was added or mutably accessed since that run
//
// Iteration walks the smallest required component's dense array. As far as the other
// terms' arrays hold the same entities in the same order it reads them all in step;
// past that it looks each entity up in the others. It never allocates. Do not add or
// remove components of the queried types inside `each`: queue commands instead.
// get() is a mutable access too: Write terms mark the entity's component changed.

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <type_traits>

#include "ecs/world.hpp"

namespace ecs {

template <class T>
struct Read {};
template <class T>
struct Write {};
template <class T>
struct Maybe {};
template <class T>
struct MaybeMut {};
template <class T>
struct With {};
template <class T>
struct Without {};
template <class T>
struct Added {};
template <class T>
struct Changed {};

}  // namespace ecs

#include "ecs/detail/query_terms.hpp"

namespace ecs {

template <class... Terms>
class Query {
    static constexpr size_t N = sizeof...(Terms);
    using Storages = std::array<detail::ComponentStorage*, N>;
    using Indices = std::array<uint32_t, N>;

  public:
    using Ids = std::array<ComponentId, N>;  // unused slots (Entity) hold an invalid id

    Query(World& world, const Ids& ids, Tick last_run, Tick this_run)
        : world_(&world), ids_(ids), last_run_(last_run), this_run_(this_run) {}

    // Registers the query's component types and returns their ids.
    static Ids register_terms(World& world) {
        Ids ids{};
        size_t k = 0;
        ((ids[k++] = register_term<Terms>(world)), ...);
        return ids;
    }

    template <class F>
    void each(F&& f) {
        Storages st = storages();
        detail::ComponentStorage* driver = nullptr;
        if (!pick_driver(st, driver)) return;
        if (!driver) {
            world_->for_each_entity([&](Entity e) { visit(e, detail::npos, nullptr, st, f); });
            return;
        }
        const uint32_t n = driver->size();
        const detail::DenseRow* entities = driver->rows();
        const uint32_t aligned = aligned_prefix(st, driver);
        if (aligned > 0)
            walk_aligned(std::index_sequence_for<Terms...>{}, aligned, entities, st, f);
        if (aligned < n)
            walk_lookup(std::index_sequence_for<Terms...>{}, aligned, n, entities, driver, st, f);
    }

    // The items of one entity, or nothing when it does not match.
    auto get(Entity entity) {
        using Items =
            decltype(items(std::index_sequence_for<Terms...>{}, Entity{}, Indices{}, Storages{}));
        std::optional<Items> out;
        if (!world_->contains(entity)) return out;
        Storages st = storages();
        Indices idx = indices(entity, detail::npos, nullptr, st);
        if (matches(idx, st))
            out.emplace(items(std::index_sequence_for<Terms...>{}, entity, idx, st));
        return out;
    }

    bool contains(Entity entity) {
        if (!world_->contains(entity)) return false;
        Storages st = storages();
        return matches(indices(entity, detail::npos, nullptr, st), st);
    }

    size_t count() {
        size_t n = 0;
        Storages st = storages();
        detail::ComponentStorage* driver = nullptr;
        if (!pick_driver(st, driver)) return 0;
        auto visit_one = [&](Entity e, uint32_t i) {
            if (matches(indices(e, i, driver, st), st)) ++n;
        };
        if (driver) {
            for (uint32_t i = 0; i < driver->size(); ++i)
                visit_one(driver->entity_at(i), i);
        } else {
            world_->for_each_entity([&](Entity e) { visit_one(e, detail::npos); });
        }
        return n;
    }

    bool empty() { return count() == 0; }

  private:
    template <class Term>
    static ComponentId register_term(World& world) {
        using Traits = detail::TermTraits<Term>;
        if constexpr (Traits::has_component) {
            return world.register_component<typename Traits::Component>();
        } else {
            return ComponentId{};
        }
    }

    Storages storages() {
        Storages st{};
        for (size_t k = 0; k < N; ++k)
            st[k] = world_->storage(ids_[k]);
        return st;
    }

    // False when nothing can match: some required component has no values at all, a change
    // filter's storage saw no change since the last run, or an excluded component is on
    // every entity of the driver (its storage starts with the driver's entities in order).
    bool pick_driver(const Storages& st, detail::ComponentStorage*& driver) const {
        constexpr std::array<bool, N> required{detail::TermTraits<Terms>::required...};
        constexpr std::array<bool, N> excluded{detail::TermTraits<Terms>::excluded...};
        for (size_t k = 0; k < N; ++k) {
            if (!required[k]) continue;
            if (!st[k] || st[k]->size() == 0) return false;
            if (!driver || st[k]->size() < driver->size()) driver = st[k];
        }
        if (!may_match(std::index_sequence_for<Terms...>{}, st)) return false;
        if (driver == nullptr) return true;
        for (size_t k = 0; k < N; ++k) {
            if (excluded[k] && st[k] && st[k]->size() >= driver->size() &&
                driver->aligned_prefix(*st[k]) == driver->size())
                return false;
        }
        return true;
    }

    template <size_t... K>
    bool may_match(std::index_sequence<K...>, const Storages& st) const {
        return ((!detail::TermTraits<Terms>::tick_filter ||
                 detail::TermTraits<Terms>::may_match(st[K], last_run_, this_run_)) &&
                ...);
    }

    static Indices indices(Entity e, uint32_t i, detail::ComponentStorage* driver,
                           const Storages& st) {
        Indices idx;
        for (size_t k = 0; k < N; ++k) {
            if (st[k] == driver && driver) {
                idx[k] = i;
            } else if (st[k]) {
                // e is alive, and storages hold only live entities, so the slot of e's index
                // can only be e itself: no generation check needed.
                idx[k] = st[k]->index_of(e.index);
            } else {
                idx[k] = detail::npos;
            }
        }
        return idx;
    }

    bool matches(const Indices& idx, const Storages& st) const {
        size_t k = 0;
        bool ok = true;
        ((ok = ok && term_matches<Terms>(idx[k], st[k]), ++k), ...);
        return ok;
    }

    template <class Term>
    bool term_matches(uint32_t i, detail::ComponentStorage* s) const {
        using Traits = detail::TermTraits<Term>;
        if constexpr (Traits::excluded) return i == detail::npos;
        if constexpr (Traits::required) {
            if (i == detail::npos) return false;
            return Traits::accept(s, i, last_run_, this_run_);
        }
        return true;
    }

    template <size_t K>
    auto item(Entity e, const Indices& idx, const Storages& st) {
        using Term = std::tuple_element_t<K, std::tuple<Terms...>>;
        using Traits = detail::TermTraits<Term>;
        if constexpr (Traits::yields) {
            return std::tuple<typename Traits::Item>(Traits::fetch(st[K], idx[K], e, this_run_));
        } else {
            return std::tuple<>();
        }
    }

    template <size_t... K>
    auto items(std::index_sequence<K...>, Entity e, const Indices& idx, const Storages& st) {
        return std::tuple_cat(item<K>(e, idx, st)...);
    }

    // Up to this dense position every term's storage holds the driver's entities in the
    // driver's order, so the driver's position serves every term without lookups.
    uint32_t aligned_prefix(const Storages& st, detail::ComponentStorage* driver) const {
        constexpr std::array<bool, N> has_component{detail::TermTraits<Terms>::has_component...};
        constexpr std::array<bool, N> excluded{detail::TermTraits<Terms>::excluded...};
        uint32_t prefix = driver->size();
        for (size_t k = 0; k < N && prefix > 0; ++k) {
            if (!has_component[k] || st[k] == driver) continue;
            if (excluded[k] || !st[k]) return 0;
            prefix = std::min(prefix, driver->aligned_prefix(*st[k]));
        }
        return prefix;
    }

    // Without tick filters every entity of the aligned run is visited, so written
    // components are marked changed for the whole run at once rather than per value.
    static constexpr bool kWholeRun = !(detail::TermTraits<Terms>::tick_filter || ...);

    template <size_t... K, class F>
    void walk_aligned(std::index_sequence<K...>, uint32_t count, const detail::DenseRow* entities,
                      const Storages& st, F& f) {
        if constexpr (kWholeRun) {
            (mark_run<K>(st[K], count), ...);
            std::tuple<typename detail::TermTraits<Terms>::RunCursor...> cursors{
                typename detail::TermTraits<Terms>::RunCursor(st[K], this_run_)...};
            for (uint32_t i = 0; i < count; ++i) {
                std::apply(f, std::tuple_cat(run_item<K>(std::get<K>(cursors), i, entities)...));
            }
        } else {
            std::tuple<typename detail::TermTraits<Terms>::Cursor...> cursors{
                typename detail::TermTraits<Terms>::Cursor(st[K], this_run_)...};
            const Tick last = last_run_, now = this_run_;
            for (uint32_t i = 0; i < count; ++i) {
                if (!(std::get<K>(cursors).accept(i, last, now) && ...)) continue;
                std::apply(f,
                           std::tuple_cat(aligned_item<K>(std::get<K>(cursors), i, entities)...));
            }
        }
    }

    template <size_t K>
    void mark_run(detail::ComponentStorage* s, uint32_t count) {
        if constexpr (detail::TermTraits<std::tuple_element_t<K, std::tuple<Terms...>>>::writes) {
            s->mark_changed_prefix(count, this_run_);
        }
    }

    template <size_t K, class Cursor>
    static auto run_item(Cursor& cursor, uint32_t i, const detail::DenseRow* entities) {
        using Traits = detail::TermTraits<std::tuple_element_t<K, std::tuple<Terms...>>>;
        if constexpr (Traits::yields) {
            if constexpr (std::is_same_v<typename Traits::Item, Entity>) {
                return std::tuple<Entity>(entities[i].entity);
            } else {
                return std::tuple<typename Traits::Item>(Traits::at_run(cursor, i, Entity{}));
            }
        } else {
            return std::tuple<>();
        }
    }

    // Past the aligned part each term other than the driver finds its position through
    // its sparse table; array pointers are still hoisted out of the loop.
    template <size_t... K, class F>
    void walk_lookup(std::index_sequence<K...>, uint32_t begin, uint32_t end,
                     const detail::DenseRow* entities, detail::ComponentStorage* driver,
                     const Storages& st, F& f) {
        std::tuple<typename detail::TermTraits<Terms>::Cursor...> cursors{
            typename detail::TermTraits<Terms>::Cursor(st[K], this_run_)...};
        std::array<const uint32_t*, N> sparse{};
        std::array<uint32_t, N> sparse_size{};
        std::array<bool, N> is_driver{};
        for (size_t k = 0; k < N; ++k) {
            is_driver[k] = st[k] == driver;
            if (st[k] && !is_driver[k]) {
                sparse[k] = st[k]->sparse();
                sparse_size[k] = st[k]->sparse_size();
            }
        }
        const Tick last = last_run_, now = this_run_;
        for (uint32_t i = begin; i < end; ++i) {
            const Entity e = entities[i].entity;
            Indices idx;
            for (size_t k = 0; k < N; ++k) {
                idx[k] = is_driver[k]
                             ? i
                             : (e.index < sparse_size[k] ? sparse[k][e.index] : detail::npos);
            }
            if (!(lookup_accepts<K>(std::get<K>(cursors), idx[K], last, now) && ...)) continue;
            std::apply(f, std::tuple_cat(lookup_item<K>(std::get<K>(cursors), idx[K], e)...));
        }
    }

    template <size_t K, class Cursor>
    static bool lookup_accepts(const Cursor& cursor, uint32_t i, Tick last, Tick now) {
        using Traits = detail::TermTraits<std::tuple_element_t<K, std::tuple<Terms...>>>;
        if constexpr (Traits::excluded) return i == detail::npos;
        if constexpr (Traits::required) return i != detail::npos && cursor.accept(i, last, now);
        return true;
    }

    template <size_t K, class Cursor>
    static auto lookup_item(Cursor& cursor, uint32_t i, Entity e) {
        using Traits = detail::TermTraits<std::tuple_element_t<K, std::tuple<Terms...>>>;
        if constexpr (Traits::yields) {
            return std::tuple<typename Traits::Item>(Traits::at(cursor, i, e));
        } else {
            return std::tuple<>();
        }
    }

    template <size_t K, class Cursor>
    static auto aligned_item(Cursor& cursor, uint32_t i, const detail::DenseRow* entities) {
        using Traits = detail::TermTraits<std::tuple_element_t<K, std::tuple<Terms...>>>;
        if constexpr (Traits::yields) {
            if constexpr (std::is_same_v<typename Traits::Item, Entity>) {
                return std::tuple<Entity>(entities[i].entity);
            } else {
                return std::tuple<typename Traits::Item>(Traits::at(cursor, i, Entity{}));
            }
        } else {
            return std::tuple<>();
        }
    }

    template <class F>
    void visit(Entity e, uint32_t i, detail::ComponentStorage* driver, const Storages& st, F& f) {
        Indices idx = indices(e, i, driver, st);
        if (!matches(idx, st)) return;
        std::apply(f, items(std::index_sequence_for<Terms...>{}, e, idx, st));
    }

    World* world_;
    Ids ids_;
    Tick last_run_;
    Tick this_run_;
};

template <class... Terms>
Query<Terms...> World::query() {
    auto ids = Query<Terms...>::register_terms(*this);
    Tick now = write_tick();
    return Query<Terms...>(*this, ids, now - kMaxChangeAge, now);
}

}  // namespace ecs
