// The scripts' post-process chain: `__postprocess` queues its changes during the frame and the
// renderer applies them here before the frame is drawn.

#include "vorn_engine/post_process.hpp"
#include "vorn_engine/post_process_texture.hpp"
#include "vorn_engine/post_process_variants.hpp"

#include "vorn_engine/texture_cache.hpp"

#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/render_effect_tables.hpp>
#include <vorn_scripting/script_value_field.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace vorn::engine {
namespace {

using scripting::object_field;
using scripting::ScriptValue;

// A list counts as its first element, and the call recurses, so [[3, 4], 5] gives 3. A null
// pointer, an empty list, NaN or an infinity gives no value, which lets the caller keep its own
// default.
std::optional<double> number_of(const ScriptValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const double* n = value->as_number(); n != nullptr && std::isfinite(*n)) return *n;
    if (const auto* list = value->as_array(); list != nullptr && !list->empty())
        return number_of(&list->front());
    return std::nullopt;
}

// Matching is exact and case-sensitive, and a missing, non-string or unlisted type gives 0. The
// codes are used elsewhere as bare numbers: components_of and params_of both test for 6 to pick
// the alpha of a colour, so renumbering this table means changing them too.
std::uint8_t kind_of(const ScriptValue* type) {
    const std::string* name = type != nullptr ? type->as_string() : nullptr;
    if (name == nullptr) return 0;
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 7> kKinds{
        {{"float2", 1},
         {"float3", 2},
         {"float4", 3},
         {"int", 4},
         {"bool", 5},
         {"color", 6},
         {"range", 7}}};
    for (const auto& [text, kind] : kKinds)
        if (*name == text) return kind;
    return 0;
}

// A script value as up to four components: a number, a boolean or a list of numbers; none when
// it is none of these. A colour given without alpha is opaque.
std::optional<std::array<double, 4>> components_of(const ScriptValue* value, std::uint8_t kind) {
    if (value == nullptr) return std::nullopt;
    // Components the script leaves out keep these starting values. For kind 6, [0.2, 0.4, 0.6]
    // becomes {0.2, 0.4, 0.6, 1} and a bare 0.5 becomes {0.5, 0, 0, 1}; for other kinds the
    // missing fourth component is 0.
    std::array<double, 4> out{0, 0, 0, kind == 6 ? 1.0 : 0.0};
    if (const bool* flag = value->as_bool(); flag != nullptr) {
        out[0] = *flag ? 1.0 : 0.0;
        return out;
    }
    if (const double* n = value->as_number(); n != nullptr) {
        if (!std::isfinite(*n)) return std::nullopt;
        out[0] = *n;
        return out;
    }
    const auto* list = value->as_array();
    if (list == nullptr || list->empty()) return std::nullopt;
    // Elements past the fourth are ignored without being checked, so a list of six numbers is cut
    // to four. Within the first four, one element that is not a finite number rejects the whole
    // value, so a half-read vector never reaches an effect.
    for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 4); ++i) {
        const double* n = (*list)[i].as_number();
        if (n == nullptr || !std::isfinite(*n)) return std::nullopt;
        out[i] = *n;
    }
    return out;
}

// The effect's declared uniform properties with their defaults (0 without one); textures are
// bound by name, not carried in the parameter block.
std::vector<PostProcessParam> params_of(const ScriptValue* properties) {
    std::vector<PostProcessParam> out;
    const auto* list = properties != nullptr ? properties->as_array() : nullptr;
    if (list == nullptr) return out;
    for (const ScriptValue& entry : *list) {
        const ScriptValue* name = object_field(entry, "name");
        if (name == nullptr || name->as_string() == nullptr || name->as_string()->empty()) continue;
        const ScriptValue* type = object_field(entry, "type");
        // An entry without a type is kept and gets kind 0; just these two type names are left out
        // of the block.
        if (type != nullptr && type->as_string() != nullptr &&
            (*type->as_string() == "texture" || *type->as_string() == "buffer"))
            continue;
        const std::string& key = *name->as_string();
        // The first declaration of a name wins. Later lookups go by name and stop at the first
        // match, so a second entry could never be reached through setProperty.
        if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.name == key; }))
            continue;
        const std::uint8_t kind = kind_of(type);
        // Used when the default is absent or components_of rejects it, for example a string or [1,
        // "x"]. It repeats the opaque alpha rule so that a colour without a usable default starts
        // as {0, 0, 0, 1}.
        std::array<double, 4> fallback{0, 0, 0, kind == 6 ? 1.0 : 0.0};
        out.emplace_back(key, kind,
                         components_of(object_field(entry, "default"), kind).value_or(fallback));
    }
    return out;
}

