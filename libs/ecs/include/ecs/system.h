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
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/commands.h"
#include "ecs/query.h"
#include "ecs/world.h"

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

template <class T>
class RemovedComponents {
 public:
  explicit RemovedComponents(std::vector<Entity> entities) : entities_(std::move(entities)) {}
  auto begin() const { return entities_.begin(); }
  auto end() const { return entities_.end(); }
  size_t size() const { return entities_.size(); }
  bool empty() const { return entities_.empty(); }

 private:
  std::vector<Entity> entities_;
};

// ---- Parameter machinery -----------------------------------------------------------------

struct SystemMeta {
  std::string name;
  Tick last_run = 0;
  Tick this_run = 0;
  CommandQueue* queue = nullptr;
};

template <class P>
struct SystemParam;  // specialised below for every parameter kind

namespace detail {
struct NoState {};

template <class T>
std::optional<Res<T>> fetch_res(World& world, const SystemMeta& meta) {
  if (!world.check_resource(type_key<T>(), false)) return std::nullopt;
  const ResourceSlot* slot = world.resource_slot(type_key<T>());
  return Res<T>(static_cast<const T*>(slot->box->ptr), slot->ticks, meta.last_run, meta.this_run);
}

template <class T>
std::optional<ResMut<T>> fetch_res_mut(World& world, const SystemMeta& meta) {
  if (!world.check_resource(type_key<T>(), true)) return std::nullopt;
  ResourceSlot* slot = world.resource_slot(type_key<T>());
  return ResMut<T>(static_cast<T*>(slot->box->ptr), &slot->ticks, meta.last_run, meta.this_run);
}

// A reader's place in one component type's removal log; unregisters itself when the
// system goes away, even after the world is gone.
struct RemovalReader {
  std::shared_ptr<RemovalLog> log;
  uint64_t reader = 0;
  RemovalReader() = default;
  RemovalReader(std::shared_ptr<RemovalLog> l, uint64_t r) : log(std::move(l)), reader(r) {
    log->cursors[reader] = log->end();
  }
  RemovalReader(RemovalReader&& o) noexcept : log(std::move(o.log)), reader(o.reader) {}
  RemovalReader& operator=(RemovalReader&&) = delete;
  ~RemovalReader() {
    if (log) log->cursors.erase(reader);
  }
};
}  // namespace detail

template <class T>
struct SystemParam<Res<T>> {
  using State = detail::NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static Status validate(State&, World& world) { return world.check_resource(type_key<T>(), false); }
  static Res<T> fetch(State&, World& world, SystemMeta& meta) { return *detail::fetch_res<T>(world, meta); }
};

template <class T>
struct SystemParam<ResMut<T>> {
  using State = detail::NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static Status validate(State&, World& world) { return world.check_resource(type_key<T>(), true); }
  static ResMut<T> fetch(State&, World& world, SystemMeta& meta) {
    return *detail::fetch_res_mut<T>(world, meta);
  }
};

template <class T>
struct SystemParam<OptionalRes<T>> {
  using State = detail::NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static Status validate(State&, World&) { return {}; }
  static OptionalRes<T> fetch(State&, World& world, SystemMeta& meta) {
    return OptionalRes<T>(detail::fetch_res<T>(world, meta));
  }
};

template <class T>
struct SystemParam<OptionalResMut<T>> {
  using State = detail::NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static Status validate(State&, World&) { return {}; }
  static OptionalResMut<T> fetch(State&, World& world, SystemMeta& meta) {
    return OptionalResMut<T>(detail::fetch_res_mut<T>(world, meta));
  }
};

template <>
struct SystemParam<Commands> {
  using State = detail::NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static Status validate(State&, World&) { return {}; }
  static Commands fetch(State&, World& world, SystemMeta& meta) { return Commands(world, *meta.queue); }
};

template <class... Terms>
struct SystemParam<Query<Terms...>> {
  using State = typename Query<Terms...>::Ids;
  static State init(World& world, SystemMeta&) { return Query<Terms...>::register_terms(world); }
  static Status validate(State&, World&) { return {}; }
  static Query<Terms...> fetch(State& ids, World& world, SystemMeta& meta) {
    return Query<Terms...>(world, ids, meta.last_run, meta.this_run);
  }
};

template <class T>
struct SystemParam<RemovedComponents<T>> {
  using State = detail::RemovalReader;
  static State init(World& world, SystemMeta&) {
    ComponentId id = world.register_component<T>();
    return detail::RemovalReader(world.removal_log(id), world.next_reader_id());
  }
  static Status validate(State&, World&) { return {}; }
  static RemovedComponents<T> fetch(State& state, World&, SystemMeta&) {
    detail::RemovalLog& log = *state.log;
    uint64_t& cursor = log.cursors[state.reader];
    std::vector<Entity> seen(log.entries.begin() + static_cast<ptrdiff_t>(cursor - log.base), log.entries.end());
    cursor = log.end();
    log.purge();
    return RemovedComponents<T>(std::move(seen));
  }
};

// ---- Systems ------------------------------------------------------------------------------

