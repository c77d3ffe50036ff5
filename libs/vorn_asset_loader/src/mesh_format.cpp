#include "vorn_asset_loader/mesh_format.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace vorn::asset_loader {

namespace {

constexpr std::uint32_t kAttrNormals = 0x01;
constexpr std::uint32_t kAttrUvs = 0x02;
constexpr std::uint32_t kAttrTangents = 0x04;
constexpr std::uint32_t kAttrSkinning = 0x08;
constexpr std::uint32_t kAttrSkins = 0x10;
constexpr std::uint32_t kAttrRestLocals = 0x20;
constexpr std::uint32_t kAttrColors = 0x40;
constexpr std::uint32_t kAttrUvs1 = 0x80;

constexpr std::uint32_t kEncPositions = 0x01;
constexpr std::uint32_t kEncNormals = 0x02;
constexpr std::uint32_t kEncUvs = 0x04;
constexpr std::uint32_t kEncTangents = 0x08;
constexpr std::uint32_t kEncColors = 0x10;
constexpr std::uint32_t kEncWeights = 0x20;

AssetLoadError parse_error(std::string message) {
    return AssetLoadError::parse_error(std::move(message));
}

float clamp_unit(float x, float lo) {
    return std::min(std::max(x, lo), 1.0f);
}

// roundf (halves away from zero) for the already clamped, finite values of the packings,
// without its library call: x minus its truncation is exact below 2^23, so comparing that
// fraction with one half decides as roundf does.
int round_small(float x) {
    int i = static_cast<int>(x);
    const float fraction = x - static_cast<float>(i);
    if (fraction >= 0.5f) ++i;
    if (fraction <= -0.5f) --i;
    return i;
}

template <class T>
std::string length_mismatch(std::string_view stream, const std::optional<std::vector<T>>& s,
                            std::size_t n) {
    if (!s || s->size() == n) return {};
    return ".mesh: " + std::string(stream) + " length " + std::to_string(s->size()) +
           " != positions length " + std::to_string(n);
}

std::string magic_text(const std::uint8_t* b) {
    std::string out = "[";
    for (int i = 0; i < 4; ++i) {
        if (i) out += ", ";
        out += std::to_string(b[i]);
    }
    return out + "]";
}

// Describes the first fault of a byte sequence that is not UTF-8, or returns nothing.
std::optional<std::string> utf8_fault(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return "invalid utf-8 byte at index " + std::to_string(i);
        }
        if (s.size() - i < len)
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return "invalid utf-8 sequence at index " + std::to_string(i);
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
        static constexpr std::uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinForLength[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return "invalid utf-8 sequence at index " + std::to_string(i);
        i += len;
    }
    return std::nullopt;
}

