/*
 * Turns an ordinary callable into a system that can be run repeatedly. make_system reads the
 * callable's signature and builds a FunctionSystem, which relies on the SystemParam specialisation
 * of each parameter type to prepare its state, check that it can be fetched, and fetch it.
 * initialize has to come before execute, because it fills the states that validation and the body
 * dereference. execute checks the parameters, takes a new tick, calls the body and keeps that tick
 * as last_run, against which the next run judges what has changed.
 */
#pragma once
// How systems fetch their parameters and run; included at the end of ecs/system.hpp.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ecs {

// ---- Parameter machinery -----------------------------------------------------------------

template <class P>
struct SystemParam;  // specialised below for every parameter kind

namespace detail {
struct NoState {};

template <class T>
std::optional<Res<T>> fetch_res(World& world, const SystemMeta& meta) {
    const ResourceSlot* slot = world.fetchable_resource_slot(type_key<T>());
    if (!slot) return std::nullopt;
    return Res<T>(static_cast<const T*>(slot->box.ptr), slot->ticks, meta.last_run, meta.this_run);
}

template <class T>
std::optional<ResMut<T>> fetch_res_mut(World& world, const SystemMeta& meta) {
    ResourceSlot* slot = world.fetchable_resource_slot(type_key<T>());
    if (!slot) return std::nullopt;
    return ResMut<T>(static_cast<T*>(slot->box.ptr), &slot->ticks, meta.last_run, meta.this_run);
}

// A reader's place in one component type's removal log; unregisters itself when the
// system goes away, even after the world is gone.
struct RemovalReader {
    std::shared_ptr<RemovalLog> log;
    uint64_t reader = 0;
    RemovalReader() = default;
    RemovalReader(std::shared_ptr<RemovalLog> l, uint64_t r) : log(std::move(l)), reader(r) {
        // Starts at the end of the log, so notices already in it are not delivered: with base 10
        // and 3 entries the cursor becomes 13. The log must not be null here.
        log->cursors[reader] = log->end();
    }
    // Moving leaves the source's log null, so its destructor erases nothing and the cursor stays
    // registered for the new owner.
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
    static Status validate(State&, World& world) {
        return world.check_resource(type_key<T>(), false);
    }
    static Res<T> fetch(State&, World& world, SystemMeta& meta) {
        // Dereferences the optional unchecked, which holds only because execute validates the
        // parameters before any of them is fetched.
        return *detail::fetch_res<T>(world, meta);
    }
};

template <class T>
struct SystemParam<ResMut<T>> {
    using State = detail::NoState;
    static State init(World&, SystemMeta&) { return {}; }
    static Status validate(State&, World& world) {
        return world.check_resource(type_key<T>(), true);
    }
    static ResMut<T> fetch(State&, World& world, SystemMeta& meta) {
        return *detail::fetch_res_mut<T>(world, meta);
    }
};

template <class T>
struct SystemParam<OptionalRes<T>> {
    using State = detail::NoState;
    static State init(World&, SystemMeta&) { return {}; }
    // A missing resource is no failure here: validation succeeds and the body receives an empty
    // wrapper instead of being skipped.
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
    static Commands fetch(State&, World& world, SystemMeta& meta) {
        return Commands(world, *meta.queue);
    }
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
        // Registering first gives the type an id even when no entity has carried it yet. The
        // reader starts at the log's end, so only removals after initialisation reach the system.
        ComponentId id = world.register_component<T>();
        return detail::RemovalReader(world.removal_log(id), world.next_reader_id());
    }
    static Status validate(State&, World&) { return {}; }
    static RemovedComponents<T> fetch(State& state, World&, SystemMeta&) {
        return RemovedComponents<T>(state);
    }
};

// ---- Systems ------------------------------------------------------------------------------

namespace detail {

template <class... A>
struct TypeList {};

// Lambdas and functors are resolved through the type of their call operator, which therefore must
// be neither overloaded nor a template. The other forms below inherit from the function pointer
// case, which alone defines Return and Args.
template <class F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using Return = R;
    using Args = TypeList<A...>;
};
template <class R, class... A>
struct FnTraits<R(A...)> : FnTraits<R (*)(A...)> {};
// noexcept is part of the function type since C++17; without its own specialisations such a
// callable would fall to the primary template and not compile.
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
    // Stays true for systems that are not conditions. execute sets it to false when validation
    // fails or the body throws, so a condition that could not be evaluated counts as not met.
    bool answer = true;
};

