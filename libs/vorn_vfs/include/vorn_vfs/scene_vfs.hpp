#pragma once
// SceneVfs: the virtual file system of one world. A writable in-memory layer over the library,
// the synced manifest view, the blob store and the generated views; it owns the asset index,
// the world settings, the play shadow, the local-write ledger and the queues the frame drains.
// Every table sits behind a lock of its own, taken for one step; reads never wait on the
// network or on the locks the content sync holds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_fs/file_system.hpp"
#include "vorn_fs/mem_fs.hpp"
#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/blob_store.hpp"
#include "vorn_vfs/manifest_view.hpp"
#include "vorn_vfs/projection.hpp"
#include "vorn_vfs/provenance.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/vfs_types.hpp"
#include "vorn_vfs/virtual_resolver.hpp"

namespace vorn::vfs {

// The parsed world settings file.
struct WorldSettings {
    std::optional<std::string> source_text;
    std::map<std::string, std::string> values;

    static WorldSettings parse(std::string_view text);
    // Stores the value (replacing an earlier one) and drops the cached file text, so the next
    // save writes the whole file anew from the map.
    void set(std::string key, std::string value);
    std::optional<std::string> get(std::string_view key) const;
    // "true"/"false" (and 1/0, yes/no, on/off) read as booleans; anything else is absent.
    std::optional<bool> get_bool(std::string_view key) const;
};

bool is_world_settings_path(std::string_view path);
// After trailing "/" are trimmed: "", "/", "/vorn", "/vorn/source", "/vorn/runtime", "/vorn/docs"
// or "/vorn/source/libs".
bool is_protected_path(std::string_view path);
// "/vorn/source/libs" or "/vorn/source/tmp", with or without one trailing "/".
bool is_reserved_source_dir(std::string_view path);
// Text content: at most 262,144 bytes of valid UTF-8.
bool is_text_content(const Bytes& content);

// The latest local write to a path that the service has not yet settled.
struct LocalWriteRecord {
    std::string checksum;
    bool acked = false;
};

// A listing entry of SceneVfs::list.
struct VfsEntry {
    std::string name;
    bool is_directory = false;
    bool operator==(const VfsEntry&) const = default;
};

// A script component known to the VFS: its entry source and the README of its folder.
struct ComponentRegistration {
    std::string name;
    std::string source;
    std::string path;
    std::optional<std::string> readme;
    bool operator==(const ComponentRegistration&) const = default;
};

// A toolbox tool whose init file carries its code inline, keyed by its id.
struct ToolboxToolEntry {
    std::string id;              // "world/<toolbox>.toolbox/<tool>.tool"
    std::string toolbox_id;      // "world/<toolbox>.toolbox"
    std::string toolbox_folder;  // "<toolbox>.toolbox"
    std::string qualified_name;  // "<toolbox>.<tool>"
    std::string tool_name;
    std::string toolbox_name;
    std::string origin;  // "world"
    std::string path;
    std::string code;
    bool operator==(const ToolboxToolEntry&) const = default;
};

// The animation graphs of the calling thread, as the animation system lends them to the VFS
// for commands written to an entity's "animation_command" file. Each thread installs its own.
struct AnimationCommandTarget {
    std::function<bool(const std::string& entity_id)> has_graph;
    // The decoder's error text when the bytes are no binary clip.
    std::function<std::optional<std::string>(const Bytes& clip)> check_clip;
    std::function<void(const std::string& entity_id, bool playing)> set_playing;
    std::function<void(const std::string& entity_id, const Bytes& clip, float duration, bool loop)>
        crossfade;
    std::function<void(const std::string& entity_id, std::uint64_t mixer, std::uint64_t input,
                       float weight)>
        set_weight;
    std::function<void(const std::string& entity_id, std::uint64_t node)> set_output;
    std::function<void(const std::string& entity_id, std::uint64_t node)> remove_node;
    std::function<void(const std::string& entity_id)> mark_changed;
};
// Installs (or with an empty value removes) the calling thread's target.
void set_thread_animation_target(std::optional<AnimationCommandTarget> target);

// Options of the write entry.
struct WriteOptions {
    WriteOrigin origin = WriteOrigin::Local;
    bool quiet = false;           // only the runtime-view side effects run
    bool rewrite_refs = true;     // (reference rewriting of stale literals)
    bool require_binding = true;  // refuse authored writes in a read-only or unbound world
    std::optional<std::string> identity_guid;  // the GUID a remote row carries for the path
};

// A world module described by a `.module` file, as the module index keeps it.
struct ModuleRecord {
    std::string key;  // "world/<path below /vorn/source/>"
    std::string short_name;
    std::string dotted_name;
    std::string path;
    std::string source;
    std::string origin;  // "world"
    bool operator==(const ModuleRecord&) const = default;
};

class SceneVfs : public std::enable_shared_from_this<SceneVfs> {
  public:
    SceneVfs();

