#include "ffi_callbacks/entity_handles.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

namespace vorn::scripting::entity_handles {

namespace {

constexpr std::size_t kMarkCount = static_cast<std::size_t>(Mark::Minted) + 1;
// Ids up to this long (minted ids are 20 bytes) are kept in the record itself.
constexpr std::size_t kInlineId = 26;
// Origin kinds are a handful of fixed words, each kept once: a record names its own by number.
constexpr std::uint8_t kNoOrigin = 0;
constexpr std::uint8_t kOriginAside = 0xff;  // the kinds are all numbered: the text is kept aside

}  // namespace

// All of one entity's marks in one cache line: a spawn's or a despawn's lookup compares the id
// in the line it has just fetched, and joining or leaving a set, or asking whether anything
// still holds the handle, reads that same line.
struct alignas(64) Record {
    std::size_t hash = 0;
    std::array<Handle, kMarkCount> at;  // by set: the place in its members, or kNoHandle
    std::uint32_t size = 0;
    std::uint8_t origin = kNoOrigin;
    bool live = false;
    char text[kInlineId];
    Record() { at.fill(kNoHandle); }
};
static_assert(sizeof(Record) == 64);

namespace {

// One open-addressing slot: the handle and the low half of its id's hash, so that a probe
// passes other ids, and a removal or a growth rehomes them, without reading their records.
struct Slot {
    Handle h = kNoHandle;
    std::uint32_t tag = 0;
};

struct Table;
Table& table();

// Ids to handles, open addressing with linear probing: a spawn and its despawn allocate
// nothing here once the table has grown to the frame's entity count.
class IdSlots {
  public:
    // The slot holding the id, or the empty slot where it would go.
    template <class Same>
    std::size_t probe(std::size_t hash, Same&& same) const {
        const auto tag = static_cast<std::uint32_t>(hash);
        std::size_t at = hash & mask_;
        while (slots_[at].h != kNoHandle) {
            if (slots_[at].tag == tag && same(slots_[at].h)) return at;
            at = (at + 1) & mask_;
        }
        return at;
    }
    Handle at(std::size_t slot) const { return slots_[slot].h; }
    bool ready() const { return !slots_.empty(); }

    void put(std::size_t slot, Handle h, std::size_t hash) {
        slots_[slot] = {h, static_cast<std::uint32_t>(hash)};
        // At most half full, so that a probe meets an empty slot soon.
        if (++count_ * 2 > slots_.size()) grow();
    }

    // Backward-shift removal: no tombstones, so probes stay short however many ids came and
    // went.
    void remove(std::size_t slot) {
        std::size_t hole = slot;
        std::size_t next = (hole + 1) & mask_;
        while (slots_[next].h != kNoHandle) {
            const std::size_t home = slots_[next].tag & mask_;
            // The entry may fill the hole when its home is not between the hole and it.
            if (((next - home) & mask_) >= ((next - hole) & mask_)) {
                slots_[hole] = slots_[next];
                hole = next;
            }
            next = (next + 1) & mask_;
        }
        slots_[hole] = Slot{};
        --count_;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        const std::size_t size = old.empty() ? 64 : old.size() * 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (const Slot& s : old) {
            if (s.h == kNoHandle) continue;
            std::size_t at = s.tag & mask_;
            while (slots_[at].h != kNoHandle)
                at = (at + 1) & mask_;
            slots_[at] = s;
        }
    }

    std::size_t size() const { return count_; }

  private:
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

std::uint64_t load_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Every spawn and despawn hashes its id here, and ids are short (a minted one is 20 bytes):
// eight bytes at a time, the last word overlapping the one before it, instead of the library's
// byte-stream hash, which cost twice as much for such an id. The probe takes its slot and its
// tag from the low bits, so the end mixes the high bits down.
std::size_t id_hash(std::string_view id) {
    constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ULL;
    const char* p = id.data();
    std::size_t n = id.size();
    std::uint64_t h = kMul ^ n;
    auto mix = [&](std::uint64_t w) {
        h = (h ^ w) * kMul;
        h ^= h >> 31;
    };
    if (n >= sizeof(std::uint64_t)) {
        const char* last = p + n - sizeof(std::uint64_t);
        for (; p < last; p += sizeof(std::uint64_t))
            mix(load_word(p));
        mix(load_word(last));
    } else {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i)
            w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        mix(w);
    }
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

struct Table {
    IdSlots by_id;
    std::vector<Record> records;
    // By handle, the texts of ids too long for their record; sized on the first such id.
    std::vector<std::string> long_ids;
    std::vector<Handle> free;
    std::array<HandleSet, kMarkCount> sets;
    // Origin kinds by number; 0 is none.
    std::vector<std::string> origins{std::string()};
    std::unordered_map<Handle, std::string> origins_aside;
    // The handle found last: the calls one spawn or despawn makes all name the same id, and
    // comparing it costs less than hashing it again.
    Handle last = kNoHandle;

