// `substrate.createBuffer` and the TypedBuffer handle run in a Luau state against the real
// bridge, the way scripts reach the buffers.

#include "substrate_fixture.hpp"

#include <vorn_scripting/ffi_callbacks/substrate_table.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/gpu_buffers.hpp>

#include <luau/api.hpp>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vorn::engine {
namespace {

// Each test gets a new world and a new Luau state, so the buffer ids start at 1 and the scripts
// can rely on that.
class TypedBufferScript : public testing::SubstrateWorld {
  protected:
    void SetUp() override {
        // The base set-up has to run first because it fills the table that is installed for the
        // Luau state below.
        SubstrateWorld::SetUp();
        L = luaL_newstate();
        scripting::install_substrate_callbacks(scripting::script_host(L), table);
        luaL_openlibs(L);
        // The functions are registered into this new table on top of the stack, and publishing
        // then makes it the global that scripts see as __substrate. Nothing may be left on the
        // stack between these steps.
        lua_newtable(L);
        for (auto& function : scripting::substrate_functions())
            ASSERT_TRUE(function.register_in(L).ok());
        ASSERT_TRUE(scripting::publish_namespace(L, "substrate", true).ok());
    }
    void TearDown() override {
        // The script host is looked up through the state, so the callbacks are cleared while the
        // state is still open.
        scripting::clear_substrate_callbacks(scripting::script_host(L));
        lua_close(L);
    }

    std::optional<std::string> run(const std::string& code) { return testing::run_luau(L, code); }

