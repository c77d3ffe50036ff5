#include "vorn_assimp/shim.hpp"
#include "vorn_assimp/scene_buffer.hpp"

#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::assimp {
namespace {

// The fixed post-processing of every import. The validation step is added to what the scene
// buffer needs: model files are outside input, and it refuses out-of-range indices and other
// inconsistent data before the scene is walked.
constexpr unsigned kPostProcess = aiProcess_CalcTangentSpace | aiProcess_JoinIdenticalVertices |
                                  aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                                  aiProcess_LimitBoneWeights | aiProcess_PopulateArmatureData |
                                  aiProcess_SortByPType | aiProcess_FlipUVs |
                                  aiProcess_GlobalScale | aiProcess_ValidateDataStructure;

std::string_view base_of(std::string_view name) {
    std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

using FileSet = std::unordered_map<std::string, std::vector<std::uint8_t>>;

const std::vector<std::uint8_t>* find_file(const FileSet& files, std::string_view name) {
    auto it = files.find(std::string(name));
    if (it == files.end()) it = files.find(std::string(base_of(name)));
    return it == files.end() ? nullptr : &it->second;
}

class MemoryIOStream : public Assimp::IOStream {
  public:
    explicit MemoryIOStream(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    ~MemoryIOStream() override = default;

    size_t Read(void* buffer, size_t size, size_t count) override {
        if (size == 0 || count == 0) return 0;
        const size_t left = bytes_.size() - position_;
        const size_t elements = std::min(count, left / size);
        std::memcpy(buffer, bytes_.data() + position_, elements * size);
        position_ += elements * size;
        return elements;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        size_t base;
        switch (origin) {
            case aiOrigin_SET:
                base = 0;
                break;
            case aiOrigin_CUR:
                base = position_;
                break;
            case aiOrigin_END:
                base = bytes_.size();
                break;
            default:
                return aiReturn_FAILURE;
        }
        // Offsets come as size_t; a backwards move from the end or the position wraps around.
        const size_t target = base + offset;
        if (target > bytes_.size()) return aiReturn_FAILURE;
        position_ = target;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return position_; }
    size_t FileSize() const override { return bytes_.size(); }
    void Flush() override {}

  private:
    const std::vector<std::uint8_t>& bytes_;
    size_t position_ = 0;
};

class MemoryIOSystem : public Assimp::IOSystem {
  public:
    explicit MemoryIOSystem(const FileSet& files) : files_(files) {}
    ~MemoryIOSystem() override = default;

    bool Exists(const char* name) const override { return name && find_file(files_, name); }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* name, const char* mode) override {
        if (!name || !mode) return nullptr;
        if (std::strchr(mode, 'w') || std::strchr(mode, 'a')) return nullptr;
        const auto* bytes = find_file(files_, name);
        return bytes ? new MemoryIOStream(*bytes) : nullptr;
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

  private:
    const FileSet& files_;
};

std::string ai_text(const aiString& s) {
    return std::string(s.data, s.length);
}

std::array<float, 16> ai_matrix(const aiMatrix4x4& m) {
    return {m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4,
            m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3, m.d4};
}

class SceneWriter {
  public:
    SceneWriter(const aiScene& scene, const FileSet* files) : scene_(scene), files_(files) {}

    AssimpScene build() {
        AssimpScene out;
        for (unsigned i = 0; i < scene_.mNumTextures; ++i) {
            const aiTexture* t = scene_.mTextures[i];
            SceneEmbeddedTexture embedded;
            embedded.name =
                std::string(t->achFormatHint, strnlen(t->achFormatHint, sizeof t->achFormatHint));
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(t->pcData);
            const std::size_t size =
                t->mHeight == 0 ? t->mWidth : static_cast<std::size_t>(t->mWidth) * t->mHeight * 4;
            if (bytes) embedded.data.assign(bytes, bytes + size);
            embedded_.push_back(std::move(embedded));
        }
        for (unsigned i = 0; i < scene_.mNumMeshes; ++i)
            out.meshes.push_back(mesh(*scene_.mMeshes[i]));
        for (unsigned i = 0; i < scene_.mNumMaterials; ++i)
            out.materials.push_back(material(*scene_.mMaterials[i]));
        flatten(scene_.mRootNode, out.nodes);
        for (unsigned i = 0; i < scene_.mNumAnimations; ++i)
            out.animations.push_back(animation(*scene_.mAnimations[i]));
        out.embedded_textures = std::move(embedded_);
        for (unsigned i = 0; i < scene_.mNumLights; ++i) {
            const aiLight& l = *scene_.mLights[i];
            out.lights.push_back(
                {ai_text(l.mName),
                 static_cast<std::uint32_t>(l.mType),
                 {l.mColorDiffuse.r, l.mColorDiffuse.g, l.mColorDiffuse.b},
                 {l.mAttenuationConstant, l.mAttenuationLinear, l.mAttenuationQuadratic},
                 l.mAngleInnerCone,
                 l.mAngleOuterCone});
        }
        return out;
    }

  private:
    SceneMesh mesh(const aiMesh& m) {
        SceneMesh out;
        const unsigned n = m.mNumVertices;
        // Sized once and written in place: a large mesh's arrays are the bulk of the import.
        out.positions.resize(n);
        for (unsigned v = 0; v < n; ++v)
            out.positions[v] = {m.mVertices[v].x, m.mVertices[v].y, m.mVertices[v].z};
        if (m.mNormals) {
            out.normals.resize(n);
            for (unsigned v = 0; v < n; ++v)
                out.normals[v] = {m.mNormals[v].x, m.mNormals[v].y, m.mNormals[v].z};
        }
        if (m.mTangents) {
            out.tangents.resize(n);
            for (unsigned v = 0; v < n; ++v) {
                const aiVector3D& t = m.mTangents[v];
                float w = 1.0f;
                if (m.mNormals && m.mBitangents) {
                    const aiVector3D c = m.mNormals[v] ^ t;  // cross product
                    if (c * m.mBitangents[v] < 0.0f) w = -1.0f;
                }
                out.tangents[v] = {t.x, t.y, t.z, w};
            }
        }
        for (unsigned set = 0; set < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++set) {
            if (!m.mTextureCoords[set]) continue;
            std::vector<std::array<float, 2>> channel;
            channel.reserve(n);
            for (unsigned v = 0; v < n; ++v)
                channel.push_back({m.mTextureCoords[set][v].x, m.mTextureCoords[set][v].y});
            out.uv_channels.push_back(std::move(channel));
        }
        if (m.mColors[0]) {
            out.colors.resize(n);
            for (unsigned v = 0; v < n; ++v)
                out.colors[v] = {m.mColors[0][v].r, m.mColors[0][v].g, m.mColors[0][v].b,
                                 m.mColors[0][v].a};
        }
        out.indices.resize(static_cast<std::size_t>(m.mNumFaces) * 3);
        std::size_t written = 0;
        for (unsigned f = 0; f < m.mNumFaces; ++f) {
            const aiFace& face = m.mFaces[f];
            if (face.mNumIndices != 3) continue;
            for (int k = 0; k < 3; ++k)
                out.indices[written++] = face.mIndices[k];
        }
        out.indices.resize(written);
        out.material_index = m.mMaterialIndex;
        for (unsigned b = 0; b < m.mNumBones; ++b) {
            const aiBone& bone = *m.mBones[b];
            SceneBone sb;
            sb.name = ai_text(bone.mName);
            sb.offset_matrix = ai_matrix(bone.mOffsetMatrix);
            for (unsigned w = 0; w < bone.mNumWeights; ++w)
                sb.weights.push_back({bone.mWeights[w].mVertexId, bone.mWeights[w].mWeight});
            out.bones.push_back(std::move(sb));
        }
        return out;
    }

    std::optional<SceneTextureRef> texture(const aiMaterial& m,
                                           std::initializer_list<aiTextureType> types) {
        for (aiTextureType type : types) {
            aiString path;
            if (m.GetTexture(type, 0, &path) != AI_SUCCESS) continue;
            return texture_ref(ai_text(path));
        }
        return std::nullopt;
    }

    SceneTextureRef texture_ref(const std::string& path) {
        if (path.size() >= 2 && path[0] == '*' && path[1] >= '0' && path[1] <= '9') {
            std::uint32_t index = 0;
            for (std::size_t i = 1; i < path.size() && path[i] >= '0' && path[i] <= '9'; ++i)
                index = index * 10 + static_cast<std::uint32_t>(path[i] - '0');
            return TextureEmbedded{index};
        }
        if (files_ && !path.empty()) {
            auto known = resolved_.find(path);
            if (known != resolved_.end()) return TextureEmbedded{known->second};
            if (const auto* bytes = find_file(*files_, path)) {
                const auto index = static_cast<std::uint32_t>(embedded_.size());
                embedded_.push_back({path, *bytes});
                resolved_.emplace(path, index);
                return TextureEmbedded{index};
            }
        }
        return TexturePath{path};
    }

    SceneMaterial material(const aiMaterial& m) {
        SceneMaterial out;
        aiString name;
        if (m.Get(AI_MATKEY_NAME, name) == AI_SUCCESS) out.name = ai_text(name);
        aiColor4D color;
        if (aiGetMaterialColor(&m, "$clr.base", 0, 0, &color) == AI_SUCCESS ||
            aiGetMaterialColor(&m, "$clr.diffuse", 0, 0, &color) == AI_SUCCESS)
            out.base_color = {color.r, color.g, color.b, color.a};
        float value;
        if (aiGetMaterialFloat(&m, "$mat.metallicFactor", 0, 0, &value) == AI_SUCCESS)
            out.metallic_factor = value;
        if (aiGetMaterialFloat(&m, "$mat.roughnessFactor", 0, 0, &value) == AI_SUCCESS)
            out.roughness_factor = value;
        if (aiGetMaterialColor(&m, "$clr.emissive", 0, 0, &color) == AI_SUCCESS)
            out.emissive = {color.r, color.g, color.b};
        out.base_color_texture = texture(m, {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE});
        out.metallic_roughness_texture = texture(
            m, {aiTextureType_METALNESS, aiTextureType_DIFFUSE_ROUGHNESS, aiTextureType_UNKNOWN});
        out.normal_texture = texture(m, {aiTextureType_NORMALS});
        out.emissive_texture = texture(m, {aiTextureType_EMISSIVE, aiTextureType_EMISSION_COLOR});
        out.occlusion_texture =
            texture(m, {aiTextureType_AMBIENT_OCCLUSION, aiTextureType_LIGHTMAP});
        return out;
    }

    // Pre-order with an explicit stack: a deep tree must not exhaust the thread's stack.
    void flatten(const aiNode* root, std::vector<SceneNode>& nodes) {
        struct Pending {
            const aiNode* node;
            std::size_t parent;  // index in `nodes`, or SIZE_MAX for the root
        };
        std::vector<Pending> stack{{root, SIZE_MAX}};
        while (!stack.empty()) {
            const Pending p = stack.back();
            stack.pop_back();
            const auto index = static_cast<std::uint32_t>(nodes.size());
            if (p.parent != SIZE_MAX) nodes[p.parent].children.push_back(index);
            SceneNode out;
            out.name = ai_text(p.node->mName);
            out.transform = ai_matrix(p.node->mTransformation);
            out.meshes.assign(p.node->mMeshes, p.node->mMeshes + p.node->mNumMeshes);
            nodes.push_back(std::move(out));
            for (unsigned c = p.node->mNumChildren; c-- > 0;)
                stack.push_back({p.node->mChildren[c], index});
        }
    }

    SceneAnimation animation(const aiAnimation& a) {
        const double ticks = a.mTicksPerSecond == 0.0 ? 25.0 : a.mTicksPerSecond;
        SceneAnimation out;
        out.name = ai_text(a.mName);
        out.duration = static_cast<float>(a.mDuration / ticks);
        for (unsigned c = 0; c < a.mNumChannels; ++c) {
            const aiNodeAnim& ch = *a.mChannels[c];
            SceneAnimChannel sc;
            sc.node_name = ai_text(ch.mNodeName);
            for (unsigned k = 0; k < ch.mNumPositionKeys; ++k) {
                const auto& key = ch.mPositionKeys[k];
                sc.position_keys.push_back({static_cast<float>(key.mTime / ticks),
                                            {key.mValue.x, key.mValue.y, key.mValue.z}});
            }
            for (unsigned k = 0; k < ch.mNumRotationKeys; ++k) {
                const auto& key = ch.mRotationKeys[k];
                sc.rotation_keys.push_back(
                    {static_cast<float>(key.mTime / ticks),
                     {key.mValue.x, key.mValue.y, key.mValue.z, key.mValue.w}});
            }
            for (unsigned k = 0; k < ch.mNumScalingKeys; ++k) {
                const auto& key = ch.mScalingKeys[k];
                sc.scale_keys.push_back({static_cast<float>(key.mTime / ticks),
                                         {key.mValue.x, key.mValue.y, key.mValue.z}});
            }
            out.channels.push_back(std::move(sc));
        }
        return out;
    }

    const aiScene& scene_;
    const FileSet* files_;
    std::vector<SceneEmbeddedTexture> embedded_;
    std::map<std::string, std::uint32_t> resolved_;
};

char* copy_message(std::string_view text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

int fail(char** out_error, std::string_view text) {
    if (out_error) *out_error = copy_message(text);
    return 1;
}

int serialise(Assimp::Importer& importer, const aiScene* scene, const FileSet* files,
              std::uint8_t** out_buffer, std::uint64_t* out_length, char** out_error) {
    if (!scene || (scene->mNumMeshes == 0 && scene->mNumAnimations == 0) || !scene->mRootNode) {
        const char* error = importer.GetErrorString();
        return fail(out_error, error && *error ? error : "assimp produced an incomplete scene");
    }
    std::size_t size = 0;
    std::uint8_t* block = encode_scene_buffer_block(SceneWriter(*scene, files).build(), size);
    if (!block) return fail(out_error, "out of memory serializing scene");
    *out_length = size;
    *out_buffer = block;
    return 0;
}

void prepare(Assimp::Importer& importer) {
    importer.SetPropertyInteger(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, 0);
}

}  // namespace
}  // namespace vorn::assimp

using namespace vorn::assimp;

extern "C" int vorn_assimp_import_files(const char* const* names, const std::uint8_t* const* datas,
                                        const std::uint64_t* lengths, std::uint64_t count,
                                        const char* main_name, std::uint8_t** out_buffer,
                                        std::uint64_t* out_length, char** out_error) {
    try {
        if (!names || !datas || !lengths || !main_name || !out_buffer || !out_length)
            return fail(out_error, "vorn_assimp_import_files: null argument");
        FileSet files;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!names[i] || (lengths[i] > 0 && !datas[i]))
                return fail(out_error, "vorn_assimp_import_files: null entry in file set");
            files.emplace(std::string(base_of(names[i])),
                          std::vector<std::uint8_t>(datas[i], datas[i] + lengths[i]));
        }
        Assimp::Importer importer;
        prepare(importer);
        importer.SetIOHandler(new MemoryIOSystem(files));
        const aiScene* scene = importer.ReadFile(std::string(base_of(main_name)), kPostProcess);
        return serialise(importer, scene, &files, out_buffer, out_length, out_error);
    } catch (const std::bad_alloc&) {
        return fail(out_error, "out of memory serializing scene");
    } catch (const std::exception& e) {
        return fail(out_error, e.what());
    } catch (...) {
        return fail(out_error, "assimp import failed");
    }
}

extern "C" int vorn_assimp_import_memory(const std::uint8_t* data, std::uint64_t length,
                                         const char* hint, std::uint8_t** out_buffer,
                                         std::uint64_t* out_length, char** out_error) {
    try {
        if ((!data && length > 0) || !out_buffer || !out_length)
            return fail(out_error, "vorn_assimp_import_memory: null argument");
        static const std::uint8_t kEmpty = 0;
        Assimp::Importer importer;
        prepare(importer);
        const aiScene* scene = importer.ReadFileFromMemory(data ? data : &kEmpty, length,
                                                           kPostProcess, hint ? hint : "");
        return serialise(importer, scene, nullptr, out_buffer, out_length, out_error);
    } catch (const std::bad_alloc&) {
        return fail(out_error, "out of memory serializing scene");
    } catch (const std::exception& e) {
        return fail(out_error, e.what());
    } catch (...) {
        return fail(out_error, "assimp import failed");
    }
}

extern "C" void vorn_assimp_free(void* pointer) {
    std::free(pointer);
}
