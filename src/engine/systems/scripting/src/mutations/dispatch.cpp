// The dispatch of a command to its kind's applier: a table indexed by the kind number, built
// from the list of every kind. A kind without an applier, or with two that fit, fails to
// compile here, so each kind has exactly one, on both roads (direct and deferred).

#include <array>

#include <vorn_scripting/mutation_kinds.hpp>

#include "mutations/appliers.hpp"

namespace vorn::engine {

namespace {

using Applier = bool (*)(MutationContext&, sc::ScriptMutationCommand&);

template <class P>
bool apply_as(MutationContext& ctx, sc::ScriptMutationCommand& command) {
    return apply_mutation(ctx, *command.as<P>());
}

template <class List>
struct Dispatch;
template <class... P>
struct Dispatch<sc::MutationKindList<P...>> {
    static constexpr std::array<Applier, 256> table = [] {
        std::array<Applier, 256> appliers{};
        ((appliers[P::kKind] = &apply_as<P>), ...);
        return appliers;
    }();
};

}  // namespace

bool apply_mutation(MutationContext& ctx, sc::ScriptMutationCommand& command) {
    return Dispatch<sc::AllMutationKinds>::table[command.kind()](ctx, command);
}

}  // namespace vorn::engine
