// Render targets as scripts request them: what each call queues for the render side, what it
// records, and how finished captures are handed out.
#include "vorn_scripting/codec/texture_stores.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "script_api_vm.hpp"

#include <luau/api.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <variant>

namespace vorn::scripting {
namespace {

using namespace codec;

// Runs script calls in a VM made anew for each test and inspects the stores they fill. Those
// stores are reached through free functions rather than through the VM, so they are emptied both
// before and after a test.
class RenderTargetTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Clears resident textures, target records and queued requests only. Capture numbering is not
    // touched, so tests read the number out of a key instead of expecting a fixed one.
    static void reset() {
        resident_textures().clear();
        render_targets().clear();
        (void)take_texture_requests();
    }
    // The one request the call queued.
    template <class Request>
    Request queued_by(const std::string& call) {
        // The call must answer true and leave exactly one request behind. Taking the requests
        // empties the queue, so a test has to drain its own setup calls before coming here.
        EXPECT_EQ(vm.text(call), "true") << call;
        auto requests = take_texture_requests();
        EXPECT_EQ(requests.size(), 1u) << call;
        // Checked by hand because std::get throws on the wrong alternative, and ASSERT cannot be
        // used in a function that returns a value. The default request lets the test go on to
        // report its other mismatches.
        if (requests.size() != 1 || !std::holds_alternative<Request>(requests[0])) {
            ADD_FAILURE() << call << " queued something else";
            return {};
        }
        return std::get<Request>(requests[0]);
    }
    // The library's renderer module as the global `renderer`.
    void load_renderer_module() {
        std::ifstream file(std::string(VORN_SOURCE_DIR) + "/src/lua/lib/modules/renderer.luau");
        ASSERT_TRUE(file);
        // The extra parentheses make this a variable; without them the line could be read as a
        // function declaration.
        const std::string source((std::istreambuf_iterator<char>(file)), {});
        lua_State* L = vm.vm.main_state();
        // Passed as a global and compiled by loadstring inside the VM, so the source needs no
        // quoting. The explicit length keeps the text whole whatever bytes it holds.
        lua_pushlstring(L, source.data(), source.size());
        lua_setglobal(L, "RENDERER_SOURCE");
        // A failed ASSERT leaves only this helper, not the test that called it, which would then
        // fail again on the missing `renderer` global.
        ASSERT_EQ(vm.run(R"lua(renderer = loadstring(RENDERER_SOURCE, "=renderer")())lua"), "");
    }
    ScriptApiVm vm;
};

TEST_F(RenderTargetTest, CreateRepairsSizesAndReadsOptions) {
    struct Case {
        const char* args;
        std::uint32_t width, height;
        std::optional<std::string> format;
        bool screen;
        float scale;
    };
    // Sizes truncate and clamp to 1 through 4294967295, so 0, -3, NaN and text all give 1, and
    // 2^40 gives the upper end. An empty format counts as none, while the number 7 becomes "7".
    // Screen follows Luau truthiness, where 0 is true. A scale that is zero, negative or NaN
    // becomes 1.
    const Case cases[] = {
        {"'g', 0, -3", 1, 1, std::nullopt, false, 1},
        {"'g', 640.9, 2^40, 'rgba16f'", 640, 4294967295u, "rgba16f", false, 1},
        {"'g', 8, 8, '', true, 0", 8, 8, std::nullopt, true, 1},
        {"'g', 8, 8, nil, 0, -1", 8, 8, std::nullopt, true, 1},
        {"'g', 8, 8, 7, false, 0.5", 8, 8, "7", false, 0.5f},
        {"'g', 0/0, 'x', nil, nil, 0/0", 1, 1, std::nullopt, false, 1},
    };
    for (const Case& c : cases) {
        const std::string call = std::string("__texturegpu.createTarget(") + c.args + ")";
        const auto target = queued_by<CreateRenderTarget>(call);
        EXPECT_EQ(target.guid, "g") << call;
        EXPECT_EQ(target.width, c.width) << call;
        EXPECT_EQ(target.height, c.height) << call;
        EXPECT_EQ(target.format, c.format) << call;
        EXPECT_EQ(target.screen, c.screen) << call;
        EXPECT_EQ(target.screen_scale, c.scale) << call;
        // Every case reuses the guid "g", so this also shows that creating a target again replaces
        // its record. The record must hold the repaired sizes, not the ones the script passed.
        const RenderTargetRecord& record = render_targets().at("g");
        EXPECT_EQ(std::tie(record.width, record.height, record.format),
                  std::tie(c.width, c.height, c.format))
            << call;
        EXPECT_EQ(vm.text("__texturegpu.exists('g')"), "true");
    }
    // An empty guid or a table is refused with false rather than an error, and nothing is queued.
    EXPECT_EQ(vm.text("__texturegpu.createTarget('', 4, 4)"), "false");
    EXPECT_EQ(vm.text("__texturegpu.createTarget({}, 4, 4)"), "false");
    EXPECT_TRUE(take_texture_requests().empty());
}

TEST_F(RenderTargetTest, DropForgetsTheTargetAndReleasesEvenUnknownOnes) {
    // Creating the target queues a request too; it is drained next so that queued_by sees only the
    // drop.
    ASSERT_EQ(vm.text("__texturegpu.createTarget('t', 4, 4)"), "true");
    (void)take_texture_requests();
    EXPECT_EQ(queued_by<DropRenderTarget>("__texturegpu.dropTarget('t')").guid, "t");
    EXPECT_EQ(render_targets().count("t"), 0u);
    EXPECT_EQ(vm.text("__texturegpu.exists('t')"), "false");
    // A guid with no record still queues a drop, so a script's release reaches the render side
    // even when this side knows nothing of the target.
    EXPECT_EQ(queued_by<DropRenderTarget>("__texturegpu.dropTarget('never')").guid, "never");
    EXPECT_EQ(vm.text("__texturegpu.dropTarget('')"), "false");
    EXPECT_TRUE(take_texture_requests().empty());
}

TEST_F(RenderTargetTest, CapturesHaveTheirOwnCounterAndAreHandedOutOnce) {
    ASSERT_EQ(vm.run("first = __texturegpu.captureTarget('cam')"), "");
    const std::string first = vm.text("first");
    ASSERT_EQ(first.rfind("capture_cam_", 0), 0u) << first;
    // The prefix "capture_cam_" is 12 characters long, so the rest is the counter. Later keys are
    // checked relative to it, because earlier tests may already have advanced the count.
    const std::uint64_t n = std::stoull(first.substr(12));
    auto requests = take_texture_requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto* capture = std::get_if<CaptureRenderTarget>(&requests[0]);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->guid, "cam");
    EXPECT_EQ(capture->capture_key, first);

