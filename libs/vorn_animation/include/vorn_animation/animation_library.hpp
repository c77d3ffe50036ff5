#pragma once
// The catalogue of animations the library's JSON file lists: id, name, description and
// category per entry, and the clip of an entry once it was loaded. Reloading the file keeps
// the loaded clips of the ids it still lists.

#include "vorn_animation/loaded_model.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::animation {

struct AnimationLibraryEntry {
    std::string id;
    std::string name;
    std::string description;
    std::optional<std::string> category;
    std::shared_ptr<const AnimationClip> clip;
    bool loaded = false;
};

class AnimationLibrary {
  public:
    // An error text when the document is not an array ("Expected JSON array of animations",
    // the library unchanged) or an element has no text "id" ("Animation missing 'id' field",
    // the entries read before it kept).
    std::optional<std::string> reload(const nlohmann::json& document);
    const std::vector<AnimationLibraryEntry>& entries() const { return entries_; }
    const AnimationLibraryEntry* find(const std::string& id) const;
    // Marks an entry loaded with its clip; false for an unknown id.
    bool set_loaded(const std::string& id, std::shared_ptr<const AnimationClip> clip);

  private:
    std::vector<AnimationLibraryEntry> entries_;
    std::map<std::string, std::size_t> by_id_;
};

// World resource; copies share one library behind one lock.
struct AnimationLibraryResource {
    struct Shared {
        std::mutex mutex;
        AnimationLibrary library;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

}  // namespace vorn::animation
