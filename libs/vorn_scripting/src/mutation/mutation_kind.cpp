#include "vorn_scripting/mutation.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <type_traits>

namespace vorn::scripting {

namespace {

struct KindEntry {
    MutationKind kind;
    std::string_view name;
};

template <class Variant>
struct KindTable;
template <class... P>
struct KindTable<std::variant<P...>> {
    static constexpr std::array<KindEntry, sizeof...(P)> entries{KindEntry{P::kKind, P::kName}...};
};

constexpr auto& kKinds = KindTable<MutationPayload>::entries;

// The move assignment below destroys before it moves: a throwing move would leave no payload.
static_assert(std::is_nothrow_move_constructible_v<MutationPayload>);

// Strictly ascending numbers: no two payloads share a kind, and the lookup may bisect.
constexpr bool ascending_and_unique() {
    for (std::size_t i = 1; i < kKinds.size(); ++i) {
        if (kKinds[i - 1].kind >= kKinds[i].kind) return false;
    }
    return true;
}
static_assert(ascending_and_unique(),
              "MutationPayload must list each kind once, in kind-number order");

// The table is in the payload's alternative order, so the index finds the entry without a
// visit, whose per-alternative functions would cost more to compile than the rest of the file.
const KindEntry& entry_of(const MutationPayload& payload) {
    if (payload.valueless_by_exception()) throw std::bad_variant_access();
    return kKinds[payload.index()];
}

}  // namespace

std::string_view mutation_kind_name(MutationKind kind) {
    auto it =
        std::lower_bound(kKinds.begin(), kKinds.end(), kind,
                         [](const KindEntry& entry, MutationKind k) { return entry.kind < k; });
    return it != kKinds.end() && it->kind == kind ? it->name : std::string_view();
}

ScriptMutationCommand::ScriptMutationCommand(const ScriptMutationCommand&) = default;
ScriptMutationCommand::ScriptMutationCommand(ScriptMutationCommand&&) noexcept = default;
// Through a copy and the move: the variant's own copy assignment would add a third set of
// functions over every alternative to this file, the slowest of the library to compile.
ScriptMutationCommand& ScriptMutationCommand::operator=(const ScriptMutationCommand& other) {
    if (this != &other) *this = ScriptMutationCommand(other);
    return *this;
}
// Through destroying and the move constructor: the variant's own move assignment is one more
// set of functions over every alternative, and the payloads' moves do not throw.
ScriptMutationCommand& ScriptMutationCommand::operator=(ScriptMutationCommand&& other) noexcept {
    if (this != &other) {
        payload.~MutationPayload();
        ::new (static_cast<void*>(&payload)) MutationPayload(std::move(other.payload));
    }
    return *this;
}
ScriptMutationCommand::~ScriptMutationCommand() = default;

MutationKind ScriptMutationCommand::kind() const {
    return entry_of(payload).kind;
}

std::string_view ScriptMutationCommand::kind_name() const {
    return entry_of(payload).name;
}

}  // namespace vorn::scripting
