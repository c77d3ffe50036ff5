#include "ecs/schedule.hpp"
#include "ecs/schedule_cut.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>

namespace ecs {

detail::SystemBase::SystemBase(std::string name) {
    meta_.name = std::move(name);
    meta_.queue = &queue_;
}

detail::SystemBase::~SystemBase() = default;

RemovalNotices::RemovalNotices(detail::RemovalReader& reader)
    : log_(reader.log.get()),
      cursor_(&reader.log->cursors[reader.reader]),
      from_(*cursor_),
      to_(log_->end()) {}

RemovalNotices::~RemovalNotices() {
    if (cursor_ == nullptr) return;
    *cursor_ = to_;
    log_->purge();
}

Entry Entry::run_if(Condition condition) && {
    conditions_.push_back(std::move(condition.system_));
    return std::move(*this);
}

Entry Entry::before(std::string system_name) && {
    before_.push_back(std::move(system_name));
    return std::move(*this);
}

Entry Entry::after(std::string system_name) && {
    after_.push_back(std::move(system_name));
    return std::move(*this);
}

Entry apply_commands_point() {
    Entry entry;
    entry.apply_point_ = true;
    return entry;
}

namespace {

std::atomic<ScheduleCut> g_schedule_cut{nullptr};

// A fixed-size set of node indices; schedules hold at most a few hundred systems.
class Bits {
  public:
    explicit Bits(size_t n = 0) : words_((n + 63) / 64, 0) {}
    void set(size_t i) { words_[i / 64] |= uint64_t{1} << (i % 64); }
    bool test(size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
    void merge(const Bits& other) {
        for (size_t w = 0; w < words_.size(); ++w)
            words_[w] |= other.words_[w];
    }
    bool intersects(const Bits& other) const {
        for (size_t w = 0; w < words_.size(); ++w) {
            if (words_[w] & other.words_[w]) return true;
        }
        return false;
    }
    void clear() { std::fill(words_.begin(), words_.end(), 0); }

  private:
    std::vector<uint64_t> words_;
};

}  // namespace

struct Schedule::Impl {
    struct Node {
        detail::SystemBase* system = nullptr;  // null for an apply point
        std::string name;
        std::vector<size_t> groups;  // enclosing groups with conditions, outermost first
        std::vector<detail::SystemBase*> conditions;
        std::vector<std::string> before, after;
        std::vector<size_t> successors;
        Bits ancestors;
    };
    struct Group {
        std::vector<detail::SystemBase*> conditions;
    };

    std::string name;
    std::vector<Entry> entries;
    bool built = false;
    bool running = false;
    // Systems keep component ids and readers of the world they were first built for;
    // on another world those ids would name other types.
    const World* world = nullptr;

    std::vector<Node> nodes;
    std::vector<Group> groups;
    std::vector<size_t> order;  // node indices in run order

    // Per-run state, kept to avoid allocating every frame.
    std::vector<int8_t> group_answers;
    Bits pending;
    bool any_pending = false;
    std::vector<size_t> pending_order;

