#pragma once
// Skeletons and clips of the animation models by animation name. Entries are created by
// whoever wants an animation; the animation loads fill them once their model arrived.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vorn_animation/loaded_model.hpp"
#include "vorn_animation/skeleton_data.hpp"

namespace vorn::animation {

struct SkeletonCacheEntry {
    std::optional<AnimationClip> clip;  // the model's first animation
    std::optional<SkeletonData> skeleton;
    bool ready = false;  // the model had an animation clip
};

// World resource; copies share one map behind one lock.
class SkeletonCache {
  public:
    class Locked {
      public:
        std::map<std::string, SkeletonCacheEntry>& entries() { return *entries_; }

      private:
        friend class SkeletonCache;
        Locked(std::mutex& mutex, std::map<std::string, SkeletonCacheEntry>& entries)
            : lock_(mutex), entries_(&entries) {}
        std::unique_lock<std::mutex> lock_;
        std::map<std::string, SkeletonCacheEntry>* entries_;
    };

    // Hold it only for one lookup or one store.
    Locked lock() const { return Locked(state_->mutex, state_->entries); }

  private:
    struct State {
        std::mutex mutex;
        std::map<std::string, SkeletonCacheEntry> entries;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vorn::animation
