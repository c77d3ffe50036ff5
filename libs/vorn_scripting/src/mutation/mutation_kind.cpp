#include "vorn_scripting/mutation_kinds.hpp"

#include <algorithm>
#include <array>

namespace vorn::scripting {

namespace detail {

template <class P>
const MutationPayloadOps& mutation_payload_ops() {
    static constexpr MutationPayloadOps ops{
        P::kKind, mutation_type_name<P>(),
        [](const void* payload) -> void* { return new P(*static_cast<const P*>(payload)); },
        [](void* payload) noexcept { delete static_cast<P*>(payload); }};
    return ops;
}

}  // namespace detail

namespace {

struct KindEntry {
    MutationKind kind;
    std::string_view name;
};

// Taking each kind's functions here is what defines them for the rest of the program.
template <class List>
struct KindTable;
template <class... P>
struct KindTable<MutationKindList<P...>> {
    static constexpr std::array<KindEntry, sizeof...(P)> entries{
        KindEntry{P::kKind, mutation_type_name<P>()}...};
    static constexpr std::array<const detail::MutationPayloadOps& (*)(), sizeof...(P)> ops{
        &detail::mutation_payload_ops<P>...};
};

// A copy, and indices rather than references below: the sanitizers' null checks on a
// reference make the compiler refuse these loops as constant expressions.
constexpr auto kKinds = KindTable<AllMutationKinds>::entries;

// Strictly ascending numbers: no two kinds share a number, and the lookup may bisect.
constexpr bool ascending_and_unique() {
    for (std::size_t i = 1; i < kKinds.size(); ++i) {
        if (kKinds[i - 1].kind >= kKinds[i].kind) return false;
    }
    return true;
}
static_assert(ascending_and_unique(),
              "AllMutationKinds must list each kind once, in kind-number order");

constexpr std::string_view name_at(MutationKind kind) {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (kKinds[i].kind == kind) return kKinds[i].name;
    return {};
}

// The numbers and names that logs, stored data and peers already carry.
static_assert(name_at(0) == "EntitySpawn" && name_at(14) == "TransformSetPosition");
static_assert(name_at(60) == "AnimationRagdoll" && name_at(126) == "EnsureLocalPlayer");
static_assert(name_at(176) == "VcsRequest" && name_at(178) == "VisualizationTrack");
static_assert(name_at(179) == "VisualizationClear" && name_at(180) == "VisualizationClearAll");
static_assert(name_at(189) == "GpuBufferReadback" && name_at(223) == "WorldDataWrite");
static_assert(name_at(36).empty(), "36 is reserved for a kind not built yet");

}  // namespace

std::string_view mutation_kind_name(MutationKind kind) {
    auto it =
        std::lower_bound(kKinds.begin(), kKinds.end(), kind,
                         [](const KindEntry& entry, MutationKind k) { return entry.kind < k; });
    return it != kKinds.end() && it->kind == kind ? it->name : std::string_view();
}

// Keeps the table of functions above in the program even where nothing else names it.
const void* mutation_payload_ops_table() {
    return KindTable<AllMutationKinds>::ops.data();
}

}  // namespace vorn::scripting
