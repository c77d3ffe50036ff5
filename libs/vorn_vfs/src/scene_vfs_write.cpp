// The write pipeline: every change of a file's bytes passes through write_entry.

#include <algorithm>

#include "json_reader.hpp"
#include "text_util.hpp"
#include "vfs_log.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_types.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/projection.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"
#include "vorn_vfs/source_refs.hpp"
#include "vorn_vfs/structure_rules.hpp"

namespace vorn::vfs {

using detail::LogLevel;
using detail::vfs_log;
using fs::ends_with;
using fs::starts_with;

namespace {

// Write allow-list for write_entry. A route kind that is not named here falls to the default and
// is refused as read-only, so a newly added kind stays unwritable until it gets its own case.
bool is_writable_route(VfsRouteKind kind) {
    switch (kind) {
        case VfsRouteKind::SourceFile:
        case VfsRouteKind::SourceLib:
        case VfsRouteKind::RuntimeLayers:
        case VfsRouteKind::RuntimeLighting:
        case VfsRouteKind::RuntimeSky:
        case VfsRouteKind::RuntimeRenderSurfaces:
        case VfsRouteKind::RuntimeGeneratedMeshes:
        case VfsRouteKind::RuntimeGeneratedMaterials:
        case VfsRouteKind::RuntimeGeneratedFeatures:
        case VfsRouteKind::RuntimeAssets:
        case VfsRouteKind::RuntimeLogs:
        case VfsRouteKind::RuntimeRecordings:
            return true;
        default:
            return false;
    }
}

// Decides whether a local write may place a file directly under the libs folder, where write_entry
// accepts nothing else. The bytes must be valid UTF-8, strict JSON with an object at the top,
// carry the exact schema string, and have both identifying fields filled in.
bool is_world_import_descriptor(const Bytes& content) {
    if (!fs::is_valid_utf8(content)) return false;
    auto doc = detail::parse_json_strict(fs::to_string(content));
    if (!doc || !doc->is_object()) return false;
    // True only for a key that is present, holds a string and is not empty. A null, a number or ""
    // for resolved_commit therefore rejects the whole descriptor.
    auto text = [&](const char* key) {
        auto it = doc->find(key);
        return it != doc->end() && it->is_string() && !it->get_ref<const std::string&>().empty();
    };
    auto schema = doc->find("$schema");
    return schema != doc->end() && schema->is_string() && *schema == "vorn/world-import/v1" &&
           text("world_guid") && text("resolved_commit");
}

// Starts with a closing quote because write_entry puts an opening quote and the path in front of
// it.
const char* kSidecarRefusal =
    "' is an engine-managed sidecar and is not written directly — the engine creates and updates "
    ".meta / .refs "
    "sidecars automatically when you write the asset they belong to. Write the primary asset file "
    "(the path "
    "without the .meta / .refs suffix) instead, and its sidecar is maintained for you.";

// A source's stored .refs bytes and the table they parse to (none when absent or unreadable).
std::pair<std::optional<Bytes>, std::optional<RefsFile>> stored_refs(fs::MemFs& memfs,
                                                                     const std::string& refs_path) {
    // The raw bytes are returned even when they do not parse. Callers need them to tell "no
    // sidecar yet" from "a sidecar whose text differs", while the parsed table is only handed to
    // the scanner as the earlier result.
    std::optional<Bytes> existing;
    if (auto bytes = memfs.read(refs_path)) existing = std::move(*bytes);
    std::optional<RefsFile> previous;
    if (existing && fs::is_valid_utf8(*existing))
        previous = RefsFile::from_json(fs::to_string(*existing));
    return {std::move(existing), std::move(previous)};
}

// Stores a new .refs text and announces it as written.
void store_refs(SceneVfs& vfs, const std::string& refs_path, const std::string& text) {
    // The text is stored before the event goes out, so a listener that reads the path back finds
    // the new table.
    vfs.memfs().write(refs_path, fs::to_bytes(text));
    vfs.emit_event({VfsChangeEvent::Kind::Written,
                    WriteOrigin::Local,
                    false,
                    refs_path,
                    {},
                    fs::to_bytes(text)});
}

}  // namespace

VfsStatus SceneVfs::write(std::string_view path, const Bytes& content) {
    return write_entry(path, content, {});
}

VfsStatus SceneVfs::write_quiet(std::string_view path, const Bytes& content) {
    WriteOptions options;
    options.quiet = true;
    return write_entry(path, content, options);
}

// Remote origin changes much of write_entry: the binding checks, the sidecar refusal, the library
// folder rule and the outgoing sync apply to local writes only.
VfsStatus SceneVfs::write_with_origin(std::string_view path, const Bytes& content,
                                      WriteOrigin origin) {
    WriteOptions options;
    options.origin = origin;
    return write_entry(path, content, options);
}

// Gives the refusal for paths that may not change during play. It succeeds when the lock flag is
// down or when the world setting turns the lock off. write_entry does not call this; it reads the
// flag itself and diverts authored source to the play shadow instead of refusing.
VfsStatus SceneVfs::check_play_write_lock(std::string_view path) {
    if (!play_write_lock) return {};
    std::optional<bool> setting;
    {
        std::lock_guard guard(settings_lock_);
        setting = settings_.get_bool("play.write_lock");
    }
    // Only an explicit false unlocks. A missing setting leaves the optional empty, which does not
    // compare equal to false, so the lock holds by default.
    if (setting == false) return {};
    return VfsError::other(
        "'" + std::string(path) +
        "' is locked while play is running. Authored `/source` content stays writable meanwhile — "
        "those edits land on the play shadow. In an editor session, unlock this path with "
        "`engine.mode = \"edit\"` or `engine.paused = true`. In the runtime profile both are "
        "refused, so writes stay locked — a shipped runtime never authors source.");
}

// Works in two halves: first every check that can refuse, then the changes, so a refused write
// leaves no trace in the shadow maps, provenance or storage. The content is taken by value because
// reference projection may replace it, and every later step (hash, events, sync, side files) must
// see the projected bytes.
VfsStatus SceneVfs::write_entry(std::string_view path, Bytes content, const WriteOptions& options) {
    const bool local = options.origin == WriteOrigin::Local;
    const std::string p = normalize_vfs_path(path);
    const VfsRoute route = VfsRoute::parse(p);
    if (!is_writable_route(route.kind)) return VfsError::other("path is read-only: " + p);

    bool shadowed = false;
    // Covers project source and library source. Runtime routes are not authored, so they skip the
    // binding checks and the final write event.
    const bool authored =
        route.kind == VfsRouteKind::SourceFile || route.kind == VfsRouteKind::SourceLib;
    if (local && authored && !is_tmp_path(p)) {
        // The flag is loaded once, so the read-only check and the shadow bookkeeping further down
        // act on the same answer even if play starts or stops during the call. A shadowed write
        // skips the read-only refusal just below.
        shadowed = play_write_lock.load();
        if (!shadowed && options.require_binding && read_only_workspace) {
            return VfsError::other(
                "workspace is read-only (a frozen, passthrough world version) — this write would "
                "be accepted locally but "
                "can never persist or commit, so it is refused. Bind the live world version "
                "(world.swap to the 'latest' "
                "version) to edit source.");
        }
        if (options.require_binding && world_unbound) {
            return VfsError::other(
                "no world is bound yet — this engine was started against a world that has not "
                "answered, so a /source "
                "write would be accepted locally, read back correctly, and be gone when the engine "
                "stops. Refused to "
                "avoid silent data loss; retry once the world binds (world.guid() returns a guid "
                "instead of nil).");
        }
        // Unlike the two checks above, this one does not depend on require_binding, so a caller
        // that opts out of binding is still refused while the session is lost.
        if (session_lost) {
            return VfsError::other(
                "the live world session is lost (reconnecting) — this /source write would be "
                "accepted locally but can "
                "never reach the backend of a dropped session, so it would report success and then "
                "vanish on the next "
                "boot. Refused to avoid silent data loss; retry once the session re-establishes "
                "(the RECONNECTING banner "
                "clears).");
        }
    }
    // Remote writes may carry .meta and .refs files directly; the .refs branch near the end of
    // this method relies on that.
    if (local && is_managed_sidecar_path(p)) return VfsError::other("'" + p + kSidecarRefusal);
    // Uses the .refs table saved by the last analysis, so it has to run before rebuild_refs
    // replaces that table. With no stored table, an unreadable one, or no projection result, the
    // content goes on unchanged. reconcile_moved_refs switches this step off because its text is
    // already edited.
    if (local && options.rewrite_refs && fs::is_valid_utf8(content)) {
        // Literals of the new text that name a module by an old path are kept pointing at the
        // module the file was last analysed against.
        if (auto refs_bytes = memfs_.read(refs_sidecar_path(p));
            refs_bytes && fs::is_valid_utf8(*refs_bytes)) {
            if (auto refs = RefsFile::from_json(fs::to_string(*refs_bytes))) {
                // index_ is used directly here instead of through with_index, so the shared lock
                // must be held for the whole projection.
                std::shared_lock guard(state_lock_);
                if (auto projected =
                        project_source_text(index_, p, fs::to_string(content), *refs, nullptr)) {
                    content = fs::to_bytes(*projected);
                }
            }
        }
    }
    if (starts_with(p, kSourcePrefix)) {
        // Takes the last path segment, for example "Door.assetType" from
        // "/vorn/source/Door.assetType". Both conditions are needed: the name must carry a
        // category suffix and the path must already be a folder, so a plain file with such a name
        // is not refused here.
        const std::string_view last = std::string_view(p).substr(p.rfind('/') + 1);
        if (asset_category_for_path(last) && is_dir(p)) {
            return VfsError::other("cannot write to category folder path " + p +
                                   " — summary is derived; write inner files (init.luau, "
                                   "entity_template, etc.) instead");
        }
    }
    // The remainder is the path below the libs folder. "foo.json" has no slash, so its content
    // must be an import descriptor. "@ui/init.luau" gives the segment "@ui", which passes only if
    // that library folder exists. "notes/a.luau" fails for lack of the "@", and "@builtin" passes
    // without an existence check.
    if (local && route.kind == VfsRouteKind::SourceLib && !route.remainder.empty()) {
        const std::string_view r = route.remainder;
        bool allowed;
        if (r.find('/') == std::string_view::npos) {
            allowed = is_world_import_descriptor(content);
        } else {
            const std::string_view s = r.substr(0, r.find('/'));
            allowed = s == "@builtin" ||
                      (starts_with(s, "@") && exists(std::string(kLibsPrefix) + std::string(s)));
        }
        if (!allowed) {
            return VfsError::other("cannot write `" + p +
                                   "` into /source/libs/: that folder holds Pondrake library "
                                   "dependencies. A top-level entry must be an "
                                   "`@<name>` library installed with world.installLibrary; content "
                                   "one level down is editable only for an "
                                   "already-installed library. Author your own modules, "
                                   "components, and scenes under /source/ instead; "
                                   "cross-file require() between them publishes normally.");
        }
    }
    // Last of the refusals; it hands the failed status back unchanged.
    if (local) {
        if (auto checked = check_asset_folder(p, false); !checked) return checked;
    }

    // ---- Nothing below refuses: the write succeeds from here on. ----
    if (shadowed) {
        // Keeps what the path held before play so that the edit can be reverted. Only the first
        // capture counts: on later writes the path already holds shadowed bytes, and overwriting
        // the entry would lose the original.
        if (authoring_session) {
            std::lock_guard guard(shadow_originals_lock_);
            if (play_shadow_originals_.count(p) == 0) {
                auto before = read_layers(p, false, false);
                if (before) {
                    play_shadow_originals_[p] = std::move(*before);
                } else if (before.error().kind == fs::FsErrorKind::NotFound) {
                    // An empty optional records that the file did not exist before play, which
                    // differs from having no entry at all, where nothing is known about the
                    // earlier state.
                    play_shadow_originals_[p] = std::nullopt;
                } else {
                    vfs_log(LogLevel::Warn,
                            "[VFS] play-shadow: could not capture pre-play bytes for " + p + ": " +
                                before.error().message + " — revert unavailable for this path");
                }
            }
        }
        // insert reports true only when the path was not yet in the set, so repeated saves of one
        // file during play log the warning once. The path is recorded even outside an authoring
        // session, where no original is captured.
        bool first;
        {
            std::lock_guard guard(shadow_paths_lock_);
            first = play_shadow_paths_.insert(p).second;
        }
        if (first) {
            vfs_log(LogLevel::Warn, "[VFS] play-shadow: writing '" + p +
                                        "' while play is running — the edit is live now but lands "
                                        "on the play shadow, not disk source, "
                                        "and is discarded on a guarded play-exit unless accepted. "
                                        "Review with sceneAuthoring.changes and "
                                        "keep it with sceneAuthoring.acceptChanges.");
        }
    }
    clear_removed_prefixes(p);
    {
        // A path that has just been written is available again. Writing a sidecar also clears its
        // asset: "door.luau.meta" loses its last 5 characters and clears "door.luau".
        std::lock_guard guard(unavailable_paths_->lock);
        unavailable_paths_->paths.erase(p);
        if (ends_with(p, ".meta")) unavailable_paths_->paths.erase(p.substr(0, p.size() - 5));
    }
    vfs_log(LogLevel::Debug,
            "[VFS] write " + p + " (" + std::to_string(content.size()) + " bytes)");
    // A lossy text copy for the consumers that need a string, namely settings, side effects and
    // package data. Invalid UTF-8 is altered only in this copy; the stored and hashed bytes stay
    // exact.
    const std::string text = fs::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    // Settings are parsed again in the same call, so the next check_play_write_lock already sees a
    // changed play.write_lock.
    if (is_world_settings_path(p)) {
        std::lock_guard guard(settings_lock_);
        settings_ = WorldSettings::parse(text);
    }
    // This is the only step in the method that looks at the quiet option; a quiet write is
    // otherwise checked, stored and synced like any other.
    write_side_effects(p, route, text, !local, options.quiet);
    // The base is the state before the first write only.
    if (!provenance_.has(p)) {
        // Only library paths ask the resolver for a base text. Any other path is recorded as
        // absent on its first write, and the has() test keeps later writes from replacing that
        // base.
        std::optional<Bytes> served;
        if (route.kind == VfsRouteKind::SourceLib)
            if (auto library = resolver_->read(p)) served = std::move(*library);
        if (served) {
            provenance_.record(p, provenance_label(p),
                               fs::utf8_lossy(std::string_view(
                                   reinterpret_cast<const char*>(served->data()), served->size())));
        } else {
            provenance_.record_absent(p);
        }
    }
    emit_event({VfsChangeEvent::Kind::Written, options.origin, false, p, {}, content});

    // Store the bytes before anyone is told about them.
    const bool binary = !is_text_content(content);
    // Binary project source goes to the blob store, with only its digest kept per path; text,
    // sidecars, settings and built-in files stay in MemFs. The flag remains false when there is no
    // blob store or the put fails, and the MemFs branch below then takes the bytes.
    bool stored = false;
    if (starts_with(p, kSourcePrefix) && !starts_with(p, kBuiltinPrefix) &&
        !is_managed_sidecar_path(p) && !is_world_settings_path(p) && binary) {
        if (auto store = blob_store()) {
            auto digest = store->put_cache_only(content);
            if (digest) {
                {
                    // The digest entry is made before the MemFs copy is removed, so the path is
                    // never without a holder for its content.
                    std::lock_guard guard(cache_only_lock_);
                    cache_only_paths_[p] = *digest;
                }
                (void)memfs_.remove(p);
                vfs_log(LogLevel::Debug, "[VFS] cache-only write " + p + " (" +
                                             std::to_string(content.size()) + " bytes, sha " +
                                             *digest + ")");
                stored = true;
            } else {
                vfs_log(LogLevel::Warn, "[VFS] cache-only put_blocking failed for " + p + ": " +
                                            digest.error() + "; falling back to MemFs");
            }
        }
    }
    // Dropping the digest entry matters when a path changes from binary to text: a leftover entry
    // would still point at the old blob beside the new MemFs bytes.
    if (!stored) {
        memfs_.write(p, content);
        std::lock_guard guard(cache_only_lock_);
        cache_only_paths_.erase(p);
    }
    if (is_model_file_name(p)) forget_world_model_parts(p);

    // Remote writes are left out so that a change received from the backend is not sent back to
    // it. Built-in files, sidecars, temporary paths and read-only workspaces do not sync either.
    if (local && starts_with(p, kSourcePrefix) && !starts_with(p, kBuiltinPrefix) &&
        !is_managed_sidecar_path(p) && !is_tmp_path(p) && !read_only_workspace) {
        const std::string digest = persistence::sha256_hex(content).str();
        {
            // The digest is recorded before the sync message is sent, so the record already exists
            // when anything reacts to that message.
            std::lock_guard guard(local_writes_lock_);
            local_writes_[p] = LocalWriteRecord{digest, false};
        }
        // Stays empty for binary content, so such a message identifies the bytes by digest alone.
        std::optional<Bytes> body;
        if (!binary) body = content;
        send_sync(SyncWrite{p, digest, manifest_checksum_for_path(p), std::move(body)});
    }
    // Only the built-in library's own files go back to the source tree in development mode.
    if (local && route.kind == VfsRouteKind::SourceLib &&
        starts_with(route.remainder, "@builtin/") && !is_play_shadowed(p) && !read_only_workspace) {
        // The remainder, such as "@builtin/ui/init.luau", becomes a path relative to the library
        // root on disk, so it must pass the relative-path check before it is queued. A failure
        // only logs; the write itself still succeeds.
        if (is_safe_library_relative(route.remainder)) {
            queue_mutation({VfsMutation::Kind::DevWriteBack,
                            false,
                            std::string(route.remainder),
                            {},
                            content});
        } else {
            vfs_log(LogLevel::Warn,
                    "[VFS] development write-back refused for unsafe library path " + p);
        }
    }

    // Must follow the store, because the folder checksums computed inside are built from the files
    // MemFs holds at that moment.
    write_identity_side_files(p, content, options);

    // For a remote asset rebuild_refs returns at once, so the reverse links and the unresolved set
    // are taken from the .refs table that arrives. The asset path is the sidecar path without its
    // last 5 characters.
    if (!local && ends_with(p, ".refs")) {
        const std::string asset = p.substr(0, p.size() - 5);
        if (fs::is_valid_utf8(content)) {
            if (auto table = RefsFile::from_json(fs::to_string(content))) {
                update_dependents(asset, table->deps);
                mark_unresolved_refs(asset, table->unresolved_deps.size());
            }
        }
    }
    if (starts_with(p, "/vorn/runtime/assets/")) {
        const auto table = asset_categories_snapshot();
        std::vector<std::string_view> segments;
        std::size_t start = 0;
        // Splits on slashes and keeps empty segments, so the leading slash yields an empty first
        // one. The <= bound lets the last segment through, after which start moves past the end.
        while (start <= p.size()) {
            auto slash = p.find('/', start);
            if (slash == std::string::npos) slash = p.size();
            segments.emplace_back(std::string_view(p).substr(start, slash - start));
            start = slash + 1;
        }
        // Finds the outermost segment with a category suffix and indexes the path from there on.
        // If ".mesh" is such a suffix, "/vorn/runtime/assets/a/Box.mesh/data" is indexed as
        // "Box.mesh/data". The break keeps a nested categorised segment from adding a second
        // entry.
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const bool categorised = std::any_of(
                table.begin(), table.end(),
                [&](const AssetCategory& c) { return ends_with(segments[i], c.suffix); });
            if (!categorised) continue;
            std::string name;
            for (std::size_t j = i; j < segments.size(); ++j)
                name += (j > i ? "/" : "") + std::string(segments[j]);
            with_index_mut([&](AssetIndex& index) {
                // The guid is derived from the name, so writing the same asset again keeps its
                // identity without a .meta file. The checksum is left empty.
                index.index_module(name, {persistence::asset_guid_from_path(name).str(), ""});
                return 0;
            });
            break;
        }
    }
    if (is_package_yaml_path(p)) {
        with_index_mut([&](AssetIndex& index) {
            update_package(index, p, text);
            return 0;
        });
    }
    // While the side effect gate is raised, neither the remote change record nor the authored
    // write event is produced; the bytes and side files are still updated.
    if (!local && !side_effect_gate_raised) record_remote_change(p, "write");
    if (authored && !side_effect_gate_raised) notify_write_event();
    return {};
}