// Stores little-endian whatever the host order; on little-endian hosts the byte loops fold
// into plain loads and stores.
inline void store_u32(std::uint8_t* d, std::uint32_t v) {
    d[0] = static_cast<std::uint8_t>(v);
    d[1] = static_cast<std::uint8_t>(v >> 8);
    d[2] = static_cast<std::uint8_t>(v >> 16);
    d[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint32_t load_u32(const std::uint8_t* d) {
    return static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
           (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

// Writes into an output sized once from the counts; a size estimate that falls short only
// costs a regrowth, never a write past the end.
class Writer {
  public:
    explicit Writer(std::size_t size) : out_(size) {}
    void u8(std::uint8_t v) { *room(1) = v; }
    void u16(std::uint16_t v) {
        std::uint8_t* d = room(2);
        d[0] = static_cast<std::uint8_t>(v);
        d[1] = static_cast<std::uint8_t>(v >> 8);
    }
    void u32(std::uint32_t v) { store_u32(room(4), v); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void mat(const Mat4& m) {
        for (float v : m)
            f32(v);
    }
    void text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        if (!s.empty()) std::memcpy(room(s.size()), s.data(), s.size());
    }
    std::vector<std::uint8_t> take() {
        out_.resize(pos_);
        return std::move(out_);
    }

  private:
    std::uint8_t* room(std::size_t n) {
        if (n > out_.size() - pos_) out_.resize(std::max(out_.size() * 2, pos_ + n));
        std::uint8_t* d = out_.data() + pos_;
        pos_ += n;
        return d;
    }
    std::vector<std::uint8_t> out_;
    std::size_t pos_ = 0;
};

// Every read is preceded by a check that the bytes lie inside the buffer; a failed check
// records the truncation message and every later read is refused.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return b_.size() - pos_; }
    void seek(std::size_t p) { pos_ = p; }

    // Checks that count elements of size bytes each lie ahead.
    bool need(std::uint64_t count, std::uint64_t size) {
        const std::uint64_t bytes = count * size;  // counts are u32, sizes small: no overflow
        if (bytes <= remaining()) return true;
        if (!error_)
            error_ = ".mesh: truncated (need " + std::to_string(bytes) + " bytes at offset " +
                     std::to_string(pos_) + ", have " + std::to_string(b_.size()) + ")";
        return false;
    }
    // Unchecked reads: callers have checked with need().
    std::uint8_t u8() { return b_[pos_++]; }
    std::uint16_t u16() {
        const std::uint16_t v = static_cast<std::uint16_t>(b_[pos_] | (b_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        const std::uint32_t v = load_u32(b_.data() + pos_);
        pos_ += 4;
        return v;
    }
    float f32() { return std::bit_cast<float>(u32()); }
    Mat4 mat() {
        Mat4 m;
        for (float& v : m)
            v = f32();
        return m;
    }
    std::string_view bytes(std::size_t n) {
        std::string_view s(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    // Checked single reads for the skins section.
    bool read_u32(std::uint32_t& v) {
        if (!need(1, 4)) return false;
        v = u32();
        return true;
    }
    bool read_mat(Mat4& m) {
        if (!need(1, 64)) return false;
        m = mat();
        return true;
    }
    const std::optional<std::string>& error() const { return error_; }
    void fail(std::string message) {
        if (!error_) error_ = std::move(message);
    }

  private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
    std::optional<std::string> error_;
};

bool read_text(Reader& r, std::string& out) {
    std::uint32_t len = 0;
    if (!r.read_u32(len) || !r.need(len, 1)) return false;
    const std::string_view s = r.bytes(len);
    if (auto fault = utf8_fault(s)) {
        r.fail(".mesh: invalid utf8 string: " + *fault);
        return false;
    }
    out.assign(s);
    return true;
}

bool read_skin(Reader& r, bool has_rest_locals, MeshSkin& skin) {
    std::uint32_t joint_count = 0;
    if (!r.read_u32(joint_count)) return false;
    // Reserve only what the remaining bytes could hold: a huge declared count must end in a
    // truncation error, not in an allocation of that size.
    const std::size_t fit = std::min<std::size_t>(joint_count, r.remaining() / 4);
    skin.joints.reserve(fit);
    for (std::uint32_t j = 0; j < joint_count; ++j) {
        std::uint32_t id = 0;
        if (!r.read_u32(id)) return false;
        skin.joints.push_back(id);
    }
    skin.inverse_bind_matrices.reserve(std::min<std::size_t>(joint_count, r.remaining() / 64));
    for (std::uint32_t j = 0; j < joint_count; ++j) {
        Mat4 m;
        if (!r.read_mat(m)) return false;
        skin.inverse_bind_matrices.push_back(m);
    }
    skin.joint_names.reserve(std::min<std::size_t>(joint_count, r.remaining() / 4));
    for (std::uint32_t j = 0; j < joint_count; ++j) {
        std::string name;
        if (!read_text(r, name)) return false;
        skin.joint_names.push_back(std::move(name));
    }
    skin.joint_parents.reserve(std::min<std::size_t>(joint_count, r.remaining() / 4));
    for (std::uint32_t j = 0; j < joint_count; ++j) {
        std::uint32_t p = 0;
        if (!r.read_u32(p)) return false;
        skin.joint_parents.push_back(static_cast<std::int32_t>(p));
    }
    if (!r.need(1, 1)) return false;
    if (r.u8() != 0) {
        std::string name;
        if (!read_text(r, name)) return false;
        skin.name = std::move(name);
    }
    if (has_rest_locals) {
        std::uint32_t rest_count = 0;
        if (!r.read_u32(rest_count)) return false;
        skin.joint_rest_locals.reserve(std::min<std::size_t>(rest_count, r.remaining() / 64));
        for (std::uint32_t j = 0; j < rest_count; ++j) {
            Mat4 m;
            if (!r.read_mat(m)) return false;
            skin.joint_rest_locals.push_back(m);
        }
    }
    return true;
}

// Reads count elements of a per-vertex stream after one range check of the whole stream.
template <std::size_t N, class Elem>
bool read_stream(Reader& r, std::uint32_t count, std::size_t bytes_per_vertex,
                 std::vector<std::array<Elem, N>>& out, auto&& read_one) {
    if (!r.need(count, bytes_per_vertex)) return false;
    out.resize(count);
    for (auto& v : out)
        v = read_one();
    return true;
}

std::size_t skin_size(const MeshSkin& s, bool rest_locals) {
    std::size_t n = 4 + s.joints.size() * (4 + 64 + 4 + 4) + 1;
    for (const auto& name : s.joint_names)
        n += name.size();
    if (s.name) n += 4 + s.name->size();
    if (rest_locals) n += 4 + 64 * s.joint_rest_locals.size();
    return n;
}

}  // namespace

AssetLoadError AssetLoadError::parse_error(std::string message) {
    return AssetLoadError{Kind::ParseError, std::move(message)};
}

std::string AssetLoadError::display() const {
    switch (kind) {
        case Kind::FetchError:
            return "Fetch error: " + message;
        case Kind::ParseError:
            return "Parse error: " + message;
        case Kind::OutsideRoot:
            return "Path escapes the asset root: " + message;
    }
    return message;
}

std::string AssetLoadError::debug() const {
    std::string out;
    switch (kind) {
        case Kind::FetchError:
            out = "FetchError(\"";
            break;
        case Kind::ParseError:
            out = "ParseError(\"";
            break;
        case Kind::OutsideRoot:
            out = "OutsideRoot(\"";
            break;
    }
    for (char c : message) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

const float kMeshQuantizeMaxExtent = std::bit_cast<float>(std::uint32_t{0x420311EC});

std::uint16_t quantize_unorm16(float value, float lo, float hi) {
    const float range = hi - lo;
    if (!(range > 0.0f) || std::isnan(value)) return 0;
    const float t = std::clamp((value - lo) / range, 0.0f, 1.0f);
    return static_cast<std::uint16_t>(std::clamp(round_small(t * 65535.0f), 0, 65535));
}

float dequantize_unorm16(std::uint16_t q, float lo, float hi) {
    const float range = hi - lo;
    const float t = static_cast<float>(q) / 65535.0f;
    const float scaled = range * t;
    return scaled + lo;
}

std::uint32_t encode_snorm8x4(const std::array<float, 4>& v) {
    std::uint32_t packed = 0;
    for (int k = 0; k < 4; ++k) {
        int b = 0;
        if (!std::isnan(v[k]))
            b = std::clamp(round_small(clamp_unit(v[k], -1.0f) * 127.0f), -128, 127);
        const auto byte = static_cast<std::uint8_t>(static_cast<std::int8_t>(b));
        packed |= static_cast<std::uint32_t>(byte) << (8 * k);
    }
    return packed;
}

std::array<float, 4> decode_snorm8x4(std::uint32_t packed) {
    std::array<float, 4> v{};
    for (int k = 0; k < 4; ++k) {
        const auto b = static_cast<std::int8_t>(static_cast<std::uint8_t>(packed >> (8 * k)));
        v[k] = clamp_unit(static_cast<float>(b) / 127.0f, -1.0f);
    }
    return v;
}

std::uint32_t encode_unorm8x4(const std::array<float, 4>& v) {
    std::uint32_t packed = 0;
    for (int k = 0; k < 4; ++k) {
        int b = 0;
        if (!std::isnan(v[k])) b = std::clamp(round_small(clamp_unit(v[k], 0.0f) * 255.0f), 0, 255);
        packed |= static_cast<std::uint32_t>(b) << (8 * k);
    }
    return packed;
}

std::array<float, 4> decode_unorm8x4(std::uint32_t packed) {
    std::array<float, 4> v{};
    for (int k = 0; k < 4; ++k)
        v[k] = static_cast<float>((packed >> (8 * k)) & 0xFF) / 255.0f;
    return v;
}

bool mesh_colors_not_all_white(std::span<const std::array<float, 4>> colors) {
    return std::any_of(colors.begin(), colors.end(), [](const std::array<float, 4>& c) {
        return c[0] != 1.0f || c[1] != 1.0f || c[2] != 1.0f || c[3] != 1.0f;
    });
}

PositionBounds mesh_position_bounds(std::span<const std::array<float, 3>> positions) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    PositionBounds b{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
    for (const auto& p : positions) {
        for (int a = 0; a < 3; ++a) {
            if (std::isnan(p[a])) continue;
            b.min[a] = std::min(b.min[a], p[a]);
            b.max[a] = std::max(b.max[a], p[a]);
        }
    }
    // An axis that saw no number (an empty list, or NaN throughout) has no extent.
    for (int a = 0; a < 3; ++a) {
        if (b.min[a] > b.max[a]) b.min[a] = b.max[a] = 0.0f;
    }
    return b;
}

Result<void, AssetLoadError> validate_mesh_blob(const MeshBlob& mesh) {
    const std::size_t n = mesh.positions.size();
    for (std::string e :
         {length_mismatch("normals", mesh.normals, n), length_mismatch("uvs", mesh.uvs, n),
          length_mismatch("tangents", mesh.tangents, n), length_mismatch("colors", mesh.colors, n),
          length_mismatch("uvs1", mesh.uvs1, n)}) {
        if (!e.empty()) return parse_error(std::move(e));
    }
    if (mesh.skinning &&
        (mesh.skinning->joints.size() != n || mesh.skinning->weights.size() != n)) {
        return parse_error(".mesh: skinning length mismatch (joints=" +
                           std::to_string(mesh.skinning->joints.size()) +
                           ", weights=" + std::to_string(mesh.skinning->weights.size()) +
                           ", positions=" + std::to_string(n) + ")");
    }
    for (const MeshSkin& skin : mesh.skins) {
        const std::string name = skin.name ? *skin.name : "<unnamed>";
        const std::size_t count = skin.joints.size();
        if (skin.inverse_bind_matrices.size() != count || skin.joint_names.size() != count ||
            skin.joint_parents.size() != count) {
            return parse_error(".mesh: skin '" + name +
                               "' length mismatch (joints=" + std::to_string(count) +
                               ", ibm=" + std::to_string(skin.inverse_bind_matrices.size()) +
                               ", names=" + std::to_string(skin.joint_names.size()) +
                               ", parents=" + std::to_string(skin.joint_parents.size()) + ")");
        }
        for (std::int32_t parent : skin.joint_parents) {
            if (static_cast<std::int64_t>(parent) >= static_cast<std::int64_t>(count)) {
                return parse_error(".mesh: skin '" + name + "' parent index " +
                                   std::to_string(parent) +
                                   " out of range (joint_count=" + std::to_string(count) + ")");
            }
        }
    }
    for (std::uint32_t index : mesh.indices) {
        if (index >= n) {
            return parse_error(".mesh: index " + std::to_string(index) +
                               " out of range (vertex_count=" + std::to_string(n) + ")");
        }
    }
    return {};
}

Result<std::vector<std::uint8_t>, AssetLoadError> encode_mesh_blob(const MeshBlob& mesh) {
    if (auto valid = validate_mesh_blob(mesh); !valid) return std::move(valid).error();

    const bool has_rest_locals =
        std::any_of(mesh.skins.begin(), mesh.skins.end(),
                    [](const MeshSkin& s) { return !s.joint_rest_locals.empty(); });
    std::uint32_t attributes = 0;
    if (mesh.normals) attributes |= kAttrNormals;
    if (mesh.uvs) attributes |= kAttrUvs;
    if (mesh.tangents) attributes |= kAttrTangents;
    if (mesh.colors) attributes |= kAttrColors;
    if (mesh.uvs1) attributes |= kAttrUvs1;
    if (mesh.skinning) attributes |= kAttrSkinning;
    if (!mesh.skins.empty()) attributes |= kAttrSkins;
    if (has_rest_locals) attributes |= kAttrRestLocals;

    const PositionBounds computed = mesh_position_bounds(mesh.positions);
    float extent = 0.0f;
    for (int a = 0; a < 3; ++a)
        extent = std::max(extent, computed.max[a] - computed.min[a]);
    const bool quantize_positions = extent <= kMeshQuantizeMaxExtent;
    const std::array<float, 3> lo = quantize_positions ? computed.min : mesh.bounds_min;
    const std::array<float, 3> hi = quantize_positions ? computed.max : mesh.bounds_max;

    std::uint32_t encoding = 0;
    if (quantize_positions) encoding |= kEncPositions;
    if (mesh.normals) encoding |= kEncNormals;
    if (mesh.uvs) encoding |= kEncUvs;
    if (mesh.tangents) encoding |= kEncTangents;
    if (mesh.colors) encoding |= kEncColors;
    if (mesh.skinning) encoding |= kEncWeights;

    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::array<float, 4> uv_bounds{kInf, kInf, -kInf, -kInf};
    if (mesh.uvs) {
        for (const auto& uv : *mesh.uvs) {
            for (int c = 0; c < 2; ++c) {
                if (std::isnan(uv[c])) continue;
                uv_bounds[c] = std::min(uv_bounds[c], uv[c]);
                uv_bounds[2 + c] = std::max(uv_bounds[2 + c], uv[c]);
            }
        }
        if (mesh.uvs->empty()) uv_bounds = {0, 0, 0, 0};
    }

    const std::size_t n = mesh.positions.size();
    std::size_t size =
        48 + (mesh.uvs ? 16 : 0) + n * (quantize_positions ? 6 : 12) + 4 * mesh.indices.size();
    if (mesh.normals) size += 3 * n;
    if (mesh.uvs) size += 4 * n;
    if (mesh.tangents) size += 4 * n;
    if (mesh.skinning) size += 12 * n;
    if (mesh.colors) size += 4 * n;
    if (mesh.uvs1) size += 8 * n;
    if (!mesh.skins.empty()) {
        size += 4;
        for (const auto& s : mesh.skins)
            size += skin_size(s, has_rest_locals);
    }

    Writer w(size);
    for (std::uint8_t b : kMeshBlobMagic)
        w.u8(b);
    w.u32(2);
    w.u32(attributes);
    w.u32(static_cast<std::uint32_t>(n));
    w.u32(static_cast<std::uint32_t>(mesh.indices.size()));
    for (float v : lo)
        w.f32(v);
    for (float v : hi)
        w.f32(v);
    w.u32(encoding);
    if (mesh.uvs)
        for (float v : uv_bounds)
            w.f32(v);

    for (const auto& p : mesh.positions) {
        for (int a = 0; a < 3; ++a) {
            if (quantize_positions)
                w.u16(quantize_unorm16(p[a], lo[a], hi[a]));
            else
                w.f32(p[a]);
        }
    }
    if (mesh.normals) {
        for (const auto& nrm : *mesh.normals) {
            const std::uint32_t packed = encode_snorm8x4({nrm[0], nrm[1], nrm[2], 0.0f});
            for (int k = 0; k < 3; ++k)
                w.u8(static_cast<std::uint8_t>(packed >> (8 * k)));
        }
    }
    if (mesh.uvs) {
        for (const auto& uv : *mesh.uvs) {
            w.u16(quantize_unorm16(uv[0], uv_bounds[0], uv_bounds[2]));
            w.u16(quantize_unorm16(uv[1], uv_bounds[1], uv_bounds[3]));
        }
    }
    if (mesh.tangents)
        for (const auto& t : *mesh.tangents)
            w.u32(encode_snorm8x4(t));
    if (mesh.skinning) {
        for (const auto& j : mesh.skinning->joints)
            for (std::uint16_t v : j)
                w.u16(v);
        for (const auto& wt : mesh.skinning->weights)
            w.u32(encode_unorm8x4(wt));
    }
    for (std::uint32_t index : mesh.indices)
        w.u32(index);
    if (!mesh.skins.empty()) {
        w.u32(static_cast<std::uint32_t>(mesh.skins.size()));
        for (const MeshSkin& s : mesh.skins) {
            w.u32(static_cast<std::uint32_t>(s.joints.size()));
            for (std::uint64_t id : s.joints)
                w.u32(static_cast<std::uint32_t>(id));
            for (const Mat4& m : s.inverse_bind_matrices)
                w.mat(m);
            for (const std::string& name : s.joint_names)
                w.text(name);
            for (std::int32_t p : s.joint_parents)
                w.u32(static_cast<std::uint32_t>(p));
            w.u8(s.name ? 1 : 0);
            if (s.name) w.text(*s.name);
            if (has_rest_locals) {
                w.u32(static_cast<std::uint32_t>(s.joint_rest_locals.size()));
                for (const Mat4& m : s.joint_rest_locals)
                    w.mat(m);
            }
        }
    }
    if (mesh.colors)
        for (const auto& c : *mesh.colors)
            w.u32(encode_unorm8x4(c));
    if (mesh.uvs1) {
        for (const auto& uv : *mesh.uvs1) {
            w.f32(uv[0]);
            w.f32(uv[1]);
        }
    }
    return w.take();
}

Result<MeshBlob, AssetLoadError> decode_mesh_blob(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMeshBlobMinSize) {
        return parse_error(".mesh: file too short (" + std::to_string(bytes.size()) + " < " +
                           std::to_string(kMeshBlobMinSize) + ")");
    }
    if (!std::equal(kMeshBlobMagic.begin(), kMeshBlobMagic.end(), bytes.begin())) {
        return parse_error(".mesh: bad magic " + magic_text(bytes.data()) + " (expected " +
                           magic_text(kMeshBlobMagic.data()) + ")");
    }
    Reader r(bytes);
    r.seek(4);
    const std::uint32_t version = r.u32();
    if (version != 1 && version != 2) {
        return parse_error(".mesh: unsupported version " + std::to_string(version) +
                           " (this build reads v1 and v2)");
    }
    const std::uint32_t attributes = r.u32();
    const std::uint32_t n = r.u32();
    const std::uint32_t index_count = r.u32();
    MeshBlob mesh;
    for (float& v : mesh.bounds_min)
        v = r.f32();
    for (float& v : mesh.bounds_max)
        v = r.f32();

    std::uint32_t encoding = 0;
    std::array<float, 4> uv_bounds{};
    auto truncated = [&r] { return parse_error(*r.error()); };
    if (version == 2) {
        if (!r.need(1, 4)) return truncated();
        encoding = r.u32();
        if (encoding & kEncUvs) {
            if (!r.need(4, 4)) return truncated();
            for (float& v : uv_bounds)
                v = r.f32();
        }
    }

    const auto& lo = mesh.bounds_min;
    const auto& hi = mesh.bounds_max;
    bool ok = true;
    if (encoding & kEncPositions) {
        ok = read_stream(r, n, 6, mesh.positions, [&] {
            std::array<float, 3> p;
            for (int a = 0; a < 3; ++a)
                p[a] = dequantize_unorm16(r.u16(), lo[a], hi[a]);
            return p;
        });
    } else {
        ok = read_stream(r, n, 12, mesh.positions, [&] {
            return std::array<float, 3>{r.f32(), r.f32(), r.f32()};
        });
    }
    if (ok && (attributes & kAttrNormals)) {
        auto& normals = mesh.normals.emplace();
        if (encoding & kEncNormals) {
            ok = read_stream(r, n, 3, normals, [&] {
                std::uint32_t packed = r.u8();
                packed |= static_cast<std::uint32_t>(r.u8()) << 8;
                packed |= static_cast<std::uint32_t>(r.u8()) << 16;
                const auto v = decode_snorm8x4(packed);
                return std::array<float, 3>{v[0], v[1], v[2]};
            });
        } else {
            ok = read_stream(r, n, 12, normals, [&] {
                return std::array<float, 3>{r.f32(), r.f32(), r.f32()};
            });
        }
    }
    if (ok && (attributes & kAttrUvs)) {
        auto& uvs = mesh.uvs.emplace();
        if (encoding & kEncUvs) {
            ok = read_stream(r, n, 4, uvs, [&] {
                const float u = dequantize_unorm16(r.u16(), uv_bounds[0], uv_bounds[2]);
                const float v = dequantize_unorm16(r.u16(), uv_bounds[1], uv_bounds[3]);
                return std::array<float, 2>{u, v};
            });
        } else {
            ok = read_stream(r, n, 8, uvs, [&] { return std::array<float, 2>{r.f32(), r.f32()}; });
        }
    }
    auto read_vec4 = [&](std::vector<std::array<float, 4>>& out, bool packed, auto decode) {
        if (packed) return read_stream(r, n, 4, out, [&] { return decode(r.u32()); });
        return read_stream(r, n, 16, out, [&] {
            return std::array<float, 4>{r.f32(), r.f32(), r.f32(), r.f32()};
        });
    };
    if (ok && (attributes & kAttrTangents))
        ok = read_vec4(mesh.tangents.emplace(), encoding & kEncTangents, decode_snorm8x4);
    if (ok && (attributes & kAttrSkinning)) {
        auto& skinning = mesh.skinning.emplace();
        ok =
            read_stream(r, n, 8, skinning.joints,
                        [&] {
                            return std::array<std::uint16_t, 4>{r.u16(), r.u16(), r.u16(), r.u16()};
                        }) &&
            read_vec4(skinning.weights, encoding & kEncWeights, decode_unorm8x4);
    }
    if (ok) {
        ok = r.need(index_count, 4);
        if (ok) {
            mesh.indices.resize(index_count);
            for (auto& i : mesh.indices)
                i = r.u32();
        }
    }
    if (ok && (attributes & kAttrSkins)) {
        std::uint32_t skin_count = 0;
        ok = r.read_u32(skin_count);
        if (ok) {
            // The smallest skin record is a joint count and a name byte.
            mesh.skins.reserve(std::min<std::size_t>(skin_count, r.remaining() / 5));
            for (std::uint32_t s = 0; ok && s < skin_count; ++s) {
                ok = read_skin(r, attributes & kAttrRestLocals, mesh.skins.emplace_back());
            }
        }
    }
    if (ok && (attributes & kAttrColors))
        ok = read_vec4(mesh.colors.emplace(), encoding & kEncColors, decode_unorm8x4);
    if (ok && (attributes & kAttrUvs1)) {
        ok = read_stream(r, n, 8, mesh.uvs1.emplace(), [&] {
            return std::array<float, 2>{r.f32(), r.f32()};
        });
    }
    if (!ok) return parse_error(*r.error());
    if (auto valid = validate_mesh_blob(mesh); !valid) return std::move(valid).error();
    return mesh;
}

}  // namespace vorn::asset_loader