class SystemBase {
  public:
    // Out of line: inline, every system type's constructor and destructors carried their own
    // copies of the name's and the command queue's construction and teardown.
    explicit SystemBase(std::string name);
    virtual ~SystemBase();

    const std::string& name() const { return meta_.name; }
    SystemMeta& meta() { return meta_; }
    CommandQueue& queue() { return queue_; }
    virtual bool exclusive() const = 0;
    bool initialized() const { return initialized_; }

    // Calls after the first do nothing, so a removal reader keeps its place. The flag is set last:
    // if init_params throws, the system still counts as uninitialised.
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
        // Comes before the tick is advanced, so a skipped run uses up no tick.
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
        // Set after the body because the assignment from run_body replaces the whole outcome, ran
        // included.
        out.ran = true;
        world.set_running_tick(std::nullopt);
        // Moves on even when the body failed. is_newer_than compares strictly, so a run's own
        // writes are not news to the next one: with last_run 7 and this_run 9, tick 7 gives 2 > 2,
        // false, while tick 8 gives 2 > 1, true.
        meta_.last_run = meta_.this_run;
        return out;
    }

    // Keeps the age of last_run within kMaxChangeAge (1610612735), before the 32-bit difference
    // can wrap and make an old run look recent. With now at 2000000000 and last_run at 100, the
    // age is too large and last_run becomes 389387265.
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
using ParamOf = std::conditional_t<std::is_same_v<std::remove_cvref_t<A>, World>, World&,
                                   std::remove_cvref_t<A>>;

template <class F, class Return, class... Params>
class FunctionSystem final : public SystemBase {
    // True for World taken by reference, const or not, since ParamOf maps both to World&. With no
    // parameters the fold is false.
    static constexpr bool kExclusive = (std::is_same_v<Params, World&> || ...);
    static_assert(!kExclusive || sizeof...(Params) == 1,
                  "an exclusive system takes World& as its only parameter");
    static_assert(std::is_void_v<Return> || std::is_same_v<Return, Status> ||
                      std::is_same_v<Return, bool>,
                  "a system returns void or Status; a run condition returns bool");

  public:
    FunctionSystem(std::string name, F f) : SystemBase(std::move(name)), f_(std::move(f)) {}
    bool exclusive() const override { return kExclusive; }

  protected:
    void init_params(World& world) override {
        if constexpr (!kExclusive) {
            // The init calls are function arguments and run in no fixed order, so none may rely on
            // another. An exclusive system leaves states_ empty.
            states_.emplace(SystemParam<Params>::init(world, meta_)...);
        }
    }

    Status validate(World& world) override {
        if constexpr (kExclusive) {
            return {};
        } else {
            Status result;
            // Checks the parameters from left to right and stops at the first failure: if the
            // second of three fails, the third is not checked and the second's error is returned.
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
                    // Arguments are fetched in no fixed order and live as temporaries until the
                    // body returns. A body may take one by const reference, but a non-const
                    // reference would not bind.
                    finish(out,
                           [&] { return f_(SystemParam<Params>::fetch(state, world, meta_)...); });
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
    // Chosen in place of StateOf for an exclusive system. Only the chosen wrapper has its type
    // looked up, so SystemParam is never instantiated for World& and needs no specialisation for
    // it.
    template <class P>
    struct StateOfExclusive {
        using type = NoState;
    };
    using States = std::tuple<typename std::conditional_t<kExclusive, StateOfExclusive<Params>,
                                                          StateOf<Params>>::type...>;

    F f_;
    std::optional<States> states_;
};

template <class F, class Return, class... A>
std::unique_ptr<SystemBase> make_system_impl(std::string name, F f, TypeList<A...>) {
    return std::make_unique<FunctionSystem<F, Return, ParamOf<A>...>>(std::move(name),
                                                                      std::move(f));
}

template <class F>
std::unique_ptr<SystemBase> make_system(std::string name, F f) {
    using Traits = FnTraits<std::decay_t<F>>;
    return make_system_impl<std::decay_t<F>, typename Traits::Return>(std::move(name), std::move(f),
                                                                      typename Traits::Args{});
}

}  // namespace detail

}  // namespace ecs