    // Returns the nodes that the entry contributes, in registration order.
    std::vector<size_t> flatten(Entry& entry, std::vector<size_t>& group_path,
                                std::vector<const Entry*>& constraint_path);
    Status build(World& world);
    Status find_cycle(const std::vector<size_t>& remaining) const;
    void run(World& world);
    void apply_pending(World& world);
    bool check(World& world, detail::SystemBase& condition);
};

std::vector<size_t> Schedule::Impl::flatten(Entry& entry, std::vector<size_t>& group_path,
                                            std::vector<const Entry*>& constraint_path) {
    if (!entry.conditions_.empty() && entry.is_group_) {
        Group group;
        for (auto& c : entry.conditions_)
            group.conditions.push_back(c.get());
        groups.push_back(std::move(group));
        group_path.push_back(groups.size() - 1);
    }
    constraint_path.push_back(&entry);

    std::vector<size_t> contributed;
    if (entry.is_group_) {
        std::vector<size_t> previous;
        for (Entry& member : entry.members_) {
            std::vector<size_t> mine = flatten(member, group_path, constraint_path);
            if (entry.chained_) {
                for (size_t from : previous) {
                    for (size_t to : mine)
                        nodes[from].successors.push_back(to);
                }
                previous = mine;
            }
            contributed.insert(contributed.end(), mine.begin(), mine.end());
        }
    } else {
        Node node;
        node.system = entry.system_.get();
        node.name = node.system ? node.system->name() : "apply_commands_point";
        node.groups = group_path;
        for (auto& c : entry.conditions_)
            node.conditions.push_back(c.get());
        for (const Entry* e : constraint_path) {
            node.before.insert(node.before.end(), e->before_.begin(), e->before_.end());
            node.after.insert(node.after.end(), e->after_.begin(), e->after_.end());
        }
        nodes.push_back(std::move(node));
        contributed.push_back(nodes.size() - 1);
    }

    constraint_path.pop_back();
    if (!entry.conditions_.empty() && entry.is_group_) group_path.pop_back();
    return contributed;
}

Status Schedule::Impl::build(World& world) {
    if (this->world && this->world != &world) {
        return make_error("schedule '" + name + "' belongs to another world");
    }
    this->world = &world;
    nodes.clear();
    groups.clear();
    order.clear();
    std::vector<size_t> group_path;
    std::vector<const Entry*> constraint_path;
    for (Entry& entry : entries)
        flatten(entry, group_path, constraint_path);

    // Constraints by name: an edge to or from every instance of the named system.
    std::unordered_multimap<std::string, size_t> by_name;
    for (size_t i = 0; i < nodes.size(); ++i)
        by_name.emplace(nodes[i].name, i);
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (int pass = 0; pass < 2; ++pass) {
            const auto& names = pass == 0 ? nodes[i].before : nodes[i].after;
            for (const std::string& other : names) {
                auto [first, last] = by_name.equal_range(other);
                if (first == last) {
                    return make_error("schedule '" + name + "': system '" + nodes[i].name +
                                      "' is ordered " + (pass == 0 ? "before" : "after") + " '" +
                                      other + "', which is not in the schedule");
                }
                for (auto it = first; it != last; ++it) {
                    if (pass == 0) {
                        nodes[i].successors.push_back(it->second);
                    } else {
                        nodes[it->second].successors.push_back(i);
                    }
                }
            }
        }
    }

    // Topological order; among ready nodes the earliest registered goes first.
    std::vector<size_t> indegree(nodes.size(), 0);
    for (const Node& n : nodes) {
        for (size_t s : n.successors)
            ++indegree[s];
    }
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (indegree[i] == 0) ready.push(i);
    }
    std::vector<size_t> remaining = indegree;
    while (!ready.empty()) {
        size_t i = ready.top();
        ready.pop();
        order.push_back(i);
        for (size_t s : nodes[i].successors) {
            if (--remaining[s] == 0) ready.push(s);
        }
    }
    if (order.size() != nodes.size()) return find_cycle(remaining);

    for (Node& n : nodes)
        n.ancestors = Bits(nodes.size());
    for (size_t i : order) {
        for (size_t s : nodes[i].successors) {
            nodes[s].ancestors.merge(nodes[i].ancestors);
            nodes[s].ancestors.set(i);
        }
    }

    for (Node& n : nodes) {
        if (n.system) n.system->initialize(world);
        for (auto* c : n.conditions)
            c->initialize(world);
    }
    for (Group& g : groups) {
        for (auto* c : g.conditions)
            c->initialize(world);
    }
    group_answers.assign(groups.size(), -1);
    pending = Bits(nodes.size());
    built = true;
    return {};
}

// Names one cycle among the nodes that the topological sort could not place.
Status Schedule::Impl::find_cycle(const std::vector<size_t>& remaining) const {
    std::vector<int> state(nodes.size(), 0);  // 0 unseen, 1 on the path, 2 done
    std::vector<size_t> path;
    std::function<bool(size_t)> visit = [&](size_t i) {
        state[i] = 1;
        path.push_back(i);
        for (size_t s : nodes[i].successors) {
            if (remaining[s] == 0) continue;
            if (state[s] == 1) {
                path.erase(path.begin(), std::find(path.begin(), path.end(), s));
                path.push_back(s);
                return true;
            }
            if (state[s] == 0 && visit(s)) return true;
        }
        state[i] = 2;
        path.pop_back();
        return false;
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (remaining[i] != 0 && state[i] == 0 && visit(i)) break;
    }
    std::string text;
    for (size_t i : path)
        text += (text.empty() ? "" : " -> ") + nodes[i].name;
    return make_error("schedule '" + name + "' has an ordering cycle: " + text);
}

