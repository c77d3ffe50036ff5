#pragma once
// The script file table `__vfs` (reads and writes, moves, copies, removal, listing, the play
// shadow, pending writes, the module cache, byte eviction, watchers and the landing of
// published files) and `__content` (bulk landing of published content).

#include "vorn_scripting/api_binding/api_function.hpp"

#include <functional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> vfs_functions();
std::vector<ApiFunctionBuilder> content_functions();

// ---- Watchers ---------------------------------------------------------------------------------

// Calls every watcher of the VM whose key is the path, then those of each folder key ("/a/b/")
// above it in key order, with (path, kind); kind is "write" or "remove". While a path's
// watchers run, a write to that same path calls nobody (a watcher writing what it watches);
// a watcher that raises is logged and stays registered. Returns the number of watchers due.
int dispatch_vfs_watchers(lua_State* L, const std::string& path, const std::string& kind);
// Drops every watcher of the VM (its close).
void forget_vfs_watchers(lua_State* L);

// ---- Bulk content landing ---------------------------------------------------------------------

struct ContentLeaf {
    std::string path, sha, guid;
    std::string refs;  // JSON, empty when absent
};

// The engine's content fetcher: stores and applies the leaves, then settles the promise with
// the status JSON or "ERR:<reason>". `issuers` lists the service origins it may fetch from;
// any other issuer is refused before the fetcher runs.
struct ContentService {
    std::vector<std::string> issuers;
    std::function<void(const std::string& promise, std::vector<ContentLeaf> leaves,
                       const std::string& issuer)>
        land;
};
void install_content_service(ContentService service);
void clear_content_service();

}  // namespace vorn::scripting
