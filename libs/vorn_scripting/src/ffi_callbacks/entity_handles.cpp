#include "ffi_callbacks/entity_handles.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>

namespace vorn::scripting::entity_handles {

bool HandleSet::insert(Handle h) {
    if (h >= at_.size())
        at_.resize(std::max<std::size_t>(static_cast<std::size_t>(h) + 1, at_.size() * 2),
                   kNoHandle);
    if (at_[h] != kNoHandle) return false;
    at_[h] = static_cast<Handle>(members_.size());
    members_.push_back(h);
    return true;
}

bool HandleSet::erase(Handle h) {
    if (!contains(h)) return false;
    const Handle at = at_[h];
    const Handle last = members_.back();
    members_[at] = last;
    at_[last] = at;
    members_.pop_back();
    at_[h] = kNoHandle;
    return true;
}

namespace {

constexpr std::size_t kMarkCount = static_cast<std::size_t>(Mark::Minted) + 1;

struct Record {
    std::string id;
    std::string origin;
    std::size_t hash = 0;
    bool live = false;
};

bool same_id(const std::string& held, std::string_view id) {
    return held.size() == id.size() && std::memcmp(held.data(), id.data(), id.size()) == 0;
}

// Ids to handles, open addressing with linear probing over the records' own ids and hashes:
// a spawn and its despawn allocate nothing here once the table has grown to the frame's
// entity count (a handed-on record keeps its text's room for the next id), where a node map
// allocated and freed a node and a key for every id.
class IdSlots {
  public:
    // The slot holding the id, or the empty slot where it would go.
    std::size_t probe(const std::vector<Record>& records, std::string_view id,
                      std::size_t hash) const {
        std::size_t at = hash & mask_;
        while (slots_[at] != kNoHandle) {
            const Record& r = records[slots_[at]];
            if (r.hash == hash && same_id(r.id, id)) return at;
            at = (at + 1) & mask_;
        }
        return at;
    }
    Handle at(std::size_t slot) const { return slots_[slot]; }
    bool ready() const { return !slots_.empty(); }

    void put(const std::vector<Record>& records, std::size_t slot, Handle h) {
        slots_[slot] = h;
        // At most half full, so that a probe meets an empty slot soon.
        if (++count_ * 2 > slots_.size()) grow(records);
    }

    // Backward-shift removal: no tombstones, so probes stay short however many ids came and
    // went.
    void remove(const std::vector<Record>& records, std::size_t slot) {
        std::size_t hole = slot;
        std::size_t next = (hole + 1) & mask_;
        while (slots_[next] != kNoHandle) {
            const std::size_t home = records[slots_[next]].hash & mask_;
            // The entry may fill the hole when its home is not between the hole and it.
            if (((next - home) & mask_) >= ((next - hole) & mask_)) {
                slots_[hole] = slots_[next];
                hole = next;
            }
            next = (next + 1) & mask_;
        }
        slots_[hole] = kNoHandle;
        --count_;
    }

    void grow(const std::vector<Record>& records) {
        std::vector<Handle> old = std::move(slots_);
        const std::size_t size = old.empty() ? 64 : old.size() * 2;
        slots_.assign(size, kNoHandle);
        mask_ = size - 1;
        for (Handle h : old) {
            if (h == kNoHandle) continue;
            std::size_t at = records[h].hash & mask_;
            while (slots_[at] != kNoHandle)
                at = (at + 1) & mask_;
            slots_[at] = h;
        }
    }

    std::size_t size() const { return count_; }

  private:
    std::vector<Handle> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

std::size_t id_hash(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

struct Table {
    IdSlots by_id;
    std::vector<Record> records;
    std::vector<Handle> free;
    std::array<HandleSet, kMarkCount> sets;
    // The handle found last: the calls one spawn or despawn makes all name the same id, and
    // comparing it costs less than hashing it again.
    Handle last = kNoHandle;
};

Table& table() {
    thread_local Table t;
    return t;
}

bool held(const Table& t, Handle h) {
    if (!t.records[h].origin.empty()) return true;
    for (const auto& s : t.sets)
        if (s.contains(h)) return true;
    return false;
}

}  // namespace

Handle find(std::string_view id) {
    auto& t = table();
    if (t.last != kNoHandle && same_id(t.records[t.last].id, id)) return t.last;
    if (!t.by_id.ready()) return kNoHandle;
    const Handle found = t.by_id.at(t.by_id.probe(t.records, id, id_hash(id)));
    if (found != kNoHandle) t.last = found;
    return found;
}

Handle acquire(std::string_view id) {
    auto& t = table();
    if (t.last != kNoHandle && same_id(t.records[t.last].id, id)) return t.last;
    if (!t.by_id.ready()) t.by_id.grow(t.records);
    const std::size_t hash = id_hash(id);
    const std::size_t slot = t.by_id.probe(t.records, id, hash);
    if (Handle found = t.by_id.at(slot); found != kNoHandle) return t.last = found;
    Handle h;
    if (!t.free.empty()) {
        h = t.free.back();
        t.free.pop_back();
    } else {
        h = static_cast<Handle>(t.records.size());
        t.records.emplace_back();
    }
    auto& record = t.records[h];
    // A handed-on record mostly held an id of the same length (minted ids all are): its text is
    // overwritten in place, which costs a fraction of a general assign.
    if (record.id.size() == id.size())
        std::memcpy(record.id.data(), id.data(), id.size());
    else
        record.id.assign(id);
    record.hash = hash;
    record.live = true;
    t.by_id.put(t.records, slot, h);
    t.last = h;
    return h;
}

const std::string& id_of(Handle h) {
    return table().records[h].id;
}

HandleSet& set(Mark mark) {
    return table().sets[static_cast<std::size_t>(mark)];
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

void erase(Handle h, Mark mark) {
    if (h == kNoHandle) return;
    if (set(mark).erase(h)) release_if_unused(h);
}

void erase(std::string_view id, Mark mark) {
    erase(find(id), mark);
}

void clear_set(Mark mark) {
    set(mark).drain([](Handle h) { release_if_unused(h); });
}

const std::string& origin_of(Handle h) {
    return table().records[h].origin;
}

void set_origin(Handle h, std::string origin) {
    table().records[h].origin = std::move(origin);
}

void clear_origin(Handle h) {
    auto& origin = table().records[h].origin;
    if (origin.empty()) return;
    origin.clear();
    release_if_unused(h);
}

void clear_origins() {
    auto& t = table();
    for (Handle h = 0; h < t.records.size(); ++h)
        clear_origin(h);
}

void release_if_unused(Handle h) {
    auto& t = table();
    auto& record = t.records[h];
    if (!record.live || held(t, h)) return;
    const std::size_t slot = t.by_id.probe(t.records, record.id, record.hash);
    if (t.by_id.at(slot) == h) t.by_id.remove(t.records, slot);
    record.live = false;
    if (t.last == h) t.last = kNoHandle;
    t.free.push_back(h);
}

void reset() {
    table() = Table{};
}

std::size_t live_count() {
    return table().by_id.size();
}

}  // namespace vorn::scripting::entity_handles