void SceneVfs::write_identity_side_files(const std::string& p, const Bytes& content,
                                         const WriteOptions& options) {
    const WriteOrigin origin = options.origin;
    const bool local = origin == WriteOrigin::Local;
    if (!starts_with(p, kSourcePrefix) || is_managed_sidecar_path(p)) return;
    const bool builtin = starts_with(p, kBuiltinPrefix);
    const std::string meta = meta_sidecar_path(p);
    // Reads the guid from a sidecar held in MemFs. Folders ask for the lenient parser and files
    // for the strict one; a missing or unparsable sidecar gives no guid, and the caller moves on
    // to its next source.
    auto strict_guid_of = [&](const std::string& meta_path,
                              bool lenient) -> std::optional<std::string> {
        auto bytes = memfs_.read(meta_path);
        if (!bytes) return std::nullopt;
        auto parsed = lenient ? parse_meta_sidecar_lenient(fs::to_string(*bytes))
                              : parse_meta_sidecar(fs::to_string(*bytes));
        if (!parsed) return std::nullopt;
        return parsed->guid;
    };
    // The same lookup against the resolver, for a sidecar that is not held in MemFs.
    auto resolver_guid_of = [&](const std::string& meta_path,
                                bool lenient) -> std::optional<std::string> {
        auto bytes = resolver_->read(meta_path);
        if (!bytes) return std::nullopt;
        auto parsed = lenient ? parse_meta_sidecar_lenient(fs::to_string(*bytes))
                              : parse_meta_sidecar(fs::to_string(*bytes));
        if (!parsed) return std::nullopt;
        return parsed->guid;
    };
    auto index_path = [&](const std::string& path, const Identity& identity) {
        with_index_mut([&](AssetIndex& index) {
            index.index_module(path, identity);
            return 0;
        });
    };
    auto known_guid = [&](const std::string& path) {
        return with_index([&](const AssetIndex& index) { return index.module_by_path_get(path); });
    };

    // The sender's guid wins, then the one already indexed, and only then a new one, so both sides
    // agree on the identity. Enclosing folders and .refs are not recomputed for these writes.
    if (!local && !builtin) {
        const std::string checksum = persistence::sha256_hex(content).str();
        auto known = options.identity_guid;
        if (!known) known = known_guid(p);
        const std::string guid = known ? *known : new_guid();
        const std::string text = *serialize_meta({guid, checksum});
        memfs_.write(meta, fs::to_bytes(text));
        emit_event({VfsChangeEvent::Kind::Written,
                    WriteOrigin::Remote,
                    false,
                    meta,
                    {},
                    fs::to_bytes(text)});
        index_path(p, {guid, checksum});
        maybe_register_asset_type_from_path(p);
        if (ends_with(p, ".assetType/type.yaml"))
            apply_asset_type_definition(p, fs::to_string(content));
        return;
    }
    std::vector<std::string> segments;
    {
        // Collects the segments below the source root and drops empty ones, so a doubled slash
        // does not create a nameless folder.
        std::string_view rest = std::string_view(p).substr(kSourcePrefix.size());
        std::size_t start = 0;
        while (start <= rest.size()) {
            auto slash = rest.find('/', start);
            if (slash == std::string_view::npos) slash = rest.size();
            if (slash > start) segments.emplace_back(rest.substr(start, slash - start));
            start = slash + 1;
        }
    }
    std::string folder = "/vorn/source";
    // The bound leaves out the last segment, which is the file itself. For
    // "a/Door.assetType/type.yaml" the loop visits "a" and "Door.assetType", and only segments
    // with a category suffix are processed.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        folder += "/" + segments[i];
        if (!asset_category_for_path(segments[i])) continue;
        const std::string folder_meta = meta_sidecar_path(folder);
        if (starts_with(folder, kBuiltinPrefix)) {
            // A built-in folder that already has a .meta in some layer keeps it unchanged, guid
            // and checksum included, so editing a library file does not give its folder a new
            // identity.
            if (auto text = read_meta_any_layer(folder_meta)) {
                memfs_.write(folder_meta, fs::to_bytes(*text));
                auto parsed = parse_meta_sidecar(*text);
                index_path(folder, {parsed->guid, parsed->checksum});
                refresh_asset_root_refs(folder, origin);
                continue;
            }
        }
        // Tries the stored sidecar, then the index, then the resolver. A new guid is made only
        // when all three miss, because references that hold the old guid would otherwise stop
        // matching this folder.
        std::optional<std::string> found = strict_guid_of(folder_meta, true);
        if (!found) found = known_guid(folder);
        if (!found) found = resolver_guid_of(folder_meta, true);
        const std::string guid = found ? *found : new_guid();
        const std::string checksum = asset_folder_checksum(folder);
        const std::string text = *serialize_meta({guid, checksum});
        auto existing = memfs_.read(folder_meta);
        // Saving a file with the same bytes gives the same folder checksum and so the same text;
        // the comparison then avoids a needless write, event and index update.
        if (!existing || fs::to_string(*existing) != text) {
            memfs_.write(folder_meta, fs::to_bytes(text));
            emit_event({VfsChangeEvent::Kind::Written,
                        origin,
                        false,
                        folder_meta,
                        {},
                        fs::to_bytes(text)});
            index_path(folder, {guid, checksum});
            builtin_side_file_write_back(folder_meta, text, origin);
        }
        // Runs even when the .meta text did not change, since it makes its own comparison.
        refresh_asset_root_refs(folder, origin);
    }

    bool from_library = false;
    if (builtin) {
        if (auto text = read_meta_any_layer(meta)) {
            memfs_.write(meta, fs::to_bytes(*text));
            auto parsed = parse_meta_sidecar(*text);
            index_path(p, {parsed->guid, parsed->checksum});
            from_library = true;
        }
    }
    if (!from_library) {
        const std::string checksum = persistence::sha256_hex(content).str();
        // For a file the index is asked first and the stored sidecar second, the reverse of the
        // folder order above.
        std::optional<std::string> found = known_guid(p);
        if (!found) found = strict_guid_of(meta, false);
        if (!found) found = resolver_guid_of(meta, false);
        const std::string guid = found ? *found : new_guid();
        const std::string text = *serialize_meta({guid, checksum});
        memfs_.write(meta, fs::to_bytes(text));
        emit_event({VfsChangeEvent::Kind::Written, origin, false, meta, {}, fs::to_bytes(text)});
        index_path(p, {guid, checksum});
        builtin_side_file_write_back(meta, text, origin);
    }
    // Comes after index_path, so the scan runs against an index that already contains this file.
    rebuild_refs(p, content, origin);
    maybe_register_asset_type_from_path(p);
    if (ends_with(p, ".assetType/type.yaml"))
        apply_asset_type_definition(p, fs::to_string(content));
}

