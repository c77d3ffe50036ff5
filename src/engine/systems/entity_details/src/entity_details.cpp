/*
 * Answers a script's request for one entity's details with a JSON tree of its components, stored
 * where scripts can read it. A request is taken from the script runtime, its id is looked up among
 * the world's entities, and the match is described through DetailsBuilder. Known component types
 * get hand-written entries first; a generic pass then lists the remaining ones by type and size.
 * The two stages share the set of handled type ids, so the generic pass has to come last. Reading
 * the components changes nothing in the world.
 */
#include "vorn_engine/entity_details.hpp"

#include "vorn_components/animation.hpp"
#include "vorn_components/identity.hpp"
#include "vorn_components/inventory.hpp"
#include "vorn_components/physics.hpp"
#include "vorn_components/rendering.hpp"
#include "vorn_components/scripting.hpp"
#include "vorn_components/transform.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/substrate/subtree_meshes.hpp"
#include "vorn_profiling/profiling.hpp"

#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

#include <fmt/format.h>
#include <ecs/query.hpp>
#include <ecs/world.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vorn::engine {
namespace {

using nlohmann::json;
namespace comp = vorn::engine::components;

// Panels show a value the JSON cannot carry as null (rule N) ...
json num(float value) {
    // Widening to double is exact, so the panel shows the float's real value: 0.1f appears as
    // about 0.100000001.
    return std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr);
}
// ... except where the reader does arithmetic on it and a null would break it (rule Z).
json num_or_zero(float value) {
    return std::isfinite(value) ? json(static_cast<double>(value)) : json(0);
}

// The function f decides for each component what a non-finite value becomes, so one bad number
// does not hide its neighbours. For (1, NaN, 3), num gives x 1, y null, z 3, while num_or_zero
// gives y 0.
template <class F>
json xyz(const glm::vec3& v, F&& f) {
    return json{{"x", f(v.x)}, {"y", f(v.y)}, {"z", f(v.z)}};
}
template <class F>
json xyzw(const glm::quat& q, F&& f) {
    // The components are read by name, so the order in which glm stores a quaternion does not
    // matter.
    return json{{"x", f(q.x)}, {"y", f(q.y)}, {"z", f(q.z)}, {"w", f(q.w)}};
}
template <class F>
json array3(const glm::vec3& v, F&& f) {
    return json::array({f(v.x), f(v.y), f(v.z)});
}
json opt_text(const std::optional<std::string>& value) {
    // An absent text shows as null and an empty one as "", so a reader can tell the two apart.
    return value ? json(*value) : json(nullptr);
}

json transform_json(const comp::transform::Transform& t) {
    return json{{"position", xyz(t.translation, num)},
                {"rotation", xyzw(t.rotation, num)},
                {"scale", xyz(t.scale, num)}};
}

const char* body_type_name(comp::physics::PhysicsBodyType type) {
    using Body = comp::physics::PhysicsBodyType;
    switch (type) {
        case Body::Static:
            return "Static";
        case Body::Dynamic:
            return "Dynamic";
        case Body::Kinematic:
            return "Kinematic";
    }
    // Reached only by a value outside the three enumerators; the switch has no default.
    return "Static";
}

json map_json(const std::unordered_map<std::string, vorn::reflect::JsonValue>& map) {
    // Starting from an object makes an empty map come out as {} instead of null. The JSON object
    // sorts its keys, so the unordered map's iteration order does not show in the panel.
    json out = json::object();
    for (const auto& [key, value] : map)
        out[key] = value.get();
    return out;
}

// Lists only what differs from the defaults: blend weight 0, roughness 0.5, metallic 0 and
// emissive 0. An override that changes just the roughness gives an object with that one key, and
// an unchanged one gives {}, which describe leaves out.
json material_override_json(const comp::rendering::MaterialOverride& m) {
    json out = json::object();
    // A NaN blend weight blends nothing, so the colour stays out with it.
    if (m.color[3] > 0.0f) {
        out["color"] = json::array({num(m.color[0]), num(m.color[1]), num(m.color[2])});
        // An infinite weight passes the test above and shows as null, next to the colour.
        out["colorBlend"] = num(m.color[3]);
    }
    // The negated comparisons keep a NaN, which differs from every default.
    if (!(m.roughness == 0.5f)) out["roughness"] = num(m.roughness);
    if (!(m.metallic == 0.0f)) out["metallic"] = num(m.metallic);
    if (!(m.emissive == 0.0f)) out["emissive"] = num(m.emissive);
    return out;
}

