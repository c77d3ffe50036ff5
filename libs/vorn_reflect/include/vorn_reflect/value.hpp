#pragma once
// A boxed reflected value: owns storage of any reflected type and knows how to copy,
// move and destroy it through its description.

#include <new>
#include <utility>

#include "vorn_reflect/type_info.hpp"

namespace vorn::reflect {

class Value {
  public:
    Value() = default;
    ~Value() { reset(); }

    // A default-constructed value of `type`; empty when the type has no default.
    static Value make_default(const TypeInfo& type);
    // A copy of the value behind `source`; empty when its type cannot be copied.
    static Value copy_of(ConstRef source);
    template <class T>
    static Value of(T value) {
        Value boxed;
        boxed.type_ = &type_info_of<T>();
        boxed.storage_ = allocate(*boxed.type_);
        new (boxed.storage_) T(std::move(value));
        return boxed;
    }

    Value(Value&& other) noexcept : type_(other.type_), storage_(other.storage_) {
        other.type_ = nullptr;
        other.storage_ = nullptr;
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            reset();
            std::swap(type_, other.type_);
            std::swap(storage_, other.storage_);
        }
        return *this;
    }
    Value(const Value& other);
    Value& operator=(const Value& other);

    bool has_value() const { return storage_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const TypeInfo* type() const { return type_; }
    Ref ref() { return Ref{storage_, type_}; }
    ConstRef ref() const { return ConstRef{storage_, type_}; }
    void* data() { return storage_; }
    const void* data() const { return storage_; }

    template <class T>
    T* get() {
        return ref().as<T>();
    }
    template <class T>
    const T* get() const {
        return ref().as<T>();
    }
    // Moves the held value into `out` when it is a T; false otherwise.
    template <class T>
    bool take(T& out) {
        if (T* held = get<T>()) {
            out = std::move(*held);
            return true;
        }
        return false;
    }

    void reset();

  private:
    static void* allocate(const TypeInfo& type);
    const TypeInfo* type_ = nullptr;
    void* storage_ = nullptr;
};

// Builds a new value of `type` from any reflected value of the matching kind; empty when
// the kind differs, a needed field is missing or cannot be built, or a variant is unknown.
Value from_reflected(const TypeInfo& type, ConstRef source);

}  // namespace vorn::reflect