// Hashes the folder's files as a sorted list of relative path and content digest. Relative paths
// keep the result the same when the folder moves, and skipping managed sidecars keeps generated
// files from changing it.
std::string SceneVfs::asset_folder_checksum(const std::string& folder) {
    // The trailing slash keeps "Door" from also matching files under "Door2/".
    const std::string prefix = ends_with(folder, "/") ? folder : folder + "/";
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& path : memfs_.list_prefix(prefix)) {
        if (is_managed_sidecar_path(path)) continue;
        auto bytes = memfs_.read(path);
        if (!bytes) continue;
        files.emplace_back(path.substr(prefix.size()), persistence::sha256_hex(*bytes).str());
    }
    // Sorting makes the result independent of the order in which MemFs lists its files.
    std::sort(files.begin(), files.end());
    std::string fed;
    // Files a and b feed "a", a zero byte, the digest of a, a newline, then the same for b. The
    // separators keep a path from running into its digest or the next entry.
    for (const auto& [relative, digest] : files) {
        fed += relative;
        fed.push_back('\0');
        fed += digest;
        fed.push_back('\n');
    }
    return persistence::sha256_hex(fed).str();
}

// Scans a local file for references and brings its .refs, the reverse links and the unresolved set
// in line. When the scan gives no table, all three stay as they were.
void SceneVfs::rebuild_refs(const std::string& path, const Bytes& content, WriteOrigin origin) {
    if (origin == WriteOrigin::Remote) return;
    const std::string refs_path = refs_sidecar_path(path);
    auto [existing, previous] = stored_refs(memfs_, refs_path);
    const std::string source(content.begin(), content.end());
    auto table = with_index(
        [&](const AssetIndex& index) { return scan_source_refs(index, path, source, previous); });
    if (!table) return;
    // Both maps are updated before the early returns below, so they are current even when the
    // .refs text does not need rewriting.
    update_dependents(path, table->deps);
    mark_unresolved_refs(path, table->unresolved_deps.size());
    // A file without references gets no sidecar. If one already exists the method goes on and
    // stores the empty table, so removed references do not linger in it.
    if (table->deps.empty() && table->unresolved_deps.empty() && table->problems.empty() &&
        !table->dynamic && !existing) {
        return;
    }
    const std::string text = table->to_json();
    if (existing && fs::to_string(*existing) == text) return;
    store_refs(*this, refs_path, text);
    // Only the project's own files announce changed references; library and dependency files still
    // have their .refs stored.
    if (!starts_with(path, kLibsPrefix) && !starts_with(path, "/vorn/source/deps/")) {
        emit_event({VfsChangeEvent::Kind::RefsChanged, WriteOrigin::Local, false, path, {}, {}});
    }
    builtin_side_file_write_back(refs_path, text, WriteOrigin::Local);
}