// Walks the same property list as params_of with the opposite filter: an entry needs the explicit
// type "texture" to be listed. A "buffer" entry therefore ends up in neither result. Repeated
// names are dropped and the order of first appearance is kept.
std::vector<std::string> textures_of(const ScriptValue* properties) {
    std::vector<std::string> out;
    const auto* list = properties != nullptr ? properties->as_array() : nullptr;
    if (list == nullptr) return out;
    for (const ScriptValue& entry : *list) {
        const ScriptValue* name = object_field(entry, "name");
        const ScriptValue* type = object_field(entry, "type");
        if (name == nullptr || name->as_string() == nullptr || name->as_string()->empty() ||
            type == nullptr || type->as_string() == nullptr || *type->as_string() != "texture")
            continue;
        if (std::find(out.begin(), out.end(), *name->as_string()) == out.end())
            out.push_back(*name->as_string());
    }
    return out;
}

// Turns the arguments of an "add" command into a full effect. Missing or wrongly typed options are
// not errors: source, priority and enabled then keep whatever a default-constructed
// PostProcessEffect holds.
PostProcessEffect effect_of(const scripting::PostprocessCommand& command) {
    PostProcessEffect effect;
    effect.name = command.name;
    if (const ScriptValue* source = object_field(command.args, "source");
        source && source->as_string())
        effect.source = *source->as_string();
    const ScriptValue* opts = object_field(command.args, "opts");
    // The clamp has to come before the cast, because converting a double outside the range of a
    // 32-bit unsigned integer is undefined. So 2.9 becomes 2, -5 becomes 0 and 5e9 becomes
    // 4294967295.
    if (auto priority = number_of(opts != nullptr ? object_field(*opts, "priority") : nullptr))
        effect.priority =
            static_cast<std::uint32_t>(std::clamp(std::trunc(*priority), 0.0, 4294967295.0));
    // Only a real boolean counts here; a number such as 0 leaves the default in place.
    if (const ScriptValue* enabled = opts != nullptr ? object_field(*opts, "enabled") : nullptr;
        enabled != nullptr && enabled->as_bool() != nullptr)
        effect.enabled = *enabled->as_bool();
    if (const ScriptValue* layer = opts != nullptr ? object_field(*opts, "layer") : nullptr;
        layer != nullptr && layer->as_string() != nullptr)
        effect.scene_layer = *layer->as_string() == "scene";
    else
        effect.scene_layer = false;  // "all" unless the script says otherwise
    effect.params = params_of(opts != nullptr ? object_field(*opts, "properties") : nullptr);
    effect.textures = textures_of(opts != nullptr ? object_field(*opts, "properties") : nullptr);
    return effect;
}

}  // namespace

// Convenience form for callers with just a texture cache; the other sources keep their default
// values.
std::size_t apply_script_post_process(PostProcessRenderer& post, const TextureCache* textures) {
    return apply_script_post_process(post, PostProcessTextureSources{.cache = textures});
}

