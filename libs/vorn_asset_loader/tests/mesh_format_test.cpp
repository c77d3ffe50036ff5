#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "vorn_asset_loader/mesh_format.hpp"

namespace al = vorn::asset_loader;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

al::Mat4 matrix(float seed) {
    al::Mat4 m{};
    for (int i = 0; i < 16; ++i)
        m[i] = seed + static_cast<float>(i) * 0.25f;
    return m;
}

// A small grid with every stream and two skins, only the second carrying rest locals.
al::MeshBlob full_mesh(float extent) {
    al::MeshBlob mesh;
    constexpr int kSide = 9;
    mesh.normals.emplace();
    mesh.uvs.emplace();
    mesh.uvs1.emplace();
    mesh.tangents.emplace();
    mesh.colors.emplace();
    auto& skinning = mesh.skinning.emplace();
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const float fx = static_cast<float>(x) / (kSide - 1);
            const float fy = static_cast<float>(y) / (kSide - 1);
            mesh.positions.push_back({fx * extent - 3.0f, std::sin(fx * 3.1f) * 0.7f, fy * 1.3f});
            const float len = std::sqrt(1.0f + fx * fx);
            mesh.normals->push_back({fx / len, 1.0f / len, 0.0f});
            mesh.uvs->push_back({fx * 2.0f - 0.5f, 1.0f - fy});
            mesh.uvs1->push_back({fx * 0.37f, fy * 0.91f});
            mesh.tangents->push_back({1.0f / len, -fx / len, 0.0f, y % 2 ? 1.0f : -1.0f});
            mesh.colors->push_back({fx, fy, 0.25f, 1.0f});
            skinning.joints.push_back({0, 1, static_cast<std::uint16_t>(x % 3), 0});
            skinning.weights.push_back({0.5f, 0.3f, 0.2f * fx, 0.0f});
        }
    }
    for (std::uint32_t y = 0; y + 1 < kSide; ++y) {
        for (std::uint32_t x = 0; x + 1 < kSide; ++x) {
            const std::uint32_t i = y * kSide + x;
            mesh.indices.insert(mesh.indices.end(),
                                {i, i + 1, i + kSide, i + 1, i + kSide + 1, i + kSide});
        }
    }
    al::MeshSkin body;
    body.joints = {0x1'0000'0007ull, 8, 9};  // the blob keeps the low 32 bits
    body.inverse_bind_matrices = {matrix(1), matrix(2), matrix(3)};
    body.joint_names = {"hips", "spine", "h\xc3\xa4nd"};
    body.joint_parents = {-1, 0, 1};
    body.name = "body";
    al::MeshSkin arm;
    arm.joints = {4};
    arm.inverse_bind_matrices = {matrix(-1)};
    arm.joint_names = {"arm"};
    arm.joint_parents = {-1};
    arm.joint_rest_locals = {matrix(0.5f)};
    mesh.skins = {body, arm};
    return mesh;
}

Bytes encode(const al::MeshBlob& mesh) {
    auto bytes = al::encode_mesh_blob(mesh);
    EXPECT_TRUE(bytes.ok()) << bytes.error().message;
    return bytes.ok() ? *bytes : Bytes{};
}

al::MeshBlob decode(const Bytes& bytes) {
    auto mesh = al::decode_mesh_blob(bytes);
    EXPECT_TRUE(mesh.ok()) << mesh.error().message;
    return mesh.ok() ? *mesh : al::MeshBlob{};
}

std::uint32_t get_u32(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}
void append_u32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    put_u32(b, b.size() - 4, v);
}
void append_f32(Bytes& b, float v) {
    append_u32(b, std::bit_cast<std::uint32_t>(v));
}

