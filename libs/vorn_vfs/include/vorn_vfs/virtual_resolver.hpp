#pragma once
// VirtualResolver: the producer of every path that no stored layer holds: the runtime views,
// the generated documentation, the README and the library fallback. It owns no files; it
// serves what the engine publishes into it (a snapshot of runtime data, document maps and
// providers) and formats it on demand.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/vfs_types.hpp"

namespace vorn::vfs {

class RenderSurfaceState;

struct RuntimeAssetFile {
    std::string name;
    std::string content;
};
struct RuntimeAssetRecord {
    std::string kind;
    std::string name;
    std::vector<RuntimeAssetFile> files;
};

// A registered script component type as the registry view lists it.
struct RuntimeComponentType {
    std::string name;
    std::string source;
    std::optional<std::string> source_path;
    std::optional<std::string> extra;  // always absent: the view has no text of its own here
    bool builtin = false;
    bool operator==(const RuntimeComponentType&) const = default;
};

// Runtime data the engine publishes; every field stays absent until the engine fills it.
struct RuntimeViewSnapshot {
    std::optional<std::string> state_text;
    std::optional<std::string> lighting_json;
    std::optional<std::string> sky_json;
    std::optional<std::string> script_log_text;
    std::optional<std::vector<std::pair<std::string, std::string>>> generated_meshes;
    std::optional<std::vector<std::pair<std::string, std::string>>>
        sync_entries;  // absent while offline
    std::optional<std::vector<RuntimeAssetRecord>> runtime_assets;
    std::map<std::string, std::string> entity_errors;
    // The registries as the engine last listed them: component types, (shader, source) and
    // (material, description).
    std::optional<std::vector<RuntimeComponentType>> component_registry;
    std::optional<std::vector<std::pair<std::string, std::string>>> shader_registry;
    std::optional<std::vector<std::pair<std::string, std::string>>> material_registry;
    // The composed assets' tree flattened to (path below the registry, text) pairs.
    std::optional<std::vector<std::pair<std::string, std::string>>> asset_registry;
};

// One generated API page. Pages the generator marks as skipped (internal entries) never reach
// the docs tree.
struct ApiDocPage {
    std::string name;
    Bytes text;
    bool skip = false;
};

// Library content: compiled-in library files and their side files.
struct LibrarySource {
    std::function<std::optional<Bytes>(std::string_view path)> read;  // below /vorn/source/libs/
    std::function<std::optional<std::string>(std::string_view path)>
        meta_text;  // compiled-in .meta texts
};

// A library document source: path below "/vorn/source/libs/" -> bytes when it knows the path.
using LibraryDocumentProvider = std::function<std::optional<Bytes>(std::string_view path)>;
// Turns a model file of the library into (relative path, bytes) documents.
using ModelDecomposer = std::function<VfsResult<std::vector<std::pair<std::string, Bytes>>>(
    std::string_view model_root)>;

// Lists library folders (development library folder or another index); rest is below
// "/vorn/source/libs/".
using LibraryDirLister =
    std::function<std::optional<std::vector<std::string>>(std::string_view rest)>;

// ---- The live entity tree as the engine projects it ----

// A component's field document as JSON text. A publication projects every changed entity while
// few of its documents are ever read, so the text may come from a source that makes it on the
// first read instead: once, on whichever thread reads first. Copies share the text.
class FieldsDocument {
  public:
    class Source {
      public:
        virtual ~Source() = default;
        // Called at most once; none when the component has no document.
        virtual std::optional<std::string> make() = 0;

      private:
        friend class FieldsDocument;
        std::once_flag made_;
        std::optional<std::string> text_;
    };

    FieldsDocument() = default;
    FieldsDocument(std::string text);
    FieldsDocument(const char* text) : FieldsDocument(std::string(text)) {}
    explicit FieldsDocument(std::shared_ptr<Source> source) : source_(std::move(source)) {}

    // The text, made now when this is its first read; none without a document.
    const std::optional<std::string>& text() const;

