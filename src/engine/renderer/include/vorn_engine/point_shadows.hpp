#pragma once
// Point-light shadows: the slots lights take, the six cube faces of each slot, the per-light
// records receivers read, and the GPU objects that draw the faces as linear light distance
// into the point-shadow array. A slot's faces are drawn again only when its light or the
// casters within its reach changed.

#include "vorn_engine/render_scene.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

struct RendererState;
struct RenderObjectInfo;

inline constexpr std::uint32_t kMaxPointShadowSlots = 4;
inline constexpr std::uint32_t kPointShadowFaceCount = 6;
// The visibility slice of slot 0's first face; face R of the array culls into view 37 + R.
inline constexpr std::uint32_t kFirstPointShadowView = 37;

// What the shaders read per light at group 0 binding 20 (32 bytes); slot -1 is unshadowed.
struct PointShadowRecord {
    std::array<float, 3> position{};
    float radius = 0;
    std::int32_t slot = -1;
    std::array<std::uint32_t, 3> pad{};
};
static_assert(sizeof(PointShadowRecord) == 32);

// A light as the slot hand-out sees it: its kind (0 point, 1 spot, 2 area), whether it casts
// shadows and its cookie.
struct ShadowLight {
    std::uint32_t kind = 0;
    bool casts_shadows = false;
    std::int32_t cookie_layer = -1;  // spot lights: the feature layer they project
};
struct PointShadowSlots {
    std::vector<std::int32_t> slots;  // one per light, -1 without a slot
    std::uint32_t overflow = 0;       // casting point lights that found the pool full
};
// Casting point lights take the slots 0..3 in light order; every other light gets -1.
PointShadowSlots assign_point_shadow_slots(std::span<const ShadowLight> lights);

inline constexpr std::uint32_t kSpotShadowSlots = 32;  // spot and area lights together

// What the shaders read per light at group 0 binding 18 (80 bytes): the light's shadow and
// cookie frustum, its spot-shadow layer and its cookie layer (-1: none).
struct SpotShadowRecord {
    std::array<float, 16> view_proj{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::int32_t layer = -1;
    std::int32_t cookie_layer = -1;
    std::array<std::uint32_t, 2> pad{};
};
static_assert(sizeof(SpotShadowRecord) == 80);

// Casting spot and area lights take the 32 spot-shadow layers in light order.
PointShadowSlots assign_spot_shadow_slots(std::span<const ShadowLight> lights);

// The frustum a spot light (kind 1) or area light (kind 2) casts through: 140 degrees for an
// area light, twice the outer cone half-angle (0.01 radian to 85 degrees) for a spot light,
// looking along the direction (a zero one: +z for a spot, -z for an area light), near 0.1,
// far max(radius, 0.2).
std::array<float, 16> spot_shadow_view_proj(std::uint32_t kind,
                                            const std::array<float, 3>& position,
                                            const std::array<float, 3>& direction, float radius,
                                            float outer_cone_cos);

// The six faces of a light at `position`: 90-degree right-handed views along +x, -x, +y,
// -y, +z, -z (depth 0..1, near 0.1, far max(radius, 0.2)).
std::array<PointShadowFace, kPointShadowFaceCount> point_shadow_cube_faces(
    const std::array<float, 3>& position, float radius, std::uint32_t slot);

// The memo of the shadow-pool warning: the overflow counts last warned about.
struct ShadowOverflowMemo {
    std::optional<std::array<std::uint32_t, 2>> counts;  // spot, point
};
// The warning due for these overflow counts, once per change of them; none when nothing
// overflows or the counts are those of the last call.
std::optional<std::string> shadow_overflow_warning(ShadowOverflowMemo& memo,
                                                   std::uint32_t spot_overflow,
                                                   std::uint32_t point_overflow);

// The 96-byte face uniform: the face's view-projection, the model scale, the first word of the
// face's visibility slice and whether to read it, the light position and the far radius.
std::array<std::byte, 96> point_face_uniform_bytes(const PointShadowFace& face, float scale,
                                                   std::optional<std::uint32_t> visibility_first);

// The point caster program: the depth casters' vertex stage and a fragment stage writing
// clamp(distance to the light / far radius, 0, 1) as the depth.
std::string_view point_shadow_shader_source();

// The GPU objects of the face passes, made on first use.
struct PointShadowRenderer {
    gpu::BindGroupLayout layout;                   // "Point Shadow Bind Group Layout"
    std::array<gpu::RenderPipeline, 2> pipelines;  // by packed flag
    gpu::Texture source;                           // the array the views were made of
    std::vector<gpu::TextureView> views;           // one per layer
    std::vector<gpu::Buffer> uniforms;             // 96 bytes each
    std::vector<gpu::BindGroup> bind_groups;
    std::vector<gpu::Buffer> bound_buffers;  // what the bind groups were made from
    // The content hash each slot's faces were last drawn for.
    std::array<std::optional<std::uint64_t>, kMaxPointShadowSlots> cached{};
    // The last shadow pass: slots whose faces it drew, and slots it looked at.
    std::uint32_t slots_rendered = 0, slots_processed = 0;
    ShadowOverflowMemo overflow_memo;
};

// Pipelines once, a view and a uniform per layer of the renderer's point-shadow array, and
// bind groups over the per-object buffers, rebuilt when one of those was replaced.
Result<void> ensure_point_shadow_renderer(RendererState& state, PointShadowRenderer& points);

// The hash deciding whether a slot's faces are drawn again: the light and, for each caster
// within its reach, its slot, mesh and world matrix; with a deformed caster in reach also the
// frame counter, so that the slot is drawn every frame.
std::uint64_t point_shadow_content_hash(const RendererState& state, const PointShadowFace& face,
                                        std::span<const RenderObjectInfo> objects,
                                        std::uint64_t frame_counter);

}  // namespace vorn::engine
