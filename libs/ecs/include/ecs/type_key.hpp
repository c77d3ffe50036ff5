#pragma once
// Process-wide identity of a C++ type, without RTTI: one static record per type.

#include <atomic>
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

// A type's record is a constant, so that naming a type costs a load and a compare instead of
// a guarded static's first-use check and the inlined construction behind it. The index is
// handed out when the type is first named, by give_type_index.
inline constexpr uint32_t kUnindexed = UINT32_MAX;

struct TypeRecord {
    std::string_view name;
    // Dense, process-wide; lets worlds keep vectors indexed by type. Atomic because two
    // threads may name a new type at once: the first index stored stands.
    std::atomic<uint32_t> index{kUnindexed};
};

// Returns the index that stands, whichever thread gave it.
uint32_t give_type_index(TypeRecord& record);

template <class T>
inline constinit TypeRecord type_record_of{raw_type_name<T>()};

template <class T>
const TypeRecord* type_record() {
    TypeRecord* record = &type_record_of<T>;
    if (record->index.load(std::memory_order_relaxed) == kUnindexed) [[unlikely]]
        give_type_index(*record);
    return record;
}

// The type's index alone, loaded once: through type_key, the check and the read are two loads
// of the atomic, which the compiler may not merge.
template <class T>
[[gnu::always_inline]] inline uint32_t type_index() {
    const uint32_t index = type_record_of<T>.index.load(std::memory_order_relaxed);
    if (index != kUnindexed) [[likely]]
        return index;
    return give_type_index(type_record_of<T>);
}

}  // namespace detail

// The identity of a type: comparable, hashable, with a readable C++ name for messages.
class TypeKey {
  public:
    constexpr TypeKey() = default;
    std::string_view name() const { return record_ ? record_->name : std::string_view{}; }
    uint32_t index() const {
        return record_ ? record_->index.load(std::memory_order_relaxed) : UINT32_MAX;
    }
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
