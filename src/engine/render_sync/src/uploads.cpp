// The render schedule's uploads: decoded models into GPU meshes within a per-frame budget,
// decoded textures into the texture cache, and the commit of finished lazy imports with the
// material sampler's anisotropy in material preparation.

#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/texture_uploads.hpp"

#include "system_guard.hpp"

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_decompose.hpp"
#include "vorn_engine/model_from_import.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/script_meshes.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/world_resources.hpp"

#include <ecs/system.hpp>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include <vorn_texture/texture.hpp>

#include <algorithm>
#include <atomic>
#include <bit>

namespace vorn::engine {
namespace {

// "prepare_materials" becomes "system.schedule.render.prepare_materials", the label handed to the
// slow-system guard.
std::string uploads_render_label(const char* name) {
    return std::string("system.schedule.render.") + name;
}

// A renderer without state counts as none, so callers may dereference state without a check of
// their own.
Renderer* uploads_renderer_of(const ecs::OptionalResMut<RendererResource>& resource) {
    RendererResource* held = resource.get();
    if (held == nullptr || !held->renderer || !held->renderer->state) return nullptr;
    return held->renderer.get();
}

// The srgb flag matters for 8-bit texels only; the float formats ignore it.
gpu::TextureFormat gpu_format_of(const PendingTextureUpload& upload) {
    switch (upload.format) {
        case UploadTexelFormat::Rgba16Float:
            return gpu::TextureFormat::RGBA16Float;
        case UploadTexelFormat::Rgba32Float:
            return gpu::TextureFormat::RGBA32Float;
        case UploadTexelFormat::Rgba8:
            break;
    }
    return upload.srgb ? gpu::TextureFormat::RGBA8UnormSrgb : gpu::TextureFormat::RGBA8Unorm;
}

// Has to name the same texel layout as gpu_format_of and upload_texel_size, because the mip levels
// made from it are written into a texture of that format.
texture::PixelLayout pixel_layout_of(UploadTexelFormat format) {
    switch (format) {
        case UploadTexelFormat::Rgba16Float:
            return texture::PixelLayout::Rgba16Float;
        case UploadTexelFormat::Rgba32Float:
            return texture::PixelLayout::Rgba32Float;
        case UploadTexelFormat::Rgba8:
            break;
    }
    return texture::PixelLayout::Rgba8;
}

// Rows are taken as tightly packed: 256 texels of Rgba16Float make 256 * 8 = 2048 bytes per row.
// The pixels must therefore hold width * height * texel bytes.
Result<void> write_level(const gpu::Queue& queue, const gpu::Texture& texture, std::uint32_t mip,
                         std::span<const std::uint8_t> pixels, std::uint32_t width,
                         std::uint32_t height, std::uint32_t texel) {
    gpu::TexelCopyTextureInfo destination{texture};
    destination.mip_level = mip;
    return gpu::queue_write_texture(queue, destination, std::as_bytes(pixels),
                                    {0, width * texel, height}, {width, height, 1});
}

// A new texture with its whole mip chain, or the error.
Result<TextureCacheEntry> create_uploaded_texture(const gpu::Device& device,
                                                  const gpu::Queue& queue,
                                                  const PendingTextureUpload& upload) {
    using gpu::TextureUsage;
    // The texture is created with all its levels at once, so the count has to be known before any
    // pixel is written.
    const std::uint32_t levels = mip_level_count(upload.width, upload.height);
    const gpu::TextureFormat format = gpu_format_of(upload);
    auto texture = gpu::create_texture(
        device,
        {.label = upload.name,
         .size = {upload.width, upload.height, 1},
         .mip_level_count = levels,
         .format = format,
         .usage = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding});
    if (!texture) return make_error(texture.error());
    const std::uint32_t texel = upload_texel_size(upload.format);
    if (auto w = write_level(queue, *texture, 0, upload.pixels, upload.width, upload.height, texel);
        !w)
        return make_error(w.error());
    if (levels > 1) {
        texture::MipLevel base{upload.pixels, upload.width, upload.height,
                               pixel_layout_of(upload.format)};
        // The chain is indexed by mip level and entry 0 stands for the base written above, so
        // copying starts at 1. The second bound keeps the loop inside the chain should it be
        // shorter than the level count.
        std::vector<texture::MipLevel> chain = texture::generate_mip_chain(base);
        for (std::uint32_t mip = 1; mip < levels && mip < chain.size(); ++mip)
            if (auto w = write_level(queue, *texture, mip, chain[mip].data, chain[mip].width,
                                     chain[mip].height, texel);
                !w)
                return make_error(w.error());
    }
    auto view = gpu::create_texture_view(*texture);
    if (!view) return make_error(view.error());
    // The cache stores the filter as "linear", the inverse of the record's nearest flag.
    // upload_texture_record compares the two the same way round.
    return TextureCacheEntry{*texture, *view, upload.width,   upload.height,
                             format,   0,     !upload.nearest};
}

// Guards the queue below. The accessor does not lock, so each user takes this mutex first.
std::mutex registrations_mutex;
// Allocated on first use and never destroyed, so a thread that still queues work while the process
// exits does not reach a dead container.
std::deque<AsyncAssetRegistration>& registrations() {
    static auto* queue = new std::deque<AsyncAssetRegistration>();
    return *queue;
}

// The request is kept as given and clamped when read. The device limit reads 1 until
// prepare_materials has run with a renderer. Both are atomic, so they can be read and set without
// a lock.
std::atomic<std::uint32_t> requested_level{16};
std::atomic<std::uint32_t> device_limit{1};

ClusterView cluster_view_of(const FrameRenderParams& params) {
    ClusterView view;
    view.eye = params.camera.position;
    view.fov_y_degrees = params.camera.fov_y_degrees;
    view.near = params.camera.near;
    view.orthographic = params.camera.orthographic;
    view.ortho_height = params.camera.ortho_height;
    // Without a positive target height the view keeps its default viewport height.
    if (params.target_height > 0) view.viewport_height = float(params.target_height);
    return view;
}

// Walks the store under its lock and uploads what has neither a GPU mesh nor a failure mark.
// Models left over by the budget are found again on the next call, because the GPU mesh table
// itself records what is done. Returns the number uploaded, not the number looked at.
std::size_t upload_store_models(Renderer& renderer, const ModelStore& models, double budget_ms) {
    if (!renderer.state) return 0;
    RendererState& state = *renderer.state;
    auto guard = models.lock();
    if (guard->empty()) return 0;
    const double start = engine_clock_ms();
    std::size_t uploaded = 0;
    for (const auto& [key, model] : *guard) {
        // A model without meshes is passed over but not marked, so it is picked up once its meshes
        // are there.
        if (state.gpu_meshes.contains(key) || state.failed_mesh_uploads.contains(key) ||
            model.meshes.empty())
            continue;
        // Checked only after a success, so at least one model goes up per call if any can. With a
        // 4 ms budget and 3 ms per model, the second starts at 3 ms and the loop stops at 6 ms.
        if (uploaded > 0 && engine_clock_ms() - start >= budget_ms) break;
        StandardMeshData mesh = standard_mesh_from_model(model);
        if (mesh.vertices.empty()) {
            // Not retried: a model without vertices stays one until it is replaced.
            state.failed_mesh_uploads.insert(key);
            continue;
        }
        if (auto done = upload_loaded_model(renderer, key, model, mesh); !done) {
            // The mark keeps a failing model from being tried and logged on every frame. It holds
            // until the key is erased from the set, as update_tessellation does for a new output.
            state.failed_mesh_uploads.insert(key);
            VORN_ERROR("[GPU] model '{}' could not be uploaded: {}", key, done.error());
            continue;
        }
        // at() throws for a missing key, so this relies on a successful upload having entered the
        // mesh.
        const VertexPool pool = state.gpu_meshes.at(key).pool;
        const bool morphed =
            std::any_of(model.meshes.begin(), model.meshes.end(),
                        [](const ModelMesh& m) { return !m.morph_targets.empty(); });
        VORN_INFO(
            "[GPU] Uploaded model '{}': {} verts, {} indices, {} primitives, {} layout ({} "
            "B/vert){}",
            key, mesh.vertices.size(), mesh.indices.size(), model.meshes.size(),
            vertex_pool_name(pool), vertex_pool_stride(pool),
            morphed ? " (with morph targets)" : "");
        ++uploaded;
    }
    if (uploaded > 0)
        VORN_INFO("[upload_models_to_gpu] Uploaded {} models in {:.1f}ms ({} total on GPU)",
                  uploaded, engine_clock_ms() - start, state.gpu_meshes.size());
    return uploaded;
}

}  // namespace

std::size_t upload_models(Renderer& renderer, const ModelStore& models, double budget_ms) {
    return upload_store_models(renderer, models, budget_ms);
}

// Four channels of 4, 2 or 1 bytes each. The size check and the row pitch both build on this
// value.
std::uint32_t upload_texel_size(UploadTexelFormat format) {
    return format == UploadTexelFormat::Rgba32Float   ? 16
           : format == UploadTexelFormat::Rgba16Float ? 8
                                                      : 4;
}

// Counts the halvings of the longer edge down to 1. An edge of 256 gives 9 levels, and so does
// 300: 300, 150, 75, 37, 18, 9, 4, 2, 1. A size of zero counts as 1 and gives one level.
std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t edge = std::max({width, height, 1u});
    return static_cast<std::uint32_t>(std::bit_width(edge));
}

