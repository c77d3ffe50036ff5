/*
 * Carries out texture requests from scripts against one world, with every texture known by its
 * guid. Creating a render target, dropping one and reading pixels back take effect within the
 * call, while captures, uploads and releases of uploaded textures are parked in pending resources
 * of the world. Uploads have their own entry because their pixels are moved out of the caller's
 * object. Creates, uploads and drops also update the table behind texture_sizes(). Parked captures
 * are read from the GPU when complete_render_captures runs, so they show what the target holds at
 * that moment.
 */
#include "vorn_engine/script_textures.hpp"

#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/texture_uploads.hpp"
#include "vorn_engine/world_resources.hpp"

#include <vorn_log/log.hpp>

#include <algorithm>
#include <atomic>
#include <utility>
#include <variant>

namespace vorn::engine {
namespace {

using namespace scripting::codec;

// Gives null when the world has no renderer resource, when that resource is empty, or when the
// renderer holds no state; callers test the one result for all three cases.
RendererState* script_textures_renderer_state(ecs::World& world) {
    const auto* held = world.resource<RendererResource>();
    return held != nullptr && held->renderer ? held->renderer->state.get() : nullptr;
}

// Creates the cache on first use, so the reference is valid even in a fresh world. Dropping and
// reading look the resource up directly instead, since a missing cache already means there is
// nothing to find.
TextureCacheResource& textures_of(ecs::World& world) {
    if (!world.contains_resource<TextureCacheResource>())
        world.insert_resource(TextureCacheResource{});
    return *world.resource_mut<TextureCacheResource>();
}

void create_target(ecs::World& world, const CreateRenderTarget& request) {
    RendererState* state = script_textures_renderer_state(world);
    if (state == nullptr) {
        // One flag serves the whole process, not one world or guid. exchange returns the old
        // value, so exactly one caller sees false and logs, even if two threads arrive together.
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            VORN_WARN("[texturegpu] render target '{}' not made: this world has no renderer",
                      request.guid);
        return;
    }
    TextureCacheResource& textures = textures_of(world);
    auto made = ensure_offscreen_target(
        textures, state->device, request.guid, request.width, request.height, request.format,
        state->surface_config.format, world.resource_mut<MaterialRegistry>());
    // Leaving here keeps the screen-sized record and the size table as they were before the
    // request.
    if (!made) {
        VORN_ERROR("[texturegpu] render target '{}' not made: {}", request.guid, made.error());
        return;
    }
    // A guid can be created again with a fixed size. Its old screen-sized record must then go, or
    // the target would still be listed as following the screen.
    if (request.screen)
        textures.screen_sized[request.guid] = {request.format, request.screen_scale};
    else
        textures.screen_sized.erase(request.guid);
    // The size is taken from the stored target, not from the request, so the table reports what
    // was really made. at() throws if the guid is missing, so this relies on the successful call
    // above having filed it.
    const OffscreenTarget& target = textures.offscreen_targets.at(request.guid);
    texture_sizes()[request.guid] = {target.width, target.height};
}

// The size entry goes even when the world has no texture cache, so no size outlives the drop.
void drop_target(ecs::World& world, const std::string& guid) {
    if (auto* textures = world.resource_mut<TextureCacheResource>())
        release_render_target(*textures, guid);
    texture_sizes().erase(guid);
}

bool release_waiting(const ecs::World& world, const std::string& guid) {
    const auto* pending = world.resource<PendingTextureUploads>();
    return pending != nullptr && std::find(pending->releases.begin(), pending->releases.end(),
                                           guid) != pending->releases.end();
}

// Files exactly one outcome under the result key on every path: NotResident, Failed or Ready. The
// pixels are read within this call rather than queued.
void read_back(ecs::World& world, const TextureReadback& request) {
    TextureReadbackOutcome outcome;
    outcome.guid = request.guid;
    const auto* textures = world.resource<TextureCacheResource>();
    // A texture dropped earlier in the frame is still on the GPU until the frame's uploads
    // release it; it is gone for the script already.
    const TextureCacheEntry* entry = textures != nullptr && !release_waiting(world, request.guid)
                                         ? textures->cache.get(request.guid)
                                         : nullptr;
    RendererState* state = script_textures_renderer_state(world);
    // A world without a renderer is answered in the same way as a guid that has no texture.
    if (entry == nullptr || state == nullptr) {
        outcome.status = TextureReadbackOutcome::Status::NotResident;
        outcome.reason = "no GPU texture resident under guid `" + request.guid +
                         "` (create it with renderer.texture.create, or it was dropped)";
        VORN_DEBUG("[camera] texture readback '{}' not started yet: {}", request.result_key,
                   outcome.reason);
    } else if (auto pixels = read_texture_pixels(*state, entry->texture); !pixels) {
        outcome.status = TextureReadbackOutcome::Status::Failed;
        outcome.reason = "texture `" + request.guid + "` could not be read back: " + pixels.error();
        VORN_WARN("[camera] texture readback '{}' cannot run: {}", request.result_key,
                  outcome.reason);
    } else {
        outcome.status = TextureReadbackOutcome::Status::Ready;
        // pixels was declared in the condition of the branch before and is still in scope;
        // reaching this branch means it holds a value.
        outcome.pixels = std::move(*pixels);
        outcome.width = entry->width;
        outcome.height = entry->height;
    }
    file_texture_readback(request.result_key, std::move(outcome));
}

// Leaves the guid in the release queue with no upload of it waiting. For example, upload then drop
// ends with no upload and one release, while a further upload afterwards removes that release and
// queues itself.
void release_texture(ecs::World& world, const std::string& guid) {
    // A render-into texture goes with its target record; an uploaded one through the queue,
    // so an upload still waiting behind the budget cannot bring it back.
    if (auto* textures = world.resource_mut<TextureCacheResource>();
        textures != nullptr && textures->offscreen_targets.contains(guid))
        release_render_target(*textures, guid);
    if (!world.contains_resource<PendingTextureUploads>())
        world.insert_resource(PendingTextureUploads{});
    // The frame's uploads go before its releases: an upload asked for before the drop must
    // not outlive it.
    auto& pending = *world.resource_mut<PendingTextureUploads>();
    std::erase_if(pending.uploads, [&](const PendingTextureUpload& u) { return u.name == guid; });
    // Queued without looking for duplicates: two drops leave two entries, and a later upload of
    // the guid erases both.
    pending.releases.push_back(guid);
    texture_sizes().erase(guid);
}

}  // namespace

// The branch is chosen at compile time for each request type. A type that no branch names compiles
// to an empty call, so a new kind of request is ignored until it gets a branch here.
void serve_script_texture_request(ecs::World& world, const TextureRequest& request) {
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, CreateRenderTarget>) {
                create_target(world, r);
            } else if constexpr (std::is_same_v<T, DropRenderTarget>) {
                drop_target(world, r.guid);
            } else if constexpr (std::is_same_v<T, CaptureRenderTarget>) {
                // The guid is not checked at this point; a capture of an unknown target is found
                // out and logged in complete_render_captures.
                if (!world.contains_resource<PendingRenderCaptures>())
                    world.insert_resource(PendingRenderCaptures{});
                world.resource_mut<PendingRenderCaptures>()->captures.push_back(
                    {r.guid, r.capture_key});
            } else if constexpr (std::is_same_v<T, TextureReadback>) {
                read_back(world, r);
            } else if constexpr (std::is_same_v<T, TextureDrop>) {
                release_texture(world, r.guid);
            }
            // Uploads arrive with their pixels through serve_script_texture_upload.
        },
        request);
}

