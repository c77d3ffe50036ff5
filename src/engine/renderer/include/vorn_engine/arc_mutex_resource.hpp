#pragma once
// A world resource whose value other threads (asset loaders) reach too: one value behind one
// mutex, shared by every copy of the resource. A holder that leaves its lock by an exception
// may have left the value half-changed, so the mutex is marked poisoned then and every later
// lock fails instead of handing the value out.

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace vorn::engine {

// The failure of locking a poisoned resource.
class ArcMutexPoisoned : public std::runtime_error {
  public:
    ArcMutexPoisoned() : std::runtime_error("ArcMutexResource mutex poisoned") {}
};

template <class T>
class ArcMutexResource {
    struct State {
        std::mutex mutex;
        bool poisoned = false;
        T value{};
    };

  public:
    class Guard {
      public:
        Guard(Guard&&) = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_at_entry_)
                state_->poisoned = true;
        }
        T& operator*() const { return state_->value; }
        T* operator->() const { return &state_->value; }

      private:
        friend class ArcMutexResource;
        explicit Guard(State& state) : state_(&state), lock_(state.mutex) {}
        State* state_;
        std::unique_lock<std::mutex> lock_;
        int unwinding_at_entry_ = std::uncaught_exceptions();
    };

    ArcMutexResource() : state_(std::make_shared<State>()) {}
    explicit ArcMutexResource(T value) : ArcMutexResource() { state_->value = std::move(value); }

    // Blocks until the value is free; throws ArcMutexPoisoned when a holder failed inside.
    Guard lock() const {
        Guard guard(*state_);
        if (state_->poisoned) throw ArcMutexPoisoned();
        return guard;
    }

    // Whether two resources share one value.
    bool shares_with(const ArcMutexResource& other) const { return state_ == other.state_; }

  private:
    std::shared_ptr<State> state_;
};

}  // namespace vorn::engine