    // ---- Reads ----
    // The blocking read: layers in their fixed order; side files are never served.
    VfsResult<Bytes> read(std::string_view path);
    // The non-blocking read: never waits on the network or on the sync's locks.
    VfsResult<Bytes> try_read(std::string_view path);
    VfsResult<Bytes> try_read_layers(std::string_view path);
    std::optional<Bytes> read_cached_blob(const std::string& path);
    bool exists(std::string_view path);
    bool is_dir(std::string_view path);
    // Names in a directory across every layer, sorted, side files hidden.
    VfsResult<std::vector<std::string>> list_dir(std::string_view path);
    VfsResult<std::vector<VfsEntry>> list(std::string_view path);
    // Read-time projection: stale reference literals rewritten to the names of their modules now.
    Bytes project_source_read(const std::string& path, Bytes bytes);
    // The existing identity text of a path's .meta in any layer, when it parses strictly.
    std::optional<std::string> read_meta_any_layer(const std::string& meta_path);
    // Where the builtin library's sources lie on disk in development mode (default "src/lua/lib",
    // relative to the working folder).
    void set_dev_library_dir(std::string dir);

    // ---- The module index: world modules by key; a record under a known key replaces it ----
    void insert_module_record(ModuleRecord record);
    std::optional<ModuleRecord> module_record(const std::string& key) const;

    // ---- Writes ----
    VfsStatus write(std::string_view path, const Bytes& content);
    VfsStatus write_quiet(std::string_view path, const Bytes& content);
    VfsStatus write_with_origin(std::string_view path, const Bytes& content, WriteOrigin origin);
    VfsStatus write_entry(std::string_view path, Bytes content, const WriteOptions& options);
    VfsStatus check_play_write_lock(std::string_view path);
    VfsStatus check_asset_folder(const std::string& path, bool is_directory);
    // Missing parents are implied; an existing directory is no error. An empty folder lives in
    // memory only: no event, no mutation, nothing synced.
    VfsStatus mkdir(std::string_view path);
    // One file, one composite asset folder (as a whole), one runtime entity or component, or
    // one job; with its side files, provenance, module registration and sync bookkeeping.
    VfsStatus remove(std::string_view path, WriteOrigin origin = WriteOrigin::Local);
    VfsStatus remove_local(std::string_view path) { return remove(path, WriteOrigin::Local); }
    // Recursive removal, refused while the world setting vfs.allow_recursive_remove is off.
    VfsStatus remove_tree(std::string_view path, WriteOrigin origin = WriteOrigin::Local);
    VfsStatus remove_tree_local(std::string_view path) {
        return remove_tree(path, WriteOrigin::Local);
    }
    // A file or a whole folder with its side files; the moved assets keep their GUIDs and the
    // literals that named them are rewritten. Quiet: no AssetSourceWritten for the destination.
    VfsStatus move_path(std::string_view from, std::string_view to,
                        WriteOrigin origin = WriteOrigin::Local, bool quiet = false);
    VfsStatus move_file(const std::string& from, const std::string& to, WriteOrigin origin);
    void move_side_files(const std::string& from, const std::string& to, WriteOrigin origin);
    // Every file below the folder across all layers (side files aside), in byte order; refused
    // beyond 50,000 walk entries.
    VfsResult<std::set<std::string>> collect_tree_files(const std::string& folder);
    VfsStatus copy_path(std::string_view from, std::string_view to);