namespace detail {

template <class... A>
struct TypeList {};

template <class F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Return = R;
  using Args = TypeList<A...>;
};
template <class R, class... A>
struct FnTraits<R(A...)> : FnTraits<R (*)(A...)> {};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (*)(A...)> {};

// What one run produced: whether the body ran, its error, and a condition's answer.
struct RunOutcome {
  bool ran = false;
  Status status;
  bool answer = true;
};

class SystemBase {
 public:
  explicit SystemBase(std::string name) { meta_.name = std::move(name); meta_.queue = &queue_; }
  virtual ~SystemBase() = default;

  const std::string& name() const { return meta_.name; }
  SystemMeta& meta() { return meta_; }
  CommandQueue& queue() { return queue_; }
  virtual bool exclusive() const = 0;
  bool initialized() const { return initialized_; }

  void initialize(World& world) {
    if (initialized_) return;
    init_params(world);
    // Everything that exists before the first run counts as added and changed.
    meta_.last_run = world.change_tick() - kMaxChangeAge;
    initialized_ = true;
  }

  // Fetches the parameters and runs the body at a fresh tick. A parameter that cannot
  // be fetched skips the body (ran = false) and keeps the previous run's tick, so the
  // changes in between are still seen when the system runs again.
  RunOutcome execute(World& world) {
    RunOutcome out;
    out.status = validate(world);
    if (!out.status) {
      out.answer = false;
      return out;
    }
    meta_.this_run = world.increment_change_tick();
    world.set_running_tick(meta_.this_run);
    try {
      out = run_body(world);
    } catch (const std::exception& e) {
      out.status = make_error(e.what());
      out.answer = false;
    } catch (...) {
      out.status = make_error("unknown exception");
      out.answer = false;
    }
    out.ran = true;
    world.set_running_tick(std::nullopt);
    meta_.last_run = meta_.this_run;
    return out;
  }

  void clamp_ticks(Tick now) {
    if (now - meta_.last_run > kMaxChangeAge) meta_.last_run = now - kMaxChangeAge;
  }

 protected:
  virtual void init_params(World& world) = 0;
  virtual Status validate(World& world) = 0;
  virtual RunOutcome run_body(World& world) = 0;

  SystemMeta meta_;
  CommandQueue queue_;
  bool initialized_ = false;
};

// Parameters are declared by value; World& alone makes the system exclusive.
template <class A>
using ParamOf = std::conditional_t<std::is_same_v<std::remove_cvref_t<A>, World>, World&, std::remove_cvref_t<A>>;

template <class F, class Return, class... Params>
class FunctionSystem final : public SystemBase {
  static constexpr bool kExclusive = (std::is_same_v<Params, World&> || ...);
  static_assert(!kExclusive || sizeof...(Params) == 1, "an exclusive system takes World& as its only parameter");
  static_assert(std::is_void_v<Return> || std::is_same_v<Return, Status> || std::is_same_v<Return, bool>,
                "a system returns void or Status; a run condition returns bool");

 public:
  FunctionSystem(std::string name, F f) : SystemBase(std::move(name)), f_(std::move(f)) {}
  bool exclusive() const override { return kExclusive; }

 protected:
  void init_params(World& world) override {
    if constexpr (!kExclusive) {
      states_.emplace(SystemParam<Params>::init(world, meta_)...);
    }
  }

  Status validate(World& world) override {
    if constexpr (kExclusive) {
      return {};
    } else {
      Status result;
      std::apply(
          [&](auto&... state) {
            ((result ? (result = SystemParam<Params>::validate(state, world), 0) : 0), ...);
          },
          *states_);
      return result;
    }
  }

  RunOutcome run_body(World& world) override {
    RunOutcome out;
    if constexpr (kExclusive) {
      finish(out, [&] { return f_(world); });
    } else {
      std::apply(
          [&](auto&... state) {
            finish(out, [&] { return f_(SystemParam<Params>::fetch(state, world, meta_)...); });
          },
          *states_);
    }
    return out;
  }

 private:
  template <class Call>
  static void finish(RunOutcome& out, Call&& call) {
    if constexpr (std::is_void_v<Return>) {
      call();
    } else if constexpr (std::is_same_v<Return, bool>) {
      out.answer = call();
    } else {
      out.status = call();
    }
  }

  template <class P>
  struct StateOf {
    using type = typename SystemParam<P>::State;
  };
  template <class P>
  struct StateOfExclusive {
    using type = NoState;
  };
  using States = std::tuple<typename std::conditional_t<kExclusive, StateOfExclusive<Params>, StateOf<Params>>::type...>;

  F f_;
  std::optional<States> states_;
};

template <class F, class Return, class... A>
std::unique_ptr<SystemBase> make_system_impl(std::string name, F f, TypeList<A...>) {
  return std::make_unique<FunctionSystem<F, Return, ParamOf<A>...>>(std::move(name), std::move(f));
}

template <class F>
std::unique_ptr<SystemBase> make_system(std::string name, F f) {
  using Traits = FnTraits<std::decay_t<F>>;
  return make_system_impl<std::decay_t<F>, typename Traits::Return>(std::move(name), std::move(f),
                                                                      typename Traits::Args{});
}

}  // namespace detail

}  // namespace ecs