    // Placed between two captures on purpose: if readbacks shared the counter, the next capture
    // would be n + 2 instead of n + 1.
    ASSERT_EQ(vm.text("__texturegpu.readback('cam')").rfind("texreadback_cam_", 0), 0u);
    EXPECT_EQ(vm.text("__texturegpu.captureTarget('cam')"), fmt::format("capture_cam_{}", n + 1))
        << "readbacks count apart";
    EXPECT_EQ(vm.text("__texturegpu.captureTarget('')"), "nil");

    // Asking too early returns nil and does not use up the key, which still yields its result once
    // filed.
    EXPECT_EQ(vm.text("__texturegpu.encode(first)"), "nil") << "not finished yet";
    file_render_capture(first, "iVBORw0KGgo=");
    EXPECT_EQ(vm.text("__texturegpu.encode({})"), "nil");
    // The filed text comes back unchanged even though "jpeg" is asked for: the extra arguments do
    // not re-encode it. This read also removes it, so the next one gives nil.
    EXPECT_EQ(vm.text("__texturegpu.encode(first, 'jpeg', {})"), "iVBORw0KGgo=");
    EXPECT_EQ(vm.text("__texturegpu.encode(first)"), "nil") << "handed out once";
    file_render_capture("7", "AA==");
    EXPECT_EQ(vm.text("__texturegpu.encode(7)"), "AA==") << "a number key reads as its text";
}

