#pragma once
// Hashing for maps keyed by strings that callers look up by string_view: the per-call id
// lookups on the scripts' hot paths would otherwise build a std::string key every time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorn::engine {

// Deliberately not noexcept: the standard library then keeps each key's hash in its node, so
// erasing a key or growing the table never hashes a stored key again (for long ids, most of
// the cost of a spawn's or despawn's table updates).
struct StringKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
        return std::hash<std::string_view>{}(key);
    }
};

template <class Value>
using StringKeyMap = std::unordered_map<std::string, Value, StringKeyHash, std::equal_to<>>;

}  // namespace vorn::engine
