#pragma once
// What scripts know of the post-process chain without touching the renderer: the chain as
// the last router run published it, and the effects they added or removed since, which the
// next publication settles. Thread-local to the main thread, beside router_exchange.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

// One effect of the chain as scripts see it. Published rows carry "scene" or "all" and
// pending false.
struct PostProcessStatus {
    std::string name;
    std::string layer;
    std::optional<std::string> error;
    std::optional<std::string> shader;
    std::uint32_t priority = 0;
    bool enabled = false;
    bool pending = false;
    bool operator==(const PostProcessStatus&) const = default;
};

const std::vector<PostProcessStatus>& published_post_process_status();
// Each list holds a name once, and a name is never in both.
void note_post_process_add(const std::string& name);
void note_post_process_remove(const std::string& name);
const std::vector<std::string>& pending_post_process_adds();
const std::vector<std::string>& pending_post_process_removes();
// Replaces the published rows; an add stays pending until its effect is in the rows, a
// remove until its effect has left them.
void publish_post_process_status(std::vector<PostProcessStatus> rows);

}  // namespace vorn::scripting
