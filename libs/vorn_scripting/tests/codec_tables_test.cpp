// The mesh and texture namespaces as scripts call them. The frame's GPU work is played by a
// small stand-in below: it takes the queued requests, keeps what was uploaded and files
// readbacks the way the render side does, so the scripts' whole road can be followed.
#include "vorn_scripting/codec/cluster_blob.hpp"
#include "vorn_scripting/codec/mesh_stores.hpp"
#include "vorn_scripting/codec/texture_stores.hpp"

#include <luau/api.hpp>
#include <vorn_luau/luau_vm.hpp>

#include <gtest/gtest.h>

#include "script_api_vm.hpp"

#include <map>
#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

using namespace codec;

// What the GPU side holds after a frame, and how it answers readbacks.
struct GpuStandIn {
    // Keyed by guid and held decoded, so a readback can rebuild the streams after the script side
    // has unloaded its own copy.
    std::map<std::string, asset_loader::MeshBlob> meshes;
    std::map<std::string, RuntimeTexture> textures;

    // Serves one frame: the mesh requests first, then the texture requests, each list in the order
    // it was taken. A readback queued behind an upload of the same guid therefore finds it in the
    // same frame. A request kind without a branch here, such as GpuBufferMesh, passes through
    // without effect.
    void frame() {
        for (auto& request : take_gpu_mesh_requests()) {
            if (auto* reg = std::get_if<GpuMeshRegister>(&request)) {
                // Bytes that do not decode leave the map as it was, so a mesh registered earlier
                // under the guid stays.
                if (auto mesh = asset_loader::decode_mesh_blob(reg->vmsh))
                    meshes[reg->guid] = std::move(*mesh);
            } else if (auto* drop = std::get_if<GpuMeshDrop>(&request)) {
                meshes.erase(drop->guid);
            } else if (auto* back = std::get_if<GpuMeshReadback>(&request)) {
                // A guid with no mesh keeps the default status, and the result is filed all the
                // same, so the waiting key gets an answer either way.
                MeshReadbackResult result;
                result.guid = back->guid;
                if (auto it = meshes.find(back->guid); it != meshes.end()) {
                    result.status = MeshReadbackResult::Status::Ready;
                    result.streams = mesh_streams_of(it->second);
                }
                file_mesh_readback(back->result_key, std::move(result));
            }
        }
        for (auto& request : take_texture_requests()) {
            if (auto* up = std::get_if<TextureUpload>(&request)) {
                // The upload request does not hand over its pixels directly; they are fetched here
                // and may be absent. In that case neither a size nor a texture is recorded.
                if (auto texture = take_upload_pixels(*up)) {
                    // The size has to be read before the next line moves the texture away. This
                    // table is what lets getInfo answer, which is why a script sees nil until the
                    // frame has run.
                    texture_sizes()[up->guid] = {texture->pixels.width, texture->pixels.height};
                    textures[up->guid] = std::move(*texture);
                }
            } else if (auto* drop = std::get_if<TextureDrop>(&request)) {
                textures.erase(drop->guid);
                // The size goes together with the pixels; left behind, it would describe a texture
                // that no longer exists.
                texture_sizes().erase(drop->guid);
            } else if (auto* back = std::get_if<TextureReadback>(&request)) {
                TextureReadbackOutcome outcome;
                outcome.guid = back->guid;
                if (auto it = textures.find(back->guid); it != textures.end()) {
                    outcome.status = TextureReadbackOutcome::Status::Ready;
                    // Copied and not moved, so the texture stays resident and can be read back
                    // again.
                    outcome.pixels = it->second.pixels.bytes;
                    outcome.width = it->second.pixels.width;
                    outcome.height = it->second.pixels.height;
                }
                file_texture_readback(back->result_key, std::move(outcome));
            }
        }
    }
};

