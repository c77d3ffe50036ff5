#pragma once
// A world VM over a small entity cache: rows made from compact descriptions, and the queued
// router writes read back by kind.

#include "registered_vm.hpp"

#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"
#include "vorn_scripting/locks.hpp"
#include "vorn_scripting/mutation_queue.hpp"

#include "vorn_multiplayer/entity_sync_map.hpp"

#include <vector>

namespace vorn::scripting::testing {

class EntityWorldVm : public WorldVm {
  protected:
    void SetUp() override {
        reset_all();
        WorldVm::SetUp();
        // The library prelude's proxy builder, in its least form.
        ASSERT_EQ(run("__build_entity_proxy = function(id) return { id = id } end"), std::nullopt);
    }
    void TearDown() override {
        WorldVm::TearDown();
        reset_all();
    }
    // Each test's VM starts with queues of its own.
    static void reset_all() {
        reset_entity_world();
        lock_table().clear();
        multiplayer::entity_sync_map().clear();
        entity_cache_replace({});
    }

    // Rows: id, name, parent ("" for a root), extra fields.
    static ScriptValue row(const std::string& id, const std::string& name,
                           const std::string& parent = "", ScriptObject extra = {}) {
        extra["id"] = id;
        extra["name"] = name;
        extra["parentId"] = parent;
        return ScriptValue(std::move(extra));
    }
    static void load(std::vector<ScriptValue> rows) {
        entity_cache_replace(ScriptArray(std::move(rows)));
    }

    // The queued commands, taken from the pending queue.
    std::vector<ScriptMutationCommand> taken() {
        std::vector<ScriptMutationCommand> out;
        for (auto& entry : take_pending_mutations(host()))
            out.push_back(std::move(entry.command));
        return out;
    }
    template <class P>
    static std::vector<P> taken_of(const std::vector<ScriptMutationCommand>& commands) {
        std::vector<P> out;
        for (const auto& c : commands)
            if (const auto* p = c.as<P>()) out.push_back(*p);
        return out;
    }
};

}  // namespace vorn::scripting::testing
