#pragma once
// The substrate bridge: the engine side of the script runtime's substrate callback table.
// Every slot takes SubstrateState out of the world for the call and puts it back before it
// answers; a failure a script can cause (unknown id, window past the end, wrong shape, the
// state already taken by an enclosing call) answers the slot's plain default.

#include <memory>

namespace ecs {
class World;
}
namespace vorn::scripting {
struct SubstrateCallbackTable;
}

namespace vorn::engine {

// The context every slot receives: a small heap cell naming the world, made fresh for each
// publication and valid for the frame it was published in.
struct SubstrateContext {
    ecs::World* world = nullptr;
};

// The 85 slots, those whose bodies exist filled, with the given context.
scripting::SubstrateCallbackTable substrate_callback_table(SubstrateContext* context);

}  // namespace vorn::engine