TEST_F(RenderTargetTest, TheRenderSideFilesCapturedPixelsAsBase64Png) {
    struct Case {
        std::string bytes, base64;
    };
    // The lengths cover each padding case: one byte left over gives "==", two give "=", none gives
    // no padding. The last case needs an explicit length because its zero byte would end a C
    // string, and its high bytes reach the "/" of the alphabet: ff fe 00 splits into 63, 63, 56,
    // 0, or "//4A".
    for (const Case& c :
         {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
          Case{"foobar", "Zm9vYmFy"}, Case{std::string("\xff\xfe\x00", 3), "//4A"}}) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(encode_base64({data, c.bytes.size()}), c.base64) << c.base64;
    }

    // Four bytes per pixel, so 2 x 1 needs exactly these 8.
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 0, 255, 128};  // 2 x 1
    ASSERT_TRUE(file_render_capture_pixels("capture_k_0", 2, 1, pixels));
    const std::string png = vm.text("__texturegpu.encode('capture_k_0')");
    // Eight signature bytes fill ten base64 characters and part of an eleventh. That one is still
    // fixed, because the PNG header chunk after them starts with a zero byte; there is no "=" here
    // since the data goes on.
    EXPECT_EQ(png.rfind("iVBORw0KGgo", 0), 0u) << "base64 of the PNG signature: " << png;
    // A pixel count that does not match the size, or an empty image, files nothing.
    EXPECT_FALSE(file_render_capture_pixels("capture_k_1", 3, 1, pixels));
    EXPECT_FALSE(file_render_capture_pixels("capture_k_2", 0, 0, {}));
    EXPECT_EQ(vm.text("__texturegpu.encode('capture_k_1')"), "nil");
    EXPECT_EQ(vm.text("__texturegpu.encode('capture_k_2')"), "nil");
}

