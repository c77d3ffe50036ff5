// The glTF steps before and after the import: locating the document, data URIs, the meshopt,
// dequantisation and view-completion stages, the extension check and the material facts.

#include "vorn_assimp/gltf.hpp"
#include "gltf_document.hpp"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <cstring>

namespace vorn::assimp {
namespace {

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
Json parse(const Bytes& b) {
    return Json::parse(b.begin(), b.end());
}

// Embeds the bytes in the document itself, so the tests below need no buffer files on disk.
std::string data_uri(const Bytes& b) {
    return "data:application/octet-stream;base64," + encode_base64(b.data(), b.size());
}

// Covers hint matching, which ignores case and surrounding blanks, and the chunk layout of the
// binary container: a 12-byte header, then chunks with an 8-byte header and a payload padded to 4
// bytes.
TEST(GltfContainer, HintsAndLocator) {
    EXPECT_TRUE(is_gltf_hint(" .GLB "));
    EXPECT_TRUE(is_gltf_hint("gltf"));
    EXPECT_FALSE(is_gltf_hint("fbx"));
    EXPECT_FALSE(is_gltf_hint(""));
    const Bytes glb = write_glb("{\"a\":1}", Bytes{1, 2, 3});
    EXPECT_FALSE(gltf_json_of(glb, ""));  // an empty hint is never glTF
    ASSERT_TRUE(gltf_json_of(glb, "glb"));
    // The 7 bytes of JSON are padded to 8 with a space, while the binary chunk below is padded
    // from 3 to 4 bytes with a zero.
    EXPECT_EQ(text_of(*gltf_json_of(glb, "glb")), "{\"a\":1} ");
    EXPECT_EQ(*find_glb_chunk(glb, kGlbBinChunk), (Bytes{1, 2, 3, 0}));
    // The 6 bytes of text are padded to 8, and without a binary chunk the total is 12 + 8 + 8 =
    // 28.
    EXPECT_EQ(write_glb("{\"a\":1", std::nullopt).size(), 28u);
    // A chunk header cut short after the JSON chunk still yields the JSON chunk.
    Bytes cut(glb.begin(), glb.begin() + 12 + 8 + 8 + 4);
    // The cut keeps the file header, the JSON chunk's header and payload, and 4 of the 8 bytes of
    // the next chunk header.
    EXPECT_TRUE(find_glb_chunk(cut, kGlbJsonChunk));
    EXPECT_FALSE(find_glb_chunk(cut, kGlbBinChunk));
    // A chunk whose length runs past the end is not served.
    Bytes lying = glb;
    // Byte 12 is the low byte of the JSON chunk's little-endian length, so the length grows from 8
    // to 255 in a file of 40 bytes.
    lying[12] = 0xff;
    EXPECT_FALSE(find_glb_chunk(lying, kGlbJsonChunk));
}

// A malformed URI must give nullopt, which differs from the empty but valid payload in the last
// case.
TEST(GltfDataUri, DecodesOnlyWellFormedUris) {
    struct Case {
        const char* uri;
        std::optional<Bytes> expected;
    };
    // The scheme is matched in lower case only, and a base64 marker counts even with a parameter
    // after it. AQ== decodes to the byte 1 with its four spare bits zero; AR== would give the same
    // byte but has a spare bit set, so it is refused.
    const Case cases[] = {
        {"data:application/octet-stream;base64,AAAA", Bytes{0, 0, 0}},
        {"data:text/plain,abc", bytes_of("abc")},
        {"data:image/png;base64;charset=x,AQ==", Bytes{1}},
        {"DATA:text/plain,abc", std::nullopt},
        {"data:text/plain", std::nullopt},
        {"data:;base64,AQ=", std::nullopt},   // missing pad
        {"data:;base64,AQ*=", std::nullopt},  // stray character
        {"data:;base64,AR==", std::nullopt},  // unused bits set
        {"data:;base64,A===", std::nullopt},
        {"data:;base64,", Bytes{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_data_uri(c.uri), c.expected) << c.uri;
    const Bytes all = [] {
        Bytes b;
        for (int i = 0; i < 256; ++i)
            b.push_back(static_cast<std::uint8_t>(i));
        return b;
    }();
    // All byte values make the round trip, and since 256 leaves a remainder of 1 when divided by
    // 3, the padded ending is covered too.
    EXPECT_EQ(decode_base64(encode_base64(all.data(), all.size())), all);
}

// Results carry the accessor's index because accessors with a view are left out of the list.
TEST(GltfAccessors, ByteLengthsOfViewlessAccessors) {
    auto lengths = accessor_byte_lengths(Json::parse(R"([
        {"count":10,"type":"VEC3","componentType":5126},
        {"bufferView":null,"count":1,"type":"SCALAR","componentType":5120},
        {"count":2,"type":"MAT4","componentType":5123}])"));
    ASSERT_TRUE(lengths);
    // The second accessor has a bufferView key, and even though its value is null it is not
    // counted as viewless.
    ASSERT_EQ(lengths->size(), 2u);
    // 10 elements x 3 components x 4 bytes = 120. The MAT4 below needs 2 x 16 x 2 = 64.
    EXPECT_EQ((*lengths)[0].bytes, 120u);
    EXPECT_EQ((*lengths)[1].accessor, 2u);
    EXPECT_EQ((*lengths)[1].bytes, 64u);
    // Component type 5124, a signed 32-bit integer, is not among those glTF allows, and one such
    // accessor fails the whole call.
    EXPECT_FALSE(
        accessor_byte_lengths(Json::parse(R"([{"count":1,"type":"VEC3","componentType":5124}])")));
    // A count of 2^64 - 1 times 64 bytes does not fit in 64 bits; the call must fail instead of
    // returning a wrapped length.
    EXPECT_FALSE(accessor_byte_lengths(
        Json::parse(R"([{"count":18446744073709551615,"type":"MAT4","componentType":5126}])")));
}

// A glTF text document with one meshopt-compressed view of `count` 4-byte vertices.
std::string meshopt_document(const Bytes& compressed, std::uint64_t count, const char* mode,
                             const char* filter, std::uint64_t stride = 4) {
    // Buffer 0 holds the compressed stream. Buffer 1 has a length but no data and is the target
    // that decoding fills. The view points at buffer 1, while its extension object points at
    // buffer 0.
    Json doc = {{"asset", {{"version", "2.0"}}},
                {"extensionsRequired", {"EXT_meshopt_compression"}},
                {"buffers",
                 {{{"byteLength", compressed.size()}, {"uri", data_uri(compressed)}},
                  {{"byteLength", count * stride}}}},
                {"bufferViews",
                 {{{"buffer", 1},
                   {"byteLength", count * stride},
                   {"extensions",
                    {{"EXT_meshopt_compression",
                      {{"buffer", 0},
                       {"byteLength", compressed.size()},
                       {"byteStride", stride},
                       {"count", count},
                       {"mode", mode},
                       {"filter", filter}}}}}}}}};
    return doc.dump();
}

Bytes encode_vertices(const std::vector<std::uint32_t>& values) {
    // The bound is the worst case the encoder may need; the buffer is then cut to the size
    // actually written.
    Bytes out(meshopt_encodeVertexBufferBound(values.size(), 4));
    out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), values.data(), values.size(), 4));
    return out;
}

TEST(GltfMeshopt, DecodesViewsIntoPlainBuffers) {
    const std::vector<std::uint32_t> values = {7, 8, 9, 0xdeadbeef};
    const Bytes doc = bytes_of(meshopt_document(encode_vertices(values), 4, "ATTRIBUTES", "NONE"));
    auto out = decode_meshopt_buffers(doc, "gltf", absent_resolver());
    ASSERT_TRUE(out);
    Json rewritten = parse(*out);
    // The key itself disappears once its last entry is removed; an empty list is not left behind.
    EXPECT_FALSE(rewritten.contains("extensionsRequired"));
    EXPECT_FALSE(rewritten["bufferViews"][0].contains("extensions"));
    // The target buffer, which had no URI before, now carries the decoded bytes inline: 4 vertices
    // x 4 bytes = 16.
    auto target = decode_data_uri(rewritten["buffers"][1]["uri"].get<std::string>());
    ASSERT_TRUE(target);
    ASSERT_EQ(target->size(), 16u);
    std::uint32_t decoded[4];
    std::memcpy(decoded, target->data(), 16);
    EXPECT_EQ(std::vector<std::uint32_t>(decoded, decoded + 4), values);
    // The refusal check no longer names the extension.
    EXPECT_FALSE(find_unsupported_required_extension(*out, "gltf"));
    // The original document still names the extension, which shows that the result above comes
    // from the rewrite.
    EXPECT_EQ(find_unsupported_required_extension(doc, "gltf"), "EXT_meshopt_compression");
}

TEST(GltfMeshopt, ABrokenStreamLeavesTheFileAsItWas) {
    const Bytes good = encode_vertices({1, 2, 3, 4});
    Bytes corrupt = good;
    corrupt.resize(corrupt.size() / 2);
    // Same length as the valid stream, so only the content differs.
    Bytes garbage(good.size(), 0xa0);
    struct Case {
        const char* name;
        std::string doc;
    };
    // Apart from the first two cases, the stream is valid and the description is at fault. The
    // octahedral filter works on strides 4 and 8 and the quaternion filter on 8, vertex strides
    // must be multiples of 4, and 2^40 vertices of 4 bytes would claim 4 TiB of output.
    const Case cases[] = {
        {"truncated stream", meshopt_document(corrupt, 4, "ATTRIBUTES", "NONE")},
        {"garbage stream", meshopt_document(garbage, 4, "ATTRIBUTES", "NONE")},
        {"unknown mode", meshopt_document(good, 4, "POINTS", "NONE")},
        {"octahedral stride 12", meshopt_document(good, 4, "ATTRIBUTES", "OCTAHEDRAL", 12)},
        {"quaternion stride 4", meshopt_document(good, 4, "ATTRIBUTES", "QUATERNION")},
        {"unknown filter", meshopt_document(good, 4, "ATTRIBUTES", "WAVELET")},
        {"triangles not a multiple of 3", meshopt_document(good, 4, "TRIANGLES", "NONE", 2)},
        {"odd vertex stride", meshopt_document(good, 4, "ATTRIBUTES", "NONE", 6)},
        {"huge count", meshopt_document(good, std::uint64_t{1} << 40, "ATTRIBUTES", "NONE")},
    };
    for (const Case& c : cases) {
        const Bytes doc = bytes_of(c.doc);
        EXPECT_FALSE(decode_meshopt_buffers(doc, "gltf", absent_resolver())) << c.name;
        // Still required afterwards, so the import refuses it by name.
        EXPECT_EQ(find_unsupported_required_extension(doc, "gltf"), "EXT_meshopt_compression")
            << c.name;
    }
    // A source range outside its buffer is refused before the decoder sees it.
    Json doc = Json::parse(meshopt_document(good, 4, "ATTRIBUTES", "NONE"));
    // The length still equals the whole buffer, so an offset of 1 puts the end one byte past it.
    doc["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["byteOffset"] = 1;
    EXPECT_FALSE(decode_meshopt_buffers(bytes_of(doc.dump()), "gltf", absent_resolver()));
    // Index modes ignore the filter.
    std::vector<std::uint16_t> tri = {0, 1, 2};
    Bytes encoded(meshopt_encodeIndexBufferBound(3, 3));
    encoded.resize(meshopt_encodeIndexBuffer(encoded.data(), encoded.size(), tri.data(), 3));
    // With ATTRIBUTES, a stride of 2 does not suit the octahedral filter, so success here shows
    // that the filter name was not applied.
    EXPECT_TRUE(
        decode_meshopt_buffers(bytes_of(meshopt_document(encoded, 3, "TRIANGLES", "OCTAHEDRAL", 2)),
                               "gltf", absent_resolver()));
}

TEST(GltfDequantize, IntegersBecomeFloats) {
    // Unsigned-short positions (not normalised), signed-byte normals (normalised).
    Bytes data = {0xff, 0xff, 0, 0, 1, 0, 0, 0};     // u16: 65535, 0, 1, then 2 pad bytes
    data.insert(data.end(), {0x80, 0x81, 0x7f, 0});  // i8: -128, -127, 127
    // The first view covers the 6 position bytes and the second the 3 normal bytes after the
    // padding. Both primitives use accessor 0, which checks that a shared accessor is converted
    // once. The colour accessor reads the same view as the normals but must stay as it is.
    Json doc = {{"asset", {{"version", "2.0"}}},
                {"extensionsUsed", {"KHR_mesh_quantization"}},
                {"buffers", {{{"byteLength", data.size()}, {"uri", data_uri(data)}}}},
                {"bufferViews",
                 {{{"buffer", 0}, {"byteLength", 6}},
                  {{"buffer", 0}, {"byteOffset", 8}, {"byteLength", 3}}}},
                {"accessors",
                 {{{"bufferView", 0}, {"componentType", 5123}, {"count", 1}, {"type", "VEC3"}},
                  {{"bufferView", 1},
                   {"componentType", 5120},
                   {"count", 1},
                   {"type", "VEC3"},
                   {"normalized", true}},
                  {{"bufferView", 1}, {"componentType", 5121}, {"count", 1}, {"type", "VEC3"}}}},
                {"meshes",
                 {{{"primitives",
                    {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"COLOR_0", 2}}}},
                     {{"attributes", {{"POSITION", 0}}}}}}}}}};
    auto out = dequantize_gltf(bytes_of(doc.dump()), "gltf", absent_resolver());
    ASSERT_TRUE(out);
    Json rewritten = parse(*out);
    EXPECT_FALSE(rewritten.contains("extensionsUsed"));
    EXPECT_EQ(rewritten["accessors"][0]["componentType"], 5126);
    // Positions are not normalised, so 65535 stays 65535.0; with a single element, min and max are
    // that element.
    EXPECT_EQ(rewritten["accessors"][0]["max"], Json::parse("[65535.0,0.0,1.0]"));
    // Normalised signed bytes are divided by 127 and clamped at -1: -128 and -127 both become
    // -1.0, and 127 becomes 1.0.
    EXPECT_EQ(rewritten["accessors"][1]["min"], Json::parse("[-1.0,-1.0,1.0]"));
    EXPECT_EQ(rewritten["accessors"][2]["componentType"], 5121);  // colours stay
    // The converted data of both accessors goes into one added buffer.
    EXPECT_EQ(rewritten["buffers"].size(), 2u);
    EXPECT_EQ(rewritten["bufferViews"].size(), 4u);  // one new view per converted accessor

    // An accessor reading past its view leaves the whole file unchanged.
    doc["accessors"][0]["count"] = 2;
    EXPECT_FALSE(dequantize_gltf(bytes_of(doc.dump()), "gltf", absent_resolver()));
    // A sparse index past the accessor likewise.
    doc["accessors"][0]["count"] = 1;
    // The index is read from the start of view 1, where the byte 0x80 gives 128, far past an
    // accessor with one element.
    doc["accessors"][0]["sparse"] = {{"count", 1},
                                     {"indices", {{"bufferView", 1}, {"componentType", 5121}}},
                                     {"values", {{"bufferView", 0}}}};
    EXPECT_FALSE(dequantize_gltf(bytes_of(doc.dump()), "gltf", absent_resolver()));
}