namespace {

// Creates or rewrites the cache's texture of one upload record; whether the name is new to the
// materials (created, or its filter changed), none when the record was refused.
std::optional<bool> upload_texture_record(RendererState& state, TextureCache& cache,
                                          GpuTextureNames& names,
                                          const PendingTextureUpload& upload) {
    const std::uint32_t texel = upload_texel_size(upload.format);
    // Computed in 64 bits, because 65536 x 65536 texels of 4 bytes come to 2^34, which would wrap
    // to zero in 32.
    const std::uint64_t expected = std::uint64_t{upload.width} * upload.height * texel;
    // write_level derives its row pitch and extent from the size alone, so a record whose byte
    // count does not match has to stop here.
    if (upload.width == 0 || upload.height == 0 || upload.pixels.size() != expected) {
        VORN_WARN(
            "[upload_textures_to_gpu] texture '{}' skipped: {} bytes for {}x{} texels "
            "of {} bytes",
            upload.name, upload.pixels.size(), upload.width, upload.height, texel);
        return std::nullopt;
    }
    bool is_new = false;
    const TextureCacheEntry* existing = cache.get(upload.name);
    // With equal size and equal bytes per texel the existing texture is written in place. It keeps
    // its identity, so materials bound to it need no rebuild and the name is not reported as new.
    if (existing != nullptr && existing->width == upload.width &&
        existing->height == upload.height &&
        gpu::format_info(existing->format).block_size == texel) {
        // A failed rewrite is only logged: the old texture still exists, so the name stays
        // registered.
        if (auto w = write_level(state.queue, existing->texture, 0, upload.pixels, upload.width,
                                 upload.height, texel);
            !w)
            VORN_ERROR("[upload_textures_to_gpu] texture '{}' not rewritten: {}", upload.name,
                       w.error());
        // The texture is kept but its entry changes, and materials have to resolve it again to
        // pick up the other filter. That is why the name is reported as new.
        if (existing->linear_filter != !upload.nearest) {
            TextureCacheEntry changed = *existing;
            changed.linear_filter = !upload.nearest;
            cache.insert(upload.name, std::move(changed));
            is_new = true;
        }
    } else {
        auto made = create_uploaded_texture(state.device, state.queue, upload);
        if (!made) {
            VORN_ERROR("[upload_textures_to_gpu] texture '{}' not created: {}", upload.name,
                       made.error());
            return std::nullopt;
        }
        cache.insert(upload.name, std::move(*made));
        is_new = true;
    }
    // Reached for rewritten textures as well as created ones, but not for refused records.
    // upload_waiting_script_texture uses this set to tell what has already been uploaded.
    names.names.insert(upload.name);
    return is_new;
}

// Materials sampling a new texture re-resolve at this frame's preparation.
void rebuild_materials_sampling(const std::vector<std::string>& new_names,
                                MaterialRegistryResource* materials,
                                MaterialRegistry* renderer_materials, RendererState& state) {
    if (new_names.empty()) return;
    // Both registries are searched, and either may be absent. They carry different flags:
    // needs_rebuild on the script definitions, structure_dirty on the renderer's materials.
    const std::set<std::string> fresh(new_names.begin(), new_names.end());
    if (materials != nullptr)
        for (auto& [name, material] : materials->definitions)
            for (const auto& [slot, texture] : material.textures)
                if (fresh.contains(texture)) material.needs_rebuild = true;
    if (renderer_materials != nullptr) mark_materials_sampling(*renderer_materials, fresh, state);
}

}  // namespace