// The stores and queues are reached through free functions and outlive a single test, so they are
// emptied both before and after. The VM is a member and thus new for each test, but Lua globals
// such as `blob` or `key` carry over between the run calls of one test.
class CodecTablesTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Calling the two take functions and discarding what they return empties the request queues.
    // Without that, the next test would count or serve requests it never made.
    static void reset() {
        cpu_mesh_store().clear();
        pending_gpu_meshes().clear();
        (void)take_gpu_mesh_requests();
        cpu_texture_store().clear();
        pending_texture_pixels().clear();
        resident_textures().clear();
        texture_sizes().clear();
        (void)take_texture_requests();
    }
    ScriptApiVm vm;
    GpuStandIn gpu;
};

// Four vertices (12 position floats) and two triangles (6 indices). The last vertex is lifted to z
// = 0.5, so it can be told from the others and the bounds are not flat. `geom` is a global, so Lua
// appended to this text or run later in the same VM can use it.
constexpr const char* kQuad = R"lua(
geom = {
    positions = { 0, 0, 0,  1, 0, 0,  0, 1, 0,  1, 1, 0.5 },
    indices = { 0, 1, 2,  2, 1, 3 },
    normals = { 0, 0, 1,  0, 0, 1,  0, 0, 1,  0, 0, 1 },
    uvs = { 0, 0,  1, 0,  0, 1,  1, 1 },
}
)lua";

