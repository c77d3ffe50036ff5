#include "vorn_assimp/scene_buffer.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace vorn::assimp {
namespace {

// The buffer is little-endian: on such a host an array of floats or integers is its own bytes,
// which a large mesh needs copied at once rather than value by value.
constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;

template <class T>
struct FloatArray : std::false_type {};
template <std::size_t N>
struct FloatArray<std::array<float, N>> : std::bool_constant<sizeof(std::array<float, N>) ==
                                                             sizeof(float) * N> {};
template <class T>
constexpr bool kPackable = std::is_same_v<T, std::uint32_t> || FloatArray<T>::value;

// Where the writer's bytes go: a growable buffer, a count of them, or a block of that size.
struct VectorSink {
    std::vector<std::uint8_t> out;
    void put(const std::uint8_t* bytes, std::size_t n) { out.insert(out.end(), bytes, bytes + n); }
};
struct CountingSink {
    std::size_t size = 0;
    void put(const std::uint8_t*, std::size_t n) { size += n; }
};
struct BlockSink {
    std::uint8_t* at;
    void put(const std::uint8_t* bytes, std::size_t n) {
        if (n > 0) std::memcpy(at, bytes, n);
        at += n;
    }
};

template <class Sink>
class Writer {
  public:
    Sink sink;

    // A count, then the elements as u32 or f32 values.
    template <class T>
    void packed(const std::vector<T>& v) {
        static_assert(kPackable<T>);
        u64(v.size());
        if constexpr (kHostIsLittleEndian) {
            sink.put(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T));
        } else {
            for (const T& e : v) {
                if constexpr (std::is_same_v<T, std::uint32_t>)
                    u32(e);
                else
                    floats(e);
            }
        }
    }

    void u8(std::uint8_t v) { sink.put(&v, 1); }
    void u32(std::uint32_t v) {
        std::uint8_t b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        sink.put(b, 4);
    }
    void u64(std::uint64_t v) {
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        sink.put(b, 8);
    }
    void f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    template <std::size_t N>
    void floats(const std::array<float, N>& v) {
        for (float f : v)
            f32(f);
    }
    void str(std::string_view s) {
        u64(s.size());
        sink.put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    void bytes(const std::vector<std::uint8_t>& b) {
        u64(b.size());
        sink.put(b.data(), b.size());
    }
    void texture(const std::optional<SceneTextureRef>& ref) {
        if (!ref) {
            u8(0);
            return;
        }
        u8(1);
        if (const auto* path = std::get_if<TexturePath>(&*ref)) {
            u32(0);
            str(path->path);
        } else {
            u32(1);
            u32(std::get<TextureEmbedded>(*ref).index);
        }
    }
};

// Counts from the buffer are never trusted for reservation beyond this many bytes: a corrupt
// count then ends in a short read instead of an enormous allocation.
constexpr std::size_t kReserveLimit = 1 << 20;

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::string fault;

