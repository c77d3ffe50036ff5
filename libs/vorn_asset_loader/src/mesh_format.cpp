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

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

AssetLoadError parse_error(std::string message) {
    return AssetLoadError::parse_error(std::move(message));
}

float clamp_unit(float x, float lo) {
    return std::min(std::max(x, lo), 1.0f);
}

inline float snorm8_value(std::uint8_t byte) {
    return clamp_unit(static_cast<float>(static_cast<std::int8_t>(byte)) / 127.0f, -1.0f);
}
inline float unorm8_value(std::uint8_t byte) {
    return static_cast<float>(byte) / 255.0f;
}
inline float unorm16_value(std::uint16_t q, float lo, float range) {
    const float t = static_cast<float>(q) / 65535.0f;
    const float scaled = range * t;
    return scaled + lo;
}

// The per-element packings, written without branches so the stream loops vectorise. Each
// rounds as roundf does (halves away from zero) without its library call: on the clamped
// values x minus its truncation is exact below 2^23, so comparing that fraction with one half
// decides as roundf does. NaN packs as 0.
inline std::uint16_t unorm16_of(float value, float lo, float range) {
    float t = (value - lo) / range;
    t = t > 0.0f ? t : 0.0f;  // NaN lands here too, and stores 0
    t = t < 1.0f ? t : 1.0f;
    const float x = t * 65535.0f;
    const int i = static_cast<int>(x);
    const float fraction = x - static_cast<float>(i);
    return static_cast<std::uint16_t>(i + (fraction >= 0.5f ? 1 : 0));
}

inline std::uint8_t snorm8_of(float v) {
    float c = v < -1.0f ? -1.0f : v;
    c = 1.0f < c ? 1.0f : c;
    c = v == v ? c : 0.0f;
    const float x = c * 127.0f;
    const int i = static_cast<int>(x);
    const float fraction = x - static_cast<float>(i);
    const int r = i + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(r));
}

inline std::uint8_t unorm8_of(float v) {
    float c = v < 0.0f ? 0.0f : v;
    c = 1.0f < c ? 1.0f : c;
    c = v == v ? c : 0.0f;
    const float x = c * 255.0f;
    const int i = static_cast<int>(x);
    const float fraction = x - static_cast<float>(i);
    return static_cast<std::uint8_t>(i + (fraction >= 0.5f ? 1 : 0));
}

// Yields f(i) for i in [first, last): lets a vector be built straight from a stream's bytes,
// without first zeroing the storage that each element then overwrites.
template <class F>
class GenerateIterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::invoke_result_t<const F&, std::size_t>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    GenerateIterator(std::size_t i, const F* f) : i_(i), f_(f) {}
    value_type operator*() const { return (*f_)(i_); }
    GenerateIterator& operator++() {
        ++i_;
        return *this;
    }
    GenerateIterator operator++(int) {
        GenerateIterator old = *this;
        ++i_;
        return old;
    }
    GenerateIterator& operator--() {
        --i_;
        return *this;
    }
    GenerateIterator& operator+=(difference_type d) {
        i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + d);
        return *this;
    }
    difference_type operator-(const GenerateIterator& o) const {
        return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
    }
    bool operator==(const GenerateIterator& o) const { return i_ == o.i_; }

  private:
    std::size_t i_;
    const F* f_;
};

template <class T, class F>
void fill_generated(std::vector<T>& out, std::size_t count, const F& f) {
    out.assign(GenerateIterator<F>(0, &f), GenerateIterator<F>(count, &f));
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
inline void store_u16(std::uint8_t* d, std::uint16_t v) {
    if constexpr (kLittleEndian) {
        std::memcpy(d, &v, 2);
    } else {
        d[0] = static_cast<std::uint8_t>(v);
        d[1] = static_cast<std::uint8_t>(v >> 8);
    }
}
inline std::uint16_t load_u16(const std::uint8_t* d) {
    return static_cast<std::uint16_t>(d[0] | (d[1] << 8));
}
inline float load_f32(const std::uint8_t* d) {
    return std::bit_cast<float>(load_u32(d));
}

// Stores count floats laid out back to back from src (a stream of float arrays).
void store_f32s(std::uint8_t* d, const void* src, std::size_t count) {
    if (count == 0) return;
    if constexpr (kLittleEndian) {
        std::memcpy(d, src, 4 * count);
    } else {
        const auto* s = static_cast<const std::uint8_t*>(src);
        for (std::size_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, s + 4 * i, 4);
            store_u32(d + 4 * i, std::bit_cast<std::uint32_t>(v));
        }
    }
}

