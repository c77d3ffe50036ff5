/*
 * Maps each query term to compile-time flags and static functions, so a query loop is assembled
 * without virtual calls. A value is reached in one of two ways: accept and fetch take a storage
 * and a dense position, while a Cursor built once per storage offers accept and at for aligned
 * walks. The writing terms stamp the changed tick as the item is handed out, whether or not the
 * caller then writes to it. A query should therefore call accept on its terms before fetch or at,
 * or an entity that is filtered out would still be marked.
 */
#pragma once
// How each query term finds, filters and yields its item; used by ecs/query.h.

#include "ecs/detail/storage.h"
#include "ecs/entity.h"

namespace ecs {

template <class T> struct Read;
template <class T> struct Write;
template <class T> struct Maybe;
template <class T> struct MaybeMut;
template <class T> struct With;
template <class T> struct Without;
template <class T> struct Added;
template <class T> struct Changed;

namespace detail {

constexpr uint32_t npos = ComponentStorage::npos;

// The defaults describe a term that needs its component, filters nothing further and hands out
// nothing. A specialisation hides the members it redefines; all of this resolves at compile time.
struct TermBase {
  static constexpr bool has_component = true;
  static constexpr bool required = true;
  static constexpr bool excluded = false;
  static constexpr bool yields = false;
  static bool accept(ComponentStorage*, uint32_t, Tick, Tick) { return true; }
};

// Left without a definition, so a type that is not a query term fails to compile.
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
  // A null storage gives a null array, which at may only meet together with npos.
  ValueCursor(ComponentStorage* s, Tick) : data(s ? s->typed<T>() : nullptr) {}
  bool accept(uint32_t, Tick, Tick) const { return true; }
};

// Keeps the tick next to the arrays because at, unlike fetch, is not given one. The pointers are
// read once, so they dangle if the storage reallocates its arrays during the walk.
template <class T>
struct WriteCursor {
  T* data;
  Tick* changed;
  Tick now;
  WriteCursor(ComponentStorage* s, Tick t)
      : data(s ? s->typed<T>() : nullptr), changed(s ? s->changed_ticks() : nullptr), now(t) {}
  bool accept(uint32_t, Tick, Tick) const { return true; }
};

struct TickCursor {
  const Tick* ticks;
  // There is no null test here: a filter's storage must exist before its cursor is asked about a
  // position.
  bool accept(uint32_t i, Tick last_run, Tick this_run) const { return is_newer_than(ticks[i], last_run, this_run); }
};

// The entity comes from the caller, so storage and position are ignored and the term never narrows
// a query.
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
};

template <class T>
struct TermTraits<Read<T>> : TermBase {
  using Component = T;
  static constexpr bool yields = true;
  using Item = const T&;
  static Item fetch(ComponentStorage* s, uint32_t i, Entity, Tick) { return s->typed<T>()[i]; }
  using Cursor = ValueCursor<T>;
  static Item at(Cursor& c, uint32_t i, Entity) { return c.data[i]; }
};

template <class T>
struct TermTraits<Write<T>> : TermBase {
  using Component = T;
  static constexpr bool yields = true;
  using Item = T&;
  static Item fetch(ComponentStorage* s, uint32_t i, Entity, Tick now) {
    s->changed_ticks()[i] = now;
    return s->typed<T>()[i];
  }
  using Cursor = WriteCursor<T>;
  static Item at(Cursor& c, uint32_t i, Entity) {
    c.changed[i] = c.now;
    return c.data[i];
  }
};

template <class T>
struct TermTraits<Maybe<T>> : TermBase {
  using Component = T;
  static constexpr bool required = false;
  static constexpr bool yields = true;
  using Item = const T*;
  static Item fetch(ComponentStorage* s, uint32_t i, Entity, Tick) {
    // npos stands for an entity without the component; it must be caught before it is used as an
    // offset.
    return i == npos ? nullptr : s->typed<T>() + i;
  }
  using Cursor = ValueCursor<T>;
  static Item at(Cursor& c, uint32_t i, Entity) { return i == npos ? nullptr : c.data + i; }
};

template <class T>
struct TermTraits<MaybeMut<T>> : TermBase {
  using Component = T;
  static constexpr bool required = false;
  static constexpr bool yields = true;
  using Item = T*;
  static Item fetch(ComponentStorage* s, uint32_t i, Entity, Tick now) {
    // Tested before the stamp, which would otherwise write far outside the tick array.
    if (i == npos) return nullptr;
    s->changed_ticks()[i] = now;
    return s->typed<T>() + i;
  }
  using Cursor = WriteCursor<T>;
  static Item at(Cursor& c, uint32_t i, Entity) {
    if (i == npos) return nullptr;
    c.changed[i] = c.now;
    return c.data + i;
  }
};

// Being required is the whole filter. There is no Item, fetch or at, so callers must check yields
// first.
template <class T>
struct TermTraits<With<T>> : TermBase {
  using Component = T;
  using Cursor = NoCursor;
};

template <class T>
struct TermTraits<Without<T>> : TermBase {
  using Component = T;
  // Not required, since a match is an entity that lacks the component; excluded carries the
  // condition.
  static constexpr bool required = false;
  static constexpr bool excluded = true;
  using Cursor = NoCursor;  // never in an aligned walk
};

template <class T>
struct TermTraits<Added<T>> : TermBase {
  using Component = T;
  static bool accept(ComponentStorage* s, uint32_t i, Tick last_run, Tick this_run) {
    return is_newer_than(s->added_ticks()[i], last_run, this_run);
  }
  struct Cursor : TickCursor {
    Cursor(ComponentStorage* s, Tick) : TickCursor{s ? s->added_ticks() : nullptr} {}
  };
};

template <class T>
struct TermTraits<Changed<T>> : TermBase {
  using Component = T;
  static bool accept(ComponentStorage* s, uint32_t i, Tick last_run, Tick this_run) {
    return is_newer_than(s->changed_ticks()[i], last_run, this_run);
  }
  struct Cursor : TickCursor {
    Cursor(ComponentStorage* s, Tick) : TickCursor{s ? s->changed_ticks() : nullptr} {}
  };
};

}  // namespace detail

}  // namespace ecs