    // ---- Building blocks of removal and move ----
    // Answers false rather than wait when the sync holds the view.
    bool manifest_view_has_path(const std::string& path) const;
    void remove_meta_sidecar(const std::string& path, WriteOrigin origin);
    void remove_refs_sidecar(const std::string& path, WriteOrigin origin);
    // Hides the path from the manifest-backed layers until the sync reflects the deletion.
    void record_local_deletion(const std::string& path);
    void forget_unsynced_writes(const std::string& path);
    void send_sync_delete(const std::string& path);
    bool take_entity_move_marker(const std::string& entity_id);
    // Marks an entity as moved by an entity-path copy; its next removal queues nothing.
    void mark_entity_moved(const std::string& entity_id);
    // True when the folder holds nothing but managed side files and a ".metadata" file.
    bool asset_folder_is_empty(const std::string& folder);

    // ---- Registry lookups ----
    // Require keys of the registered assets of a type (or type group) and scope ("world",
    // "engine", "libraries/<name>"; "all" or none for every scope), sorted; cached until the
    // change counters move.
    std::vector<std::string> list_assets(const std::optional<std::string>& type,
                                         const std::optional<std::string>& scope);
    // Ordered by origin, then by name.
    std::vector<PackageRecord> list_packages() const;
    // A require key, module id or VFS path to the registered asset's path, of the type when given.
    std::optional<std::string> resolve_registered_asset_path(
        const std::string& name, const std::optional<std::string>& required_type) const;
    bool is_known_source(std::string_view path) const;
    std::uint64_t module_index_version() const;
    // The engine's play-to-edit switch: listings computed during play are stale.
    void note_play_exit();
    // Puts a file of the built-in library into the in-memory layer as the library's own: no
    // change event, no local-write record, nothing to sync. With an identity, the asset index
    // records it and the file gets its .meta side file.
    void materialize_builtin_file(std::string_view path, Bytes bytes,
                                  const std::optional<MetaIdentity>& identity);

    // ---- Sync status and conflicts ----
    // The content sync's subscription (its first-content-sync flag) and progress counter.
    void set_sync_subscription(std::shared_ptr<std::atomic<bool>> content_synced);
    void set_sync_progress(std::shared_ptr<std::atomic<std::uint64_t>> applied);
    std::string sync_status_json();
    VfsResult<Bytes> conflict_record_json(std::string_view name);
    VfsResult<Bytes> conflict_local_bytes(const PendingRecord& record);
    std::optional<PendingRecord> pending_record_for_path(const std::string& path) const;

    // ---- Prefetch ----
    // Runs prefetch_for_resolve for the path on the calling (worker) thread, then records the
    // path as prefetched and wakes every waiter. A prefetch of a path already under way returns
    // at once.
    void prefetch_path(const std::string& path);
    bool is_prefetched(const std::string& path) const;
    // Waits until the path has been prefetched or the timeout passes; true when it has.
    bool wait_prefetched(const std::string& path, std::chrono::milliseconds timeout);

    // ---- Remote content ----
    // True when the entry was skipped (tombstone or newer local write).
    VfsResult<bool> apply_remote_asset(std::string_view path, const std::optional<Bytes>& bytes,
                                       const MetaIdentity& identity, RemoteApplySource source);
    bool should_apply_remote(const std::string& path, const std::string& incoming,
                             RemoteApplySource source);
    void notify_write_settled(const std::string& path);
    void clear_local_writes();
    void drop_acked_local_writes();
    // The outgoing sync marks a path's record acknowledged when its upload matched.
    void acknowledge_local_write(const std::string& path, const std::string& checksum);
    std::optional<LocalWriteRecord> local_write(const std::string& path) const;
    std::map<std::string, LocalWriteRecord> local_writes_snapshot() const;
    // The assets whose manifest content has landed here, by GUID. A change of an asset's
    // bytes in the manifest drops its marker until the new content lands.
    void forget_asset_marker(const std::string& guid);
    bool has_asset_marker(const std::string& guid) const;

    // ---- Registrations ----
    // Queues RegisterComponentType and records the component (with its folder's README.md when
    // the path is the init file of a ".component" folder).
    void register_component(const std::string& name, const std::string& source,
                            const std::string& path);
    std::vector<ComponentRegistration> registered_components() const;
    void upsert_toolbox_tool(ToolboxToolEntry entry);
    std::optional<ToolboxToolEntry> toolbox_tool(const std::string& id) const;
    // Text from the writable layer, else from the generated views; never waits for content.
    std::optional<std::string> read_local_text(const std::string& path);