// A header with the given version, flags and counts, bounds zero (44 or 48 bytes).
Bytes header(std::uint32_t version, std::uint32_t attributes, std::uint32_t vertices,
             std::uint32_t indices, std::optional<std::uint32_t> encoding = std::nullopt) {
    Bytes b = {'V', 'M', 'S', 'H'};
    for (std::uint32_t v : {version, attributes, vertices, indices})
        append_u32(b, v);
    for (int i = 0; i < 6; ++i)
        append_f32(b, 0.0f);
    if (encoding) append_u32(b, *encoding);
    return b;
}

template <std::size_t N>
void expect_near_all(const std::vector<std::array<float, N>>& got,
                     const std::vector<std::array<float, N>>& want, float tolerance,
                     const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        for (std::size_t c = 0; c < N; ++c)
            EXPECT_NEAR(got[i][c], want[i][c], tolerance) << what << " " << i << "." << c;
}

}  // namespace

TEST(MeshBlobRoundTrip, EveryStreamComesBackWithinHalfAQuantisationStep) {
    const al::MeshBlob mesh = full_mesh(5.0f);
    const Bytes bytes = encode(mesh);
    EXPECT_EQ(get_u32(bytes, 4), 2u);
    EXPECT_EQ(get_u32(bytes, 8), 0xFFu);   // every attribute, rest locals included
    EXPECT_EQ(get_u32(bytes, 44), 0x3Fu);  // every stream packed, positions quantised
    const al::MeshBlob back = decode(bytes);

    const al::PositionBounds b = al::mesh_position_bounds(mesh.positions);
    EXPECT_EQ(back.bounds_min, b.min);
    EXPECT_EQ(back.bounds_max, b.max);
    // Half a step of the widest axis, plus f32 rounding of the dequantisation.
    const float position_error = 5.0f / 65535.0f * 0.5f + 1e-6f;
    expect_near_all(back.positions, mesh.positions, position_error, "position");
    expect_near_all(*back.normals, *mesh.normals, 0.5f / 127.0f + 1e-6f, "normal");
    expect_near_all(*back.tangents, *mesh.tangents, 0.5f / 127.0f + 1e-6f, "tangent");
    expect_near_all(*back.uvs, *mesh.uvs, 2.0f / 65535.0f * 0.5f + 1e-6f, "uv");
    expect_near_all(*back.colors, *mesh.colors, 0.5f / 255.0f + 1e-6f, "colour");
    expect_near_all(back.skinning->weights, mesh.skinning->weights, 0.5f / 255.0f + 1e-6f,
                    "weight");
    EXPECT_EQ(back.uvs1, mesh.uvs1);  // never quantised
    EXPECT_EQ(back.skinning->joints, mesh.skinning->joints);
    EXPECT_EQ(back.indices, mesh.indices);

    al::MeshBlob want_skins = mesh;
    want_skins.skins[0].joints[0] = 7;
    EXPECT_EQ(back.skins, want_skins.skins);
    EXPECT_TRUE(back.skins[0].joint_rest_locals.empty());  // stored as a count of 0

    // A second trip through the writer changes nothing: packed values are fixed points.
    EXPECT_EQ(encode(back), bytes);
}

TEST(MeshBlobRoundTrip, ExtentDecidesBetweenQuantisedAndFloatPositions) {
    const float limit = al::kMeshQuantizeMaxExtent;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(limit), 0x420311ECu);
    struct Case {
        float extent;
        bool quantised;
    };
    for (const Case& c :
         {Case{limit, true}, Case{std::nextafter(limit, 100.0f), false}, Case{1000.0f, false}}) {
        al::MeshBlob mesh;
        mesh.positions = {{0.0f, 0.0f, 0.0f}, {c.extent, 1.0f, 2.0f}, {0.1f, 0.2f, 0.3f}};
        mesh.indices = {0, 1, 2};
        mesh.bounds_min = {-7.0f, -8.0f, -9.0f};  // the caller's own, kept only for floats
        mesh.bounds_max = {7.0f, 8.0f, 9.0f};
        const Bytes bytes = encode(mesh);
        EXPECT_EQ(get_u32(bytes, 44) & 1u, c.quantised ? 1u : 0u) << c.extent;
        EXPECT_EQ(bytes.size(), 48 + 3 * (c.quantised ? 6 : 12) + 12u);
        const al::MeshBlob back = decode(bytes);
        if (c.quantised) {
            expect_near_all(back.positions, mesh.positions, c.extent / 65535.0f, "position");
            EXPECT_EQ(back.bounds_max[0], c.extent);
        } else {
            EXPECT_EQ(back.positions, mesh.positions);
            EXPECT_EQ(back.bounds_min, mesh.bounds_min);
            EXPECT_EQ(back.bounds_max, mesh.bounds_max);
        }
    }
}