// Floats a packing block holds: whole vertices of C components, so slot % C is the component.
constexpr std::size_t pack_block(std::size_t c) {
    return c == 3 ? 12 : 16;
}

// Per-slot copies of a per-component parameter, for packings that scale by component.
template <class T, std::size_t C>
std::array<T, pack_block(C)> per_slot(const std::array<T, C>& by_component) {
    std::array<T, pack_block(C)> out{};
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = by_component[k % C];
    return out;
}

// Packs every float of a stream of C-component vertices through pack(value, slot) into one
// Out (a byte or a little-endian u16) each, x first; slot is the float's place in its block
// of pack_block(C) floats, which gives the compiler a plain pattern it can vectorise.
template <class Out, std::size_t C, class Pack>
void pack_stream(std::uint8_t* d, const std::vector<std::array<float, C>>& v, Pack pack) {
    static_assert(sizeof(std::array<float, C>) == C * sizeof(float));
    const auto* src = reinterpret_cast<const float*>(v.data());
    const std::size_t count = C * v.size();
    // Each block is packed into a local array first: stores through the byte pointer could
    // alias the source, which would keep the packing loop scalar.
    constexpr std::size_t kBlock = pack_block(C);
    const auto store = [d](std::size_t at, const Out* packed, std::size_t len) {
        if constexpr (sizeof(Out) == 1 || kLittleEndian) {
            std::memcpy(d + sizeof(Out) * at, packed, sizeof(Out) * len);
        } else {
            for (std::size_t k = 0; k < len; ++k)
                store_u16(d + 2 * (at + k), packed[k]);
        }
    };
    std::size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        Out block[kBlock];
        for (std::size_t k = 0; k < kBlock; ++k)
            block[k] = pack(src[i + k], k);
        store(i, block, kBlock);
    }
    for (; i < count; ++i) {
        const Out packed = pack(src[i], i % kBlock);
        store(i, &packed, 1);
    }
}