    // ---- Side-effect gate and typed-asset seeding ----
    void raise_side_effect_gate();
    void release_side_effect_gate();
    // After the manifest view applied the row of `path`; entries are the view's rows by path.
    void note_part_seeded(const std::string& path, const std::map<std::string, ViewEntry>& entries);
    // At the content-synced barrier, before the gate is released.
    void seed_complete_bulk_pass(const std::map<std::string, ViewEntry>& entries);
    void complete_typed_asset_folder(const std::string& folder, std::uint64_t part_count);
    bool is_folder_seeded(const std::string& folder) const;
    // Takes the assets whose last touch lies at least 200 ms before `now` and queues one
    // AssetContentChanged for each; returns their guids.
    std::vector<std::string> settled_touch_guids(std::chrono::steady_clock::time_point now);

    // ---- Reference tables ----
    void rebuild_refs(const std::string& path, const Bytes& content, WriteOrigin origin);
    // Rescans the sources whose references were waiting on a target, once per change of the
    // asset index: a source whose table changed gets its new .refs and is announced as written
    // again. Returns those sources; a source whose file is gone stops waiting.
    std::vector<std::string> reconcile_waiting_refs();
    // Records a source that names a moved or renamed asset; the next quiet frame rewrites it.
    void record_moved_reference(const std::string& source_path);
    // Takes every recorded source and rewrites the ones whose reference literals still name a
    // moved asset by an old name. Returns the sources written; the others are not retried
    // unless recorded again.
    std::vector<std::string> reconcile_moved_refs();
    std::string asset_folder_checksum(const std::string& folder);

    // ---- Queues the frame drains ----
    void emit_event(VfsChangeEvent event);
    std::vector<VfsChangeEvent> drain_events();
    void queue_mutation(VfsMutation mutation);
    std::vector<VfsMutation> drain_mutations();
    // The oldest `limit` queued mutations, in order; the rest stay queued for later.
    std::vector<VfsMutation> drain_mutations(std::size_t limit);
    std::size_t queued_mutation_count() const;
    // Mutations the world has applied so far.
    std::atomic<std::uint64_t> applied_mutation_count{0};
    void queue_entity_mutation(EntityMutation mutation);
    std::vector<EntityMutation> drain_entity_mutations();
    std::uint64_t mutation_counter() const { return mutation_counter_.load(); }

    // ---- Local reads, the live session's handles and index shortcuts ----
    // The writable layer, else the generated views; never fetches remote bytes.
    VfsResult<Bytes> read_local(std::string_view path);
    // Installs the live session's manifest view and blob store; handles taken earlier stay valid.
    void attach_sync_handles(ManifestViewHandle view, std::shared_ptr<BlobStore> store);
    std::shared_ptr<BlobStore> blob_store_handle() const { return blob_store(); }
    void clear_pending_write(const std::string& path);
    VfsStatus move_with_origin(std::string_view from, std::string_view to, WriteOrigin origin);
    VfsStatus move(std::string_view from, std::string_view to);
    // The current path of the asset the index holds at `path`.
    std::optional<std::string> indexed_path(const std::string& path) const;
    // The guid at the path when the asset type of its record's path is exactly `type_name`.
    std::optional<std::string> guid_if_type(const std::string& path,
                                            std::string_view type_name) const;
    std::optional<std::string> package_key_for_path(const std::string& path) const;
    // The file holding the source of a typed folder module (its category's first present
    // primary file), or the path itself when it is a readable file; none without a category.
    std::optional<std::string> locate_module_source(std::string_view path);
    // Answers every script waiting for the outgoing sync with "ERR:" + reason, oldest first.
    std::vector<std::pair<std::string, std::string>> fail_outgoing_sync_waiters(
        const std::string& reason);

    // ---- Recorded references and reference messages ----
    // The guid recorded in the source's .refs for the literal written in the form `via`.
    std::optional<std::string> recorded_dependency_guid(const std::string& source_path,
                                                        std::string_view literal,
                                                        std::string_view via);
    // Why a package-relative name ("~name...", "<scope>::~name...") is ambiguous, when it is.
    std::optional<std::string> ambiguity_message(std::string_view name) const;