bool Schedule::Impl::check(World& world, detail::SystemBase& condition) {
    detail::RunOutcome out = condition.execute(world);
    if (!out.status)
        world.report_error(out.status.error(), ErrorKind::RunCondition, condition.name());
    if (!condition.queue().empty()) {
        world.apply(condition.queue());
    }
    return out.ran && out.status.ok() && out.answer;
}

void Schedule::Impl::apply_pending(World& world) {
    for (size_t i : pending_order)
        world.apply(nodes[i].system->queue());
    world.flush();
    pending_order.clear();
    pending.clear();
    any_pending = false;
}

void Schedule::Impl::run(World& world) {
    if (world.change_tick() - world.last_check_tick() >= kCheckTickInterval) {
        world.check_change_ticks();
        for (Node& n : nodes) {
            if (n.system) n.system->clamp_ticks(world.change_tick());
            for (auto* c : n.conditions)
                c->clamp_ticks(world.change_tick());
        }
        for (Group& g : groups) {
            for (auto* c : g.conditions)
                c->clamp_ticks(world.change_tick());
        }
    }
    std::fill(group_answers.begin(), group_answers.end(), int8_t{-1});

    const ScheduleCut cut = g_schedule_cut.load(std::memory_order_relaxed);
    for (size_t i : order) {
        if (cut && cut()) break;
        Node& node = nodes[i];
        if (node.system && any_pending && pending.intersects(node.ancestors)) apply_pending(world);

        bool skip = false;
        for (size_t g : node.groups) {
            if (group_answers[g] < 0) {
                bool answer = true;
                for (auto* c : groups[g].conditions)
                    answer = answer && check(world, *c);
                group_answers[g] = answer ? 1 : 0;
            }
            if (group_answers[g] == 0) {
                skip = true;
                break;
            }
        }
        for (size_t c = 0; !skip && c < node.conditions.size(); ++c)
            skip = !check(world, *node.conditions[c]);
        if (skip) continue;
        if (!node.system) {  // an apply point also applies what exclusive systems queued on the
                             // world
            apply_pending(world);
            continue;
        }

        detail::RunOutcome out = node.system->execute(world);
        if (!out.status)
            world.report_error(out.status.error(), ErrorKind::System, node.system->name());
        if (!node.system->queue().empty()) {
            pending.set(i);
            pending_order.push_back(i);
            any_pending = true;
        }
    }
    apply_pending(world);
}

Schedule::Schedule(std::string name) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
}
Schedule::~Schedule() = default;
Schedule::Schedule(Schedule&&) noexcept = default;
Schedule& Schedule::operator=(Schedule&&) noexcept = default;

const std::string& Schedule::name() const {
    return impl_->name;
}

void Schedule::add(Entry entry) {
    impl_->entries.push_back(std::move(entry));
    impl_->built = false;
}

void set_schedule_cut(ScheduleCut cut) {
    g_schedule_cut.store(cut, std::memory_order_relaxed);
}

bool schedule_cut_requested() {
    const ScheduleCut cut = g_schedule_cut.load(std::memory_order_relaxed);
    return cut && cut();
}

Status Schedule::run(World& world) {
    // Its per-run state is in use: an exclusive system that runs its own schedule again
    // gets an error instead of corrupting it.
    if (impl_->running) return make_error("schedule '" + impl_->name + "' is already running");
    if (impl_->world && impl_->world != &world) {
        return make_error("schedule '" + impl_->name + "' belongs to another world");
    }
    if (!impl_->built) {
        if (Status s = impl_->build(world); !s) return s;
    }
    impl_->running = true;
    impl_->run(world);
    impl_->running = false;
    return {};
}

Status Schedule::build(World& world) {
    if (impl_->running) return make_error("schedule '" + impl_->name + "' is already running");
    return impl_->build(world);
}

std::vector<std::string> Schedule::order() const {
    std::vector<std::string> names;
    for (size_t i : impl_->order)
        names.push_back(impl_->nodes[i].name);
    return names;
}

}  // namespace ecs
