#pragma once
// A map from entity id strings to values, laid out for the per-call id lookups of the scripts'
// hot paths. A node-based hash map walks three or four pointers scattered over memory for every
// lookup (bucket, the node before, the node, the key's text), each a cache miss once a world
// holds thousands of ids; here a lookup reads one slot of a flat probe table, then the entry.
// Ids the engine mints ("ent_" and 16 lower-case hexadecimal digits) are their own 64-bit key,
// so they are neither hashed nor compared as text; any other id is hashed and its text compared.
//
// The values live in one dense vector in no particular order: iteration is over that vector,
// and an erase moves the last entry into the hole. Iterators and references are invalidated
// by inserts and erases, unlike those of std::unordered_map.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vorn::engine {

// The probe table: id key -> position in the owner's entry vector. Each position also knows
// its slot, so removing or moving an entry needs neither its key nor a probe.
class IdSlots {
  public:
    static constexpr std::uint32_t npos = UINT32_MAX;
    struct Key {
        std::uint64_t value = 0;
        bool text = false;  // a hashed id, confirmed by comparing its text
    };
    // Confirms that the owner's entry at a position holds the id (text keys only).
    using SameText = bool (*)(const void* owner, std::uint32_t position, std::string_view id);

    static Key key_of(std::string_view id);

    std::uint32_t find(Key key, std::string_view id, SameText same, const void* owner) const;
    // Whether the key is the one stored for the owner's entry at the position (a text key
    // still needs its text compared by the owner).
    bool key_at(std::uint32_t position, Key key) const {
        const Slot& slot = slots_[slot_at_[position]];
        return slot.key == key.value && slot.state == (key.text ? kText : kNumber);
    }
    // The key must not be present; the position is the owner's next entry.
    void insert(Key key, std::uint32_t position);
    // Forgets the key at the position.
    void erase_position(std::uint32_t position);
    // The entry at `from` moved to `to` (whose key was erased).
    void move_position(std::uint32_t from, std::uint32_t to);
    void clear();

  private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t position = 0;
        std::uint32_t state = 0;  // kEmpty, kNumber or kText
    };
    static constexpr std::uint32_t kEmpty = 0;
    static constexpr std::uint32_t kNumber = 1;
    static constexpr std::uint32_t kText = 2;

    std::size_t home(std::uint64_t key) const;
    void place(const Slot& slot);
    void grow();

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> slot_at_;  // position -> slot
    std::size_t used_ = 0;
    unsigned shift_ = 64;
};

template <class V>
class IdTable {
  public:
    using value_type = std::pair<std::string, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.begin() + static_cast<std::ptrdiff_t>(live_); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.begin() + static_cast<std::ptrdiff_t>(live_); }
    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }

    iterator find(std::string_view id) {
        const std::uint32_t at = slots_.find(IdSlots::key_of(id), id, &same_text, this);
        return at == IdSlots::npos ? end() : entries_.begin() + at;
    }
    const_iterator find(std::string_view id) const {
        const std::uint32_t at = slots_.find(IdSlots::key_of(id), id, &same_text, this);
        return at == IdSlots::npos ? end() : entries_.begin() + at;
    }
    // As find, with the id's key as IdSlots::key_of gives it, computed once by a caller that
    // looks the same id up more than once.
    iterator find(IdSlots::Key key, std::string_view id) {
        const std::uint32_t at = slots_.find(key, id, &same_text, this);
        return at == IdSlots::npos ? end() : entries_.begin() + at;
    }
    const_iterator find(IdSlots::Key key, std::string_view id) const {
        const std::uint32_t at = slots_.find(key, id, &same_text, this);
        return at == IdSlots::npos ? end() : entries_.begin() + at;
    }
    // Whether the entry at the position holds the id of that key. A minted id's key is the id
    // itself, so its text, rarely still in cache, is not read.
    bool holds(const_iterator entry, IdSlots::Key key, std::string_view id) const {
        const auto at = static_cast<std::uint32_t>(entry - entries_.begin());
        return slots_.key_at(at, key) && (!key.text || entry->first == id);
    }
    std::size_t count(std::string_view id) const { return find(id) != end() ? 1 : 0; }
    V& operator[](std::string_view id) { return try_emplace(id).first->second; }
    // Throws std::out_of_range for an id without an entry, as a map's at does.
    V& at(std::string_view id) {
        auto it = find(id);
        if (it == end()) throw std::out_of_range("id not in the table");
        return it->second;
    }
    const V& at(std::string_view id) const {
        auto it = find(id);
        if (it == end()) throw std::out_of_range("id not in the table");
        return it->second;
    }

    // The entry of the id, made with `value` when there was none.
    template <class... Args>
    std::pair<iterator, bool> try_emplace(std::string_view id, Args&&... value) {
        const IdSlots::Key key = IdSlots::key_of(id);
        const std::uint32_t at = slots_.find(key, id, &same_text, this);
        if (at != IdSlots::npos) return {entries_.begin() + at, false};
        const auto position = static_cast<std::uint32_t>(live_);
        if (live_ == entries_.size()) {
            entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(id),
                                  std::forward_as_tuple(std::forward<Args>(value)...));
        } else {
            // The last erased entry's text room, written in place where the entry stands:
            // binding an id then allocates and moves nothing. Ids are mostly of one length, and
            // a spare keeps the length it had: one of the id's length is written over without
            // the general assignment's checks.
            value_type& spare = entries_[live_];
            if (spare.first.size() == id.size())
                std::char_traits<char>::copy(spare.first.data(), id.data(), id.size());
            else
                spare.first.assign(id);
            spare.second = V(std::forward<Args>(value)...);
        }
        ++live_;
        slots_.insert(key, position);
        return {entries_.begin() + position, true};
    }
    template <class T>
    std::pair<iterator, bool> insert_or_assign(std::string_view id, T&& value) {
        auto placed = try_emplace(id, std::forward<T>(value));
        if (!placed.second) placed.first->second = std::forward<T>(value);
        return placed;
    }
    template <class T>
    std::pair<iterator, bool> emplace(std::string_view id, T&& value) {
        return try_emplace(id, std::forward<T>(value));
    }

    // Returns the iterator at the same place, which now holds the entry that was last.
    iterator erase(iterator it) {
        const auto at = static_cast<std::uint32_t>(it - entries_.begin());
        slots_.erase_position(at);
        const auto last = static_cast<std::uint32_t>(live_ - 1);
        // The last entry moves into the hole and the erased one takes its place past the live
        // ones, its text kept there for the next id: the lines the swap touches are the two the
        // erase reads anyway.
        if (at != last) {
            std::swap(entries_[at], entries_[last]);
            slots_.move_position(last, at);
        }
        --live_;
        if (entries_.size() - live_ > kSpareTexts) entries_.pop_back();
        return entries_.begin() + at;
    }
    std::size_t erase(std::string_view id) {
        auto it = find(id);
        if (it == end()) return 0;
        erase(it);
        return 1;
    }
    void clear() {
        entries_.clear();
        live_ = 0;
        slots_.clear();
    }

  private:
    static constexpr std::size_t kSpareTexts = 16384;
    static bool same_text(const void* owner, std::uint32_t position, std::string_view id) {
        return static_cast<const IdTable*>(owner)->entries_[position].first == id;
    }

    // [0, live_) are the table's entries; those after them were erased, kept for their texts.
    std::vector<value_type> entries_;
    std::size_t live_ = 0;
    IdSlots slots_;
};

}  // namespace vorn::engine
