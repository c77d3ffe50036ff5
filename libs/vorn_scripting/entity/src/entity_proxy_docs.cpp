#include "vorn_scripting/ffi_callbacks/entity_proxy_docs.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"

#include <cctype>
#include <mutex>
#include <set>
#include <string_view>

namespace vorn::scripting {

namespace {

struct FieldSet {
    std::mutex mutex;
    std::set<std::string> paths;
};
FieldSet& field_set() {
    static FieldSet* set = new FieldSet();
    return *set;
}

ParamSpec p(const char* name, const char* type, const char* description) {
    return {name, type, description, false};
}
ParamSpec opt(const char* name, const char* type, const char* description) {
    return {name, type, description, true};
}

struct ProxyDoc {
    const char* path;  // under "entity/proxy/" unless it starts with "entity/"
    const char* signature;
    const char* description;
    std::vector<ParamSpec> params;
    std::optional<std::pair<std::string, std::string>> returns;
    bool internal = false;
};

std::vector<ProxyDoc> proxy_docs() {
    const std::vector<ParamSpec> names = {
        p("names", "string | {string}",
          "one layer name, an array of names, or a space-separated string")};
    const std::vector<ParamSpec> keep_world = {
        opt("opts", "table?", "{ keepWorldTransform: boolean } (default true)")};
    const std::vector<ParamSpec> xyz = {p("x", "number", "x"), p("y", "number", "y"),
                                        p("z", "number", "z")};
    const std::vector<ParamSpec> type = {p("type", "AssetRef", "the component type")};
    const std::vector<ParamSpec> entities = {
        p("value", "string | entityProxy | { string | entityProxy } | nil",
          "an entity, a list of entities or nil")};
    return {
        {"id",
         "entity(id).id -> string",
         "The entity's unique id, to be used in every call that takes an entity id.",
         {},
         std::pair<std::string, std::string>{"string", "Entity ID string"}},
        {"name",
         "entity(id).name -> string",
         "Display name from the Name component; empty while the entity has none; consistent within "
         "one execute "
         "call with an earlier rename() or spawn(name).",
         {},
         std::nullopt},
        {"active",
         "entity(id).active -> boolean",
         "The entity's own active flag; read-only, changed with setActive.",
         {},
         std::nullopt},
        {"activeInHierarchy",
         "entity(id).activeInHierarchy -> boolean",
         "True when the entity and every ancestor are active; disabling a parent makes the subtree "
         "inactive in "
         "hierarchy without overwriting the children's own flags.",
         {},
         std::nullopt},
        {"setActive",
         "entity(id).setActive(active)",
         "Disabling fires onDisable on every script component of the entity and its descendants "
         "and removes them "
         "from hierarchy checks; enabling fires onEnable again. Per-component flags and each "
         "descendant's own flag "
         "survive, so a child disabled on its own stays disabled when the parent is enabled again.",
         {p("active", "boolean", "the new flag")},
         std::nullopt},
        {"temporary",
         "entity(id).temporary -> boolean",
         "True when the entity itself carries the Temporary component; read-only, changed with "
         "setTemporary.",
         {},
         std::nullopt},
        {"temporaryInHierarchy",
         "entity(id).temporaryInHierarchy -> boolean",
         "True when the entity or any ancestor is temporary, that is, when scene.save will skip "
         "it.",
         {},
         std::nullopt},
        {"setTemporary",
         "entity(id).setTemporary(temporary)",
         "Temporary entities behave normally at run time but are left out of scene.save() with all "
         "their "
         "descendants; for auxiliary entities that scene entry points spawn.",
         {p("temporary", "boolean", "the new flag")},
         std::nullopt},
        {"setSynced",
         "entity(id).setSynced(synced)",
         "True replicates the entity to the other peers of the live multiplayer world; false keeps "
         "it local. The "
         "current state is read with entity(id).synced().",
         {p("synced", "boolean", "the new flag")},
         std::nullopt},
        {"setSyncedTree",
         "entity(id).setSyncedTree(synced?)",
         "setSynced applied to the entity and every descendant existing at the time of the call; "
         "nothing follows "
         "the hierarchy later, so call it once a deferred subtree's children exist.",
         {opt("synced", "boolean?", "default true")},
         std::nullopt},
        {"setSessionScoped",
         "entity(id).setSessionScoped(scoped)",
         "Marks the entity session-scoped for replication through the SyncEntity marker; false "
         "clears it.",
         {p("scoped", "boolean", "the new flag")},
         std::nullopt},
        {"setHidden",
         "entity(id).setHidden(hidden)",
         "Toggles the Hidden marker: hidden entities are left out of default entity queries, scene "
         "serialisation "
         "and the inspector's default view (its \"Show Hidden\" filter shows them); for identity "
         "entities such as "
         "player anchors.",
         {p("hidden", "boolean", "the new flag")},
         std::nullopt},
        {"despawn",
         "entity(id).despawn()",
         "Despawns the entity with all its components.",
         {},
         std::nullopt},
        {"destroy", "entity(id).destroy()", "Alias of despawn().", {}, std::nullopt},
        {"hide",
         "entity(id).hide()",
         "Hides the meshes of the entity and all its descendants.",
         {},
         std::nullopt},
        {"show",
         "entity(id).show()",
         "Shows the meshes of the entity and all its descendants again.",
         {},
         std::nullopt},
        {"rename",
         "entity(id).rename(newName)",
         "Renames the entity (updates the Name component).",
         {p("newName", "string", "the new name")},
         std::nullopt},
        {"renderLayer",
         "entity(id).renderLayer -> string",
         "The entity's render layers as one space-separated string; an entity nothing has moved "
         "reads \"default\". "
         "Read-only.",
         {},
         std::pair<std::string, std::string>{"string", "e.g. \"shell debug\""}},
        {"setRenderLayer", "entity(id):setRenderLayer(names)",
         "Replaces the entity's render-layer membership. A name that does not exist yet is "
         "created, so a misspelt "
         "name yields a real, empty layer that draws nothing; renderLayer.list shows the existing "
         "layers and "
         "cameras pick theirs with renderLayer.camera.",
         names, std::nullopt},
        {"setRenderLayers", "entity(id):setRenderLayers(names)", "Alias of setRenderLayer.", names,
         std::nullopt},
        {"setRenderLayerTree", "entity(id):setRenderLayerTree(names)",
         "setRenderLayer applied to the entity and every descendant existing at the time of the "
         "call; children "
         "spawned later keep their own membership.",
         names, std::nullopt},
        {"setParent",
         "entity(id).setParent(parentId, opts?)",
         "Reparents the entity keeping its world position, rotation and scale; { "
         "keepWorldTransform = false } keeps "
         "the local transform instead, reinterpreted in the new parent's space.",
         {p("parentId", "string", "the new parent"), keep_world[0]},
         std::nullopt},
        {"unparent", "entity(id).unparent(opts?)",
         "Makes the entity a root, keeping its world transform unless keepWorldTransform is false.",
         keep_world, std::nullopt},
        {"getParent",
         "entity(id).getParent() -> string | nil",
         "The parent's id, nil for a root.",
         {},
         std::pair<std::string, std::string>{"string | nil", "parent id"}},
        {"getChildren",
         "entity(id).getChildren() -> {string}",
         "The ids of the direct children; entity.proxies(e.getChildren()) gives their proxies.",
         {},
         std::pair<std::string, std::string>{"{string}", "child ids"}},
        {"getDescendants",
         "entity(id).getDescendants() -> {string}",
         "The ids of every descendant in breadth-first order, the entity itself excluded, in one "
         "linear pass.",
         {},
         std::pair<std::string, std::string>{"{string}", "descendant ids"}},
        {"bounds",
         "entity(id).bounds() -> { min, max, center, size } | nil",
         "World-space axis-aligned box of the entity's own mesh geometry, each field a vector "
         "table; nil without a "
         "mesh.",
         {},
         std::pair<std::string, std::string>{"table | nil", "the box"}},
        {"hierarchyBounds",
         "entity(id).hierarchyBounds() -> { min, max, center, size } | nil",
         "The same box over the entity and all descendants; equal to bounds() for a leaf; nil when "
         "no geometry is "
         "loaded in the subtree.",
         {},
         std::pair<std::string, std::string>{"table | nil", "the box"}},
        {"entity/hierarchy/swap",
         "entity.hierarchy.swap(entityId, assetPath, opts?) -> string | nil, string?",
         "Replaces a blockout entity with a generated or imported asset fitted to the source's "
         "bounds; returns the "
         "new entity id, or nil and an error text. Options: fit = \"bounds\", \"bounds_xy\" or "
         "\"none\"; "
         "source_origin and asset_origin = \"bottom\", \"center\" or \"top\"; keep = a list of "
         "strings; timeout = "
         "a number.",
         {p("entityId", "string", "the blockout entity"), p("assetPath", "AssetRef", "the asset"),
          opt("opts", "table", "fit, source_origin, asset_origin, keep, timeout")},
         std::pair<std::string, std::string>{"string | nil, string?",
                                             "new id, or nil and the error"}},
        {"entity/ids", "entity.ids(value) -> {string}",
         "Turns an entity, a list of entities or nil into a list of id strings; ids and proxies "
         "mix freely, a "
         "single entity gives a one-element list and nil an empty one; order and duplicates are "
         "kept; an element "
         "that is not an entity raises an error naming its position.",
         entities, std::pair<std::string, std::string>{"{string}", "ids"}},
        {"entity/proxies", "entity.proxies(value) -> {entityProxy}",
         "The same conversion into a list of proxies; an element that is not an entity, or an id "
         "whose entity has "
         "despawned, raises an error naming its position.",
         entities, std::pair<std::string, std::string>{"{entityProxy}", "proxies"}},
        {"attachBone",
         "entity(id).attachBone(boneName, childId)",
         "Attaches a child entity to a named bone of this entity's skeletal model.",
         {p("boneName", "string", "bone name"), p("childId", "string", "child entity")},
         std::nullopt,
         true},
        {"detachBone",
         "entity(id).detachBone(childId)",
         "Detaches a child entity from its bone.",
         {p("childId", "string", "child entity")},
         std::nullopt,
         true},
        {"position/get",
         "entity(id).position.x / .y / .z",
         "World position components.",
         {},
         std::pair<std::string, std::string>{"number, number, number", "world coordinates"}},
        {"position/set", "entity(id).position = { x, y, z }",
         "Sets the world position; also accepts { x=, y=, z= }, a vector, or another entity's "
         ".position. A single "
         "axis can be assigned alone (entity(id).position.x = n).",
         xyz, std::nullopt},
        {"position/add",
         "entity(id).position = { entity(id).position.x + dx, entity(id).position.y + dy, "
         "entity(id).position.z + "
         "dz }",
         "Translating by (dx, dy, dz) in world space: read the components and assign.",
         {p("dx", "number", "x offset"), p("dy", "number", "y offset"),
          p("dz", "number", "z offset")},
         std::nullopt},
        {"rotation/get",
         "entity(id).rotation.x / .y / .z / .w  (or entity(id).rotation.eulerAngles)",
         "The rotation quaternion's components, or .eulerAngles, a vector { x = pitch, y = yaw, z "
         "= roll } in "
         "degrees.",
         {},
         std::pair<std::string, std::string>{"number, number, number, number", "x, y, z, w"}},
        {"rotation/set",
         "entity(id).rotation = { qx, qy, qz, qw }  |  entity(id).rotation.eulerAngles = { pitch, "
         "yaw, roll }",
         "Assigns a four-component quaternion (normalised on assignment) or .eulerAngles in "
         "degrees, ZYX order.",
         {p("x", "number", "pitch in degrees or quaternion x"),
          p("y", "number", "yaw in degrees or quaternion y"),
          p("z", "number", "roll in degrees or quaternion z")},
         std::nullopt},
        {"rotation/rotateAxisAngle",
         "entity(id).rotation.rotateAxisAngle(ax, ay, az, radians)",
         "Composes a rotation about an arbitrary axis onto the current one (delta times current).",
         {p("ax", "number", "axis x"), p("ay", "number", "axis y"), p("az", "number", "axis z"),
          p("radians", "number", "angle")},
         std::nullopt},
        {"rotation/setAxisAngle",
         "entity(id).rotation.setAxisAngle(ax, ay, az, radians)",
         "Replaces the rotation with `radians` about the axis: (0, 1, 0, a) faces the entity at "
         "yaw a, (1, 0, 0, a) "
         "pitches it, (0, 0, 1, a) rolls it. Radians here, degrees in .eulerAngles (math.rad(90) "
         "is a quarter "
         "turn); the axis is normalised and an axis without direction raises. Also on "
         "entity(id).localRotation.",
         {p("ax", "number", "axis x"), p("ay", "number", "axis y"), p("az", "number", "axis z"),
          p("radians", "number", "angle")},
         std::nullopt},
        {"localScale/get",
         "entity(id).localScale.x / .y / .z",
         "Scale relative to the parent, exact (the raw transform scale).",
         {},
         std::nullopt},
        {"localScale/set", "entity(id).localScale = { x, y, z }", "Sets the parent-relative scale.",
         xyz, std::nullopt},
        {"lossyScale/get",
         "entity(id).lossyScale.x / .y / .z",
         "World scale decomposed from the GlobalTransform; read-only and approximate under "
         "non-uniform parent "
         "scale combined with rotation; writes go through localScale.",
         {},
         std::nullopt},
        {"localPosition/get",
         "entity(id).localPosition.x / .y / .z",
         "Position relative to the parent (the raw transform translation).",
         {},
         std::nullopt},
        {"localPosition/set", "entity(id).localPosition = { x, y, z }",
         "Sets the parent-relative position; for a root entity the same as .position.", xyz,
         std::nullopt},
        {"localRotation/get",
         "entity(id).localRotation.x / .y / .z / .w",
         "Parent-relative rotation quaternion (the raw transform rotation).",
         {},
         std::nullopt},
        {"localRotation/set",
         "entity(id).localRotation = { qx, qy, qz, qw }",
         "Assigns a four-component quaternion, normalised on assignment.",
         {p("x", "number", "x"), p("y", "number", "y"), p("z", "number", "z"),
          p("w", "number", "w")},
         std::nullopt},
        {"localEulerAngles/get",
         "entity(id).localEulerAngles.x / .y / .z",
         "Parent-relative rotation as pitch, yaw and roll in degrees, ZYX order.",
         {},
         std::nullopt},
        {"localEulerAngles/set",
         "entity(id).localEulerAngles = { pitch, yaw, roll }",
         "Sets the parent-relative rotation from degrees, ZYX order.",
         {p("pitch", "number", "degrees"), p("yaw", "number", "degrees"),
          p("roll", "number", "degrees")},
         std::nullopt},
        {"transform/forward",
         "entity(id).transform.forward -> { x, y, z }",
         "Read-only world-space forward direction (the local -Z axis) as a normalised vector "
         "table.",
         {},
         std::pair<std::string, std::string>{"table", "unit vector"}},
        {"transform/right",
         "entity(id).transform.right -> { x, y, z }",
         "Read-only world-space right direction (the local +X axis) as a normalised vector table.",
         {},
         std::pair<std::string, std::string>{"table", "unit vector"}},
        {"transform/up",
         "entity(id).transform.up -> { x, y, z }",
         "Read-only world-space up direction (the local +Y axis) as a normalised vector table.",
         {},
         std::pair<std::string, std::string>{"table", "unit vector"}},
        {"component/add",
         "entity(id).component.add(type, data?)",
         "Adds a component of the type to the entity.",
         {type[0], opt("data", "table", "initial property values")},
         std::nullopt},
        {"component/create",
         "entity(id).component.create(type, data?)",
         "Creates and adds a component; the same as add.",
         {type[0], opt("data", "table", "initial property values")},
         std::nullopt,
         true},
        {"component/remove", "entity(id).component.remove(type)",
         "Removes the component of that type.", type, std::nullopt},
        {"component/has", "entity(id).component.has(type) -> boolean",
         "Whether the entity has a component of that type.", type,
         std::pair<std::string, std::string>{"boolean", "present"}},
        {"component/get",
         "entity(id).component.get(type, instanceName?) -> table | nil",
         "The component's live public proxy, whose writes reach the running component; nil when "
         "absent.",
         {type[0], opt("instanceName", "string", "a named instance")},
         std::pair<std::string, std::string>{"table | nil", "public proxy"}},
        {"component/getInParent", "entity(id).component.getInParent(type) -> table | nil",
         "The nearest component of that type on the entity itself or any ancestor, or nil.", type,
         std::pair<std::string, std::string>{"table | nil", "public proxy"}},
        {"component/getAll",
         "entity(id).component.getAll(type?) -> { {type: string, instance: string?, data: table} }",
         "Every component of the entity as records whose data is the live public proxy; with a "
         "type, every "
         "instance of that type.",
         {opt("type", "AssetRef", "type filter")},
         std::pair<std::string, std::string>{"table", "records"}},
        {"component/list",
         "entity(id).component.list() -> {string}",
         "The component type names on the entity.",
         {},
         std::pair<std::string, std::string>{"{string}", "type names"}},
        {"component/setEnabled",
         "entity(id).component.setEnabled(type, enabled)",
         "Enables or disables a component.",
         {type[0], p("enabled", "boolean", "the new flag")},
         std::nullopt},
        {"attribute/get",
         "entity(id).attribute.get(key) -> value | nil",
         "A custom attribute by key.",
         {p("key", "string", "attribute key")},
         std::pair<std::string, std::string>{"any | nil", "Attribute value or nil"}},
        {"attribute/set",
         "entity(id).attribute.set(key, value)",
         "Sets a custom attribute.",
         {p("key", "string", "attribute key"), p("value", "any", "the value")},
         std::nullopt},
        {"attribute/remove",
         "entity(id).attribute.remove(key)",
         "Removes a custom attribute.",
         {p("key", "string", "attribute key")},
         std::nullopt},
        {"attribute/list",
         "entity(id).attribute.list() -> {string}",
         "The attribute keys.",
         {},
         std::pair<std::string, std::string>{"{string}", "keys"}},
    };
}

}  // namespace

bool signature_documents_field(std::string_view signature) {
    while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.front())))
        signature.remove_prefix(1);
    while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.back())))
        signature.remove_suffix(1);
    if (signature.starts_with("(")) return false;
    if (auto dot = signature.find('.'); dot != std::string_view::npos)
        signature.remove_prefix(dot + 1);
    if (auto arrow = signature.find("->"); arrow != std::string_view::npos)
        signature = signature.substr(0, arrow);
    return signature.find('(') == std::string_view::npos;
}

void mark_api_doc_field(const std::string& path) {
    {
        auto& set = field_set();
        std::lock_guard lock(set.mutex);
        set.paths.insert(path);
    }
    mark_api_docs_changed();
}

bool api_doc_is_field(const std::string& path) {
    auto& set = field_set();
    std::lock_guard lock(set.mutex);
    return set.paths.count(path) > 0;
}

void write_doc(const std::string& path, const std::string& signature,
               const std::string& description, std::vector<ParamSpec> params,
               std::optional<std::pair<std::string, std::string>> returns, bool internal) {
    if (signature_documents_field(signature)) mark_api_doc_field(path);
    upsert_api_doc(ApiDocRecord{
        path, signature, description, std::move(params), {}, std::move(returns), internal});
}

void write_entity_proxy_docs() {
    for (auto& doc : proxy_docs()) {
        std::string path = std::string_view(doc.path).starts_with("entity/")
                               ? std::string(doc.path)
                               : std::string("entity/proxy/") + doc.path;
        write_doc(path, doc.signature, doc.description, std::move(doc.params),
                  std::move(doc.returns), doc.internal);
    }
}

}  // namespace vorn::scripting
