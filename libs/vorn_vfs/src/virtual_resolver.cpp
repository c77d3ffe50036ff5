/*
 * Answers read, list and stat requests for a virtual tree of docs, library sources and runtime
 * views. Each request is parsed into a VfsRoute, and a switch on the route's kind picks where the
 * answer comes from: the published snapshot, the entities, a provider callback, a docs map or the
 * library. Setters replace that data under the lock that guards it, and the lookups take the same
 * lock while they copy. For kinds without a branch of its own, stat_entry tries a read first and
 * then a listing, so changing either one can change what stat reports.
 */
#include "vorn_vfs/virtual_resolver.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>

#include "json_reader.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_log/ring.hpp"
#include "vorn_vfs/projection.hpp"

namespace vorn::vfs {
namespace {

// Adapts text that already exists to the Source interface, so FieldsDocument::text() has a single
// path for ready and deferred text. make() moves the string out and so gives the real text once
// only; the call_once in text() keeps it to one call.
class ReadyFields final : public FieldsDocument::Source {
  public:
    explicit ReadyFields(std::string text) : text_(std::move(text)) {}
    std::optional<std::string> make() override { return std::move(text_); }

  private:
    std::string text_;
};

}  // namespace

FieldsDocument::FieldsDocument(std::string text)
    : source_(std::make_shared<ReadyFields>(std::move(text))) {}

const std::optional<std::string>& FieldsDocument::text() const {
    // The method returns a reference, so the answer for a document without a source must outlive
    // the call; hence the static.
    static const std::optional<std::string> none;
    if (!source_) return none;
    Source& source = *source_;
    // The first caller produces the text while concurrent callers wait, and later calls return the
    // stored result. A nullopt from make() is stored too and is not retried. If make() throws, the
    // once flag stays unset and the next caller tries again.
    std::call_once(source.made_, [&source] { source.text_ = source.make(); });
    return source.text_;
}

namespace {

using K = VfsRouteKind;
using fs::ends_with;
using fs::starts_with;

// This list is what a listing of the runtime directory shows, whether or not a view has data. A
// new view must be added here to appear there. The function-local static is built once, on first
// use, and that initialisation is thread-safe.
const std::vector<std::string>& runtime_view_names() {
    static const std::vector<std::string> names = {
        "STATE",
        "active_audio",
        "assets",
        "cameras",
        "events",
        "fx",
        "generated_features",
        "generated_materials",
        "generated_meshes",
        "jobs",
        "layers",
        "lighting",
        "logs",
        "physics",
        "players",
        "profiler",
        "recordings",
        "render_surfaces",
        "sky",
        "sync",
        "tasks",
        "ui",
    };
    return names;
}

// Directories every world has, whatever the engine has published.
std::optional<std::vector<std::string>> skeleton(const VfsRoute& route) {
    switch (route.kind) {
        case K::Top:
            return std::vector<std::string>{"README.md", "docs", "runtime", "source"};
        case K::Runtime:
            return runtime_view_names();
        case K::Docs:
            return std::vector<std::string>{"api", "components", "tools"};
        case K::Source:
            return std::vector<std::string>{"libs", "tmp"};
        // No fixed children. stat_entry also relies on this nullopt to tell other routes from
        // skeleton directories.
        default:
            return std::nullopt;
    }
}

// Tells stat_entry that a path is the top of a view, which counts as a directory even when its
// listing is empty, as with generated_meshes before any mesh exists. The kinds that return false
// are plain files, skeleton directories or paths that must prove themselves by having content.
bool is_view_root(const VfsRoute& route) {
    switch (route.kind) {
        case K::Root:
        case K::Top:
        case K::Source:
        case K::Runtime:
        case K::Docs:
        case K::Readme:
        case K::SourceFile:
        case K::SourceLib:
        case K::Other:
        case K::RuntimeState:
            return false;
        default:
            return route.remainder.empty();
    }
}

VfsError directory() {
    return VfsError::other("cannot read directory");
}

// Two-space indentation, object members in ascending key order.
std::string to_pretty_json(const detail::Json& value) {
    // The round trip through text moves the value into nlohmann::json, whose default object type
    // is a std::map; that is what sorts the keys. The false argument leaves non-ASCII characters
    // as they are instead of escaping them.
    return nlohmann::json::parse(value.dump())
        .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Bytes> call(
    const std::function<std::optional<Bytes>(std::string_view, std::string_view)>& f,
    std::string_view a, std::string_view b) {
    // Calling an empty std::function throws std::bad_function_call, so an unset callback is turned
    // into "no answer" here.
    if (!f) return std::nullopt;
    return f(a, b);
}

}  // namespace

VirtualResolver::VirtualResolver() = default;

// Replaces the whole snapshot: a field left unset in the new one reads as missing afterwards, even
// if the old one had it. Use update_snapshot to change some fields and keep the rest.
void VirtualResolver::set_snapshot(RuntimeViewSnapshot snapshot) {
    std::lock_guard guard(snapshot_lock_);
    snapshot_ = std::move(snapshot);
}

void VirtualResolver::update_snapshot(const std::function<void(RuntimeViewSnapshot&)>& merge) {
    std::lock_guard guard(snapshot_lock_);
    // The callback edits the live snapshot with the lock held, so readers see either none or all
    // of its changes. They also wait for it, so slow work belongs before the call.
    merge(snapshot_);
}

RuntimeViewSnapshot VirtualResolver::snapshot() const {
    std::lock_guard guard(snapshot_lock_);
    return snapshot_;
}

// Entities have their own lock, apart from snapshot_lock_. Updating both is therefore two steps,
// and a reader may see new entities beside an old snapshot.
void VirtualResolver::set_entities(std::vector<ProjectedEntity> entities) {
    std::unique_lock guard(projection_->lock);
    projection_->projection.set_entities(std::move(entities));
}

void VirtualResolver::update_entities(std::vector<ProjectedEntity> changed,
                                      std::vector<std::uint64_t> removed) {
    std::unique_lock guard(projection_->lock);
    projection_->projection.update_entities(std::move(changed), std::move(removed));
}

void VirtualResolver::set_providers(ResolverProviders providers) {
    std::lock_guard guard(providers_lock_);
    providers_ = std::move(providers);
}

void VirtualResolver::set_readme(std::optional<std::string> text) {
    std::lock_guard guard(docs_lock_);
    readme_ = std::move(text);
}

void VirtualResolver::set_api_doc(const std::string& name, Bytes text) {
    std::lock_guard guard(docs_lock_);
    api_docs_[name] = std::move(text);
}

void VirtualResolver::set_api_docs(std::vector<ApiDocPage> pages) {
    std::lock_guard guard(docs_lock_);
    for (auto& page : pages) {
        // Pages are merged into the map: a skipped page leaves any earlier text under that name
        // untouched, pages absent from the batch stay, and for a repeated name the last one wins.
        if (!page.skip) api_docs_[page.name] = std::move(page.text);
    }
}

void VirtualResolver::set_tool_doc(const std::string& name, Bytes text) {
    std::lock_guard guard(docs_lock_);
    tool_docs_[name] = std::move(text);
}

void VirtualResolver::set_component_doc(const std::string& name, Bytes text) {
    std::lock_guard guard(docs_lock_);
    component_docs_[name] = std::move(text);
}

void VirtualResolver::set_library_source(std::shared_ptr<LibrarySource> source) {
    std::lock_guard guard(library_lock_);
    library_ = std::move(source);
}

std::shared_ptr<LibrarySource> VirtualResolver::library_source() const {
    std::lock_guard guard(library_lock_);
    return library_;
}

std::optional<std::string> VirtualResolver::builtin_meta_text(std::string_view path) const {
    // Holding a shared_ptr copy keeps the library alive during the callback even if
    // set_library_source swaps it meanwhile, and library_lock_ is not held while the callback
    // runs.
    auto library = library_source();
    if (!library || !library->meta_text) return std::nullopt;
    return library->meta_text(path);
}

void VirtualResolver::set_render_surfaces(std::shared_ptr<RenderSurfaceState> surfaces) {
    // The surfaces pointer shares snapshot_lock_ with the snapshot but is not part of it, so
    // set_snapshot does not clear it.
    std::lock_guard guard(snapshot_lock_);
    surfaces_ = std::move(surfaces);
}

VfsResult<Bytes> VirtualResolver::read(std::string_view path) const {
    return read_route(path, VfsRoute::parse(path));
}

// Serves the views that are one JSON document, with the member pointer choosing which snapshot
// field to use. An empty remainder returns the whole document; otherwise the entire remainder is
// one top-level key, so "a/b" looks for a key spelled "a/b" and does not descend into "a".
VfsResult<Bytes> VirtualResolver::read_json_view(
    const std::optional<std::string> RuntimeViewSnapshot::*field, std::string_view word,
    std::string_view remainder) const {
    std::optional<std::string> text;
    {
        // Only the copy is made under the lock; parsing and formatting work on the copy, so a
        // large document does not hold up whoever publishes the next snapshot.
        std::lock_guard guard(snapshot_lock_);
        text = snapshot_.*field;
    }
    if (!text) return VfsError::other("no " + std::string(word) + " data");
    std::string error;
    auto doc = detail::parse_json_strict(*text, &error);
    if (!doc) return VfsError::other("parse error: " + error);
    if (remainder.empty()) return fs::to_bytes(to_pretty_json(*doc));
    if (doc->is_object()) {
        if (auto it = doc->find(std::string(remainder)); it != doc->end())
            return fs::to_bytes(to_pretty_json(*it));
    }
    return VfsError::not_found(std::string(word) + " field '" + std::string(remainder) +
                               "' not found");
}

VfsResult<Bytes> VirtualResolver::read_logs(std::string_view remainder) const {
    if (remainder == "engine" || remainder == "errors") {
        log::LogQuery query;
        // Asking for the newest 500 and then walking them backwards gives the tail of the log in
        // oldest-to-newest order. Without newest_first the limit would be applied from the wrong
        // end.
        query.limit = 500;
        query.newest_first = true;
        query.include_mcp = true;
        if (remainder == "errors") query.level = log::ring_level_index("ERROR");
        auto queried = log::log_ring_query(query);
        // A failed query and an empty result look the same to the reader: a readable file with a
        // placeholder line, not an error.
        if (!queried || queried.value().empty()) return fs::to_bytes("(no log entries)\n");
        const auto& entries = queried.value();
        std::string out;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            char head[64];
            // Record 42 at time 1.5 starts as "    42 [1.500] [", and the level, type and message
            // are appended to it. The variable-length parts stay out of the fixed buffer, which
            // snprintf would cut short.
            std::snprintf(head, sizeof head, "%6" PRIu64 " [%.3f] [", it->seq, it->timestamp);
            out += head + it->level + "] [" + it->type + "] " + it->message + "\n";
        }
        return fs::to_bytes(out);
    }
    if (remainder == "script") {
        std::function<std::optional<Bytes>()> provider;
        {
            std::lock_guard guard(providers_lock_);
            // The callback is copied out so that it runs without providers_lock_. If it is unset
            // or returns nothing, the text in the snapshot is used, and after that the
            // placeholder.
            provider = providers_.script_log;
        }
        if (provider) {
            if (auto bytes = provider()) return *bytes;
        }
        std::lock_guard guard(snapshot_lock_);
        return fs::to_bytes(snapshot_.script_log_text.value_or("(no log entries)"));
    }
    return VfsError::not_found("unknown log: " + std::string(remainder));
}

VfsResult<Bytes> VirtualResolver::read_runtime_asset(std::string_view remainder) const {
    while (ends_with(remainder, "/"))
        remainder.remove_suffix(1);
    // "hero.v2.mesh/info.json" splits at the first slash into the head "hero.v2.mesh" and the file
    // "info.json". Trailing slashes are already gone, so "hero.mesh/" has no slash left and is
    // refused as a directory.
    const auto slash = remainder.find('/');
    if (slash == std::string_view::npos || slash + 1 >= remainder.size()) return directory();
    const std::string_view head = remainder.substr(0, slash);
    const std::string_view file = remainder.substr(slash + 1);
    // The last dot separates name from kind, so names may contain dots: "hero.v2.mesh" gives the
    // name "hero.v2" and the kind "mesh". Both parts must be non-empty. list_dir splits the same
    // way, and the two must stay in step.
    const auto dot = head.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= head.size()) return directory();
    const std::string name(head.substr(0, dot));
    const std::string kind(head.substr(dot + 1));
    std::lock_guard guard(snapshot_lock_);
    if (snapshot_.runtime_assets) {
        for (const auto& record : *snapshot_.runtime_assets) {
            if (record.kind != kind || record.name != name) continue;
            for (const auto& f : record.files) {
                if (f.name == file) return fs::to_bytes(f.content);
            }
            // The first record with this name and kind decides the answer; a later duplicate is
            // not searched for the file.
            return VfsError::not_found("runtime asset '" + name + "." + kind + "' has no file '" +
                                       std::string(file) + "'");
        }
    }
    return VfsError::not_found("runtime asset '" + name + "." + kind + "' not in use");
}

