/*
 * Draws one scene of shapes both on a Vulkan device and with a small CPU rasteriser, then compares
 * the two images, and checks how textures and render targets are registered, kept and freed. One
 * fixture opens a device for each test and gathers the errors it reports, which fail the test at
 * teardown; a second one builds on it with helper views and images. In a paint, the painter
 * prepares its primitives before the render pass opens and records them inside it; the target is
 * then copied to a buffer, submitted, mapped and polled before its bytes are read. The registry
 * and cache tests judge lifetimes by the counts and byte totals that the painter and the cache
 * report.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "gui/context.hpp"
#include "gui/gpu_painter.hpp"
#include "gui/painter.hpp"
#include "gui/render_target_cache.hpp"

namespace gui {
namespace {

// A small CPU rasteriser of the painter's meshes: pixel centres inside each triangle take the
// interpolated premultiplied colour (untextured: the white texel), blended over the target.
struct Reference {
    // In physical pixels; draw() scales the mesh's points by ppp to get there.
    uint32_t w, h;
    // Rows from the top, four floats a pixel. It starts as transparent black, which is also the
    // clear colour of the GPU pass, so the two images begin equal.
    std::vector<float> rgba;  // 0 to 1, premultiplied
    Reference(uint32_t width, uint32_t height)
        : w(width), h(height), rgba(size_t(width) * height * 4, 0) {}

    // Blends one mesh over what earlier calls left, so meshes must be passed in paint order. The
    // clip is in points while the loop walks physical pixels, which is why each centre is divided
    // by ppp before it is tested.
    void draw(const Mesh& m, const Rect& clip, float ppp) {
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
            // Corners are kept as pointers to read colours later, while the scaled positions go
            // into p; the two arrays must stay in the same order.
            const Vertex* v[3] = {&m.vertices[m.indices[t]], &m.vertices[m.indices[t + 1]],
                                  &m.vertices[m.indices[t + 2]]};
            Vec2 p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = v[k]->pos * ppp;
            float area =
                (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
            // A triangle without area covers nothing, and area is the divisor of the weights
            // below.
            if (std::fabs(area) < 1e-9f) continue;
            if (area < 0) {  // clockwise on screen, so the fill rule below reads one way
                // Positions and vertices are swapped together, otherwise the weights would pick
                // the colours of the wrong corners.
                std::swap(p[1], p[2]);
                std::swap(v[1], v[2]);
                area = -area;
            }
            // The top-left rule: a pixel centre on an edge belongs to one triangle only.
            auto owns = [](Vec2 a, Vec2 b) { return (b.y == a.y && b.x > a.x) || b.y < a.y; };
            // Slot k describes the edge opposite corner k, so it answers for a centre whose weight
            // ws[k] is exactly zero. For corners (0,0), (10,0), (0,10) the area is 100; the top
            // edge runs to the right and the left edge runs up from (0,10), so both are owned,
            // while the slanted edge runs down and is left to its neighbour.
            const bool edge_owned[3] = {owns(p[1], p[2]), owns(p[2], p[0]), owns(p[0], p[1])};
            // The box is rounded outwards so no centre is missed, and clamped to the target so
            // that the index into rgba stays in range. A triangle wholly outside gives an empty
            // loop.
            int x0 = std::max(0, int(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
            int x1 = std::min(int(w) - 1, int(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
            int y0 = std::max(0, int(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
            int y1 = std::min(int(h) - 1, int(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    Vec2 c{x + 0.5f, y + 0.5f};
                    if (!clip.contains(c * (1 / ppp))) continue;
                    // Each weight is the area of the triangle formed by the centre and the
                    // opposite edge, as a share of the whole. The third follows from the sum being
                    // 1, so a triangle of one colour interpolates to that colour up to rounding.
                    float w0 =
                        ((p[1].x - c.x) * (p[2].y - c.y) - (p[2].x - c.x) * (p[1].y - c.y)) / area;
                    float w1 =
                        ((p[2].x - c.x) * (p[0].y - c.y) - (p[0].x - c.x) * (p[2].y - c.y)) / area;
                    float w2 = 1 - w0 - w1;
                    const float ws[3] = {w0, w1, w2};
                    // Strictly inside counts in full; a centre on an edge counts only where this
                    // triangle owns the edge. Without this, the shared diagonal of a translucent
                    // rectangle would be blended twice.
                    bool in = true;
                    for (int k = 0; k < 3; ++k)
                        in = in && (ws[k] > 0 || (ws[k] == 0 && edge_owned[k]));
                    if (!in) continue;
                    float* d = &rgba[(size_t(y) * w + x) * 4];
                    // Vertex colours are bytes that are already premultiplied, so alpha is not
                    // multiplied in again here.
                    float src[4] = {
                        (w0 * v[0]->color.r + w1 * v[1]->color.r + w2 * v[2]->color.r) / 255,
                        (w0 * v[0]->color.g + w1 * v[1]->color.g + w2 * v[2]->color.g) / 255,
                        (w0 * v[0]->color.b + w1 * v[1]->color.b + w2 * v[2]->color.b) / 255,
                        (w0 * v[0]->color.a + w1 * v[1]->color.a + w2 * v[2]->color.a) / 255};
                    // Source-over for premultiplied colour. Blue (0, 0, 128, 128) over opaque red
                    // leaves red at 1 - 128/255, about 0.498, and brings blue to about 0.502.
                    for (int k = 0; k < 4; ++k)
                        d[k] = src[k] + d[k] * (1 - src[3]);
                }
            }
        }
    }
};

// Gives each test its own device with validation switched on, so that misuse of the API shows up
// as a failure even where the pixels look right.
class GuiPainterPixels : public ::testing::Test {
  protected:
    // Loads Mesa's software Vulkan driver and, through RTLD_NODELETE, keeps it mapped until the
    // process ends, even after a test's instance lets go of it. The result is ignored, so a
    // machine without that library carries on with the adapters it has.
    static void SetUpTestSuite() { dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE); }
    void SetUp() override {
        // A failed ASSERT returns from SetUp at once and leaves the later handles null, which is
        // why TearDown checks device_ first.
        auto instance = gpu::create_instance({.application_name = "gui_tests", .validation = true});
        ASSERT_TRUE(instance) << instance.error();
        instance_ = *instance;
        auto adapter = gpu::request_adapter(instance_);
        ASSERT_TRUE(adapter) << adapter.error();
        auto device = gpu::request_device(*adapter, {.label = "gui painter test"});
        ASSERT_TRUE(device) << device.error();
        device_ = *device;
        // The handler captures the fixture and may run at a time the test does not choose, so it
        // only stores the message under the lock; the failures are raised in TearDown.
        gpu::set_uncaptured_error_handler(device_, [this](gpu::ErrorKind, const std::string& m) {
            std::lock_guard lock(mutex_);
            errors_.push_back(m);
        });
    }
    void TearDown() override {
        // Polling comes before the list is read, so errors that surface while submitted work
        // completes are still counted.
        if (device_) gpu::poll(device_, true);
        for (const auto& e : errors_)
            ADD_FAILURE() << "GPU error: " << e;
        // The device is let go before the instance it came from.
        device_ = nullptr;
        instance_ = nullptr;
    }

    // Paints a pass's shapes into a w x h target through the painter and reads it back.
    std::vector<uint8_t> paint(GpuPainter& painter, const std::vector<ClippedPrimitive>& prims,
                               uint32_t w, uint32_t h, float ppp) {
        // The texture is drawn to in the pass and then read by the copy, so it needs both usages.
        auto target = gpu::create_texture(
            device_, {"target",
                      {w, h, 1},
                      1,
                      1,
                      gpu::TextureDimension::D2,
                      gpu::TextureFormat::RGBA8Unorm,
                      gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
        // EXPECT rather than ASSERT throughout this function: a fatal assertion needs a function
        // returning void, and this one returns the pixels.
        EXPECT_TRUE(target) << target.error();
        auto view = gpu::create_texture_view(*target);
        auto prepared = painter.prepare(prims, w, h, ppp);
        EXPECT_TRUE(prepared) << prepared.error();
        auto encoder = gpu::create_command_encoder(device_);
        gpu::RenderPassDescriptor rp;
        // Cleared to transparent black and stored, since the copy below reads what the pass leaves
        // behind.
        rp.color_attachments.push_back(
            {*view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 0}});
        auto pass = gpu::begin_render_pass(encoder, rp);
        painter.record(pass, prims);
        // The pass has to end before the copy is encoded, because a copy is not allowed inside a
        // render pass.
        pass.end();
        // Rows in a texture-to-buffer copy must start at multiples of 256 bytes. A width of 48
        // needs 192 bytes and gets 256; a width of 96 needs 384 and gets 512.
        const uint32_t row = (w * 4 + 255) / 256 * 256;
        auto readback = gpu::create_buffer(
            device_,
            {"readback", uint64_t(row) * h, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        gpu::copy_texture_to_buffer(encoder, {*target}, {*readback, {0, row, h}}, {w, h, 1});
        auto cb = gpu::finish(encoder);
        EXPECT_TRUE(cb) << cb.error();
        EXPECT_TRUE(gpu::queue_submit(gpu::device_queue(device_), *cb));
        bool mapped = false;
        // The callback writes to a local variable by reference, so the poll below must deliver it
        // before this function returns.
        gpu::map_async(*readback, gpu::MapMode::Read, 0, uint64_t(row) * h,
                       [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
        gpu::poll(device_, true);
        EXPECT_TRUE(mapped);
        auto bytes = gpu::mapped_range(*readback, 0, uint64_t(row) * h);
        std::vector<uint8_t> out(size_t(w) * h * 4);
        // Drops the padding at the end of each row, so the result is indexed with w alone, as
        // Reference does.
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&out[size_t(y) * w * 4], bytes.data() + size_t(y) * row, w * 4);
        gpu::unmap(*readback);
        return out;
    }

    gpu::Instance instance_;
    gpu::Device device_;
    // Held by the error handler while it adds to errors_.
    std::mutex mutex_;
    std::vector<std::string> errors_;
};

// Both rasterisers get the same tessellated meshes, so a difference points at the GPU path
// (scaling, clipping, blending or sampling) and not at the tessellation.
TEST_F(GuiPainterPixels, MatchesTheReferenceRasteriser) {
    auto fonts = std::make_shared<Fonts>();
    auto painter = GpuPainter::create(device_, gpu::TextureFormat::RGBA8Unorm, false);
    ASSERT_TRUE(painter) << painter.error();
    // Plain shapes sample this texel, so the atlas has to be uploaded before the first paint. The
    // delta is taken once, and the one upload serves both scales since they share fonts and
    // painter.
    ASSERT_TRUE((*painter)->update_font_atlas(fonts->take_atlas_delta()));  // the white texel
    for (float ppp : {1.0f, 2.0f}) {
        Context ctx;
        ctx.set_fonts(fonts);
        ctx.set_pixels_per_point(ppp);
        ctx.begin_pass({});
        Painter p(ctx, LayerId::background(), {0, 0, 48, 32});
        // The red rectangle spans x 4 to 24 and y 4 to 14, and the blue one starts at (10, 12), so
        // the translucent blue is blended over red as well as over the empty target.
        p.rect_filled({4, 4, 20, 10}, {}, Color32{255, 0, 0, 255});
        p.rect_filled({10, 12, 30, 16}, CornerRadius::same(5),
                      Color32::from_unmultiplied(0, 0, 255, 128));
        p.circle_stroke({36, 10}, 6, {2, Color32{0, 255, 0, 255}});
        // The line starts at y 18 but its clip starts at y 20, so its first stretch must not
        // appear.
        p.with_clip_rect({0, 20, 48, 12}).line_segment({2, 18}, {46, 30}, {3, Color32::white()});
        PassOutput out = ctx.end_pass();
        auto prims = tessellate_shapes(out.shapes, ctx.tessellation_options());
        const uint32_t w = uint32_t(48 * ppp), h = uint32_t(32 * ppp);
        std::vector<uint8_t> got = paint(**painter, prims, w, h, ppp);
        Reference ref(w, h);
        for (const auto& prim : prims)
            if (auto* m = std::get_if<Mesh>(&prim.primitive)) ref.draw(*m, prim.clip_rect, ppp);
        // Counts single channels, not pixels: w * h * 4 of them.
        size_t close = 0, total = size_t(w) * h * 4;
        double sum = 0;
        for (size_t i = 0; i < total; ++i) {
            // Rounded to the nearest byte, as a Unorm target stores its values, after limiting
            // float error to the valid range.
            int want = int(std::lround(std::clamp(ref.rgba[i], 0.0f, 1.0f) * 255));
            int diff = std::abs(int(got[i]) - want);
            sum += diff;
            close += diff <= 3;
        }
        // Pixel centres on a triangle's edge may fall either way; everything else agrees.
        EXPECT_GE(double(close) / total, 0.99) << "at " << ppp;
        // The mean catches a slight shift over the whole image, which the tolerance of 3 above
        // would let through.
        EXPECT_LT(sum / total, 1.0) << "at " << ppp;
        // The opaque red rect's middle, the blue over black, the clipped-away line start.
        auto px = [&](float x, float y) {
            // Takes points and returns the pixel's four bytes. At scale 2, (8, 7) becomes column
            // 16 of row 14 in a target 96 wide.
            return &got[(size_t(y * ppp) * w + size_t(x * ppp)) * 4];
        };
        EXPECT_EQ(px(8, 7)[0], 255);
        // A spot in the blue rectangle clear of the red one and of the line: 255 at alpha 128 is
        // stored as about 128 when premultiplied.
        EXPECT_NEAR(px(30, 22)[2], 128, 2);
        EXPECT_EQ(px(3, 18)[3], 0);
    }
    // Textures: freed ids are gone, native views get ids and may be re-pointed.
    RgbaImage img{2, 2, std::vector<uint8_t>(16, 255)};
    ASSERT_TRUE((*painter)->set_managed_texture(7, img, gpu::FilterMode::Nearest));
    // A size of 3 by 3 with no pixel bytes is refused and must not add to the count: the 2 below
    // are the font atlas and id 7.
    EXPECT_FALSE((*painter)->set_managed_texture(8, {3, 3, {}}, gpu::FilterMode::Nearest));
    EXPECT_EQ((*painter)->texture_count(), 2u);
    (*painter)->free_texture({TextureId::Kind::Managed, 7});
    EXPECT_EQ((*painter)->texture_count(), 1u);
    auto tex = gpu::create_texture(device_, {"native",
                                             {4, 4, 1},
                                             1,
                                             1,
                                             gpu::TextureDimension::D2,
                                             gpu::TextureFormat::RGBA8Unorm,
                                             gpu::TextureUsage::TextureBinding});
    ASSERT_TRUE(tex);
    auto view = gpu::create_texture_view(*tex);
    TextureId native = (*painter)->register_native_texture(*view, gpu::FilterMode::Linear);
    EXPECT_EQ(native.kind, TextureId::Kind::User);
    EXPECT_TRUE((*painter)->update_native_texture(native, *view, gpu::FilterMode::Nearest));
    // An id that was not handed out is reported as a failure instead of creating a texture.
    EXPECT_FALSE((*painter)->update_native_texture({TextureId::Kind::User, 999}, *view,
                                                   gpu::FilterMode::Nearest));
    // An empty target is refused rather than recorded.
    EXPECT_FALSE((*painter)->prepare({}, 0, 10, 1));
}

// Adds cheap texture sources to the device fixture, for tests that look at handles and byte counts
// and not at pixels.
class GuiRenderTargets : public GuiPainterPixels {
  protected:
    gpu::TextureView view(uint32_t side = 4) {
        auto tex = gpu::create_texture(device_, {"source",
                                                 {side, side, 1},
                                                 1,
                                                 1,
                                                 gpu::TextureDimension::D2,
                                                 gpu::TextureFormat::RGBA8Unorm,
                                                 gpu::TextureUsage::TextureBinding});
        EXPECT_TRUE(tex) << tex.error();
        auto v = gpu::create_texture_view(*tex);
        EXPECT_TRUE(v) << v.error();
        return *v;
    }
    // Four bytes a pixel, so a side of 2 takes 16 bytes and a side of 8 takes 256.
    static RgbaImage image(uint32_t side) {
        return {side, side, std::vector<uint8_t>(size_t(side) * side * 4, 200)};
    }
};

// Each update passes the complete list of wanted names; a name missing from it is dropped. No
// atlas is uploaded to this painter, so its counts are those of the registries alone.
TEST_F(GuiRenderTargets, RegistriesFollowTheirSourcesAndFreeWhatLeaves) {
    auto painter = GpuPainter::create(device_, gpu::TextureFormat::RGBA8Unorm);
    ASSERT_TRUE(painter) << painter.error();
    GpuPainter& p = **painter;
    TextureRegistry natives;
    const gpu::TextureView a = view(), b = view(), c = view();
    TextureTable first = natives.update(p, std::vector<NativeTextureSource>{{"a", a}, {"b", b}});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(p.texture_count(), 2u);
    // "b" is pointed at another view with another filter, "a" leaves and "c" arrives, so the count
    // stays at two.
    TextureTable second = natives.update(
        p, std::vector<NativeTextureSource>{{"b", c, gpu::FilterMode::Nearest}, {"c", c}});
    EXPECT_EQ(second.at("b"), first.at("b")) << "a known name keeps its handle";
    EXPECT_FALSE(second.contains("a"));
    EXPECT_EQ(p.texture_count(), 2u) << "the handle of the name that left was freed";
    p.free_texture(second.at("c"));  // freed behind the registry's back: registered again
    // "b" leaves and the stale handle of "c" is replaced by a new one, which leaves a single
    // texture.
    TextureTable third = natives.update(p, std::vector<NativeTextureSource>{{"c", a}});
    EXPECT_EQ(p.texture_count(), 1u);
    EXPECT_NE(third.at("c"), second.at("c"));

    TextureRegistry images;
    const RgbaImage small = image(2), big = image(8), broken{3, 3, {}};
    // A null image is left out of the table, and the others are uploaded as usual.
    TextureTable shown = images.update_images(
        p, std::vector<ImageSource>{{"small", &small}, {"big", &big}, {"none", nullptr}});
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(p.texture_bytes(), size_t(2 * 2 + 8 * 8) * 4);
    std::vector<std::string> errors;
    // "small" is unchanged, "big" leaves and "broken" has too few bytes, so the total falls from
    // 272 to 16 and the one message names the source that failed.
    TextureTable again = images.update_images(
        p, std::vector<ImageSource>{{"small", &small}, {"broken", &broken}}, &errors);
    EXPECT_EQ(again.at("small"), shown.at("small")) << "kept without a new upload";
    EXPECT_FALSE(again.contains("broken"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("broken"), std::string::npos) << errors[0];
    EXPECT_EQ(p.texture_bytes(), size_t(2 * 2) * 4) << "the image that left was freed";
    // Each registry frees its own handles through the painter that issued them; the count reaches
    // zero only when both have done so.
    images.release(p);
    natives.release(p);
    EXPECT_EQ(p.texture_count(), 0u);
}

// The byte limit is generous here, so it is the limit of three entries that decides who leaves.
TEST_F(GuiRenderTargets, EntriesAreFewTheOldestLeaveFirstAndOverlaysKeepOneSize) {
    RenderTargetCache cache({.max_entries = 3, .max_bytes = size_t(1) << 20});
    const auto rgba = gpu::TextureFormat::RGBA8Unorm, bgra = gpu::TextureFormat::BGRA8Unorm;
    for (const char* key : {"one", "two", "three"})
        ASSERT_TRUE(cache.create(device_, key, rgba, 64, 64));
    EXPECT_EQ(cache.find("one")->label, "rt_one");  // a use: "two" is now the oldest
    // The fourth entry takes the place of "two", which has gone unused the longest.
    ASSERT_TRUE(cache.create(device_, "four", rgba, 64, 64));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.find("two"));
    EXPECT_TRUE(cache.find("one"));

    // A known entry keeps its context across sizes; a new format brings a new painter.
    auto one = cache.entry(device_, "one", rgba, 64, 64);
    ASSERT_TRUE(one);
    // Kept only to compare identities after the calls below.
    Context* context = (*one)->context.get();
    GpuPainter* painter = (*one)->painter.get();
    const RgbaImage img = image(4);
    (void)(*one)->images.update_images(*painter, std::vector<ImageSource>{{"img", &img}});
    auto resized = cache.entry(device_, "one", rgba, 128, 32);
    EXPECT_EQ((*resized)->context.get(), context);
    EXPECT_EQ((*resized)->painter.get(), painter);
    EXPECT_EQ((*resized)->width, 128u);
    // The format changes while the size stays, so the new painter is due to the format alone.
    // Texture handles belong to the painter that issued them, so the image registered above must
    // go with the old one.
    auto other_format = cache.entry(device_, "one", bgra, 128, 32);
    ASSERT_TRUE(other_format);
    EXPECT_EQ((*other_format)->context.get(), context);
    EXPECT_EQ((*other_format)->painter->format(), bgra);
    EXPECT_EQ((*other_format)->images.size(), 0u) << "handles of the old painter are gone";

    // Overlays: one size at a time, other entries untouched.
    ASSERT_TRUE(cache.overlay(device_, rgba, 100, 50));
    // The first overlay needed a slot in the full cache; this one replaces it instead of taking
    // another, so "one" survives and the count stays at three.
    auto grown = cache.overlay(device_, rgba, 120, 60);
    ASSERT_TRUE(grown);
    EXPECT_EQ((*grown)->label, "rt_" + RenderTargetCache::overlay_key(120, 60));
    EXPECT_EQ(RenderTargetCache::overlay_key(120, 60), "__ui_overlay_120x60");
    EXPECT_FALSE(cache.find(RenderTargetCache::overlay_key(100, 50)));
    EXPECT_TRUE(cache.find("one"));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_TRUE(cache.erase("one"));
    // Erasing reports whether there was something to erase.
    EXPECT_FALSE(cache.erase("one"));
}

TEST_F(GuiRenderTargets, TheByteLimitEvictsTheLeastRecentlyUsedOthers) {
    const size_t image_bytes = 32 * 32 * 4;
    // Room for two images of 4096 bytes each, with the entry limit out of reach, so only bytes can
    // cause an eviction.
    RenderTargetCache cache({.max_entries = 8, .max_bytes = 2 * image_bytes});
    const RgbaImage img = image(32);
    std::vector<RenderTargetEntry*> made;
    for (const char* key : {"a", "b", "c"}) {
        auto e = cache.create(device_, key, gpu::TextureFormat::RGBA8Unorm, 32, 32);
        ASSERT_TRUE(e);
        (void)(*e)->images.update_images(*(*e)->painter, std::vector<ImageSource>{{"i", &img}});
        // An entry grows when its images are uploaded, after create() has returned, so the limit
        // is applied here, with the current entry named as the one to keep. The third round
        // reaches 12288 bytes against 8192, and "a" goes.
        cache.trim(*e);
    }
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_FALSE(cache.find("a"));
    EXPECT_LE(cache.bytes(), 2 * image_bytes);
    // One entry over the limit on its own stays: it is the one in use.
    RenderTargetCache tiny({.max_entries = 8, .max_bytes = 16});
    auto only = tiny.create(device_, "only", gpu::TextureFormat::RGBA8Unorm, 32, 32);
    ASSERT_TRUE(only);
    (void)(*only)->images.update_images(*(*only)->painter, std::vector<ImageSource>{{"i", &img}});
    // 4096 bytes against a limit of 16, yet the named entry is kept.
    tiny.trim(*only);
    EXPECT_EQ(tiny.size(), 1u);
}

}  // namespace
}  // namespace gui