json hooks_json(const comp::scripting::EntityHooks& h) {
    return json{{"on_select", opt_text(h.on_select)},
                {"on_hover", opt_text(h.on_hover)},
                {"on_target", opt_text(h.on_target)},
                {"on_action", opt_text(h.on_action)},
                {"on_bind", opt_text(h.on_bind)},
                {"on_spawn", opt_text(h.on_spawn)},
                {"on_despawn", opt_text(h.on_despawn)},
                {"on_collision_start", opt_text(h.on_collision_start)},
                {"on_collision_end", opt_text(h.on_collision_end)}};
}

// The inspector lists the bone names; a bare count repeated under "bone_names" told a reader
// nothing the count did not.
json skeleton_json(const comp::animation::Skeleton& s) {
    json names = json::array();
    // The names in the skeleton's data take precedence. The bones' own names are used only when
    // that list is empty; the two are not merged.
    if (!s.data.bone_names.empty()) {
        for (const auto& name : s.data.bone_names)
            names.push_back(name);
    } else {
        for (const auto& bone : s.bones)
            names.push_back(bone.name);
    }
    // Read before the names are moved into the result. It counts the names listed, so it agrees
    // with the array beside it even if s.bones has another length.
    const auto count = names.size();
    return json{{"bone_count", count}, {"bone_names", std::move(names)}};
}

// Collects the component entries of one entity. It keeps a reference to the world, which must
// outlive it. The calls have an order: the typed entries and the model first, then add_generic,
// then take.
class DetailsBuilder {
  public:
    DetailsBuilder(const ecs::World& world, ecs::Entity entity) : world_(world), entity_(entity) {}

    // Notes the type as handled when the world knows it; builds its entry when the entity has it.
    template <class T, class Build>
    void add(const char* key, Build&& build) {
        // Marked before the entity is checked and whatever the build returns. A type whose entry
        // is left out on purpose, such as a MaterialOverride at its defaults, therefore does not
        // come back as a generic entry. A type the world does not know has no id to mark.
        if (auto id = world_.component_id<T>()) handled_.insert(id->value);
        if (const T* value = world_.get<T>(entity_)) {
            json entry = build(*value);
            // A build function returns null to leave its component out of the answer.
            if (!entry.is_null()) components_[key] = std::move(entry);
        }
    }

    // The model name comes from the ComponentRenderables resource, looked up by entity id, and not
    // from a component of the entity. If the resource or a name for this id is missing, there is
    // no "ModelRef" key.
    void add_model(std::string_view entity_id) {
        const auto* renderables = world_.resource<ComponentRenderables>();
        if (!renderables) return;
        if (auto model = substrate::resolve_entity_model_name(*renderables, entity_id))
            components_["ModelRef"] = json{{"value", *model}};
    }

    void add_generic() {
        for (ecs::ComponentId id : world_.entity_components(entity_)) {
            // Types with an entry of their own are passed over, including those whose entry was
            // dropped.
            if (handled_.count(id.value)) continue;
            const ecs::ComponentInfo& info = world_.component_info(id);
            // Without a valid runtime type there is no type name to report, so the component is
            // left out.
            if (!info.type.valid()) continue;
            // An entry already stored under this name wins, so a generic one cannot overwrite a
            // typed one or the "ModelRef" text.
            if (components_.contains(info.name)) continue;
            std::string type_id =
                info.type.name().empty() ? std::string("None") : std::string(info.type.name());
            components_[info.name] = json{{"type_id", std::move(type_id)}, {"size", info.size}};
        }
    }