TEST(MeshBlobRoundTrip, FlatAxisReadsBackItsBoundExactly) {
    al::MeshBlob mesh;
    mesh.positions = {{0.0f, 1.75f, 0.0f}, {2.0f, 1.75f, 0.3f}, {1.0f, 1.75f, 4.0f}};
    const al::MeshBlob back = decode(encode(mesh));
    for (const auto& p : back.positions)
        EXPECT_EQ(p[1], 1.75f);
}

TEST(MeshBlobRoundTrip, EmptyMeshIsAFortyEightByteBlob) {
    const Bytes bytes = encode(al::MeshBlob{});
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(get_u32(bytes, 44), 1u);
    EXPECT_EQ(decode(bytes), al::MeshBlob{});

    al::MeshBlob empty_uvs;
    empty_uvs.uvs.emplace();
    const Bytes with_uvs = encode(empty_uvs);
    ASSERT_EQ(with_uvs.size(), 64u);
    for (std::size_t at = 48; at < 64; at += 4)
        EXPECT_EQ(get_u32(with_uvs, at), 0u);
    const al::MeshBlob back = decode(with_uvs);
    ASSERT_TRUE(back.uvs.has_value());  // present and empty differs from absent
    EXPECT_TRUE(back.uvs->empty());
}

TEST(MeshBlobReader, VersionOneRawStreamsDecodeExactlyAndRepackOnWriting) {
    // One vertex with a normal, a uv, a tangent, skinning and a colour, all as f32.
    Bytes b = header(1, 0x01 | 0x02 | 0x04 | 0x08 | 0x40, 1, 0);
    for (float v : {0.5f, -2.0f, 3.25f, 0.6f, 0.8f, 0.0f, 0.3f, 0.7f, 0.0f, 1.0f, 0.0f, -1.0f})
        append_f32(b, v);
    for (std::uint16_t j : {3, 2, 1, 0})
        b.insert(b.end(), {static_cast<std::uint8_t>(j), 0});
    for (float v : {0.7f, 0.2f, 0.1f, 0.0f, 0.1f, 0.2f, 0.3f, 0.4f})
        append_f32(b, v);
    const al::MeshBlob mesh = decode(b);
    ASSERT_EQ(mesh.positions.size(), 1u);
    EXPECT_EQ(mesh.positions[0], (std::array<float, 3>{0.5f, -2.0f, 3.25f}));
    EXPECT_EQ(*mesh.normals, (std::vector<std::array<float, 3>>{{0.6f, 0.8f, 0.0f}}));
    EXPECT_EQ(*mesh.uvs, (std::vector<std::array<float, 2>>{{0.3f, 0.7f}}));
    EXPECT_EQ(mesh.skinning->joints[0], (std::array<std::uint16_t, 4>{3, 2, 1, 0}));
    EXPECT_EQ(mesh.skinning->weights[0], (std::array<float, 4>{0.7f, 0.2f, 0.1f, 0.0f}));
    EXPECT_EQ((*mesh.colors)[0], (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));

    const Bytes v2 = encode(mesh);
    EXPECT_EQ(get_u32(v2, 4), 2u);
    EXPECT_EQ(get_u32(v2, 44), 0x3Fu);
    const al::MeshBlob back = decode(v2);
    // Half a step, plus f32 rounding where a value lands on the half itself.
    const float snorm_error = 0.5f / 127.0f + 1e-6f;
    const float unorm_error = 0.5f / 255.0f + 1e-6f;
    expect_near_all(*back.normals, *mesh.normals, snorm_error, "normal");
    expect_near_all(*back.tangents, *mesh.tangents, snorm_error, "tangent");
    expect_near_all(*back.colors, *mesh.colors, unorm_error, "colour");
    expect_near_all(back.skinning->weights, mesh.skinning->weights, unorm_error, "weight");
}

