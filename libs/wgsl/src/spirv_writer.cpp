// SPIR-V written directly from a validated module, for the shapes of shader the engine
// compiles most: it is several times faster than going through GLSL and glslang. Anything
// outside the covered subset throws SpirvUnsupported, and the caller falls back to the
// GLSL route, so coverage can grow without ever producing a worse result.
#include "spirv_writer.hpp"

#include <glslang/SPIRV/GLSL.std.450.h>
#include <glslang/SPIRV/spirv.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

namespace wgsl::detail {

// Names are compared as views: against a literal that checks the length before any byte.
using namespace std::string_view_literals;
namespace {

using Words = std::vector<uint32_t>;

// The operands of one instruction being put together: a few words, kept inline, so that
// writing a call or a splat costs no allocation; a longer list moves to the heap.
class Operands {
  public:
    Operands() = default;
    Operands(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            push_back(w);
    }
    void push_back(uint32_t w) {
        if (size_ < kInline) {
            inline_[size_++] = w;
            return;
        }
        if (size_ == kInline) spill_.assign(inline_.begin(), inline_.end());
        spill_.push_back(w);
        ++size_;
    }
    const uint32_t* data() const { return size_ > kInline ? spill_.data() : inline_.data(); }
    uint32_t* data() { return size_ > kInline ? spill_.data() : inline_.data(); }
    size_t size() const { return size_; }
    const uint32_t* begin() const { return data(); }
    const uint32_t* end() const { return data() + size_; }
    uint32_t& operator[](size_t i) { return data()[i]; }
    uint32_t operator[](size_t i) const { return data()[i]; }

  private:
    static constexpr size_t kInline = 16;
    std::array<uint32_t, kInline> inline_{};
    std::vector<uint32_t> spill_;
    size_t size_ = 0;
};

class SpirvWriter {
  public:
    SpirvWriter(const Module& m, SpirvTarget target) : m_(m), target_(target) {
        types_by_id_.reserve(m.types.size());
        for (const Type& t : m.types)
            types_by_id_.push_back(&t);
    }

    Words run(uint32_t entry) {
        entry_ = entry;
        const Function& f = m_.functions[entry];
        if (f.stage == Stage::Compute && !f.workgroup_size) unsupported("override-sized workgroup");
        glsl_ = id();
        // Functions are written callees first, so every call refers to a known id.
        std::vector<int> state(m_.functions.size(), 0);
        std::vector<uint32_t> order;
        auto visit = [&](auto& self, uint32_t fn) -> void {
            if (state[fn]) return;
            state[fn] = 1;
            collect_calls(m_.functions[fn].body, [&](uint32_t callee) { self(self, callee); });
            order.push_back(fn);
        };
        visit(visit, entry);
        function_ids_.assign(m_.functions.size(), 0);
        for (uint32_t fn : order)
            function_ids_[fn] = id();
        for (uint32_t fn : order)
            function(fn);
        uint32_t main_id = wrapper();

        Words out = {spv::MagicNumber, 0x00010300, 0x000d000b /* generator */, bound_, 0};
        emit(out, spv::OpCapability, {spv::CapabilityShader});
        for (uint32_t c : capabilities_)
            emit(out, spv::OpCapability, {c});
        for (const std::string& name : extensions_) {
            Words extension;
            append_string(extension, name);
            emit(out, spv::OpExtension, extension);
        }
        Words import = {glsl_};
        append_string(import, "GLSL.std.450");
        emit(out, spv::OpExtInstImport, import);
        emit(out, spv::OpMemoryModel, {spv::AddressingModelLogical, spv::MemoryModelGLSL450});
        spv::ExecutionModel model = f.stage == Stage::Vertex     ? spv::ExecutionModelVertex
                                    : f.stage == Stage::Fragment ? spv::ExecutionModelFragment
                                                                 : spv::ExecutionModelGLCompute;
        Words entry_point = {static_cast<uint32_t>(model), main_id};
        append_string(entry_point, "main");
        entry_point.insert(entry_point.end(), interface_.begin(), interface_.end());
        emit(out, spv::OpEntryPoint, entry_point);
        if (f.stage == Stage::Fragment)
            emit(out, spv::OpExecutionMode, {main_id, spv::ExecutionModeOriginUpperLeft});
        if (depth_replacing_)
            emit(out, spv::OpExecutionMode, {main_id, spv::ExecutionModeDepthReplacing});
        if (f.stage == Stage::Compute) {
            auto size = *f.workgroup_size;
            emit(out, spv::OpExecutionMode,
                 {main_id, spv::ExecutionModeLocalSize, size[0], size[1], size[2]});
        }
        out.insert(out.end(), decorations_.begin(), decorations_.end());
        out.insert(out.end(), types_.begin(), types_.end());
        out.insert(out.end(), code_.begin(), code_.end());
        out[3] = bound_;
        return out;
    }

  private:
    [[noreturn]] static void unsupported(const std::string& what) { throw SpirvUnsupported{what}; }
    // Through addresses: a deque lookup at every node costs several times a vector's.
    const Type& type(TypeId t) const { return *types_by_id_[t]; }
    const Expression& expr(ExprId e) const { return m_.expressions[e]; }
    const Statement& stmt(StmtId s) const { return m_.statements[s]; }
    uint32_t id() { return bound_++; }

    // Instructions are a few words: they are copied word by word, which costs less than a
    // call to copy memory.
    static void emit(Words& out, spv::Op op, const uint32_t* operands, size_t count) {
        size_t at = out.size();
        out.resize(at + count + 1);
        uint32_t* word = out.data() + at;
        *word++ = static_cast<uint32_t>((count + 1) << 16 | op);
        for (size_t i = 0; i < count; ++i)
            word[i] = operands[i];
    }
    static void emit(Words& out, spv::Op op, const Words& operands) {
        emit(out, op, operands.data(), operands.size());
    }
    static void emit(Words& out, spv::Op op, const Operands& operands) {
        emit(out, op, operands.data(), operands.size());
    }
    // Most instructions are written with their operands in braces: those go straight into
    // the output, without a vector of their own.
    static void emit(Words& out, spv::Op op, std::initializer_list<uint32_t> operands) {
        emit(out, op, operands.begin(), operands.size());
    }
    static void append_string(Words& out, std::string_view s) {
        size_t words = s.size() / 4 + 1;
        size_t start = out.size();
        out.resize(start + words, 0);
        std::memcpy(&out[start], s.data(), s.size());
    }
    void ray_queries() {
        capability(spv::CapabilityRayQueryKHR);
        if (extensions_.empty()) extensions_.push_back("SPV_KHR_ray_query");
    }
    void capability(spv::Capability c) {
        for (uint32_t have : capabilities_) {
            if (have == static_cast<uint32_t>(c)) return;
        }
        capabilities_.push_back(c);
    }

    template <class F>
    void collect_calls(StmtId s, F&& on_call) {
        if (s == kNone) return;
        const Statement& st = stmt(s);
        // Every function's tree is walked once per entry point: empty links are skipped
        // before the call, which most nodes (names, literals) have nothing but.
        auto walk = [&](auto& self, ExprId e) -> void {
            const Expression& x = expr(e);
            if (x.kind == ExprKind::Call) {
                if (x.refers_to == RefersTo::Function) on_call(x.target);
            } else if (x.left != kNone) {
                self(self, x.left);
            }
            if (x.right != kNone) self(self, x.right);
            for (ExprId a : x.arguments)
                if (a != kNone) self(self, a);
        };
        if (st.expr != kNone) walk(walk, st.expr);
        if (st.value != kNone) walk(walk, st.value);
        for (StmtId b : st.body)
            collect_calls(b, on_call);
        for (StmtId b : {st.then_block, st.else_block, st.init, st.update, st.continuing})
            if (b != kNone) collect_calls(b, on_call);
        for (const SwitchClause& c : st.clauses)
            collect_calls(c.body, on_call);
    }

    // ---- types --------------------------------------------------------------------------
    uint32_t type_id(TypeId t) {
        auto found = type_ids_.find(t);
        if (found != type_ids_.end()) return found->second;
        const Type& ty = type(t);
        uint32_t result = 0;
        switch (ty.kind) {
            case TypeKind::Void:
                result = id();
                emit(types_, spv::OpTypeVoid, {result});
                break;
            case TypeKind::Scalar:
            case TypeKind::Atomic:
                result = scalar_id(ty.scalar);
                break;
            case TypeKind::Vector:
                result = vector_id(ty.scalar, ty.rows);
                break;
            case TypeKind::Matrix: {
                if (ty.scalar != ScalarKind::F32) unsupported("f16 matrices");
                uint32_t column = vector_id(ty.scalar, ty.rows);
                result = id();
                emit(types_, spv::OpTypeMatrix, {result, column, ty.columns});
                break;
            }
            case TypeKind::Array: {
                uint32_t element = type_id(ty.element);
                result = id();
                if (ty.count == 0) {
                    emit(types_, spv::OpTypeRuntimeArray, {result, element});
                } else {
                    emit(types_, spv::OpTypeArray, {result, element, constant_u32(ty.count)});
                }
                if (host_shareable(ty.element)) {
                    uint32_t stride = (size_of(ty.element) + align_of(ty.element) - 1) /
                                      align_of(ty.element) * align_of(ty.element);
                    emit(decorations_, spv::OpDecorate,
                         {result, spv::DecorationArrayStride, stride});
                }
                break;
            }
            case TypeKind::Struct: {
                const Struct& s = m_.structs[ty.struct_index];
                Words members;
                for (const StructMember& mem : s.members)
                    members.push_back(type_id(mem.resolved_type));
                result = id();
                Words operands = {result};
                operands.insert(operands.end(), members.begin(), members.end());
                emit(types_, spv::OpTypeStruct, operands);
                if (host_shareable(t)) {
                    for (uint32_t i = 0; i < s.members.size(); ++i) {
                        const StructMember& mem = s.members[i];
                        emit(decorations_, spv::OpMemberDecorate,
                             {result, i, spv::DecorationOffset, mem.offset});
                        decorate_matrix_member(result, i, mem.resolved_type);
                    }
                }
                break;
            }
            case TypeKind::Sampler:
                // Both WGSL sampler types are one SPIR-V type.
                if (!sampler_type_) {
                    sampler_type_ = id();
                    emit(types_, spv::OpTypeSampler, {sampler_type_});
                }
                result = sampler_type_;
                break;
            case TypeKind::Texture:
                result = image_type(ty);
                break;
            case TypeKind::AccelerationStructure:
            case TypeKind::RayQuery:
                ray_queries();
                result = id();
                emit(types_,
                     ty.kind == TypeKind::RayQuery ? spv::OpTypeRayQueryKHR
                                                   : spv::OpTypeAccelerationStructureKHR,
                     {result});
                break;
            case TypeKind::Pointer:
                unsupported("pointer values");
        }
        type_ids_[t] = result;
        return result;
    }

    // A matrix (or array of matrices) member of a host-shareable struct states its layout;
    // without it a driver picks one of its own and reads the wrong columns.
    void decorate_matrix_member(uint32_t struct_id, uint32_t member, TypeId member_type) {
        TypeId inner = member_type;
        while (type(inner).kind == TypeKind::Array)
            inner = type(inner).element;
        if (type(inner).kind != TypeKind::Matrix) return;
        uint32_t stride = type(inner).rows == 2 ? 8 : 16;
        emit(decorations_, spv::OpMemberDecorate, {struct_id, member, spv::DecorationColMajor});
        emit(decorations_, spv::OpMemberDecorate,
             {struct_id, member, spv::DecorationMatrixStride, stride});
    }

    // Abstract numbers are written as their concrete kinds; mapping them to the same slot
    // keeps each SPIR-V type declared once, as the format requires.
    static ScalarKind concrete(ScalarKind k) {
        return k == ScalarKind::AbstractInt     ? ScalarKind::I32
               : k == ScalarKind::AbstractFloat ? ScalarKind::F32
                                                : k;
    }