TextureUploadResult drain_texture_uploads(PendingTextureUploads& pending, GpuTextureNames& names,
                                          TextureCache& cache, Renderer& renderer,
                                          double budget_ms) {
    TextureUploadResult result;
    if (!renderer.state) return result;
    RendererState& state = *renderer.state;
    std::vector<PendingTextureUpload> taken;
    const double start = engine_clock_ms();
    // The first record is taken whatever the budget, so even a budget of 0 moves the queue on by
    // one per call. The rest stay queued in order.
    while (!pending.uploads.empty() && (taken.empty() || engine_clock_ms() - start < budget_ms)) {
        taken.push_back(std::move(pending.uploads.front()));
        pending.uploads.pop_front();
    }
    // Counts refused records too, while new_names lists only names the materials have to resolve
    // again.
    result.taken = taken.size();
    // A refused record and a plain rewrite both come out as false, and neither needs a material
    // rebuild.
    for (const PendingTextureUpload& upload : taken)
        if (upload_texture_record(state, cache, names, upload).value_or(false))
            result.new_names.push_back(upload.name);
    if (!result.new_names.empty())
        VORN_INFO("[upload_textures_to_gpu] Uploaded {} new GPU textures ({} pending)",
                  result.new_names.size(), pending.uploads.size());
    // Releases come after the uploads, so a name both uploaded and released in one call ends up
    // released. They are not subject to the budget.
    std::vector<std::string> releases = std::move(pending.releases);
    // A moved-from vector has an unspecified content, so it is cleared explicitly. Otherwise old
    // names could be released a second time.
    pending.releases.clear();
    for (const std::string& name : releases) {
        names.names.erase(name);
        if (cache.release(name)) VORN_INFO("[renderer.destroy] released GPU texture '{}'", name);
    }
    return result;
}