TEST(MeshBlobReader, FloatPositionsInVersionTwoAndTrailingBytes) {
    Bytes b = header(2, 0, 2, 2, 0u);
    for (float v : {1e6f, -1e-7f, 0.1f, 3.0f, 4.0f, 5.0f})
        append_f32(b, v);
    append_u32(b, 1);
    append_u32(b, 0);
    b.insert(b.end(), {0xDE, 0xAD, 0xBE});  // ignored
    const al::MeshBlob mesh = decode(b);
    EXPECT_EQ(mesh.positions,
              (std::vector<std::array<float, 3>>{{1e6f, -1e-7f, 0.1f}, {3.0f, 4.0f, 5.0f}}));
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{1, 0}));

    EXPECT_EQ(decode(header(1, 0, 0, 0)), al::MeshBlob{});  // 44 bytes of version 1
}

TEST(MeshBlobReader, MalformedBlobsAreRefusedWithTheirMessage) {
    const Bytes good = encode(full_mesh(5.0f));
    auto patched = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        put_u32(b, at, v);
        return b;
    };
    auto truncated_to = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
    // Offsets in the blob of full_mesh: 81 vertices, 384 indices, uv bounds present.
    const std::size_t kIndicesAt = 64 + 81 * (6 + 3 + 4 + 4 + 8 + 4);
    const std::size_t kSkinsAt = kIndicesAt + 384 * 4;

    // An empty mesh with one one-joint skin, cut off where the joint's name begins.
    auto one_joint_skin = [] {
        Bytes b = header(2, 0x10, 0, 0, 0u);
        append_u32(b, 1);  // one skin
        append_u32(b, 1);  // one joint
        append_u32(b, 5);
        for (int i = 0; i < 16; ++i)
            append_f32(b, 0.0f);
        return b;
    };
    Bytes bad_name = one_joint_skin();
    append_u32(bad_name, 2);
    bad_name.insert(bad_name.end(), {0xC3, 0x28});  // a lead byte without its continuation
    append_u32(bad_name, std::bit_cast<std::uint32_t>(-1));
    bad_name.push_back(0);

    Bytes parent_out_of_range = one_joint_skin();
    append_u32(parent_out_of_range, 1);
    parent_out_of_range.push_back('a');
    append_u32(parent_out_of_range, 1);  // parent 1 of a one-joint skin
    parent_out_of_range.push_back(0);

    Bytes huge_string = one_joint_skin();
    append_u32(huge_string, 0xFFFFFFFFu);

    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"43 bytes", Bytes(43, 'V'), ".mesh: file too short (43 < 44)"},
        {"magic",
         [&] {
             Bytes b = good;
             b[3] = 'X';
             return b;
         }(),
         ".mesh: bad magic [86, 77, 83, 88] (expected [86, 77, 83, 72])"},
        {"version", patched(4, 3), ".mesh: unsupported version 3 (this build reads v1 and v2)"},
        {"44-byte version 2", header(2, 0, 0, 0),
         ".mesh: truncated (need 4 bytes at offset 44, have 44)"},
        {"uv bounds cut", truncated_to(56),
         ".mesh: truncated (need 16 bytes at offset 48, have 56)"},
        {"vertex count beyond the size", patched(12, 0xFFFFFFFFu),
         ".mesh: truncated (need 25769803770 bytes at offset 64, have " +
             std::to_string(good.size()) + ")"},
        {"index count beyond the size", patched(16, 0x40000000u),
         ".mesh: truncated (need 4294967296 bytes at offset " + std::to_string(kIndicesAt) +
             ", have " + std::to_string(good.size()) + ")"},
        {"index beyond the vertex count", patched(kIndicesAt + 8, 81),
         ".mesh: index 81 out of range (vertex_count=81)"},
        {"skin count beyond the size",
         [] {
             Bytes b = header(2, 0x10, 0, 0, 0u);
             append_u32(b, 0xFFFFFFFFu);
             return b;
         }(),
         ".mesh: truncated (need 4 bytes at offset 52, have 52)"},
        {"joint count beyond the size", patched(kSkinsAt + 4, 0x7FFFFFFFu),
         ".mesh: truncated (need 4 bytes at offset " +
             std::to_string(good.size() - (good.size() - kSkinsAt - 8) % 4) + ", have " +
             std::to_string(good.size()) + ")"},
        {"string beyond the size", huge_string,
         ".mesh: truncated (need 4294967295 bytes at offset 128, have 128)"},
        {"cut in the skins", truncated_to(kSkinsAt + 10),
         ".mesh: truncated (need 4 bytes at offset " + std::to_string(kSkinsAt + 8) + ", have " +
             std::to_string(kSkinsAt + 10) + ")"},
        {"skin naming a missing parent joint", parent_out_of_range,
         ".mesh: skin '<unnamed>' parent index 1 out of range (joint_count=1)"},
        {"joint name not utf-8", bad_name,
         ".mesh: invalid utf8 string: invalid utf-8 sequence at index 0"},
        {"colours cut", truncated_to(good.size() - 81 * 8 - 1),
         ".mesh: truncated (need 324 bytes at offset " +
             std::to_string(good.size() - 81 * 8 - 324) + ", have " +
             std::to_string(good.size() - 81 * 8 - 1) + ")"},
    };
    for (const Case& c : cases) {
        auto result = al::decode_mesh_blob(c.bytes);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().kind, al::AssetLoadError::Kind::ParseError) << c.what;
        EXPECT_EQ(result.error().message, c.message) << c.what;
    }
}