    // ---- Asset type names, hollow typed folders, direct seeding, library side files ----
    // Every type name of the classification and of the indexed assets, sorted, cached on the
    // change counters.
    std::vector<std::string> asset_type_names();
    // A typed folder whose entry files and content are gone: only side files and ".metadata".
    bool is_hollow_typed_folder(const std::string& folder);
    // Puts a file (and with an identity its .meta and index record) into the writable layer
    // without the write pipeline: no pending write, no event, no side effects.
    void seed_file_direct(std::string_view path, Bytes bytes,
                          const std::optional<MetaIdentity>& identity);
    // Gives every library path of the list its identity: found in a .meta, else minted and
    // stored. Returns the side files generated or written back.
    std::size_t generate_library_sidecars(const std::vector<std::string>& paths);
    void register_meta_text(const std::string& meta_path, std::string text);
    std::optional<std::string> registered_meta_text(const std::string& meta_path) const;

    // ---- Slots and hooks installed by other parts of the engine ----
    void set_manifest_view(ManifestViewHandle view);
    ManifestViewHandle manifest_view_handle() const;
    void set_blob_store(std::shared_ptr<BlobStore> store);
    std::shared_ptr<BlobStore> blob_store() const;
    void set_sync_outbox(std::function<bool(OutgoingSyncMessage)> sender);
    void set_library_dir_lister(LibraryDirLister lister);
    void set_entity_locator(EntityLocator locator);
    // The entity a layer's entity segments name: through the installed locator, which honours
    // the layer, else by the names alone in the layer snapshot.
    std::optional<EntityRef> locate_layer_entity(std::string_view layer,
                                                 const std::vector<std::string>& segments);
    void set_write_observer(std::function<void(const std::string&, const std::string&)> observer);
    VirtualResolver& resolver() { return *resolver_; }
    RenderSurfaceState& render_surfaces() { return *render_surfaces_; }
    std::set<std::string> projected_paths() const;
    fs::MemFs& memfs() { return memfs_; }
    // The first-write bases of the paths written locally since the engine started.
    ProvenanceStore& provenance() { return provenance_; }

    // ---- State lookups ----
    template <class F>
    auto with_index(F&& f) const {
        std::shared_lock guard(state_lock_);
        return f(index_);
    }
    template <class F>
    auto with_index_mut(F&& f) {
        std::unique_lock guard(state_lock_);
        ++state_changes_;
        return f(index_);
    }
    // (VFS change counter, state change counter): the first moves with every change event, the
    // second with every change of the asset index. Caches of lookups key their validity on them.
    std::pair<std::uint64_t, std::uint64_t> change_counters() const {
        return {changes_.load(), state_changes_.load()};
    }
    std::uint64_t state_change_counter() const { return state_changes_.load(); }
    std::optional<std::string> cache_only_digest(const std::string& path) const;
    bool matches_prefix_set(std::string_view path) const;
    void add_removed_prefix(const std::string& path);
    void clear_removed_prefixes(const std::string& path);
    bool is_play_shadowed(const std::string& path) const;
    std::optional<std::optional<Bytes>> play_shadow_original(const std::string& path) const;
    // The shadowed /source paths in path order; forgetting drops only the tracking (and the
    // captured pre-play copy), never the bytes.
    std::vector<std::string> play_shadow_paths() const;
    bool forget_play_shadow(const std::string& path);
    void clear_play_shadows();
    WorldSettings settings() const;
    // One setting read under the settings lock, without copying the map.
    std::optional<std::string> setting(std::string_view key) const;
    // Replaces the whole settings record (the world seeds its defaults this way).
    void replace_settings(WorldSettings settings);
    std::optional<std::string> manifest_checksum_for_path(const std::string& path) const;
    std::shared_ptr<LockedPathSet> unavailable_paths() const { return unavailable_paths_; }
    std::set<std::string> unresolved_ref_paths() const;
    std::vector<std::string> dependents_of(const std::string& guid) const;

    // ---- Flags set by other parts of the engine ----
    std::atomic<bool> play_write_lock{false};
    std::atomic<bool> authoring_session{true};
    std::atomic<bool> read_only_workspace{false};
    std::atomic<bool> world_unbound{false};
    std::atomic<bool> session_lost{false};
    std::atomic<bool> side_effect_gate_raised{false};
    std::atomic<bool> write_observer_suppressed{false};
    // Library content landing without AssetSourceWritten for each path.
    std::atomic<bool> library_events_suppressed{false};