    uint32_t scalar_id(ScalarKind k) {
        k = concrete(k);
        uint32_t& slot = scalar_ids_[static_cast<int>(k)];
        if (slot) return slot;
        slot = id();
        switch (k) {
            case ScalarKind::Bool:
                emit(types_, spv::OpTypeBool, {slot});
                break;
            case ScalarKind::I32:
            case ScalarKind::AbstractInt:
                emit(types_, spv::OpTypeInt, {slot, 32, 1});
                break;
            case ScalarKind::U32:
                emit(types_, spv::OpTypeInt, {slot, 32, 0});
                break;
            case ScalarKind::F32:
            case ScalarKind::AbstractFloat:
                emit(types_, spv::OpTypeFloat, {slot, 32});
                break;
            case ScalarKind::F16:
                unsupported("f16");
        }
        return slot;
    }

    uint32_t vector_id(ScalarKind k, int n) {
        k = concrete(k);
        uint32_t& slot = vector_ids_[static_cast<int>(k)][n];
        if (slot) return slot;
        uint32_t component = scalar_id(k);
        slot = id();
        emit(types_, spv::OpTypeVector, {slot, component, static_cast<uint32_t>(n)});
        return slot;
    }

    uint32_t image_type(const Type& ty) {
        spv::Dim dim = spv::Dim2D;
        bool arrayed = false;
        switch (ty.dim) {
            case TextureDim::D1:
                dim = spv::Dim1D;
                capability(ty.texture == TextureKind::Storage ? spv::CapabilityImage1D
                                                              : spv::CapabilitySampled1D);
                break;
            case TextureDim::D2:
                break;
            case TextureDim::D2Array:
                arrayed = true;
                break;
            case TextureDim::D3:
                dim = spv::Dim3D;
                break;
            case TextureDim::Cube:
                dim = spv::DimCube;
                break;
            case TextureDim::CubeArray:
                dim = spv::DimCube;
                arrayed = true;
                capability(spv::CapabilitySampledCubeArray);
                break;
        }
        bool depth =
            ty.texture == TextureKind::Depth || ty.texture == TextureKind::DepthMultisampled;
        bool ms =
            ty.texture == TextureKind::Multisampled || ty.texture == TextureKind::DepthMultisampled;
        bool storage = ty.texture == TextureKind::Storage;
        if (ty.texture == TextureKind::External) unsupported("external textures");
        uint32_t format = spv::ImageFormatUnknown;
        ScalarKind sampled_kind = depth ? ScalarKind::F32 : ty.scalar;
        if (storage) {
            static const std::map<TexelFormat, std::pair<spv::ImageFormat, ScalarKind>> kFormats = {
                {TexelFormat::Rgba8Unorm, {spv::ImageFormatRgba8, ScalarKind::F32}},
                {TexelFormat::Rgba8Snorm, {spv::ImageFormatRgba8Snorm, ScalarKind::F32}},
                {TexelFormat::Rgba8Uint, {spv::ImageFormatRgba8ui, ScalarKind::U32}},
                {TexelFormat::Rgba8Sint, {spv::ImageFormatRgba8i, ScalarKind::I32}},
                {TexelFormat::Rgba16Uint, {spv::ImageFormatRgba16ui, ScalarKind::U32}},
                {TexelFormat::Rgba16Sint, {spv::ImageFormatRgba16i, ScalarKind::I32}},
                {TexelFormat::Rgba16Float, {spv::ImageFormatRgba16f, ScalarKind::F32}},
                {TexelFormat::R32Uint, {spv::ImageFormatR32ui, ScalarKind::U32}},
                {TexelFormat::R32Sint, {spv::ImageFormatR32i, ScalarKind::I32}},
                {TexelFormat::R32Float, {spv::ImageFormatR32f, ScalarKind::F32}},
                {TexelFormat::Rg32Uint, {spv::ImageFormatRg32ui, ScalarKind::U32}},
                {TexelFormat::Rg32Sint, {spv::ImageFormatRg32i, ScalarKind::I32}},
                {TexelFormat::Rg32Float, {spv::ImageFormatRg32f, ScalarKind::F32}},
                {TexelFormat::Rgba32Uint, {spv::ImageFormatRgba32ui, ScalarKind::U32}},
                {TexelFormat::Rgba32Sint, {spv::ImageFormatRgba32i, ScalarKind::I32}},
                {TexelFormat::Rgba32Float, {spv::ImageFormatRgba32f, ScalarKind::F32}}};
            auto found = kFormats.find(ty.format);
            if (found == kFormats.end()) unsupported("this storage texel format");
            format = found->second.first;
            sampled_kind = found->second.second;
            if (ty.format == TexelFormat::Rg32Uint || ty.format == TexelFormat::Rg32Sint ||
                ty.format == TexelFormat::Rg32Float || ty.format == TexelFormat::Rgba16Uint ||
                ty.format == TexelFormat::Rgba16Sint) {
                capability(spv::CapabilityStorageImageExtendedFormats);
            }
        }
        uint32_t sampled = scalar_id(sampled_kind);
        Words key = {sampled,      static_cast<uint32_t>(dim), depth ? 1u : 0u, arrayed ? 1u : 0u,
                     ms ? 1u : 0u, storage ? 2u : 1u,          format};
        auto found = image_types_.find(key);
        if (found != image_types_.end()) return found->second;
        uint32_t result = id();
        Words operands = {result};
        operands.insert(operands.end(), key.begin(), key.end());
        emit(types_, spv::OpTypeImage, operands);
        image_types_[key] = result;
        return result;
    }

    uint32_t pointer_id(spv::StorageClass sc, uint32_t pointee) {
        auto key = std::make_pair(static_cast<uint32_t>(sc), pointee);
        auto found = pointer_ids_.find(key);
        if (found != pointer_ids_.end()) return found->second;
        uint32_t result = id();
        emit(types_, spv::OpTypePointer, {result, static_cast<uint32_t>(sc), pointee});
        pointer_ids_[key] = result;
        return result;
    }

    uint32_t function_type(const Words& signature) {
        auto found = function_types_.find(signature);
        if (found != function_types_.end()) return found->second;
        uint32_t result = id();
        Words operands = {result};
        operands.insert(operands.end(), signature.begin(), signature.end());
        emit(types_, spv::OpTypeFunction, operands);
        function_types_[signature] = result;
        return result;
    }

    bool host_shareable(TypeId t) const {
        const Type& ty = type(t);
        switch (ty.kind) {
            case TypeKind::Scalar:
            case TypeKind::Vector:
            case TypeKind::Matrix:
                return ty.scalar != ScalarKind::Bool;
            case TypeKind::Atomic:
                return true;
            case TypeKind::Array:
                return host_shareable(ty.element);
            case TypeKind::Struct:
                for (const StructMember& mem : m_.structs[ty.struct_index].members) {
                    if (!host_shareable(mem.resolved_type)) return false;
                }
                return true;
            default:
                return false;
        }
    }
    uint32_t align_of(TypeId t) const {
        const Type& ty = type(t);
        switch (ty.kind) {
            case TypeKind::Vector:
            case TypeKind::Matrix:
                return ty.rows == 2 ? 8 : 16;
            case TypeKind::Array:
                return align_of(ty.element);
            case TypeKind::Struct:
                return m_.structs[ty.struct_index].align;
            default:
                return 4;
        }
    }
    uint32_t size_of(TypeId t) const {
        const Type& ty = type(t);
        switch (ty.kind) {
            case TypeKind::Vector:
                return ty.rows * 4;
            case TypeKind::Matrix:
                return ty.columns * (ty.rows == 2 ? 8 : 16);
            case TypeKind::Array: {
                uint32_t a = align_of(ty.element);
                return (size_of(ty.element) + a - 1) / a * a * std::max<uint32_t>(ty.count, 1);
            }
            case TypeKind::Struct:
                return m_.structs[ty.struct_index].size;
            default:
                return 4;
        }
    }

    // ---- constants ----------------------------------------------------------------------
    uint32_t constant_bits(uint32_t type, uint32_t bits, bool is_bool = false) {
        auto key = std::make_pair(type, static_cast<uint64_t>(bits) | (is_bool ? 1ull << 40 : 0));
        auto found = constant_ids_.find(key);
        if (found != constant_ids_.end()) return found->second;
        uint32_t result = id();
        if (is_bool)
            emit(types_, bits ? spv::OpConstantTrue : spv::OpConstantFalse, {type, result});
        else
            emit(types_, spv::OpConstant, {type, result, bits});
        constant_ids_[key] = result;
        return result;
    }
    uint32_t constant_u32(uint32_t v) { return constant_bits(scalar_id(ScalarKind::U32), v); }
    uint32_t constant_i32(int32_t v) {
        return constant_bits(scalar_id(ScalarKind::I32), static_cast<uint32_t>(v));
    }
    uint32_t constant_f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return constant_bits(scalar_id(ScalarKind::F32), bits);
    }

    uint32_t constant(TypeId t, const Constant& c) {
        const Type& ty = type(t);
        if (ty.kind == TypeKind::Scalar) {
            switch (ty.scalar) {
                case ScalarKind::Bool:
                    return constant_bits(scalar_id(ScalarKind::Bool), c.bool_value ? 1 : 0, true);
                case ScalarKind::I32:
                case ScalarKind::AbstractInt:
                    return constant_i32(static_cast<int32_t>(c.int_value));
                case ScalarKind::U32:
                    return constant_u32(static_cast<uint32_t>(c.int_value));
                case ScalarKind::F32:
                case ScalarKind::AbstractFloat:
                    return constant_f32(static_cast<float>(c.float_value));
                case ScalarKind::F16:
                    unsupported("f16");
            }
        }
        if (c.components.empty()) {
            uint32_t result = id();
            emit(types_, spv::OpConstantNull, {type_id(t), result});
            return result;
        }
        Operands operands = {type_id(t), 0};
        for (const Constant& part : c.components)
            operands.push_back(constant(part.type, part));
        operands[1] = id();
        emit(types_, spv::OpConstantComposite, operands);
        return operands[1];
    }

    uint32_t splat(uint32_t scalar, TypeId vector_type) {
        const Type& ty = type(vector_type);
        Operands operands = {type_id(vector_type), id()};
        for (int i = 0; i < ty.rows; ++i)
            operands.push_back(scalar);
        emit(code_, spv::OpCompositeConstruct, operands);
        return operands[1];
    }

    // ---- globals ------------------------------------------------------------------------
    struct Place {
        uint32_t pointer = 0;
        spv::StorageClass storage = spv::StorageClassFunction;
        // For a runtime-sized array: the buffer struct holding it and its member index, which
        // OpArrayLength needs to bound indices.
        uint32_t block = 0;
        uint32_t member = 0;
    };

    spv::StorageClass storage_class(AddressSpace s) {
        switch (s) {
            case AddressSpace::Function:
                return spv::StorageClassFunction;
            case AddressSpace::Private:
                return spv::StorageClassPrivate;
            case AddressSpace::Workgroup:
                return spv::StorageClassWorkgroup;
            case AddressSpace::Uniform:
                return spv::StorageClassUniform;
            case AddressSpace::Storage:
                return spv::StorageClassStorageBuffer;
            default:
                return spv::StorageClassUniformConstant;
        }
    }

    // Buffers of non-struct type live in a one-member block; `wrapped` says so.
    struct Global {
        uint32_t variable = 0;
        spv::StorageClass storage = spv::StorageClassPrivate;
        bool wrapped = false;
        bool is_constant = false;  // an override: the id is the value itself
    };