    bool ok() const { return fault.empty(); }
    bool need(std::size_t n, const char* what) {
        if (!ok()) return false;
        if (size_ - pos_ < n) {
            fault = std::string("buffer ends inside ") + what + " at byte " + std::to_string(pos_);
            return false;
        }
        return true;
    }
    std::uint8_t u8(const char* what) {
        if (!need(1, what)) return 0;
        return data_[pos_++];
    }
    std::uint32_t u32(const char* what) {
        if (!need(4, what)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(data_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return v;
    }
    std::uint64_t u64(const char* what) {
        if (!need(8, what)) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += 8;
        return v;
    }
    float f32(const char* what) {
        std::uint32_t bits = u32(what);
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    template <std::size_t N>
    std::array<float, N> floats(const char* what) {
        std::array<float, N> v{};
        for (float& f : v)
            f = f32(what);
        return v;
    }
    std::string str(const char* what) {
        std::uint64_t n = u64(what);
        if (!need(n, what)) return {};
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        if (!valid_utf8(s)) fault = std::string(what) + " is not valid UTF-8";
        return s;
    }
    std::vector<std::uint8_t> bytes(const char* what) {
        std::uint64_t n = u64(what);
        if (!need(n, what)) return {};
        std::vector<std::uint8_t> b(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return b;
    }
    // Reads a list element by element, reserving only a bounded amount up front.
    template <class T, class F>
    std::vector<T> list(const char* what, F&& element) {
        std::uint64_t n = u64(what);
        if (!ok()) return {};
        return elements<T>(n, element);
    }
    // A list `Writer::packed` wrote. When all of it is in the buffer it is copied at once; else
    // it is read as `list` reads it, so that a short buffer fails at the same byte.
    template <class T, class F>
    std::vector<T> packed(const char* what, F&& element) {
        static_assert(kPackable<T>);
        std::uint64_t n = u64(what);
        if (!ok()) return {};
        if constexpr (kHostIsLittleEndian) {
            if (n <= (size_ - pos_) / sizeof(T)) {
                std::vector<T> v(static_cast<std::size_t>(n));
                if (n > 0) std::memcpy(v.data(), data_ + pos_, v.size() * sizeof(T));
                pos_ += v.size() * sizeof(T);
                return v;
            }
        }
        return elements<T>(n, element);
    }
    template <class T, class F>
    std::vector<T> elements(std::uint64_t n, F&& element) {
        std::vector<T> v;
        v.reserve(std::min<std::uint64_t>(n, kReserveLimit / std::max<std::size_t>(sizeof(T), 1)));
        for (std::uint64_t i = 0; i < n && ok(); ++i)
            v.push_back(element());
        return v;
    }
    std::optional<SceneTextureRef> texture(const char* what) {
        std::uint8_t tag = u8(what);
        if (!ok() || tag == 0) return std::nullopt;
        if (tag != 1) {
            fault = std::string(what) + " has optional tag " + std::to_string(tag);
            return std::nullopt;
        }
        std::uint32_t variant = u32(what);
        if (variant == 0) return SceneTextureRef{TexturePath{str(what)}};
        if (variant == 1) return SceneTextureRef{TextureEmbedded{u32(what)}};
        if (ok())
            fault = std::string(what) + " has texture reference variant " + std::to_string(variant);
        return std::nullopt;
    }

  private:
    static bool valid_utf8(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            std::size_t len = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
            if (len == 0 || i + len > s.size()) return false;
            std::uint32_t cp = len == 1 ? c : c & (0x7f >> len);
            for (std::size_t k = 1; k < len; ++k) {
                unsigned char d = static_cast<unsigned char>(s[i + k]);
                if ((d >> 6) != 2) return false;
                cp = (cp << 6) | (d & 0x3f);
            }
            if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
                return false;
            i += len;
        }
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

template <class Sink>
void write_scene(Writer<Sink>& w, const AssimpScene& scene) {
    w.u32(scene.version);
    w.u64(scene.meshes.size());
    for (const SceneMesh& m : scene.meshes) {
        w.packed(m.positions);
        w.packed(m.normals);
        w.packed(m.tangents);
        w.u64(m.uv_channels.size());
        for (const auto& channel : m.uv_channels)
            w.packed(channel);
        w.packed(m.colors);
        w.packed(m.indices);
        w.u32(m.material_index);
        w.u64(m.bones.size());
        for (const SceneBone& b : m.bones) {
            w.str(b.name);
            w.floats(b.offset_matrix);
            w.u64(b.weights.size());
            for (const auto& vw : b.weights) {
                w.u32(vw.vertex_id);
                w.f32(vw.weight);
            }
        }
    }
    w.u64(scene.materials.size());
    for (const SceneMaterial& m : scene.materials) {
        w.str(m.name);
        w.floats(m.base_color);
        w.f32(m.metallic_factor);
        w.f32(m.roughness_factor);
        w.floats(m.emissive);
        w.texture(m.base_color_texture);
        w.texture(m.metallic_roughness_texture);
        w.texture(m.normal_texture);
        w.texture(m.emissive_texture);
        w.texture(m.occlusion_texture);
    }
    w.u64(scene.nodes.size());
    for (const SceneNode& n : scene.nodes) {
        w.str(n.name);
        w.floats(n.transform);
        w.u64(n.meshes.size());
        for (std::uint32_t m : n.meshes)
            w.u32(m);
        w.u64(n.children.size());
        for (std::uint32_t c : n.children)
            w.u32(c);
    }
    w.u64(scene.animations.size());
    for (const SceneAnimation& a : scene.animations) {
        w.str(a.name);
        w.f32(a.duration);
        w.u64(a.channels.size());
        for (const SceneAnimChannel& c : a.channels) {
            w.str(c.node_name);
            w.u64(c.position_keys.size());
            for (const auto& k : c.position_keys) {
                w.f32(k.time);
                w.floats(k.value);
            }
            w.u64(c.rotation_keys.size());
            for (const auto& k : c.rotation_keys) {
                w.f32(k.time);
                w.floats(k.value);
            }
            w.u64(c.scale_keys.size());
            for (const auto& k : c.scale_keys) {
                w.f32(k.time);
                w.floats(k.value);
            }
        }
    }
    w.u64(scene.embedded_textures.size());
    for (const SceneEmbeddedTexture& t : scene.embedded_textures) {
        w.str(t.name);
        w.bytes(t.data);
    }
    w.u64(scene.lights.size());
    for (const SceneLight& l : scene.lights) {
        w.str(l.name);
        w.u32(l.kind);
        w.floats(l.color);
        w.floats(l.attenuation);
        w.f32(l.inner_cone);
        w.f32(l.outer_cone);
    }
}

}  // namespace

std::vector<std::uint8_t> encode_scene_buffer(const AssimpScene& scene) {
    Writer<VectorSink> w;
    std::size_t mesh_bytes = 0;
    for (const SceneMesh& m : scene.meshes) {
        mesh_bytes += m.positions.size() * 12 + m.normals.size() * 12 + m.tangents.size() * 16 +
                      m.colors.size() * 16 + m.indices.size() * 4 + 64;
        for (const auto& channel : m.uv_channels)
            mesh_bytes += channel.size() * 8 + 8;
    }
    w.sink.out.reserve(mesh_bytes + 4096);
    write_scene(w, scene);
    return std::move(w.sink.out);
}

std::uint8_t* encode_scene_buffer_block(const AssimpScene& scene, std::size_t& size) {
    Writer<CountingSink> measure;
    write_scene(measure, scene);
    size = measure.sink.size;
    auto* block = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (!block) return nullptr;
    Writer<BlockSink> w{BlockSink{block}};
    write_scene(w, scene);
    return block;
}

Result<AssimpScene> decode_scene_buffer(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    AssimpScene scene;
    scene.version = r.u32("version");
    scene.meshes = r.list<SceneMesh>("meshes", [&] {
        SceneMesh m;
        m.positions =
            r.packed<std::array<float, 3>>("positions", [&] { return r.floats<3>("position"); });
        m.normals =
            r.packed<std::array<float, 3>>("normals", [&] { return r.floats<3>("normal"); });
        m.tangents =
            r.packed<std::array<float, 4>>("tangents", [&] { return r.floats<4>("tangent"); });
        m.uv_channels = r.list<std::vector<std::array<float, 2>>>("uv channels", [&] {
            return r.packed<std::array<float, 2>>("uv channel", [&] { return r.floats<2>("uv"); });
        });
        m.colors = r.packed<std::array<float, 4>>("colors", [&] { return r.floats<4>("color"); });
        m.indices = r.packed<std::uint32_t>("indices", [&] { return r.u32("index"); });
        m.material_index = r.u32("material index");
        m.bones = r.list<SceneBone>("bones", [&] {
            SceneBone b;
            b.name = r.str("bone name");
            b.offset_matrix = r.floats<16>("bone offset matrix");
            b.weights = r.list<SceneVertexWeight>("bone weights", [&] {
                SceneVertexWeight vw;
                vw.vertex_id = r.u32("weight vertex");
                vw.weight = r.f32("weight");
                return vw;
            });
            return b;
        });
        return m;
    });
    scene.materials = r.list<SceneMaterial>("materials", [&] {
        SceneMaterial m;
        m.name = r.str("material name");
        m.base_color = r.floats<4>("base colour");
        m.metallic_factor = r.f32("metallic factor");
        m.roughness_factor = r.f32("roughness factor");
        m.emissive = r.floats<3>("emissive colour");
        m.base_color_texture = r.texture("base colour texture");
        m.metallic_roughness_texture = r.texture("metallic-roughness texture");
        m.normal_texture = r.texture("normal texture");
        m.emissive_texture = r.texture("emissive texture");
        m.occlusion_texture = r.texture("occlusion texture");
        return m;
    });
    scene.nodes = r.list<SceneNode>("nodes", [&] {
        SceneNode n;
        n.name = r.str("node name");
        n.transform = r.floats<16>("node transform");
        n.meshes = r.list<std::uint32_t>("node meshes", [&] { return r.u32("node mesh"); });
        n.children = r.list<std::uint32_t>("node children", [&] { return r.u32("node child"); });
        return n;
    });
    scene.animations = r.list<SceneAnimation>("animations", [&] {
        SceneAnimation a;
        a.name = r.str("animation name");
        a.duration = r.f32("animation duration");
        a.channels = r.list<SceneAnimChannel>("animation channels", [&] {
            SceneAnimChannel c;
            c.node_name = r.str("channel node name");
            auto vector_key = [&] {
                SceneVectorKey k;
                k.time = r.f32("key time");
                k.value = r.floats<3>("key value");
                return k;
            };
            c.position_keys = r.list<SceneVectorKey>("position keys", vector_key);
            c.rotation_keys = r.list<SceneQuatKey>("rotation keys", [&] {
                SceneQuatKey k;
                k.time = r.f32("key time");
                k.value = r.floats<4>("key value");
                return k;
            });
            c.scale_keys = r.list<SceneVectorKey>("scale keys", vector_key);
            return c;
        });
        return a;
    });
    scene.embedded_textures = r.list<SceneEmbeddedTexture>("embedded textures", [&] {
        SceneEmbeddedTexture t;
        t.name = r.str("embedded texture name");
        t.data = r.bytes("embedded texture data");
        return t;
    });
    scene.lights = r.list<SceneLight>("lights", [&] {
        SceneLight l;
        l.name = r.str("light name");
        l.kind = r.u32("light kind");
        l.color = r.floats<3>("light colour");
        l.attenuation = r.floats<3>("light attenuation");
        l.inner_cone = r.f32("light inner cone");
        l.outer_cone = r.f32("light outer cone");
        return l;
    });
    if (!r.ok()) return make_error(r.fault);
    return scene;
}

}  // namespace vorn::assimp
