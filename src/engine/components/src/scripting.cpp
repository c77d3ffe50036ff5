/*
 * Keeps the script instances attached to an entity, gives them ids, and describes the scripting
 * types to the reflection system. An instance enters the list either with an id supplied by the
 * caller or with a fresh one made by hashing a process-wide counter under a random key. Lookups
 * and removals by type then work on that same list. The reflected list type carries its own
 * duplicate check, so edits made through reflection follow the same one-entry-per-id rule. Hook
 * names, hook fields and hook variants are parallel lists that have to stay in step.
 */
#include "vorn_components/scripting.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <random>

#include <fmt/format.h>
#include <siphash/siphash.hpp>
#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::scripting;
using vorn::reflect::EnumBuilder;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

namespace vorn::engine::components::scripting {

namespace {

// SipHash-1-3 of one 8-byte message (the counter in little-endian order).
uint64_t siphash13_u64(uint64_t k0, uint64_t k1, uint64_t message) {
    // The two key words select the hash function, so the same counter gives unrelated results
    // under different keys.
    vorn::hash::SipHasher13 hasher(k0, k1);
    // The width is fixed at 8 bytes, and the byte order is fixed too, so the result doesn't depend
    // on the machine's own byte order.
    hasher.write_le(message, 8);
    return hasher.finish();
}

// The two 64-bit halves of the 128-bit SipHash key.
struct IdKey {
    uint64_t k0;
    uint64_t k1;
};

// The key is drawn on first use and kept until the process ends, with thread-safe initialization.
// Another run draws another key, so the sequence of generated ids is not repeatable between runs.
const IdKey& id_key() {
    static const IdKey key = [] {
        std::random_device device;
        // The device yields 32-bit values, so two draws make one word. The first is widened to 64
        // bits before the shift, because shifting a 32-bit value by 32 is undefined.
        auto word = [&] { return (uint64_t{device()} << 32) | device(); };
        return IdKey{word(), word()};
    }();
    return key;
}

std::atomic<uint64_t> id_counter{0};

}  // namespace

std::string generate_instance_id() {
    // fetch_add returns the old value, so the first id hashes 1, not 0. Relaxed ordering is
    // enough: the increment is atomic, so no two threads get the same number, and no other data is
    // published through the counter.
    uint64_t counter = id_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    const IdKey& key = id_key();
    // Zero padding keeps the length at 19 characters: a hash of 0x2a gives "sc_000000000000002a".
    return fmt::format("sc_{:016x}", siphash13_u64(key.k0, key.k1, counter));
}

// A linear scan with an exact match; an empty list gives false.
bool ScriptComponents::has_instance_id(std::string_view instance_id) const {
    return std::any_of(instances.begin(), instances.end(),
                       [&](const ScriptComponentEntry& e) { return e.instance_id == instance_id; });
}

// A repeated id makes this a silent no-op: the stored entry stays as it was and the new arguments
// are dropped. Only the id is compared, so two entries of the same type can coexist when their ids
// differ.
void ScriptComponents::add_with_instance_id(std::string type_name,
                                            std::optional<std::string> instance_name,
                                            std::string instance_id,
                                            std::optional<vorn::reflect::JsonValue> init_data) {
    if (has_instance_id(instance_id)) return;
    // The check above has to come first, since the id is moved from here. New entries start
    // enabled, not dirty and with execution order 0.
    instances.push_back(ScriptComponentEntry{std::move(instance_id), std::move(type_name),
                                             std::move(instance_name), true, false, 0,
                                             std::move(init_data)});
}

std::string ScriptComponents::add_with_data(std::string type_name,
                                            std::optional<std::string> instance_name,
                                            std::optional<vorn::reflect::JsonValue> init_data) {
    // Reuse is decided by type alone, as the instance name isn't passed to the lookup. With a
    // "Door" already present, adding "Door" under another name returns the first one's id and
    // leaves its name and init data untouched.
    if (ScriptComponentEntry* existing = find_by_type(type_name)) return existing->instance_id;
    std::string id = generate_instance_id();
    // The id is copied, not moved, because it is still needed for the return value.
    instances.push_back(ScriptComponentEntry{id, std::move(type_name), std::move(instance_name),
                                             true, false, 0, std::move(init_data)});
    return id;
}

// Returns the first match in list order, or null if there is none. The pointer refers into the
// vector, so adding or removing entries can invalidate it.
ScriptComponentEntry* ScriptComponents::find_by_type(
    std::string_view type_name, std::optional<std::string_view> instance_name) {
    auto it = std::find_if(instances.begin(), instances.end(), [&](const ScriptComponentEntry& e) {
        // Without a requested name any instance of the type matches. With one, an entry that has
        // no name never matches, because an empty optional doesn't equal a string.
        return e.type_name == type_name && (!instance_name || e.instance_name == *instance_name);
    });
    return it == instances.end() ? nullptr : &*it;
}

std::optional<ScriptComponentEntry> ScriptComponents::remove_by_type(
    std::string_view type_name, std::optional<std::string_view> instance_name) {
    ScriptComponentEntry* found = find_by_type(type_name, instance_name);
    if (!found) return std::nullopt;
    // The entry must be moved out before the erase, which shifts later entries into its place.
    ScriptComponentEntry removed = std::move(*found);
    // Subtracting the data pointer turns the address into an index: the third entry gives 2. Only
    // this one match is removed, and the order of the others is kept.
    instances.erase(instances.begin() + (found - instances.data()));
    return removed;
}

std::string_view hook_type_handler_name(HookType type) {
    // Indexed by the enum's numeric value, so the order must follow HookType and the value must
    // lie between 0 and 8; index 7 gives "collision_start". The returned view points at a string
    // literal and stays valid.
    static constexpr std::array<std::string_view, 9> names = {
        "select", "hover",   "target",          "action",       "bind",
        "spawn",  "despawn", "collision_start", "collision_end"};
    return names[static_cast<size_t>(type)];
}

}  // namespace vorn::engine::components::scripting