// Reads a path that is already parsed, which lets stat_entry reuse its route. Routes that stand
// for a directory return an error, and stat_entry then falls back to list_dir.
VfsResult<Bytes> VirtualResolver::read_route(std::string_view, const VfsRoute& route) const {
    const std::string_view r = route.remainder;
    // Shared by the fx and ui views, which differ in their provider and in the second file name.
    // Effect or UI names may contain slashes, so the path is matched from its end:
    // "post/bloom/meta.json" asks the provider for "meta.json" of "post/bloom". Anything that does
    // not end in one of the two files is treated as a directory.
    auto provider_view = [&](bool fx) -> VfsResult<Bytes> {
        std::string_view trimmed = r;
        while (starts_with(trimmed, "/"))
            trimmed.remove_prefix(1);
        while (ends_with(trimmed, "/"))
            trimmed.remove_suffix(1);
        const char* files[2] = {"meta.json", fx ? "shader.wgsl" : "tree.json"};
        for (const char* file : files) {
            const std::string ending = std::string("/") + file;
            if (!ends_with(trimmed, ending) || trimmed.size() == ending.size()) continue;
            const std::string_view name = trimmed.substr(0, trimmed.size() - ending.size());
            std::function<std::optional<Bytes>(std::string_view, std::string_view)> provider;
            {
                std::lock_guard guard(providers_lock_);
                // Copied under the lock and called after it is released, so a slow provider does
                // not block set_providers.
                provider = fx ? providers_.fx : providers_.ui;
            }
            if (!provider)
                return VfsError::not_found(fx ? "fx provider not installed"
                                              : "ui provider not installed");
            if (auto bytes = call(provider, name, file)) return *bytes;
            return VfsError::not_found((fx ? "/runtime/fx/" : "/runtime/ui/") + std::string(r) +
                                       " not found");
        }
        return VfsError::other(fx ? "cannot read a post-process directory"
                                  : "cannot read a UI directory");
    };
    // The caller only binds a reference to the map; the lookup happens under docs_lock_ in here.
    // The page is copied into the result before the guard is released, so the caller gets bytes
    // that no later setter can change.
    auto document = [&](const std::map<std::string, Bytes>& docs,
                        const char* kind) -> VfsResult<Bytes> {
        if (r.empty()) return directory();
        std::lock_guard guard(docs_lock_);
        if (auto it = docs.find(std::string(r)); it != docs.end()) return it->second;
        return VfsError::not_found(std::string(kind) + " entry '" + std::string(r) + "' not found");
    };
    switch (route.kind) {
        case K::Root:
        case K::Top:
        case K::Source:
        case K::Runtime:
        case K::Docs:
            return directory();
        case K::SourceFile:
            return VfsError::not_found("source files handled by MemFs layer");
        case K::SourceLib:
            return r.empty() ? directory() : read_library(r);
        case K::RuntimeState: {
            std::lock_guard guard(snapshot_lock_);
            if (!snapshot_.state_text) return VfsError::not_found("runtime STATE not available");
            return fs::to_bytes(*snapshot_.state_text);
        }
        case K::RuntimeLayers: {
            // For "main/entities/7/position" the layer is "main", the section is "entities", and
            // "7/position" goes on to read_entity_path. The layer name itself is not passed along.
            const auto slash = r.find('/');
            if (slash == std::string_view::npos) return directory();
            const std::string_view after_layer = r.substr(slash + 1);
            const auto next = after_layer.find('/');
            const std::string_view section = after_layer.substr(0, next);
            if (section != "entities")
                return VfsError::not_found("unknown path under layer: " + std::string(r));
            if (next == std::string_view::npos) return directory();
            return read_entity_path(after_layer.substr(next + 1));
        }
        case K::RuntimeLighting:
            return read_json_view(&RuntimeViewSnapshot::lighting_json, "lighting", r);
        case K::RuntimeSky:
            return read_json_view(&RuntimeViewSnapshot::sky_json, "sky", r);
        case K::RuntimeRenderSurfaces: {
            if (r.empty()) return directory();
            std::shared_ptr<RenderSurfaceState> surfaces;
            {
                std::lock_guard guard(snapshot_lock_);
                // The copied pointer keeps the surfaces alive while peek runs outside the lock.
                surfaces = surfaces_;
            }
            if (!surfaces)
                return VfsError::not_found("render texture '" + std::string(r) + "' not found");
            return surfaces->peek(r);
        }
        case K::RuntimeGeneratedMeshes: {
            if (r.empty()) return directory();
            std::lock_guard guard(snapshot_lock_);
            if (snapshot_.generated_meshes) {
                for (const auto& [name, text] : *snapshot_.generated_meshes) {
                    if (name == r) return fs::to_bytes(text);
                }
            }
            return VfsError::not_found("mesh '" + std::string(r) + "' not found");
        }
        case K::RuntimeGeneratedMaterials:
            return VfsError::not_found("generated materials handled by MemFs layer");
        case K::RuntimeGeneratedFeatures:
            return VfsError::not_found("generated features handled by MemFs layer");
        case K::RuntimeAssets:
            return read_runtime_asset(r);
        case K::RuntimeLogs:
            return read_logs(r);
        case K::RuntimeProfiler: {
            if (r.empty()) return directory();
            std::string_view label = r;
            // list_dir shows each label with ".json" added, so the ending is removed here before
            // the provider is asked. "frame.json" and "frame" both find the label "frame".
            if (ends_with(label, ".json")) label.remove_suffix(5);
            std::lock_guard guard(providers_lock_);
            if (!providers_.profiler) return VfsError::not_found("profiler not available");
            // Unlike the fx and ui providers, this one runs with providers_lock_ held, as does the
            // events provider below, so set_providers waits until the call returns.
            if (auto bytes = providers_.profiler(label)) return *bytes;
            return VfsError::not_found("no capture with label: " + std::string(label));
        }
        case K::RuntimeSync: {
            if (r.empty()) return VfsError::other("cannot read directory — use ls");
            std::lock_guard guard(snapshot_lock_);
            // An unset list means there is no session, while a set but empty one means there is a
            // session without entries; the two get different errors.
            if (!snapshot_.sync_entries) return VfsError::not_found("not connected — no sync data");
            for (const auto& [name, text] : *snapshot_.sync_entries) {
                if (name == r) return fs::to_bytes(text);
            }
            return VfsError::not_found("sync entry '" + std::string(r) + "' not found");
        }
        case K::RuntimeCameras:
            return read_cameras(r);
        case K::RuntimePhysics:
        case K::RuntimeActiveAudio:
        case K::RuntimePlayers:
            return VfsError::not_found("not yet implemented");
        case K::RuntimeFx:
            return provider_view(true);
        case K::RuntimeUi:
            return provider_view(false);
        case K::RuntimeTasks:
            return read_task(r);
        case K::RuntimeJobs:
            return read_job(r);
        case K::RuntimeRecordings:
            return VfsError::not_found("recording path handled by MemFs layer");
        case K::RuntimeEvents: {
            std::lock_guard guard(providers_lock_);
            if (!providers_.events) return VfsError::not_found("events provider not installed");
            if (auto bytes = providers_.events(r)) return *bytes;
            return VfsError::not_found("/runtime/events/" + std::string(r) + " not found");
        }
        case K::DocsApi:
            return document(api_docs_, "API");
        case K::DocsTools:
            return document(tool_docs_, "tool doc");
        case K::DocsComponents:
            return document(component_docs_, "component doc");
        case K::Readme: {
            std::lock_guard guard(docs_lock_);
            if (!readme_) return VfsError::not_found("README.md not loaded");
            return fs::to_bytes(*readme_);
        }
        case K::Other:
            return VfsError::not_found("path not found");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new route kind is not handled.
    return VfsError::not_found("path not found");
}

VfsResult<std::vector<std::string>> VirtualResolver::list_dir(std::string_view path) const {
    const VfsRoute route = VfsRoute::parse(path);
    const std::string_view r = route.remainder;
    const VfsError not_directory = VfsError::not_found("not a directory");
    // For views whose children are fixed leaves: the names are returned only for the view itself,
    // and any deeper path is not a directory.
    auto fixed = [&](std::vector<std::string> names) -> VfsResult<std::vector<std::string>> {
        if (!r.empty()) return not_directory;
        return names;
    };
    // Derives directories from the flat keys of a docs map. With the keys "a/x.md" and "a/y.md",
    // listing the root gives "a" once, because the set drops repeats, and listing "a" gives "x.md"
    // and "y.md".
    auto document_tree =
        [&](const std::map<std::string, Bytes>& docs) -> VfsResult<std::vector<std::string>> {
        std::string_view base = r;
        while (ends_with(base, "/"))
            base.remove_suffix(1);
        // The added slash makes whole segments match, so "a" does not pick up a key such as
        // "ab/x.md". It also means that a page itself, such as "a/x.md", matches nothing and ends
        // in the error below.
        const std::string prefix = base.empty() ? std::string() : std::string(base) + "/";
        std::set<std::string> names;
        {
            std::lock_guard guard(docs_lock_);
            for (const auto& [key, bytes] : docs) {
                if (!starts_with(key, prefix)) continue;
                const std::string rest = key.substr(prefix.size());
                const std::string name = rest.substr(0, rest.find('/'));
                if (!name.empty()) names.insert(name);
            }
        }
        if (names.empty()) return VfsError::not_found("no entries under '" + std::string(r) + "'");
        return std::vector<std::string>(names.begin(), names.end());
    };
    switch (route.kind) {
        case K::Root:
        case K::Top:
        case K::Source:
        case K::Runtime:
        case K::Docs:
            return *skeleton(route);
        case K::SourceLib:
            return list_library(r);
        case K::RuntimeLayers:
            return list_layers(r);
        case K::RuntimeLighting:
            return fixed({"directional", "ambient", "point_lights"});
        case K::RuntimeSky:
            return fixed({"auto_cycle", "cycle_speed", "exposure", "ground_color", "horizon_color",
                          "material_name", "moon_size", "rotation", "sky_type", "solid_color",
                          "stars_intensity", "sun_intensity", "sun_size", "sync_sun_to_light",
                          "texture", "time_of_day", "turbidity", "zenith_color"});
        case K::RuntimeLogs:
            return fixed({"engine", "errors", "script"});
        case K::RuntimeRenderSurfaces: {
            if (!r.empty()) return not_directory;
            std::shared_ptr<RenderSurfaceState> surfaces;
            {
                std::lock_guard guard(snapshot_lock_);
                surfaces = surfaces_;
            }
            // Missing surfaces give an empty listing here, whereas reading a named surface then
            // fails with not found.
            return surfaces ? surfaces->file_names() : std::vector<std::string>{};
        }
        case K::RuntimeGeneratedMeshes: {
            if (!r.empty()) return not_directory;
            std::vector<std::string> names;
            std::lock_guard guard(snapshot_lock_);
            if (snapshot_.generated_meshes) {
                for (const auto& [name, text] : *snapshot_.generated_meshes)
                    names.push_back(name);
            }
            std::sort(names.begin(), names.end());
            return names;
        }
        case K::RuntimeProfiler: {
            if (!r.empty()) return not_directory;
            auto list = providers().profiler_list;
            if (!list) return VfsError::not_found("profiler not available");
            std::vector<std::string> names;
            // The added ending is the one read_route strips again, so every listed name can be
            // passed back to a read.
            for (const auto& label : list())
                names.push_back(label + ".json");
            return names;
        }
        case K::RuntimeSync: {
            // The three top names are listed even without a session; the check for sync data comes
            // only with "entities".
            if (r.empty()) return std::vector<std::string>{"session", "peers", "entities"};
            if (r != "entities" && r != "entities/") return not_directory;
            std::lock_guard guard(snapshot_lock_);
            if (!snapshot_.sync_entries) return VfsError::not_found("not connected — no sync data");
            std::vector<std::string> names;
            for (const auto& [name, text] : *snapshot_.sync_entries) {
                // Entries are stored under their full path, so "entities/12" is listed as "12" by
                // dropping the nine characters of "entities/". A read compares the full path.
                if (starts_with(name, "entities/")) names.push_back(name.substr(9));
            }
            std::sort(names.begin(), names.end());
            return names;
        }
        case K::RuntimeAssets: {
            std::string_view rest = r;
            while (ends_with(rest, "/"))
                rest.remove_suffix(1);
            const auto slash = rest.find('/');
            // True only with text on both sides of the first slash, as in "hero.mesh/info.json".
            // Such a path names a file within an asset, so it is refused below once the head
            // proves to be name.kind.
            const bool has_file =
                slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size();
            const std::string_view head = has_file ? rest.substr(0, slash) : rest;
            const auto dot = head.rfind('.');
            const bool named = dot != std::string_view::npos && dot > 0 && dot + 1 < head.size();
            std::lock_guard guard(snapshot_lock_);
            // The set sorts the names and merges records that share both name and kind.
            std::set<std::string> names;
            if (!named) {
                if (snapshot_.runtime_assets) {
                    for (const auto& record : *snapshot_.runtime_assets)
                        names.insert(record.name + "." + record.kind);
                }
                return std::vector<std::string>(names.begin(), names.end());
            }
            if (has_file) return not_directory;
            const std::string name(head.substr(0, dot)), kind(head.substr(dot + 1));
            if (snapshot_.runtime_assets) {
                for (const auto& record : *snapshot_.runtime_assets) {
                    if (record.kind != kind || record.name != name) continue;
                    for (const auto& f : record.files)
                        names.insert(f.name);
                    return std::vector<std::string>(names.begin(), names.end());
                }
            }
            return VfsError::not_found("runtime asset '" + name + "." + kind + "' not in use");
        }
        case K::RuntimeFx:
        case K::RuntimeUi: {
            const bool fx = route.kind == K::RuntimeFx;
            std::string_view trimmed = r;
            while (starts_with(trimmed, "/"))
                trimmed.remove_prefix(1);
            while (ends_with(trimmed, "/"))
                trimmed.remove_suffix(1);
            // The two file endings are checked before the provider is asked, so a path to a file
            // is rejected without calling the list callback.
            for (const char* file : {"meta.json", fx ? "shader.wgsl" : "tree.json"}) {
                const std::string ending = std::string("/") + file;
                if (ends_with(trimmed, ending) && trimmed.size() > ending.size())
                    return VfsError::other("not a directory");
            }
            const ResolverProviders p = providers();
            const auto& list = fx ? p.fx_list : p.ui_list;
            const std::vector<std::string> names = list ? list() : std::vector<std::string>{};
            if (trimmed.empty()) return names;
            // The match is on the full name, slashes included. A known name always shows the same
            // two files; their contents are fetched only on a read.
            if (std::find(names.begin(), names.end(), trimmed) != names.end()) {
                return std::vector<std::string>{"meta.json", fx ? "shader.wgsl" : "tree.json"};
            }
            return VfsError::not_found((fx ? "/runtime/fx/" : "/runtime/ui/") +
                                       std::string(trimmed) + " not found");
        }
        case K::RuntimeEvents: {
            auto list = providers().events_list;
            if (!list) return VfsError::not_found("events provider not installed");
            // The events provider receives the remainder as it is and decides for itself what is a
            // directory; nullopt means the path does not exist.
            if (auto names = list(r)) return *names;
            return VfsError::not_found("/runtime/events/" + std::string(r) + " not found");
        }
        case K::RuntimeTasks:
            return list_tasks(r);
        case K::RuntimeJobs:
            return list_jobs(r);
        case K::DocsApi:
            return document_tree(api_docs_);
        case K::DocsTools:
            return document_tree(tool_docs_);
        case K::DocsComponents:
            return document_tree(component_docs_);
        default:
            return not_directory;
    }
}

// Returns nullopt for a path that does not exist. Kinds with a branch of their own are answered
// without reading content, so files there report size 0; only the default branch knows a real
// size.
std::optional<fs::FsMetadata> VirtualResolver::stat_entry(std::string_view path) const {
    const fs::FsMetadata dir{0, true, false, false};
    const fs::FsMetadata file{0, false, true, false};
    const VfsRoute route = VfsRoute::parse(path);
    const std::string_view r = route.remainder;
    switch (route.kind) {
        case K::Root:
        case K::Top:
        case K::Source:
        case K::Runtime:
        case K::Docs:
            return dir;
        case K::RuntimeFx:
        case K::RuntimeUi: {
            std::string_view trimmed = r;
            while (starts_with(trimmed, "/"))
                trimmed.remove_prefix(1);
            while (ends_with(trimmed, "/"))
                trimmed.remove_suffix(1);
            const char* second = route.kind == K::RuntimeFx ? "/shader.wgsl" : "/tree.json";
            // The shape of the path alone decides here: one of the two file endings with a name
            // before it is a file, and everything else is a directory. No provider is asked
            // whether the name exists.
            for (const char* ending : {"/meta.json", second}) {
                const std::string_view e(ending);
                if (ends_with(trimmed, e) && trimmed.size() > e.size()) return file;
            }
            return dir;
        }
        case K::RuntimeEvents: {
            std::lock_guard guard(providers_lock_);
            if (!providers_.events_stat) return std::nullopt;
            auto kind = providers_.events_stat(r);
            if (!kind) return std::nullopt;
            // The callback has three answers: nullopt for missing, true for a file and false for a
            // directory.
            return *kind ? file : dir;
        }
        case K::RuntimeLayers: {
            if (r.empty()) return dir;
            std::vector<std::string> segments;
            // Running up to and including r.size() keeps the empty piece after a trailing slash:
            // "main/" gives "main" and "". The list therefore has at least one segment, which
            // back() below needs.
            for (std::size_t start = 0; start <= r.size();) {
                auto slash = r.find('/', start);
                if (slash == std::string_view::npos) slash = r.size();
                segments.emplace_back(r.substr(start, slash - start));
                start = slash + 1;
            }
            // These well-known last segments are judged by name alone, without looking up the
            // entity, so the checks must come before the stricter ones below.
            const std::string& last = segments.back();
            if (last == "children" || last == "components" || last == "entities") return dir;
            for (const char* leaf : {"id", "position", "rotation", "scale", "errors",
                                     "animation_state", "animation_command"}) {
                if (last == leaf) return file;
            }
            if (segments.size() < 3 || segments[1] != "entities") return std::nullopt;
            // Drops the layer and "entities", leaving the chain of entities.
            // "main/entities/7/children/9/components/Light" becomes "7", "children", "9" once
            // everything from "components" on is cut off. Without "components" the erase covers an
            // empty range and changes nothing.
            std::vector<std::string> entity(segments.begin() + 2, segments.end());
            auto components = std::find(entity.begin(), entity.end(), "components");
            const bool has_components = components != entity.end();
            entity.erase(components, entity.end());
            // A valid chain alternates entity and "children" and ends on an entity, so its length
            // is odd: "7", "children", "9" has three parts. "7", "foo" has two and is rejected.
            if (entity.size() % 2 == 0) return std::nullopt;
            for (std::size_t i = 1; i < entity.size(); i += 2) {
                if (entity[i] != "children") return std::nullopt;
            }
            if (!entity_by_layer_path(entity)) return std::nullopt;
            // The entity must exist in either case, but the component name after "components" is
            // not checked against it.
            return has_components ? file : dir;
        }
        default: {
            // A successful read makes the path a file and supplies its exact size, at the cost of
            // producing the content. A path that can be both read and listed is therefore reported
            // as a file.
            if (auto bytes = read_route(path, route))
                return fs::FsMetadata{bytes->size(), false, true, false};
            // An empty listing is not enough on its own, since some views return one where there
            // is nothing to show. It counts as a directory only for a view's top or a skeleton
            // directory.
            if (auto listing = list_dir(path);
                listing && (!listing->empty() || is_view_root(route) || skeleton(route))) {
                return dir;
            }
            return std::nullopt;
        }
    }
}

}  // namespace vorn::vfs