    // Moves the entries out, so it is called once, after the last add.
    json take() { return std::move(components_); }

  private:
    const ecs::World& world_;
    ecs::Entity entity_;
    json components_ = json::object();
    std::set<std::uint32_t> handled_;
};

// Builds the whole answer for one entity. The id is passed in as the script asked for it and
// returned with the answer, so the script can match the two.
json describe(const ecs::World& world, ecs::Entity entity, const std::string& id) {
    using namespace comp;
    DetailsBuilder b(world, entity);
    b.add<transform::Transform>("Transform", [](const auto& t) { return transform_json(t); });
    b.add<transform::ObjectTransform>("ObjectTransform", [](const transform::ObjectTransform& t) {
        // Sixteen numbers in a flat list, column after column: column 3, row 1 lands at index 3 *
        // 4 + 1 = 13. A reader that expects rows first would see the matrix transposed.
        json matrix = json::array();
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                matrix.push_back(num_or_zero(t.matrix[column][row]));
        return json{{"matrix", std::move(matrix)}};
    });
    b.add<transform::PreviousTransform>(
        "PreviousTransform", [](const transform::PreviousTransform& p) {
            return json{{"position", xyz(p.transform.translation, num_or_zero)},
                        {"rotation", xyzw(p.transform.rotation, num_or_zero)}};
        });
    b.add<transform::Velocity>("Velocity", [](const transform::Velocity& v) {
        return json{{"linear", xyz(v.linear, num)}, {"angular", xyz(v.angular, num)}};
    });
    b.add<rendering::Visible>("Visible", [](const rendering::Visible& v) {
        return json{{"value", v.visible}};
    });
    b.add<identity::Name>("Name", [](const identity::Name& n) { return json{{"value", n.name}}; });
    b.add<identity::Tags>("Tags", [](const identity::Tags& t) {
        json tags = json::array();
        for (const auto& tag : t.tags)
            tags.push_back(tag);
        return json{{"value", std::move(tags)}};
    });
    b.add<identity::MarkedForDeletion>("MarkedForDeletion", [](const auto&) {
        return json{{"value", true}};
    });
    b.add<rendering::RenderLayer>("RenderLayer", [](const rendering::RenderLayer& l) {
        return json{{"value", l.mask}};
    });
    b.add<rendering::BaseColor>("BaseColor", [](const rendering::BaseColor& c) {
        return json{{"value", json::array({c.r, c.g, c.b, c.a})}};
    });
    b.add<rendering::TextureRef>("TextureRef", [](const rendering::TextureRef& t) {
        return json{{"value", t.url}};
    });
    b.add<rendering::MaterialRef>("MaterialRef", [](const rendering::MaterialRef& m) {
        return json{{"value", m.id}};
    });
    b.add<rendering::MaterialOverride>("MaterialOverride",
                                       [](const rendering::MaterialOverride& m) {
                                           json entry = material_override_json(m);
                                           // Null makes add drop the entry, so the panel shows no
                                           // empty override.
                                           return entry.empty() ? json(nullptr) : entry;
                                       });
    // EntityId is read here just for the lookup and is not marked as handled, so the generic pass
    // treats it like any other remaining component.
    if (const auto* entity_id = world.get<identity::EntityId>(entity)) b.add_model(entity_id->id);
    b.add<transform::LocalBounds>("LocalBounds", [](const transform::LocalBounds& l) {
        return json{{"min", array3(l.min, num)}, {"max", array3(l.max, num)}};
    });
    b.add<physics::Collider>("Collider", [](const physics::Collider& c) {
        return json{{"shape_type", kind_name(c.shape)},
                    {"shape_params", array3(c.size, num)},
                    {"name", opt_text(c.name)}};
    });
    b.add<physics::Physics>("Physics", [](const physics::Physics& p) {
        // The handle is shown as text: index 3 with generation 1 reads "RigidBodyHandle(3, 1)". A
        // missing handle is the word "None", not a JSON null.
        std::string handle =
            p.handle ? fmt::format("RigidBodyHandle({}, {})", p.handle->index, p.handle->generation)
                     : std::string("None");
        return json{{"handle", std::move(handle)},
                    {"body_type", body_type_name(p.body_type)},
                    {"is_dynamic", p.body_type == physics::PhysicsBodyType::Dynamic}};
    });
    b.add<physics::Grounded>("Grounded", [](const physics::Grounded& g) {
        // Two rules meet here: no normal at all is null, while a normal with a non-finite
        // component keeps its three numbers, with 0 in that place.
        return json{{"grounded", g.is_grounded},
                    {"ground_normal",
                     g.ground_normal ? xyz(*g.ground_normal, num_or_zero) : json(nullptr)}};
    });
    b.add<rendering::Highlight>("Highlight", [](const rendering::Highlight& h) {
        return json{{"value", json::array({num(h.r), num(h.g), num(h.b), num(h.intensity)})}};
    });
    b.add<scripting::Attributes>("Attributes", [](const scripting::Attributes& a) {
        return json{{"data", map_json(a.data)}};
    });
    b.add<scripting::LuaComponents>("LuaComponents", [](const scripting::LuaComponents& l) {
        return json{{"components", map_json(l.components)}};
    });
    b.add<scripting::LuaComponent>("LuaComponent", [](const scripting::LuaComponent& l) {
        return json{{"type_name", l.type_name}, {"data", l.data.get()}};
    });
    b.add<scripting::ScriptBehavior>("ScriptBehavior", [](const scripting::ScriptBehavior& s) {
        return json{{"script_id", s.script_id},
                    {"script_path", opt_text(s.script_path)},
                    {"script_source", opt_text(s.script_source)},
                    {"enabled", s.enabled},
                    {"last_error", opt_text(s.last_error)}};
    });
    b.add<inventory::Inventory>("Inventory", [](const inventory::Inventory& i) {
        return json{{"data", i.data.get()}};
    });
    b.add<scripting::EntityHooks>("EntityHooks",
                                  [](const scripting::EntityHooks& h) { return hooks_json(h); });
    b.add<animation::Skeleton>("Skeleton",
                               [](const animation::Skeleton& s) { return skeleton_json(s); });
    // Last on purpose: run earlier, it would list types that are about to get their own entries.
    b.add_generic();
    return json{{"id", id}, {"components", b.take()}};
}