#define SCRIPTING_PATH "vorn::engine::components::scripting::"

namespace {
// The reflection-side counterpart of the check in add_with_instance_id: an entry is accepted only
// if its id is not yet in the list. An empty list accepts any entry.
bool accepts_entry(const std::vector<ScriptComponentEntry>& list,
                   const ScriptComponentEntry& entry) {
    return std::none_of(list.begin(), list.end(), [&](const ScriptComponentEntry& e) {
        return e.instance_id == entry.instance_id;
    });
}
}  // namespace

// Assembled by hand instead of with a builder, so that the list operations can be given
// accepts_entry. The ScriptComponents description reaches this type through its instances field.
const TypeInfo& vorn::reflect::Reflect<std::vector<ScriptComponentEntry>>::info() {
    static const TypeInfo description = [] {
        TypeInfo info;
        detail::split_type_path(info,
                                "Vec<" + type_info_of<ScriptComponentEntry>().type_path + ">");
        info.kind = Kind::List;
        // Stores the function's address, not its result, so users of the list call it when they
        // need the element's description.
        info.element = &type_info_of<ScriptComponentEntry>;
        detail::fill_lifetime<std::vector<ScriptComponentEntry>>(info);
        detail::use_vector_ops<ScriptComponentEntry, &accepts_entry>(info);
        return info;
    }();
    return description;
}