// Scans again the files with unresolved references, whose targets may have appeared since, and
// returns those whose .refs text changed. With a counter at 7 and 7 already reconciled it returns
// at once; at 8 it stores 8 and runs. A change during the pass raises the counter further, so the
// next call runs again.
std::vector<std::string> SceneVfs::reconcile_waiting_refs() {
    std::vector<std::string> rebound;
    const std::uint64_t state = state_changes_.load();
    if (reconciled_state_.exchange(state) == state) return rebound;
    std::vector<std::string> waiting;
    {
        // Works on a copy because mark_unresolved_refs takes the same lock and edits the same set
        // inside the loop.
        std::lock_guard guard(unresolved_lock_);
        waiting.assign(unresolved_ref_paths_.begin(), unresolved_ref_paths_.end());
    }
    for (const std::string& path : waiting) {
        auto bytes = memfs_.read(path);
        // A file that MemFs no longer holds can never resolve from here, so it leaves the waiting
        // set.
        if (!bytes) {
            std::lock_guard guard(unresolved_lock_);
            unresolved_ref_paths_.erase(path);
            continue;
        }
        const std::string refs_path = refs_sidecar_path(path);
        auto [existing, previous] = stored_refs(memfs_, refs_path);
        const std::string source = fs::to_string(*bytes);
        auto table = with_index([&](const AssetIndex& index) {
            return scan_source_refs(index, path, source, previous);
        });
        if (!table) continue;
        update_dependents(path, table->deps);
        // Once the count reaches zero the path drops out of the waiting set; otherwise it stays
        // for a later pass.
        mark_unresolved_refs(path, table->unresolved_deps.size());
        const std::string text = table->to_json();
        if (existing && fs::to_string(*existing) == text) continue;
        store_refs(*this, refs_path, text);
        builtin_side_file_write_back(refs_path, text, WriteOrigin::Local);
        // The source bytes are unchanged and write_entry is not involved, so the mutation has to
        // be queued here for the file to be treated as written.
        queue_mutation({VfsMutation::Kind::AssetSourceWritten, false, path, {}, {}});
        rebound.push_back(path);
    }
    return rebound;
}