  private:
    friend class SceneFileSystem;

    VfsResult<Bytes> read_layers(const std::string& p, bool blocking, bool with_summary);
    std::optional<VfsResult<Bytes>> read_sync_view(std::string_view remainder);
    std::optional<VfsResult<Bytes>> read_library_file(const std::string& p);
    std::optional<std::string> read_dev_library_meta(const std::string& meta_path);
    bool library_dir_has(std::string_view rest);
    std::optional<std::vector<std::string>> library_dir_listing(std::string_view rest);
    void write_side_effects(const std::string& p, const VfsRoute& route, const std::string& text,
                            bool remote, bool quiet);
    void run_animation_command(const std::string& entity_id, const std::string& text);
    void write_identity_side_files(const std::string& p, const Bytes& content,
                                   const WriteOptions& options);
    void refresh_asset_root_refs(const std::string& folder, WriteOrigin origin);
    void update_dependents(const std::string& path, const std::vector<Dep>& deps);
    void mark_unresolved_refs(const std::string& path, std::size_t count);
    void builtin_side_file_write_back(const std::string& path, const std::string& text,
                                      WriteOrigin origin);
    void send_sync(OutgoingSyncMessage message);
    void forget_provenance(const std::string& path);
    void transfer_provenance(const std::string& from, const std::string& to);
    void index_moved_meta(const std::string& from, const std::string& to);
    void unregister_modules(const std::vector<std::string>& paths);
    void rewrite_dependents_of_move(const std::string& destination);
    // A model file of the world's own files (not the library) that `path` lies below; its parts
    // are decomposed into files below it on first access. False when there is none or it gives
    // nothing yet (the next access tries again).
    bool ensure_world_model_parts(const std::string& path);
    // Drops the decomposed parts of every world model at or below `path`, when its file is
    // rewritten, moved or removed.
    void forget_world_model_parts(const std::string& path);
    VfsStatus copy_file(const std::string& from, const std::string& to);

    fs::MemFs memfs_;
    std::shared_ptr<VirtualResolver> resolver_;
    std::shared_ptr<RenderSurfaceState> render_surfaces_ = std::make_shared<RenderSurfaceState>();
    mutable std::mutex projected_lock_;
    std::set<std::string> projected_paths_;

    mutable std::shared_mutex state_lock_;
    AssetIndex index_;

    mutable std::mutex settings_lock_;
    WorldSettings settings_;
    mutable std::mutex manifest_slot_lock_;
    ManifestViewHandle manifest_view_;
    mutable std::mutex subscription_lock_;
    std::shared_ptr<std::atomic<bool>> subscription_;
    mutable std::mutex progress_lock_;
    std::shared_ptr<std::atomic<std::uint64_t>> progress_;
    mutable std::mutex blob_slot_lock_;
    std::shared_ptr<BlobStore> blob_store_;
    mutable std::mutex outbox_lock_;
    std::function<bool(OutgoingSyncMessage)> sync_outbox_;
    mutable std::mutex lister_lock_;
    LibraryDirLister library_dir_lister_;
    mutable std::mutex locator_lock_;
    EntityLocator entity_locator_;
    mutable std::mutex observer_lock_;
    std::function<void(const std::string&, const std::string&)> write_observer_;