    Global& global(uint32_t index) {
        auto found = globals_.find(index);
        if (found != globals_.end()) return found->second;
        const GlobalVariable& g = m_.globals[index];
        if (g.kind == GlobalKind::Override) return override_constant(index);
        if (g.kind != GlobalKind::Var) unsupported("this global");
        require_uniform_layout(m_, g, target_);
        Global out;
        out.storage = storage_class(g.space);
        uint32_t store = type_id(g.resolved_type);
        if (g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage) {
            if (type(g.resolved_type).kind == TypeKind::Struct) {
                // A block type may not be used for anything else; a struct used elsewhere too is
                // wrapped.
                if (block_structs_.insert(store).second)
                    emit(decorations_, spv::OpDecorate, {store, spv::DecorationBlock});
            } else {
                uint32_t wrapper = id();
                emit(types_, spv::OpTypeStruct, {wrapper, store});
                emit(decorations_, spv::OpDecorate, {wrapper, spv::DecorationBlock});
                emit(decorations_, spv::OpMemberDecorate, {wrapper, 0, spv::DecorationOffset, 0});
                decorate_matrix_member(wrapper, 0, g.resolved_type);
                store = wrapper;
                out.wrapped = true;
            }
        }
        out.variable = id();
        Operands operands = {pointer_id(out.storage, store), out.variable,
                          static_cast<uint32_t>(out.storage)};
        if (g.space == AddressSpace::Private) {
            operands.push_back(
                g.initializer != kNone && expr(g.initializer).constant != kNone
                    ? constant(g.resolved_type, m_.constants[expr(g.initializer).constant])
                    : null(g.resolved_type));
        }
        emit(types_, spv::OpVariable, operands);
        if (g.group)
            emit(decorations_, spv::OpDecorate,
                 {out.variable, spv::DecorationDescriptorSet, *g.group});
        if (g.binding)
            emit(decorations_, spv::OpDecorate, {out.variable, spv::DecorationBinding, *g.binding});
        if (g.space == AddressSpace::Storage && g.access == Access::Read) {
            emit(decorations_, spv::OpDecorate, {out.variable, spv::DecorationNonWritable});
        }
        if (g.space == AddressSpace::Private && g.initializer != kNone &&
            expr(g.initializer).constant == kNone) {
            unsupported("private initialiser that is not constant");
        }
        return globals_[index] = out;
    }

    // An override is a specialisation constant with its default; its id is @id, or the
    // next free one in declaration order.
    Global& override_constant(uint32_t index) {
        const GlobalVariable& g = m_.globals[index];
        const Constant* value = g.initializer != kNone && expr(g.initializer).constant != kNone
                                    ? &m_.constants[expr(g.initializer).constant]
                                    : nullptr;
        if (g.initializer != kNone && !value) {
            // Computed from other overrides: SPIR-V has no float arithmetic between
            // specialization constants, so the entry point computes it into a private variable
            // first. It is not itself specializable.
            Global out;
            out.storage = spv::StorageClassPrivate;
            out.variable = id();
            emit(types_, spv::OpVariable,
                 {pointer_id(out.storage, type_id(g.resolved_type)), out.variable, out.storage});
            derived_overrides_.push_back(index);
            return globals_[index] = out;
        }
        uint32_t spec_id = 0;
        if (g.override_id) {
            spec_id = *g.override_id;
        } else {
            uint32_t next = 0;
            for (const GlobalVariable& other : m_.globals) {
                if (other.override_id) next = std::max(next, *other.override_id + 1);
            }
            for (uint32_t i = 0; i < index; ++i) {
                if (m_.globals[i].kind == GlobalKind::Override && !m_.globals[i].override_id)
                    ++next;
            }
            spec_id = next;
        }
        const Type& t = type(g.resolved_type);
        uint32_t type = type_id(g.resolved_type);
        uint32_t result = id();
        if (t.scalar == ScalarKind::Bool) {
            emit(types_,
                 value && value->bool_value ? spv::OpSpecConstantTrue : spv::OpSpecConstantFalse,
                 {type, result});
        } else {
            uint32_t bits = 0;
            if (value) {
                if (t.scalar == ScalarKind::F32) {
                    float f = static_cast<float>(value->float_value);
                    std::memcpy(&bits, &f, 4);
                } else {
                    bits = static_cast<uint32_t>(value->int_value);
                }
            }
            if (t.scalar == ScalarKind::F16) unsupported("f16");
            emit(types_, spv::OpSpecConstant, {type, result, bits});
        }
        emit(decorations_, spv::OpDecorate, {result, spv::DecorationSpecId, spec_id});
        Global out;
        out.variable = result;
        out.is_constant = true;
        return globals_[index] = out;
    }

    uint32_t null(TypeId t) {
        uint32_t result = id();
        emit(types_, spv::OpConstantNull, {type_id(t), result});
        return result;
    }

    // ---- functions ----------------------------------------------------------------------
    struct LocalValue {
        uint32_t id = 0;
        bool is_pointer = false;
        spv::StorageClass storage = spv::StorageClassFunction;
    };

    void function(uint32_t index) {
        const Function& f = m_.functions[index];
        current_ = index;
        locals_.assign(f.locals.size(), {});
        parameters_.assign(f.parameters.size(), {});
        Words signature = {type_id(f.resolved_return)};
        for (const Parameter& p : f.parameters) {
            const Type& t = type(p.resolved_type);
            if (t.kind == TypeKind::Pointer) {
                if (t.space != AddressSpace::Function && t.space != AddressSpace::Private)
                    unsupported("pointer parameters");
                signature.push_back(pointer_id(storage_class(t.space), type_id(t.element)));
            } else {
                signature.push_back(type_id(p.resolved_type));
            }
        }
        uint32_t fn_type = function_type(signature);
        emit(code_, spv::OpFunction,
             {signature[0], function_ids_[index], spv::FunctionControlMaskNone, fn_type});
        for (size_t i = 0; i < f.parameters.size(); ++i) {
            uint32_t param = id();
            emit(code_, spv::OpFunctionParameter, {signature[i + 1], param});
            const Type& t = type(f.parameters[i].resolved_type);
            parameters_[i] = {
                param, t.kind == TypeKind::Pointer,
                t.kind == TypeKind::Pointer ? storage_class(t.space) : spv::StorageClassFunction};
        }
        emit(code_, spv::OpLabel, {id()});
        entry_block_end_ = code_.size();
        temporaries_.clear();
        // Every `var` becomes a Function variable in the entry block, as SPIR-V requires.
        for (uint32_t i = 0; i < f.locals.size(); ++i) {
            if (f.locals[i].kind != StmtKind::Var) continue;
            uint32_t variable = id();
            emit(code_, spv::OpVariable,
                 {pointer_id(spv::StorageClassFunction, type_id(f.locals[i].type)), variable,
                  spv::StorageClassFunction});
            locals_[i] = {variable, true, spv::StorageClassFunction};
        }
        open_ = true;
        block(f.body);
        if (open_) {
            if (type(f.resolved_return).kind == TypeKind::Void)
                emit(code_, spv::OpReturn, {});
            else
                emit(code_, spv::OpUnreachable, {});
        }
        code_.insert(code_.begin() + static_cast<std::ptrdiff_t>(entry_block_end_),
                     temporaries_.begin(), temporaries_.end());
        emit(code_, spv::OpFunctionEnd, {});
    }

    uint32_t label() {
        uint32_t l = id();
        return l;
    }
    void start(uint32_t l) {
        emit(code_, spv::OpLabel, {l});
        open_ = true;
    }
    void branch(uint32_t target) {
        if (!open_) return;
        emit(code_, spv::OpBranch, {target});
        open_ = false;
    }

    void block(StmtId id_) {
        for (StmtId s : stmt(id_).body) {
            if (!open_) return;  // code after a jump can never run
            statement(s);
        }
    }

    void statement(StmtId sid) {
        const Statement& s = stmt(sid);
        switch (s.kind) {
            case StmtKind::Block:
                block(sid);
                return;
            case StmtKind::Return:
                if (s.expr == kNone)
                    emit(code_, spv::OpReturn, {});
                else
                    emit(code_, spv::OpReturnValue, {value(s.expr)});
                open_ = false;
                return;
            case StmtKind::Discard:
                emit(code_, spv::OpKill, {});
                open_ = false;
                return;
            case StmtKind::Break:
                branch(break_targets_.back());
                return;
            case StmtKind::Continue:
                branch(continue_targets_.back());
                return;
            case StmtKind::ConstAssert:
            case StmtKind::Const:
                return;
            case StmtKind::Let: {
                const Local& local = m_.functions[current_].locals[s.local];
                if (type(local.type).kind == TypeKind::Pointer) {
                    Place p = place(s.expr);
                    locals_[s.local] = {p.pointer, true, p.storage};
                } else {
                    locals_[s.local] = {value(s.expr), false};
                }
                return;
            }
            case StmtKind::Var: {
                // A ray query has no value to start from: rayQueryInitialize gives it one.
                if (type(m_.functions[current_].locals[s.local].type).kind == TypeKind::RayQuery)
                    return;
                uint32_t init = s.expr != kNone ? value(s.expr)
                                                : null(m_.functions[current_].locals[s.local].type);
                emit(code_, spv::OpStore, {locals_[s.local].id, init});
                return;
            }
            case StmtKind::Assign: {
                if (s.expr == kNone) {
                    if (type(expr(s.value).type).kind != TypeKind::Pointer) value(s.value);
                    return;
                }
                Place target = place(s.expr);
                uint32_t v;
                if (s.op == AssignOp::Plain) {
                    v = value(s.value);
                } else {
                    static const BinaryOp kOps[] = {
                        BinaryOp::Add,       BinaryOp::Add,       BinaryOp::Subtract,
                        BinaryOp::Multiply,  BinaryOp::Divide,    BinaryOp::Remainder,
                        BinaryOp::And,       BinaryOp::Or,        BinaryOp::Xor,
                        BinaryOp::ShiftLeft, BinaryOp::ShiftRight};
                    uint32_t old = load(target, expr(s.expr).type);
                    v = binary(kOps[static_cast<int>(s.op)], old, expr(s.expr).type, value(s.value),
                               expr(s.value).type, expr(s.expr).type);
                }
                emit(code_, spv::OpStore, {target.pointer, v});
                return;
            }
            case StmtKind::Increment:
            case StmtKind::Decrement: {
                Place target = place(s.expr);
                TypeId t = expr(s.expr).type;
                uint32_t old = load(target, t);
                uint32_t one =
                    type(t).scalar == ScalarKind::U32 ? constant_u32(1) : constant_i32(1);
                uint32_t result = id();
                emit(code_, s.kind == StmtKind::Increment ? spv::OpIAdd : spv::OpISub,
                     {type_id(t), result, old, one});
                emit(code_, spv::OpStore, {target.pointer, result});
                return;
            }
            case StmtKind::Call:
                value(s.expr);
                return;
            case StmtKind::If: {
                uint32_t condition = value(s.expr);
                uint32_t merge = label(), then_label = label();
                uint32_t else_label = s.else_block != kNone ? label() : merge;
                emit(code_, spv::OpSelectionMerge, {merge, spv::SelectionControlMaskNone});
                emit(code_, spv::OpBranchConditional, {condition, then_label, else_label});
                open_ = false;
                start(then_label);
                block(s.then_block);
                branch(merge);
                if (s.else_block != kNone) {
                    start(else_label);
                    statement(s.else_block);
                    branch(merge);
                }
                start(merge);
                return;
            }
            case StmtKind::Loop:
            case StmtKind::For:
            case StmtKind::While:
                loop(s);
                return;
            case StmtKind::Switch: {
                uint32_t selector = value(s.expr);
                uint32_t merge = label();
                uint32_t default_label = merge;
                Words targets;
                std::vector<uint32_t> labels;
                for (const SwitchClause& c : s.clauses) {
                    uint32_t l = label();
                    labels.push_back(l);
                    for (ExprId sel : c.selectors) {
                        if (sel == kNone) {
                            default_label = l;
                        } else {
                            targets.push_back(
                                static_cast<uint32_t>(m_.constants[expr(sel).constant].int_value));
                            targets.push_back(l);
                        }
                    }
                }
                emit(code_, spv::OpSelectionMerge, {merge, spv::SelectionControlMaskNone});
                Words operands = {selector, default_label};
                operands.insert(operands.end(), targets.begin(), targets.end());
                emit(code_, spv::OpSwitch, operands);
                open_ = false;
                break_targets_.push_back(merge);
                for (size_t i = 0; i < s.clauses.size(); ++i) {
                    start(labels[i]);
                    block(s.clauses[i].body);
                    branch(merge);
                }
                break_targets_.pop_back();
                start(merge);
                return;
            }
            case StmtKind::BreakIf:
                unsupported("break if outside a loop");
        }
    }