// The CPU copy is unloaded before the first frame, so the bytes compared at the end can come only
// from the GPU side. That takes two frames: one to register the mesh, one to answer the readback.
TEST_F(CodecTablesTest, MeshRoundTripsThroughCpuStoreAndGpuWithIdenticalBytes) {
    ASSERT_EQ(vm.run(std::string(kQuad) + R"lua(
        blob = __mesh.encode(geom)
        assert(type(blob) == "string")
        local info = __meshcpu.load("m1", blob)
        assert(info.vertexCount == 4 and info.indexCount == 6)
        assert(__meshgpu.uploadFromCpu("m1"))
        assert(__meshcpu.unload("m1"))
        assert(__meshgpu.exists("m1"), "pending in the frame of the request")
    )lua"),
              "");
    gpu.frame();
    ASSERT_EQ(vm.run(R"lua(
        key = __meshgpu.readback("m1")
        assert(string.find(key, "^meshreadback_m1_%d+$"))
        assert(__meshgpu.takeReadback(key) == nil, "nothing before the frame serves it")
    )lua"),
              "");
    // The key was handed out at once, but its outcome exists only after this second frame.
    gpu.frame();
    // Taking the outcome also puts the mesh back into the CPU store under its guid, which is why
    // encode("m1") works again after the unload.
    ASSERT_EQ(vm.run(R"lua(
        assert(__meshgpu.takeReadback(key) == "ready")
        assert(__meshgpu.takeReadback(key) == nil, "an outcome is handed out once")
        back = __meshcpu.encode("m1")
        assert(back == blob, "the mesh read back re-encodes to the same bytes")
        local decoded = __mesh.decode(back)
        assert(#decoded.positions == 12 and #decoded.indices == 6 and #decoded.uvs == 8)
        assert(decoded.colors == nil and decoded.skins == nil)
    )lua"),
              "");
}

TEST_F(CodecTablesTest, TextureRoundTripsThroughBlobAndGpuWithIdenticalBytes) {
    // 64 bytes of pattern: i = 1 gives 37 and i = 7 gives 259 % 256 = 3. As 37 is odd, no value
    // repeats within 256 steps, so a swapped or shifted byte would show in the comparison.
    ASSERT_EQ(vm.run(R"lua(
        local px = {}
        for i = 1, 4 * 4 * 4 do px[i] = (i * 37) % 256 end
        pixels = string.char(table.unpack(px))
        blob = __texture.encode(pixels, 4, 4, { generateMipmaps = false, filter = "nearest" })
        local info = __texture.info(blob)
        assert(info.format == "rgba8_srgb" and info.mipCount == 1 and info.filter == "nearest")
        assert(__texturecpu.load("t1", blob).width == 4)
        assert(__texturegpu.uploadFromCpu("t1"))
        assert(__texturecpu.unload("t1"))
        assert(__texturegpu.exists("t1"))
        assert(__texturegpu.getInfo("t1") == nil, "the size is known once the frame uploaded")
    )lua"),
              "");
    gpu.frame();
    // The first frame has recorded the size, so getInfo answers now, while the readback asked for
    // here waits for the next frame.
    ASSERT_EQ(vm.run("key = __texturegpu.readback('t1')\n"
                     "assert(__texturegpu.getInfo('t1').height == 4)"),
              "");
    gpu.frame();
    ASSERT_EQ(vm.run(R"lua(
        assert(__texturegpu.takeReadback(key) == "ready")
        assert(__texturecpu.rgba("t1") == pixels)
        local decoded, w, h = __texture.decode(blob)
        assert(decoded == pixels and w == 4 and h == 4)
    )lua"),
              "");
    // Checked first because operator[] below would insert an empty texture for a missing guid. The
    // two flags show that the colour space and the filter written into the blob reached the
    // upload.
    ASSERT_TRUE(gpu.textures.count("t1"));
    EXPECT_TRUE(gpu.textures["t1"].srgb);
    EXPECT_TRUE(gpu.textures["t1"].nearest);
}

// Two kinds of refusal are told apart: geometry that makes no mesh gives a plain nil, while
// malformed skins give nil and a message naming the field.
TEST_F(CodecTablesTest, MeshEncodeTurnsBadGeometryIntoNilOrMessages) {
    struct Case {
        const char* geometry;
        const char* expected;  // tostring of the two results
    };
    // Three position floats make one vertex, so 0 is the sole valid index and 3 is out of range.
    // In the last case one joint needs 1 × 16 = 16 matrix floats and gets 2.
    const Case cases[] = {
        {"5", "nil nil"},
        {"{ positions = { 0, 0, 0 }, indices = {} }", "nil nil"},
        {"{ positions = { 0, 0, 0 }, indices = { 0, 0, 3 } }", "nil nil"},  // index out of range
        {"{ positions = { 0, 0, 0 }, indices = { 0, 0, 0 }, skins = { 5 } }",
         "nil mesh.encode: skins[1] must be a table"},
        {"{ positions = { 0, 0, 0 }, indices = { 0, 0, 0 }, skins = { { joints = { 1 }, "
         "inverseBindMatrices = { 1, 2 } } } }",
         "nil mesh.encode: skins[1].inverseBindMatrices has 2 floats, expected 16 (16 per joint × "
         "1 joints)"},
    };
    // An empty string from run means that nothing was raised, so the refusal comes as return
    // values. They go into the globals a and b for the second call to read, and a missing second
    // result reads as nil.
    for (const auto& c : cases) {
        ASSERT_EQ(vm.run(std::string("a, b = __mesh.encode(") + c.geometry + ")"), "");
        EXPECT_EQ(vm.text("tostring(a) .. ' ' .. tostring(b)"), c.expected) << c.geometry;
    }
}

TEST_F(CodecTablesTest, DecodersAnswerBadBytesWithMessages) {
    struct Case {
        const char* call;
        const char* prefix;
    };
    // Just the start of each message is given, because parse errors and image decoder errors
    // continue with their own text. The size case follows from 2 × 2 pixels × 4 bytes = 16 against
    // the 15 supplied.
    const Case cases[] = {
        {"__mesh.decode(42)", "mesh.decode: arg must be a buffer or a string of VMSH bytes"},
        {"__mesh.decode('VMSH')", "mesh.decode: ParseError("},
        {"__meshcpu.load('g', 'junk')", "meshcpu.load: ParseError("},
        {"__meshcpu.load('', 'junk')", "meshcpu.load: guid (arg 1) must be a non-empty string"},
        {"__mesh.clusterComponents('VNC')",
         "mesh.clusterComponents: buffer shorter than the cluster header"},
        {"__texture.decode('VTEX')", "__texture.decode: "},
        {"__texture.info(1)", "__texture.info: arg must be a buffer or a string of .tex bytes"},
        {"__texturecpu.load('g', string.rep('x', 40))", "texturecpu.load: bad magic"},
        {"__texture.encodeFromImage('not an image')",
         "__texture.encodeFromImage: image decode failed: "},
        {"__texture.encode(string.rep('x', 15), 2, 2)",
         "__texture.encode: input rgba buffer is 15 bytes but 16 were expected for the given "
         "dimensions"},
        {"__texture.encode('', 0.5, 2)",
         "__texture.encode: width and height must be positive integers"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(vm.run(std::string("a, b = ") + c.call), "") << c.call;
        EXPECT_EQ(vm.text("a"), "nil") << c.call;
        // rfind with position 0 can match at the very start alone, so this is a starts-with test.
        EXPECT_EQ(vm.text("b").rfind(c.prefix, 0), 0u) << c.call << " gave " << vm.text("b");
    }
    // The failed load of 'g' above must not have left an entry in the mesh store.
    EXPECT_EQ(vm.text("__meshcpu.info('g')"), "nil");
}

// The header is four magic bytes and five 32-bit words, 24 bytes in all. The version sits at
// offset 4 and the cluster count at offset 20.
TEST_F(CodecTablesTest, ClusterBlobCountsAreCheckedAgainstTheBytes) {
    std::vector<std::uint8_t> blob = {'V', 'N', 'C', 'L'};
    // Appends the low byte first, so 3 becomes 03 00 00 00.
    auto word = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            blob.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    word(1);
    word(1);
    word(1);
    word(3);
    word(0xffffffffu);  // a huge cluster count must not be believed
    // The body holds one vertex and 12 index bytes, which is three indices of four bytes, and no
    // cluster bytes at all. The added bytes are zero.
    blob.resize(blob.size() + kClusterVertexBytes + 12);
    auto parsed = parse_cluster_blob(blob);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "cluster body truncated");
    // Offset 20 is 4 magic bytes plus four words of 4. With the cluster count now zero the same
    // body is exactly long enough.
    blob[20] = blob[21] = blob[22] = blob[23] = 0;
    parsed = parse_cluster_blob(blob);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->vertices.size(), kClusterVertexBytes);
    EXPECT_EQ(parsed->indices.size(), 12u);
    // Changes the low byte of the version word from 1 to 2, so the version is refused although the
    // sizes still fit.
    blob[4] = 2;
    EXPECT_EQ(parse_cluster_blob(blob).error(), "unsupported cluster format version 2");
}