// Quantises each component between its lo and hi; a component without extent stores zeros.
template <std::size_t C>
void pack_unorm16_stream(std::uint8_t* d, const std::vector<std::array<float, C>>& v,
                         const std::array<float, C>& lo, const std::array<float, C>& hi) {
    std::array<float, C> range{};
    std::array<std::uint16_t, C> keep{};
    for (std::size_t c = 0; c < C; ++c) {
        range[c] = hi[c] - lo[c];
        keep[c] = range[c] > 0.0f ? 0xFFFF : 0;
    }
    const auto lo_at = per_slot(lo);
    const auto range_at = per_slot(range);
    const auto keep_at = per_slot(keep);
    pack_stream<std::uint16_t>(d, v, [&](float x, std::size_t k) {
        return static_cast<std::uint16_t>(unorm16_of(x, lo_at[k], range_at[k]) & keep_at[k]);
    });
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
    // The next n bytes, for a stream filled in one loop.
    std::uint8_t* room(std::size_t n) {
        if (n > out_.size() - pos_) out_.resize(std::max(out_.size() * 2, pos_ + n));
        std::uint8_t* d = out_.data() + pos_;
        pos_ += n;
        return d;
    }

  private:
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
    // The bytes at the read position and a step past those a stream loop consumed.
    const std::uint8_t* here() const { return b_.data() + pos_; }
    void skip(std::size_t n) { pos_ += n; }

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

// Reads count elements of a per-vertex stream after one range check of the whole stream;
// read_one(d) decodes the element whose bytes start at d.
template <class T>
bool read_stream(Reader& r, std::uint32_t count, std::size_t bytes_per_vertex, std::vector<T>& out,
                 auto&& read_one) {
    if (!r.need(count, bytes_per_vertex)) return false;
    const std::uint8_t* base = r.here();
    const auto at = [&](std::size_t i) { return read_one(base + i * bytes_per_vertex); };
    fill_generated(out, count, at);
    r.skip(static_cast<std::size_t>(count) * bytes_per_vertex);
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
    if (!(range > 0.0f)) return 0;
    return unorm16_of(value, lo, range);
}

float dequantize_unorm16(std::uint16_t q, float lo, float hi) {
    return unorm16_value(q, lo, hi - lo);
}

std::uint32_t encode_snorm8x4(const std::array<float, 4>& v) {
    std::uint32_t packed = 0;
    for (int k = 0; k < 4; ++k)
        packed |= static_cast<std::uint32_t>(snorm8_of(v[k])) << (8 * k);
    return packed;
}

std::array<float, 4> decode_snorm8x4(std::uint32_t packed) {
    std::array<float, 4> v{};
    for (int k = 0; k < 4; ++k)
        v[k] = snorm8_value(static_cast<std::uint8_t>(packed >> (8 * k)));
    return v;
}

std::uint32_t encode_unorm8x4(const std::array<float, 4>& v) {
    std::uint32_t packed = 0;
    for (int k = 0; k < 4; ++k)
        packed |= static_cast<std::uint32_t>(unorm8_of(v[k])) << (8 * k);
    return packed;
}

std::array<float, 4> decode_unorm8x4(std::uint32_t packed) {
    std::array<float, 4> v{};
    for (int k = 0; k < 4; ++k)
        v[k] = unorm8_value(static_cast<std::uint8_t>(packed >> (8 * k)));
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
    // The largest index decides; only a failing mesh looks for the first one out of range.
    std::uint32_t largest = 0;
    for (std::uint32_t index : mesh.indices)
        largest = std::max(largest, index);
    if (!mesh.indices.empty() && largest >= n) {
        for (std::uint32_t index : mesh.indices) {
            if (index >= n) {
                return parse_error(".mesh: index " + std::to_string(index) +
                                   " out of range (vertex_count=" + std::to_string(n) + ")");
            }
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

    if (quantize_positions) {
        pack_unorm16_stream(w.room(6 * n), mesh.positions, lo, hi);
    } else {
        store_f32s(w.room(12 * n), mesh.positions.data(), 3 * n);
    }
    const auto snorm8 = [](float v, std::size_t) { return snorm8_of(v); };
    const auto unorm8 = [](float v, std::size_t) { return unorm8_of(v); };
    if (mesh.normals) pack_stream<std::uint8_t>(w.room(3 * n), *mesh.normals, snorm8);
    if (mesh.uvs) {
        pack_unorm16_stream(w.room(4 * n), *mesh.uvs, {uv_bounds[0], uv_bounds[1]},
                            {uv_bounds[2], uv_bounds[3]});
    }
    if (mesh.tangents) pack_stream<std::uint8_t>(w.room(4 * n), *mesh.tangents, snorm8);
    if (mesh.skinning) {
        std::uint8_t* d = w.room(8 * n);
        const auto& joints = mesh.skinning->joints;
        for (std::size_t i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k)
                store_u16(d + 8 * i + 2 * k, joints[i][k]);
        pack_stream<std::uint8_t>(w.room(4 * n), mesh.skinning->weights, unorm8);
    }
    if (!mesh.indices.empty()) {
        std::uint8_t* d = w.room(4 * mesh.indices.size());
        if constexpr (kLittleEndian) {
            std::memcpy(d, mesh.indices.data(), 4 * mesh.indices.size());
        } else {
            for (std::size_t i = 0; i < mesh.indices.size(); ++i)
                store_u32(d + 4 * i, mesh.indices[i]);
        }
    }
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
    if (mesh.colors) pack_stream<std::uint8_t>(w.room(4 * n), *mesh.colors, unorm8);
    if (mesh.uvs1) store_f32s(w.room(8 * n), mesh.uvs1->data(), 2 * n);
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
    auto read_f32x3 = [](const std::uint8_t* d) {
        return std::array<float, 3>{load_f32(d), load_f32(d + 4), load_f32(d + 8)};
    };
    auto read_f32x2 = [](const std::uint8_t* d) {
        return std::array<float, 2>{load_f32(d), load_f32(d + 4)};
    };
    if (encoding & kEncPositions) {
        const std::array<float, 3> range{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
        ok = read_stream(r, n, 6, mesh.positions, [&](const std::uint8_t* d) {
            std::array<float, 3> p;
            for (int a = 0; a < 3; ++a)
                p[a] = unorm16_value(load_u16(d + 2 * a), lo[a], range[a]);
            return p;
        });
    } else {
        ok = read_stream(r, n, 12, mesh.positions, read_f32x3);
    }
    if (ok && (attributes & kAttrNormals)) {
        auto& normals = mesh.normals.emplace();
        if (encoding & kEncNormals) {
            ok = read_stream(r, n, 3, normals, [](const std::uint8_t* d) {
                std::array<float, 3> v;
                for (int k = 0; k < 3; ++k)
                    v[k] = snorm8_value(d[k]);
                return v;
            });
        } else {
            ok = read_stream(r, n, 12, normals, read_f32x3);
        }
    }
    if (ok && (attributes & kAttrUvs)) {
        auto& uvs = mesh.uvs.emplace();
        if (encoding & kEncUvs) {
            const float u_range = uv_bounds[2] - uv_bounds[0];
            const float v_range = uv_bounds[3] - uv_bounds[1];
            ok = read_stream(r, n, 4, uvs, [&](const std::uint8_t* d) {
                return std::array<float, 2>{unorm16_value(load_u16(d), uv_bounds[0], u_range),
                                            unorm16_value(load_u16(d + 2), uv_bounds[1], v_range)};
            });
        } else {
            ok = read_stream(r, n, 8, uvs, read_f32x2);
        }
    }
    auto read_vec4 = [&](std::vector<std::array<float, 4>>& out, bool packed, auto decode) {
        if (packed) {
            return read_stream(r, n, 4, out, [&](const std::uint8_t* d) {
                std::array<float, 4> v;
                for (int k = 0; k < 4; ++k)
                    v[k] = decode(d[k]);
                return v;
            });
        }
        return read_stream(r, n, 16, out, [](const std::uint8_t* d) {
            return std::array<float, 4>{load_f32(d), load_f32(d + 4), load_f32(d + 8),
                                        load_f32(d + 12)};
        });
    };
    if (ok && (attributes & kAttrTangents))
        ok = read_vec4(mesh.tangents.emplace(), encoding & kEncTangents, snorm8_value);
    if (ok && (attributes & kAttrSkinning)) {
        auto& skinning = mesh.skinning.emplace();
        ok = read_stream(r, n, 8, skinning.joints,
                         [](const std::uint8_t* d) {
                             return std::array<std::uint16_t, 4>{load_u16(d), load_u16(d + 2),
                                                                 load_u16(d + 4), load_u16(d + 6)};
                         }) &&
             read_vec4(skinning.weights, encoding & kEncWeights, unorm8_value);
    }
    if (ok) {
        ok = read_stream(r, index_count, 4, mesh.indices,
                         [](const std::uint8_t* d) { return load_u32(d); });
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
        ok = read_vec4(mesh.colors.emplace(), encoding & kEncColors, unorm8_value);
    if (ok && (attributes & kAttrUvs1)) ok = read_stream(r, n, 8, mesh.uvs1.emplace(), read_f32x2);
    if (!ok) return parse_error(*r.error());
    if (auto valid = validate_mesh_blob(mesh); !valid) return std::move(valid).error();
    return mesh;
}

}  // namespace vorn::asset_loader
