// The scripts' post-process chain: `__postprocess` queues its changes during the frame and the
// renderer applies them here before the frame is drawn.

#include "vorn_engine/post_process.hpp"

#include <vorn_scripting/ffi_callbacks/render_effect_tables.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::engine {
namespace {

using scripting::ScriptValue;

const ScriptValue* field(const ScriptValue& value, const char* key) {
    const auto* object = value.as_object();
    if (object == nullptr) return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : &found->second;
}

std::optional<double> number_of(const ScriptValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const double* n = value->as_number(); n != nullptr && std::isfinite(*n)) return *n;
    if (const auto* list = value->as_array(); list != nullptr && !list->empty())
        return number_of(&list->front());
    return std::nullopt;
}

float narrowed(double value) {
    constexpr double most = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -most, most));
}

// The effect's float parameters from its declared properties, with their defaults (0 without
// one); textures are bound by name, not carried in the parameter block.
std::vector<std::pair<std::string, float>> params_of(const ScriptValue* properties) {
    std::vector<std::pair<std::string, float>> out;
    const auto* list = properties != nullptr ? properties->as_array() : nullptr;
    if (list == nullptr) return out;
    for (const ScriptValue& entry : *list) {
        const ScriptValue* name = field(entry, "name");
        if (name == nullptr || name->as_string() == nullptr || name->as_string()->empty()) continue;
        const ScriptValue* type = field(entry, "type");
        if (type != nullptr && type->as_string() != nullptr && *type->as_string() == "texture")
            continue;
        const std::string& key = *name->as_string();
        if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == key; }))
            continue;
        out.emplace_back(key, narrowed(number_of(field(entry, "default")).value_or(0.0)));
    }
    return out;
}

PostProcessEffect effect_of(const scripting::PostprocessCommand& command) {
    PostProcessEffect effect;
    effect.name = command.name;
    if (const ScriptValue* source = field(command.args, "source"); source && source->as_string())
        effect.source = *source->as_string();
    const ScriptValue* opts = field(command.args, "opts");
    if (auto priority = number_of(opts != nullptr ? field(*opts, "priority") : nullptr))
        effect.priority =
            static_cast<std::uint32_t>(std::clamp(std::trunc(*priority), 0.0, 4294967295.0));
    if (const ScriptValue* enabled = opts != nullptr ? field(*opts, "enabled") : nullptr;
        enabled != nullptr && enabled->as_bool() != nullptr)
        effect.enabled = *enabled->as_bool();
    if (const ScriptValue* layer = opts != nullptr ? field(*opts, "layer") : nullptr;
        layer != nullptr && layer->as_string() != nullptr)
        effect.scene_layer = *layer->as_string() == "scene";
    else
        effect.scene_layer = false;  // "all" unless the script says otherwise
    effect.params = params_of(opts != nullptr ? field(*opts, "properties") : nullptr);
    return effect;
}

}  // namespace

std::size_t apply_script_post_process(PostProcessRenderer& post) {
    std::vector<scripting::PostprocessCommand> commands = scripting::take_postprocess_commands();
    std::size_t applied = 0;
    for (const scripting::PostprocessCommand& command : commands) {
        if (command.op == "add") {
            add_post_process_effect(post, effect_of(command));
        } else if (command.op == "remove") {
            const auto before = post.effects.size();
            std::erase_if(post.effects,
                          [&](const PostProcessEffect& e) { return e.name == command.name; });
            if (post.effects.size() == before) continue;
        } else if (command.op == "setEnabled") {
            PostProcessEffect* effect = find_post_process_effect(post, command.name);
            if (effect == nullptr || command.args.as_bool() == nullptr) continue;
            effect->enabled = *command.args.as_bool();
        } else if (command.op == "setProperty") {
            const ScriptValue* prop = field(command.args, "prop");
            auto value = number_of(field(command.args, "value"));
            if (prop == nullptr || prop->as_string() == nullptr || !value ||
                !set_post_process_param(post, command.name, *prop->as_string(), narrowed(*value)))
                continue;
        } else {
            continue;  // textures and samplers of effects are not bound yet
        }
        ++applied;
    }
    // Build errors appear once the frame compiled an effect, so the chain is reported each frame.
    if (!commands.empty() || !post.effects.empty()) {
        std::vector<scripting::PostEffectReport> chain;
        for (const PostProcessEffect& effect : post.effects)
            chain.push_back({effect.name, effect.error});
        scripting::publish_postprocess_chain(std::move(chain));
    }
    return applied;
}

}  // namespace vorn::engine