TEST(MeshBlobValidation, WriterRefusesInconsistentMeshesAndWritesNothing) {
    auto with = [](auto change) {
        al::MeshBlob mesh = full_mesh(2.0f);
        change(mesh);
        return mesh;
    };
    struct Case {
        const char* what;
        al::MeshBlob mesh;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"normals", with([](al::MeshBlob& m) { m.normals->pop_back(); }),
         ".mesh: normals length 80 != positions length 81"},
        {"uvs", with([](al::MeshBlob& m) { m.uvs->emplace_back(); }),
         ".mesh: uvs length 82 != positions length 81"},
        {"tangents", with([](al::MeshBlob& m) { m.tangents->clear(); }),
         ".mesh: tangents length 0 != positions length 81"},
        {"colors", with([](al::MeshBlob& m) { m.colors->pop_back(); }),
         ".mesh: colors length 80 != positions length 81"},
        {"uvs1", with([](al::MeshBlob& m) { m.uvs1->pop_back(); }),
         ".mesh: uvs1 length 80 != positions length 81"},
        {"skinning", with([](al::MeshBlob& m) { m.skinning->weights.pop_back(); }),
         ".mesh: skinning length mismatch (joints=81, weights=80, positions=81)"},
        {"skin lists", with([](al::MeshBlob& m) { m.skins[0].joint_names.pop_back(); }),
         ".mesh: skin 'body' length mismatch (joints=3, ibm=3, names=2, parents=3)"},
        {"named skin parent", with([](al::MeshBlob& m) {
             m.skins[1].name = "arm";
             m.skins[1].joints = {1, 2, 3};
             m.skins[1].inverse_bind_matrices.resize(3);
             m.skins[1].joint_names = {"a", "b", "c"};
             m.skins[1].joint_parents = {-1, 0, 3};
         }),
         ".mesh: skin 'arm' parent index 3 out of range (joint_count=3)"},
        {"unnamed skin parent", with([](al::MeshBlob& m) {
             m.skins[0].name.reset();
             m.skins[0].joint_parents[2] = 7;
         }),
         ".mesh: skin '<unnamed>' parent index 7 out of range (joint_count=3)"},
        {"index", with([](al::MeshBlob& m) { m.indices[5] = 81; }),
         ".mesh: index 81 out of range (vertex_count=81)"},
    };
    for (const Case& c : cases) {
        auto bytes = al::encode_mesh_blob(c.mesh);
        ASSERT_FALSE(bytes.ok()) << c.what;
        EXPECT_EQ(bytes.error().message, c.message) << c.what;
    }
    // Negative parents other than -1 are roots too; the index count need not be a multiple of 3.
    EXPECT_TRUE(al::validate_mesh_blob(with([](al::MeshBlob& m) {
                    m.skins[0].joint_parents = {-5, 0, std::numeric_limits<std::int32_t>::min()};
                    m.indices.pop_back();
                })).ok());
}