void mark_materials_sampling(MaterialRegistry& materials, const std::set<std::string>& names,
                             RendererState& state) {
    for (const auto& [key, definition] : materials.materials()) {
        const bool samples = std::any_of(
            definition.textures.begin(), definition.textures.end(), [&](const auto& slot) {
                // A slot's value is a variant, and only the alternative holding a texture name can
                // match.
                const auto* name = std::get_if<std::string>(&slot.second.value);
                return name != nullptr && names.contains(*name);
            });
        if (!samples) continue;
        // The walk gives const definitions, so the mutable one is fetched by key. Only a flag
        // changes and the container keeps its shape, so the walk can go on.
        // dispatch_dirty_materials acts on the flag.
        materials.lookup(key)->structure_dirty = true;
        // A waiting material is retried at once.
        if (state.scene_passes) clear_material_wait(state.scene_passes->materials, key);
    }
}

// May be called from any thread. The registration waits here until
// commit_async_asset_registrations takes it during material preparation.
void queue_async_asset_registration(AsyncAssetRegistration registration) {
    std::lock_guard lock(registrations_mutex);
    registrations().push_back(std::move(registration));
}

// Takes the lock itself, and std::mutex is not recursive, so it must not be called while the mutex
// is held. The count may be out of date as soon as it is returned.
std::size_t async_asset_registrations_waiting() {
    std::lock_guard lock(registrations_mutex);
    return registrations().size();
}