// Returns how many commands took effect. Every branch that cannot do its work uses continue, which
// skips the increment at the end of the loop, and an unknown op is passed over the same way.
std::size_t apply_script_post_process(PostProcessRenderer& post,
                                      const PostProcessTextureSources& sources) {
    std::vector<scripting::PostprocessCommand> commands = scripting::take_postprocess_commands();
    std::size_t applied = 0;
    // Order matters, since most ops look their effect up by name: a setProperty that comes ahead
    // of the "add" for a new effect finds nothing and is dropped, not kept for later.
    for (const scripting::PostprocessCommand& command : commands) {
        if (command.op == "add") {
            add_post_process_effect(post, effect_of(command));
        } else if (command.op == "remove") {
            // The size before and after shows whether the name matched. Without a match the
            // command is not counted and the variants are left alone.
            const auto before = post.effects.size();
            std::erase_if(post.effects,
                          [&](const PostProcessEffect& e) { return e.name == command.name; });
            if (post.effects.size() == before) continue;
            forget_post_process_variants(post, command.name);
        } else if (command.op == "setEnabled") {
            PostProcessEffect* effect = find_post_process_effect(post, command.name);
            // For this op the argument is the boolean itself, not an object with a field.
            if (effect == nullptr || command.args.as_bool() == nullptr) continue;
            effect->enabled = *command.args.as_bool();
        } else if (command.op == "setProperty") {
            const ScriptValue* prop = object_field(command.args, "prop");
            PostProcessEffect* effect = find_post_process_effect(post, command.name);
            if (prop == nullptr || prop->as_string() == nullptr || effect == nullptr) continue;
            // Only names in the effect's parameter list are accepted, so a texture property cannot
            // be set here. The declared kind is also needed to read the value: [1, 0, 0] for a
            // "color" gets alpha 1, but alpha 0 for a "float4". Components left out are reset, not
            // kept from the previous value.
            auto declared = std::find_if(
                effect->params.begin(), effect->params.end(),
                [&](const PostProcessParam& p) { return p.name == *prop->as_string(); });
            if (declared == effect->params.end()) continue;
            auto value = components_of(object_field(command.args, "value"), declared->kind);
            if (!value || !set_post_process_param(post, command.name, *prop->as_string(), *value))
                continue;
        } else if (command.op == "setSampler") {
            const ScriptValue* filter = object_field(command.args, "filter");
            const ScriptValue* wrap = object_field(command.args, "wrap");
            const std::string* wrap_text = wrap != nullptr ? wrap->as_string() : nullptr;
            // Anything but the exact text "nearest" selects linear filtering, and below, a missing
            // or unknown wrap mode falls back to clamping at the edge.
            const bool nearest = filter != nullptr && filter->as_string() != nullptr &&
                                 *filter->as_string() == "nearest";
            const gpu::AddressMode mode = wrap_text == nullptr     ? gpu::AddressMode::ClampToEdge
                                          : *wrap_text == "repeat" ? gpu::AddressMode::Repeat
                                          : *wrap_text == "mirror" ? gpu::AddressMode::MirrorRepeat
                                                                   : gpu::AddressMode::ClampToEdge;
            if (!set_post_process_sampler(
                    post, command.name,
                    nearest ? gpu::FilterMode::Nearest : gpu::FilterMode::Linear, mode))
                continue;
        } else if (command.op == "setTexture") {
            const ScriptValue* prop = object_field(command.args, "prop");
            const ScriptValue* path = object_field(command.args, "path");
            if (prop == nullptr || prop->as_string() == nullptr || path == nullptr ||
                path->as_string() == nullptr)
                continue;
            PostProcessEffect* effect = find_post_process_effect(post, command.name);
            const bool declared =
                effect != nullptr && std::find(effect->textures.begin(), effect->textures.end(),
                                               *prop->as_string()) != effect->textures.end();
            // A texture that is not there yet still binds once it arrives under the name.
            if (declared) effect->texture_names[*prop->as_string()] = *path->as_string();
            // This first attempt uses the full sources, including the defaults and upload_now that
            // the later pass switches off.
            if (!set_postprocess_texture(post, command.name, *prop->as_string(),
                                         *path->as_string(), sources)) {
                VORN_WARN("[postprocess] setTexture '{}' prop='{}' path='{}' failed "
                          "(effect/prop/path invalid)",
                          command.name, *prop->as_string(), *path->as_string());
                // A declared property still counts as applied after a failed bind, because its
                // name is already stored and the pass after the loop tries it again. An undeclared
                // one has nothing stored, so it is dropped.
                if (!declared) continue;
            }
        } else {
            continue;
        }
        ++applied;
    }
    // A named texture binds once a source holds it, and again when its view is replaced;
    // until then the property samples white.
    PostProcessTextureSources held = sources;
    // Cleared on a copy, so the caller's sources stay as they were. The pass below runs on every
    // call, even with no commands, and ignores the result because a failed bind is simply tried
    // again next time. It holds references into post.effects and texture_names, so the bind must
    // not add or remove entries in either.
    held.defaults = nullptr;
    held.upload_now = nullptr;
    for (PostProcessEffect& effect : post.effects)
        for (const auto& [prop, name] : effect.texture_names)
            (void)set_postprocess_texture(post, effect.name, prop, name, held);
    // Build errors appear once the frame compiled an effect, so the chain is reported each frame.
    if (!commands.empty() || !post.effects.empty()) {
        // Having commands is enough to get here even with no effects left, so removing the last
        // effect publishes an empty chain and not a stale one. With neither commands nor effects,
        // nothing is published.
        std::vector<scripting::PostEffectReport> chain;
        for (const PostProcessEffect& effect : post.effects)
            chain.push_back({effect.name, effect.error});
        scripting::publish_postprocess_chain(std::move(chain));
    }
    return applied;
}

}  // namespace vorn::engine