    void loop(const Statement& s) {
        if (s.kind == StmtKind::For && s.init != kNone) statement(s.init);
        uint32_t header = label(), body_label = label(), continue_label = label(), merge = label();
        branch(header);
        start(header);
        uint32_t condition = 0;
        if (s.kind != StmtKind::Loop && s.expr != kNone) {
            // The condition is computed in the header, which then branches into the body or out.
            condition = value(s.expr);
        }
        emit(code_, spv::OpLoopMerge, {merge, continue_label, spv::LoopControlMaskNone});
        if (condition)
            emit(code_, spv::OpBranchConditional, {condition, body_label, merge});
        else
            emit(code_, spv::OpBranch, {body_label});
        open_ = false;
        start(body_label);
        break_targets_.push_back(merge);
        continue_targets_.push_back(continue_label);
        if (s.kind == StmtKind::Loop) {
            for (StmtId b : s.body) {
                if (!open_) break;
                statement(b);
            }
        } else {
            block(s.then_block);
        }
        branch(continue_label);
        start(continue_label);
        bool ended = false;
        if (s.kind == StmtKind::For && s.update != kNone) statement(s.update);
        if (s.kind == StmtKind::Loop && s.continuing != kNone) {
            for (StmtId b : stmt(s.continuing).body) {
                if (stmt(b).kind == StmtKind::BreakIf) {
                    uint32_t c = value(stmt(b).expr);
                    emit(code_, spv::OpBranchConditional, {c, merge, header});
                    open_ = false;
                    ended = true;
                } else {
                    statement(b);
                }
            }
        }
        if (!ended) {
            emit(code_, spv::OpBranch, {header});
            open_ = false;
        }
        break_targets_.pop_back();
        continue_targets_.pop_back();
        start(merge);
    }

    // ---- expressions --------------------------------------------------------------------
    uint32_t load(const Place& p, TypeId t) {
        uint32_t result = id();
        emit(code_, spv::OpLoad, {type_id(t), result, p.pointer});
        return result;
    }

    // An index outside the object reads or writes its last element, never memory beyond
    // it: the shader language defines out-of-range access that way, SPIR-V leaves it undefined.
    uint32_t bounded_index(ExprId index, TypeId composite, const Place& base) {
        const Type& c = type(composite);
        uint32_t count = c.kind == TypeKind::Array    ? c.count
                         : c.kind == TypeKind::Matrix ? c.columns
                                                      : c.rows;
        const Expression& x = expr(index);
        if (x.constant != kNone && count > 0)
            return value(index);  // checked against the size already
        uint32_t u32 = scalar_id(ScalarKind::U32);
        uint32_t v = value(index);
        if (type(x.type).scalar != ScalarKind::U32) {
            uint32_t cast = id();
            emit(code_, spv::OpBitcast, {u32, cast, v});
            v = cast;
        }
        uint32_t last = 0;
        if (count > 0) {
            last = constant_u32(count - 1);
        } else {
            if (!base.block) unsupported("runtime-sized array outside a buffer");
            uint32_t length = id();
            emit(code_, spv::OpArrayLength, {u32, length, base.block, base.member});
            last = id();
            emit(code_, spv::OpISub, {u32, last, length, constant_u32(1)});
        }
        uint32_t result = id();
        emit(code_, spv::OpExtInst,
             {u32, result, glsl_, static_cast<uint32_t>(GLSLstd450UMin), v, last});
        return result;
    }

    // A constant of an integer scalar or vector type with every lane set to v.
    uint32_t integer_constant(TypeId t, int64_t v) {
        const Type& ty = type(t);
        bool is_unsigned = concrete(ty.scalar) == ScalarKind::U32;
        uint32_t lane = is_unsigned ? constant_u32(static_cast<uint32_t>(v))
                                    : constant_i32(static_cast<int32_t>(v));
        if (ty.kind != TypeKind::Vector) return lane;
        uint32_t vector = vector_id(ty.scalar, ty.rows);
        auto key = std::make_pair(vector, static_cast<uint64_t>(lane));
        auto found = splat_constants_.find(key);
        if (found != splat_constants_.end()) return found->second;
        Operands operands = {vector, id()};
        for (int i = 0; i < ty.rows; ++i)
            operands.push_back(lane);
        emit(types_, spv::OpConstantComposite, operands);
        splat_constants_[key] = operands[1];
        return operands[1];
    }

    uint32_t compare(spv::Op op, TypeId t, uint32_t a, uint32_t b) {
        const Type& ty = type(t);
        uint32_t result = id();
        uint32_t bool_type = ty.kind == TypeKind::Vector ? vector_id(ScalarKind::Bool, ty.rows)
                                                         : scalar_id(ScalarKind::Bool);
        emit(code_, op, {bool_type, result, a, b});
        return result;
    }

    // Integer division and remainder are defined for every operand: a zero divisor, or the
    // most negative value divided by -1, divide by 1 instead (x / 0 == x, x % 0 == 0).
    uint32_t safe_divisor(TypeId t, uint32_t a, uint32_t b) {
        const Type& ty = type(t);
        uint32_t bad = compare(spv::OpIEqual, t, b, integer_constant(t, 0));
        if (concrete(ty.scalar) == ScalarKind::I32) {
            uint32_t is_min = compare(spv::OpIEqual, t, a, integer_constant(t, INT32_MIN));
            uint32_t is_minus_one = compare(spv::OpIEqual, t, b, integer_constant(t, -1));
            uint32_t bool_type = ty.kind == TypeKind::Vector ? vector_id(ScalarKind::Bool, ty.rows)
                                                             : scalar_id(ScalarKind::Bool);
            uint32_t overflow = id();
            emit(code_, spv::OpLogicalAnd, {bool_type, overflow, is_min, is_minus_one});
            uint32_t either = id();
            emit(code_, spv::OpLogicalOr, {bool_type, either, bad, overflow});
            bad = either;
        }
        uint32_t result = id();
        emit(code_, spv::OpSelect, {type_id(t), result, bad, integer_constant(t, 1), b});
        return result;
    }

    Place access(const Place& base, TypeId element, uint32_t index_id) {
        Place out{id(), base.storage};
        emit(code_, spv::OpAccessChain,
             {pointer_id(base.storage, type_id(element)), out.pointer, base.pointer, index_id});
        return out;
    }

    // The memory an expression designates.
    Place place(ExprId eid) {
        const Expression& e = expr(eid);
        switch (e.kind) {
            case ExprKind::Identifier:
                if (e.refers_to == RefersTo::Local) {
                    const LocalValue& l = locals_[e.target];
                    if (!l.is_pointer) unsupported("address of a value");
                    return {l.id, l.storage};
                }
                if (e.refers_to == RefersTo::Parameter) {
                    const LocalValue& p = parameters_[e.target];
                    if (!p.is_pointer) unsupported("address of a value");
                    return {p.id, p.storage};
                }
                if (e.refers_to == RefersTo::Global) {
                    Global& g = global(e.target);
                    Place p{g.variable, g.storage};
                    if (g.wrapped) {
                        p = access(p, m_.globals[e.target].resolved_type, constant_u32(0));
                        p.block = g.variable;
                    }
                    return p;
                }
                break;
            case ExprKind::Unary:
                if (e.unary == UnaryOp::Deref || e.unary == UnaryOp::AddressOf)
                    return place(e.left);
                break;
            case ExprKind::Member: {
                Place base = place(e.left);
                TypeId bt = expr(e.left).type;
                if (type(bt).kind == TypeKind::Pointer) bt = type(bt).element;
                if (type(bt).kind == TypeKind::Struct) {
                    Place member = access(base, e.type, constant_u32(e.target));
                    member.block = base.pointer;
                    member.member = e.target;
                    return member;
                }
                if (e.name.size() != 1) unsupported("swizzle of memory");
                return access(base, e.type, constant_u32(lane(e.name[0])));
            }
            case ExprKind::Index: {
                Place base = place(e.left);
                TypeId bt = expr(e.left).type;
                if (type(bt).kind == TypeKind::Pointer) bt = type(bt).element;
                return access(base, e.type, bounded_index(e.right, bt, base));
            }
            default:
                break;
        }
        unsupported("this kind of memory reference");
    }

    static uint32_t lane(char c) {
        switch (c) {
            case 'x':
            case 'r':
                return 0;
            case 'y':
            case 'g':
                return 1;
            case 'z':
            case 'b':
                return 2;
            default:
                return 3;
        }
    }

    bool is_float(TypeId t) const {
        ScalarKind k = type(t).scalar;
        return k == ScalarKind::F32 || k == ScalarKind::AbstractFloat;
    }
    bool is_signed(TypeId t) const {
        ScalarKind k = type(t).scalar;
        return k == ScalarKind::I32 || k == ScalarKind::AbstractInt;
    }

    uint32_t value(ExprId eid) {
        const Expression& e = expr(eid);
        if (e.constant != kNone && type(e.type).kind != TypeKind::Pointer)
            return constant(e.type, m_.constants[e.constant]);
        if (e.is_reference) return load(place(eid), e.type);
        switch (e.kind) {
            case ExprKind::Identifier:
                if (e.refers_to == RefersTo::Local) {
                    const LocalValue& l = locals_[e.target];
                    if (l.is_pointer && type(e.type).kind != TypeKind::Pointer)
                        return load({l.id, l.storage}, e.type);
                    return l.id;
                }
                if (e.refers_to == RefersTo::Parameter) return parameters_[e.target].id;
                if (e.refers_to == RefersTo::Global) {
                    // Textures and samplers are loaded from their handles.
                    Global& g = global(e.target);
                    if (g.is_constant) return g.variable;
                    uint32_t result = id();
                    emit(code_, spv::OpLoad, {type_id(e.type), result, g.variable});
                    return result;
                }
                break;
            case ExprKind::Unary: {
                if (e.unary == UnaryOp::AddressOf || e.unary == UnaryOp::Deref)
                    return place(eid).pointer;
                uint32_t operand = value(e.left);
                uint32_t result = id();
                spv::Op op = e.unary == UnaryOp::Not          ? spv::OpLogicalNot
                             : e.unary == UnaryOp::Complement ? spv::OpNot
                             : is_float(e.type)               ? spv::OpFNegate
                                                              : spv::OpSNegate;
                emit(code_, op, {type_id(e.type), result, operand});
                return result;
            }
            case ExprKind::Binary: {
                if ((e.binary == BinaryOp::LogicalAnd || e.binary == BinaryOp::LogicalOr) &&
                    has_call(e.right)) {
                    unsupported("short-circuit evaluation of a call");
                }
                uint32_t a = value(e.left), b = value(e.right);
                return binary(e.binary, a, expr(e.left).type, b, expr(e.right).type, e.type);
            }
            case ExprKind::Member: {
                uint32_t base = value(e.left);
                TypeId bt = expr(e.left).type;
                uint32_t result = id();
                if (type(bt).kind == TypeKind::Struct) {
                    emit(code_, spv::OpCompositeExtract, {type_id(e.type), result, base, e.target});
                } else if (e.name.size() == 1) {
                    emit(code_, spv::OpCompositeExtract,
                         {type_id(e.type), result, base, lane(e.name[0])});
                } else {
                    Operands operands = {type_id(e.type), result, base, base};
                    for (char c : e.name)
                        operands.push_back(lane(c));
                    emit(code_, spv::OpVectorShuffle, operands);
                }
                return result;
            }
            case ExprKind::Index: {
                TypeId bt = expr(e.left).type;
                if (type(bt).kind != TypeKind::Vector) {
                    const Expression& index = expr(e.right);
                    if (index.constant == kNone) {
                        // SPIR-V indexes composites at run time only through memory: copy to a
                        // temporary.
                        uint32_t temporary = id();
                        emit(temporaries_, spv::OpVariable,
                             {pointer_id(spv::StorageClassFunction, type_id(bt)), temporary,
                              spv::StorageClassFunction});
                        emit(code_, spv::OpStore, {temporary, value(e.left)});
                        return load(access({temporary, spv::StorageClassFunction}, e.type,
                                           bounded_index(e.right, bt, {})),
                                    e.type);
                    }
                    uint32_t result = id();
                    emit(code_, spv::OpCompositeExtract,
                         {type_id(e.type), result, value(e.left),
                          static_cast<uint32_t>(m_.constants[index.constant].int_value)});
                    return result;
                }
                uint32_t result = id();
                uint32_t vector = value(e.left);
                uint32_t index = bounded_index(e.right, bt, {});
                emit(code_, spv::OpVectorExtractDynamic, {type_id(e.type), result, vector, index});
                return result;
            }
            case ExprKind::Call:
                return call(eid);
            default:
                break;
        }
        unsupported("this expression");
    }