TEST(GltfViews, ViewlessAccessorsShareOneZeroBuffer) {
    // The document has neither buffers nor bufferViews, so both arrays have to be created.
    Json doc = {{"asset", {{"version", "2.0"}}},
                {"accessors",
                 {{{"count", 4}, {"type", "VEC3"}, {"componentType", 5126}},
                  {{"count", 2}, {"type", "VEC3"}, {"componentType", 5126}}}}};
    auto out = fill_missing_buffer_views(bytes_of(doc.dump()), "gltf");
    ASSERT_TRUE(out);
    Json rewritten = parse(*out);
    // The buffer is as large as the largest need, 4 x 12 = 48 bytes, not the sum of 48 and 24.
    // Each accessor gets its own view of it.
    EXPECT_EQ(rewritten["buffers"][0]["byteLength"], 48);
    EXPECT_EQ(rewritten["bufferViews"][1]["byteLength"], 24);
    EXPECT_EQ(rewritten["accessors"][1]["bufferView"], 1);
}

TEST(GltfRanges, RefusesDataThatIsNotThere) {
    const Bytes data(16, 0);
    Json doc = {{"buffers", {{{"byteLength", 16}, {"uri", data_uri(data)}}}},
                {"bufferViews", {{{"buffer", 0}, {"byteLength", 16}, {"byteStride", 12}}}},
                {"accessors",
                 {{{"bufferView", 0}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}}}}};
    // The check returns a value when it finds a problem, so an empty result means the document
    // passed. The base document must pass first, or the cases below would prove nothing.
    EXPECT_FALSE(check_gltf_ranges(bytes_of(doc.dump()), "gltf", absent_resolver()));
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
    };
    // Each edit breaks one rule. The view would end at 4 + 16 = 20 of 16 bytes, two elements at
    // stride 12 need 24, and an offset of 8 ends at 20. For the huge count, 2^62 x 12 is a
    // multiple of 2^64, so a wrapped product would be 0 and seem to fit.
    const Case cases[] = {
        {"bad base64", [](Json& d) { d["buffers"][0]["uri"] = "data:;base64,@@@@"; }},
        {"short buffer", [](Json& d) { d["buffers"][0]["byteLength"] = 17; }},
        {"view past buffer", [](Json& d) { d["bufferViews"][0]["byteOffset"] = 4; }},
        {"accessor past view", [](Json& d) { d["accessors"][0]["count"] = 2; }},
        {"accessor offset past view", [](Json& d) { d["accessors"][0]["byteOffset"] = 8; }},
        {"missing view", [](Json& d) { d["accessors"][0]["bufferView"] = 3; }},
        {"huge count", [](Json& d) { d["accessors"][0]["count"] = 1ull << 62; }},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one edit from hiding behind another.
        Json broken = doc;
        c.edit(broken);
        EXPECT_TRUE(check_gltf_ranges(bytes_of(broken.dump()), "gltf", absent_resolver()))
            << c.name;
    }
}

