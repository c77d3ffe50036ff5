/*
 * Describes each query term by flags and static functions at three levels of cost. accept and
 * fetch work on a storage and a position, Cursor with at serves aligned walks, and RunCursor with
 * at_run serves whole runs without any test or tick store per value. Before any of these,
 * may_match can rule out a whole storage by its newest tick. Changed ticks may be held as one run
 * tick in the storage, so writers go through set_changed or mark, and readers consult the run
 * before the rows.
 */
#pragma once
// How each query term finds, filters and yields its item; used by ecs/query.hpp.

#include "ecs/detail/storage.hpp"
#include "ecs/entity.hpp"

namespace ecs {

template <class T>
struct Read;
template <class T>
struct Write;
template <class T>
struct Maybe;
template <class T>
struct MaybeMut;
template <class T>
struct With;
template <class T>
struct Without;
template <class T>
struct Added;
template <class T>
struct Changed;

namespace detail {

constexpr uint32_t npos = ComponentStorage::npos;

struct TermBase {
    static constexpr bool has_component = true;
    static constexpr bool required = true;
    static constexpr bool excluded = false;
    static constexpr bool yields = false;
    static constexpr bool writes = false;       // marks its component changed
    static constexpr bool tick_filter = false;  // Added, Changed
    static bool accept(ComponentStorage*, uint32_t, Tick, Tick) { return true; }
    // False when no value of the storage can pass the term: lets a query skip it whole.
    static bool may_match(const ComponentStorage*, Tick, Tick) { return true; }
};

template <class Term>
struct TermTraits;

// In the aligned part of an iteration every term reads position i of its storage, so
// each term hoists its array pointers once ("cursor") and the loop body is plain array
// access that the compiler can keep in registers and vectorise.
struct NoCursor {
    NoCursor(ComponentStorage*, Tick) {}
    bool accept(uint32_t, Tick, Tick) const { return true; }
};

template <class T>
struct ValueCursor {
    T* data;
    ValueCursor(ComponentStorage* s, Tick) : data(s ? s->typed<T>() : nullptr) {}
    bool accept(uint32_t, Tick, Tick) const { return true; }
};

// Building this cursor changes the storage: rows_for_write first writes a pending run tick into
// the rows. After mark_changed_prefix(100, 5), for example, rows 0 to 99 receive 5 and the run end
// drops to 0. Without that, the run tick would keep hiding the single ticks stored by mark. For
// the same reason no new run may be marked while the cursor is in use.
template <class T>
struct WriteCursor {
    ComponentStorage* storage;
    T* data;
    DenseRow* rows;
    Tick now;
    WriteCursor(ComponentStorage* s, Tick t)
        : storage(s),
          data(s ? s->typed<T>() : nullptr),
          rows(s ? s->rows_for_write() : nullptr),
          now(t) {}
    bool accept(uint32_t, Tick, Tick) const { return true; }
    // Writing through the rows bypasses set_changed, so the newest tick has to be reported
    // separately. If it were not, may_match of a Changed term could skip the storage despite this
    // write.
    void mark(uint32_t i) {
        rows[i].changed = now;
        storage->note_written(now);
    }
};

template <>
struct TermTraits<Entity> : TermBase {
    using Component = void;
    static constexpr bool has_component = false;
    static constexpr bool required = false;
    static constexpr bool yields = true;
    using Item = Entity;
    static Item fetch(ComponentStorage*, uint32_t, Entity e, Tick) { return e; }
    using Cursor = NoCursor;
    static Item at(Cursor&, uint32_t, Entity e) { return e; }
    using RunCursor = Cursor;
    static Item at_run(RunCursor& c, uint32_t i, Entity e) { return at(c, i, e); }
};

template <class T>
struct TermTraits<Read<T>> : TermBase {
    using Component = T;
    static constexpr bool yields = true;
    using Item = const T&;
    static Item fetch(ComponentStorage* s, uint32_t i, Entity, Tick) { return s->typed<T>()[i]; }
    using Cursor = ValueCursor<T>;
    static Item at(Cursor& c, uint32_t i, Entity) { return c.data[i]; }
    using RunCursor = Cursor;
    static Item at_run(RunCursor& c, uint32_t i, Entity e) { return at(c, i, e); }
};

template <class T>
struct TermTraits<Write<T>> : TermBase {
    using Component = T;
    static constexpr bool yields = true;
    using Item = T&;
    static Item fetch(ComponentStorage* s, uint32_t i, Entity, Tick now) {
        // set_changed settles the run when i lies inside it and also raises the newest changed
        // tick, so fetch can be mixed freely with marked runs.
        s->set_changed(i, now);
        return s->typed<T>()[i];
    }
    using Cursor = WriteCursor<T>;
    static Item at(Cursor& c, uint32_t i, Entity) {
        c.mark(i);
        return c.data[i];
    }
    // Tells the caller that at_run leaves the ticks alone, so the run has to be marked separately.
    static constexpr bool writes = true;
    using RunCursor = ValueCursor<T>;  // the whole run is marked changed up front
    static Item at_run(RunCursor& c, uint32_t i, Entity) { return c.data[i]; }
};

template <class T>
struct TermTraits<Maybe<T>> : TermBase {
    using Component = T;
    static constexpr bool required = false;
    static constexpr bool yields = true;
    using Item = const T*;
    static Item fetch(ComponentStorage* s, uint32_t i, Entity, Tick) {
        return i == npos ? nullptr : s->typed<T>() + i;
    }
    using Cursor = ValueCursor<T>;
    static Item at(Cursor& c, uint32_t i, Entity) { return i == npos ? nullptr : c.data + i; }
    using RunCursor = Cursor;
    // Unlike at, there is no npos test: each position of a run must hold a value.
    static Item at_run(RunCursor& c, uint32_t i, Entity) { return c.data + i; }
};

template <class T>
struct TermTraits<MaybeMut<T>> : TermBase {
    using Component = T;
    static constexpr bool required = false;
    static constexpr bool yields = true;
    using Item = T*;
    static Item fetch(ComponentStorage* s, uint32_t i, Entity, Tick now) {
        if (i == npos) return nullptr;
        // Comes after the npos test because set_changed indexes the rows without a bounds check.
        s->set_changed(i, now);
        return s->typed<T>() + i;
    }
    using Cursor = WriteCursor<T>;
    static Item at(Cursor& c, uint32_t i, Entity) {
        if (i == npos) return nullptr;
        c.mark(i);
        return c.data + i;
    }
    static constexpr bool writes = true;
    using RunCursor = ValueCursor<T>;
    // Neither tests for npos nor marks the value; both are settled for the run as a whole.
    static Item at_run(RunCursor& c, uint32_t i, Entity) { return c.data + i; }
};

template <class T>
struct TermTraits<With<T>> : TermBase {
    using Component = T;
    using Cursor = NoCursor;
    using RunCursor = NoCursor;
};

template <class T>
struct TermTraits<Without<T>> : TermBase {
    using Component = T;
    static constexpr bool required = false;
    static constexpr bool excluded = true;
    using Cursor = NoCursor;  // never in an aligned walk
    using RunCursor = NoCursor;
};

template <class T>
struct TermTraits<Added<T>> : TermBase {
    using Component = T;
    static constexpr bool tick_filter = true;
    using RunCursor = NoCursor;  // unused: tick filters visit entity by entity
    // Added ticks are read straight from the rows, as a marked run only ever stands for changed
    // ticks.
    static bool accept(ComponentStorage* s, uint32_t i, Tick last_run, Tick this_run) {
        return is_newer_than(s->added_at(i), last_run, this_run);
    }
    // One recent addition lets the whole storage through, so accept must still judge each value.
    // The storage must not be null here, although the cursor's constructor allows it.
    static bool may_match(const ComponentStorage* s, Tick last_run, Tick this_run) {
        return is_newer_than(s->newest_added(), last_run, this_run);
    }
    struct Cursor {
        const DenseRow* rows;
        Cursor(ComponentStorage* s, Tick) : rows(s ? s->rows() : nullptr) {}
        bool accept(uint32_t i, Tick last_run, Tick this_run) const {
            return is_newer_than(rows[i].added, last_run, this_run);
        }
    };
};

template <class T>
struct TermTraits<Changed<T>> : TermBase {
    using Component = T;
    static constexpr bool tick_filter = true;
    using RunCursor = NoCursor;  // unused: tick filters visit entity by entity
    static bool accept(ComponentStorage* s, uint32_t i, Tick last_run, Tick this_run) {
        // changed_at picks the run tick or the row's own tick, so an unsettled run is seen
        // correctly.
        return is_newer_than(s->changed_at(i), last_run, this_run);
    }
    static bool may_match(const ComponentStorage* s, Tick last_run, Tick this_run) {
        return is_newer_than(s->newest_changed(), last_run, this_run);
    }
    // Copies the run's end and tick at construction to avoid going back to the storage for each
    // value. The copy stays right if a WriteCursor settles the run afterwards, because settling
    // writes that same tick into the rows.
    struct Cursor {
        const DenseRow* rows;
        uint32_t run_end;  // see ComponentStorage::mark_changed_prefix
        Tick run_tick;
        Cursor(ComponentStorage* s, Tick)
            : rows(s ? s->rows() : nullptr),
              run_end(s ? s->run_end() : 0),
              run_tick(s ? s->run_tick() : 0) {}
        bool accept(uint32_t i, Tick last_run, Tick this_run) const {
            // With run_end 4 and run_tick 9, positions 0 to 3 are judged by 9, whatever their rows
            // say, and position 4 by rows[4].changed.
            return is_newer_than(i < run_end ? run_tick : rows[i].changed, last_run, this_run);
        }
    };
};

}  // namespace detail

}  // namespace ecs
