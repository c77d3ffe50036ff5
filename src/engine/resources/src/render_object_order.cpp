/*
 * Keeps render objects packed in an array, with an index from entity id to position, and logs each
 * change of layout. Adding an id already present replaces the object in place and logs nothing.
 */
#include "vorn_engine/render_object_order.hpp"

namespace vorn::engine {

std::optional<std::size_t> RenderObjectCache::position_of(std::string_view id) const {
    auto found = index_.find(std::string(id));
    if (found == index_.end()) return std::nullopt;
    return found->second;
}

bool RenderObjectCache::add(RenderObjectRecord object) {
    // An object without an id could not be indexed, so it is refused.
    if (!object.entity_id) return false;
    const std::string id = *object.entity_id;
    if (auto at = index_.find(id); at != index_.end()) {
        objects_[at->second] = std::move(object);
        return true;
    }
    index_.emplace(id, objects_.size());
    objects_.push_back(std::move(object));
    log_.push_back(LayoutMutation{0, id, 0, 0});
    return true;
}

bool RenderObjectCache::remove(std::string_view id) {
    auto found = index_.find(std::string(id));
    if (found == index_.end()) return false;
    const std::size_t position = found->second;
    index_.erase(found);
    // The record holds the emptied position and, if an object with an id moved into it, that id.
    // Removing position 1 of 4 moves object 3 there and logs 1 with its id; removing the last
    // object logs no id.
    LayoutMutation record{kLayoutMutationRemove, std::nullopt, static_cast<std::uint32_t>(position),
                          0};
    if (position + 1 < objects_.size()) {
        objects_[position] = std::move(objects_.back());
        if (objects_[position].entity_id) {
            index_[*objects_[position].entity_id] = position;
            record.id = objects_[position].entity_id;
        }
    }
    objects_.pop_back();
    log_.push_back(std::move(record));
    return true;
}

AlphaMode alpha_mode_of_blend(std::uint8_t blend) {
    switch (blend) {
        case 1:
            return AlphaMode::Mask;
        case 2:
        case 3:
        case 5:
            return AlphaMode::Blend;
        default:
            return AlphaMode::Opaque;
    }
}

}  // namespace vorn::engine
