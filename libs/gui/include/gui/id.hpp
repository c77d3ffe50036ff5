#pragma once
// Ids name widgets and their memory across passes. An id is a 64-bit hash of a text, and salting
// an id with further texts or numbers gives a new id that depends on both, so a widget can keep
// several independent pieces of memory ("__vui_trans" + property, "fold_state", ...). The hash is
// stable across runs and machines.

#include <cstdint>
#include <string_view>

namespace gui {

struct Id {
    uint64_t value = 0;
    bool operator==(const Id&) const = default;

    static Id from(std::string_view text) { return Id{}.with(text); }
    static Id from(uint64_t number) { return Id{}.with(number); }
    // A salted id; salting is order-sensitive: a.with(b).with(c) != a.with(c).with(b).
    Id with(std::string_view salt) const {
        uint64_t h = 0xcbf29ce484222325ull ^ value;  // FNV-1a over the salt, seeded by this id
        for (unsigned char c : salt)
            h = (h ^ c) * 0x100000001b3ull;
        return Id{mix(h ^ salt.size())};
    }
    Id with(uint64_t number) const {
        return Id{mix(value * 0x9e3779b97f4a7c15ull ^ mix(number + 1))};
    }

  private:
    static uint64_t mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

struct IdHash {
    size_t operator()(Id id) const { return static_cast<size_t>(id.value); }
};

}  // namespace gui