  private:
    std::shared_ptr<Source> source_;
};

struct ProjectedComponent {
    std::string instance_id;
    std::string type;
    std::optional<std::string> name;
    bool enabled = true;
    FieldsDocument first_fields_json;  // field documents as JSON text
    std::optional<std::string> second_fields_json;
};

struct ProjectedEntity {
    std::string id;
    std::string name;                     // the path segment that names the entity
    std::vector<std::string> components;  // type names in the entity's order
    std::optional<std::string> parent;    // id of the parent
    // One record per component type, in the order `components` first names them; an entity
    // has a handful, so a list searched in place beats a tree of nodes built for every entity.
    std::vector<ProjectedComponent> component_records;
    std::optional<std::array<float, 3>> position;
    std::optional<std::array<float, 4>> rotation;  // x, y, z, w
    std::optional<std::array<float, 3>> scale;
    std::uint64_t sync_id = 0;  // other than 0 when synchronised
    std::uint64_t owner = 0;    // peer number of the owner
    std::string scene;
    std::string layer;  // may be empty: the scene names the layer folder then
    bool hidden = false;
    // The entity's place in the world's own entity order; the projection keeps its entities
    // sorted by it, and the engine names an entity by it when it replaces or removes one.
    std::uint64_t order = 0;

    const ProjectedComponent* find_component(std::string_view type) const;
};

class WorldProjection {
  public:
    // Replaces every entity; the given order stands among entities of equal `order`.
    void set_entities(std::vector<ProjectedEntity> entities);
    // Replaces the entities whose `order` the changed ones carry, inserts those that are new
    // and drops the entities of the removed orders (removals first, so that one order may be
    // removed and reused at once). A frame in which a few entities changed costs in proportion
    // to those few, not to the whole world.
    void update_entities(std::vector<ProjectedEntity> changed, std::vector<std::uint64_t> removed);
    const std::vector<ProjectedEntity>& entities() const { return entities_; }
    const ProjectedEntity* by_id(std::string_view id) const;
    // A root name, then ("children", name) pairs; the walk stops at the first segment in a
    // "children" position that is not "children", or at the end.
    const ProjectedEntity* at_path(const std::vector<std::string>& segments) const;
    std::vector<const ProjectedEntity*> children_of(std::string_view id) const;

  private:
    void index_all();
    void index_one(std::size_t position);

    std::vector<ProjectedEntity> entities_;
    // The first entity in order that carries each id: an open-addressed table of positions in
    // `entities_` plus one (0 is an empty slot), keyed by the hash of the entity's id. It holds
    // no copies of the ids, so thousands of arrivals cost no allocation each.
    std::vector<std::uint32_t> id_slots_;
};

struct LockedWorldProjection {
    mutable std::shared_mutex lock;
    WorldProjection projection;
};

struct AnimClipState {
    std::uint64_t node_id = 0;
    std::string name;
    double time = 0, duration = 0, speed = 1;
    bool looping = false, playing = false, finished = false;
};
struct AnimGraphSnapshot {
    std::uint64_t node_count = 0;
    std::optional<std::uint64_t> output_node;
    bool playing = false;
    std::vector<AnimClipState> clip_states;
};

// Views the engine serves through providers; an absent provider is a normal state.
struct ResolverProviders {
    std::function<std::optional<Bytes>(std::string_view label)> profiler;
    std::function<std::optional<Bytes>()> script_log;
    std::function<std::optional<Bytes>(std::string_view name, std::string_view file)> ui;
    std::function<std::optional<Bytes>(std::string_view name, std::string_view file)> fx;
    std::function<std::optional<Bytes>(std::string_view remainder)> events;
    // Whether the events view holds a file (true), a directory (false) or nothing at R.
    std::function<std::optional<bool>(std::string_view remainder)> events_stat;
    // Live public field values of a component, as JSON text.
    std::function<std::optional<std::string>(std::string_view entity_id, std::string_view type)>
        component_values;
    // The animation graph of an entity, when it has one.
    std::function<std::optional<AnimGraphSnapshot>(std::string_view entity_id)> anim_graph;
    // Task snapshots (JSON objects as text) of running and of finished tasks, and their ids.
    std::function<std::optional<std::string>(std::int32_t id)> live_task;
    std::function<std::optional<std::string>(std::int32_t id)> finished_task;
    std::function<std::vector<std::string>()> live_task_list;
    std::function<std::vector<std::string>()> finished_task_list;
    // The substrate jobs document ({"phases": {phase: [job, ...]}}) as JSON text.
    std::function<std::optional<std::string>()> jobs_snapshot;
    // Destroys a job; true when one was destroyed.
    std::function<bool(std::string_view phase, std::string_view job)> job_destroy;
    std::function<std::vector<std::string>()> profiler_list;
    std::function<std::vector<std::string>()> fx_list;
    std::function<std::vector<std::string>()> ui_list;
    std::function<std::optional<std::vector<std::string>>(std::string_view remainder)> events_list;
};

// Whether the file's extension names a model format the importer reads (glb, gltf, fbx, obj;
// any case); the last path segment decides.
bool is_model_file_name(std::string_view path);

class VirtualResolver {
  public:
    VirtualResolver();