// Moves at most kAssetCommitsPerFrame registrations out of the queue, oldest first. Their textures
// join the upload queue and their models the store; the GPU work is left to the two upload
// systems. Without a store only the textures are passed on.
std::size_t commit_async_asset_registrations(PendingTextureUploads& uploads,
                                             const ModelStore* models) {
    std::vector<AsyncAssetRegistration> taken;
    std::size_t deferred = 0;
    {
        // Held only while entries are moved out. Threads that queue more are not kept waiting by
        // the commit, and the waiting count in the log line below can take the lock again.
        std::lock_guard lock(registrations_mutex);
        auto& queue = registrations();
        while (!queue.empty() && taken.size() < kAssetCommitsPerFrame) {
            taken.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        deferred = queue.size();
    }
    for (AsyncAssetRegistration& registration : taken) {
        for (PendingTextureUpload& upload : registration.texture_uploads) {
            upload.nearest = false;  // model textures are sampled linearly
            uploads.uploads.push_back(std::move(upload));
        }
        if (models != nullptr) {
            auto guard = models->lock();
            // try_emplace leaves a model already stored under the key as it is, so the first one
            // committed wins.
            for (auto& [key, model] : registration.models)
                guard->try_emplace(key, std::move(model));
        }
        VORN_INFO("[prepare_materials] Committed async asset registration for '{}' ({} remaining)",
                  registration.name, async_asset_registrations_waiting());
    }
    if (deferred > 0 && taken.size() == kAssetCommitsPerFrame)
        VORN_INFO(
            "[prepare_materials] Budgeted asset commit: processed {}, deferred {} to next "
            "frame",
            taken.size(), deferred);
    return taken.size();
}

// The counterpart for models prepared with their materials. It has its own allowance of
// kAssetCommitsPerFrame, so one frame can commit that many of each kind. Materials or meshes are
// left out when their destination is null, while textures are queued in any case.
std::size_t commit_prepared_models(PendingTextureUploads& uploads, MaterialRegistry* materials,
                                   const ModelStore* models) {
    std::vector<PreparedModel> taken = take_prepared_models(kAssetCommitsPerFrame);
    for (PreparedModel& prepared : taken) {
        if (materials != nullptr)
            for (auto& [index, definition] : prepared.materials)
                if (materials->get(definition.name) == nullptr)
                    (void)materials->register_material(std::move(definition));
        for (PreparedTexture& texture : prepared.textures) {
            // Path and pixels are moved out, so the prepared texture is spent afterwards. Its size
            // and colour space are plain values and are copied.
            PendingTextureUpload upload{std::move(texture.path), std::move(texture.texture.pixels),
                                        texture.texture.width, texture.texture.height};
            upload.srgb = texture.srgb;
            uploads.uploads.push_back(std::move(upload));
        }
        if (models != nullptr) {
            try {
                for (const SubModel& sub_model : prepared.sub_models) {
                    // The lock lasts only for this test, so the conversion below does not block
                    // other users of the store. Should the key appear in between, try_emplace
                    // keeps the model that got there first.
                    if (models->lock()->contains(sub_model.mesh_path)) continue;
                    Model model = model_from_import(sub_model.model);
                    models->lock()->try_emplace(sub_model.mesh_path, std::move(model));
                }
                // The whole model is stored only when it was prepared and has a key to go under.
                if (prepared.store_model && !prepared.store_key.empty())
                    models->lock()->try_emplace(prepared.store_key,
                                                std::move(*prepared.store_model));
            } catch (const ArcMutexPoisoned&) {
                // The failure is confined to this model's meshes. Its materials and textures were
                // handed over before, and the loop goes on with the next model.
                VORN_ERROR(
                    "[prepare_materials] meshes of '{}' not stored: the model store is "
                    "poisoned",
                    prepared.origin);
            }
        }
        VORN_INFO("[prepare_materials] Committed prepared model '{}' ({} remaining)",
                  prepared.origin, prepared_models_waiting());
    }
    return taken.size();
}

// Only records the wish. The sampler is remade when prepare_materials next runs with a renderer
// and finds a different effective level.
void set_requested_anisotropy(std::uint32_t level) {
    requested_level = level;
}

std::uint32_t requested_anisotropy() {
    return std::clamp(requested_level.load(), 1u, 16u);
}

std::uint32_t device_anisotropy_limit() {
    return device_limit.load();
}

// The result lies between 1 and the smaller of 16 and the device maximum. A device maximum of 8
// with 16 requested gives 8; a maximum of 0 counts as 1 and gives 1; a request of 0 is raised to
// 1.
std::uint32_t effective_anisotropy(std::uint32_t device_max, std::uint32_t requested) {
    const std::uint32_t limit = device_max == 0 ? 1 : std::min(device_max, 16u);
    return std::clamp(std::min(limit, requested), 1u, std::max(device_max, 1u));
}

// Runs three steps in order: store models within the budget, then meshes backed by script buffers,
// then the cluster cuts. Without a usable renderer none of them runs, and the models simply stay
// in the store for a later frame.
ecs::Entry upload_models_to_gpu_entry() {
    return ecs::system(
        "upload_models_to_gpu",
        [](ecs::ResMut<ModelUploadFlag> flag, ecs::Res<ModelStore> models,
           ecs::OptionalResMut<RendererResource> renderer,
           ecs::OptionalResMut<ScriptBufferMeshes> buffer_meshes,
           ecs::OptionalResMut<ComputeCommandQueue> compute,
           ecs::OptionalResMut<ScriptMeshClusters> cluster_meshes,
           ecs::OptionalRes<RenderScene> scene, ecs::OptionalRes<FrameRenderParams> params,
           ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(uploads_render_label("upload_models_to_gpu"), profiler);
            Renderer* target = uploads_renderer_of(renderer);
            if (target == nullptr) return;
            // The flag is only ever raised here, and a frame without an upload leaves it as it
            // was.
            if (upload_store_models(*target, models.get(), kUploadBudgetMs) > 0)
                flag->pending = true;
            if (buffer_meshes)
                for (auto& again : refresh_buffer_meshes(*target, *buffer_meshes.get())) {
                    // Refreshing can hand back compute work. Without a queue there is nowhere to
                    // put it, so the loop ends.
                    if (!compute) break;
                    queue_compute_work(*compute.get(), std::move(again));
                }
            // The cuts follow the previous frame's view and instances: this frame's are
            // extracted only as it draws, and a frame-old cut is as watertight as any.
            if (cluster_meshes && scene && params)
                select_cluster_cuts(*target, *cluster_meshes.get(), *scene.get(),
                                    cluster_view_of(*params.get()));
        });
}

ecs::Entry upload_textures_to_gpu_entry() {
    return ecs::system(
        "upload_textures_to_gpu",
        [](ecs::ResMut<PendingTextureUploads> pending, ecs::ResMut<GpuTextureNames> names,
           ecs::ResMut<TextureCacheResource> cache,
           ecs::OptionalResMut<MaterialRegistryResource> materials,
           ecs::OptionalResMut<MaterialRegistry> renderer_materials,
           ecs::OptionalResMut<RendererResource> renderer,
           ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(uploads_render_label("upload_textures_to_gpu"), profiler);
            // An idle frame ends here, having looked at the queue through read() rather than
            // through mutable access.
            if (pending.read().uploads.empty() && pending.read().releases.empty()) return;
            Renderer* target = uploads_renderer_of(renderer);
            // Without a renderer the queue stays untouched, so nothing waiting is lost.
            if (target == nullptr) return;
            TextureUploadResult result =
                drain_texture_uploads(*pending, *names, cache->cache, *target);
            rebuild_materials_sampling(result.new_names, materials ? materials.get() : nullptr,
                                       renderer_materials ? renderer_materials.get() : nullptr,
                                       *target->state);
        });
}

// Uploads one named texture ahead of its turn, outside the per-frame budget. True means it was
// taken from the queue and written or created. False covers a missing resource, a name already
// uploaded, a name not waiting and a refused record.
bool upload_waiting_script_texture(ecs::World& world, const std::string& name) {
    auto* pending = world.resource_mut<PendingTextureUploads>();
    auto* names = world.resource_mut<GpuTextureNames>();
    auto* cache = world.resource_mut<TextureCacheResource>();
    auto* held = world.resource_mut<RendererResource>();
    if (pending == nullptr || names == nullptr || cache == nullptr || held == nullptr ||
        !held->renderer || !held->renderer->state || names->names.contains(name))
        return false;
    // Finds the first record of that name; later ones stay queued and are handled by the regular
    // drain.
    auto waiting = std::find_if(pending->uploads.begin(), pending->uploads.end(),
                                [&](const PendingTextureUpload& u) { return u.name == name; });
    if (waiting == pending->uploads.end()) return false;
    // Moved out before the erase, which would destroy it. From here on the record has left the
    // queue, so a refused one is not tried again.
    const PendingTextureUpload upload = std::move(*waiting);
    pending->uploads.erase(waiting);
    RendererState& state = *held->renderer->state;
    const auto made = upload_texture_record(state, cache->cache, *names, upload);
    if (!made) return false;
    // The optional tells refused from accepted, and the bool inside tells whether materials have
    // to resolve the name again.
    if (*made)
        rebuild_materials_sampling({name}, world.resource_mut<MaterialRegistryResource>(),
                                   world.resource_mut<MaterialRegistry>(), state);
    return true;
}

// Drops the wait of a material that is gone from the registry or whose structure is no longer
// dirty. Without this, entries of removed materials would pile up. A material still waiting keeps
// its retry time.
void prune_material_waits(RendererState& state, const MaterialRegistry& materials) {
    if (!state.scene_passes) return;
    auto& waits = state.scene_passes->materials.waits;
    std::erase_if(waits, [&](const auto& entry) {
        const MaterialDefinition* definition = materials.get(entry.first);
        return definition == nullptr || !definition->structure_dirty;
    });
}

// Looks for one material that is dirty and not held back, then prepares dirty materials in a
// single call for the whole registry. Returns whether that call was made, so a frame in which
// every dirty material is waiting costs only the walk.
bool dispatch_dirty_materials(RendererState& state, MaterialRegistry& materials,
                              ShaderRegistry& shaders, TextureCache* textures,
                              const ComputeBufferStore* buffers) {
    // Without scene passes there are no recorded waits, so the first dirty material found starts
    // the preparation.
    const GpuMaterialStore* store = state.scene_passes ? &state.scene_passes->materials : nullptr;
    for (const auto& [key, definition] : materials.materials()) {
        if (!definition.structure_dirty && !definition.values_dirty) continue;
        if (store != nullptr && material_awaits_use(*store, key, definition)) continue;
        // A retry set for frame 120 is passed over while the frame index is 119 and becomes
        // eligible at 120.
        if (store != nullptr)
            if (auto wait = store->waits.find(key);
                wait != store->waits.end() && wait->second.next_retry_frame > state.frame_index)
                continue;
        prepare_dirty_materials(state, renderer_scene_passes(state), shaders, materials, textures,
                                buffers);
        // Returns at once, since the call above was given the whole registry and further steps of
        // this walk would only repeat it.
        return true;
    }
    return false;
}

ecs::Entry prepare_materials_entry() {
    return ecs::system(
        "prepare_materials",
        [](ecs::ResMut<PendingTextureUploads> uploads,
           ecs::ResMut<MaterialPreparationState> preparation,
           ecs::OptionalResMut<MaterialRegistryResource> script_materials,
           ecs::OptionalResMut<MaterialRegistry> materials,
           ecs::OptionalResMut<ShaderRegistry> shaders,
           ecs::OptionalResMut<TextureCacheResource> textures, ecs::OptionalRes<ModelStore> models,
           ecs::OptionalResMut<RendererResource> renderer,
           ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(uploads_render_label("prepare_materials"), profiler);
            // Both commits come before the renderer is looked up, so imports reach the store and
            // the queues even while there is none.
            commit_async_asset_registrations(*uploads, models.get());
            commit_prepared_models(*uploads, materials.get(), models.get());
            // Advanced on every run, with or without a renderer; it paces the pruning below.
            const std::uint64_t counter = ++preparation->frame_counter;
            Renderer* target = uploads_renderer_of(renderer);
            if (target == nullptr) return;
            RendererState& state = *target->state;
            const std::uint32_t device_max = state.max_anisotropy;
            // Published for device_anisotropy_limit, with 0 reported as 1 and anything above 16 as
            // 16.
            device_limit = device_max == 0 ? 1 : std::min<std::uint32_t>(device_max, 16);
            const std::uint32_t level = effective_anisotropy(device_max, requested_anisotropy());
            // Compared with the level last applied, so the sampler and every material are rebuilt
            // only on a change. The level is recorded only after success, so a failed creation is
            // tried again on the next frame.
            if (level != preparation.read().sampler_anisotropy) {
                auto sampler = gpu::create_sampler(
                    state.device, material_sampler_descriptor(static_cast<std::uint16_t>(level)));
                if (sampler) {
                    state.default_material_sampler = *sampler;
                    preparation->sampler_anisotropy = level;
                    VORN_INFO("[gpu] material sampler anisotropy -> {}x (device max {}x)", level,
                              device_max);
                    // Every material's bind group holds the old sampler.
                    if (script_materials)
                        for (auto& [name, material] : script_materials.get()->definitions)
                            material.needs_rebuild = true;
                    if (materials)
                        for (const auto& [key, definition] : materials.get()->materials())
                            materials.get()->lookup(key)->structure_dirty = true;
                } else {
                    VORN_ERROR("[gpu] material sampler not remade: {}", sampler.error());
                }
            }
            // The sampler is already up to date by now, so a world without registries still gets
            // its anisotropy.
            if (!materials || !shaders) return;
            // Has to come before the dispatch, which hands this registry to the material
            // preparation.
            ensure_builtin_shaders(*shaders.get());
            // Stale waits do no harm beyond the room they take, so clearing them once in 1024 runs
            // is enough.
            if (counter % 1024 == 0) prune_material_waits(state, materials->read());
            dispatch_dirty_materials(state, *materials.get(), *shaders.get(),
                                     textures ? &textures.get()->cache : nullptr,
                                     &target->compute_buffers);
        });
}

}  // namespace vorn::engine
