#pragma once
// The world: lifecycle, binding, gameplay and engine mode, runtime data and data requests.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

// Queued by the lifecycle bindings of `__world` and `live`; each carries the promise the
// binding handed out, which the router's arm (or the job it starts) settles with a text,
// "ERR:" and a reason on failure.
struct WorldCreate {
    static constexpr MutationKind kKind = 164;
    std::string promise_id;
    std::string name;
    std::string title;
    std::string visibility;  // "public" when the script gave none
    std::string org;         // empty when the script gave none
};

struct WorldSwap {
    static constexpr MutationKind kKind = 165;
    std::string promise_id;
    std::string world_guid;
    std::string version;  // "latest" or "passthrough:<commit>", in the caller's letter case
    std::string branch;   // empty: keep the current branch
    std::string mode;     // empty: keep the current mode; else "edit" or "play"
};

struct LiveConnect {
    static constexpr MutationKind kKind = 166;
    std::string promise_id;
};

struct WorldAwaitContentReady {
    static constexpr MutationKind kKind = 167;
    std::string promise_id;
};

// __pack.open: the host path of the pack, as the script gave it.
struct PackOpen {
    static constexpr MutationKind kKind = 168;
    std::string promise_id;
    std::string path;
};

// auth.verifyClaims: both inputs exactly as the script gave them.
struct AuthVerifyClaims {
    static constexpr MutationKind kKind = 170;
    std::string promise_id;
    std::string jwt;
    std::string issuer;
};

struct WorldEstablishWriteAccess {
    static constexpr MutationKind kKind = 171;
    std::string promise_id;
    std::string world_guid;
    std::string jwt;
};

struct WorldStartContentSync {
    static constexpr MutationKind kKind = 172;
    std::string promise_id;
    std::string world_guid;
    std::string branch;  // empty: the default branch
};

struct WorldStartRuntimeDataSync {
    static constexpr MutationKind kKind = 173;
    std::string promise_id;
    std::string world_guid;
};

// The trusted VM declares the bound world ready (or unloading): the router fires the world
// VM's event and settles the promise the binding handed out.
struct WorldMarkReady {
    static constexpr MutationKind kKind = 174;
    std::string promise_id;
};

struct WorldMarkUnloading {
    static constexpr MutationKind kKind = 175;
    std::string promise_id;
};

// world.configure: the connection settings the trusted boot code read from the launch
// parameters. An absent or empty text leaves its setting as it is.
struct WorldConfigure {
    static constexpr MutationKind kKind = 222;
    std::optional<std::string> world_guid;
    std::optional<std::string> spacetime_uri;
    std::optional<std::string> spacetime_database;
    std::optional<std::string> spacetime_token;
    std::optional<std::string> relay;
    std::optional<std::string> branch;
    std::optional<std::string> mode;         // "edit" or "play"
    std::optional<std::string> source_mode;  // "latest" or "passthrough:<commit>"
};

struct GameplayPause {
    static constexpr MutationKind kKind = 220;
};

struct GameplayUnpause {
    static constexpr MutationKind kKind = 221;
};

// Queued by the engine mode setter after it stored the new mode: the world-side
// consequences (gameplay pause, sync rooms) follow in the router.
struct EngineModeChange {
    static constexpr MutationKind kKind = 219;
    std::string mode;
    std::string previous_mode;
};

// A write to the world's runtime data on the database service; the router calls the
// module's reducer and settles the promise with "ok" or the failure.
enum class WorldDataOp : std::uint8_t {
    SharedSet = 0,
    SharedDelete = 1,
    UserSet = 2,
    UserDelete = 3
};

struct WorldDataWrite {
    static constexpr MutationKind kKind = 223;
    WorldDataOp op = WorldDataOp::SharedSet;
    std::string namespace_name;
    std::string key;
    std::string value_json;  // sets only
    std::string promise_id;
};

struct DataRequestAdd {
    static constexpr MutationKind kKind = 79;
    std::string url;
    std::optional<std::string> name;
    bool json = false;
};

struct EntityDataRequestAdd {
    static constexpr MutationKind kKind = 80;
    std::string entity;
    std::string url;
    bool json = false;
};

}  // namespace vorn::scripting