    lua_State* L = nullptr;
};

// The offsets of read and write count words here, not elements. Nested lists are flattened and the
// string is skipped, so the first write stores 1 to 5 in words 1 to 5 of six, and element 1 reads
// back as (3, 4, 5). Six values from word 1 would need a seventh word and are refused.
TEST_F(TypedBufferScript, HandleMethodsReachTheEngineBuffer) {
    // writeU32 counts its offset in bytes, so 4 is word 1, and 1065353216 is the bit pattern of
    // 1.0f. Three bytes do not fill a word, so writeBytes refuses them. An element type or a kind
    // that is not known gives nil instead of an error.
    EXPECT_EQ(run(R"lua(
    local pose = __substrate.createBuffer({ type = "VEC3", len = 2 })
    assert(pose.id == 1 and pose.__kind == "cpu")
    assert(pose:length() == 2 and pose:type() == "Vec3" and pose:kind() == "cpu" and pose:alive())
    assert(pose:write({ { 1, 2, 3 }, 4, "skipped", 5 }, 1))
    assert(not pose:write({ 1, 2, 3, 4, 5, 6 }, 1), "past the end")
    local values = pose:read(1)
    assert(#values == 5 and values[1] == 1 and values[5] == 5, #values)
    assert(pose:read(7, 1) == nil)
    local x, y, z = pose:getVec3(1)
    assert(x == 3 and y == 4 and z == 5)
    assert(pose:setVec3(0, { x = 7, y = 8, z = 9 }))
    assert(pose:read(0, 1)[1] == 7)
    assert(pose:writeU32({ 1065353216 }, 4))
    assert(pose:read(1, 1)[1] == 1)
    assert(not pose:writeBytes("abc", 0))
    assert(pose:fill(2) and pose:scale(3) and pose:read(0, 1)[1] == 6)
    assert(__substrate.createBuffer({ type = "vec2", len = 1 }) == nil)
    assert(__substrate.createBuffer({ type = "f32", len = 1, kind = "tape" }) == nil)
  )lua"),
              std::nullopt);
    // The method calls above must have left timings under these exact labels, so renaming one in
    // the engine fails here.
    EXPECT_TRUE(profiled("substrate.buffer.method_write.pump_loop"));
    EXPECT_TRUE(profiled("substrate.buffer.method_read.push_loop"));
    EXPECT_TRUE(profiled("substrate.buffer.method_read.total"));
}

// The view is a snapshot taken by the first call and handed out again by later ones. Edits on
// either side stay there, so a script that needs fresh contents has to use read.
TEST_F(TypedBufferScript, BytesIsAPinnedCopyKeptOnTheHandle) {
    // Three floats take 12 bytes, and byte offset 4 is the second word, which holds 2.
    EXPECT_EQ(run(R"lua(
    local b = __substrate.createBuffer({ type = "f32", len = 3 })
    b:write({ 1, 2, 3 })
    local view = b:bytes()
    assert(buffer.len(view) == 12 and buffer.readf32(view, 4) == 2)
    assert(rawequal(b:bytes(), view), "the same byte buffer every time")
    buffer.writef32(view, 0, 42)
    assert(b:read(0, 1)[1] == 1, "edits to the view do not reach the storage")
    b:write({ 9 }, 1)
    assert(buffer.readf32(view, 4) == 2, "later writes do not reach the view")
  )lua"),
              std::nullopt);
    // The first buffer of a new world has id 1. The engine keeps the view's record with the
    // buffer, with its length in bytes.
    ASSERT_TRUE(state().cpu_buffers.at(1).pinned_view);
    EXPECT_EQ(state().cpu_buffers.at(1).pinned_view->byte_length, 12u);
}

// Destroying through one handle sets only that handle's id to 0. The copied table still carries
// the old number, so its calls must fail because the engine no longer has the buffer.
TEST_F(TypedBufferScript, DestroyedHandlesAnswerDefaults) {
    // Missing or mistyped arguments answer false instead of raising an error, and the string "2"
    // is not taken as a number. An id of 1e300 does not fit a 64-bit integer, so it has to be
    // caught by its range before it can be used as an id.
    EXPECT_EQ(run(R"lua(
    local a = __substrate.createBuffer({ type = "f32", len = 2 })
    local again = { id = a.id, __kind = "cpu", alive = a.alive, read = a.read }
    assert(a:destroy() and a.id == 0)
    assert(not a:destroy())
    assert(not a:alive() and not again:alive() and again:read() == nil)
    assert(a:length() == nil and a:write({ 1 }) == false and a:bytes() == nil)
    assert(a:kind() == nil, "a dead handle has no kind")
    local b = __substrate.createBuffer({ type = "vec4", len = 2 })
    assert(not b:add() and not b:scale("2") and not b:addStrided(1) and not b:lerp(1, 0.5))
    assert(not b:axpby(1, b, nil) and not b:setQuat(0, 1, 2, 3), "required arguments missing")
    assert(b:getVec3(0) == nil, "a four-word buffer has no vec3 elements")
    local huge = { id = 1e300, __kind = "cpu", alive = b.alive }
    assert(not huge:alive(), "an id beyond the range names no buffer")
  )lua"),
              std::nullopt);
}

// GPU handles do no work at once; their calls become commands on the world's script host, which
// the second half of the test takes and examines. Creating under a name already in use gives the
// same buffer one more holder, so destroying one handle leaves the other alive. Without a name one
// is minted with the prefix "__sub_gpu_".
TEST_F(TypedBufferScript, GpuHandlesQueueTheirWorkForTheRenderer) {
    EXPECT_EQ(run(R"lua(
    local g = __substrate.createBuffer({ kind = "GPU", type = "vec4", len = 8, name = "wind",
                                         usage = { "COPY_SRC", "Vertex", 7 } })
    assert(g.__kind == "gpu" and g.name == "wind" and g.id == 1)
    assert(g:kind() == "gpu" and g:alive() and g:length() == 8 and g:type() == "Vec4")
    assert(g:write({ { 1, 2, 3, 4 } }, 1))
    assert(g:writeU32({ 7, -1 }, 16) and not g:writeBytes("abcdef", 0))
    local key = g:read(4, 4)
    assert(type(key) == "string" and key:sub(1, 19) == "substrate_readback_", key)
    assert(g.fill == nil or not g:fill(1), "no CPU arithmetic on a GPU handle")
    local same = __substrate.createBuffer({ kind = "gpu", type = "vec4", len = 8, name = "wind" })
    assert(same.id == g.id)
    local minted = __substrate.createBuffer({ kind = "gpu", type = "f32", len = 2 })
    assert(minted.name:sub(1, 10) == "__sub_gpu_", minted.name)
    assert(g:destroy() and g.id == 0 and not g:alive() and g:read() == nil)
    assert(same:alive(), "the other holder keeps it")
    assert(__substrate.createBuffer({ kind = "gpu", type = "vec4", len = 0 }) == nil)
  )lua"),
              std::nullopt);
    std::vector<std::string_view> kinds;
    // These pointers lead into the commands held by pending, so pending must outlive them and the
    // loop must take its entries by reference.
    const scripting::GpuBufferCreate* created = nullptr;
    std::vector<const scripting::GpuBufferWrite*> writes;
    auto pending = scripting::take_pending_mutations(host());
    for (const auto& entry : pending) {
        kinds.push_back(entry.command.kind_name());
        // Only the first create is kept, which is the "wind" buffer; the later one belongs to the
        // minted name.
        if (!created) created = entry.command.as<scripting::GpuBufferCreate>();
        if (const auto* write = entry.command.as<scripting::GpuBufferWrite>())
            writes.push_back(write);
    }
    // Order matters, and so does what is absent. The second create of "wind", the refused
    // writeBytes and the buffer of length 0 queue nothing, so the last command is the create for
    // the minted name.
    EXPECT_EQ(kinds,
              (std::vector<std::string_view>{"GpuBufferCreate", "GpuBufferWrite", "GpuBufferWrite",
                                             "GpuBufferReadback", "GpuBufferCreate"}));
    ASSERT_NE(created, nullptr);
    // Eight vec4 elements of 16 bytes make 128.
    EXPECT_EQ(created->size_bytes, 128u);
    // The usage names match in either case: "COPY_SRC" allows readback and "Vertex" sets the
    // vertex flag, while the number 7 is passed over.
    EXPECT_TRUE(created->readback && created->vertex && !created->index);
    ASSERT_EQ(writes.size(), 2u);
    // Both writes land at byte 16 by different routes. The offset 1 of write counts vec4 elements
    // on a GPU handle, 1 * 16, while the 16 given to writeU32 is already in bytes.
    EXPECT_EQ(writes[0]->byte_offset, 16u);
    EXPECT_EQ(writes[1]->byte_offset, 16u);
    // The 7 is stored with its low byte first, and -1 becomes 0 instead of wrapping to 0xFFFFFFFF.
    EXPECT_EQ(writes[1]->bytes, (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TypedBufferScript, WithoutAPublishedTableCallsAnswerDefaults) {
    // The handle is a global, not a local, so that the second chunk can still reach it once the
    // table has been cleared.
    ASSERT_EQ(run("handle = __substrate.createBuffer({ type = 'f32', len = 2 })"), std::nullopt);
    scripting::clear_substrate_callbacks(scripting::script_host(L));
    EXPECT_EQ(run(R"lua(
    assert(__substrate.createBuffer({ type = "f32", len = 2 }) == nil)
    assert(handle:write({ 1 }) == false and handle:read() == nil and handle:length() == nil)
    assert(handle:alive() == false and handle:bytes() == nil)
  )lua"),
              std::nullopt);
    // The buffer itself outlives the callbacks. Its words are still the zeros it was created with,
    // which shows that the later write never arrived.
    EXPECT_EQ(words(1), (std::vector<float>{0, 0}));
}

// Ten vec3 elements are 30 words, so a read from 28 has two left. Offset 30 is the end and gives
// an empty table, while 31 is refused even for a count of 0. Negative and NaN offsets are taken as
// 0.
TEST_F(TypedBufferScript, ReadWindowsEndAtTheBufferAndSourcesMustBeCpuBuffers) {
    // The GPU buffer and the CPU buffer v share id 1 on purpose. A check by number alone would
    // find v and go ahead, so only the handle's kind can make axpby and lerp refuse.
    EXPECT_EQ(run(R"lua(
    local v = __substrate.createBuffer({ type = "vec3", len = 10 })
    assert(#v:read(0) == 30 and #v:read(28) == 2, "the default count runs to the end")
    local empty = v:read(30)
    assert(type(empty) == "table" and #empty == 0, "a window at the end is empty")
    assert(v:read(31) == nil and v:read(31, 0) == nil, "a window past the end is refused")
    assert(#v:read(-5, 2) == 2 and #v:read(0 / 0, 1) == 1, "offsets below 0 read from 0")
    -- The GPU store numbers its buffers apart: id 1 there is not the CPU buffer 1.
    local a = __substrate.createBuffer({ type = "vec3", len = 10 })
    local g = __substrate.createBuffer({ kind = "gpu", type = "vec3", len = 10, name = "g" })
    assert(g.id == v.id, "the two stores both start at 1")
    assert(not a:axpby(1, g, 1) and not a:lerp(g, 0.5), "a GPU source is refused")
    assert(a:axpby(1, v, 1) and a:lerp(v, 0.5))
    assert(not a:lerp({ id = 0, __kind = "cpu" }, 0.5), "a dead source is refused")
  )lua"),
              std::nullopt);
}

// The script library's module over the engine's handles: both kinds of read answer a readback.
class SubstrateModule : public TypedBufferScript {
  protected:
    void SetUp() override {
        TypedBufferScript::SetUp();
        // The module is read from the source tree, so the test covers the file as it stands there.
        // A stream that fails to open only yields empty text, which the check below turns into a
        // clear failure.
        std::ifstream in(std::string(VORN_SOURCE_DIR) + "/src/lua/lib/modules/substrate.luau");
        std::stringstream text;
        text << in.rdbuf();
        ASSERT_FALSE(text.str().empty());
        // The module ends by returning its table. Wrapping the text in a function that is called
        // at once keeps its locals private and stores that table in the global substrate.
        ASSERT_EQ(run("substrate = (function() " + text.str() + " end)()"), std::nullopt);
    }
};

// Here read gives a readback object rather than a list, so CPU and GPU reads can be handled by the
// same script code. A CPU readback is ready at once, and each result is a new table, so changing
// values[1] to 99 does not alter the next one.
TEST_F(SubstrateModule, CpuReadsArriveAsResolvedReadbacks) {
    // The same words come back in three forms: 1 and -2 as floats, as the bits 0x3f800000 and
    // 0xc0000000, and as 12 bytes with 0.5 at byte 8. A read at the end, offset 3, is an empty
    // result, but offset 4 gives no readback at all. wrap passes nil and plain numbers through
    // unchanged.
    EXPECT_EQ(run(R"lua(
    local b = substrate.createBuffer({ type = "f32", len = 3 })
    assert(b:write({ 1, -2, 0.5 }))
    local back = b:read()
    assert(back:ready() and back:state() == "ready")
    local values = back:result()
    assert(#values == 3 and values[1] == 1 and values[2] == -2 and values[3] == 0.5)
    values[1] = 99
    assert(back:result()[1] == 1, "each result is the caller's own copy")
    local bits = back:resultU32()
    assert(bits[1] == 0x3f800000 and bits[2] == 0xc0000000, string.format("%x", bits[1]))
    local bytes = back:resultBytes()
    assert(buffer.len(bytes) == 12 and buffer.readf32(bytes, 8) == 0.5)
    assert(b:read(1, 1):result()[1] == -2)
    assert(#b:read(3):result() == 0 and b:read(4) == nil)
    assert(substrate.wrap(b) == b and b:read(0, 1):result()[1] == 1, "wrapping twice is harmless")
    assert(substrate.createBuffer({ type = "vec2", len = 1 }) == nil)
    assert(substrate.wrap(nil) == nil and substrate.wrap(5) == 5)
    b:destroy()
    assert(b:read() == nil)
  )lua"),
              std::nullopt);
}

// The registry below forgets its bytes once they are taken and would then answer "unknown". The
// readback therefore has to keep them after the first result, or the later state and resultU32
// calls would fail. The 8 bytes hold two words, the float 2.5 and the integer 7. A failed copy
// passes its reason on, and a read that gives no key gives no readback.
TEST_F(SubstrateModule, GpuReadsResolveOnceTheCopyLandsAndKeepTheirWords) {
    // A stand-in for the compute layer's readback registry, which hands a result out once.
    EXPECT_EQ(run(R"lua(
    local landed = {}
    __compute = {
      readbackState = function(key)
        if landed[key] then return "ready" end
        if key == "lost" then return "failed", "device lost" end
        return key == "k1" and "pending" or "unknown"
      end,
      getReadbackResultBytes = function(key)
        local bytes = landed[key]
        landed[key] = nil
        return bytes
      end,
    }
    local g = substrate.wrap({ __kind = "gpu", id = 4, read = function(self, offset, count)
      assert(self.id == 4 and offset == 2 and count == 1)
      return "k1"
    end })
    local back = g:read(2, 1)
    assert(back:state() == "pending" and not back:ready() and back:result() == nil)
    landed.k1 = buffer.create(8)
    buffer.writef32(landed.k1, 0, 2.5)
    buffer.writeu32(landed.k1, 4, 7)
    assert(back:ready())
    local values = back:result()
    assert(#values == 2 and values[1] == 2.5, "taken from the registry")
    assert(back:state() == "ready" and back:resultU32()[2] == 7, "kept after the registry let go")
    assert(buffer.readf32(back:resultBytes(), 0) == 2.5)
    local lost = substrate.wrap({ read = function() return "lost" end }):read()
    local state, reason = lost:state()
    assert(state == "failed" and reason == "device lost" and lost:result() == nil)
    assert(substrate.wrap({ read = function() return nil end }):read() == nil)
  )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

class NxScript : public TypedBufferScript {
  protected:
    void SetUp() override {
        TypedBufferScript::SetUp();
        // The module is installed into the state that the base set-up opened, so that call has to
        // come first.
        ASSERT_TRUE(scripting::install_nx_module(L).ok());
    }
};

// Expected values follow from the roots 1, 2, 3, 4: the sum is 10 and the dot product with itself
// 1 + 4 + 9 + 16 = 30. Clamping with only a lower bound of 2 raises the first word to 2. Without
// bounds the random fill lies in [0, 1).
TEST_F(NxScript, KernelsTakeHandlesAndPublishTheirCodes) {
    // Kernels accept only a CPU handle; a bare id, a table without __kind and a GPU handle are
    // refused even when the number names a live buffer. A dimension of 0 fails the 2D transform.
    // The forward transform of a single 1 at index 0 is 1 in every bin, so word 3 reads 1.
    EXPECT_EQ(run(R"lua(
    assert(__nx.OP_UNARY_RECIP_SQRT == 17 and __nx.OP_BB_COPY == 6 and __nx.WIN_BLACKMAN == 2)
    local a = __substrate.createBuffer({ type = "f32", len = 4 })
    a:write({ 1, 4, 9, 16 })
    assert(__nx.unary(a, __nx.OP_UNARY_SQRT))
    assert(__nx.reduce(a, __nx.OP_RD_SUM) == 10)
    assert(__nx.dot(a, a) == 30)
    assert(__nx.unary(a) == false, "an absent code is invalid")
    assert(__nx.reduce(a, -3) == nil)
    assert(__nx.clampScalar(a, 2) and a:read(0, 1)[1] == 2, "hi defaults to +infinity")
    assert(__nx.fillRandomUniform(a, nil, nil, 5))
    local u = a:read()
    for _, v in u do assert(v >= 0 and v < 1) end
    assert(__nx.unary({ id = a.id }, 0) == false, "not a handle")
    assert(__nx.unary(a.id, 0) == false, "not a handle")
    assert(__nx.reduce({ id = a.id, __kind = "gpu" }, 0) == nil, "GPU handles are not visible")
    local re = __substrate.createBuffer({ type = "f32", len = 4 })
    local im = __substrate.createBuffer({ type = "f32", len = 4 })
    re:write({ 1, 0, 0, 0 })
    assert(__nx.fft2d(re, im, 0, 4) == false)
    assert(__nx.fft1d(re, im, 1), "a non-boolean inverse runs forward")
    assert(re:read(3, 1)[1] == 1)
  )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::engine