    bool has_call(ExprId eid) const {
        if (eid == kNone) return false;
        const Expression& e = expr(eid);
        if (e.kind == ExprKind::Call && e.refers_to == RefersTo::Function) return true;
        for (ExprId a : e.arguments) {
            if (has_call(a)) return true;
        }
        return (e.kind != ExprKind::Call && has_call(e.left)) || has_call(e.right);
    }

    uint32_t binary(BinaryOp op, uint32_t a, TypeId at, uint32_t b, TypeId bt, TypeId result_type) {
        const Type& A = type(at);
        const Type& B = type(bt);
        uint32_t result = id();
        uint32_t rt = type_id(result_type);
        bool fl = is_float(at), sg = is_signed(at), bl = A.scalar == ScalarKind::Bool;
        if (op == BinaryOp::Multiply &&
            (A.kind == TypeKind::Matrix || B.kind == TypeKind::Matrix)) {
            spv::Op m = A.kind == TypeKind::Matrix && B.kind == TypeKind::Matrix
                            ? spv::OpMatrixTimesMatrix
                        : A.kind == TypeKind::Matrix && B.kind == TypeKind::Vector
                            ? spv::OpMatrixTimesVector
                        : A.kind == TypeKind::Vector ? spv::OpVectorTimesMatrix
                                                     : spv::OpMatrixTimesScalar;
            if (A.kind == TypeKind::Scalar) std::swap(a, b);
            emit(code_, m, {rt, result, a, b});
            return result;
        }
        if (A.kind == TypeKind::Matrix || B.kind == TypeKind::Matrix)
            unsupported("matrix addition");
        if (op == BinaryOp::Multiply && fl &&
            (A.kind == TypeKind::Scalar) != (B.kind == TypeKind::Scalar)) {
            if (A.kind == TypeKind::Scalar) std::swap(a, b);
            emit(code_, spv::OpVectorTimesScalar, {rt, result, a, b});
            return result;
        }
        // Other mixed scalar and vector operands: widen the scalar.
        bool shift = op == BinaryOp::ShiftLeft || op == BinaryOp::ShiftRight;
        if (!shift && A.kind == TypeKind::Scalar && B.kind == TypeKind::Vector) a = splat(a, bt);
        if (!shift && B.kind == TypeKind::Scalar && A.kind == TypeKind::Vector) b = splat(b, at);
        bool integer = !fl && !bl;
        if (integer && (op == BinaryOp::Divide || op == BinaryOp::Remainder))
            b = safe_divisor(result_type, a, b);
        // Shift amounts count modulo the bit width.
        if (integer && shift && concrete(B.scalar) == ScalarKind::U32) {
            uint32_t masked = id();
            emit(code_, spv::OpBitwiseAnd, {type_id(bt), masked, b, integer_constant(bt, 31)});
            b = masked;
        }
        spv::Op o = spv::OpNop;
        switch (op) {
            case BinaryOp::Add:
                o = fl ? spv::OpFAdd : spv::OpIAdd;
                break;
            case BinaryOp::Subtract:
                o = fl ? spv::OpFSub : spv::OpISub;
                break;
            case BinaryOp::Multiply:
                o = fl ? spv::OpFMul : spv::OpIMul;
                break;
            case BinaryOp::Divide:
                o = fl ? spv::OpFDiv : sg ? spv::OpSDiv : spv::OpUDiv;
                break;
            case BinaryOp::Remainder:
                o = fl ? spv::OpFRem : sg ? spv::OpSRem : spv::OpUMod;
                break;
            case BinaryOp::And:
                o = bl ? spv::OpLogicalAnd : spv::OpBitwiseAnd;
                break;
            case BinaryOp::Or:
                o = bl ? spv::OpLogicalOr : spv::OpBitwiseOr;
                break;
            case BinaryOp::Xor:
                o = bl ? spv::OpLogicalNotEqual : spv::OpBitwiseXor;
                break;
            case BinaryOp::ShiftLeft:
                o = spv::OpShiftLeftLogical;
                break;
            case BinaryOp::ShiftRight:
                o = sg ? spv::OpShiftRightArithmetic : spv::OpShiftRightLogical;
                break;
            case BinaryOp::LogicalAnd:
                o = spv::OpLogicalAnd;
                break;
            case BinaryOp::LogicalOr:
                o = spv::OpLogicalOr;
                break;
            case BinaryOp::Equal:
                o = bl ? spv::OpLogicalEqual : fl ? spv::OpFOrdEqual : spv::OpIEqual;
                break;
            case BinaryOp::NotEqual:
                o = bl ? spv::OpLogicalNotEqual : fl ? spv::OpFUnordNotEqual : spv::OpINotEqual;
                break;
            case BinaryOp::Less:
                o = fl ? spv::OpFOrdLessThan : sg ? spv::OpSLessThan : spv::OpULessThan;
                break;
            case BinaryOp::LessEqual:
                o = fl   ? spv::OpFOrdLessThanEqual
                    : sg ? spv::OpSLessThanEqual
                         : spv::OpULessThanEqual;
                break;
            case BinaryOp::Greater:
                o = fl ? spv::OpFOrdGreaterThan : sg ? spv::OpSGreaterThan : spv::OpUGreaterThan;
                break;
            case BinaryOp::GreaterEqual:
                o = fl   ? spv::OpFOrdGreaterThanEqual
                    : sg ? spv::OpSGreaterThanEqual
                         : spv::OpUGreaterThanEqual;
                break;
        }
        emit(code_, o, {rt, result, a, b});
        return result;
    }

    uint32_t ext(GLSLstd450 inst, TypeId result_type, const Operands& args) {
        uint32_t result = id();
        uint32_t type = type_id(result_type);
        code_.push_back(static_cast<uint32_t>((args.size() + 5) << 16 | spv::OpExtInst));
        code_.insert(code_.end(), {type, result, glsl_, static_cast<uint32_t>(inst)});
        code_.insert(code_.end(), args.begin(), args.end());
        return result;
    }

    uint32_t convert(uint32_t v, TypeId from, TypeId to) {
        if (from == to) return v;
        const Type& F = type(from);
        const Type& T = type(to);
        if (F.scalar == T.scalar) return v;
        uint32_t result = id();
        uint32_t rt = type_id(to);
        bool ff = is_float(from), tf = is_float(to);
        if (F.scalar == ScalarKind::Bool || T.scalar == ScalarKind::Bool)
            unsupported("bool conversions");
        spv::Op op = ff && !tf   ? (is_signed(to) ? spv::OpConvertFToS : spv::OpConvertFToU)
                     : !ff && tf ? (is_signed(from) ? spv::OpConvertSToF : spv::OpConvertUToF)
                                 : spv::OpBitcast;
        emit(code_, op, {rt, result, v});
        return result;
    }

    uint32_t call(ExprId eid) {
        const Expression& e = expr(eid);
        if (e.refers_to == RefersTo::Function) {
            const Function& f = m_.functions[e.target];
            Operands operands = {type_id(f.resolved_return), id(), function_ids_[e.target]};
            for (size_t i = 0; i < e.arguments.size(); ++i) {
                bool pointer = type(f.parameters[i].resolved_type).kind == TypeKind::Pointer;
                operands.push_back(pointer ? place(e.arguments[i]).pointer : value(e.arguments[i]));
            }
            emit(code_, spv::OpFunctionCall, operands);
            return operands[1];
        }
        if (e.refers_to == RefersTo::Type) return construct(e);
        return builtin(e);
    }

    uint32_t construct(const Expression& e) {
        const Type& t = type(e.type);
        if (e.arguments.empty()) return null(e.type);
        if (t.kind == TypeKind::Scalar) {
            const Expression& a = expr(e.arguments[0]);
            return convert(value(e.arguments[0]), a.type, e.type);
        }
        Words parts;
        if (t.kind == TypeKind::Vector && e.arguments.size() == 1) {
            const Expression& a = expr(e.arguments[0]);
            uint32_t v = value(e.arguments[0]);
            if (type(a.type).kind == TypeKind::Vector) return convert(v, a.type, e.type);
            return splat(v, e.type);
        }
        if (t.kind == TypeKind::Matrix &&
            e.arguments.size() == static_cast<size_t>(t.columns * t.rows) && t.rows > 1 &&
            type(expr(e.arguments[0]).type).kind == TypeKind::Scalar) {
            // Columns first, from the scalars in column order.
            TypeId column = kNone;
            for (TypeId i = 0; i < m_.types.size(); ++i) {
                if (m_.types[i].kind == TypeKind::Vector && m_.types[i].scalar == t.scalar &&
                    m_.types[i].rows == t.rows)
                    column = i;
            }
            if (column == kNone) unsupported("matrix column type");
            for (int c = 0; c < t.columns; ++c) {
                Operands operands = {type_id(column), id()};
                for (int r = 0; r < t.rows; ++r)
                    operands.push_back(value(e.arguments[c * t.rows + r]));
                emit(code_, spv::OpCompositeConstruct, operands);
                parts.push_back(operands[1]);
            }
        } else {
            if (t.kind == TypeKind::Matrix && e.arguments.size() == 1)
                unsupported("matrix conversion");
            for (ExprId a : e.arguments)
                parts.push_back(value(a));
        }
        Words operands = {type_id(e.type), id()};
        operands.insert(operands.end(), parts.begin(), parts.end());
        emit(code_, spv::OpCompositeConstruct, operands);
        return operands[1];
    }

    // ---- integer dot products and the 4 x 8-bit packing built-ins -----------------------
    uint32_t op(spv::Op o, uint32_t result_type, const Operands& operands) {
        uint32_t result = id();
        Operands w = {result_type, result};
        for (uint32_t x : operands)
            w.push_back(x);
        emit(code_, o, w);
        return result;
    }

    uint32_t four_lanes(ScalarKind k, std::array<int32_t, 4> lanes) {
        Operands operands = {vector_id(k, 4), 0};
        for (int32_t x : lanes)
            operands.push_back(k == ScalarKind::I32 ? constant_i32(x)
                                                    : constant_u32(static_cast<uint32_t>(x)));
        operands[1] = id();
        emit(types_, spv::OpConstantComposite, operands);
        return operands[1];
    }

    uint32_t lane_sum(uint32_t vector, ScalarKind k, int n) {
        uint32_t s = scalar_id(k);
        uint32_t sum = op(spv::OpCompositeExtract, s, {vector, 0});
        for (int i = 1; i < n; ++i)
            sum = op(spv::OpIAdd, s,
                     {sum, op(spv::OpCompositeExtract, s, {vector, static_cast<uint32_t>(i)})});
        return sum;
    }

    // Byte i of the packed word is lane i; signed lanes are sign-extended.
    uint32_t unpack_4x8(uint32_t word, bool is_signed) {
        uint32_t u4 = vector_id(ScalarKind::U32, 4);
        uint32_t spread = op(spv::OpCompositeConstruct, u4, {word, word, word, word});
        if (!is_signed) {
            uint32_t shifted = op(spv::OpShiftRightLogical, u4,
                                  {spread, four_lanes(ScalarKind::U32, {0, 8, 16, 24})});
            return op(spv::OpBitwiseAnd, u4,
                      {shifted, four_lanes(ScalarKind::U32, {255, 255, 255, 255})});
        }
        uint32_t i4 = vector_id(ScalarKind::I32, 4);
        uint32_t top =
            op(spv::OpShiftLeftLogical, u4, {spread, four_lanes(ScalarKind::U32, {24, 16, 8, 0})});
        uint32_t as_int = op(spv::OpBitcast, i4, {top});
        return op(spv::OpShiftRightArithmetic, i4,
                  {as_int, four_lanes(ScalarKind::U32, {24, 24, 24, 24})});
    }