TEST(MeshBlobQuantisation, ElementRules) {
    struct Unorm16 {
        float v, lo, hi;
        std::uint16_t q;
    };
    for (const Unorm16& c : {Unorm16{0.0f, 0.0f, 1.0f, 0}, Unorm16{1.0f, 0.0f, 1.0f, 65535},
                             Unorm16{2.0f, 0.0f, 1.0f, 65535}, Unorm16{-1.0f, 0.0f, 1.0f, 0},
                             Unorm16{0.5f, 0.0f, 1.0f, 32768},  // 32767.5 rounds away from 0
                             Unorm16{kNaN, 0.0f, 1.0f, 0}, Unorm16{5.0f, 3.0f, 3.0f, 0},
                             Unorm16{5.0f, 4.0f, 3.0f, 0}, Unorm16{5.0f, kNaN, 3.0f, 0}}) {
        EXPECT_EQ(al::quantize_unorm16(c.v, c.lo, c.hi), c.q)
            << c.v << " in " << c.lo << ".." << c.hi;
    }
    EXPECT_EQ(al::dequantize_unorm16(65535, -2.0f, 6.0f), 6.0f);
    EXPECT_EQ(al::dequantize_unorm16(0, -2.0f, 6.0f), -2.0f);

    struct Packed {
        std::array<float, 4> v;
        std::uint32_t snorm, unorm;
    };
    for (const Packed& c : {
             Packed{{0.0f, 1.0f, -1.0f, 0.5f}, 0x40817F00u, 0x8000FF00u},
             Packed{{2.0f, -2.0f, kNaN, 0.25f}, 0x2000817Fu, 0x400000FFu},
         }) {
        EXPECT_EQ(al::encode_snorm8x4(c.v), c.snorm) << c.v[0];
        EXPECT_EQ(al::encode_unorm8x4(c.v), c.unorm) << c.v[0];
    }
    // -128 is never written but reads as -1.
    EXPECT_EQ(al::decode_snorm8x4(0x80817F00u), (std::array<float, 4>{0.0f, 1.0f, -1.0f, -1.0f}));
    EXPECT_EQ(al::decode_unorm8x4(0xFF000033u), (std::array<float, 4>{0.2f, 0.0f, 0.0f, 1.0f}));
}

