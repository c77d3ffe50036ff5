#pragma once
// The animation models by path: loads started on request and carried out in the background,
// the failures by path, and the cache of loaded models with its byte limit. Least recently
// used models leave the cache once it holds more than the limit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <result/result.hpp>

#include "vorn_animation/loaded_model.hpp"

namespace vorn::animation {

struct AssetCacheStats {
    std::uint64_t size_bytes = 0;
    std::uint64_t count = 0;
    std::uint64_t max_bytes = 0;
};

// World resource; copies share the loads and the cache.
class AnimationResource {
  public:
    // Reads a model file's bytes by path; called on the loader thread.
    using ByteSource =
        std::function<vorn::Result<std::vector<std::uint8_t>>(const std::string& path)>;
    static constexpr std::uint64_t kDefaultMaxBytes = 104857600;

    explicit AnimationResource(ByteSource source, std::uint64_t max_bytes = kDefaultMaxBytes);

    // Starts loading unless the path is loaded or loading; a failed path is tried again.
    void request_load(const std::string& path);
    // Why the latest load of the path failed; none while it loads or once it succeeded.
    std::optional<std::string> load_error(const std::string& path) const;
    // The loaded model, marking it used now; null while it loads, after a failure or once evicted.
    std::shared_ptr<const LoadedModel> loaded_model(const std::string& path);
    // Whether a load of the path is under way.
    bool loading(const std::string& path) const;
    AssetCacheStats cache_stats() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vorn::animation
