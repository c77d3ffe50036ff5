#pragma once
// Deferred commands: world changes queued by systems and applied later, in queue order,
// at the schedule's sync points and at the latest when the schedule ends. A command
// that cannot be applied (its entity is gone) is reported through the error hook with
// kind "command"; it never stops the commands after it.

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ecs/world.hpp"

namespace ecs {

class Command {
  public:
    virtual ~Command() = default;
    virtual Status apply(World& world) = 0;
    virtual std::string name() const = 0;
};

class CommandQueue {
  public:
    void push(std::unique_ptr<Command> command) { commands_.push_back(std::move(command)); }
    bool empty() const { return commands_.empty(); }
    size_t size() const { return commands_.size(); }
    std::vector<std::unique_ptr<Command>> take() { return std::exchange(commands_, {}); }

  private:
    std::vector<std::unique_ptr<Command>> commands_;
};

class Commands {
  public:
    Commands(World& world, CommandQueue& queue) : world_(&world), queue_(&queue) {}

    // The entity id is usable at once; the entity exists once the commands are applied.
    template <class... C>
    Entity spawn(C... components);
    // Replaces a component of the same type.
    template <class T>
    void insert(Entity entity, T value);
    template <class T>
    void remove(Entity entity);
    void remove_by_id(Entity entity, ComponentId id);
    // Despawns the entity with its whole subtree.
    void despawn(Entity entity);
    template <class E>
    void trigger(E event, Entity target);
    void push(std::unique_ptr<Command> command) { queue_->push(std::move(command)); }

  private:
    World* world_;
    CommandQueue* queue_;
};

namespace detail {

std::string entity_missing(Entity entity);

template <class T>
class InsertCommand final : public Command {
  public:
    InsertCommand(Entity entity, T value) : entity_(entity), value_(std::move(value)) {}
    Status apply(World& world) override { return world.insert(entity_, std::move(value_)); }
    std::string name() const override { return "insert " + std::string(type_key<T>().name()); }

  private:
    Entity entity_;
    T value_;
};

template <class... C>
class SpawnCommand final : public Command {
  public:
    SpawnCommand(Entity entity, C... components)
        : entity_(entity), components_(std::move(components)...) {}
    Status apply(World& world) override {
        if (!world.contains(entity_)) {
            if (Status s = world.spawn_reserved(entity_); !s) return s;
        }
        Status result;
        std::apply(
            [&](C&... c) {
                (void(result ? (result = world.insert(entity_, std::move(c))) : result), ...);
            },
            components_);
        return result;
    }
    std::string name() const override { return "spawn"; }

  private:
    Entity entity_;
    std::tuple<C...> components_;
};

class RemoveCommand final : public Command {
  public:
    RemoveCommand(Entity entity, ComponentId id, std::string component)
        : entity_(entity), id_(id), component_(std::move(component)) {}
    Status apply(World& world) override;
    std::string name() const override { return "remove " + component_; }

  private:
    Entity entity_;
    ComponentId id_;
    std::string component_;
};

class DespawnCommand final : public Command {
  public:
    explicit DespawnCommand(Entity entity) : entity_(entity) {}
    Status apply(World& world) override { return world.despawn(entity_); }
    std::string name() const override { return "despawn"; }

  private:
    Entity entity_;
};

template <class E>
class TriggerCommand final : public Command {
  public:
    TriggerCommand(E event, Entity target) : event_(std::move(event)), target_(target) {}
    Status apply(World& world) override { return world.trigger(event_, target_); }
    std::string name() const override { return "trigger " + std::string(type_key<E>().name()); }

  private:
    E event_;
    Entity target_;
};

}  // namespace detail

template <class... C>
Entity Commands::spawn(C... components) {
    Entity entity = world_->reserve_entity();
    queue_->push(std::make_unique<detail::SpawnCommand<C...>>(entity, std::move(components)...));
    return entity;
}

template <class T>
void Commands::insert(Entity entity, T value) {
    queue_->push(std::make_unique<detail::InsertCommand<T>>(entity, std::move(value)));
}

template <class T>
void Commands::remove(Entity entity) {
    remove_by_id(entity, world_->register_component<T>());
}

template <class E>
void Commands::trigger(E event, Entity target) {
    queue_->push(std::make_unique<detail::TriggerCommand<E>>(std::move(event), target));
}

}  // namespace ecs
