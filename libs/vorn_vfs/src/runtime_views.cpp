// The data-shaped views of /vorn/runtime: the live entity projection below layers/, the script
// tasks below tasks/ and the substrate jobs below jobs/, read and listed.

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <set>

#include "json_reader.hpp"
#include "text_util.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/virtual_resolver.hpp"

namespace vorn::vfs {
namespace {

using fs::ends_with;
using fs::starts_with;
using SortedJson = nlohmann::json;  // object members in ascending key order

// Returns at least one element, so callers may take the first or last without a check; empty text
// gives one empty string. Empty segments between slashes are kept.
std::vector<std::string> split_all(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto slash = text.find('/', start);
        out.emplace_back(text.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

// Joins the half-open range from..to, cut off at the end of the list. A start past the end gives
// empty text, which the component lookups read as the components folder itself.
std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < parts.size(); ++i) {
        if (i > from) out += '/';
        out += parts[i];
    }
    return out;
}

std::string_view trim_slashes(std::string_view text) {
    while (starts_with(text, "/"))
        text.remove_prefix(1);
    while (ends_with(text, "/"))
        text.remove_suffix(1);
    return text;
}

// Shortest decimal text that reads back as the same 32-bit value.
std::string shortest(float value) {
    // The shortest form of a float needs far fewer than 32 characters, so the error code is not
    // examined.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// JSON has no spelling for NaN or infinity, so these become null.
std::string json_number(float value) {
    return std::isfinite(value) ? shortest(value) : "null";
}

const char kAnimationCommandHelp[] =
    "Write JSON commands to this path to control the AnimGraph.\n"
    "Supported actions:\n"
    "{\"action\":\"play\"}\n"
    "{\"action\":\"stop\"}\n"
    "{\"action\":\"crossfade\",\"clip\":\"name.anim\",\"duration\":0.25}\n"
    "{\"action\":\"setWeight\",\"mixer\":0,\"input\":1,\"weight\":0.5}\n"
    "{\"action\":\"setOutput\",\"node\":0}\n"
    "{\"action\":\"removeNode\",\"node\":0}\n";

VfsError entity_not_found() {
    return VfsError::not_found("entity not found");
}

// ---- Task paths ----

constexpr const char* kBucketNames[] = {"active", "completed", "failed", "cancelled", "any"};
// Parallel to kBucketNames and indexed by TaskPath::bucket; the two tables must keep the same
// order.
constexpr const char* kBucketNouns[] = {"task", "completed task", "failed task", "cancelled task",
                                        "task"};
// Serves both as the listing of a task folder and as the set of names parse_task_path accepts.
// read_task renders a name it has no branch for as output.txt, so a new entry needs its own branch
// there.
constexpr const char* kTaskFiles[] = {"summary.json", "output.txt", "result.txt", "error.txt",
                                      "status.txt"};

// Bucket indexes kBucketNames. 0 is a task addressed directly by its id, with no folder in front,
// and 4 is the any folder.
struct TaskPath {
    enum class Kind { Root, Bucket, Task, File } kind = Kind::Root;
    int bucket = 0;
    std::int32_t id = 0;
    std::string file;
};

// from_chars rejects a leading plus, so it is removed first. The whole text has to be a number
// that fits 32 bits: 12a and 2147483648 both give nullopt.
std::optional<std::int32_t> parse_task_id(std::string_view text) {
    if (starts_with(text, "+")) text.remove_prefix(1);
    std::int32_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return id;
}

// Empty text is the root, failed is a bucket, failed/7 a task in it, and 7/error.txt a file of a
// task named without a bucket. Only the shape is checked; whether task 7 exists is for the
// providers to say.
VfsResult<TaskPath> parse_task_path(std::string_view remainder) {
    const std::string_view trimmed = trim_slashes(remainder);
    TaskPath path;
    if (trimmed.empty()) return path;
    // Starts at 1 because live tasks sit directly below the root, so active is not accepted as a
    // folder name.
    for (int b = 1; b <= 4; ++b) {
        if (trimmed == kBucketNames[b]) {
            path.kind = TaskPath::Kind::Bucket;
            path.bucket = b;
            return path;
        }
    }
    std::string_view rest = trimmed;
    for (int b = 1; b <= 4; ++b) {
        const std::string prefix = std::string(kBucketNames[b]) + "/";
        if (starts_with(rest, prefix)) {
            path.bucket = b;
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    // With the bucket prefix removed, an id and at most one file name may remain.
    const auto parts = split_all(rest);
    const auto unknown = VfsError::not_found("unknown task path: " + std::string(trimmed));
    auto id = parse_task_id(parts[0]);
    if (!id || parts.size() > 2) return unknown;
    path.id = *id;
    path.kind = TaskPath::Kind::Task;
    if (parts.size() == 2) {
        if (std::find_if(std::begin(kTaskFiles), std::end(kTaskFiles),
                         [&](const char* f) { return parts[1] == f; }) == std::end(kTaskFiles)) {
            return unknown;
        }
        path.kind = TaskPath::Kind::File;
        path.file = parts[1];
    }
    return path;
}

// ---- Job paths ----

constexpr const char* kJobFiles[] = {"summary.json", "status.txt", "last_error.txt", "origin.txt"};

// The phase and job fields are taken from the path as they stand; find_job later compares them
// with the snapshot.
struct JobPath {
    enum class Kind { Root, Phase, Job, File } kind = Kind::Root;
    std::string phase, job, file;
};

// The depth decides the kind: one segment is a phase, two a job, and three a file if the last is
// in kJobFiles. For bake/12/status.txt the phase is bake, the job 12 and the file status.txt.
VfsResult<JobPath> parse_job_path(std::string_view remainder) {
    const std::string_view trimmed = trim_slashes(remainder);
    JobPath path;
    if (trimmed.empty()) return path;
    const auto parts = split_all(trimmed);
    path.phase = parts[0];
    if (parts.size() == 1 || (parts.size() == 2 && parts[1].empty())) {
        path.kind = JobPath::Kind::Phase;
        return path;
    }
    path.job = parts[1];
    if (parts.size() == 2) {
        path.kind = JobPath::Kind::Job;
        return path;
    }
    if (parts.size() == 3 &&
        std::find_if(std::begin(kJobFiles), std::end(kJobFiles),
                     [&](const char* f) { return parts[2] == f; }) != std::end(kJobFiles)) {
        path.kind = JobPath::Kind::File;
        path.file = parts[2];
        return path;
    }
    return VfsError::not_found("unknown job path: " + std::string(trimmed));
}

// The first job of the phase whose decimal id or name is the job segment.
std::optional<detail::Json> find_job(const detail::Json& doc, const std::string& phase,
                                     const std::string& job) {
    // On a const document operator[] requires the key to exist, so contains comes first at each
    // level.
    if (!doc.is_object() || !doc.contains("phases") || !doc["phases"].is_object())
        return std::nullopt;
    const auto& phases = doc["phases"];
    auto it = phases.find(phase);
    if (it == phases.end() || !it->is_array()) return std::nullopt;
    for (const auto& j : *it) {
        if (!j.is_object()) continue;
        // Ids are compared as text, so a job with id 7 and another named 7 both answer to 7, and
        // the one earlier in the array is returned.
        if (j.contains("id") && j["id"].is_number_unsigned() &&
            std::to_string(j["id"].get<std::uint64_t>()) == job) {
            return j;
        }
        if (j.contains("name") && j["name"].is_string() && j["name"].get<std::string>() == job)
            return j;
    }
    return std::nullopt;
}

// A missing key, a value that is not a string and a value that is not an object all give the
// fallback, so callers need no checks of their own.
std::string text_member(const detail::Json& object, const char* key, const std::string& fallback) {
    if (object.is_object() && object.contains(key) && object[key].is_string())
        return object[key].get<std::string>();
    return fallback;
}

}  // namespace

// ---- WorldProjection ----

namespace {
// The one ordering of entities_. The binary searches and the merge in update_entities depend on
// the list staying sorted by it.
bool by_order(const ProjectedEntity& a, const ProjectedEntity& b) {
    return a.order < b.order;
}
}  // namespace

// Sorting comes first because the index stores positions. The stable sort keeps entities with
// equal order in the sequence they were given.
void WorldProjection::set_entities(std::vector<ProjectedEntity> entities) {
    entities_ = std::move(entities);
    std::stable_sort(entities_.begin(), entities_.end(), by_order);
    index_all();
}

void WorldProjection::index_all() {
    // At most half full, so that a probe ends after a step or two.
    std::size_t capacity = 16;
    // The capacity has to stay a power of two, since probing uses capacity minus one as a bit
    // mask. Nine entities need 18 slots and so get 32.
    while (capacity < entities_.size() * 2)
        capacity *= 2;
    // Zero marks a free slot, which is why index_one stores the position plus one.
    id_slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < entities_.size(); ++i)
        index_one(i);
}

// Linear probing: starts at the slot the hash selects and walks on, wrapping at the end, until it
// meets a free slot or the same id. The loop has no other exit, so the table must always keep a
// free slot.
void WorldProjection::index_one(std::size_t position) {
    const std::string& id = entities_[position].id;
    const std::size_t mask = id_slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(id) & mask;; slot = (slot + 1) & mask) {
        std::uint32_t& entry = id_slots_[slot];
        if (entry == 0) {
            entry = static_cast<std::uint32_t>(position + 1);
            return;
        }
        if (entities_[entry - 1].id == id) return;  // an earlier entity keeps the id
    }
}

// Applies removals, then replacements, then arrivals. Entities are matched by order, not by id,
// and removed holds order values too. The projection takes no lock itself; the readers below hold
// the shared lock around it, so an update needs that lock exclusively.
void WorldProjection::update_entities(std::vector<ProjectedEntity> changed,
                                      std::vector<std::uint64_t> removed) {
    // Positions shift when entities leave or arrive in the middle; the id index is then rebuilt
    // whole. Replacements in place and arrivals at the end keep it and only touch their own ids.
    bool reindex = false;
    if (!removed.empty()) {
        // The binary search in gone needs this list sorted.
        std::sort(removed.begin(), removed.end());
        const auto gone = [&removed](const ProjectedEntity& e) {
            return std::binary_search(removed.begin(), removed.end(), e.order);
        };
        if (auto end = std::remove_if(entities_.begin(), entities_.end(), gone);
            end != entities_.end()) {
            entities_.erase(end, entities_.end());
            reindex = true;
        }
    }
    // The engine hands them over in order already; a stable sort would still move every one.
    if (!std::is_sorted(changed.begin(), changed.end(), by_order))
        std::stable_sort(changed.begin(), changed.end(), by_order);
    std::vector<ProjectedEntity> arrived;
    arrived.reserve(changed.size());  // a frame that spawns thousands would move each one again
    for (auto& entity : changed) {
        // Finds the entity with the same order value. Overwriting it leaves the list sorted, as
        // the key does not change; one without a match is kept aside, so that insertions do not
        // shift the list during the search.
        auto [first, last] = std::equal_range(entities_.begin(), entities_.end(), entity, by_order);
        if (first == last) {
            arrived.push_back(std::move(entity));
            continue;
        }
        // With a new id at this position, the slot found through the old id would point at the
        // wrong entity, and the new id would have no slot.
        if (first->id != entity.id) reindex = true;
        *first = std::move(entity);
    }
    if (!arrived.empty()) {
        // The arrivals are sorted, so comparing the first is enough. After orders 1, 2, 5 an
        // arrival 7 goes to the end, while 3 belongs in the middle and shifts 5.
        const bool at_end = entities_.empty() || arrived.front().order > entities_.back().order;
        const std::size_t kept = entities_.size();
        entities_.insert(entities_.end(), std::make_move_iterator(arrived.begin()),
                         std::make_move_iterator(arrived.end()));
        if (!at_end) {
            // Both halves are already sorted, so a merge restores the order without a full sort.
            std::inplace_merge(entities_.begin(),
                               entities_.begin() + static_cast<std::ptrdiff_t>(kept),
                               entities_.end(), by_order);
            reindex = true;
        } else if (!reindex) {
            // Keeps the table at most half full. 16 slots serve 8 entities; a ninth makes 18,
            // which exceeds 16 and leads to a rebuild with 32. This also covers a table that was
            // never built, whose size is 0.
            if (entities_.size() * 2 > id_slots_.size()) {
                reindex = true;
            } else {
                for (std::size_t i = kept; i < entities_.size(); ++i)
                    index_one(i);
            }
        }
    }
    // Rebuilds once, after the list has reached its final order, however many steps asked for it.
    if (reindex) index_all();
}

// Probes the same way as index_one, and a free slot proves the id absent. The pointer refers into
// entities_, so it must not be used after the next change to the projection.
const ProjectedEntity* WorldProjection::by_id(std::string_view id) const {
    // Before the first indexing there are no slots, and the mask computed from a size of 0 would
    // wrap around.
    if (id_slots_.empty()) return nullptr;
    const std::size_t mask = id_slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(id) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = id_slots_[slot];
        if (entry == 0) return nullptr;
        if (entities_[entry - 1].id == id) return &entities_[entry - 1];
    }
}

const ProjectedComponent* ProjectedEntity::find_component(std::string_view type) const {
    for (const ProjectedComponent& record : component_records)
        if (record.type == type) return &record;
    return nullptr;
}

// Segments alternate between names and the word children, as in A, children, B. The first root
// with the name is taken, whatever its layer. The walk ends at a segment that does not fit the
// pattern and returns the entity reached so far, so callers that need an exact path check its
// shape first.
const ProjectedEntity* WorldProjection::at_path(const std::vector<std::string>& segments) const {
    if (segments.empty()) return nullptr;
    const ProjectedEntity* current = nullptr;
    for (const auto& e : entities_) {
        if (!e.parent && e.name == segments[0]) {
            current = &e;
            break;
        }
    }
    for (std::size_t i = 1; current && i + 1 < segments.size() && segments[i] == "children";
         i += 2) {
        const ProjectedEntity* child = nullptr;
        for (const auto& e : entities_) {
            // Comparing the optional parent with an id is false for roots, so they are never taken
            // as children.
            if (e.parent == current->id && e.name == segments[i + 1]) {
                child = &e;
                break;
            }
        }
        // A name that is not found leaves null here, which ends the loop and becomes the result.
        current = child;
    }
    return current;
}

// Scans the whole list, so children come in entity order. The pointers are valid only while the
// projection stays unchanged.
std::vector<const ProjectedEntity*> WorldProjection::children_of(std::string_view id) const {
    std::vector<const ProjectedEntity*> out;
    for (const auto& e : entities_) {
        if (e.parent && *e.parent == id) out.push_back(&e);
    }
    return out;
}

// The returned function shares ownership of the projection, so it may outlive the caller. It walks
// like at_path but also matches the layer of the root, and it copies id, name and parent while the
// shared lock is held.
EntityLocator projection_entity_locator(std::shared_ptr<LockedWorldProjection> projection) {
    return [projection = std::move(projection)](
               std::string_view layer,
               const std::vector<std::string>& segments) -> std::optional<EntityRef> {
        if (segments.empty()) return std::nullopt;
        std::shared_lock guard(projection->lock);
        const auto& entities = projection->projection.entities();
        const ProjectedEntity* current = nullptr;
        for (const auto& e : entities) {
            // An entity without a layer is filed under its scene; list_layers builds its folder
            // names by the same rule.
            const std::string& folder = e.layer.empty() ? e.scene : e.layer;
            if (!e.parent && e.name == segments[0] && folder == layer) {
                current = &e;
                break;
            }
        }
        for (std::size_t i = 1; current && i + 1 < segments.size() && segments[i] == "children";
             i += 2) {
            const ProjectedEntity* child = nullptr;
            for (const auto& e : entities) {
                if (e.parent == current->id && e.name == segments[i + 1]) {
                    child = &e;
                    break;
                }
            }
            current = child;
        }
        if (!current) return std::nullopt;
        return EntityRef{current->id, current->name, current->parent};
    };
}

// Hands out a copy, so callers invoke the callbacks without holding providers_lock_. A callback
// replaced meanwhile can therefore still be called once more by a reader that copied it earlier.
ResolverProviders VirtualResolver::providers() const {
    std::lock_guard guard(providers_lock_);
    return providers_;
}

std::optional<std::string> VirtualResolver::entity_by_layer_path(
    const std::vector<std::string>& segments) const {
    // The id is copied out before the lock goes, since the entity pointer is not valid beyond it.
    std::shared_lock guard(projection_->lock);
    const ProjectedEntity* e = projection_->projection.at_path(segments);
    if (!e) return std::nullopt;
    return e->id;
}

// ---- Entity projection reads ----

VfsResult<Bytes> VirtualResolver::read_entity_path(std::string_view path) const {
    // The last segment selects the document, except for components, whose marker may stand
    // anywhere in the path. What matches none of the special names is treated as an entity and
    // answered with a text summary.
    if (path.empty()) return VfsError::other("cannot read directory");
    const auto segments = split_all(path);
    const std::string& last = segments.back();
    // The entity the file belongs to: for A/children/B/position this is A, children, B. For a bare
    // position it is empty and finds no entity.
    const std::vector<std::string> owner(segments.begin(), segments.end() - 1);
    const auto& projection = projection_->projection;

    // Copies what the answer needs under the read lock; the providers are asked after it.
    auto with_entity = [&](const std::vector<std::string>& at) -> std::optional<ProjectedEntity> {
        std::shared_lock guard(projection_->lock);
        const ProjectedEntity* e = projection.at_path(at);
        if (!e) return std::nullopt;
        return *e;
    };

    if (last == "position" || last == "rotation" || last == "scale") {
        auto e = with_entity(owner);
        if (!e) return entity_not_found();
        std::string out;
        // Rotations are stored as x, y, z, w, so w is r[3] although the document lists it first;
        // its keys are in alphabetical order.
        if (last == "rotation") {
            if (!e->rotation) return VfsError::not_found("no transform");
            const auto& r = *e->rotation;
            out = "{\n  \"w\": " + json_number(r[3]) + ",\n  \"x\": " + json_number(r[0]) +
                  ",\n  \"y\": " + json_number(r[1]) + ",\n  \"z\": " + json_number(r[2]) + "\n}";
        } else {
            const auto& part = last == "position" ? e->position : e->scale;
            if (!part) return VfsError::not_found("no transform");
            const auto& v = *part;
            out = "{\n  \"x\": " + json_number(v[0]) + ",\n  \"y\": " + json_number(v[1]) +
                  ",\n  \"z\": " + json_number(v[2]) + "\n}";
        }
        return fs::to_bytes(out);
    }
    if (last == "id") {
        auto e = with_entity(owner);
        if (!e) return entity_not_found();
        return fs::to_bytes(e->id);
    }
    // Component types may contain slashes, so all that follows the marker is joined again:
    // A/components/ui/Button asks for type ui/Button on entity A.
    if (auto components = std::find(segments.begin(), segments.end(), "components");
        components != segments.end()) {
        auto e = with_entity({segments.begin(), components});
        if (!e) return entity_not_found();
        const std::string component = join(
            segments, static_cast<std::size_t>(components - segments.begin()) + 1, segments.size());
        if (component.empty()) return VfsError::other("cannot read directory (components)");
        // The type is first sought in the list of names. If it is only the beginning of other
        // types, as ui is of ui/Button, the path is a folder and the error says so.
        if (std::find(e->components.begin(), e->components.end(), component) ==
            e->components.end()) {
            for (const auto& type : e->components) {
                if (starts_with(type, component + "/")) {
                    return VfsError::other("cannot read directory (component namespace): " +
                                           std::string(path));
                }
            }
            return VfsError::not_found("component path not found: " + std::string(path));
        }
        // The list of names and the records are separate, so a listed type can still lack a
        // record.
        const ProjectedComponent* record = e->find_component(component);
        if (record == nullptr) {
            return VfsError::not_found("component '" + component + "' not found");
        }
        const ProjectedComponent& c = *record;
        SortedJson out = SortedJson::object();
        out["enabled"] = c.enabled;
        out["instance_id"] = c.instance_id;
        if (c.name) out["name"] = *c.name;
        std::optional<std::string> values;
        // The provider is asked first, then the second fields document and last the first one;
        // each is used only when the one before gave nothing.
        if (auto provider = providers().component_values) values = provider(e->id, component);
        if (!values) values = c.second_fields_json;
        if (!values) values = c.first_fields_json.text();
        if (values) {
            // Text that does not parse leaves public out, and the rest of the document is still
            // returned. Parsing the dump again into SortedJson puts the members in ascending key
            // order.
            if (auto parsed = detail::parse_json_strict(*values))
                out["public"] = SortedJson::parse(parsed->dump());
        }
        out["type"] = c.type;
        // The replace handler turns invalid UTF-8 into replacement characters; the default handler
        // would throw.
        return fs::to_bytes(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    if (last == "animation_state") {
        auto e = with_entity(owner);
        if (!e) return entity_not_found();
        std::optional<AnimGraphSnapshot> graph;
        if (auto provider = providers().anim_graph) graph = provider(e->id);
        // An entity without a graph is a normal case, so the reader gets a document with an error
        // member instead of a failed read.
        if (!graph) return fs::to_bytes("{\"error\": \"no AnimGraph on this entity\"}");
        detail::Json out = detail::Json::object();
        out["node_count"] = graph->node_count;
        out["output_node"] =
            graph->output_node ? detail::Json(*graph->output_node) : detail::Json(nullptr);
        out["playing"] = graph->playing;
        out["clip_states"] = detail::Json::array();
        for (const auto& clip : graph->clip_states) {
            out["clip_states"].push_back({{"node_id", clip.node_id},
                                          {"name", clip.name},
                                          {"time", clip.time},
                                          {"duration", clip.duration},
                                          {"speed", clip.speed},
                                          {"looping", clip.looping},
                                          {"playing", clip.playing},
                                          {"finished", clip.finished}});
        }
        return fs::to_bytes(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // Reading returns fixed help text and consults neither the entity nor a provider.
    if (last == "animation_command") return fs::to_bytes(kAnimationCommandHelp);
    if (last == "errors") {
        auto e = with_entity(owner);
        if (!e) return entity_not_found();
        // with_entity has already released the projection lock, so the two locks are not held
        // together.
        std::lock_guard guard(snapshot_lock_);
        auto it = snapshot_.entity_errors.find(e->id);
        return fs::to_bytes(it == snapshot_.entity_errors.end() ? std::string("(none)")
                                                                : it->second);
    }

    const auto summary_not_found = VfsError::not_found("entity not found: " + std::string(path));
    // Each second segment must be children. at_path would stop at A for A/foo/B and return it, so
    // such a path is turned away here.
    for (std::size_t i = 1; i < segments.size(); i += 2) {
        if (segments[i] != "children") return summary_not_found;
    }
    std::string out;
    {
        // Parent and children are pointers into the projection, so the lock is held until the text
        // is complete.
        std::shared_lock guard(projection_->lock);
        const ProjectedEntity* e = projection.at_path(segments);
        if (!e) return summary_not_found;
        out = "name: " + e->name + "\nid: " + e->id + "\n";
        if (e->position) {
            // The summary is plain text, so numbers go through shortest directly, and a value that
            // is not finite appears as nan or inf rather than null.
            const auto& p = *e->position;
            out += "position: [" + shortest(p[0]) + ", " + shortest(p[1]) + ", " + shortest(p[2]) +
                   "]\n";
        }
        if (e->rotation) {
            // Unlike the rotation document, this line follows storage order: x, y, z, w.
            const auto& r = *e->rotation;
            out += "rotation: [" + shortest(r[0]) + ", " + shortest(r[1]) + ", " + shortest(r[2]) +
                   ", " + shortest(r[3]) + "]\n";
        }
        if (e->scale) {
            const auto& s = *e->scale;
            out +=
                "scale: [" + shortest(s[0]) + ", " + shortest(s[1]) + ", " + shortest(s[2]) + "]\n";
        }
        if (e->parent) {
            const ProjectedEntity* parent = projection.by_id(*e->parent);
            // A parent that is not in the projection has no name to show, so its bare id is
            // printed.
            out += parent ? "parent: " + parent->name + " (" + parent->id + ")\n"
                          : "parent: " + *e->parent + "\n";
        }
        const auto children = projection.children_of(e->id);
        if (!children.empty()) {
            out += "children:\n";
            for (const auto* child : children)
                out += "  - " + child->name + " (" + child->id + ")\n";
        }
        // A sync_id of 0 means the entity is not synced, and the three lines are left out.
        // Otherwise the id is shown in hex, 255 as 0xff.
        if (e->sync_id != 0) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%" PRIx64, e->sync_id);
            out += "synced: true\nsync_id: " + std::string(hex) + "\nowner: peer_" +
                   std::to_string(e->owner) + "\n";
        }
        if (!e->components.empty()) {
            out += "components: [";
            for (std::size_t i = 0; i < e->components.size(); ++i)
                out += (i ? ", " : "") + e->components[i];
            out += "]\n";
        }
    }
    return fs::to_bytes(out);
}

VfsResult<std::vector<std::string>> VirtualResolver::list_layers(std::string_view remainder) const {
    // The segments are the layer, the word entities and then an entity path; each further segment
    // selects a deeper listing. The empty case is separate because split_all would give one empty
    // segment.
    const auto segments = remainder.empty() ? std::vector<std::string>{} : split_all(remainder);
    // Held to the end, because the branches below use pointers into the projection.
    std::shared_lock guard(projection_->lock);
    const auto& projection = projection_->projection;
    auto folder_of = [](const ProjectedEntity& e) { return e.layer.empty() ? e.scene : e.layer; };
    std::set<std::string> layers;
    for (const auto& e : projection.entities())
        layers.insert(folder_of(e));
    if (segments.empty()) return std::vector<std::string>(layers.begin(), layers.end());
    if (!layers.count(segments[0]))
        return VfsError::not_found("scene layer '" + segments[0] + "' not found");
    if (segments.size() == 1) return std::vector<std::string>{"entities"};
    if (segments[1] != "entities")
        return VfsError::not_found("unknown path under layer: " + segments[1]);
    if (segments.size() == 2) {
        // The set sorts the names and shows roots that share a name once. Hidden roots are left
        // out of the listing, but at_path does not test the flag, so their paths still resolve.
        std::set<std::string> roots;
        for (const auto& e : projection.entities()) {
            if (!e.parent && !e.hidden && (e.scene == segments[0] || e.layer == segments[0]))
                roots.insert(e.name);
        }
        return std::vector<std::string>(roots.begin(), roots.end());
    }
    const std::vector<std::string> p(segments.begin() + 2, segments.end());
    const std::string joined = join(p, 0, p.size());
    const auto not_found = VfsError::not_found("entity path not found: " + joined);
    // Children are listed by name, sorted, with repeated names kept.
    if (p.back() == "children") {
        const ProjectedEntity* e = projection.at_path({p.begin(), p.end() - 1});
        if (!e) return not_found;
        std::vector<std::string> names;
        for (const auto* child : projection.children_of(e->id))
            names.push_back(child->name);
        std::sort(names.begin(), names.end());
        return names;
    }
    if (auto components = std::find(p.begin(), p.end(), "components"); components != p.end()) {
        const ProjectedEntity* e = projection.at_path({p.begin(), components});
        if (!e) return not_found;
        const std::string component =
            join(p, static_cast<std::size_t>(components - p.begin()) + 1, p.size());
        if (component.empty()) {
            std::vector<std::string> names = e->components;
            std::sort(names.begin(), names.end());
            return names;
        }
        // A full type name is a file and cannot be listed; the mirror case, reading a namespace,
        // is refused in read_entity_path.
        if (std::find(e->components.begin(), e->components.end(), component) !=
            e->components.end()) {
            return VfsError::other("not a directory (component leaf): " + joined);
        }
        // Shows one level below the namespace: with types ui/Button and ui/panel/Title, listing ui
        // gives Button and panel. The set merges several types that share the next segment.
        std::set<std::string> names;
        for (const auto& type : e->components) {
            if (!starts_with(type, component + "/")) continue;
            const std::string rest = type.substr(component.size() + 1);
            names.insert(rest.substr(0, rest.find('/')));
        }
        if (names.empty()) return VfsError::not_found("component path not found: " + joined);
        return std::vector<std::string>(names.begin(), names.end());
    }
    // An entity path has an odd number of segments with children at each second place, as in A or
    // A/children/B. The test is needed because at_path accepts looser paths.
    bool entity_shape = p.size() % 2 == 1;
    for (std::size_t i = 1; i < p.size(); i += 2)
        entity_shape = entity_shape && p[i] == "children";
    const ProjectedEntity* e = entity_shape ? projection.at_path(p) : nullptr;
    if (!e) return not_found;
    std::vector<std::string> names = {"id"};
    if (e->position) names.insert(names.end(), {"position", "rotation", "scale"});
    // The folders children and components appear only when they would have entries.
    if (!projection.children_of(e->id).empty()) names.push_back("children");
    if (!e->components.empty()) names.push_back("components");
    names.insert(names.end(), {"animation_state", "animation_command"});
    return names;
}

// ---- Tasks ----

VfsResult<Bytes> VirtualResolver::read_task(std::string_view remainder) const {
    // The bucket decides which provider is asked and which statuses are accepted, and the file
    // name decides how the snapshot is shown.
    auto parsed = parse_task_path(remainder);
    if (!parsed) return parsed.error();
    const TaskPath& path = *parsed;
    if (path.kind != TaskPath::Kind::File) return VfsError::other("cannot read directory");
    // One copy serves both lookups, so they use the same set of callbacks.
    const ResolverProviders p = providers();
    std::optional<std::string> snapshot_text;
    // A direct id asks only for live tasks and any tries live before finished. The other three
    // buckets go straight to the finished tasks.
    if (path.bucket == 0 || path.bucket == 4) {
        if (p.live_task) snapshot_text = p.live_task(path.id);
    }
    if (!snapshot_text && path.bucket != 0 && p.finished_task)
        snapshot_text = p.finished_task(path.id);
    std::optional<detail::Json> snapshot;
    if (snapshot_text) snapshot = detail::parse_json_strict(*snapshot_text);
    // A snapshot that does not parse is reported like a missing one.
    if (!snapshot) {
        return VfsError::not_found("unknown " + std::string(kBucketNouns[path.bucket]) +
                                   " handle: " + std::to_string(path.id));
    }
    const std::string status = text_member(*snapshot, "status", "unknown");
    // Keeps a task readable only where its status belongs. A live task 7 with status failed is
    // refused as 7 but can be read as any/7, since bucket 4 has no condition here.
    const bool refused = (path.bucket == 0 &&
                          (status == "finished" || status == "failed" || status == "cancelled")) ||
                         (path.bucket == 1 && status != "finished") ||
                         (path.bucket == 2 && status != "failed") ||
                         (path.bucket == 3 && status != "cancelled");
    if (refused) {
        return VfsError::not_found("task handle " + std::to_string(path.id) +
                                   " is not in /runtime/tasks/" + kBucketNames[path.bucket]);
    }
    // The full result is preferred, and the preview serves when the full one is absent or not a
    // string.
    std::optional<std::string> result;
    if (snapshot->is_object() && snapshot->contains("result_full") &&
        (*snapshot)["result_full"].is_string()) {
        result = (*snapshot)["result_full"].get<std::string>();
    } else if (snapshot->is_object() && snapshot->contains("result_preview") &&
               (*snapshot)["result_preview"].is_string()) {
        result = (*snapshot)["result_preview"].get<std::string>();
    }
    const bool has_error =
        snapshot->is_object() && snapshot->contains("error") && (*snapshot)["error"].is_string();
    if (path.file == "summary.json") {
        // Here the strict handler throws on invalid UTF-8, and the catch turns that into an error
        // instead of altering the snapshot.
        try {
            return fs::to_bytes(
                snapshot->dump(2, ' ', false, nlohmann::json::error_handler_t::strict));
        } catch (const nlohmann::json::exception& e) {
            return VfsError::other(std::string("failed to encode task snapshot: ") + e.what());
        }
    }
    if (path.file == "status.txt") return fs::to_bytes(status);
    if (path.file == "result.txt") return fs::to_bytes(result.value_or(""));
    if (path.file == "error.txt")
        return fs::to_bytes(has_error ? (*snapshot)["error"].get<std::string>() : "");

    // What remains is output.txt, a readable report. Below any the heading shows the task's real
    // status, elsewhere the bucket name, so a directly addressed task is headed active.
    const std::string state = path.bucket == 4 ? status : kBucketNames[path.bucket];
    std::string out = "task " + std::to_string(path.id) + " (" + state + ")\n";
    // contains is false for a value that is not an object, so a snapshot of another type yields
    // just the heading and the status line.
    if (auto label = text_member(*snapshot, "label", "");
        snapshot->contains("label") && (*snapshot)["label"].is_string()) {
        out += "label: " + label + "\n";
    }
    if (snapshot->contains("source_name") && (*snapshot)["source_name"].is_string()) {
        out += "source: " + (*snapshot)["source_name"].get<std::string>() + "\n";
    }
    out += "status: " + status + "\n";
    for (const char* key : {"started_at", "finished_at", "duration_ms"}) {
        if (!snapshot->contains(key) || !(*snapshot)[key].is_number()) continue;
        char number[64];
        // Three decimals, so 1.5 is printed as 1.500. snprintf cuts a number too long for the
        // buffer.
        std::snprintf(number, sizeof number, "%.3f", (*snapshot)[key].get<double>());
        out += std::string(key) + ": " + number + "\n";
    }
    bool had_output = false;
    if (snapshot->contains("output") && (*snapshot)["output"].is_array() &&
        !(*snapshot)["output"].empty()) {
        // Set by a non-empty array, even when none of its entries is a string and no line is
        // printed.
        had_output = true;
        out += "\noutput:\n";
        for (const auto& line : (*snapshot)["output"]) {
            if (line.is_string()) out += line.get<std::string>() + "\n";
        }
    }
    if (result) out += "\nresult:\n" + *result + "\n";
    if (has_error) {
        // The placeholder appears only when there was no output, no result and no error.
        out += "\nerror:\n" + (*snapshot)["error"].get<std::string>() + "\n";
    } else if (!had_output && !result) {
        out += "\n(no terminal output)\n";
    }
    return fs::to_bytes(out);
}

VfsResult<std::vector<std::string>> VirtualResolver::list_tasks(std::string_view remainder) const {
    // Listings follow the same path rules as read_task.
    auto parsed = parse_task_path(remainder);
    if (!parsed) return parsed.error();
    const TaskPath& path = *parsed;
    if (path.kind == TaskPath::Kind::File) return VfsError::not_found("not a directory");
    // The file names are fixed, so they are returned without asking whether the task exists;
    // read_task finds that out.
    if (path.kind == TaskPath::Kind::Task)
        return std::vector<std::string>(std::begin(kTaskFiles), std::end(kTaskFiles));
    const ResolverProviders p = providers();
    std::vector<std::string> live =
        p.live_task_list ? p.live_task_list() : std::vector<std::string>{};
    if (path.kind == TaskPath::Kind::Root) {
        // The root mixes live task ids with the four bucket folders, ids first in the provider's
        // order.
        live.insert(live.end(), {"completed", "failed", "cancelled", "any"});
        return live;
    }
    std::vector<std::string> out = path.bucket == 4 ? live : std::vector<std::string>{};
    // Both callbacks are needed: one names the finished tasks, the other supplies the snapshot
    // whose status picks the bucket. An id that does not parse, or has no readable snapshot, is
    // left out, as read_task could not open it either.
    if (p.finished_task_list && p.finished_task) {
        for (const auto& id_text : p.finished_task_list()) {
            const auto id = parse_task_id(id_text);
            if (!id) continue;
            auto text = p.finished_task(*id);
            auto snapshot = text ? detail::parse_json_strict(*text) : std::nullopt;
            if (!snapshot) continue;
            const std::string status = text_member(*snapshot, "status", "unknown");
            // Maps a bucket to the status it holds. The folder completed corresponds to the status
            // finished; the empty entries belong to buckets that are not compared.
            static const char* wanted[] = {"", "finished", "failed", "cancelled", ""};
            if (path.bucket == 4 || status == wanted[path.bucket]) out.push_back(id_text);
        }
    }
    if (path.bucket == 4) out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// ---- Cameras ----

VfsResult<Bytes> VirtualResolver::read_cameras(std::string_view remainder) const {
    // With an empty remainder the document maps each camera id to its entry. With an id it is that
    // camera's entry alone, without the outer object.
    const std::string_view wanted = trim_slashes(remainder);
    // Copied under the projection's lock; the field documents are made after it is released.
    struct Found {
        std::string id, name;
        std::vector<std::pair<std::string, FieldsDocument>> documents;
    };
    std::vector<Found> cameras;
    {
        std::shared_lock guard(projection_->lock);
        for (const ProjectedEntity& e : projection_->projection.entities()) {
            // Having a Camera component makes an entity a camera; CameraData is added when present
            // but is not enough by itself.
            if (!e.find_component("Camera")) continue;
            if (!wanted.empty() && e.id != wanted) continue;
            Found found{e.id, e.name, {}};
            for (const char* type : {"Camera", "CameraData"})
                if (const ProjectedComponent* c = e.find_component(type))
                    found.documents.emplace_back(type, c->first_fields_json);
            cameras.push_back(std::move(found));
        }
    }
    if (!wanted.empty() && cameras.empty())
        return VfsError::not_found("camera '" + std::string(wanted) + "' not found");
    SortedJson out = SortedJson::object();
    for (const Found& camera : cameras) {
        SortedJson entry = SortedJson::object();
        entry["name"] = camera.name;
        for (const auto& [type, document] : camera.documents) {
            const auto& text = document.text();
            auto parsed = text ? detail::parse_json_strict(*text) : std::nullopt;
            // A component whose fields are missing or do not parse shows as null, so the reader
            // can still see that it exists.
            entry[type] = parsed ? SortedJson::parse(parsed->dump()) : SortedJson(nullptr);
        }
        out[camera.id] = std::move(entry);
    }
    // When an id was asked for, the check above has ensured a match, so begin is valid here.
    const SortedJson& shown = wanted.empty() ? out : out.begin().value();
    return fs::to_bytes(shown.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// ---- Jobs ----

VfsResult<Bytes> VirtualResolver::read_job(std::string_view remainder) const {
    // The snapshot is checked before the kind of path, so without one even a folder path reports
    // that the substrate is not initialised.
    auto parsed = parse_job_path(remainder);
    if (!parsed) return parsed.error();
    const JobPath& path = *parsed;
    std::optional<std::string> text;
    if (auto provider = providers().jobs_snapshot) text = provider();
    auto doc = text ? detail::parse_json_strict(*text) : std::nullopt;
    if (!doc) return VfsError::not_found("substrate not initialised");
    if (path.kind != JobPath::Kind::File) return VfsError::other("cannot read directory");
    auto job = find_job(*doc, path.phase, path.job);
    if (!job) return VfsError::not_found("no job '" + path.job + "' in phase '" + path.phase + "'");
    if (path.file == "summary.json") {
        try {
            // Parsing the dump again sorts the members, and the strict handler reports invalid
            // UTF-8 as an error.
            return fs::to_bytes(SortedJson::parse(job->dump())
                                    .dump(2, ' ', false, nlohmann::json::error_handler_t::strict));
        } catch (const nlohmann::json::exception& e) {
            return VfsError::other(std::string("json encode: ") + e.what());
        }
    }
    if (path.file == "status.txt") return fs::to_bytes(text_member(*job, "status", "unknown"));
    if (path.file == "last_error.txt") return fs::to_bytes(text_member(*job, "last_error", ""));
    // parse_job_path admits only names from kJobFiles, so what is left at this point is
    // origin.txt.
    return fs::to_bytes(text_member(*job, "origin", "(unknown)"));
}

// Deletion needs a path that names a single job, so the root and a whole phase are refused before
// the callback is looked up.
VfsStatus VirtualResolver::remove_job(std::string_view remainder) const {
    auto parsed = parse_job_path(remainder);
    if (!parsed) return parsed.error();
    if (parsed->kind == JobPath::Kind::Root || parsed->kind == JobPath::Kind::Phase) {
        return VfsError::other("refusing to bulk-delete jobs — pick a specific job path");
    }
    auto destroy = providers().job_destroy;
    if (!destroy) return VfsError::other("substrate-jobs destroy callback not installed");
    // A false result from the callback is reported as a job that does not exist.
    if (!destroy(parsed->phase, parsed->job)) {
        return VfsError::not_found("no job '" + parsed->job + "' in phase '" + parsed->phase + "'");
    }
    return {};
}

// Lists phases, then the jobs of a phase, then the files of a job, all from one snapshot, so the
// checks within a call agree with each other.
VfsResult<std::vector<std::string>> VirtualResolver::list_jobs(std::string_view remainder) const {
    auto parsed = parse_job_path(remainder);
    if (!parsed) return parsed.error();
    const JobPath& path = *parsed;
    std::optional<std::string> text;
    if (auto provider = providers().jobs_snapshot) text = provider();
    auto doc = text ? detail::parse_json_strict(*text) : std::nullopt;
    if (!doc) return VfsError::not_found("substrate not initialised");
    const bool has_phases =
        doc->is_object() && doc->contains("phases") && (*doc)["phases"].is_object();
    if (path.kind == JobPath::Kind::Root) {
        std::vector<std::string> names;
        // A snapshot without a phases object gives an empty root rather than an error.
        if (has_phases) {
            for (const auto& [name, value] : (*doc)["phases"].items())
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    if (path.kind == JobPath::Kind::Phase) {
        // An unknown phase is an error, while a known phase with an empty array lists nothing.
        if (!has_phases || !(*doc)["phases"].contains(path.phase) ||
            !(*doc)["phases"][path.phase].is_array()) {
            return VfsError::not_found("no phase '" + path.phase + "' in substrate");
        }
        std::vector<std::string> names;
        // The name is preferred to the id, and find_job accepts either. An entry with neither
        // shows as a question mark, so the listing keeps one line for each job, in snapshot order.
        for (const auto& j : (*doc)["phases"][path.phase]) {
            if (j.is_object() && j.contains("name") && j["name"].is_string()) {
                names.push_back(j["name"].get<std::string>());
            } else if (j.is_object() && j.contains("id") && j["id"].is_number_unsigned()) {
                names.push_back(std::to_string(j["id"].get<std::uint64_t>()));
            } else {
                names.push_back("?");
            }
        }
        return names;
    }
    if (path.kind == JobPath::Kind::File) return VfsError::other("not a directory");
    // Unlike a task folder, a job folder lists its files only after the job has been found.
    if (!find_job(*doc, path.phase, path.job)) {
        return VfsError::not_found("no job '" + path.job + "' in phase '" + path.phase + "'");
    }
    return std::vector<std::string>(std::begin(kJobFiles), std::end(kJobFiles));
}

}  // namespace vorn::vfs
