#pragma once
// Systems: free functions or callables whose parameters say what they need. The
// schedule fetches each parameter before every run.
//
//   void apply_velocity(Query<Write<Position>, Read<Velocity>> q, Res<FrameTime> time);
//   Status spawn_wave(Commands commands, ResMut<Spawner> spawner);   // may fail
//   void rebuild_everything(World& world);                          // exclusive
//   bool gameplay_running(OptionalRes<Paused> paused);              // run condition
//
// Parameters, taken by value:
//   Query<Terms...>        change filters are relative to this system's previous run
//   Res<T>, ResMut<T>      required resources: when one is missing (or main-thread
//                          only and touched elsewhere) the system is skipped and the
//                          skip is reported through the error hook
//   OptionalRes<T>, OptionalResMut<T>
//   Commands               deferred changes, applied at the schedule's sync points
//   RemovedComponents<T>   entities that lost T (or were despawned) since this system
//                          last read them; each notice is seen once
//   World&                 exclusive: the whole world, as the only parameter
// A system returns void or Status (an error goes to the error hook); a run condition
// returns bool.

#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/query.hpp"
#include "ecs/world.hpp"

namespace ecs {

// ---- Resource parameters -------------------------------------------------------------

template <class T>
class Res {
  public:
    Res(const T* value, ComponentTicks ticks, Tick last_run, Tick this_run)
        : value_(value), ticks_(ticks), last_run_(last_run), this_run_(this_run) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    const T& get() const { return *value_; }
    bool is_added() const { return is_newer_than(ticks_.added, last_run_, this_run_); }
    bool is_changed() const { return is_newer_than(ticks_.changed, last_run_, this_run_); }

  private:
    const T* value_;
    ComponentTicks ticks_;
    Tick last_run_, this_run_;
};

// Mutable access marks the resource changed, whether or not the value differs.
template <class T>
class ResMut {
  public:
    ResMut(T* value, ComponentTicks* ticks, Tick last_run, Tick this_run)
        : value_(value), ticks_(ticks), last_run_(last_run), this_run_(this_run) {}
    T& operator*() const { return get(); }
    T* operator->() const { return &get(); }
    T& get() const {
        ticks_->changed = this_run_;
        return *value_;
    }
    const T& read() const { return *value_; }  // no change mark
    bool is_added() const { return is_newer_than(ticks_->added, last_run_, this_run_); }
    bool is_changed() const { return is_newer_than(ticks_->changed, last_run_, this_run_); }

  private:
    T* value_;
    ComponentTicks* ticks_;
    Tick last_run_, this_run_;
};

template <class T>
class OptionalRes {
  public:
    explicit OptionalRes(std::optional<Res<T>> res) : res_(std::move(res)) {}
    explicit operator bool() const { return res_.has_value(); }
    const Res<T>& operator*() const { return *res_; }
    const Res<T>* operator->() const { return &*res_; }
    const T* get() const { return res_ ? &res_->get() : nullptr; }

  private:
    std::optional<Res<T>> res_;
};

template <class T>
class OptionalResMut {
  public:
    explicit OptionalResMut(std::optional<ResMut<T>> res) : res_(std::move(res)) {}
    explicit operator bool() const { return res_.has_value(); }
    const ResMut<T>& operator*() const { return *res_; }
    const ResMut<T>* operator->() const { return &*res_; }
    T* get() const { return res_ ? &res_->get() : nullptr; }

  private:
    std::optional<ResMut<T>> res_;
};

namespace detail {
struct RemovalReader;
}

// The notices of one removal log that a reader has not seen yet, read in place: after a
// script spawned and despawned thousands of entities in a frame there are as many notices,
// and copying them out for every reader was most of what some readers did. The log can
// grow, and another reader can purge its front, while the system runs (a body may despawn,
// or run a schedule of its own), so places are the log's sequence numbers, never pointers
// into it. The notices count as seen when the parameter goes away.
class RemovalNotices {
  public:
    class iterator {
      public:
        using iterator_concept = std::forward_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = Entity;
        using difference_type = std::ptrdiff_t;
        using reference = Entity;
        iterator() = default;
        iterator(const detail::RemovalLog* log, uint64_t at) : log_(log), at_(at) {}
        Entity operator*() const { return log_->entries[at_ - log_->base]; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

      private:
        const detail::RemovalLog* log_ = nullptr;
        uint64_t at_ = 0;
    };

    explicit RemovalNotices(detail::RemovalReader& reader);
    RemovalNotices(RemovalNotices&& other) noexcept
        : log_(other.log_), cursor_(std::exchange(other.cursor_, nullptr)), from_(other.from_),
          to_(other.to_) {}
    RemovalNotices(const RemovalNotices&) = delete;
    RemovalNotices& operator=(const RemovalNotices&) = delete;
    RemovalNotices& operator=(RemovalNotices&&) = delete;
    ~RemovalNotices();

    iterator begin() const { return {log_, from_}; }
    iterator end() const { return {log_, to_}; }
    size_t size() const { return static_cast<size_t>(to_ - from_); }
    bool empty() const { return from_ == to_; }

  private:
    detail::RemovalLog* log_;
    uint64_t* cursor_;  // the reader's place; a map's value stays where it is
    uint64_t from_, to_;
};

template <class T>
class RemovedComponents : public RemovalNotices {
  public:
    using RemovalNotices::RemovalNotices;
};

struct SystemMeta {
    std::string name;
    Tick last_run = 0;
    Tick this_run = 0;
    CommandQueue* queue = nullptr;
};

}  // namespace ecs

#include "ecs/detail/system_impl.hpp"
