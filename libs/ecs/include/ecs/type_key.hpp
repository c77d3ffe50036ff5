#pragma once
// Process-wide identity of a C++ type, without RTTI: one static record per type.

#include <cstdint>
#include <string_view>

namespace ecs {

namespace detail {

template <class T>
constexpr std::string_view raw_type_name() {
    std::string_view name = __PRETTY_FUNCTION__;
    constexpr std::string_view key = "T = ";
    auto start = name.find(key) + key.size();
    auto end = name.find_first_of(";]", start);
    return name.substr(start, end - start);
}

uint32_t next_type_index();

struct TypeRecord {
    std::string_view name;
    uint32_t index;  // dense, process-wide; lets worlds keep vectors indexed by type
};

// A function-local static: safe to use from other static initialisers.
template <class T>
const TypeRecord* type_record() {
    static const TypeRecord record{raw_type_name<T>(), next_type_index()};
    return &record;
}

}  // namespace detail

// The identity of a type: comparable, hashable, with a readable C++ name for messages.
class TypeKey {
  public:
    constexpr TypeKey() = default;
    std::string_view name() const { return record_ ? record_->name : std::string_view{}; }
    uint32_t index() const { return record_ ? record_->index : UINT32_MAX; }
    bool valid() const { return record_ != nullptr; }
    friend bool operator==(TypeKey, TypeKey) = default;

    template <class T>
    friend TypeKey type_key();

  private:
    explicit TypeKey(const detail::TypeRecord* record) : record_(record) {}
    const detail::TypeRecord* record_ = nullptr;
};

template <class T>
TypeKey type_key() {
    return TypeKey(detail::type_record<T>());
}

}  // namespace ecs

template <>
struct std::hash<ecs::TypeKey> {
    size_t operator()(ecs::TypeKey key) const noexcept { return key.index(); }
};
