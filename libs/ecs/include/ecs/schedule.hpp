#pragma once
// Schedules: named lists of systems run one after another on the calling thread.
//
//   Schedule logic("logic");
//   logic.add(chain(system("physics_input", physics_input),
//                   system("physics_step", physics_step))
//                 .run_if(condition("gameplay_running", gameplay_running)));
//   logic.add(system("run_fixed_update_scripts", run_scripts).after("physics_step"));
//   Status built = logic.run(world);  // builds on first run
//
// Entries are systems or groups of entries (nested freely). A chained group orders each
// entry after the one before it: every system of an entry runs after every system of
// the previous entry. before/after name other systems of the same schedule and apply to
// every instance of that name; on a group they apply to every member. Entries that no
// edge orders run in registration order.
//
// Run conditions: a system's are checked right before it would run, every run; a
// group's once per schedule run, just before its first member would run, and the
// answer holds for every member. A false answer skips silently.
//
// Commands queued by a system are applied before any system that an edge orders after
// it, at apply_commands_point() entries, and when the schedule finishes.
//
// The same system added twice runs twice, each instance with its own state.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ecs/system.hpp"
#include "ecs/world.hpp"

namespace ecs {

class Schedule;

class Condition {
  public:
    explicit Condition(std::unique_ptr<detail::SystemBase> system) : system_(std::move(system)) {}

  private:
    friend class Entry;
    std::unique_ptr<detail::SystemBase> system_;
};

class Entry {
  public:
    Entry(Entry&&) = default;
    Entry& operator=(Entry&&) = default;

    Entry run_if(Condition condition) &&;
    Entry before(std::string system_name) &&;
    Entry after(std::string system_name) &&;

  private:
    friend class Schedule;
    template <class F>
    friend Entry system(std::string name, F f);
    template <class... E>
    friend Entry group(E... entries);
    template <class... E>
    friend Entry chain(E... entries);
    friend Entry apply_commands_point();

    Entry() = default;

    std::unique_ptr<detail::SystemBase> system_;  // null for groups and apply points
    std::vector<Entry> members_;
    bool is_group_ = false;
    bool chained_ = false;
    bool apply_point_ = false;
    std::vector<std::unique_ptr<detail::SystemBase>> conditions_;
    std::vector<std::string> before_;
    std::vector<std::string> after_;
};

template <class F>
Entry system(std::string name, F f) {
    Entry entry;
    entry.system_ = detail::make_system(std::move(name), std::move(f));
    return entry;
}

// A predicate system: same parameters as a system, returns bool.
template <class F>
Condition condition(std::string name, F f) {
    return Condition(detail::make_system(std::move(name), std::move(f)));
}

template <class... E>
Entry group(E... entries) {
    Entry entry;
    entry.is_group_ = true;
    (entry.members_.push_back(std::move(entries)), ...);
    return entry;
}

template <class... E>
Entry chain(E... entries) {
    Entry entry = group(std::move(entries)...);
    entry.chained_ = true;
    return entry;
}

// Applies every command queued so far in the schedule, and does nothing else.
Entry apply_commands_point();

class Schedule {
  public:
    explicit Schedule(std::string name);
    ~Schedule();
    Schedule(Schedule&&) noexcept;
    Schedule& operator=(Schedule&&) noexcept;

    const std::string& name() const;
    void add(Entry entry);

    // Orders the systems; fails on a cycle or a constraint naming an absent system.
    // run() builds on first use, so calling this is only needed to check early.
    Status build(World& world);
    // Runs every system once, in order. Fails only when the schedule cannot be built;
    // failures of systems, conditions and commands go to the world's error hook.
    Status run(World& world);

    // Names in run order (after build), e.g. for diagnostics.
    std::vector<std::string> order() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ecs