    uint32_t packed_4x8(const std::string& n, const std::vector<ExprId>& a) {
        bool is_signed = n.find('I') != std::string::npos;
        ScalarKind k = is_signed ? ScalarKind::I32 : ScalarKind::U32;
        if (n.rfind("dot", 0) == 0) {
            uint32_t x = unpack_4x8(value(a[0]), is_signed), y = unpack_4x8(value(a[1]), is_signed);
            return lane_sum(op(spv::OpIMul, vector_id(k, 4), {x, y}), k, 4);
        }
        if (n.rfind("unpack", 0) == 0) return unpack_4x8(value(a[0]), is_signed);
        uint32_t lanes = value(a[0]);
        uint32_t u4 = vector_id(ScalarKind::U32, 4);
        if (n.find("Clamp") != std::string::npos) {
            Words clamp = {vector_id(k, 4), id(), glsl_};
            if (is_signed) {
                clamp.insert(clamp.end(), {static_cast<uint32_t>(GLSLstd450SClamp), lanes,
                                           four_lanes(k, {-128, -128, -128, -128}),
                                           four_lanes(k, {127, 127, 127, 127})});
            } else {
                clamp.insert(clamp.end(), {static_cast<uint32_t>(GLSLstd450UMin), lanes,
                                           four_lanes(k, {255, 255, 255, 255})});
            }
            emit(code_, spv::OpExtInst, clamp);
            lanes = clamp[1];
        }
        if (is_signed) lanes = op(spv::OpBitcast, u4, {lanes});
        uint32_t masked =
            op(spv::OpBitwiseAnd, u4, {lanes, four_lanes(ScalarKind::U32, {255, 255, 255, 255})});
        uint32_t placed =
            op(spv::OpShiftLeftLogical, u4, {masked, four_lanes(ScalarKind::U32, {0, 8, 16, 24})});
        uint32_t u = scalar_id(ScalarKind::U32);
        uint32_t word = op(spv::OpCompositeExtract, u, {placed, 0});
        for (uint32_t i = 1; i < 4; ++i)
            word = op(spv::OpBitwiseOr, u, {word, op(spv::OpCompositeExtract, u, {placed, i})});
        return word;
    }

    uint32_t builtin(const Expression& e) {
        const std::string& n = expr(e.left).name;
        const std::vector<ExprId>& a = e.arguments;
        TypeId rt = e.type;
        auto args = [&]() {
            Operands out;
            for (ExprId x : a)
                out.push_back(value(x));
            return out;
        };
        TypeId t0 = a.empty() ? kNone : expr(a[0]).type;
        static const std::unordered_map<std::string, GLSLstd450> kFloat = {
            {"acos", GLSLstd450Acos},         {"acosh", GLSLstd450Acosh},
            {"asin", GLSLstd450Asin},         {"asinh", GLSLstd450Asinh},
            {"atan", GLSLstd450Atan},         {"atanh", GLSLstd450Atanh},
            {"atan2", GLSLstd450Atan2},       {"ceil", GLSLstd450Ceil},
            {"cos", GLSLstd450Cos},           {"cosh", GLSLstd450Cosh},
            {"cross", GLSLstd450Cross},       {"degrees", GLSLstd450Degrees},
            {"distance", GLSLstd450Distance}, {"exp", GLSLstd450Exp},
            {"exp2", GLSLstd450Exp2},         {"faceForward", GLSLstd450FaceForward},
            {"floor", GLSLstd450Floor},       {"fma", GLSLstd450Fma},
            {"fract", GLSLstd450Fract},       {"inverseSqrt", GLSLstd450InverseSqrt},
            {"length", GLSLstd450Length},     {"log", GLSLstd450Log},
            {"log2", GLSLstd450Log2},         {"normalize", GLSLstd450Normalize},
            {"pow", GLSLstd450Pow},           {"radians", GLSLstd450Radians},
            {"reflect", GLSLstd450Reflect},   {"refract", GLSLstd450Refract},
            {"round", GLSLstd450RoundEven},   {"sin", GLSLstd450Sin},
            {"sinh", GLSLstd450Sinh},         {"smoothstep", GLSLstd450SmoothStep},
            {"sqrt", GLSLstd450Sqrt},         {"step", GLSLstd450Step},
            {"tan", GLSLstd450Tan},           {"tanh", GLSLstd450Tanh},
            {"trunc", GLSLstd450Trunc},       {"determinant", GLSLstd450Determinant}};
        if (auto f = kFloat.find(n); f != kFloat.end()) return ext(f->second, rt, args());
        if (n == "modf"sv) return ext(GLSLstd450ModfStruct, rt, args());
        if (n == "frexp"sv) return ext(GLSLstd450FrexpStruct, rt, args());
        if (n == "abs"sv || n == "min"sv || n == "max"sv || n == "clamp"sv || n == "sign"sv) {
            bool fl = is_float(t0), sg = is_signed(t0);
            if (n == "abs"sv && !fl && !sg) return value(a[0]);
            GLSLstd450 inst = n == "abs"sv    ? (fl ? GLSLstd450FAbs : GLSLstd450SAbs)
                              : n == "sign"sv ? (fl ? GLSLstd450FSign : GLSLstd450SSign)
                              : n == "min"sv  ? (fl   ? GLSLstd450FMin
                                               : sg ? GLSLstd450SMin
                                                    : GLSLstd450UMin)
                              : n == "max"sv  ? (fl   ? GLSLstd450FMax
                                               : sg ? GLSLstd450SMax
                                                    : GLSLstd450UMax)
                                            : (fl   ? GLSLstd450FClamp
                                               : sg ? GLSLstd450SClamp
                                                    : GLSLstd450UClamp);
            return ext(inst, rt, args());
        }
        if (n == "saturate"sv) {
            uint32_t zero = constant_f32(0), one = constant_f32(1);
            if (type(rt).kind == TypeKind::Vector) {
                zero = splat(zero, rt);
                one = splat(one, rt);
            }
            return ext(GLSLstd450FClamp, rt, {value(a[0]), zero, one});
        }
        if (n == "mix"sv) {
            Operands v = args();
            if (type(expr(a[2]).type).kind == TypeKind::Scalar && type(rt).kind == TypeKind::Vector)
                v[2] = splat(v[2], rt);
            return ext(GLSLstd450FMix, rt, v);
        }
        uint32_t result = id();
        if (n == "dot"sv) {
            if (!is_float(t0)) {
                uint32_t product = op(spv::OpIMul, type_id(t0), {value(a[0]), value(a[1])});
                return lane_sum(product, type(t0).scalar, type(t0).rows);
            }
            emit(code_, spv::OpDot, {type_id(rt), result, value(a[0]), value(a[1])});
            return result;
        }
        if (n.find("4xI8") != std::string::npos || n.find("4xU8") != std::string::npos ||
            n.find("8Packed") != std::string::npos) {
            return packed_4x8(n, a);
        }
        if (n == "transpose"sv || n == "all"sv || n == "any"sv || n == "dpdx"sv || n == "dpdy"sv ||
            n == "fwidth"sv) {
            if ((n == "all"sv || n == "any"sv) && type(t0).kind == TypeKind::Scalar) return value(a[0]);
            spv::Op op = n == "transpose"sv ? spv::OpTranspose
                         : n == "all"sv     ? spv::OpAll
                         : n == "any"sv     ? spv::OpAny
                         : n == "dpdx"sv    ? spv::OpDPdx
                         : n == "dpdy"sv    ? spv::OpDPdy
                                          : spv::OpFwidth;
            emit(code_, op, {type_id(rt), result, value(a[0])});
            return result;
        }
        if (n == "select"sv) {
            uint32_t f = value(a[0]), t = value(a[1]), c = value(a[2]);
            if (type(expr(a[2]).type).kind == TypeKind::Scalar &&
                type(rt).kind == TypeKind::Vector) {
                Operands operands = {vector_id(ScalarKind::Bool, type(rt).rows), id()};
                for (int i = 0; i < type(rt).rows; ++i)
                    operands.push_back(c);
                emit(code_, spv::OpCompositeConstruct, operands);
                c = operands[1];
            }
            emit(code_, spv::OpSelect, {type_id(rt), result, c, t, f});
            return result;
        }
        if (n == "ldexp"sv) return ext(GLSLstd450Ldexp, rt, args());
        static const std::unordered_map<std::string, GLSLstd450> kPacking = {
            {"pack4x8snorm", GLSLstd450PackSnorm4x8},
            {"pack4x8unorm", GLSLstd450PackUnorm4x8},
            {"pack2x16snorm", GLSLstd450PackSnorm2x16},
            {"pack2x16unorm", GLSLstd450PackUnorm2x16},
            {"pack2x16float", GLSLstd450PackHalf2x16},
            {"unpack4x8snorm", GLSLstd450UnpackSnorm4x8},
            {"unpack4x8unorm", GLSLstd450UnpackUnorm4x8},
            {"unpack2x16snorm", GLSLstd450UnpackSnorm2x16},
            {"unpack2x16unorm", GLSLstd450UnpackUnorm2x16},
            {"unpack2x16float", GLSLstd450UnpackHalf2x16}};
        if (auto p = kPacking.find(n); p != kPacking.end()) return ext(p->second, rt, args());
        if (n == "firstLeadingBit"sv)
            return ext(is_signed(t0) ? GLSLstd450FindSMsb : GLSLstd450FindUMsb, rt, args());
        if (n == "firstTrailingBit"sv) return ext(GLSLstd450FindILsb, rt, args());
        if (n == "countOneBits"sv || n == "reverseBits"sv) {
            emit(code_, n == "countOneBits"sv ? spv::OpBitCount : spv::OpBitReverse,
                 {type_id(rt), result, value(a[0])});
            return result;
        }
        if (n == "extractBits"sv || n == "insertBits"sv) {
            Operands operands = {type_id(rt), result};
            for (ExprId x : a)
                operands.push_back(value(x));
            spv::Op op = n == "insertBits"sv ? spv::OpBitFieldInsert
                         : is_signed(t0)   ? spv::OpBitFieldSExtract
                                           : spv::OpBitFieldUExtract;
            emit(code_, op, operands);
            return result;
        }
        if (n == "bitcast"sv || n == "quantizeToF16"sv) {
            uint32_t v = value(a[0]);
            if (n == "bitcast"sv && expr(a[0]).type == rt) return v;
            emit(code_, n == "bitcast"sv ? spv::OpBitcast : spv::OpQuantizeToF16,
                 {type_id(rt), result, v});
            return result;
        }
        if (n.rfind("atomic", 0) == 0) return atomic(e, n);
        if (n.rfind("rayQuery", 0) == 0) return ray_query(e, n);
        if (n == "workgroupBarrier"sv || n == "storageBarrier"sv) {
            uint32_t semantics = spv::MemorySemanticsAcquireReleaseMask |
                                 (n == "workgroupBarrier"sv ? spv::MemorySemanticsWorkgroupMemoryMask
                                                          : spv::MemorySemanticsUniformMemoryMask);
            emit(code_, spv::OpControlBarrier,
                 {constant_u32(spv::ScopeWorkgroup), constant_u32(spv::ScopeWorkgroup),
                  constant_u32(semantics)});
            return 0;
        }
        if (n == "arrayLength"sv) {
            // The runtime-sized array is the last member of a struct, or the whole buffer's
            // contents (then the last member of the block wrapping it).
            const Expression& target = expr(a[0]);
            const Expression& array_ref =
                target.kind == ExprKind::Unary ? expr(target.left) : target;
            Place container;
            uint32_t member;
            if (array_ref.kind == ExprKind::Member) {
                container = place(array_ref.left);
                member = array_ref.target;
            } else if (array_ref.kind == ExprKind::Identifier &&
                       array_ref.refers_to == RefersTo::Global) {
                Global& g = global(array_ref.target);
                container = {g.variable, g.storage};
                member = 0;
            } else {
                unsupported("arrayLength of this expression");
            }
            emit(code_, spv::OpArrayLength, {type_id(rt), result, container.pointer, member});
            return result;
        }
        if (n == "textureSample"sv || n == "textureSampleLevel"sv || n == "textureSampleBias"sv ||
            n == "textureSampleCompare"sv || n == "textureSampleCompareLevel"sv) {
            return sample(e, n);
        }
        if (n == "textureStore"sv || ((n == "textureLoad"sv || n == "textureDimensions"sv) &&
                                    type(expr(a[0]).type).texture == TextureKind::Storage)) {
            return storage_texture(e, n);
        }
        if (n == "textureLoad"sv || n == "textureDimensions"sv) return texture_query(e, n);
        unsupported("built-in function " + n);
    }