// The library's renderer module over these tables: handles carry the guid the render side
// files the target under, refusals become errors, and CPU canvases compose and encode.
TEST_F(RenderTargetTest, TheRendererModuleWrapsTargetsCapturesAndCanvases) {
    load_renderer_module();
    // A target without a name gets a generated guid in UUID form, 36 characters with the version
    // digit 4 at position 15. A height of 0.5 is raised to 1, sizes may also be given by position,
    // and a refusal names the function the script called.
    ASSERT_EQ(vm.run(R"lua(
        rt = renderer.texture.create({ width = 64, height = 0.5, format = "rgba16f",
                                       screen = true, screenScale = 0.5 })
        assert(#rt.guid == 36 and string.sub(rt.guid, 15, 15) == "4", rt.guid)
        assert(rt.width == 64 and rt.height == 1 and rt.screen == true)
        named = renderer.texture.create({ 8, 4, name = "mirror" })
        assert(named.guid == "mirror" and named.width == 8 and named.height == 4)
        assert(renderer.texture.create({ width = 2, height = 2 }).guid ~= rt.guid)
        key = rt:capture()
        assert(string.find(key, "capture_" .. rt.guid .. "_", 1, true) == 1, key)
        assert(renderer.texture.encode(key) == nil)
        assert(renderer.texture.destroy(named) == true)
        assert(not pcall(renderer.texture.create, 7))
        local ok, err = pcall(renderer.texture.capture, {})
        assert(not ok and string.find(err, "renderer.texture.capture", 1, true), err)
        assert(renderer.mesh.buildClusters("no-such-mesh") == nil)
    )lua"),
              "");
    auto requests = take_texture_requests();
    // Three creates, one capture and one drop, in call order. Reading an unfinished capture, the
    // refused calls and the cluster lookup queue nothing.
    ASSERT_EQ(requests.size(), 5u);
    const auto& target = std::get<CreateRenderTarget>(requests[0]);
    EXPECT_EQ(target.guid, vm.text("rt.guid"));
    EXPECT_EQ(target.width, 64u);
    EXPECT_EQ(target.height, 1u);
    EXPECT_EQ(target.format, std::optional<std::string>("rgba16f"));
    EXPECT_TRUE(target.screen);
    EXPECT_EQ(target.screen_scale, 0.5f);
    EXPECT_EQ(std::get<CreateRenderTarget>(requests[1]).guid, "mirror");
    EXPECT_EQ(std::get<CaptureRenderTarget>(requests[3]).capture_key, vm.text("key"));
    EXPECT_EQ(std::get<DropRenderTarget>(requests[4]).guid, "mirror");

    // A filed capture reaches the script once through the module.
    file_render_capture(vm.text("key"), "iVBORw0KGgo=");
    EXPECT_EQ(vm.text("renderer.texture.encode(key)"), "iVBORw0KGgo=");
    EXPECT_EQ(vm.text("renderer.texture.encode(key)"), "nil");

    // Pixel coordinates start at 0, so (3, 1) is the last pixel of a 4 x 2 canvas. A three-value
    // fill gets alpha 255. The 1 x 1 dot is stretched over 2 x 2, which is why (1, 1) turns red.
    // The PNG check skips byte 1, which is not text, and after unload a canvas raises errors
    // instead of encoding or reading.
    ASSERT_EQ(vm.run(R"lua(
        local canvas = renderer.texture.cpuCreate(4, 2, { 10, 20, 30 })
        assert(canvas.width == 4 and canvas.height == 2)
        local r, g, b, a = canvas:readPixel(3, 1)
        assert(r == 10 and g == 20 and b == 30 and a == 255, tostring(a))
        local dot = renderer.texture.cpuCreate(1, 1, { r = 255, g = 0, b = 0, a = 255 })
        assert(canvas:blit(dot, 0, 0, 2, 2, "nearest") == true)
        assert(select(1, canvas:readPixel(1, 1)) == 255)
        assert(string.sub(canvas:encodePng(), 2, 4) == "PNG")
        assert(string.byte(canvas:encodeJpeg(90), 1) == 0xFF)
        assert(canvas:unload() == true)
        local ok, err = pcall(function() return canvas:encodePng() end)
        assert(not ok and string.find(err, "encodePng", 1, true), err)
        assert(not pcall(function() return canvas:readPixel(0, 0) end))
        dot:unload()
    )lua"),
              "");
}

// Textures from pixels and CPU images through the module, and its readback loop, which waits
// a frame at a time (here: a coroutine resumed by the test) until the render side files an
// outcome.
TEST_F(RenderTargetTest, TheRendererModuleUploadsAndReadsTexturesBack) {
    load_renderer_module();
    // The replaced waitFrames yields to whoever resumed the coroutine, so the test decides when a
    // frame passes. A 2 x 1 texture takes 8 bytes and a 2 x 2 one 16, so 15 are refused. That
    // refusal is an error from create but a plain false from update.
    ASSERT_EQ(vm.run(R"lua(
        task = task or {}
        task.waitFrames = function(n) return coroutine.yield("__waitFrames", n) end
        tex = renderer.texture.create({ width = 2, height = 1, data = string.rep("\255", 8),
                                        filter = "linear" })
        assert(tex.kind == "TextureHandle" and tex.category == "texture", tostring(tex.kind))
        assert(tex.width == 2 and tex.height == 1 and tex.format == "rgba8")
        assert(renderer.texture.isResident(tex) and renderer.texture.isResident(tex.guid))
        local ok, err = pcall(renderer.texture.create, { width = 2, height = 2,
                                                         data = string.rep("x", 15) })
        assert(not ok and string.find(err, "pixel upload was refused", 1, true), err)
        assert(renderer.texture.update(tex, { data = { 1, 2, 3, 4, 5, 6, 7, 8 } }) == true)
        assert(renderer.texture.update(tex, { data = "short" }) == false)
        local listed = renderer.texture.list()
        assert(#listed == 1 and listed[1] == tex, tostring(#listed))
    )lua"),
              "");
    const std::string guid = vm.text("tex.guid");
    auto requests = take_texture_requests();
    // The create and the good update each queue an upload; the two refused ones leave nothing.
    ASSERT_EQ(requests.size(), 2u);
    const auto& first = std::get<TextureUpload>(requests[0]);
    EXPECT_EQ(first.guid, guid);
    // No colour space was given, so srgb is true by default, and the "linear" filter leaves
    // nearest false.
    EXPECT_EQ(std::tie(first.width, first.height, first.srgb, first.nearest),
              std::make_tuple(2u, 1u, true, false));
    EXPECT_EQ(std::get<TextureUpload>(requests[1]).guid, guid);

    // The first request is not resident yet, so it is asked again; the second is ready.
    auto requested_key = [&] {
        auto queued = take_texture_requests();
        EXPECT_EQ(queued.size(), 1u);
        const auto* readback =
            queued.size() == 1 ? std::get_if<TextureReadback>(&queued[0]) : nullptr;
        EXPECT_TRUE(readback);
        return readback ? readback->result_key : std::string();
    };
    ASSERT_EQ(vm.run(R"lua(
        reading = coroutine.create(function() return renderer.texture.readback(tex) end)
        local ok, what = coroutine.resume(reading)
        assert(ok and what == "__waitFrames", tostring(what))
    )lua"),
              "");
    file_texture_readback(requested_key(), {});
    // An outcome that is not ready makes the loop ask again under a fresh request and wait another
    // frame, so the next requested_key call finds something to take.
    ASSERT_EQ(vm.run("assert(select(2, coroutine.resume(reading)) == '__waitFrames')"), "");
    TextureReadbackOutcome ready;
    ready.status = ReadbackStatus::Ready;
    ready.guid = guid;
    // Rows of RGBA bytes: pixel (1, 0) starts at byte 4 and so reads 5, 4, 3, 2.
    ready.pixels = {9, 8, 7, 6, 5, 4, 3, 2};
    ready.width = 2;
    ready.height = 1;
    file_texture_readback(requested_key(), ready);
    ASSERT_EQ(vm.run(R"lua(
        local ok, image = coroutine.resume(reading)
        assert(ok and image.guid == tex.guid and image.width == 2 and image.height == 1)
        local r, g, b, a = image:readPixel(1, 0)
        assert(r == 5 and g == 4 and b == 3 and a == 2)
        failing = coroutine.create(function() return renderer.texture.readback(tex.guid) end)
        coroutine.resume(failing)
    )lua"),
              "");
    TextureReadbackOutcome failed;
    failed.status = ReadbackStatus::Failed;
    // The reason has to reach the script inside the raised error. This readback was started with a
    // bare guid, which works as well as a handle.
    failed.reason = "the device was lost";
    file_texture_readback(requested_key(), failed);
    ASSERT_EQ(vm.run(R"lua(
        local ok, err = coroutine.resume(failing)
        assert(not ok and string.find(err, "the device was lost", 1, true), tostring(err))
    )lua"),
              "");

    // A CPU image is uploaded once under its own guid; destroy takes only the module's handles.
    ASSERT_EQ(vm.run(R"lua(
        canvas = renderer.texture.cpuCreate(2, 2, { 1, 2, 3 })
        from_cpu = renderer.texture.create(canvas)
        assert(from_cpu.guid == canvas.guid and from_cpu.width == 2)
        assert(renderer.texture.create({ cpu = canvas }) == from_cpu)
        assert(not pcall(renderer.texture.create, { cpu = { guid = "hand-made" } }))
        assert(renderer.destroy(tex) == true)
        assert(not renderer.texture.isResident(tex))
        assert(#renderer.texture.list() == 1)
        local ok, err = pcall(renderer.destroy, { kind = "TextureHandle", category = "texture",
                                                  guid = from_cpu.guid })
        assert(not ok and string.find(err, "renderer.destroy", 1, true), err)
        assert(renderer.texture.isResident(from_cpu))
        assert(from_cpu:destroy() == true)
        canvas:unload()
    )lua"),
              "");
    requests = take_texture_requests();
    // One upload for the canvas, then a drop for tex and one for the canvas texture. The refused
    // destroy queues none, and the canvas guid can still be read after unload.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(std::get<TextureUpload>(requests[0]).guid, vm.text("canvas.guid"));
    EXPECT_EQ(std::get<TextureDrop>(requests[1]).guid, guid);
    EXPECT_EQ(std::get<TextureDrop>(requests[2]).guid, vm.text("canvas.guid"));
}

}  // namespace
}  // namespace vorn::scripting