// Only notes the path; the edit itself happens in reconcile_moved_refs. The set folds repeated
// notes for one file into a single rewrite.
void SceneVfs::record_moved_reference(const std::string& source_path) {
    std::lock_guard guard(moved_refs_lock_);
    moved_refs_.insert(source_path);
}

// Rewrites the literals in recorded files whose targets have moved, and returns the paths actually
// written.
std::vector<std::string> SceneVfs::reconcile_moved_refs() {
    std::set<std::string> moved;
    {
        std::lock_guard guard(moved_refs_lock_);
        // The swap empties the shared set and releases the lock before any write_entry call. Paths
        // noted during the pass wait for the next one, and a path skipped below is not put back.
        moved.swap(moved_refs_);
    }
    std::vector<std::string> rewritten;
    for (const std::string& path : moved) {
        auto bytes = memfs_.read(path);
        if (!bytes || !fs::is_valid_utf8(*bytes)) continue;
        const std::string refs_path = refs_sidecar_path(path);
        auto refs_bytes = memfs_.read(refs_path);
        // Falls back to the resolver for a file whose .refs has not been stored in MemFs.
        if (!refs_bytes) refs_bytes = resolver_->read(refs_path);
        if (!refs_bytes || !fs::is_valid_utf8(*refs_bytes)) continue;
        auto refs = RefsFile::from_json(fs::to_string(*refs_bytes));
        if (!refs) continue;
        const std::string text = fs::to_string(*bytes);
        auto edits = with_index([&](const AssetIndex& index) {
            return moved_reference_edits(index, path, text, *refs);
        });
        if (edits.empty()) continue;
        std::string edited = apply_reference_edits(text, edits);
        if (edited == text) continue;
        // The text names the same targets as before, so nothing reloads; its .refs is rebuilt.
        WriteOptions options;
        options.quiet = true;
        // The text already carries the new paths, so projecting it again in write_entry is turned
        // off.
        options.rewrite_refs = false;
        // write_entry can still refuse, for example when no world is bound; such a path is left
        // out of the result.
        if (write_entry(path, fs::to_bytes(edited), options)) rewritten.push_back(path);
    }
    return rewritten;
}