    uint32_t storage_texture(const Expression& e, const std::string& n) {
        const std::vector<ExprId>& a = e.arguments;
        const Type& t = type(expr(a[0]).type);
        bool arrayed = t.dim == TextureDim::D2Array;
        uint32_t image = value(a[0]);
        if (n == "textureDimensions"sv) {
            if (arrayed || t.dim == TextureDim::D1) unsupported("this storage texture query");
            capability(spv::CapabilityImageQuery);
            uint32_t result = id();
            emit(code_, spv::OpImageQuerySize, {type_id(e.type), result, image});
            return result;
        }
        uint32_t coords = value(a[1]);
        size_t next = 2;
        if (arrayed) {
            // The layer joins the coordinates as a third component of the same integer type.
            const Type& ct = type(expr(a[1]).type);
            uint32_t layer =
                convert(value(a[2]), expr(a[2]).type,
                        expr(a[1]).type == kNone ? kNone : scalar_type_of(expr(a[1]).type));
            uint32_t extended = id();
            emit(code_, spv::OpCompositeConstruct,
                 {vector_id(ct.scalar, 3), extended, coords, layer});
            coords = extended;
            next = 3;
        }
        if (n == "textureStore"sv) {
            emit(code_, spv::OpImageWrite, {image, coords, value(a[next])});
            return 0;
        }
        uint32_t result = id();
        emit(code_, spv::OpImageRead, {type_id(e.type), result, image, coords});
        return result;
    }

    TypeId scalar_type_of(TypeId vector_type) const {
        const Type& v = type(vector_type);
        for (TypeId i = 0; i < m_.types.size(); ++i) {
            if (m_.types[i].kind == TypeKind::Scalar && m_.types[i].scalar == v.scalar) return i;
        }
        throw SpirvUnsupported{"a scalar type"};
    }

    uint32_t atomic(const Expression& e, const std::string& n) {
        const std::vector<ExprId>& a = e.arguments;
        Place target = place(a[0]);
        TypeId pointer_type = expr(a[0]).type;
        TypeId value_type = e.type;
        bool is_signed_value = type(type(pointer_type).element).scalar == ScalarKind::I32;
        uint32_t value_id = scalar_id(is_signed_value ? ScalarKind::I32 : ScalarKind::U32);
        uint32_t scope = constant_u32(
            target.storage == spv::StorageClassWorkgroup ? spv::ScopeWorkgroup : spv::ScopeDevice);
        uint32_t semantics = constant_u32(spv::MemorySemanticsMaskNone);
        if (n == "atomicStore"sv) {
            emit(code_, spv::OpAtomicStore, {target.pointer, scope, semantics, value(a[1])});
            return 0;
        }
        uint32_t result = id();
        if (n == "atomicLoad"sv) {
            emit(code_, spv::OpAtomicLoad, {value_id, result, target.pointer, scope, semantics});
            return result;
        }
        static const std::map<std::string, std::pair<spv::Op, spv::Op>> kOps = {
            {"atomicAdd", {spv::OpAtomicIAdd, spv::OpAtomicIAdd}},
            {"atomicSub", {spv::OpAtomicISub, spv::OpAtomicISub}},
            {"atomicMax", {spv::OpAtomicSMax, spv::OpAtomicUMax}},
            {"atomicMin", {spv::OpAtomicSMin, spv::OpAtomicUMin}},
            {"atomicAnd", {spv::OpAtomicAnd, spv::OpAtomicAnd}},
            {"atomicOr", {spv::OpAtomicOr, spv::OpAtomicOr}},
            {"atomicXor", {spv::OpAtomicXor, spv::OpAtomicXor}},
            {"atomicExchange", {spv::OpAtomicExchange, spv::OpAtomicExchange}}};
        if (n == "atomicCompareExchangeWeak"sv) {
            uint32_t comparator = value(a[1]);
            uint32_t replacement = value(a[2]);
            emit(code_, spv::OpAtomicCompareExchange,
                 {value_id, result, target.pointer, scope, semantics, semantics, replacement,
                  comparator});
            uint32_t exchanged = id();
            emit(code_, spv::OpIEqual,
                 {scalar_id(ScalarKind::Bool), exchanged, result, comparator});
            uint32_t pair = id();
            emit(code_, spv::OpCompositeConstruct, {type_id(value_type), pair, result, exchanged});
            return pair;
        }
        auto op = kOps.find(n);
        if (op == kOps.end()) unsupported("built-in function " + n);
        (void)value_type;
        emit(code_, is_signed_value ? op->second.first : op->second.second,
             {value_id, result, target.pointer, scope, semantics, value(a[1])});
        return result;
    }

    uint32_t sample(const Expression& e, const std::string& n) {
        const std::vector<ExprId>& a = e.arguments;
        const Type& t = type(expr(a[0]).type);
        if (t.texture != TextureKind::Sampled && t.texture != TextureKind::Depth)
            unsupported("sampling this texture");
        if (t.dim == TextureDim::D1) unsupported("1d sampling");
        bool arrayed = t.dim == TextureDim::D2Array || t.dim == TextureDim::CubeArray;
        bool compare = n == "textureSampleCompare"sv || n == "textureSampleCompareLevel"sv;
        uint32_t image = value(a[0]);
        uint32_t sampler = value(a[1]);
        uint32_t image_type_id = type_id(expr(a[0]).type);
        uint32_t& sampled_type = sampled_image_types_[image_type_id];
        if (!sampled_type) {
            sampled_type = id();
            emit(types_, spv::OpTypeSampledImage, {sampled_type, image_type_id});
        }
        uint32_t combined = id();
        emit(code_, spv::OpSampledImage, {sampled_type, combined, image, sampler});
        uint32_t coords = value(a[2]);
        size_t next = 3;
        if (arrayed) {
            const Type& ct = type(expr(a[2]).type);
            TypeId index_type = expr(a[3]).type;
            uint32_t layer = id();
            emit(code_, is_signed(index_type) ? spv::OpConvertSToF : spv::OpConvertUToF,
                 {scalar_id(ScalarKind::F32), layer, value(a[3])});
            uint32_t extended = id();
            emit(code_, spv::OpCompositeConstruct,
                 {vector_id(ScalarKind::F32, ct.rows + 1), extended, coords, layer});
            coords = extended;
            next = 4;
        }
        uint32_t f32 = scalar_id(ScalarKind::F32);
        uint32_t vec4 = vector_id(ScalarKind::F32, 4);
        uint32_t result = id();
        if (compare) {
            uint32_t reference = value(a[next++]);
            if (next < a.size()) unsupported("sample offsets");
            if (n == "textureSampleCompare"sv) {
                emit(code_, spv::OpImageSampleDrefImplicitLod,
                     {f32, result, combined, coords, reference});
            } else {
                emit(code_, spv::OpImageSampleDrefExplicitLod,
                     {f32, result, combined, coords, reference, spv::ImageOperandsLodMask,
                      constant_f32(0)});
            }
            return result;
        }
        if (n == "textureSample"sv) {
            if (next < a.size()) unsupported("sample offsets");
            emit(code_, spv::OpImageSampleImplicitLod, {vec4, result, combined, coords});
        } else if (n == "textureSampleBias"sv) {
            uint32_t bias = value(a[next++]);
            if (next < a.size()) unsupported("sample offsets");
            emit(code_, spv::OpImageSampleImplicitLod,
                 {vec4, result, combined, coords, spv::ImageOperandsBiasMask, bias});
        } else {
            uint32_t level = value(a[next]);
            if (t.texture == TextureKind::Depth)
                level = convert(level, expr(a[next]).type, static_cast<TypeId>(f32_type()));
            ++next;
            if (next < a.size()) unsupported("sample offsets");
            emit(code_, spv::OpImageSampleExplicitLod,
                 {vec4, result, combined, coords, spv::ImageOperandsLodMask, level});
        }
        if (t.texture == TextureKind::Depth) {
            uint32_t x = id();
            emit(code_, spv::OpCompositeExtract, {f32, x, result, 0});
            return x;
        }
        return result;
    }

    TypeId f32_type() const {
        for (TypeId i = 0; i < m_.types.size(); ++i) {
            if (m_.types[i].kind == TypeKind::Scalar && m_.types[i].scalar == ScalarKind::F32)
                return i;
        }
        throw SpirvUnsupported{"no f32 type"};
    }

    uint32_t texture_query(const Expression& e, const std::string& n) {
        const std::vector<ExprId>& a = e.arguments;
        const Type& t = type(expr(a[0]).type);
        if (t.dim != TextureDim::D2 ||
            (t.texture != TextureKind::Sampled && t.texture != TextureKind::Depth)) {
            unsupported("this texture query");
        }
        uint32_t image = value(a[0]);
        uint32_t result = id();
        if (n == "textureLoad"sv) {
            uint32_t coords = value(a[1]);
            uint32_t level = value(a[2]);
            bool depth = t.texture == TextureKind::Depth;
            uint32_t fetched_type = depth ? vector_id(ScalarKind::F32, 4) : type_id(e.type);
            emit(code_, spv::OpImageFetch,
                 {fetched_type, result, image, coords, spv::ImageOperandsLodMask, level});
            if (!depth) return result;
            uint32_t x = id();
            emit(code_, spv::OpCompositeExtract, {scalar_id(ScalarKind::F32), x, result, 0});
            return x;
        }
        capability(spv::CapabilityImageQuery);
        uint32_t level = a.size() > 1 ? value(a[1]) : constant_u32(0);
        emit(code_, spv::OpImageQuerySizeLod, {type_id(e.type), result, image, level});
        return result;
    }

    // ---- ray queries ---------------------------------------------------------------------
    // A ray the device may not be given (a NaN or infinite component, a negative or reversed
    // interval, flags that contradict each other) is undefined behaviour on the GPU; every ray
    // is made one it may: NaN becomes the lower bound, infinities the largest float, tmax at
    // least tmin, and of each group of exclusive flags only the lowest set one stays.
    void sanitise_ray(uint32_t (&fields)[6], TypeId vec3_type) {
        uint32_t u32 = scalar_id(ScalarKind::U32), f32 = scalar_id(ScalarKind::F32);
        auto op = [&](spv::Op o, uint32_t type, Words args) {
            uint32_t result = id();
            Words operands = {type, result};
            operands.insert(operands.end(), args.begin(), args.end());
            emit(code_, o, operands);
            return result;
        };
        auto bounded = [&](uint32_t type, uint32_t v, uint32_t low, uint32_t high) {
            uint32_t raised = op(spv::OpExtInst, type, {glsl_, GLSLstd450NMax, v, low});
            return op(spv::OpExtInst, type, {glsl_, GLSLstd450NMin, raised, high});
        };
        uint32_t flags = op(spv::OpBitwiseAnd, u32, {fields[0], constant_u32(0x3ff)});
        for (uint32_t group : {0xc3u, 0x130u, 0x300u}) {
            uint32_t set = op(spv::OpBitwiseAnd, u32, {flags, constant_u32(group)});
            uint32_t lowest =
                op(spv::OpBitwiseAnd, u32, {set, op(spv::OpSNegate, u32, {set})});
            uint32_t rest = op(spv::OpBitwiseAnd, u32, {flags, constant_u32(~group)});
            flags = op(spv::OpBitwiseOr, u32, {rest, lowest});
        }
        fields[0] = flags;
        const float largest = std::numeric_limits<float>::max();
        fields[2] = bounded(f32, fields[2], constant_f32(0.0f), constant_f32(largest));
        fields[3] = bounded(f32, fields[3], fields[2], constant_f32(largest));
        uint32_t vec3 = type_id(vec3_type);
        auto splat = [&](float v) {
            uint32_t lane = constant_f32(v);
            auto key = std::make_pair(vec3, static_cast<uint64_t>(lane));
            auto found = splat_constants_.find(key);
            if (found != splat_constants_.end()) return found->second;
            Operands operands = {vec3, id(), lane, lane, lane};
            emit(types_, spv::OpConstantComposite, operands);
            return splat_constants_[key] = operands[1];
        };
        for (int i : {4, 5})
            fields[i] = bounded(vec3, fields[i], splat(-largest), splat(largest));
    }