// Edits are all or nothing. Nine floats make 3 vertices against the mesh's 4, and one uv value
// stands against the 8 needed; in the second case the positions were valid, yet the bounds stay at
// 1. uv1 reads like uv although kQuad gives a single set.
TEST_F(CodecTablesTest, CpuMeshStoreReadsAndEditsInPlace) {
    ASSERT_EQ(vm.run(std::string(kQuad) + R"lua(
        assert(__meshcpu.load("q", __mesh.encode(geom)))
        local tris = __meshcpu.getTriangles("q")
        assert(#tris == 2 and tris[2].v3.pos.z == 0.5)
        local verts = __meshcpu.getVertices("q")
        assert(#verts == 4 and verts[2].uv.u == 1 and verts[2].uv1.u == 1 and verts[1].normal.z == 1)
        local ok, err = __meshcpu.setVertices("q", { positions = { 0, 0, 0, 1, 0, 0, 0, 1, 0 } })
        assert(ok == nil and string.find(err, "this mesh has 4 vertices, got 3 (9 position floats)", 1, true))
        ok, err = __meshcpu.setVertices("q", { positions = { 0,0,0, 2,0,0, 0,2,0, 2,2,4 }, uvs = { 1 } })
        assert(ok == nil and string.find(err, "`uvs` length 1 must be 2 per vertex (4 vertices)", 1, true))
        assert(__meshcpu.getBounds("q").max.x == 1, "a refused edit leaves the mesh unchanged")
        assert(__meshcpu.setVertices("q", { positions = { 0,0,0, 2,0,0, 0,2,0, 2,2,4 } }) == true)
        local b = __meshcpu.getBounds("q")
        assert(b.max.x == 2 and b.max.z == 4 and b.min.y == 0)
        assert(__meshcpu.getVertices("q")[2].uv.u == 1, "streams not given stay")
        assert(__meshgpu.exists("q"))
        assert(__meshcpu.unload("q") and not __meshcpu.unload("q") and not __meshcpu.unload(""))
        assert(__meshcpu.getBounds("q") == nil)
    )lua"),
              "");
    // One request in all: the load and the two refused edits queued nothing, the accepted edit
    // queued a registration, and the later unload did not take it back.
    auto requests = take_gpu_mesh_requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<GpuMeshRegister>(requests[0]));
    auto mesh = asset_loader::decode_mesh_blob(std::get<GpuMeshRegister>(requests[0]).vmsh);
    ASSERT_TRUE(mesh);
    // The queued blob carries the edited positions, with bounds recomputed from them: z was 0.5
    // and is now 4.
    EXPECT_FLOAT_EQ(mesh->bounds_max[2], 4.0f);
}

// Bad arguments give false or nil and raise nothing. A number is accepted as a guid and becomes
// its text, so 123 is later found as "123". Two readbacks of one mesh get different keys, so their
// outcomes cannot be mixed up.
TEST_F(CodecTablesTest, GpuMeshCallsJudgeTheirArguments) {
    ASSERT_EQ(vm.run(std::string(kQuad) + R"lua(
        assert(__meshgpu.upload("e", { positions = { 0, 0, 0 }, indices = {} }) == false)
        assert(__meshgpu.exists(123) == false)
        assert(__meshgpu.upload(123, geom) and __meshgpu.exists("123"))
        local buf = { vertexBuffer = "vb", indexBuffer = "ib", vertexCount = 2.5, indexCount = 3 }
        assert(__meshgpu.uploadFromBuffer("b", buf))
        assert(__meshgpu.uploadFromBuffer("b0", { vertexBuffer = "vb", indexBuffer = "ib", vertexCount = 0, indexCount = 3 }) == false)
        assert(__meshgpu.uploadFromBuffer("bn", { vertexBuffer = 1, indexBuffer = "ib", vertexCount = 3, indexCount = 3 }) == false)
        assert(__meshgpu.register("r", "") == false and __meshgpu.register("r", "x"))
        assert(__meshgpu.drop("never") == false)
        assert(__meshgpu.drop("123") == true)
        assert(__meshgpu.readback("") == nil)
        assert(__meshgpu.readback("r") ~= __meshgpu.readback("r"))
        assert(__meshgpu.boundsSource("r") == "geometry")
        assert(not __meshgpu.uploadFromCpu("none"))
    )lua"),
              "");
    auto requests = take_gpu_mesh_requests();
    // Index 0 is the upload of "123" and index 1 the buffer mesh "b"; the refused upload of "e"
    // queued nothing, or the positions would shift.
    const auto* buffer = std::get_if<GpuBufferMesh>(&requests[1]);
    ASSERT_NE(buffer, nullptr);
    // The count of 2.5 is cut down to 2. As the script gave no bounds, the box defaults to half a
    // unit on both sides of the origin.
    EXPECT_EQ(buffer->vertex_count, 2u);
    EXPECT_EQ(buffer->aabb_min, (std::array{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(buffer->aabb_max, (std::array{0.5f, 0.5f, 0.5f}));
}

// A 2 × 2 image has two levels, 2 × 2 and 1 × 1. The size cap works by halving: 1000 × 10 under a
// cap of 600 becomes 500 × 5, not 600 × 6. An explicit srgb flag wins over the format name. A
// known format that cannot be encoded returns nil and a message, but an unknown name raises, hence
// the pcall.
TEST_F(CodecTablesTest, TextureEncodeOptionsAndMips) {
    ASSERT_EQ(vm.run(R"lua(
        local blob = __texture.encode({ 0, 0, 0, 255,  255, 0, 0, 255,  0, 255, 0, 255,  0, 0, 255, 255 }, 2, 2)
        local info = __texture.info(blob)
        assert(info.format == "rgba8_srgb" and info.mipCount == 2 and info.filter == "linear")
        assert(__texture.info(__texture.encode(string.rep("\0", 16), 2, 2, { srgb = false })).format == "rgba8")
        assert(__texture.info(__texture.encode(string.rep("\0", 16), 2, 2, { format = "linear", srgb = true })).format == "rgba8_srgb")
        local a, b = __texture.encode(string.rep("\0", 16), 2, 2, { format = "BC7" })
        assert(a == nil and string.find(b, "Bc7Unorm", 1, true))
        local wide = __texture.encode(string.rep("\1", 1000 * 10 * 4), 1000, 10, { maxDimension = 600 })
        local wi = __texture.info(wide)
        assert(wi.width == 500 and wi.height == 5)
        ok, err = pcall(__texture.encode, string.rep("\0", 16), 2, 2, { format = "jpeg" })
        assert(not ok and string.find(err, "unknown format `jpeg`", 1, true))
        ok, err = pcall(__texture.encode, string.rep("\0", 16), 2, 2, { filter = "blurry" })
        assert(not ok and string.find(err, "unknown filter `blurry`", 1, true))
    )lua"),
              "");
}

// Giving maxDimension at all selects the decoding path: 4096 is far above 3 × 2, yet the call
// fails for want of pixel data. Without it the file bytes form the tail of the blob.
TEST_F(CodecTablesTest, ImageFilesPassThroughUnlessACapAsksForPixels) {
    // A PNG signature and header of a 3 x 2 image without pixel data: the pass-through path
    // reads only the header, the re-encode path needs the pixels.
    ASSERT_EQ(vm.run(R"lua(
        png = "\137PNG\r\n\26\n\0\0\0\13IHDR\0\0\0\3\0\0\0\2\8\6\0\0\0\0\0\0\0"
        local blob = __texture.encodeFromImage(png, { filter = "pixelated" })
        local info = __texture.info(blob)
        assert(info.format == "encoded_srgb" and info.mipCount == 1 and info.width == 3 and info.height == 2)
        assert(info.filter == "nearest")
        assert(string.sub(blob, -#png) == png, "the file travels unchanged")
        assert(__texture.info(__texture.encodeFromImage(png, { srgb = false })).format == "encoded")
        local a, b = __texture.decode(blob)
        assert(a == nil and string.find(b, "__texture.decode: embedded image decode failed: ", 1, true) == 1)
        a, b = __texture.encodeFromImage(png, { maxDimension = 4096 })
        assert(a == nil and string.find(b, "__texture.encodeFromImage: image decode failed: ", 1, true) == 1)
    )lua"),
              "");
}

// Channels left out or not numbers become 255; the others are clamped and rounded, so 300, -4 and
// 12.5 give 255, 0 and 13. Coordinates are rounded down: 2.9 is pixel 2, and -0.5 falls outside
// instead of hitting pixel 0. The 4 × 2 image has three levels: 4 × 2, 2 × 1 and 1 × 1.
TEST_F(CodecTablesTest, CpuImageStorePixels) {
    ASSERT_EQ(vm.run(R"lua(
        assert(__texturecpu.create("c", 2, 1).width == 2)
        assert(__texturecpu.rgba("c") == string.rep("\255", 8))
        local a, b = __texturecpu.create("z", 0, 5)
        assert(a == nil and b == "texturecpu.create: width and height must be > 0 (got 0x5)")
        assert(__texturecpu.create("f", 1, 1, 10, nil, 20))
        local r, g, bl, al = __texturecpu.readPixel("f", 0, 0)
        assert(r == 10 and g == 255 and bl == 20 and al == 255)
        assert(__texturecpu.create("w", 3, 1))
        assert(__texturecpu.writePixel("w", 0, 0, 300, -4, 12.5))
        r, g, bl, al = __texturecpu.readPixel("w", 0, 0)
        assert(r == 255 and g == 0 and bl == 13 and al == 255)
        assert(__texturecpu.writePixel("w", 2.9, 0, 1, 2, 3, "x"))
        assert(select(4, __texturecpu.readPixel("w", 2, 0)) == 255)
        assert(__texturecpu.readPixel("w", -0.5, 0) == nil and __texturecpu.readPixel("w", 3, 0) == nil)
        assert(__texturecpu.writePixel("w", 3, 0, 1, 2, 3) == false)
        assert(__texturecpu.create("e", 4, 2))
        local blob = __texturecpu.encode("e")
        local info = __texture.info(blob)
        assert(info.mipCount == 3 and info.format == "rgba8_srgb")
        assert(__texturecpu.load("e2", blob).width == 4 and __texturecpu.rgba("e2") == __texturecpu.rgba("e"))
        assert(not __texturecpu.unload("nope") and __texturecpu.info("nope") == nil)
        local big, msg = __texturecpu.create("big", 100000, 100000)
        assert(big == nil and string.find(msg, "too large", 1, true))
    )lua"),
              "");
}

// The length must match the size exactly, so 15 bytes for 2 × 2 are refused. Format names are
// case-sensitive while filter names are not: "RGBA8" fails even with the right four bytes, and
// "Linear" is accepted.
TEST_F(CodecTablesTest, GpuTextureUploadChecksAndConverts) {
    ASSERT_EQ(vm.run(R"lua(
        assert(__texturegpu.upload("a", { width = 2, height = 2, rgba = string.rep("x", 16) }))
        assert(__texturegpu.exists("a"))
        assert(__texturegpu.upload("b", { width = 2, height = 2, rgba = string.rep("x", 15) }) == false)
        assert(__texturegpu.upload("n", { width = 1, height = 1, rgba = { 300, -5, 127.5, 0.4 } }))
        assert(__texturegpu.upload("h", { width = 1, height = 1, format = "rgba16f", srgb = true, filter = "Linear", rgba = { 1, -2, 0.5, 65536 } }))
        assert(__texturegpu.upload("u", { width = 1, height = 1, format = "RGBA8", rgba = "xxxx" }) == false)
        assert(__texturegpu.upload("f", { width = 1, height = 1, format = "rgba32f", rgba = "xxxx" }) == false)
        assert(__texturegpu.upload("s", { width = 0.5, height = 1, rgba = "" }) == false)
        assert(__texturegpu.uploadFromCpu("") == false and __texturegpu.uploadFromCpu("none") == false)
        assert(__texturegpu.drop("never") == false)
        assert(__texturegpu.readback("") == nil)
        assert(__texturegpu.readback("a") ~= __texturegpu.readback("a"))
    )lua"),
              "");
    gpu.frame();
    ASSERT_TRUE(gpu.textures.count("n"));
    // Numbers are clamped to 0..255 and rounded: 300 gives 255, -5 gives 0, 127.5 gives 128 and
    // 0.4 gives 0.
    EXPECT_EQ(gpu.textures["n"].pixels.bytes, (std::vector<std::uint8_t>{255, 0, 128, 0}));
    ASSERT_TRUE(gpu.textures.count("h"));
    // The script asked for srgb = true, but the half-float format does not take it.
    EXPECT_FALSE(gpu.textures["h"].srgb);
    EXPECT_FALSE(gpu.textures["h"].nearest);
    // 1.0, -2.0, 0.5 and a value beyond the half range (infinity), little-endian halves.
    EXPECT_EQ(gpu.textures["h"].pixels.bytes,
              (std::vector<std::uint8_t>{0x00, 0x3c, 0x00, 0xc0, 0x00, 0x38, 0x00, 0x7c}));
    EXPECT_EQ(vm.text("__texturegpu.getInfo('a').width"), "2");
    // Both requests wait in the same frame, upload first and drop second.
    ASSERT_EQ(vm.run("assert(__texturegpu.upload('d', { width = 1, height = 1, rgba = 'xxxx' }))\n"
                     "assert(__texturegpu.drop('d'))"),
              "");
    gpu.frame();
    EXPECT_FALSE(gpu.textures.count("d")) << "a drop in the frame of the upload leaves nothing";
}

}  // namespace
}  // namespace vorn::scripting