const TypeInfo& vorn::reflect::Reflect<LuaComponent>::info() {
    static const TypeInfo info = StructBuilder<LuaComponent>(SCRIPTING_PATH "LuaComponent")
                                     .field<&LuaComponent::type_name>("type_name")
                                     .runtime_only<&LuaComponent::data>("data")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ScriptComponentEntry>::info() {
    using E = ScriptComponentEntry;
    // Here init_data alone is runtime-only; the enabled and dirty flags and the execution order
    // are ordinary fields, as is the id that accepts_entry compares.
    static const TypeInfo info = StructBuilder<E>(SCRIPTING_PATH "ScriptComponentEntry")
                                     .field<&E::instance_id>("instance_id")
                                     .field<&E::type_name>("type_name")
                                     .field<&E::instance_name>("instance_name")
                                     .field<&E::enabled>("enabled")
                                     .field<&E::dirty>("dirty")
                                     .field<&E::execution_order>("execution_order")
                                     .runtime_only<&E::init_data>("init_data")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ScriptComponents>::info() {
    static const TypeInfo info = StructBuilder<ScriptComponents>(SCRIPTING_PATH "ScriptComponents")
                                     .field<&ScriptComponents::instances>("instances")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<LuaComponents>::info() {
    // The only described member is runtime-only, so code that walks ordinary fields finds none
    // here; the same holds for Attributes.
    static const TypeInfo info = StructBuilder<LuaComponents>(SCRIPTING_PATH "LuaComponents")
                                     .runtime_only<&LuaComponents::components>("components")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ScriptBehavior>::info() {
    // The script's state is runtime-only, but last_error is an ordinary field and appears beside
    // the source and path.
    static const TypeInfo info = StructBuilder<ScriptBehavior>(SCRIPTING_PATH "ScriptBehavior")
                                     .field<&ScriptBehavior::script_id>("script_id")
                                     .field<&ScriptBehavior::script_path>("script_path")
                                     .field<&ScriptBehavior::script_source>("script_source")
                                     .runtime_only<&ScriptBehavior::state>("state")
                                     .field<&ScriptBehavior::last_error>("last_error")
                                     .field<&ScriptBehavior::enabled>("enabled")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Attributes>::info() {
    static const TypeInfo info = StructBuilder<Attributes>(SCRIPTING_PATH "Attributes")
                                     .runtime_only<&Attributes::data>("data")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<EntityHooks>::info() {
    // Each field is a handler name from hook_type_handler_name with "on_" in front, as in "spawn"
    // and on_spawn. A new hook needs an entry in both places and a HookType variant.
    static const TypeInfo info = StructBuilder<EntityHooks>(SCRIPTING_PATH "EntityHooks")
                                     .field<&EntityHooks::on_select>("on_select")
                                     .field<&EntityHooks::on_hover>("on_hover")
                                     .field<&EntityHooks::on_target>("on_target")
                                     .field<&EntityHooks::on_action>("on_action")
                                     .field<&EntityHooks::on_bind>("on_bind")
                                     .field<&EntityHooks::on_spawn>("on_spawn")
                                     .field<&EntityHooks::on_despawn>("on_despawn")
                                     .field<&EntityHooks::on_collision_start>("on_collision_start")
                                     .field<&EntityHooks::on_collision_end>("on_collision_end")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<HookType>::info() {
    // Variants are given by name only, so their order is what links them to the enum. It matches
    // the handler name table: "Despawn" and "despawn" are both seventh.
    static const TypeInfo info = EnumBuilder<HookType>(SCRIPTING_PATH "HookType")
                                     .variant("Select")
                                     .variant("Hover")
                                     .variant("Target")
                                     .variant("Action")
                                     .variant("Bind")
                                     .variant("Spawn")
                                     .variant("Despawn")
                                     .variant("CollisionStart")
                                     .variant("CollisionEnd")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<HookEvent>::info() {
    static const TypeInfo info = StructBuilder<HookEvent>(SCRIPTING_PATH "HookEvent")
                                     .field<&HookEvent::entity_id>("entity_id")
                                     .field<&HookEvent::hook_type>("hook_type")
                                     .runtime_only<&HookEvent::data>("data")
                                     .build();
    return info;
}

// The list type described above has no line here, though the other types do; it is reached through
// ScriptComponents.
VORN_REFLECT_AUTO_REGISTER(LuaComponent, LuaComponent)
VORN_REFLECT_AUTO_REGISTER(ScriptComponentEntry, ScriptComponentEntry)
VORN_REFLECT_AUTO_REGISTER(ScriptComponents, ScriptComponents)
VORN_REFLECT_AUTO_REGISTER(LuaComponents, LuaComponents)
VORN_REFLECT_AUTO_REGISTER(ScriptBehavior, ScriptBehavior)
VORN_REFLECT_AUTO_REGISTER(Attributes, Attributes)
VORN_REFLECT_AUTO_REGISTER(EntityHooks, EntityHooks)
VORN_REFLECT_AUTO_REGISTER(HookType, HookType)
VORN_REFLECT_AUTO_REGISTER(HookEvent, HookEvent)