    uint32_t ray_query(const Expression& e, const std::string& n) {
        const std::vector<ExprId>& a = e.arguments;
        uint32_t query = place(a[0]).pointer;
        if (n == "rayQueryProceed"sv) {
            uint32_t result = id();
            emit(code_, spv::OpRayQueryProceedKHR, {type_id(e.type), result, query});
            return result;
        }
        auto member_type = [&](TypeId struct_type, uint32_t i) {
            return m_.structs[type(struct_type).struct_index].members[i].resolved_type;
        };
        if (n == "rayQueryInitialize"sv) {
            uint32_t structure = value(a[1]);
            TypeId desc_type = expr(a[2]).type;
            uint32_t desc = value(a[2]);
            uint32_t fields[6];
            for (uint32_t i = 0; i < 6; ++i) {
                fields[i] = id();
                emit(code_, spv::OpCompositeExtract,
                     {type_id(member_type(desc_type, i)), fields[i], desc, i});
            }
            sanitise_ray(fields, member_type(desc_type, 4));
            // RayDesc holds flags, cull mask, tmin, tmax, origin, dir; the instruction takes
            // flags, cull mask, origin, tmin, dir, tmax.
            emit(code_, spv::OpRayQueryInitializeKHR,
                 {query, structure, fields[0], fields[1], fields[4], fields[2], fields[5],
                  fields[3]});
            return 0;
        }
        if (n != "rayQueryGetCommittedIntersection"sv) unsupported("the built-in '" + n + "'");
        static const spv::Op kMembers[] = {
            spv::OpRayQueryGetIntersectionTypeKHR,
            spv::OpRayQueryGetIntersectionTKHR,
            spv::OpRayQueryGetIntersectionInstanceCustomIndexKHR,
            spv::OpRayQueryGetIntersectionInstanceIdKHR,
            spv::OpRayQueryGetIntersectionInstanceShaderBindingTableRecordOffsetKHR,
            spv::OpRayQueryGetIntersectionGeometryIndexKHR,
            spv::OpRayQueryGetIntersectionPrimitiveIndexKHR,
            spv::OpRayQueryGetIntersectionBarycentricsKHR,
            spv::OpRayQueryGetIntersectionFrontFaceKHR,
            spv::OpRayQueryGetIntersectionObjectToWorldKHR,
            spv::OpRayQueryGetIntersectionWorldToObjectKHR};
        uint32_t committed = constant_i32(1);
        Operands operands = {type_id(e.type), 0};
        for (uint32_t i = 0; i < std::size(kMembers); ++i) {
            uint32_t member = id();
            emit(code_, kMembers[i], {type_id(member_type(e.type, i)), member, query, committed});
            operands.push_back(member);
        }
        operands[1] = id();
        emit(code_, spv::OpCompositeConstruct, operands);
        return operands[1];
    }

    // ---- the entry point ----------------------------------------------------------------
    // `interpolated`: a vertex output or a fragment input. Only those take interpolation
    // decorations; WGSL accepts @interpolate elsewhere and ignores it, SPIR-V refuses it.
    uint32_t interface_variable(spv::StorageClass sc, TypeId t, const InterfaceAttributes& io,
                                bool interpolated) {
        uint32_t variable = id();
        emit(types_, spv::OpVariable,
             {pointer_id(sc, type_id(t)), variable, static_cast<uint32_t>(sc)});
        interface_.push_back(variable);
        if (io.builtin != Builtin::None) {
            static const std::map<Builtin, spv::BuiltIn> kBuiltins = {
                {Builtin::VertexIndex, spv::BuiltInVertexIndex},
                {Builtin::InstanceIndex, spv::BuiltInInstanceIndex},
                {Builtin::FrontFacing, spv::BuiltInFrontFacing},
                {Builtin::FragDepth, spv::BuiltInFragDepth},
                {Builtin::SampleIndex, spv::BuiltInSampleId},
                {Builtin::LocalInvocationId, spv::BuiltInLocalInvocationId},
                {Builtin::LocalInvocationIndex, spv::BuiltInLocalInvocationIndex},
                {Builtin::GlobalInvocationId, spv::BuiltInGlobalInvocationId},
                {Builtin::WorkgroupId, spv::BuiltInWorkgroupId},
                {Builtin::NumWorkgroups, spv::BuiltInNumWorkgroups}};
            spv::BuiltIn b;
            if (io.builtin == Builtin::Position) {
                b = sc == spv::StorageClassInput ? spv::BuiltInFragCoord : spv::BuiltInPosition;
            } else if (io.builtin == Builtin::SampleMask) {
                unsupported("sample mask");
            } else {
                b = kBuiltins.at(io.builtin);
            }
            if (b == spv::BuiltInSampleId) capability(spv::CapabilitySampleRateShading);
            if (b == spv::BuiltInFragDepth) depth_replacing_ = true;
            emit(decorations_, spv::OpDecorate,
                 {variable, spv::DecorationBuiltIn, static_cast<uint32_t>(b)});
            if (io.invariant)
                emit(decorations_, spv::OpDecorate, {variable, spv::DecorationInvariant});
            return variable;
        }
        emit(decorations_, spv::OpDecorate, {variable, spv::DecorationLocation, *io.location});
        if (!interpolated) return variable;
        bool integer_flat = type(t).scalar == ScalarKind::I32 || type(t).scalar == ScalarKind::U32;
        if (integer_flat || io.interpolation == Interpolation::Flat)
            emit(decorations_, spv::OpDecorate, {variable, spv::DecorationFlat});
        if (io.interpolation == Interpolation::Linear)
            emit(decorations_, spv::OpDecorate, {variable, spv::DecorationNoPerspective});
        if (io.sampling == Sampling::Centroid)
            emit(decorations_, spv::OpDecorate, {variable, spv::DecorationCentroid});
        if (io.sampling == Sampling::Sample) {
            capability(spv::CapabilitySampleRateShading);
            emit(decorations_, spv::OpDecorate, {variable, spv::DecorationSample});
        }
        return variable;
    }

    // Derived overrides are computed after the ones their initializers read.
    void initialise_override(uint32_t index, std::set<uint32_t>& done) {
        if (!done.insert(index).second) return;
        ExprId initializer = m_.globals[index].initializer;
        std::vector<ExprId> stack = {initializer};
        while (!stack.empty()) {
            ExprId at = stack.back();
            stack.pop_back();
            if (at == kNone) continue;
            const Expression& e = expr(at);
            if (e.kind == ExprKind::Identifier && e.refers_to == RefersTo::Global &&
                m_.globals[e.target].kind == GlobalKind::Override) {
                Global& other = global(e.target);
                if (!other.is_constant) initialise_override(e.target, done);
            }
            if (e.kind != ExprKind::Call) stack.push_back(e.left);
            stack.push_back(e.right);
            stack.insert(stack.end(), e.arguments.begin(), e.arguments.end());
        }
        uint32_t variable = global(index).variable;
        emit(code_, spv::OpStore, {variable, value(initializer)});
    }

    uint32_t wrapper() {
        const Function& f = m_.functions[entry_];
        uint32_t main_id = id();
        uint32_t void_type = 0;
        for (TypeId i = 0; i < m_.types.size() && !void_type; ++i) {
            if (m_.types[i].kind == TypeKind::Void) void_type = type_id(i);
        }
        if (!void_type) {
            void_type = id();
            emit(types_, spv::OpTypeVoid, {void_type});
        }
        Words prologue;
        Words call = {type_id(f.resolved_return), id(), function_ids_[entry_]};
        bool interpolated_inputs = f.stage == Stage::Fragment;
        Words loads;
        auto input = [&](TypeId t, const InterfaceAttributes& io) {
            uint32_t variable =
                interface_variable(spv::StorageClassInput, t, io, interpolated_inputs);
            uint32_t loaded = id();
            emit(loads, spv::OpLoad, {type_id(t), loaded, variable});
            return loaded;
        };
        for (const Parameter& p : f.parameters) {
            const Type& t = type(p.resolved_type);
            if (t.kind == TypeKind::Struct) {
                Operands members = {type_id(p.resolved_type), id()};
                for (const StructMember& mem : m_.structs[t.struct_index].members)
                    members.push_back(input(mem.resolved_type, mem.io));
                emit(loads, spv::OpCompositeConstruct, members);
                call.push_back(members[1]);
            } else {
                call.push_back(input(p.resolved_type, p.io));
            }
        }
        Words stores;
        const Type& rt = type(f.resolved_return);
        bool interpolated_outputs = f.stage == Stage::Vertex;
        if (rt.kind == TypeKind::Struct) {
            const Struct& s = m_.structs[rt.struct_index];
            for (uint32_t i = 0; i < s.members.size(); ++i) {
                const StructMember& mem = s.members[i];
                uint32_t variable = interface_variable(spv::StorageClassOutput, mem.resolved_type,
                                                       mem.io, interpolated_outputs);
                uint32_t part = id();
                emit(stores, spv::OpCompositeExtract,
                     {type_id(mem.resolved_type), part, call[1], i});
                emit(stores, spv::OpStore, {variable, part});
            }
        } else if (rt.kind != TypeKind::Void) {
            uint32_t variable = interface_variable(spv::StorageClassOutput, f.resolved_return,
                                                   f.return_io, interpolated_outputs);
            emit(stores, spv::OpStore, {variable, call[1]});
        }
        emit(code_, spv::OpFunction,
             {void_type, main_id, spv::FunctionControlMaskNone, function_type({void_type})});
        emit(code_, spv::OpLabel, {id()});
        std::set<uint32_t> initialised;
        for (size_t i = 0; i < derived_overrides_.size(); ++i)
            initialise_override(derived_overrides_[i], initialised);
        code_.insert(code_.end(), loads.begin(), loads.end());
        emit(code_, spv::OpFunctionCall, call);
        code_.insert(code_.end(), stores.begin(), stores.end());
        emit(code_, spv::OpReturn, {});
        emit(code_, spv::OpFunctionEnd, {});
        return main_id;
    }

    const Module& m_;
    SpirvTarget target_;
    uint32_t bound_ = 1;
    uint32_t glsl_ = 0;
    uint32_t entry_ = 0;
    uint32_t current_ = 0;
    bool open_ = false;
    bool depth_replacing_ = false;
    Words capabilities_, decorations_, types_, code_, interface_;
    std::vector<const Type*> types_by_id_;
    std::vector<std::string> extensions_;
    std::unordered_map<TypeId, uint32_t> type_ids_;
    uint32_t scalar_ids_[8] = {};
    uint32_t vector_ids_[8][5] = {};
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> pointer_ids_;
    std::map<Words, uint32_t> function_types_;
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> constant_ids_;
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> splat_constants_;
    std::map<uint32_t, Global> globals_;
    std::vector<uint32_t> derived_overrides_;
    std::set<uint32_t> block_structs_;
    uint32_t sampler_type_ = 0;
    std::map<Words, uint32_t> image_types_;
    std::map<uint32_t, uint32_t> sampled_image_types_;
    std::vector<uint32_t> function_ids_;
    std::vector<LocalValue> locals_, parameters_;
    std::vector<uint32_t> break_targets_, continue_targets_;
    size_t entry_block_end_ = 0;
    Words temporaries_;
};

}  // namespace

std::vector<uint32_t> write_spirv(const Module& module, uint32_t entry, SpirvTarget target) {
    return SpirvWriter(module, target).run(entry);
}

}  // namespace wgsl::detail