// The folder counterpart of rebuild_refs, called for each category folder above a written file. It
// stores the folder's combined table but does not touch the reverse links or the unresolved set.
void SceneVfs::refresh_asset_root_refs(const std::string& folder, WriteOrigin origin) {
    if (origin == WriteOrigin::Remote) return;
    const auto table = compute_asset_folder_refs(*this, folder);
    if (!table) return;
    // Written even when empty: the table records that the folder was checked.
    const std::string refs_path = refs_sidecar_path(folder);
    const std::string text = table->to_json();
    // One folder is refreshed on every write below it, so an unchanged table must end here without
    // raising events.
    if (auto existing = memfs_.read(refs_path); existing && fs::to_string(*existing) == text)
        return;
    memfs_.write(refs_path, fs::to_bytes(text));
    emit_event({VfsChangeEvent::Kind::Written,
                WriteOrigin::Local,
                false,
                refs_path,
                {},
                fs::to_bytes(text)});
    if (!starts_with(folder, kLibsPrefix) && !starts_with(folder, "/vorn/source/deps/")) {
        emit_event({VfsChangeEvent::Kind::RefsChanged, WriteOrigin::Local, false, folder, {}, {}});
    }
    builtin_side_file_write_back(refs_path, text, WriteOrigin::Local);
}

