/*
 * Keeps a catalogue of animations read from a JSON array, in document order, with an index from id
 * to position. Reloading replaces the descriptions but carries over clips that were already
 * loaded, matched by id. The position index has to be rebuilt together with the list, because
 * lookups go through it.
 */
#include "vorn_animation/animation_library.hpp"

#include <nlohmann/json.hpp>
#include <vorn_log/log.hpp>

namespace vorn::animation {
namespace {

std::string text_or(const nlohmann::json& element, const char* field, std::string fallback) {
    auto it = element.find(field);
    if (it == element.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string> AnimationLibrary::reload(const nlohmann::json& document) {
    // Checked before anything is cleared, so a document of the wrong kind leaves the catalogue as
    // it was.
    if (!document.is_array()) return std::string("Expected JSON array of animations");
    // Loaded clips survive the reload under their id.
    std::map<std::string, AnimationLibraryEntry> kept;
    for (AnimationLibraryEntry& entry : entries_)
        if (entry.loaded) kept.emplace(entry.id, std::move(entry));
    entries_.clear();
    by_id_.clear();
    for (const nlohmann::json& element : document) {
        auto id = element.is_object() ? element.find("id") : element.end();
        if (!element.is_object() || id == element.end() || !id->is_string())
            return std::string("Animation missing 'id' field");
        AnimationLibraryEntry entry;
        entry.id = id->get<std::string>();
        entry.name = text_or(element, "name", entry.id);
        entry.description = text_or(element, "description", "");
        if (auto category = element.find("category");
            category != element.end() && category->is_string())
            entry.category = category->get<std::string>();
        if (auto it = kept.find(entry.id); it != kept.end()) {
            // Copied, not moved, so a repeated id in the document receives the clip too.
            entry.clip = it->second.clip;
            entry.loaded = true;
        }
        // With a repeated id both entries stay in the list and lookups reach the later one.
        by_id_[entry.id] = entries_.size();
        entries_.push_back(std::move(entry));
    }
    VORN_INFO("✅ Loaded {} animation entries from JSON", entries_.size());
    return std::nullopt;
}

// The pointer leads into the list, so it must not be held across a reload.
const AnimationLibraryEntry* AnimationLibrary::find(const std::string& id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &entries_[it->second];
}

bool AnimationLibrary::set_loaded(const std::string& id,
                                  std::shared_ptr<const AnimationClip> clip) {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    AnimationLibraryEntry& entry = entries_[it->second];
    entry.clip = std::move(clip);
    entry.loaded = true;
    return true;
}

}  // namespace vorn::animation