    mutable std::mutex cache_only_lock_;
    std::map<std::string, std::string> cache_only_paths_;
    mutable std::mutex local_writes_lock_;
    std::map<std::string, LocalWriteRecord> local_writes_;
    mutable std::mutex asset_markers_lock_;
    std::set<std::string> asset_markers_;
    mutable std::mutex removed_lock_;
    std::vector<std::string> removed_prefixes_;
    mutable std::mutex shadow_paths_lock_;
    std::set<std::string> play_shadow_paths_;
    mutable std::mutex shadow_originals_lock_;
    std::map<std::string, std::optional<Bytes>> play_shadow_originals_;
    ProvenanceStore provenance_;
    mutable std::mutex dependents_lock_;
    std::map<std::string, std::vector<DependentRecord>> dependents_;
    mutable std::mutex unresolved_lock_;
    std::set<std::string> unresolved_ref_paths_;
    mutable std::mutex dev_library_lock_;
    std::string dev_library_dir_ = "src/lua/lib";
    mutable std::mutex registry_lock_;
    std::vector<ComponentRegistration> components_;
    mutable std::shared_mutex tools_lock_;
    std::map<std::string, ToolboxToolEntry> toolbox_tools_;
    mutable std::mutex seeded_parts_lock_;
    std::map<std::string, std::set<std::string>> seeded_parts_;
    mutable std::mutex completed_folders_lock_;
    std::map<std::string, std::uint64_t> completed_folders_;
    mutable std::mutex touch_lock_;
    std::map<std::string, std::chrono::steady_clock::time_point> asset_touch_times_;
    mutable std::mutex copied_lock_;
    std::map<std::string, std::chrono::steady_clock::time_point> copied_entities_;
    std::shared_ptr<LockedPathSet> unavailable_paths_ = std::make_shared<LockedPathSet>();
    mutable std::mutex prefetched_lock_;
    std::set<std::string> prefetched_;
    std::condition_variable prefetch_signal_;
    mutable std::mutex prefetching_lock_;
    std::set<std::string> prefetching_;

    mutable std::mutex events_lock_;
    std::vector<VfsChangeEvent> events_;
    std::atomic<bool> events_dirty_{false};
    mutable std::mutex mutations_lock_;
    std::vector<VfsMutation> mutations_;
    std::atomic<std::uint64_t> mutation_counter_{0};
    std::atomic<std::uint64_t> changes_{0};
    std::atomic<std::uint64_t> state_changes_{0};
    // The asset-index state the waiting references were last rescanned against.
    std::atomic<std::uint64_t> reconciled_state_{0};
    mutable std::mutex moved_refs_lock_;
    std::set<std::string> moved_refs_;
    mutable std::mutex world_models_lock_;
    std::set<std::string> decomposed_world_models_;
    mutable std::mutex entity_mutations_lock_;
    std::vector<EntityMutation> entity_mutations_;
    mutable std::mutex type_names_lock_;
    std::optional<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::string>>>
        type_names_cache_;
    mutable std::mutex registered_meta_lock_;
    std::map<std::string, std::string> registered_meta_texts_;
    struct AssetListKey {
        std::optional<std::string> type, scope;
        auto operator<=>(const AssetListKey&) const = default;
    };
    struct AssetListEntry {
        std::pair<std::uint64_t, std::uint64_t> counters;
        std::vector<std::string> keys;
    };
    mutable std::mutex asset_list_lock_;
    std::map<AssetListKey, AssetListEntry> asset_list_cache_;
    mutable std::mutex module_index_lock_;
    std::map<std::string, ModuleRecord> module_index_;
};

// One of the VFS's shared path sets (fetch bookkeeping), each behind its own lock.
using SharedPathSet = LockedPathSet;

// Serialises the mounting of the built-in library with file-system operations over the VFS.
std::unique_lock<std::mutex> vfs_mount_lock();

// Process-wide signals and lists of the write side.
std::vector<std::pair<std::string, std::string>> take_remote_changes();
void record_remote_change(const std::string& path, const std::string& kind);
// Blocks until the next write event or the timeout; true when woken by a write.
bool wait_for_write_event(std::chrono::milliseconds timeout);
void notify_write_event();
std::string new_guid();

// The entity (and component) a path below /vorn/runtime/layers names.
struct LayerEntityTarget {
    std::string entity_id;
    std::optional<std::string> component;
    bool operator==(const LayerEntityTarget&) const = default;
};
// None for paths that name no live entity, and for a folder of components.
std::optional<LayerEntityTarget> resolve_layer_entity_path(SceneVfs& vfs, const std::string& path);
// The deepest segment of the path that ends with an asset category's suffix: (folder, suffix).
std::optional<std::pair<std::string, std::string>> enclosing_typed_asset_folder(
    std::string_view path);
// "world", "engine" (a compiled-in asset in a category folder) or "libraries/<name>".
std::string asset_scope_for_path(std::string_view path, const std::vector<std::string>& excluded);

}  // namespace vorn::vfs