// Scripts cannot read the JSON tree directly, so it is converted to a script value on the way into
// the runtime.
void store_entity_details(const json& details) {
    scripting::set_entity_details(
        scripting::script_value_from_json(vorn::reflect::JsonValue(details)));
}

}  // namespace

void process_entity_details_requests(ecs::World& world) {
    // Taking the request also clears it, so an id is answered once and later runs without a new
    // request return at the next line.
    auto requested = scripting::take_entity_details_request();
    if (!requested) return;
    std::optional<ecs::Entity> found;
    // Goes through the entities that carry an EntityId, once per request. If two share the id, the
    // first in query order is described.
    world.query<ecs::Entity, ecs::Read<components::identity::EntityId>>().each(
        [&](ecs::Entity entity, const components::identity::EntityId& id) {
            if (!found && id.id == *requested) found = entity;
        });
    if (!found) {
        // Keeps the shape of a normal answer, with the id and an empty components object, so a
        // reader can handle both alike. The "error" key is what sets it apart, as describe does
        // not write one.
        store_entity_details(json{
            {"id", *requested}, {"components", json::object()}, {"error", "Entity not found"}});
        return;
    }
    store_entity_details(describe(world, *found, *requested));
}

void process_entity_details_requests_exclusive(ecs::World& world, const std::string& label) {
    // The clock is read before the body, and the time is recorded even for a run without a
    // request, which then shows close to zero. Without a SystemProfiler resource the body still
    // runs and only the recording is skipped.
    const double start = engine_clock_ms();
    process_entity_details_requests(world);
    if (const auto* profiler = world.resource<SystemProfiler>())
        profiler->record_ms(label, static_cast<float>(engine_clock_ms() - start));
}

}  // namespace vorn::engine
