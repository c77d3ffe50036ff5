#pragma once
// `__world_data`: the world's runtime key-value data as scripts see it. Shared values belong
// to the whole world (written by its collaborators), per-player values to one player (written
// only by that player, read by everyone). Reads answer from a main-thread mirror of the live
// session's subscribed rows; writes travel as WorldDataWrite mutations and answer through a
// promise; watchers hear of every change the mirror takes.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <string>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> world_data_functions();

struct SharedDataRow {
    std::string namespace_name, key, value_json;
};
struct PlayerDataRow {
    std::string owner;  // the player's pondrake_user_id
    std::string namespace_name, key, value_json;
};

// Rebuilds the mirror from the current rows (empty lists without a live session). While any
// watcher is registered, the differences from the previous mirror wait for the dispatch.
void apply_world_data_rows(const std::vector<SharedDataRow>& shared,
                           const std::vector<PlayerDataRow>& per_player);
// Hands every waiting change to every watcher, in order, as
// (scope, owner, namespace, key, kind); a failing watcher is logged and the others go on.
void dispatch_world_data_changes();

// Empties the mirror, the watchers and the waiting changes of this thread (tests).
void reset_world_data_state();

}  // namespace vorn::scripting
