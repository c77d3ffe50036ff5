#pragma once
// One small handle per entity id for this thread's per-entity script records. The marks an
// entity collects between its spawn and the end of the frame it leaves the world in (waiting
// for a despawn, removed, gone, its cache row stale) are sets of handles, so a spawn or a
// despawn hashes the id once and copies it once, not once for every set it joins. A handle
// lives while some set holds it or it carries an origin, and is then handed to the next id.

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting::entity_handles {

// Equality of two texts of `n` bytes each, for the short ids and names compared on every spawn
// and despawn: eight bytes at a time in place (the last word overlapping the one before it)
// instead of a call into the library's general compare.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n < sizeof(std::uint64_t)) {
        // The origin words ("execute", "component", ...) are mostly four to seven bytes: two
        // four-byte reads that overlap, instead of a compare per byte.
        if (n >= sizeof(std::uint32_t)) {
            auto half = [](const char* p) {
                std::uint32_t w;
                std::memcpy(&w, p, sizeof w);
                return w;
            };
            const std::size_t tail = n - sizeof(std::uint32_t);
            return half(a) == half(b) && half(a + tail) == half(b + tail);
        }
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    const std::size_t last = n - sizeof(std::uint64_t);
    for (std::size_t i = 0; i < last; i += sizeof(std::uint64_t))
        if (word(a + i) != word(b + i)) return false;
    return word(a + last) == word(b + last);
}

using Handle = std::uint32_t;
inline constexpr Handle kNoHandle = ~Handle{0};

// Members in the order they joined (removal moves the last member into the gap); insert,
// erase and contains take constant time. A member's place is kept in its handle's record, beside
// its id and its places in the other sets, so that the marks of one entity share a cache line.
struct Record;

// The members of a set, grown by hand: an insert, made several times per spawn, is a store and
// an increment, with the growth out of line instead of the library's inlined around it.
class HandleList {
  public:
    HandleList() = default;
    HandleList(HandleList&& other) noexcept { swap(other); }
    HandleList& operator=(HandleList&& other) noexcept {
        HandleList taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~HandleList() { delete[] data_; }

    const Handle* begin() const { return data_; }
    const Handle* end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Handle& operator[](std::size_t i) { return data_[i]; }
    Handle back() const { return data_[size_ - 1]; }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }
    void push_back(Handle h) {
        if (size_ == capacity_) return push_growing(h);
        data_[size_++] = h;
    }
    void swap(HandleList& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

  private:
    [[gnu::noinline]] void push_growing(Handle h);
    Handle* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

class HandleSet {
  public:
    HandleSet() = default;
    HandleSet(std::vector<Record>* records, std::uint8_t slot) : records_(records), slot_(slot) {}
    bool contains(Handle h) const;
    // False when the handle was a member already.
    bool insert(Handle h);
    // False when the handle was no member.
    bool erase(Handle h);
    // The handle's place in members(), or kNoHandle.
    Handle index_of(Handle h) const;
    std::span<const Handle> members() const { return {members_.begin(), members_.size()}; }
    bool empty() const { return members_.empty(); }
    // Empties the set, then calls f with each former member (f may add members again). Both
    // buffers keep their room: a set emptied every frame allocates nothing once grown.
    template <class F>
    void drain(F&& f) {
        unlink_all();
        for (Handle h : spare_)
            f(h);
        spare_.clear();
    }

    // The same in one walk: each member leaves the set just before f is called with it, so
    // that its record is read once. f must not join or leave this set, nor ask who is in it.
    template <class F>
    void drain_each(F&& f) {
        spare_.swap(members_);
        for (Handle h : spare_) {
            unlink(h);
            f(h);
        }
        spare_.clear();
    }
    // The same with the last member first: a set filled in the same order as this one then
    // loses its last member at each call, which moves no other member into the gap.
    template <class F>
    void drain_each_last_first(F&& f) {
        spare_.swap(members_);
        for (std::size_t i = spare_.size(); i-- > 0;) {
            unlink(spare_[i]);
            f(spare_[i]);
        }
        spare_.clear();
    }

  private:
    // Moves the members into spare_, each no longer a member.
    void unlink_all();
    // Marks the handle's record as out of this set; its place in the members is the caller's.
    void unlink(Handle h);
    HandleList members_;
    HandleList spare_;
    std::vector<Record>* records_ = nullptr;  // the handles' records, where the places are kept
    std::uint8_t slot_ = 0;
};

// The sets an entity's handle can join.
enum class Mark : std::uint8_t {
    PendingSpawn,  // spawned by a script this frame
    Despawned,     // despawned by a script this frame
    Removed,       // on its way out (left out of the scripts' entity snapshot)
    Gone,          // left the world this frame: its marks go at the frame's end
    CacheDirty,    // its cache row is fetched again at the next refresh
    Minted,        // spawned under an id minted for it since the edit-mode writes were taken
};

// kNoHandle for an id that holds no handle.
Handle find(std::string_view id);
// The id's handle when the set holds it, else kNoHandle: one call for a question asked of
// every despawn.
Handle find_member(std::string_view id, Mark mark);
// The id's handle, made when it has none.
Handle acquire(std::string_view id);
// The same for an id minted just now, which is not the one looked up last: only the table is
// searched.
Handle acquire_minted(std::string_view id);
std::string_view id_of(Handle h);

HandleSet& set(Mark mark);
bool has(std::string_view id, Mark mark);
// Both acquire or find the handle; erase releases it when nothing else holds it.
Handle insert(std::string_view id, Mark mark);
void erase(std::string_view id, Mark mark);
void erase(Handle h, Mark mark);
// The same for two sets at once, the id hashed (and, for the erase, looked up at all) once.
Handle insert(std::string_view id, Mark first, Mark second);
void erase(std::string_view id, Mark first, Mark second);
// Joins `into`, then leaves `out`: held by the set it joined, the handle is not released.
Handle move_mark(std::string_view id, Mark out, Mark into);
// Empties the set and releases what it alone held.
void clear_set(Mark mark);

// The origin kind recorded for the entity ("" for none); an origin holds the handle.
const std::string& origin_of(Handle h);
// The text is copied only for a kind not seen before: a spawn names one of a few fixed words.
void set_origin(Handle h, std::string_view origin);
// What every spawn records once its command is queued, in one call: the origin (none when
// empty, and then the gone mark stays), the gone mark dropped, the cache row stale.
void settle_spawn(std::string_view id, std::string_view origin);
void clear_origin(Handle h);
void clear_origins();

// Hands the handle on when no set holds it and it has no origin.
void release_if_unused(Handle h);
// The frame's end: empties the pending-spawn and despawned sets, then drains the gone set,
// dropping each gone handle's removal mark and origin; forget_minted is told the id of each
// gone handle that left the minted set with this. What nothing holds any more is released.
void clear_frame_marks(void (*forget_minted)(std::string_view));
// Every handle and record dropped (world teardown, tests).
void reset();
// Handles in use, for tests that check nothing is kept without limit.
std::size_t live_count();

}  // namespace vorn::scripting::entity_handles

namespace vorn::scripting {
// note_minted_entity (entity_marks.hpp) for a spawn that holds its id's handle already.
void note_minted_handle(entity_handles::Handle h);
}  // namespace vorn::scripting