    VfsResult<Bytes> read(std::string_view path) const;
    VfsResult<std::vector<std::string>> list_dir(std::string_view path) const;
    std::optional<fs::FsMetadata> stat_entry(std::string_view path) const;

    // ---- What the engine publishes ----
    void set_snapshot(RuntimeViewSnapshot snapshot);
    // Runs `merge` on the record under its lock, so that a producer replaces only the fields it
    // rebuilt. Keep `merge` to moves: readers on server threads wait for it.
    void update_snapshot(const std::function<void(RuntimeViewSnapshot&)>& merge);
    RuntimeViewSnapshot snapshot() const;
    void set_providers(ResolverProviders providers);
    void set_readme(std::optional<std::string> text);
    void set_api_doc(const std::string& name, Bytes text);
    // Inserts every page whose skip flag is clear, replacing a page of the same name; the rest
    // of the published pages stay.
    void set_api_docs(std::vector<ApiDocPage> pages);
    void set_tool_doc(const std::string& name, Bytes text);
    void set_component_doc(const std::string& name, Bytes text);
    // A library document, keyed below "/vorn/source/libs/" by its canonical key (a full path is
    // accepted and shortened).
    void set_library_entry(const std::string& path, Bytes bytes);
    void set_library_overlay_entry(const std::string& path, Bytes bytes);
    void set_library_front_provider(LibraryDocumentProvider provider);
    void set_builtin_text_provider(LibraryDocumentProvider provider);
    void set_builtin_file_provider(LibraryDocumentProvider provider);
    // A model file whose documents appear below it once decomposed.
    void add_model_root(const std::string& path);
    void set_model_decomposer(ModelDecomposer decomposer);
    // Runs the installed decomposer on any model path (a world's own model files too) without
    // recording anything; an error when none is installed or the model gives nothing.
    VfsResult<std::vector<std::pair<std::string, Bytes>>> decompose_model(
        std::string_view path) const;
    // Extensions the library tree shows for modules and for names.
    void set_module_extension(const std::string& path, const std::string& extension);
    void set_display_extension(const std::string& path, const std::string& extension);
    void set_library_source(std::shared_ptr<LibrarySource> source);
    std::shared_ptr<LibrarySource> library_source() const;
    std::optional<std::string> builtin_meta_text(std::string_view path) const;
    void set_render_surfaces(std::shared_ptr<RenderSurfaceState> surfaces);
    std::shared_ptr<LockedWorldProjection> projection() const { return projection_; }
    // Replaces the projected entity tree under the projection's write lock.
    void set_entities(std::vector<ProjectedEntity> entities);
    // WorldProjection::update_entities under the projection's write lock.
    void update_entities(std::vector<ProjectedEntity> changed, std::vector<std::uint64_t> removed);

