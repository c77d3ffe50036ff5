#include "vorn_engine/id_table.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include <emmintrin.h>

namespace vorn::engine {

namespace {

// Fibonacci hashing spreads the minted ids' counter bits over the table.
constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ull;

// A free-form id's key, out of line: the minted ids' path then needs no frame.
[[gnu::noinline]] IdSlots::Key text_key(std::string_view id) {
    return IdSlots::Key{std::hash<std::string_view>{}(id), true};
}

}  // namespace

IdSlots::Key IdSlots::key_of(std::string_view id) {
    if (id.size() != 20) return text_key(id);
    std::uint32_t prefix;
    std::memcpy(&prefix, id.data(), sizeof prefix);
    std::uint32_t want;
    std::memcpy(&want, "ent_", sizeof want);
    if (prefix != want) return text_key(id);
    // The sixteen digits at once, with SSE2 (every x86-64 processor has it). A byte is a digit
    // when it is at most nine past '0', a letter when at most five past 'a' (unsigned, so
    // anything below wraps high); any other byte, upper case included, makes the id free-form.
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(id.data() + 4));
    const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(text, _mm_set1_epi8('a'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    if (_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) != 0xFFFF) return text_key(id);
    // Each byte's value: a letter lies 'a' - '0' - 10 = 39 further past '0' than its value.
    const __m128i nibbles = _mm_sub_epi8(digit, _mm_and_si128(is_letter, _mm_set1_epi8(39)));
    // One nibble per half byte tells ids apart: byte j holds digit j + 8 low and digit j high
    // (each value is under 16, so the 16-bit shift moves no bit across a byte). Byte-swapped,
    // the id's last digits are the key's low bits, so ids counting up spread over the table
    // as the hashing expects.
    const __m128i packed = _mm_or_si128(_mm_srli_si128(nibbles, 8), _mm_slli_epi16(nibbles, 4));
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(packed));
    return Key{__builtin_bswap64(low), false};
}

std::size_t IdSlots::home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * kSpread) >> shift_);
}

std::uint32_t IdSlots::find(Key key, std::string_view id, SameText same,
                            const void* owner) const {
    if (slots_.empty()) return npos;
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t state = key.text ? kText : kNumber;
    for (std::size_t i = home(key.value);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.state == kEmpty) return npos;
        if (slot.key == key.value && slot.state == state &&
            (!key.text || same(owner, slot.position, id)))
            return slot.position;
    }
}

void IdSlots::place(const Slot& slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(slot.key);
    while (slots_[i].state != kEmpty)
        i = (i + 1) & mask;
    slots_[i] = slot;
    slot_at_[slot.position] = static_cast<std::uint32_t>(i);
}

void IdSlots::insert(Key key, std::uint32_t position) {
    // At most three quarters full: probes stay short (a run of four slots is one cache line)
    // while the table stays small enough to stay in cache.
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    if (position >= slot_at_.size()) slot_at_.resize(std::max<std::size_t>(position + 1, 64));
    place(Slot{key.value, position, key.text ? kText : kNumber});
    ++used_;
}

void IdSlots::erase_position(std::uint32_t position) {
    std::size_t hole = slot_at_[position];
    // Backward shift: later slots of the run whose home is not past the hole move into it, so
    // no probe ever stops early at the emptied slot.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (hole + 1) & mask; slots_[next].state != kEmpty;
         next = (next + 1) & mask) {
        const std::size_t wanted = home(slots_[next].key);
        if (((next - wanted) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            slot_at_[slots_[hole].position] = static_cast<std::uint32_t>(hole);
            hole = next;
        }
    }
    slots_[hole] = Slot{};
    --used_;
}

void IdSlots::move_position(std::uint32_t from, std::uint32_t to) {
    const std::uint32_t slot = slot_at_[from];
    slots_[slot].position = to;
    slot_at_[to] = slot;
}

void IdSlots::clear() {
    slots_.clear();
    slot_at_.clear();
    used_ = 0;
    shift_ = 64;
}

void IdSlots::grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t size = old.empty() ? 64 : old.size() * 2;
    slots_.assign(size, Slot{});
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < size)
        ++bits;
    shift_ = 64 - bits;
    if (slot_at_.size() < size) slot_at_.resize(size);
    for (const Slot& slot : old)
        if (slot.state != kEmpty) place(slot);
}

}  // namespace vorn::engine
