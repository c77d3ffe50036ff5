#pragma once
// Editor panels inspect one entity at a time: a script calls requestEntityDetails(id), and
// after the next post_logic run of this system getEntityDetailsTable() returns the entity's
// engine components, each keyed by its name. Only the last request of a frame is answered.

#include <string>

namespace ecs {
class World;
}

namespace vorn::engine {

// Takes the pending request, if any, and stores the description of the entity it names (or
// the "Entity not found" answer). Without a request it leaves the stored details as they are.
void process_entity_details_requests(ecs::World& world);

// The exclusive post_logic system: the body, then its duration under `label`.
void process_entity_details_requests_exclusive(ecs::World& world, const std::string& label);

}  // namespace vorn::engine