// A name that occurs once among the facts decides the match wherever the material sits; otherwise
// the fact at the same index is used, and a material with neither keeps its defaults.
TEST(GltfMaterials, FactsByUniqueNameThenByPosition) {
    const Bytes doc = bytes_of(R"({"materials":[
        {"name":"twin","alphaMode":"MASK"},{"name":"twin","alphaCutoff":"x"},
        {"name":"solo","doubleSided":true,"alphaCutoff":0.25},{"doubleSided":1}]})");
    auto facts = read_gltf_material_facts(doc, "gltf");
    ASSERT_TRUE(facts);
    ASSERT_EQ(facts->size(), 4u);
    // A cutoff that is not a number falls back to the default 0.5, and a doubleSided that is not a
    // boolean counts as false.
    EXPECT_EQ((*facts)[1].alpha_cutoff, 0.5f);
    EXPECT_FALSE((*facts)[3].double_sided);
    std::vector<ImportedMaterial> materials(5);
    materials[0].name = "solo";
    materials[1].name = "twin";
    apply_gltf_material_facts(materials, *facts);
    // The material is at index 0, where the fact belongs to a twin, so these values can only have
    // come from the name match.
    EXPECT_TRUE(materials[0].double_sided);  // by name
    EXPECT_EQ(materials[0].alpha_cutoff, 0.25f);
    // The fact at index 1 sets no alphaMode, while the other twin says MASK, so OPAQUE shows which
    // of the two was used.
    EXPECT_EQ(materials[1].alpha_mode, "OPAQUE");  // ambiguous name: the fact at its index
    EXPECT_EQ(materials[4].alpha_mode, "OPAQUE");  // no fact at all
}

TEST(GltfMaterials, RequiredExtensionOrder) {
    const Bytes both =
        bytes_of(R"({"extensionsRequired":["KHR_mesh_quantization","EXT_meshopt_compression"]})");
    // The quantisation extension is listed first, yet the meshopt one is reported. The bytes are
    // plain JSON text, which the glb hint accepts as well.
    EXPECT_EQ(find_unsupported_required_extension(both, "glb"), "EXT_meshopt_compression");
    const Bytes used = bytes_of(R"({"extensionsUsed":["KHR_mesh_quantization"]})");
    // An extension that is merely used, not required, does not block the import.
    EXPECT_FALSE(find_unsupported_required_extension(used, "gltf"));
}

}  // namespace
}  // namespace vorn::assimp