TEST(MeshBlobQuantisation, PackingRoundsAsRoundfOnEveryStepAndHalfStep) {
    // Values on and between the steps, the halves included, against the C library's rounding.
    for (int k = -300; k <= 2 * 65535 + 300; ++k) {
        const float v = static_cast<float>(k) / (2.0f * 65535.0f);
        const float t = std::clamp(v, 0.0f, 1.0f);
        ASSERT_EQ(al::quantize_unorm16(v, 0.0f, 1.0f), std::round(t * 65535.0f)) << v;
    }
    for (int k = -600; k <= 600; ++k) {
        const float v = static_cast<float>(k) / 508.0f;  // quarter steps of the signed byte
        const float s = std::round(std::clamp(v, -1.0f, 1.0f) * 127.0f);
        const float u = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f);
        const auto snorm = static_cast<std::int8_t>(al::encode_snorm8x4({v, 0, 0, 0}) & 0xFF);
        ASSERT_EQ(snorm, s) << v;
        ASSERT_EQ(al::encode_unorm8x4({v, 0, 0, 0}) & 0xFF, u) << v;
    }
}

TEST(MeshBlobQuantisation, StreamsPackEveryVertexByTheElementRules) {
    // Enough vertices for whole packing blocks and a tail; edge values on every component.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float edges[] = {kNaN, kInf, -kInf, 0.5f, -0.5f, 1.5f, -1.5f, -0.0f, 0.25f, 0.99f, -3.0f};
    constexpr std::size_t kN = 37;
    al::MeshBlob mesh;
    mesh.normals.emplace();
    mesh.uvs.emplace();
    mesh.tangents.emplace();
    mesh.colors.emplace();
    auto& skinning = mesh.skinning.emplace();
    std::size_t e = 0;
    const auto edge = [&] { return edges[e++ % std::size(edges)]; };
    for (std::size_t i = 0; i < kN; ++i) {
        const float f = static_cast<float>(i);
        // y is flat, so it stores zeros; NaN coordinates leave the bounds alone.
        mesh.positions.push_back({i % 5 == 0 ? kNaN : f * 0.1f, 2.0f, -f * 0.5f});
        mesh.normals->push_back({edge(), edge(), edge()});
        mesh.uvs->push_back({i % 7 == 0 ? kNaN : f / 9.0f, edge()});
        mesh.tangents->push_back({edge(), edge(), edge(), edge()});
        mesh.colors->push_back({edge(), edge(), edge(), edge()});
        skinning.joints.push_back({std::uint16_t(i), std::uint16_t(i * 3), 7, 65535});
        skinning.weights.push_back({edge(), edge(), edge(), edge()});
    }
    const Bytes blob = *al::encode_mesh_blob(mesh);
    const auto f32_at = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int b = 0; b < 4; ++b)
            v |= std::uint32_t{blob[at + b]} << (8 * b);
        return std::bit_cast<float>(v);
    };
    const auto u16_at = [&](std::size_t at) {
        return static_cast<std::uint16_t>(blob[at] | (blob[at + 1] << 8));
    };
    const auto u32_at = [&](std::size_t at) {
        return std::uint32_t{u16_at(at)} | (std::uint32_t{u16_at(at + 2)} << 16);
    };
    const float uv_lo[2] = {f32_at(48), f32_at(52)};
    const float uv_hi[2] = {f32_at(56), f32_at(60)};
    const auto bounds = al::mesh_position_bounds(mesh.positions);
    std::size_t at = 64;
    for (std::size_t i = 0; i < kN; ++i)
        for (int a = 0; a < 3; ++a, at += 2)
            ASSERT_EQ(u16_at(at),
                      al::quantize_unorm16(mesh.positions[i][a], bounds.min[a], bounds.max[a]))
                << "position " << i << "." << a;
    for (std::size_t i = 0; i < kN; ++i, at += 3) {
        const auto& n = (*mesh.normals)[i];
        const std::uint32_t packed = al::encode_snorm8x4({n[0], n[1], n[2], 0.0f});
        ASSERT_EQ(blob[at] | (blob[at + 1] << 8) | (blob[at + 2] << 16), packed & 0xFFFFFF)
            << "normal " << i;
    }
    for (std::size_t i = 0; i < kN; ++i)
        for (int c = 0; c < 2; ++c, at += 2)
            ASSERT_EQ(u16_at(at), al::quantize_unorm16((*mesh.uvs)[i][c], uv_lo[c], uv_hi[c]))
                << "uv " << i << "." << c;
    for (std::size_t i = 0; i < kN; ++i, at += 4)
        ASSERT_EQ(u32_at(at), al::encode_snorm8x4((*mesh.tangents)[i])) << "tangent " << i;
    for (std::size_t i = 0; i < kN; ++i)
        for (int k = 0; k < 4; ++k, at += 2)
            ASSERT_EQ(u16_at(at), skinning.joints[i][k]) << "joint " << i;
    for (std::size_t i = 0; i < kN; ++i, at += 4)
        ASSERT_EQ(u32_at(at), al::encode_unorm8x4(skinning.weights[i])) << "weight " << i;
    for (std::size_t i = 0; i < kN; ++i, at += 4)
        ASSERT_EQ(u32_at(at), al::encode_unorm8x4((*mesh.colors)[i])) << "colour " << i;
    EXPECT_EQ(at, blob.size());

    // And back: every decoded element is the element rule applied to its stored bytes.
    const al::MeshBlob back = *al::decode_mesh_blob(blob);
    at = 64;
    for (std::size_t i = 0; i < kN; ++i)
        for (int a = 0; a < 3; ++a, at += 2)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(back.positions[i][a]),
                      std::bit_cast<std::uint32_t>(al::dequantize_unorm16(
                          u16_at(at), back.bounds_min[a], back.bounds_max[a])))
                << "position " << i << "." << a;
    at += 3 * kN;
    for (std::size_t i = 0; i < kN; ++i)
        for (int c = 0; c < 2; ++c, at += 2)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(back.uvs->at(i)[c]),
                      std::bit_cast<std::uint32_t>(
                          al::dequantize_unorm16(u16_at(at), uv_lo[c], uv_hi[c])))
                << "uv " << i << "." << c;
    for (std::size_t i = 0; i < kN; ++i, at += 4)
        ASSERT_EQ(back.tangents->at(i), al::decode_snorm8x4(u32_at(at))) << "tangent " << i;
    EXPECT_EQ(back.skinning->joints, skinning.joints);
}