// Replaces everything the reverse map knows about one source file. If its dependencies go from A
// and B to B and C, the first pass removes its records under both A and B, and the second adds
// them under B and C. A target left with no records is dropped. Library and dependency files are
// not tracked as sources.
void SceneVfs::update_dependents(const std::string& path, const std::vector<Dep>& deps) {
    if (starts_with(path, kLibsPrefix) || starts_with(path, "/vorn/source/deps/")) return;
    std::lock_guard guard(dependents_lock_);
    for (auto& [target, records] : dependents_) {
        std::erase_if(records, [&](const DependentRecord& r) { return r.source_path == path; });
    }
    for (DependentRecord& record : local_dependent_records(deps, path))
        dependents_[record.target].push_back(std::move(record));
    std::erase_if(dependents_, [](const auto& entry) { return entry.second.empty(); });
}

// Keeps the set that reconcile_waiting_refs works through. Only the project's own source enters
// it, and a count of zero takes the path out again.
void SceneVfs::mark_unresolved_refs(const std::string& path, std::size_t count) {
    if (!starts_with(path, kSourcePrefix) || starts_with(path, kLibsPrefix) ||
        starts_with(path, "/vorn/source/deps/")) {
        return;
    }
    std::lock_guard guard(unresolved_lock_);
    if (count > 0) {
        unresolved_ref_paths_.insert(path);
    } else {
        unresolved_ref_paths_.erase(path);
    }
}

// Queues generated .meta and .refs text of built-in files for the source tree, alongside the asset
// write that write_entry queues. Cutting off the libs prefix leaves a path that starts with
// "@builtin/", the same form as the route remainder used there.
void SceneVfs::builtin_side_file_write_back(const std::string& path, const std::string& text,
                                            WriteOrigin origin) {
    if (origin != WriteOrigin::Local || !starts_with(path, kBuiltinPrefix)) return;
    const std::string rest = path.substr(kLibsPrefix.size());
    if (!is_safe_library_relative(rest)) return;
    queue_mutation({VfsMutation::Kind::DevWriteBack, false, rest, {}, fs::to_bytes(text)});
}

// Goes to seed_file_direct instead of write_entry, so the refusals, shadow handling and sync steps
// of write_entry are not run for these files.
void SceneVfs::materialize_builtin_file(std::string_view path, Bytes bytes,
                                        const std::optional<MetaIdentity>& identity) {
    seed_file_direct(path, std::move(bytes), identity);
}

}  // namespace vorn::vfs
