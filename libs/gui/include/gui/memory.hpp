#pragma once
// Typed per-id temporary memory: any copyable value stored under (id, type). Widgets keep what
// must outlive a pass here (transitions, animation starts, layout trees, fold lists, rects,
// once-flags). Values of different types under one id are independent. Memory is not thread-safe;
// a context and its memory belong to one thread at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "gui/id.hpp"

namespace gui {

class Memory {
  public:
    Memory() = default;
    Memory(const Memory& other) { copy_from(other); }
    Memory& operator=(const Memory& other) {
        if (this != &other) {
            slots_.clear();
            copy_from(other);
        }
        return *this;
    }
    Memory(Memory&&) noexcept = default;
    Memory& operator=(Memory&&) noexcept = default;

    // The stored value, or null. The pointer stays valid until this entry is removed or replaced.
    template <class T>
    T* get_temp(Id id) {
        auto it = slots_.find(Key{id.value, type_key<T>()});
        return it == slots_.end() ? nullptr : &static_cast<Typed<T>*>(it->second.get())->value;
    }
    template <class T>
    const T* get_temp(Id id) const {
        return const_cast<Memory*>(this)->get_temp<T>(id);
    }
    template <class T>
    void insert_temp(Id id, T value) {
        slots_[Key{id.value, type_key<T>()}] = std::make_unique<Typed<T>>(std::move(value));
    }
    template <class T, class Make>
    T& get_temp_or_insert_with(Id id, Make&& make) {
        auto& slot = slots_[Key{id.value, type_key<T>()}];
        if (!slot) slot = std::make_unique<Typed<T>>(T(make()));
        return static_cast<Typed<T>*>(slot.get())->value;
    }
    template <class T>
    T& get_temp_or_default(Id id) {
        return get_temp_or_insert_with<T>(id, [] { return T{}; });
    }
    template <class T>
    bool remove_temp(Id id) {
        return slots_.erase(Key{id.value, type_key<T>()}) > 0;
    }

    size_t size() const { return slots_.size(); }
    void clear() { slots_.clear(); }
    // Copies every entry of `other` into this memory, replacing entries under the same key and
    // keeping the rest (how per-id memory moves between a window's context and a target's).
    void copy_from(const Memory& other) {
        for (const auto& [key, slot] : other.slots_)
            slots_[key] = slot->clone();
    }

    // Copies only the entries of type T (replacing those under the same ids).
    template <class T>
    void copy_type_from(const Memory& other) {
        other.for_each<T>([&](Id id, const T& value) { insert_temp(id, value); });
    }
    // `fn(Id, const T&)` for every entry of type T, in no particular order.
    template <class T, class Fn>
    void for_each(Fn&& fn) const {
        for (const auto& [key, slot] : slots_)
            if (key.type == type_key<T>())
                fn(Id{key.id}, static_cast<const Typed<T>*>(slot.get())->value);
    }

  private:
    struct Slot {
        virtual ~Slot() = default;
        virtual std::unique_ptr<Slot> clone() const = 0;
    };
    template <class T>
    struct Typed final : Slot {
        explicit Typed(T v) : value(std::move(v)) {}
        std::unique_ptr<Slot> clone() const override { return std::make_unique<Typed<T>>(value); }
        T value;
    };
    // One address per type, identical in every translation unit (inline function's static).
    template <class T>
    static const void* type_key() {
        static const char key = 0;
        return &key;
    }
    struct Key {
        uint64_t id;
        const void* type;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return static_cast<size_t>(
                k.id ^ (reinterpret_cast<uintptr_t>(k.type) * 0x9e3779b97f4a7c15ull));
        }
    };
    std::unordered_map<Key, std::unique_ptr<Slot>, KeyHash> slots_;
};

}  // namespace gui