    // ---- The entity, task and job views ----
    // The remainder below ".../entities/".
    VfsResult<Bytes> read_entity_path(std::string_view path) const;
    // The cameras among the projected entities: all of them, or the one with the given id.
    VfsResult<Bytes> read_cameras(std::string_view remainder) const;
    VfsResult<Bytes> read_task(std::string_view remainder) const;
    VfsResult<Bytes> read_job(std::string_view remainder) const;
    VfsStatus remove_job(std::string_view remainder) const;
    // The entity id at a name path below "entities/".
    std::optional<std::string> entity_by_layer_path(const std::vector<std::string>& segments) const;

  private:
    VfsResult<Bytes> read_library(std::string_view remainder) const;
    VfsResult<std::vector<std::string>> list_library(std::string_view remainder) const;
    // Decomposes the model at the root when it is still pending; false when it is not available.
    bool ensure_model_decomposed(const std::string& root) const;
    std::optional<Bytes> library_entry(const std::string& key) const;
    VfsResult<std::vector<std::string>> list_layers(std::string_view remainder) const;
    VfsResult<std::vector<std::string>> list_tasks(std::string_view remainder) const;
    VfsResult<std::vector<std::string>> list_jobs(std::string_view remainder) const;
    ResolverProviders providers() const;

    VfsResult<Bytes> read_route(std::string_view path, const VfsRoute& route) const;
    VfsResult<Bytes> read_json_view(const std::optional<std::string> RuntimeViewSnapshot::*field,
                                    std::string_view word, std::string_view remainder) const;
    VfsResult<Bytes> read_logs(std::string_view remainder) const;
    VfsResult<Bytes> read_runtime_asset(std::string_view remainder) const;

    mutable std::mutex snapshot_lock_;
    RuntimeViewSnapshot snapshot_;
    mutable std::mutex providers_lock_;
    ResolverProviders providers_;
    mutable std::mutex docs_lock_;
    std::map<std::string, Bytes> api_docs_, tool_docs_, component_docs_;
    std::optional<std::string> readme_;
    mutable std::mutex library_lock_;
    // Mutable: a read inside a model decomposes it and keeps its documents.
    mutable std::map<std::string, Bytes> library_entries_;  // canonical key -> document
    std::shared_ptr<LibrarySource> library_;
    mutable std::mutex library_providers_lock_;
    LibraryDocumentProvider front_provider_, builtin_text_provider_, builtin_file_provider_;
    mutable std::mutex overlay_lock_;
    std::map<std::string, Bytes> library_overlay_;
    mutable std::mutex models_lock_;
    // Absent value: the model is pending; present: its decomposition.
    mutable std::map<std::string, std::optional<std::vector<std::pair<std::string, Bytes>>>>
        model_roots_;
    mutable std::mutex decomposer_lock_;
    ModelDecomposer model_decomposer_;
    mutable std::mutex module_extensions_lock_;
    std::map<std::string, std::string> module_extensions_;
    mutable std::mutex display_extensions_lock_;
    std::map<std::string, std::string> display_extensions_;
    std::shared_ptr<RenderSurfaceState> surfaces_;
    std::shared_ptr<LockedWorldProjection> projection_ = std::make_shared<LockedWorldProjection>();
};

// The live entity tree as the VFS sees it below /vorn/runtime/layers/<layer>/entities/.
struct EntityRef {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;
};
// Finds the entity named by the entity segments (a root name, then "children", name pairs).
using EntityLocator = std::function<std::optional<EntityRef>(
    std::string_view layer, const std::vector<std::string>& segments)>;
// A locator over a projection that also honours the layer: the root must sit in that layer's
// folder (its `layer`, else its `scene`).
EntityLocator projection_entity_locator(std::shared_ptr<LockedWorldProjection> projection);

}  // namespace vorn::vfs
