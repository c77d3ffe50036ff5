#pragma once
// One driver per loaded plugin: a thread that owns the plugin's store and is the only code
// calling into it, taking the script calls in the order they were dispatched and ticking the
// plugin every 16 ms. Results travel back as JSON texts through the result poster; a failure
// is the error object {"__plugin_error": text}. A plugin whose call traps or runs past its
// deadline is disabled: it is not ticked again, and later calls answer with its error.

#include "vorn_plugin/loader.hpp"

#include <functional>
#include <string>

namespace vorn::plugin {

struct PluginCall {
    std::string plugin;
    std::string ns;
    std::string method;
    std::string args;  // JSON text of the argument array
};

// Settles a promise with JSON text; called from any thread.
using ResultPoster = std::function<void(std::string promise_id, std::string json)>;
// Installs the poster the drivers and the dispatch use (before the first driver starts).
void set_result_poster(ResultPoster poster);

// {"__plugin_error": text}, compact.
std::string plugin_error_json(const std::string& text);
// The plugin's value-json re-serialised compactly with sorted keys; "null" when it is not one
// JSON document.
std::string normalized_value_json(const std::string& value_json);

void start_plugin_driver(LoadedPlugin plugin);
// Queues the call for the plugin's driver and returns at once; the promise is settled later.
void plugin_dispatch_entry(PluginCall call, std::string promise_id);
// Stops every driver (a running call is interrupted) and waits for them; calls still queued
// answer "plugin driver dropped reply channel".
void stop_plugin_drivers();
// Whether the named plugin was disabled, with the reason.
std::optional<std::string> plugin_disabled_reason(const std::string& name);

}  // namespace vorn::plugin
