// The component projection, the script cursor, data requests by URL and browser-window
// requests.

#include <algorithm>

#include <fmt/format.h>
#include <vorn_engine/input_resource.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_engine/script_ui.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/ui.hpp>
#include <vorn_scripting/commands/world.hpp>
#include <vorn_startup/world_init_config.hpp>

#include "execution/world_support.hpp"
#include "mutations/appliers.hpp"

namespace vorn::engine {

namespace {

using components::data_request::DataRequestType;

// What the browser opens when a script asks for no address: the local web front end.
constexpr std::string_view kDefaultBrowserUrl = "http://127.0.0.1:7500";

// What the UI draws and the renderer places: the image or the model with its placement.
ActiveCursor active_cursor_of(const std::optional<sc::ScriptCursorSpec>& spec) {
    ActiveCursor out;
    // Set ahead of the empty check, so clearing the cursor counts as a change too: without a spec
    // the result is a default ActiveCursor with only this flag raised.
    out.changed = true;
    if (!spec) return out;
    out.visible = spec->visible;
    // Only the part that matches the kind is filled; for any other kind both stay at their
    // defaults and just the visibility carries over.
    if (spec->kind == sc::ScriptCursorKind::Model) {
        out.use_model = true;
        out.model = CursorModel{spec->source,      spec->size,         spec->hotspot,
                                spec->model_scale, spec->model_rotation, spec->model_offset,
                                spec->billboard};
    } else if (spec->kind == sc::ScriptCursorKind::Image) {
        out.image = CursorImage{spec->source, spec->size, spec->hotspot, spec->image_scale,
                                spec->image_rotation};
    }
    return out;
}

// Without a ScriptCursorState nothing is written at all, so the three resources change together or
// not at all. An empty spec means no script cursor.
void set_cursor(ecs::World& world, std::optional<sc::ScriptCursorSpec> spec) {
    auto* state = world.resource_mut<ScriptCursorState>();
    if (!state) return;
    world.insert_resource(active_cursor_of(spec));
    // With no spec the first value is absent rather than false, so "no wish about the native
    // cursor" stays distinct from "show it".
    world.insert_resource(CustomCursor{spec ? std::optional<bool>(spec->hide_native) : std::nullopt,
                                       spec.has_value()});
    // Moved last, because both inserts above still read the spec.
    state->spec = std::move(spec);
    state->changed = true;
}

// The result is a view into the argument and lives no longer than its text. For "  a b \n" the
// first kept index is 2 and the last is 4, so 4 - 2 + 1 = 3 characters remain: "a b".
std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    // Blank or empty text ends here, which keeps npos out of the arithmetic below.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

// Overwrites whatever sequence the caller put in the request and returns the number after it: with
// the list at 4, the request is stored as 4 and the call returns 5.
std::uint64_t push_data_request(ScriptDataRequests& list, ScriptDataRequest request) {
    request.sequence = list.sequence;
    list.requests.push_back(std::move(request));
    return ++list.sequence;
}

namespace {

void queue_request(ecs::World& world, ScriptDataRequest request) {
    // Created only when missing, so requests already waiting and the running sequence survive.
    if (!world.resource<ScriptDataRequests>()) world.insert_resource(ScriptDataRequests{});
    (void)push_data_request(*world.resource_mut<ScriptDataRequests>(), std::move(request));
}

// Makes the resource on first use. Callers raise `changed` themselves after editing the paths.
ComponentProjection& projection(ecs::World& world) {
    if (!world.resource<ComponentProjection>()) world.insert_resource(ComponentProjection{});
    return *world.resource_mut<ComponentProjection>();
}

}  // namespace

bool apply_mutation(MutationContext& ctx, sc::ComponentProjectionSet& c) {
    // A direct call leaves the world untouched and returns false, which keeps the command for the
    // router.
    if (ctx.direct()) return false;
    auto& paths = projection(ctx.world);
    paths.paths[c.name] = c.path;
    paths.changed = true;
    return true;
}

// Instances already on entities keep running; only new ones can no longer be made.
bool apply_mutation(MutationContext& ctx, sc::ComponentTypeUnregister& c) {
    if (ctx.direct()) return false;
    auto& paths = projection(ctx.world);
    // Done before the registry is looked up, so the path goes even when there is no registry or it
    // rejects the name.
    paths.paths.erase(c.name);
    paths.changed = true;
    auto* registry = ctx.world.resource_mut<sc::ComponentRegistry>();
    if (!registry) return true;
    if (auto removed = registry->unregister_type(c.name); !removed)
        VORN_WARN("[component.unregister] '{}': {}", c.name, removed.error());
    return true;
}

// A model cursor whose model must still be fetched waits for the router, which asks for it.
bool apply_mutation(MutationContext& ctx, sc::CursorSet& c) {
    // Every other cursor, including a model with load_model off, is set at once, direct or not.
    const bool fetch_model = c.spec.kind == sc::ScriptCursorKind::Model && c.spec.load_model;
    if (fetch_model) {
        if (ctx.direct()) return false;
        // The fetch is only queued; the cursor below is set without waiting for it.
        queue_request(ctx.world, ScriptDataRequest{"cursor-model:" + c.spec.source, c.spec.source,
                                                   std::nullopt, DataRequestType::Model, 3, 0});
    }
    set_cursor(ctx.world, c.spec);
    return true;
}

// Drawn by the UI frame, once the frame's render targets exist.
bool apply_mutation(MutationContext& ctx, sc::UiScreenRenderRequest& c) {
    if (ctx.direct()) return false;
    if (!ctx.world.resource<UiTargetRequests>()) ctx.world.insert_resource(UiTargetRequests{});
    ctx.world.resource_mut<UiTargetRequests>()->requests.push_back(
        {c.target, c.screen, c.element, {c.origin_x, c.origin_y}, c.scale, c.clear});
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::CursorClear&) {
    set_cursor(ctx.world, std::nullopt);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::DataRequestAdd& c) {
    if (ctx.direct()) return false;
    std::string name;
    if (c.name) {
        name = *c.name;
    } else {
        // Only the name is rewritten, the request keeps the URL as given: "a/b.json" is named
        // "config_a_b_json". The offset 7 skips the "config_" prefix.
        name = "config_" + c.url;
        std::replace_if(
            name.begin() + 7, name.end(), [](char ch) { return ch == '/' || ch == '.'; }, '_');
    }
    queue_request(ctx.world,
                  ScriptDataRequest{std::move(name), c.url, std::nullopt,
                                    c.json ? DataRequestType::Json : DataRequestType::Bytes, 1, 0});
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::EntityDataRequestAdd& c) {
    if (ctx.direct()) return false;
    auto entity = ctx.entity(c.entity);
    // An unknown entity ends the command with a warning and nothing queued.
    if (!entity) {
        VORN_WARN("[process_script_mutations_router] entity.data_request.add: entity not found: {}",
                  c.entity);
        return true;
    }
    // The entity is part of the name, so two entities asking for one URL get separate names.
    queue_request(
        ctx.world,
        ScriptDataRequest{fmt::format("script:{}:{}:{}", c.entity, c.url, ecs::to_string(*entity)),
                          c.url, *entity, c.json ? DataRequestType::Json : DataRequestType::Bytes,
                          0, 0});
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::BrowserOpen& c) {
    if (ctx.direct()) return false;
    std::string url(trim(c.url));
    // A blank address counts as none: the setting is tried first, then the built-in default.
    if (url.empty())
        url = engine_setting("browser.default_url").value_or(std::string(kDefaultBrowserUrl));
    VORN_INFO("[browser_window_bridge] browser.open requested: {}", url);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::BrowserClose&) {
    if (ctx.direct()) return false;
    VORN_INFO("[browser_window_bridge] browser.close requested");
    return true;
}

}  // namespace vorn::engine
