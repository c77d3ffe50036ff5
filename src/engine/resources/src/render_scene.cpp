/*
 * Tracks render instances, the entity that owns each one and the draw slot it holds. Registering
 * and removing keep the instance map and the owners' lists in step, and an owner's list is dropped
 * once removing a record leaves it empty. Changed matrices, names to load or remove and freed
 * slots are appended to queues that this code does not drain. generation rises with each
 * registration, each removal and each real change of flags.
 */
#include "vorn_engine/render_scene.hpp"

#include <algorithm>
#include <utility>

namespace vorn::engine {

// Returns nullptr for an unknown name or for an index entry past the end of renderables.
Renderable* RenderScene::set_renderable_flags(std::string_view instance_name,
                                              const RenderFlagSet& flags) {
    auto it = index.find(std::string(instance_name));
    if (it == index.end() || it->second >= renderables.size()) return nullptr;
    Renderable& renderable = renderables[it->second];
    renderable.flags = flags;
    // What rays hit follows what is drawn.
    if (it->second < raytrace_instances.size())
        raytrace_instances[it->second].hidden = flags.hidden;
    return &renderable;
}

// Builds translation * rotation * scale, column by column, from a unit quaternion in x, y, z, w
// order. For a quarter turn about z, q = (0, 0, 0.7071, 0.7071), zz and wz are 0.5, so the first
// column is (0, 1, 0) * s[0]: x turns into y.
RenderMatrix compose_matrix(const std::array<float, 3>& t, const std::array<float, 4>& q,
                            const std::array<float, 3>& s) {
    float x = q[0], y = q[1], z = q[2], w = q[3];
    float xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z, wx = w * x,
          wy = w * y, wz = w * z;
    return {(1 - 2 * (yy + zz)) * s[0],
            2 * (xy + wz) * s[0],
            2 * (xz - wy) * s[0],
            0,
            2 * (xy - wz) * s[1],
            (1 - 2 * (xx + zz)) * s[1],
            2 * (yz + wx) * s[1],
            0,
            2 * (xz + wy) * s[2],
            2 * (yz - wx) * s[2],
            (1 - 2 * (xx + yy)) * s[2],
            0,
            t[0],
            t[1],
            t[2],
            1};
}

// Takes the instance out of its former owner's list, enters it in the new owner's, and stores the
// state last, since the steps before still compare with the previous one.
void ComponentRenderables::register_instance(RenderInstanceState state) {
    const std::string name = state.instance_name;
    auto previous = instances.find(name);
    bool known = previous != instances.end();
    // An instance moving to another owner keeps its slot; without a new owner it is freed.
    std::uint32_t carried_slot = kNoRenderSlot;
    // With an unchanged owner the record stays in its list and is updated in place below, slot
    // included.
    if (known && previous->second.owner && previous->second.owner != state.owner) {
        auto list = entity_lists.find(*previous->second.owner);
        if (list != entity_lists.end()) {
            std::erase_if(list->second, [&](const RenderInstanceRecord& record) {
                if (record.instance_name != name) return false;
                carried_slot = record.slot;
                return true;
            });
            if (list->second.empty()) entity_lists.erase(list);
        }
    }
    if (state.owner) {
        RenderMatrix matrix = compose_matrix(state.translation, state.rotation, state.scale);
        std::vector<RenderInstanceRecord>& list = entity_lists[*state.owner];
        auto record = std::find_if(list.begin(), list.end(), [&](const RenderInstanceRecord& r) {
            return r.instance_name == name;
        });
        if (record != list.end()) {
            record->world_matrix = matrix;
            record->state_word = 0;
        } else {
            // The slot is the one carried from the former owner, or kNoRenderSlot for an instance
            // that had none.
            list.push_back({0, matrix, name, 0, carried_slot});
        }
        changed.push_back({matrix, name, *state.owner});
        pending_slot_writes.push_back({name, *state.owner, matrix});
    } else if (carried_slot != kNoRenderSlot) {
        // No new record took the carried slot over, so it is given back here.
        freed_slots.push_back(carried_slot);
        slot_records.erase(name);
    }
    // Only a new name or a different model queues the name; a plain move does not. This must be
    // read before the assignment below overwrites the previous state.
    bool model_changed = !known || previous->second.model != state.model;
    instances[name] = std::move(state);
    if (model_changed) pending_names.push_back(name);
    ++generation;
}

const RenderInstanceState* ComponentRenderables::instance_state(
    std::string_view instance_name) const {
    // Saves building a string for the search when there is nothing to find.
    if (instances.empty()) return nullptr;
    auto it = instances.find(std::string(instance_name));
    return it == instances.end() ? nullptr : &it->second;
}

const std::vector<RenderInstanceRecord>* ComponentRenderables::renderables_for_entity(
    std::string_view entity_id) const {
    auto it = entity_lists.find(std::string(entity_id));
    return it == entity_lists.end() ? nullptr : &it->second;
}

bool ComponentRenderables::remove_instance(std::string_view instance_name) {
    auto found = instances.find(std::string(instance_name));
    if (found == instances.end()) return false;
    // The owner is still needed after the map entry is gone, to find the record in its list.
    RenderInstanceState state = std::move(found->second);
    instances.erase(found);
    const std::string name(instance_name);
    removed_names.push_back(name);
    ++generation;
    slot_records.erase(name);
    if (!state.owner) return true;
    auto list = entity_lists.find(*state.owner);
    if (list == entity_lists.end()) return true;
    auto record =
        std::find_if(list->second.begin(), list->second.end(),
                     [&](const RenderInstanceRecord& r) { return r.instance_name == name; });
    if (record != list->second.end()) {
        // A record that was never given a slot has none to hand back.
        if (record->slot != kNoRenderSlot) freed_slots.push_back(record->slot);
        list->second.erase(record);
    }
    if (list->second.empty()) entity_lists.erase(list);
    return true;
}

void ComponentRenderables::set_instance_flags(std::string_view instance_name,
                                              const RenderFlagSet& flags) {
    auto it = instances.find(std::string(instance_name));
    // Equal flags leave generation as it is, so nothing looks changed to those who compare it.
    if (it == instances.end() || it->second.flags == flags) return;
    it->second.flags = flags;
    ++generation;  // the instance records carry the flags
}

}  // namespace vorn::engine
