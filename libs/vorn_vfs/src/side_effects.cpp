// The engine-side consequences of a write: live entity edits through the layers view, lighting
// and sky changes, and the mutations the next frame applies. Never fails; problems are logged.

#include <algorithm>
#include <chrono>
#include <set>

#include "json_reader.hpp"
#include "text_util.hpp"
#include "tool_bundle.hpp"
#include "vfs_log.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"
#include "vorn_vfs/tool_schema.hpp"

namespace vorn::vfs {

using detail::LogLevel;
using detail::vfs_log;
using fs::ends_with;
using fs::starts_with;

namespace {

// A name without a dot comes back whole, so a file called just "lua" compares equal to that
// extension. "a.b.lua" gives "lua", because the last dot decides.
std::string extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// Compares byte by byte. The casts matter because std::tolower is undefined for negative values,
// which a plain char can hold for bytes above 127.
bool side_effects_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Gives the name of the directory that holds the last segment: "/a/b.tool/init.luau" gives
// "b.tool". It is empty when there is no slash or only a leading one. For "a/file" the inner rfind
// finds nothing, and npos + 1 wraps to 0, which selects all of "a".
std::string folder_name_of(std::string_view path) {
    const auto last = path.rfind('/');
    if (last == std::string_view::npos || last == 0) return {};
    const std::string_view folder = path.substr(0, last);
    return std::string(folder.substr(folder.rfind('/') + 1));
}

// Names under which a changed file may have registered a component.
std::vector<std::string> component_candidate_names(std::string_view path) {
    // For a library file the candidates are the relative path, that path without its extension,
    // and the bare file name: "/vorn/source/libs/ui/button.luau" gives "ui/button.luau",
    // "ui/button" and "button". An empty result means the path cannot match a registered
    // component.
    std::vector<std::string> out;
    std::string_view rest = path;
    if (starts_with(rest, "/")) rest.remove_prefix(1);
    if (starts_with(rest, "vorn/")) rest.remove_prefix(5);
    for (std::string_view prefix : {"source/libs/", "libs/", "assets/"}) {
        if (!starts_with(rest, prefix)) continue;
        const std::string_view rel = rest.substr(prefix.size());
        out.emplace_back(rel);
        if (const auto dot = rel.rfind('.'); dot != std::string_view::npos)
            out.emplace_back(rel.substr(0, dot));
        std::string_view last =
            rel.substr(rel.rfind('/') == std::string_view::npos ? 0 : rel.rfind('/') + 1);
        if (const auto dot = last.rfind('.'); dot != std::string_view::npos)
            last = last.substr(0, dot);
        // For a file directly under the prefix the bare name equals the path without its
        // extension, so it is added only if it is new.
        if (std::find(out.begin(), out.end(), last) == out.end()) out.emplace_back(last);
        return out;
    }
    // Files here get a single candidate, the relative path without its script extension:
    // "components/door.luau" gives "door". Other extensions stay in the name.
    if (starts_with(rest, "components/")) {
        std::string_view rel = rest.substr(11);
        if (ends_with(rel, ".luau")) {
            rel.remove_suffix(5);
        } else if (ends_with(rel, ".lua")) {
            rel.remove_suffix(4);
        }
        out.emplace_back(rel);
    }
    return out;
}

bool is_init_file(std::string_view path) {
    return ends_with(path, "/init.luau") || ends_with(path, "/init.lua");
}

// Each thread has its own target, so an animation command can act only on a thread that has called
// set_thread_animation_target. Elsewhere it ends in a warning.
thread_local std::optional<AnimationCommandTarget> t_animation_target;

}  // namespace

void set_thread_animation_target(std::optional<AnimationCommandTarget> target) {
    t_animation_target = std::move(target);
}

// Checks the command in stages: JSON first, then the crossfade clip, then the graph, then the
// action name. Each failure is logged, and none is reported to the caller.
void SceneVfs::run_animation_command(const std::string& entity_id, const std::string& text) {
    std::string error;
    const auto command = detail::parse_json_strict(text, &error);
    if (!command) {
        vfs_log(LogLevel::Warn, "[VFS] animation_command: invalid JSON: " + error);
        return;
    }
    // A member of the wrong type counts as absent.
    auto text_of = [&](const char* key, std::string fallback) {
        if (command->is_object() && command->contains(key) && (*command)[key].is_string()) {
            return (*command)[key].get<std::string>();
        }
        return fallback;
    };
    auto number_of = [&](const char* key, double fallback) {
        if (command->is_object() && command->contains(key) && (*command)[key].is_number()) {
            return (*command)[key].get<double>();
        }
        return fallback;
    };
    // Only a non-negative integer is accepted. A missing member, -1 and 2.0 all become index 0, so
    // the callbacks cannot tell them from an explicit 0.
    auto index_of = [&](const char* key) -> std::uint64_t {
        if (command->is_object() && command->contains(key) &&
            (*command)[key].is_number_unsigned()) {
            return (*command)[key].get<std::uint64_t>();
        }
        return 0;
    };
    const std::string action = text_of("action", "");
    Bytes clip;
    // The clip is read and checked before the graph lookup, so a bad path or undecodable clip is
    // reported even for an entity that has no graph.
    if (action == "crossfade") {
        const std::string given = text_of("clip", "");
        auto bytes = try_read(normalize_vfs_path(given));
        if (!bytes) {
            vfs_log(LogLevel::Warn, "[VFS] animation_command crossfade: VFS read failed for '" +
                                        given + "': " + bytes.error().message);
            return;
        }
        clip = std::move(*bytes);
        // Starts as a failure and is replaced by the result of check_clip, where an empty optional
        // means the clip decodes. Without a target or a check_clip callback the crossfade
        // therefore stops here.
        std::optional<std::string> decode_error =
            std::string("no animation decoder on this thread");
        if (t_animation_target && t_animation_target->check_clip)
            decode_error = t_animation_target->check_clip(clip);
        if (decode_error) {
            vfs_log(LogLevel::Warn, "[VFS] animation_command crossfade: failed to decode clip '" +
                                        given + "' (" + std::to_string(clip.size()) +
                                        " bytes): " + *decode_error);
            return;
        }
    }
    static const std::set<std::string> known = {"play",      "stop",      "crossfade",
                                                "setWeight", "setOutput", "removeNode"};
    // A null pointer stands for a thread without a target. Each callback is tested before its
    // call, since a target may supply only some of them.
    const AnimationCommandTarget* target = t_animation_target ? &*t_animation_target : nullptr;
    if (!target || !target->has_graph || !target->has_graph(entity_id)) {
        vfs_log(LogLevel::Warn,
                "[VFS] animation_command: no AnimGraph for entity '" + entity_id + "'");
    } else if (action == "play" || action == "stop") {
        if (target->set_playing) target->set_playing(entity_id, action == "play");
    } else if (action == "crossfade") {
        if (target->crossfade) {
            // Duration falls back to 0.25, and loop is true only for a JSON boolean true; a number
            // or string in its place counts as false.
            target->crossfade(entity_id, clip, static_cast<float>(number_of("duration", 0.25)),
                              command->is_object() && command->contains("loop") &&
                                  (*command)["loop"].is_boolean() &&
                                  (*command)["loop"].get<bool>());
        }
    } else if (action == "setWeight") {
        if (target->set_weight) {
            target->set_weight(entity_id, index_of("mixer"), index_of("input"),
                               static_cast<float>(number_of("weight", 1.0)));
        }
    } else if (action == "setOutput") {
        if (target->set_output) target->set_output(entity_id, index_of("node"));
    } else if (action == "removeNode") {
        if (target->remove_node) target->remove_node(entity_id, index_of("node"));
    } else {
        vfs_log(LogLevel::Warn, "[VFS] animation_command: unknown action '" + action + "'");
    }
    // Depends on the action name and not on which branch ran. Crossfades with an unusable clip
    // have already returned, and unknown actions are filtered out by the set.
    if (known.count(action) && target && target->mark_changed) target->mark_changed(entity_id);
}

// Works in two halves. Runtime edits (entities, lighting, sky) come first and happen even for
// quiet writes; asset, component, tool, scene and module bookkeeping follows and is skipped when
// quiet. Several entity branches return early, which also skips the second half and the observer.
void SceneVfs::write_side_effects(const std::string& p, const VfsRoute& route,
                                  const std::string& text, bool remote, bool quiet) {
    if (route.kind == VfsRouteKind::RuntimeLayers) {
        const auto segments = split_non_empty(route.remainder);
        if (segments.size() >= 4 && segments[1] == "entities") {
            // The segment count serves as "not found". The search starts at 2, after the layer and
            // "entities", and stops at the first "components", so that word cannot be part of an
            // entity path.
            std::size_t components = segments.size();
            for (std::size_t i = 2; i < segments.size(); ++i) {
                if (segments[i] == "components") {
                    components = i;
                    break;
                }
            }
            // The entity path ends at "components" or, without it, just before the leaf.
            // "main/entities/room/door/position" has five segments, so end is 4 and the path is
            // room, door. "main/entities/room/door/components/light" also gives end 4 and the same
            // entity.
            const std::size_t end = components < segments.size() ? components : segments.size() - 1;
            std::vector<std::string> entity_path(
                segments.begin() + 2, segments.begin() + static_cast<std::ptrdiff_t>(end));
            if (entity_path.empty()) return;
            EntityLocator locator;
            {
                // The locator is copied under the lock and called after it is released, so a slow
                // lookup does not block whoever replaces it.
                std::lock_guard guard(locator_lock_);
                locator = entity_locator_;
            }
            std::optional<EntityRef> entity;
            if (locator) {
                entity = locator(segments[0], entity_path);
            } else if (auto id = resolver_->entity_by_layer_path(entity_path)) {
                entity = EntityRef{*id, {}, std::nullopt};
            }
            if (!entity) return;
            if (components < segments.size()) {
                // A segment must follow "components", but its text is not used: the component type
                // comes from the envelope.
                if (components + 1 >= segments.size()) return;
                std::string error;
                auto envelope = detail::parse_json_strict(text, &error);
                if (!envelope) {
                    vfs_log(LogLevel::Warn, "[VFS] component write to " + p +
                                                " expected JSON envelope "
                                                "{\"type\":\"<TypeName>\",\"init_data\":{…}}: " +
                                                error);
                    return;
                }
                if (!envelope->is_object() || !envelope->contains("type") ||
                    !(*envelope)["type"].is_string()) {
                    vfs_log(LogLevel::Warn,
                            "[VFS] component write to " + p +
                                " requires {\"type\":\"<TypeName>\",\"init_data\":{…}}: missing "
                                "`type` field");
                    return;
                }
                EntityMutation add{EntityMutation::Kind::AddComponent,
                                   entity->id,
                                   (*envelope)["type"].get<std::string>(),
                                   {}};
                // Without init_data the init_json string stays empty, which differs from an
                // explicit null, dumped as "null".
                if (envelope->contains("init_data"))
                    add.init_json = (*envelope)["init_data"].dump();
                queue_entity_mutation(std::move(add));
                return;
            }
            const std::string& leaf = segments.back();
            if (leaf == "position" || leaf == "rotation" || leaf == "scale") {
                // The text is spliced in unquoted and so has to be a JSON value itself: "[1,2,3]"
                // written to position becomes {"position":[1,2,3]}.
                queue_mutation({VfsMutation::Kind::SetTransform,
                                false,
                                entity->id,
                                "{\"" + leaf + "\":" + text + "}",
                                {}});
            } else if (leaf == "name") {
                queue_entity_mutation({EntityMutation::Kind::Rename, entity->id, text, {}});
            } else if (leaf == "animation_command") {
                run_animation_command(entity->id, text);
            }
        }
    }
    if (route.kind == VfsRouteKind::RuntimeLighting) {
        queue_mutation({VfsMutation::Kind::SetLighting,
                        false,
                        std::string(route.remainder),
                        {},
                        fs::to_bytes(text)});
    }
    if (route.kind == VfsRouteKind::RuntimeSky) {
        queue_mutation({VfsMutation::Kind::SetSky,
                        false,
                        std::string(route.remainder),
                        {},
                        fs::to_bytes(text)});
    }
    if (quiet) return;

    // While the gate is raised no touch times are recorded. Otherwise the write counts as a touch
    // of the file and of each enclosing folder that has a sidecar.
    if (!side_effect_gate_raised) {
        std::vector<std::string> guids;
        std::string prefix = p;
        while (ends_with(prefix, "/"))
            prefix.pop_back();
        // Climbs one segment per pass. For "/vorn/source/a.png" it tries
        // "/vorn/source/a.png.meta", "/vorn/source.meta" and "/vorn.meta", then stops at the
        // leading slash. The lenient parser is enough because only the guid is needed.
        while (true) {
            if (auto bytes = memfs_.read(prefix + ".meta"); bytes && fs::is_valid_utf8(*bytes)) {
                if (auto meta = parse_meta_sidecar_lenient(fs::to_string(*bytes)))
                    guids.push_back(meta->guid);
            }
            const auto slash = prefix.rfind('/');
            if (slash == std::string::npos || slash == 0) break;
            prefix.resize(slash);
        }
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard guard(touch_lock_);
        for (const auto& guid : guids) {
            // insert_or_assign reports true only for a new key, so the counter rises on the first
            // touch of a guid, while later touches just refresh its time.
            if (asset_touch_times_.insert_or_assign(guid, now).second) ++mutation_counter_;
        }
    }

    const auto root = composite_root_for_path(p);
    // A temporary file outside any composite asset is neither announced as a source nor used to
    // refresh components.
    const bool temp_loose = is_tmp_path(p) && !root;
    bool pass_over = false;
    // A remote part of a composite asset waits for the folder's seed, so the asset is announced
    // once its files are all there rather than file by file.
    if (remote) pass_over = side_effect_gate_raised.load() || (root && !is_folder_seeded(*root));
    if (!pass_over && contains(p, "/source/") && !ends_with(p, ".meta") && !ends_with(p, ".refs") &&
        !temp_loose) {
        queue_mutation({VfsMutation::Kind::AssetSourceWritten, remote, p, {}, {}});
    }

    const std::string_view name = std::string_view(p).substr(p.rfind('/') + 1);
    const std::string folder = folder_name_of(p);

    // Components already registered under one of the candidate names are registered again with the
    // new text. The names are copied under the lock first, so the walk over components_ is
    // finished before register_component is called.
    std::vector<std::string> hits;
    if (!temp_loose) {
        const auto candidates = component_candidate_names(p);
        if (!candidates.empty()) {
            std::lock_guard guard(registry_lock_);
            for (const auto& c : components_) {
                if (std::find(candidates.begin(), candidates.end(), c.name) != candidates.end())
                    hits.push_back(c.name);
            }
        }
        // Each init file yields the bare candidate "init", so without this test a library init
        // file could overwrite a component of that name. Component folders in libraries are
        // handled further down by folder name.
        if (!(starts_with(p, kLibsPrefix) && is_init_file(p))) {
            for (const auto& hit : hits)
                register_component(hit, text, p);
        }
    }

    if (starts_with(p, kSourcePrefix) && !starts_with(p, kLibsPrefix)) {
        if (auto names = parse_tool_bundle_path(p)) {
            const auto& [toolbox, tool] = *names;
            const std::string dir = p.substr(0, p.rfind('/'));
            std::optional<std::string> definition, source;
            // A bundle is described by tool.yaml and init.luau together, so writing one reads the
            // other from local storage. With no tool.yaml, a script text that is itself a YAML
            // mapping serves as the definition; failing that, the definition is built from the
            // script's annotations.
            if (name == "tool.yaml") {
                definition = text;
                source = read_local_text(dir + "/init.luau");
            } else if (auto yaml = read_local_text(dir + "/tool.yaml")) {
                definition = std::move(yaml);
                source = text;
            } else if (detail::is_yaml_mapping(text)) {
                definition = text;
            } else {
                definition = detail::annotated_tool_definition(toolbox, tool, text);
                source = text;
            }
            // Without a script the flag is judged from the written text itself, so source may be
            // empty here.
            const bool component_safe = source_declares_component_safe(source ? *source : text);
            const auto functions = detail::tool_function_registrations(toolbox, tool, *definition,
                                                                       source, component_safe);
            for (const auto& f : functions)
                queue_mutation({VfsMutation::Kind::RegisterTool, false, p, f, {}});
            if (!functions.empty()) {
                vfs_log(LogLevel::Info, "[VFS] queued runtime tool bundle registration for " +
                                            toolbox + "." + tool);
            }
        }
    }

    // The suffix ".tool" has 5 characters and ".toolbox" has 8; the size tests reject folders that
    // consist of the suffix alone. "/x/math.toolbox/add.tool/init.luau" gives tool "add", toolbox
    // "math", and the joined name "math.add".
    if (is_init_file(p) && ends_with(folder, ".tool") && folder.size() > 5) {
        const std::string dir = p.substr(0, p.rfind('/'));
        // dir already ends in the tool folder, so taking its folder name yields the level above,
        // the toolbox.
        const std::string toolbox_folder = folder_name_of(dir);
        if (ends_with(toolbox_folder, ".toolbox") && toolbox_folder.size() > 8) {
            if (auto code = detail::yaml_code_entry(text)) {
                const std::string tool = folder.substr(0, folder.size() - 5);
                const std::string toolbox = toolbox_folder.substr(0, toolbox_folder.size() - 8);
                upsert_toolbox_tool({"world/" + toolbox_folder + "/" + folder,
                                     "world/" + toolbox_folder, toolbox_folder,
                                     toolbox + "." + tool, tool, toolbox, "world", p,
                                     std::move(*code)});
            }
        }
    }

    // Invalid JSON is passed over without a log line here. The document is queued unchanged, and
    // only if all three members are strings.
    if (starts_with(p, "/vorn/source/tools/")) {
        auto doc = detail::parse_json_strict(text);
        if (doc && doc->is_object()) {
            auto is_text = [&](const char* key) {
                return doc->contains(key) && (*doc)[key].is_string();
            };
            if (is_text("name") && is_text("description") && is_text("signature")) {
                queue_mutation({VfsMutation::Kind::RegisterTool, false, p, text, {}});
            }
        }
    }
    // A scene is keyed by its folder in one form and by the file in the other:
    // "/a/town.scene/scene.json" registers "/a/town.scene", and so does a plain file of that path.
    if (name == "scene.json" && ends_with(folder_name_of(p), ".scene")) {
        queue_mutation({VfsMutation::Kind::RegisterScene,
                        false,
                        p.substr(0, p.rfind('/')),
                        {},
                        fs::to_bytes(text)});
    } else if (extension_of(name) == "scene") {
        queue_mutation({VfsMutation::Kind::RegisterScene, false, p, {}, fs::to_bytes(text)});
    }
    std::string component;
    // Separates the init file of a component folder from a single "<name>.component" file. The
    // folder form is registered here only under the library prefix; the single file is registered
    // anywhere. A name already in hits is left out to avoid a second registration.
    bool folder_case = false;
    if (is_init_file(p) && ends_with(folder, ".component")) {
        component = folder.substr(0, folder.size() - 10);
        folder_case = true;
    } else if (ends_with(name, ".component")) {
        component = std::string(name.substr(0, name.size() - 10));
    }
    if (!component.empty() && std::find(hits.begin(), hits.end(), component) == hits.end() &&
        (!folder_case || starts_with(p, kLibsPrefix))) {
        register_component(component, text, p);
    }

    // The readme is attached only to components registered at this moment; if none has the
    // folder's name, the text is not kept.
    if ((side_effects_iequals(name, "readme.md") || side_effects_iequals(name, "readme")) &&
        ends_with(folder, ".component") && folder.size() > 10) {
        const std::string owner = folder.substr(0, folder.size() - 10);
        std::lock_guard guard(registry_lock_);
        for (auto& c : components_) {
            if (c.name == owner) c.readme = text;
        }
    }

    const std::string ext = extension_of(name);
    if (side_effects_iequals(ext, "luau") || side_effects_iequals(ext, "lua")) {
        // Scripts below a ".module" folder in the source tree, outside libraries, queue no update
        // here. The loop leaves out the last segment, so only folders count and not the file's own
        // name.
        bool in_module_folder = false;
        if (starts_with(p, kSourcePrefix) && !starts_with(p, kLibsPrefix)) {
            const auto segments = split_non_empty(p);
            for (std::size_t i = 0; i + 1 < segments.size(); ++i)
                in_module_folder |= ends_with(segments[i], ".module");
        }
        if (!in_module_folder) {
            const bool init = ends_with(p, "/init.luau") || ends_with(p, "/init.lua");
            // A module's init file is keyed by its folder, so "foo.module/init.luau" updates
            // "foo.module". Any other script is keyed by its own path.
            const std::string module_path =
                init && ends_with(folder_name_of(p), ".module") ? p.substr(0, p.rfind('/')) : p;
            queue_mutation({VfsMutation::Kind::UpdateModuleSource,
                            false,
                            module_path,
                            {},
                            fs::to_bytes(text)});
        }
    }
    if (ends_with(p, "/asset.json")) {
        // The first match is the outermost bundle. Adding 7 keeps ".bundle" but not the slash:
        // "/a/kit.bundle/x/asset.json" restores "/a/kit.bundle".
        if (const auto bundle = p.find(".bundle/"); bundle != std::string::npos) {
            queue_mutation({VfsMutation::Kind::RestoreComposedAsset,
                            false,
                            p.substr(0, bundle + 7),
                            {},
                            fs::to_bytes(text)});
        }
    }
    // Library files that are not scripts are also queued as module sources. Scripts are excluded
    // because the block above has dealt with them.
    if (route.kind == VfsRouteKind::SourceLib && !side_effects_iequals(ext, "luau") &&
        !side_effects_iequals(ext, "lua")) {
        queue_mutation({VfsMutation::Kind::UpdateModuleSource, false, p, {}, fs::to_bytes(text)});
    }
    // Runs after the queueing above and with observer_lock_ held, so observer calls from
    // concurrent writes take place one at a time.
    if (!write_observer_suppressed) {
        std::lock_guard guard(observer_lock_);
        if (write_observer_) write_observer_(p, text);
    }
}

}  // namespace vorn::vfs