TEST(MeshBlobHelpers, BoundsColoursAndErrorForms) {
    const al::PositionBounds empty = al::mesh_position_bounds({});
    EXPECT_EQ(empty.min, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(empty.max, (std::array<float, 3>{0, 0, 0}));
    const std::vector<std::array<float, 3>> points = {{kNaN, 2.0f, -1.0f}, {3.0f, kNaN, 4.0f}};
    const al::PositionBounds b = al::mesh_position_bounds(points);
    EXPECT_EQ(b.min, (std::array<float, 3>{3.0f, 2.0f, -1.0f}));
    EXPECT_EQ(b.max, (std::array<float, 3>{3.0f, 2.0f, 4.0f}));

    const std::vector<std::array<float, 4>> white = {{1, 1, 1, 1}, {1, 1, 1, 1}};
    const std::vector<std::array<float, 4>> tinted = {{1, 1, 1, 1}, {1, 1, 1, 0.999f}};
    EXPECT_FALSE(al::mesh_colors_not_all_white(white));
    EXPECT_FALSE(al::mesh_colors_not_all_white({}));
    EXPECT_TRUE(al::mesh_colors_not_all_white(tinted));

    const auto e = al::AssetLoadError::parse_error(".mesh: skin 'a\"b' bad");
    EXPECT_EQ(e.display(), "Parse error: .mesh: skin 'a\"b' bad");
    EXPECT_EQ(e.debug(), "ParseError(\".mesh: skin 'a\\\"b' bad\")");
    EXPECT_EQ((al::AssetLoadError{al::AssetLoadError::Kind::OutsideRoot, "x"}.display()),
              "Path escapes the asset root: x");
}