// Takes the texture by mutable reference because its byte buffer is moved into the queue; the
// caller must not count on those bytes afterwards. The guid, size and flags are copied.
void serve_script_texture_upload(ecs::World& world, RuntimeTexture& texture) {
    PendingTextureUpload upload;
    upload.name = texture.guid;
    upload.width = texture.pixels.width;
    upload.height = texture.pixels.height;
    // The cast carries the number over unchanged, so both enums must give the same format the same
    // value.
    upload.format = static_cast<UploadTexelFormat>(texture.pixels.format);
    upload.pixels = std::move(texture.pixels.bytes);
    upload.srgb = texture.srgb;
    upload.nearest = texture.nearest;
    if (!world.contains_resource<PendingTextureUploads>())
        world.insert_resource(PendingTextureUploads{});
    // Recorded when the upload is queued, so the size is known before the pixels have reached the
    // GPU.
    texture_sizes()[texture.guid] = {upload.width, upload.height};
    // An upload after a drop of the same guid brings the texture back: the release still
    // waiting would otherwise take the new texture with it.
    auto& pending = *world.resource_mut<PendingTextureUploads>();
    std::erase(pending.releases, texture.guid);
    pending.uploads.push_back(std::move(upload));
}

// Returns how many captures were read and handed on successfully. With three waiting and one
// target missing, it logs a warning for that one and returns 2 if the others succeed.
std::size_t complete_render_captures(ecs::World& world) {
    auto* pending = world.resource_mut<PendingRenderCaptures>();
    if (pending == nullptr || pending->captures.empty()) return 0;
    // The queue is emptied before any work is done, so each capture gets one attempt: one that
    // fails below is logged and not tried again on the next call.
    std::vector<PendingRenderCapture> captures = std::exchange(pending->captures, {});
    RendererState* state = script_textures_renderer_state(world);
    const auto* textures = world.resource<TextureCacheResource>();
    std::size_t filed = 0;
    for (const PendingRenderCapture& capture : captures) {
        // Looked up per capture, so a missing target costs only its own capture and the loop goes
        // on.
        const TextureCacheEntry* entry =
            textures != nullptr ? textures->cache.get(capture.guid) : nullptr;
        if (state == nullptr || entry == nullptr) {
            VORN_WARN("[texturegpu] capture '{}' not taken: no render target '{}'",
                      capture.capture_key, capture.guid);
            continue;
        }
        auto pixels = read_texture_pixels(*state, entry->texture);
        if (!pixels) {
            VORN_WARN("[texturegpu] capture '{}' of '{}' not taken: {}", capture.capture_key,
                      capture.guid, pixels.error());
            continue;
        }
        if (!file_render_capture_pixels(capture.capture_key, entry->width, entry->height,
                                        *pixels)) {
            VORN_WARN("[texturegpu] capture '{}' of '{}' could not be encoded as PNG",
                      capture.capture_key, capture.guid);
            continue;
        }
        ++filed;
    }
    return filed;
}

}  // namespace vorn::engine