    // The last origin kind set: the spawns of one run mostly share it.
    std::uint8_t last_origin = kNoOrigin;

    Table() { bind_sets(); }
    void bind_sets() {
        for (std::size_t i = 0; i < kMarkCount; ++i)
            sets[i] = HandleSet(&records, static_cast<std::uint8_t>(i));
    }
};

// Every call of this file starts here, many of them per spawn and despawn: a plain pointer the
// thread reads without the guard of a thread-local object that is built on first use.
thread_local Table* current_table = nullptr;

[[gnu::cold, gnu::noinline]] Table& first_table() {
    thread_local Table t;
    current_table = &t;
    return t;
}

Table& table() {
    Table* t = current_table;
    return t != nullptr ? *t : first_table();
}

std::string_view text_of(const Table& t, Handle h) {
    const Record& r = t.records[h];
    if (r.size <= kInlineId) return {r.text, r.size};
    return t.long_ids[h];
}

bool same_id(const Table& t, Handle h, std::string_view id) {
    const Record& r = t.records[h];
    if (r.size != id.size()) return false;
    const char* held = r.size <= kInlineId ? r.text : t.long_ids[h].data();
    return same_bytes(held, id.data(), id.size());
}

void store_id(Table& t, Handle h, std::string_view id) {
    Record& r = t.records[h];
    r.size = static_cast<std::uint32_t>(id.size());
    if (id.size() <= kInlineId) {
        std::memcpy(r.text, id.data(), id.size());
        return;
    }
    if (t.long_ids.size() <= h) t.long_ids.resize(std::max<std::size_t>(h + 1, t.records.size()));
    t.long_ids[h].assign(id);
}

// The origin kinds are short words: compared in place, without the library's general compare.
bool same_text(const std::string& held, std::string_view text) {
    return held.size() == text.size() && same_bytes(held.data(), text.data(), text.size());
}

bool held(const Record& r) {
    if (r.origin != kNoOrigin) return true;
    for (Handle at : r.at)
        if (at != kNoHandle) return true;
    return false;
}

}  // namespace

bool HandleSet::contains(Handle h) const {
    return h < records_->size() && (*records_)[h].at[slot_] != kNoHandle;
}

Handle HandleSet::index_of(Handle h) const {
    return h < records_->size() ? (*records_)[h].at[slot_] : kNoHandle;
}

bool HandleSet::insert(Handle h) {
    Handle& at = (*records_)[h].at[slot_];
    if (at != kNoHandle) return false;
    at = static_cast<Handle>(members_.size());
    members_.push_back(h);
    return true;
}

void HandleList::push_growing(Handle h) {
    const std::uint32_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
    Handle* data = new Handle[grown];
    std::copy(data_, data_ + size_, data);
    delete[] data_;
    data_ = data;
    capacity_ = grown;
    data_[size_++] = h;
}

bool HandleSet::erase(Handle h) {
    auto& records = *records_;
    if (h >= records.size()) return false;
    Handle& at = records[h].at[slot_];
    if (at == kNoHandle) return false;
    const Handle last = members_.back();
    members_[at] = last;
    records[last].at[slot_] = at;
    members_.pop_back();
    at = kNoHandle;
    return true;
}

void HandleSet::unlink(Handle h) {
    (*records_)[h].at[slot_] = kNoHandle;
}

void HandleSet::unlink_all() {
    auto& records = *records_;
    spare_.swap(members_);
    for (Handle h : spare_)
        records[h].at[slot_] = kNoHandle;
}

namespace {

Handle find_in(Table& t, std::string_view id) {
    if (t.last != kNoHandle && same_id(t, t.last, id)) return t.last;
    if (!t.by_id.ready()) return kNoHandle;
    const Handle found = t.by_id.at(
        t.by_id.probe(id_hash(id), [&](Handle h) { return same_id(t, h, id); }));
    if (found != kNoHandle) t.last = found;
    return found;
}

}  // namespace

Handle find(std::string_view id) {
    return find_in(table(), id);
}

Handle find_member(std::string_view id, Mark mark) {
    auto& t = table();
    const HandleSet& s = t.sets[static_cast<std::size_t>(mark)];
    // An empty set holds no id: nothing to hash it for.
    if (s.empty()) return kNoHandle;
    const Handle h = find_in(t, id);
    return h != kNoHandle && t.records[h].at[static_cast<std::size_t>(mark)] != kNoHandle
               ? h
               : kNoHandle;
}

namespace {

Handle acquire_probed(Table& t, std::string_view id) {
    if (!t.by_id.ready()) t.by_id.grow();
    const std::size_t hash = id_hash(id);
    const std::size_t slot = t.by_id.probe(hash, [&](Handle h) { return same_id(t, h, id); });
    if (Handle found = t.by_id.at(slot); found != kNoHandle) return t.last = found;
    Handle h;
    if (!t.free.empty()) {
        h = t.free.back();
        t.free.pop_back();
    } else {
        h = static_cast<Handle>(t.records.size());
        t.records.emplace_back();
    }
    store_id(t, h, id);
    t.records[h].hash = hash;
    t.records[h].live = true;
    t.by_id.put(slot, h, hash);
    t.last = h;
    return h;
}

}  // namespace

namespace {

Handle acquire_in(Table& t, std::string_view id) {
    if (t.last != kNoHandle && same_id(t, t.last, id)) return t.last;
    return acquire_probed(t, id);
}

}  // namespace

Handle acquire(std::string_view id) {
    return acquire_in(table(), id);
}

Handle acquire_minted(std::string_view id) {
    return acquire_probed(table(), id);
}

std::string_view id_of(Handle h) {
    return text_of(table(), h);
}

namespace {

// The calls of this file reach the sets and each other through these, in line: the public
// entry points are not, since each may be replaced where the library is linked.
HandleSet& set_in(Table& t, Mark mark) {
    return t.sets[static_cast<std::size_t>(mark)];
}

void release_in(Table& t, Handle h) {
    auto& record = t.records[h];
    if (!record.live || held(record)) return;
    const std::size_t slot =
        t.by_id.probe(record.hash, [&](Handle other) { return other == h; });
    if (t.by_id.at(slot) == h) t.by_id.remove(slot);
    record.live = false;
    if (t.last == h) t.last = kNoHandle;
    t.free.push_back(h);
}

void erase_in(Table& t, Handle h, Mark mark) {
    if (h == kNoHandle) return;
    // A spawn clears marks its id mostly does not carry, from sets mostly empty.
    HandleSet& s = set_in(t, mark);
    if (!s.empty() && s.erase(h)) release_in(t, h);
}

}  // namespace

HandleSet& set(Mark mark) {
    return set_in(table(), mark);
}

bool has(std::string_view id, Mark mark) {
    const Handle h = find(id);
    return h != kNoHandle && set(mark).contains(h);
}

Handle insert(std::string_view id, Mark mark) {
    const Handle h = acquire(id);
    set(mark).insert(h);
    return h;
}

namespace {

// A script mostly despawns what it spawned in the order it spawned it, and one run's spawns take
// handles that follow each other: the record after the one found last is compared before the id
// is hashed and its slot, at a random place in the table, is read. A live record holds its id in
// the slots, so a match there is the id's handle.
Handle acquire_following(Table& t, std::string_view id) {
    if (t.last != kNoHandle) {
        if (same_id(t, t.last, id)) return t.last;
        const Handle next = t.last + 1;
        if (next < t.records.size() && t.records[next].live && same_id(t, next, id))
            return t.last = next;
    }
    return acquire_probed(t, id);
}

}  // namespace

Handle insert(std::string_view id, Mark first, Mark second) {
    auto& t = table();
    const Handle h = acquire_following(t, id);
    set_in(t, first).insert(h);
    set_in(t, second).insert(h);
    return h;
}

Handle move_mark(std::string_view id, Mark out, Mark into) {
    const Handle h = acquire(id);
    auto& t = table();
    set_in(t, into).insert(h);
    if (HandleSet& left = set_in(t, out); !left.empty()) left.erase(h);
    return h;
}

void erase(Handle h, Mark mark) {
    erase_in(table(), h, mark);
}

void erase(std::string_view id, Mark mark) {
    erase(find(id), mark);
}

void erase(std::string_view id, Mark first, Mark second) {
    auto& t = table();
    // Without a member in either set there is nothing to hash the id for.
    if (set_in(t, first).empty() && set_in(t, second).empty()) return;
    const Handle h = find(id);
    erase_in(t, h, first);
    erase_in(t, h, second);
}

void clear_set(Mark mark) {
    set(mark).drain([](Handle h) { release_if_unused(h); });
}

const std::string& origin_of(Handle h) {
    auto& t = table();
    const std::uint8_t origin = t.records[h].origin;
    if (origin == kOriginAside) return t.origins_aside[h];
    return t.origins[origin];
}

namespace {

[[gnu::noinline]] void set_origin_searched(Table& t, Handle h, std::string_view origin) {
    std::uint8_t& slot = t.records[h].origin;
    if (slot == kOriginAside) {
        // The text given may be the one kept aside for this handle.
        const std::string kept(origin);
        t.origins_aside.erase(h);
        slot = kNoOrigin;
        set_origin_searched(t, h, kept);
        return;
    }
    if (origin.empty()) {
        slot = kNoOrigin;
        return;
    }
    if (t.last_origin != kNoOrigin && same_text(t.origins[t.last_origin], origin)) {
        slot = t.last_origin;
        return;
    }
    auto known = std::find(t.origins.begin() + 1, t.origins.end(), origin);
    if (known != t.origins.end()) {
        slot = static_cast<std::uint8_t>(known - t.origins.begin());
    } else if (t.origins.size() < kOriginAside) {
        slot = static_cast<std::uint8_t>(t.origins.size());
        t.origins.emplace_back(origin);
    } else {
        t.origins_aside[h] = std::string(origin);
        slot = kOriginAside;
        return;
    }
    t.last_origin = slot;
}

}  // namespace

namespace {

void set_origin_in(Table& t, Handle h, std::string_view origin) {
    std::uint8_t& slot = t.records[h].origin;
    // Every spawn names the kind the spawn before it named: that one is settled here, with
    // the search and the text kept aside left to the call out of line.
    if (slot != kOriginAside && !origin.empty() && t.last_origin != kNoOrigin &&
        same_text(t.origins[t.last_origin], origin)) {
        slot = t.last_origin;
        return;
    }
    set_origin_searched(t, h, origin);
}

}  // namespace

void set_origin(Handle h, std::string_view origin) {
    set_origin_in(table(), h, origin);
}

void settle_spawn(std::string_view id, std::string_view origin) {
    auto& t = table();
    // The spawn looked its id up last.
    const Handle h = acquire_in(t, id);
    if (!origin.empty()) {
        set_origin_in(t, h, origin);
        erase_in(t, h, Mark::Gone);
    }
    set_in(t, Mark::CacheDirty).insert(h);
}

void clear_origin(Handle h) {
    auto& t = table();
    if (t.records[h].origin == kNoOrigin) return;
    set_origin(h, {});
    release_if_unused(h);
}

void clear_origins() {
    auto& t = table();
    for (Handle h = 0; h < t.records.size(); ++h)
        clear_origin(h);
}

void release_if_unused(Handle h) {
    release_in(table(), h);
}

void clear_frame_marks(void (*forget_minted)(std::string_view)) {
    auto& t = table();
    auto& sets = t.sets;
    auto& gone = sets[static_cast<std::size_t>(Mark::Gone)];
    constexpr auto kGone = static_cast<std::size_t>(Mark::Gone);
    // A spawn or despawn of an entity that also left the world is released by the gone drain
    // below: its record says so without a release call that would find it held.
    auto drop = [&t](Handle h) {
        if (t.records[h].at[kGone] == kNoHandle) release_in(t, h);
    };
    // Each drain reads a member's record once: a release looks at no other member's record,
    // so whether the later members have left the set yet makes no difference to it.
    sets[static_cast<std::size_t>(Mark::PendingSpawn)].drain_each(drop);
    sets[static_cast<std::size_t>(Mark::Despawned)].drain_each(drop);
    if (gone.empty()) return;
    // Entities mostly leave in the order they were marked removed and minted: taken from the
    // end, each leaves those sets from their end too.
    gone.drain_each_last_first([&t, forget_minted](Handle h) {
        t.sets[static_cast<std::size_t>(Mark::Removed)].erase(h);
        std::uint8_t& origin = t.records[h].origin;
        if (origin == kOriginAside) t.origins_aside.erase(h);
        origin = kNoOrigin;
        if (t.sets[static_cast<std::size_t>(Mark::Minted)].erase(h)) forget_minted(text_of(t, h));
        release_in(t, h);
    });
}

void reset() {
    auto& t = table();
    t = Table{};
    // The sets were copied from the temporary: they must find this table's records.
    t.bind_sets();
}

std::size_t live_count() {
    return table().by_id.size();
}

}  // namespace vorn::scripting::entity_handles
