// GLSL 450 (Vulkan flavour) for one entry point of a validated module; glslang turns it
// into SPIR-V. Every user name gets a prefix by kind, so no WGSL name can collide with a
// GLSL keyword, built-in or another kind of name; locals also get their index, because
// WGSL lets `let x = x + 1;` refer to an outer `x` in its own initializer.
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include <map>

#include "spirv_writer.hpp"
#include "wgsl/wgsl.hpp"

namespace wgsl::detail {
namespace {

struct Failure {
    std::string message;
    SourceSpan span;
};

class GlslWriter {
  public:
    GlslWriter(const Module& m, SpirvTarget target) : m_(m), target_(target) {}

    std::string run(uint32_t entry) {
        entry_ = entry;
        collect(entry);
        std::string body;
        header();
        structs();
        globals();
        size_t helpers_at = out_.size();
        for (uint32_t f : function_order_)
            function(f);
        entry_wrapper();
        // The helpers are known only once the functions are written; they go before them.
        out_.insert(helpers_at, helpers_);
        return out_;
    }

  private:
    const Type& type(TypeId id) const { return m_.types[id]; }
    const Expression& expr(ExprId id) const { return m_.expressions[id]; }
    const Statement& stmt(StmtId id) const { return m_.statements[id]; }
    [[noreturn]] void fail(const std::string& message, SourceSpan span = {}) {
        throw Failure{message, span};
    }

    // ---- what the entry point reaches ---------------------------------------------------
    void collect(uint32_t entry) {
        std::vector<int> state(m_.functions.size(), 0);
        std::function<void(uint32_t)> visit = [&](uint32_t f) {
            if (state[f]) return;
            state[f] = 1;
            std::vector<uint32_t> callees;
            walk_statement(m_.functions[f].body, callees);
            for (uint32_t c : callees)
                visit(c);
            function_order_.push_back(f);
        };
        visit(entry);
        // Overrides computed from other overrides reach those through their initializers.
        std::vector<uint32_t> pending(used_globals_.begin(), used_globals_.end());
        while (!pending.empty()) {
            uint32_t g = pending.back();
            pending.pop_back();
            if (!is_derived_override(g)) continue;
            std::set<uint32_t> before = used_globals_;
            std::vector<uint32_t> unused;
            walk_expression(m_.globals[g].initializer, unused);
            for (uint32_t reached : used_globals_) {
                if (!before.count(reached)) pending.push_back(reached);
            }
        }
    }

    // An override whose initializer needs other overrides: GLSL cannot compute a constant
    // from a specialization constant of float type, so it is a private global that the
    // entry point fills first. It is not itself specializable.
    bool is_derived_override(uint32_t g) const {
        const GlobalVariable& v = m_.globals[g];
        return v.kind == GlobalKind::Override && v.initializer != kNone &&
               expr(v.initializer).constant == kNone;
    }

    void initialise_override(uint32_t g, std::set<uint32_t>& done) {
        if (!done.insert(g).second) return;
        std::set<uint32_t> saved = used_globals_;
        used_globals_.clear();
        std::vector<uint32_t> unused;
        walk_expression(m_.globals[g].initializer, unused);
        std::set<uint32_t> needs = used_globals_;
        used_globals_ = saved;
        for (uint32_t other : needs) {
            if (is_derived_override(other)) initialise_override(other, done);
        }
        line(global_name(g) + " = " + emit(m_.globals[g].initializer) + ";");
    }

    void walk_expression(ExprId id, std::vector<uint32_t>& callees) {
        if (id == kNone) return;
        const Expression& e = expr(id);
        if (e.kind == ExprKind::Identifier && e.refers_to == RefersTo::Global)
            used_globals_.insert(e.target);
        if (e.constant != kNone && e.kind != ExprKind::Call) return;
        if (e.kind == ExprKind::Call && e.refers_to == RefersTo::Function)
            callees.push_back(e.target);
        if (e.kind != ExprKind::Call) walk_expression(e.left, callees);
        walk_expression(e.right, callees);
        for (ExprId a : e.arguments)
            walk_expression(a, callees);
    }

    void walk_statement(StmtId id, std::vector<uint32_t>& callees) {
        if (id == kNone) return;
        const Statement& s = stmt(id);
        walk_expression(s.expr, callees);
        walk_expression(s.value, callees);
        for (StmtId b : s.body)
            walk_statement(b, callees);
        for (StmtId b : {s.then_block, s.else_block, s.init, s.update, s.continuing})
            walk_statement(b, callees);
        for (const SwitchClause& c : s.clauses)
            walk_statement(c.body, callees);
    }

    // ---- names and types ----------------------------------------------------------------
    std::string struct_name(uint32_t i) const {
        const Struct& s = m_.structs[i];
        if (!s.predeclared) return "S_" + s.name;
        // Double underscores are reserved in GLSL.
        return "B_" + s.name.substr(s.name.find_first_not_of('_'));
    }
    std::string member_name(const std::string& n) const { return "m_" + n; }
    std::string global_name(uint32_t i) const { return "g_" + m_.globals[i].name; }
    std::string function_name(uint32_t i) const { return "f_" + m_.functions[i].name; }
    std::string local_name(uint32_t i) const {
        return "l" + std::to_string(i) + "_" + m_.functions[current_].locals[i].name;
    }
    std::string param_name(uint32_t i) const {
        return "p_" + m_.functions[current_].parameters[i].name;
    }

    static const char* scalar_type(ScalarKind k) {
        switch (k) {
            case ScalarKind::Bool:
                return "bool";
            case ScalarKind::I32:
            case ScalarKind::AbstractInt:
                return "int";
            case ScalarKind::U32:
                return "uint";
            case ScalarKind::F16:
                return "float16_t";
            default:
                return "float";
        }
    }
    static const char* vector_prefix(ScalarKind k) {
        switch (k) {
            case ScalarKind::Bool:
                return "bvec";
            case ScalarKind::I32:
            case ScalarKind::AbstractInt:
                return "ivec";
            case ScalarKind::U32:
                return "uvec";
            case ScalarKind::F16:
                return "f16vec";
            default:
                return "vec";
        }
    }
    static const char* dim_name(TextureDim d) {
        switch (d) {
            case TextureDim::D1:
                return "1D";
            case TextureDim::D2:
                return "2D";
            case TextureDim::D2Array:
                return "2DArray";
            case TextureDim::D3:
                return "3D";
            case TextureDim::Cube:
                return "Cube";
            case TextureDim::CubeArray:
                return "CubeArray";
        }
        return "2D";
    }
    static const char* format_layout(TexelFormat f) {
        switch (f) {
            case TexelFormat::Rgba8Unorm:
                return "rgba8";
            case TexelFormat::Rgba8Snorm:
                return "rgba8_snorm";
            case TexelFormat::Rgba8Uint:
                return "rgba8ui";
            case TexelFormat::Rgba8Sint:
                return "rgba8i";
            case TexelFormat::Rgba16Uint:
                return "rgba16ui";
            case TexelFormat::Rgba16Sint:
                return "rgba16i";
            case TexelFormat::Rgba16Float:
                return "rgba16f";
            case TexelFormat::R32Uint:
                return "r32ui";
            case TexelFormat::R32Sint:
                return "r32i";
            case TexelFormat::R32Float:
                return "r32f";
            case TexelFormat::Rg32Uint:
                return "rg32ui";
            case TexelFormat::Rg32Sint:
                return "rg32i";
            case TexelFormat::Rg32Float:
                return "rg32f";
            case TexelFormat::Rgba32Uint:
                return "rgba32ui";
            case TexelFormat::Rgba32Sint:
                return "rgba32i";
            case TexelFormat::Rgba32Float:
                return "rgba32f";
            case TexelFormat::Bgra8Unorm:
                return "rgba8";
            case TexelFormat::None:
                break;
        }
        return "rgba8";
    }
    static const char* texel_prefix(TexelFormat f) {
        std::string_view l = format_layout(f);
        if (l.size() > 2 && l.substr(l.size() - 2) == "ui") return "u";
        if (l.back() == 'i' && l.substr(l.size() - 2) != "ui") return "i";
        return "";
    }

    std::string type_text(TypeId id) {
        const Type& t = type(id);
        switch (t.kind) {
            case TypeKind::Void:
                return "void";
            case TypeKind::Scalar:
                return scalar_type(t.scalar);
            case TypeKind::Atomic:
                return scalar_type(t.scalar);
            case TypeKind::Vector:
                return vector_prefix(t.scalar) + std::to_string(t.rows);
            case TypeKind::Matrix:
                return std::string(t.scalar == ScalarKind::F16 ? "f16mat" : "mat") +
                       std::to_string(t.columns) + "x" + std::to_string(t.rows);
            case TypeKind::Array: {
                std::string sizes;
                TypeId e = id;
                while (type(e).kind == TypeKind::Array) {
                    sizes +=
                        "[" + (type(e).count ? std::to_string(type(e).count) : std::string()) + "]";
                    e = type(e).element;
                }
                return type_text(e) + sizes;
            }
            case TypeKind::Struct:
                return struct_name(t.struct_index);
            case TypeKind::Pointer:
                return type_text(t.element);
            case TypeKind::Sampler:
                return t.comparison ? "samplerShadow" : "sampler";
            case TypeKind::AccelerationStructure:
                return "accelerationStructureEXT";
            case TypeKind::RayQuery:
                return "rayQueryEXT";
            case TypeKind::Texture: {
                if (t.texture == TextureKind::Storage) {
                    return std::string(texel_prefix(t.format)) + "image" + dim_name(t.dim);
                }
                std::string prefix =
                    t.texture == TextureKind::Sampled || t.texture == TextureKind::Multisampled
                        ? (t.scalar == ScalarKind::I32   ? "i"
                           : t.scalar == ScalarKind::U32 ? "u"
                                                         : "")
                        : "";
                if (t.texture == TextureKind::Multisampled ||
                    t.texture == TextureKind::DepthMultisampled) {
                    return prefix + "texture2DMS";
                }
                // An external texture is bound as a plain 2D float texture holding RGBA frames.
                if (t.texture == TextureKind::External) return "texture2D";
                return prefix + "texture" + dim_name(t.dim);
            }
        }
        return "void";
    }

    // ---- constants ----------------------------------------------------------------------
    std::string scalar_text(const Constant& c, ScalarKind k) {
        char buffer[64];
        switch (k) {
            case ScalarKind::Bool:
                return c.bool_value ? "true" : "false";
            case ScalarKind::I32:
            case ScalarKind::AbstractInt:
                if (c.int_value == INT32_MIN) return "(-2147483647-1)";
                return c.int_value < 0 ? "(" + std::to_string(c.int_value) + ")"
                                       : std::to_string(c.int_value);
            case ScalarKind::U32:
                return std::to_string(static_cast<uint32_t>(c.int_value)) + "u";
            default: {
                double v = c.float_value;
                std::snprintf(buffer, sizeof buffer, "%.9g", v);
                std::string s = buffer;
                if (s.find_first_of(".en") == std::string::npos) s += ".0";
                if (k == ScalarKind::F16) s = "float16_t(" + s + ")";
                return v < 0 || std::signbit(v) ? "(" + s + ")" : s;
            }
        }
    }

    std::string constant_text(const Constant& c, TypeId id) {
        const Type& t = type(id);
        if (t.kind == TypeKind::Scalar) return scalar_text(c, t.scalar);
        std::string out = type_text(id) + "(";
        for (size_t i = 0; i < c.components.size(); ++i) {
            if (i) out += ", ";
            out += constant_text(c.components[i], c.components[i].type);
        }
        if (t.kind == TypeKind::Matrix && c.components.empty()) {
            // A zero value may arrive without components.
            out += "0.0";
        }
        return out + ")";
    }

    std::string zero_text(TypeId id) {
        const Type& t = type(id);
        switch (t.kind) {
            case TypeKind::Scalar:
                return t.scalar == ScalarKind::Bool  ? "false"
                       : t.scalar == ScalarKind::U32 ? "0u"
                       : t.scalar == ScalarKind::I32 ? "0"
                       : t.scalar == ScalarKind::F16 ? "float16_t(0.0)"
                                                     : "0.0";
            case TypeKind::Vector:
            case TypeKind::Matrix: {
                Type s;
                s.kind = TypeKind::Scalar;
                s.scalar = t.scalar;
                for (TypeId i = 0; i < m_.types.size(); ++i) {
                    if (m_.types[i] == s) return type_text(id) + "(" + zero_text(i) + ")";
                }
                return type_text(id) + "(0)";
            }
            case TypeKind::Array: {
                // GLSL has no zero-value shorthand for arrays; spelling out a huge one is refused.
                if (t.count > 4096)
                    fail("an array of " + std::to_string(t.count) +
                         " elements is too large to zero-initialise in GLSL");
                std::string out = type_text(id) + "(";
                std::string element = zero_text(t.element);
                for (uint32_t i = 0; i < t.count; ++i)
                    out += (i ? ", " : "") + element;
                return out + ")";
            }
            case TypeKind::Struct: {
                const Struct& s = m_.structs[t.struct_index];
                std::string out = struct_name(t.struct_index) + "(";
                for (size_t i = 0; i < s.members.size(); ++i)
                    out += (i ? ", " : "") + zero_text(s.members[i].resolved_type);
                return out + ")";
            }
            default:
                return "0";
        }
    }

    // ---- declarations -------------------------------------------------------------------
    void line(const std::string& text) {
        out_.append(indent_ * 2, ' ');
        out_ += text;
        out_ += '\n';
    }

    void header() {
        bool ray_query = false;
        for (const Directive& d : m_.directives) {
            for (const std::string& n : d.names)
                ray_query |= d.kind == DirectiveKind::Enable && n == "ray_query";
        }
        // Ray queries exist in GLSL from 460 on; other modules keep the version they were
        // checked against.
        line(ray_query ? "#version 460" : "#version 450");
        line("#extension GL_EXT_samplerless_texture_functions : require");
        if (ray_query) line("#extension GL_EXT_ray_query : require");
        for (const Directive& d : m_.directives) {
            for (const std::string& n : d.names) {
                if (d.kind == DirectiveKind::Enable && n == "f16") {
                    line("#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require");
                    line("#extension GL_EXT_shader_16bit_storage : require");
                }
            }
        }
        for (uint32_t i : used_globals_) {
            require_uniform_layout(m_, m_.globals[i], target_);
            if (standard_layout_uniform(m_.globals[i])) {
                line("#extension GL_EXT_scalar_block_layout : require");
                break;
            }
        }
    }

    // A uniform buffer laid out by the storage-buffer rules (std430), which GLSL allows only
    // with the scalar block layout extension; used where std140 cannot hold the WGSL layout.
    bool standard_layout_uniform(const GlobalVariable& g) const {
        return g.space == AddressSpace::Uniform && target_.uniform_buffer_standard_layout &&
               narrow_matrix_in(m_, g.resolved_type) != kNone;
    }

    // Structs in an order where every member type comes first.
    void structs() {
        std::vector<int> state(m_.structs.size(), 0);
        std::function<void(uint32_t)> emit = [&](uint32_t i) {
            if (state[i]) return;
            state[i] = 1;
            const Struct& s = m_.structs[i];
            for (const StructMember& mem : s.members) {
                TypeId t = mem.resolved_type;
                while (type(t).kind == TypeKind::Array)
                    t = type(t).element;
                if (type(t).kind == TypeKind::Struct) emit(type(t).struct_index);
            }
            // A struct ending in a runtime-sized array exists only as a buffer's contents.
            if (type(s.members.back().resolved_type).kind == TypeKind::Array &&
                type(s.members.back().resolved_type).count == 0)
                return;
            line("struct " + struct_name(i) + " {");
            ++indent_;
            for (const StructMember& mem : s.members)
                line(type_text(mem.resolved_type) + " " + member_name(mem.name) + ";");
            --indent_;
            line("};");
        };
        for (uint32_t i = 0; i < m_.structs.size(); ++i)
            emit(i);
    }

    // std140/std430 offsets that GLSL would give a nested struct, to catch WGSL layouts
    // (@size, @align, 2-row matrices in uniforms) that GLSL cannot express there.
    uint32_t glsl_align(TypeId id, bool std140) const {
        const Type& t = type(id);
        uint32_t s = t.scalar == ScalarKind::F16 ? 2 : 4;
        switch (t.kind) {
            case TypeKind::Scalar:
            case TypeKind::Atomic:
                return s;
            case TypeKind::Vector:
                return t.rows == 2 ? 2 * s : 4 * s;
            case TypeKind::Matrix: {
                uint32_t a = t.rows == 2 ? 2 * s : 4 * s;
                return std140 ? std::max<uint32_t>(a, 16) : a;
            }
            case TypeKind::Array: {
                uint32_t a = glsl_align(t.element, std140);
                return std140 ? std::max<uint32_t>(a, 16) : a;
            }
            case TypeKind::Struct: {
                uint32_t a = 1;
                for (const StructMember& mem : m_.structs[t.struct_index].members)
                    a = std::max(a, glsl_align(mem.resolved_type, std140));
                return std140 ? std::max<uint32_t>(a, 16) : a;
            }
            default:
                return 4;
        }
    }

    void check_nested_layout(TypeId id, bool std140, SourceSpan span) {
        const Type& t = type(id);
        if (t.kind == TypeKind::Matrix && t.rows == 2 && std140) {
            fail("a matrix with two rows inside a uniform struct has no GLSL std140 equivalent",
                 span);
        }
        if (t.kind == TypeKind::Array) check_nested_layout(t.element, std140, span);
        if (t.kind != TypeKind::Struct) return;
        const Struct& s = m_.structs[t.struct_index];
        uint32_t offset = 0;
        for (const StructMember& mem : s.members) {
            uint32_t a = glsl_align(mem.resolved_type, std140);
            offset = (offset + a - 1) / a * a;
            if (offset != mem.offset) {
                fail("the layout of struct '" + s.name + "' (member '" + mem.name +
                         "') cannot be expressed in GLSL",
                     mem.span);
            }
            check_nested_layout(mem.resolved_type, std140, mem.span);
            offset += mem.size;
        }
    }

    void globals() {
        uint32_t next_constant_id = 0;
        for (const GlobalVariable& g : m_.globals) {
            if (g.override_id) next_constant_id = std::max(next_constant_id, *g.override_id + 1);
        }
        for (uint32_t i : used_globals_) {
            const GlobalVariable& g = m_.globals[i];
            std::string n = global_name(i);
            const Type& t = type(g.resolved_type);
            if (g.kind == GlobalKind::Override) {
                const Constant* c = g.initializer != kNone && expr(g.initializer).constant != kNone
                                        ? &m_.constants[expr(g.initializer).constant]
                                        : nullptr;
                if (is_derived_override(i)) {
                    line(type_text(g.resolved_type) + " " + n + ";");
                } else {
                    uint32_t id = g.override_id ? *g.override_id : next_constant_id++;
                    line("layout(constant_id = " + std::to_string(id) + ") const " +
                         type_text(g.resolved_type) + " " + n + " = " +
                         (c ? constant_text(*c, g.resolved_type) : zero_text(g.resolved_type)) +
                         ";");
                }
                continue;
            }
            if (g.kind == GlobalKind::Const) {
                // Needed only where a constant array or matrix is indexed at run time.
                const Expression& init = expr(g.initializer);
                TypeId t = is_abstract(init.type) ? kNone : init.type;
                if (t != kNone && init.constant != kNone) {
                    line("const " + type_text(t) + " " + n + " = " +
                         constant_text(m_.constants[init.constant], t) + ";");
                }
                continue;
            }
            std::string binding = "set = " + std::to_string(g.group.value_or(0)) +
                                  ", binding = " + std::to_string(g.binding.value_or(0));
            switch (g.space) {
                case AddressSpace::Private:
                    line(type_text(g.resolved_type) + " " + n + " = " +
                         (g.initializer != kNone ? emit(g.initializer)
                                                 : zero_text(g.resolved_type)) +
                         ";");
                    break;
                case AddressSpace::Workgroup:
                    line("shared " + type_text(g.resolved_type) + " " + n + ";");
                    break;
                case AddressSpace::Uniform:
                case AddressSpace::Storage: {
                    bool uniform = g.space == AddressSpace::Uniform;
                    bool std140 = uniform && !standard_layout_uniform(g);
                    std::string qualifier = uniform                    ? "uniform"
                                            : g.access == Access::Read ? "readonly buffer"
                                                                       : "buffer";
                    line("layout(" + std::string(std140 ? "std140" : "std430") + ", " + binding +
                         ") " + qualifier + " B_" + g.name + " {");
                    ++indent_;
                    if (t.kind == TypeKind::Struct) {
                        for (const StructMember& mem : m_.structs[t.struct_index].members) {
                            check_nested_layout(mem.resolved_type, std140, mem.span);
                            line("layout(offset = " + std::to_string(mem.offset) + ") " +
                                 type_text(mem.resolved_type) + " " + member_name(mem.name) + ";");
                        }
                    } else {
                        check_nested_layout(g.resolved_type, std140, g.span);
                        line(type_text(g.resolved_type) + " v;");
                    }
                    --indent_;
                    line("} " + n + ";");
                    break;
                }
                case AddressSpace::Handle:
                    if (t.kind == TypeKind::Texture && t.texture == TextureKind::Storage) {
                        std::string access = t.access == Access::Read    ? "readonly "
                                             : t.access == Access::Write ? "writeonly "
                                                                         : "";
                        line("layout(" + binding + ", " + format_layout(t.format) + ") uniform " +
                             access + type_text(g.resolved_type) + " " + n + ";");
                    } else {
                        line("layout(" + binding + ") uniform " + type_text(g.resolved_type) + " " +
                             n + ";");
                    }
                    break;
                default:
                    break;
            }
        }
    }

    void function(uint32_t index) {
        current_ = index;
        pointer_aliases_.clear();
        const Function& f = m_.functions[index];
        std::string params;
        for (uint32_t i = 0; i < f.parameters.size(); ++i) {
            const Parameter& p = f.parameters[i];
            if (i) params += ", ";
            // A ray query is opaque: GLSL passes it by reference already and refuses `inout`.
            const Type& t = type(p.resolved_type);
            bool by_reference =
                t.kind == TypeKind::Pointer && type(t.element).kind != TypeKind::RayQuery;
            params += (by_reference ? "inout " : "") +
                      type_text(p.resolved_type) + " " + param_name(i);
        }
        line(type_text(f.resolved_return) + " " + function_name(index) + "(" + params + ") {");
        ++indent_;
        for (StmtId s : stmt(f.body).body)
            statement(s);
        --indent_;
        line("}");
    }

    // ---- statements ---------------------------------------------------------------------
    void block(StmtId id) {
        ++indent_;
        for (StmtId s : stmt(id).body)
            statement(s);
        --indent_;
    }

    std::string simple(StmtId id) {
        const Statement& s = stmt(id);
        switch (s.kind) {
            case StmtKind::Let:
            case StmtKind::Var: {
                const Local& local = m_.functions[current_].locals[s.local];
                if (type(local.type).kind == TypeKind::Pointer) {
                    pointer_aliases_[s.local] = emit(s.expr);
                    return "";
                }
                if (type(local.type).kind == TypeKind::RayQuery)
                    return type_text(local.type) + " " + local_name(s.local);
                return type_text(local.type) + " " + local_name(s.local) + " = " +
                       (s.expr != kNone ? emit(s.expr) : zero_text(local.type));
            }
            case StmtKind::Const: {
                const Expression& init = expr(s.expr);
                if (is_abstract(init.type) || init.constant == kNone) return "";
                return "const " + type_text(init.type) + " " + local_name(s.local) + " = " +
                       constant_text(m_.constants[init.constant], init.type);
            }
            case StmtKind::Assign: {
                if (s.expr == kNone) {
                    if (type(expr(s.value).type).kind == TypeKind::Pointer) return "";
                    return emit(s.value);
                }
                std::string target = place(s.expr);
                if (s.op == AssignOp::Plain) return target + " = " + emit(s.value);
                static const char* kOps[] = {
                    "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
                ScalarKind k = type(expr(s.expr).type).scalar;
                bool is_float = k == ScalarKind::F32 || k == ScalarKind::F16;
                bool is_integer = k == ScalarKind::I32 || k == ScalarKind::U32;
                if (is_integer && (s.op == AssignOp::Divide || s.op == AssignOp::Remainder)) {
                    TypeId t = expr(s.expr).type;
                    return target + " = " +
                           integer_division(s.op == AssignOp::Divide, t, target,
                                            widen(emit(s.value), expr(s.value).type, t));
                }
                if (is_integer && (s.op == AssignOp::ShiftLeft || s.op == AssignOp::ShiftRight)) {
                    return target + " " + kOps[static_cast<int>(s.op)] + " " +
                           shift_amount(emit(s.value), expr(s.value).type);
                }
                if (s.op == AssignOp::Remainder && is_float) {
                    return target + " = " + float_remainder(target, emit(s.value));
                }
                if (k == ScalarKind::Bool && (s.op == AssignOp::And || s.op == AssignOp::Or)) {
                    return target + " = " +
                           bool_binary(s.op == AssignOp::And ? BinaryOp::And : BinaryOp::Or,
                                       expr(s.expr).type, target, emit(s.value));
                }
                return target + " " + kOps[static_cast<int>(s.op)] + " " + emit(s.value);
            }
            case StmtKind::Increment:
                return place(s.expr) + "++";
            case StmtKind::Decrement:
                return place(s.expr) + "--";
            case StmtKind::Call:
                return emit(s.expr);
            default:
                fail("unexpected statement in a for header", s.span);
        }
    }

    void statement(StmtId id) {
        const Statement& s = stmt(id);
        switch (s.kind) {
            case StmtKind::Block:
                line("{");
                block(id);
                line("}");
                return;
            case StmtKind::Return:
                line(s.expr == kNone ? "return;" : "return " + emit(s.expr) + ";");
                return;
            case StmtKind::If: {
                line("if (" + emit(s.expr) + ") {");
                block(s.then_block);
                StmtId e = s.else_block;
                while (e != kNone && stmt(e).kind == StmtKind::If) {
                    line("} else if (" + emit(stmt(e).expr) + ") {");
                    block(stmt(e).then_block);
                    e = stmt(e).else_block;
                }
                if (e != kNone) {
                    line("} else {");
                    block(e);
                }
                line("}");
                return;
            }
            case StmtKind::Switch: {
                line("switch (" + emit(s.expr) + ") {");
                ++indent_;
                for (const SwitchClause& c : s.clauses) {
                    for (ExprId sel : c.selectors)
                        line(sel == kNone ? "default:" : "case " + emit(sel) + ":");
                    line("{");
                    block(c.body);
                    line("}");
                    line("break;");
                }
                --indent_;
                line("}");
                return;
            }
            case StmtKind::Loop: {
                if (s.continuing == kNone) {
                    line("while (true) {");
                    ++indent_;
                    for (StmtId b : s.body)
                        statement(b);
                    --indent_;
                    line("}");
                    return;
                }
                // The continuing block runs before every iteration but the first, so that a
                // `continue` in the body reaches it.
                std::string first = "first" + std::to_string(id);
                line("bool " + first + " = true;");
                line("while (true) {");
                ++indent_;
                line("if (!" + first + ") {");
                ++indent_;
                for (StmtId b : stmt(s.continuing).body) {
                    if (stmt(b).kind == StmtKind::BreakIf)
                        line("if (" + emit(stmt(b).expr) + ") { break; }");
                    else
                        statement(b);
                }
                --indent_;
                line("}");
                line(first + " = false;");
                for (StmtId b : s.body)
                    statement(b);
                --indent_;
                line("}");
                return;
            }
            case StmtKind::For: {
                std::string init = s.init != kNone ? simple(s.init) : "";
                std::string update = s.update != kNone ? simple(s.update) : "";
                line("for (" + init + "; " + (s.expr != kNone ? emit(s.expr) : "") + "; " + update +
                     ") {");
                block(s.then_block);
                line("}");
                return;
            }
            case StmtKind::While:
                line("while (" + emit(s.expr) + ") {");
                block(s.then_block);
                line("}");
                return;
            case StmtKind::Break:
                line("break;");
                return;
            case StmtKind::Continue:
                line("continue;");
                return;
            case StmtKind::Discard:
                line("discard;");
                return;
            case StmtKind::BreakIf:
                line("if (" + emit(s.expr) + ") { break; }");
                return;
            case StmtKind::ConstAssert:
                return;
            case StmtKind::Call: {
                const Expression& call = expr(s.expr);
                if (call.refers_to == RefersTo::Builtin) {
                    const std::string& n = expr(call.left).name;
                    if (n == "workgroupBarrier") return line("memoryBarrierShared(); barrier();");
                    if (n == "storageBarrier") return line("memoryBarrierBuffer(); barrier();");
                    if (n == "textureBarrier") return line("memoryBarrierImage(); barrier();");
                }
                line(emit(s.expr) + ";");
                return;
            }
            default: {
                std::string text = simple(id);
                if (!text.empty()) line(text + ";");
                return;
            }
        }
    }

    // ---- expressions --------------------------------------------------------------------
    // Integer division and remainder are defined for every operand in the shader language
    // (x / 0 == x, x % 0 == 0, the most negative value over -1 is itself, remainders take
    // the dividend's sign), GLSL leaves those cases undefined: helpers make them exact.
    std::string integer_division(bool divide, TypeId t, const std::string& a,
                                 const std::string& b) {
        const Type& ty = type(t);
        std::string T = type_text(t);
        std::string name = std::string(divide ? "w_div_" : "w_rem_") + T;
        if (helper_names_.insert(name).second) {
            bool is_signed = ty.scalar == ScalarKind::I32;
            bool vector = ty.kind == TypeKind::Vector;
            std::string n = std::to_string(ty.rows);
            std::string min = T + "(-2147483647 - 1)";
            std::string bad;
            if (!vector) {
                bad = is_signed ? "b == 0 || (a == " + min + " && b == -1)" : "b == 0u";
            } else if (is_signed) {
                bad = "bvec" + n + "(uvec" + n + "(equal(b, " + T + "(0))) | (uvec" + n +
                      "(equal(a, " + min + ")) & uvec" + n + "(equal(b, " + T + "(-1)))))";
            } else {
                bad = "equal(b, " + T + "(0u))";
            }
            std::string safe =
                vector ? "mix(b, " + T + "(1), " + bad + ")" : "((" + bad + ") ? " + T + "(1) : b)";
            helpers_ += T + " " + name + "(" + T + " a, " + T + " b) {\n  " + T + " d = " + safe +
                        ";\n  return " + (divide ? "a / d" : "a - d * (a / d)") + ";\n}\n";
        }
        return name + "(" + a + ", " + b + ")";
    }

    // A scalar operand next to a vector one, made a vector of the other's type.
    std::string widen(const std::string& text, TypeId from, TypeId to) {
        if (type(from).kind == TypeKind::Vector || type(to).kind != TypeKind::Vector) return text;
        return type_text(to) + "(" + text + ")";
    }

    // Shift amounts count modulo the bit width; GLSL leaves wider shifts undefined.
    std::string shift_amount(const std::string& text, TypeId t) {
        if (type(t).scalar != ScalarKind::U32) return text;
        return "(" + text + " & 31u)";
    }

    // Out-of-range indices reach the last element, never memory beyond the object.
    std::string bounded_index(ExprId base, ExprId index, const std::string& base_text) {
        TypeId bt = expr(base).type;
        if (type(bt).kind == TypeKind::Pointer) bt = type(bt).element;
        const Type& c = type(bt);
        uint32_t count = c.kind == TypeKind::Array    ? c.count
                         : c.kind == TypeKind::Matrix ? c.columns
                                                      : c.rows;
        std::string i = emit(index);
        if (expr(index).constant != kNone && count > 0) return i;
        std::string last =
            count > 0 ? std::to_string(count - 1) + "u" : "(uint(" + base_text + ".length()) - 1u)";
        return "min(uint(" + i + "), " + last + ")";
    }

    std::string float_remainder(const std::string& a, const std::string& b) {
        return "(" + a + " - " + b + " * trunc(" + a + " / " + b + "))";
    }

    std::string bool_binary(BinaryOp op, TypeId t, const std::string& a, const std::string& b) {
        if (type(t).kind == TypeKind::Vector) {
            std::string n = std::to_string(type(t).rows);
            const char* sym = op == BinaryOp::And ? " & " : op == BinaryOp::Or ? " | " : " ^ ";
            return "bvec" + n + "(uvec" + n + "(" + a + ")" + sym + "uvec" + n + "(" + b + "))";
        }
        return "(" + a +
               (op == BinaryOp::And  ? " && "
                : op == BinaryOp::Or ? " || "
                                     : " != ") +
               b + ")";
    }

    // The memory an expression designates (an lvalue), for references and pointers.
    std::string place(ExprId id) {
        const Expression& e = expr(id);
        if (e.kind == ExprKind::Identifier && e.refers_to == RefersTo::Global) {
            const GlobalVariable& g = m_.globals[e.target];
            if ((g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage) &&
                type(g.resolved_type).kind != TypeKind::Struct) {
                return global_name(e.target) + ".v";
            }
            return global_name(e.target);
        }
        if (e.kind == ExprKind::Identifier && e.refers_to == RefersTo::Local) {
            auto alias = pointer_aliases_.find(e.target);
            if (alias != pointer_aliases_.end()) return alias->second;
            return local_name(e.target);
        }
        if (e.kind == ExprKind::Unary &&
            (e.unary == UnaryOp::AddressOf || e.unary == UnaryOp::Deref))
            return place(e.left);
        if (e.kind == ExprKind::Member) {
            const Type& bt = type(expr(e.left).type);
            std::string base = place(e.left);
            bool is_struct =
                bt.kind == TypeKind::Struct ||
                (bt.kind == TypeKind::Pointer && type(bt.element).kind == TypeKind::Struct);
            return base + "." + (is_struct ? member_name(e.name) : e.name);
        }
        if (e.kind == ExprKind::Index) {
            std::string base = place(e.left);
            return base + "[" + bounded_index(e.left, e.right, base) + "]";
        }
        return emit(id);
    }

    std::string emit(ExprId id) {
        const Expression& e = expr(id);
        if (e.constant != kNone && !is_abstract(e.type))
            return constant_text(m_.constants[e.constant], e.type);
        if (e.constant != kNone) {
            Constant c = m_.constants[e.constant];
            return constant_text(c, e.type);
        }
        switch (e.kind) {
            case ExprKind::Identifier:
                switch (e.refers_to) {
                    case RefersTo::Local:
                        return place(id);
                    case RefersTo::Parameter:
                        return param_name(e.target);
                    case RefersTo::Global: {
                        const GlobalVariable& g = m_.globals[e.target];
                        const Type& t = type(g.resolved_type);
                        // A whole buffer struct is read member by member.
                        if ((g.space == AddressSpace::Uniform ||
                             g.space == AddressSpace::Storage) &&
                            t.kind == TypeKind::Struct) {
                            const Struct& s = m_.structs[t.struct_index];
                            std::string out = struct_name(t.struct_index) + "(";
                            for (size_t i = 0; i < s.members.size(); ++i) {
                                out += (i ? ", " : "") + global_name(e.target) + "." +
                                       member_name(s.members[i].name);
                            }
                            return out + ")";
                        }
                        return place(id);
                    }
                    default:
                        fail("unexpected identifier '" + e.name + "'", e.span);
                }
            case ExprKind::Member:
            case ExprKind::Index:
                return place(id);
            case ExprKind::Unary:
                switch (e.unary) {
                    case UnaryOp::AddressOf:
                    case UnaryOp::Deref:
                        return place(e.left);
                    case UnaryOp::Negate:
                        return "(-" + emit(e.left) + ")";
                    case UnaryOp::Complement:
                        return "(~" + emit(e.left) + ")";
                    case UnaryOp::Not:
                        return type(e.type).kind == TypeKind::Vector ? "not(" + emit(e.left) + ")"
                                                                     : "(!" + emit(e.left) + ")";
                }
                break;
            case ExprKind::Binary:
                return binary(e);
            case ExprKind::Call:
                return call(id);
            default:
                break;
        }
        fail("unsupported expression", e.span);
    }

    bool is_abstract(TypeId id) const {
        const Type& t = type(id);
        if (t.kind == TypeKind::Array) return is_abstract(t.element);
        return (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) &&
               (t.scalar == ScalarKind::AbstractInt || t.scalar == ScalarKind::AbstractFloat);
    }

    std::string binary(const Expression& e) {
        std::string a = emit(e.left), b = emit(e.right);
        TypeId lt = expr(e.left).type;
        const Type& l = type(lt);
        const Type& r = type(expr(e.right).type);
        bool vector = l.kind == TypeKind::Vector || r.kind == TypeKind::Vector;
        switch (e.binary) {
            case BinaryOp::Divide:
            case BinaryOp::Remainder:
                if (type(e.type).scalar == ScalarKind::F32 ||
                    type(e.type).scalar == ScalarKind::F16) {
                    if (e.binary == BinaryOp::Remainder) return float_remainder(a, b);
                    break;
                }
                if (type(e.type).scalar == ScalarKind::I32 ||
                    type(e.type).scalar == ScalarKind::U32) {
                    TypeId rt = e.type;
                    return integer_division(e.binary == BinaryOp::Divide, rt, widen(a, lt, rt),
                                            widen(b, expr(e.right).type, rt));
                }
                break;
            case BinaryOp::ShiftLeft:
            case BinaryOp::ShiftRight:
                return "(" + a + (e.binary == BinaryOp::ShiftLeft ? " << " : " >> ") +
                       shift_amount(b, expr(e.right).type) + ")";
            case BinaryOp::And:
            case BinaryOp::Or:
            case BinaryOp::Xor:
                if (l.scalar == ScalarKind::Bool) return bool_binary(e.binary, lt, a, b);
                break;
            case BinaryOp::Equal:
            case BinaryOp::NotEqual:
            case BinaryOp::Less:
            case BinaryOp::LessEqual:
            case BinaryOp::Greater:
            case BinaryOp::GreaterEqual:
                if (vector) {
                    static const char* kFunctions[] = {"equal",       "notEqual",
                                                       "lessThan",    "lessThanEqual",
                                                       "greaterThan", "greaterThanEqual"};
                    return std::string(kFunctions[static_cast<int>(e.binary) -
                                                  static_cast<int>(BinaryOp::Equal)]) +
                           "(" + a + ", " + b + ")";
                }
                break;
            default:
                break;
        }
        static const char* kSymbols[] = {"+",  "-",  "*",  "/",  "%",  "&", "|",  "^", "<<",
                                         ">>", "&&", "||", "==", "!=", "<", "<=", ">", ">="};
        return "(" + a + " " + kSymbols[static_cast<int>(e.binary)] + " " + b + ")";
    }

    std::string args_text(const std::vector<ExprId>& args, size_t from = 0) {
        std::string out;
        for (size_t i = from; i < args.size(); ++i) {
            if (i > from) out += ", ";
            out += emit(args[i]);
        }
        return out;
    }

    std::string call(ExprId id) {
        const Expression& e = expr(id);
        if (e.refers_to == RefersTo::Function) {
            const Function& f = m_.functions[e.target];
            std::string out = function_name(e.target) + "(";
            for (size_t i = 0; i < e.arguments.size(); ++i) {
                if (i) out += ", ";
                out += type(f.parameters[i].resolved_type).kind == TypeKind::Pointer
                           ? place(e.arguments[i])
                           : emit(e.arguments[i]);
            }
            return out + ")";
        }
        if (e.refers_to == RefersTo::Type) {
            if (e.arguments.empty()) return zero_text(e.type);
            const Type& t = type(e.type);
            if (t.kind == TypeKind::Matrix && e.arguments.size() == 1 &&
                type(expr(e.arguments[0]).type).kind == TypeKind::Matrix) {
                return type_text(e.type) + "(" + emit(e.arguments[0]) + ")";
            }
            return type_text(e.type) + "(" + args_text(e.arguments) + ")";
        }
        return builtin(id);
    }

    std::string builtin(ExprId id);
    std::string ray_query_builtin(const Expression& call);

    // ---- entry point --------------------------------------------------------------------
    void entry_wrapper();

    const Module& m_;
    SpirvTarget target_;
    std::string out_;
    std::string helpers_;
    std::set<std::string> helper_names_;
    int indent_ = 0;
    uint32_t entry_ = 0;
    uint32_t current_ = 0;
    std::vector<uint32_t> function_order_;
    std::set<uint32_t> used_globals_;
    std::map<uint32_t, std::string> pointer_aliases_;
};

std::string GlslWriter::builtin(ExprId id) {
    const Expression& e = expr(id);
    const std::string& n = expr(e.left).name;
    const std::vector<ExprId>& a = e.arguments;
    auto arg = [&](size_t i) { return emit(a[i]); };
    auto arg_type = [&](size_t i) -> const Type& { return type(expr(a[i]).type); };
    auto result_text = [&]() { return type_text(e.type); };
    static const std::map<std::string, std::string> kRenamed = {
        {"atan2", "atan"},
        {"faceForward", "faceforward"},
        {"inverseSqrt", "inversesqrt"},
        {"round", "roundEven"},
        {"countOneBits", "bitCount"},
        {"reverseBits", "bitfieldReverse"},
        {"dpdx", "dFdx"},
        {"dpdy", "dFdy"},
        {"dpdxCoarse", "dFdxCoarse"},
        {"dpdyCoarse", "dFdyCoarse"},
        {"dpdxFine", "dFdxFine"},
        {"dpdyFine", "dFdyFine"},
        {"pack4x8snorm", "packSnorm4x8"},
        {"pack4x8unorm", "packUnorm4x8"},
        {"pack2x16snorm", "packSnorm2x16"},
        {"pack2x16unorm", "packUnorm2x16"},
        {"pack2x16float", "packHalf2x16"},
        {"unpack4x8snorm", "unpackSnorm4x8"},
        {"unpack4x8unorm", "unpackUnorm4x8"},
        {"unpack2x16snorm", "unpackSnorm2x16"},
        {"unpack2x16unorm", "unpackUnorm2x16"},
        {"unpack2x16float", "unpackHalf2x16"}};
    // GLSL has no abs of unsigned integers, no any/all of one bool, no integer dot.
    if ((n == "abs" && arg_type(0).scalar == ScalarKind::U32) ||
        ((n == "any" || n == "all") && arg_type(0).kind == TypeKind::Scalar)) {
        return "(" + arg(0) + ")";
    }
    if (n == "dot" &&
        (arg_type(0).scalar == ScalarKind::I32 || arg_type(0).scalar == ScalarKind::U32)) {
        std::string T = result_text();
        std::string V = type_text(expr(a[0]).type);
        if (helper_names_.insert("w_dot_" + V).second) {
            std::string sum;
            for (int i = 0; i < arg_type(0).rows; ++i)
                sum += std::string(i ? " + " : "") + "a[" + std::to_string(i) + "] * b[" +
                       std::to_string(i) + "]";
            helpers_ +=
                T + " w_dot_" + V + "(" + V + " a, " + V + " b) {\n  return " + sum + ";\n}\n";
        }
        return "w_dot_" + V + "(" + args_text(a) + ")";
    }
    if (n.find("4xI8") != std::string::npos || n.find("4xU8") != std::string::npos ||
        n.find("4I8Packed") != std::string::npos || n.find("4U8Packed") != std::string::npos) {
        // Byte i of the packed word is lane i.
        if (helper_names_.insert("w_packed_4x8").second) {
            helpers_ +=
                "uint w_pack4xU8(uvec4 v) {\n  v &= 0xffu;\n  return v.x | (v.y << 8) | (v.z << "
                "16) | (v.w << 24);\n}\n"
                "uvec4 w_unpack4xU8(uint x) {\n  return (uvec4(x) >> uvec4(0u, 8u, 16u, 24u)) & "
                "0xffu;\n}\n"
                "ivec4 w_unpack4xI8(uint x) {\n  return ivec4(uvec4(x) << uvec4(24u, 16u, 8u, 0u)) "
                ">> 24;\n}\n"
                "uint w_pack4xI8(ivec4 v) {\n  return w_pack4xU8(uvec4(v));\n}\n"
                "uint w_pack4xI8Clamp(ivec4 v) {\n  return w_pack4xU8(uvec4(clamp(v, ivec4(-128), "
                "ivec4(127))));\n}\n"
                "uint w_pack4xU8Clamp(uvec4 v) {\n  return w_pack4xU8(min(v, uvec4(255u)));\n}\n"
                "int w_dot4I8Packed(uint a, uint b) {\n  ivec4 p = w_unpack4xI8(a) * "
                "w_unpack4xI8(b);\n  return p.x + p.y + p.z + p.w;\n}\n"
                "uint w_dot4U8Packed(uint a, uint b) {\n  uvec4 p = w_unpack4xU8(a) * "
                "w_unpack4xU8(b);\n  return p.x + p.y + p.z + p.w;\n}\n";
        }
        return "w_" + n + "(" + args_text(a) + ")";
    }
    if (n.rfind("rayQuery", 0) == 0) return ray_query_builtin(e);
    auto renamed = kRenamed.find(n);
    if (renamed != kRenamed.end()) {
        std::string out = renamed->second + "(" + args_text(a) + ")";
        // GLSL's bitCount returns int types where WGSL keeps the argument's type.
        if (n == "countOneBits") return result_text() + "(" + out + ")";
        return out;
    }
    if (n == "modf" || n == "frexp") {
        // GLSL returns the fraction and writes the other part through an out parameter.
        std::string T = result_text();
        std::string name = "w_" + n + "_" + T;
        if (helper_names_.insert(name).second) {
            std::string other = member_name(n == "modf" ? "whole" : "exp");
            helpers_ += T + " " + name + "(" + type_text(expr(a[0]).type) + " x) {\n  " + T +
                        " r;\n  r." + member_name("fract") + " = " + n + "(x, r." + other +
                        ");\n  return r;\n}\n";
        }
        return name + "(" + arg(0) + ")";
    }
    if (n == "atomicCompareExchangeWeak") {
        std::string T = result_text();
        std::string V = type_text(expr(a[1]).type);
        std::string name = "w_exchanged_" + T;
        if (helper_names_.insert(name).second) {
            helpers_ += T + " " + name + "(" + V + " old_value, " + V +
                        " comparator) {\n  return " + T +
                        "(old_value, old_value == comparator);\n}\n";
        }
        std::string comparator = arg(1);
        return name + "(atomicCompSwap(" + place(a[0]) + ", " + comparator + ", " + arg(2) + "), " +
               comparator + ")";
    }
    if (n == "saturate") return "clamp(" + arg(0) + ", 0.0, 1.0)";
    if (n == "select") {
        if (arg_type(2).kind == TypeKind::Vector) return "mix(" + args_text(a) + ")";
        return "(" + arg(2) + " ? " + arg(1) + " : " + arg(0) + ")";
    }
    if (n == "firstLeadingBit" || n == "firstTrailingBit") {
        return result_text() + "(" + (n == "firstLeadingBit" ? "findMSB(" : "findLSB(") + arg(0) +
               "))";
    }
    if (n == "countLeadingZeros" || n == "countTrailingZeros") {
        const Type& t = arg_type(0);
        std::string u = t.kind == TypeKind::Vector ? "uvec" + std::to_string(t.rows) : "uint";
        std::string i = t.kind == TypeKind::Vector ? "ivec" + std::to_string(t.rows) : "int";
        if (n == "countLeadingZeros")
            return result_text() + "(" + i + "(31) - findMSB(" + u + "(" + arg(0) + ")))";
        return result_text() + "(min(" + u + "(findLSB(" + arg(0) + ")), " + u + "(32u)))";
    }
    if (n == "extractBits")
        return "bitfieldExtract(" + arg(0) + ", int(" + arg(1) + "), int(" + arg(2) + "))";
    if (n == "insertBits")
        return "bitfieldInsert(" + arg(0) + ", " + arg(1) + ", int(" + arg(2) + "), int(" + arg(3) +
               "))";
    if (n == "quantizeToF16") {
        if (arg_type(0).kind != TypeKind::Scalar)
            fail("quantizeToF16 of a vector is not supported by the SPIR-V back end", e.span);
        return "unpackHalf2x16(packHalf2x16(vec2(" + arg(0) + ", 0.0))).x";
    }
    if (n == "arrayLength") return "uint(" + place(a[0]) + ".length())";
    if (n == "bitcast") {
        const Type& from = arg_type(0);
        const Type& to = type(e.type);
        bool from_float = from.scalar == ScalarKind::F32, to_float = to.scalar == ScalarKind::F32;
        if (from_float && !to_float)
            return std::string(to.scalar == ScalarKind::U32 ? "floatBitsToUint("
                                                            : "floatBitsToInt(") +
                   arg(0) + ")";
        if (!from_float && to_float)
            return std::string(from.scalar == ScalarKind::U32 ? "uintBitsToFloat("
                                                              : "intBitsToFloat(") +
                   arg(0) + ")";
        return result_text() + "(" + arg(0) + ")";
    }
    if (n.rfind("atomic", 0) == 0) {
        std::string target = place(a[0]);
        bool is_unsigned = type(type(expr(a[0]).type).element).scalar == ScalarKind::U32;
        if (n == "atomicLoad")
            return "atomicAdd(" + target + ", " + (is_unsigned ? "0u" : "0") + ")";
        if (n == "atomicStore") return "atomicExchange(" + target + ", " + arg(1) + ")";
        if (n == "atomicSub")
            return "atomicAdd(" + target + ", " + (is_unsigned ? "0u" : "0") + " - " + arg(1) + ")";
        return n + "(" + target + ", " + arg(1) + ")";
    }
    if (n == "workgroupUniformLoad") return place(a[0]);
    if (n.rfind("texture", 0) != 0) return n + "(" + args_text(a) + ")";

    // ---- textures ------------------------------------------------------------------------
    size_t first_texture = 0;
    while (type(expr(a[first_texture]).type).kind != TypeKind::Texture)
        ++first_texture;
    const Type& t = arg_type(first_texture);
    std::string texture = arg(first_texture);
    bool depth = t.texture == TextureKind::Depth || t.texture == TextureKind::DepthMultisampled;
    bool arrayed = t.dim == TextureDim::D2Array || t.dim == TextureDim::CubeArray;
    auto combined = [&](bool shadow) {
        std::string prefix = t.texture == TextureKind::Sampled
                                 ? (t.scalar == ScalarKind::I32   ? "i"
                                    : t.scalar == ScalarKind::U32 ? "u"
                                                                  : "")
                                 : "";
        return prefix + "sampler" + dim_name(t.dim) + (shadow ? "Shadow" : "") + "(" + texture +
               ", " + arg(first_texture + 1) + ")";
    };
    auto float_coords = [&](size_t c, const std::string& extra) {
        // Array layers and depth references travel in extra coordinate components.
        std::string coords = arg(c);
        int n = t.dim == TextureDim::D1                                     ? 1
                : (t.dim == TextureDim::D2 || t.dim == TextureDim::D2Array) ? 2
                                                                            : 3;
        int total = n + (arrayed ? 1 : 0) + (extra.empty() ? 0 : 1);
        if (total == n) return coords;
        std::string out = "vec" + std::to_string(total) + "(" + coords;
        if (arrayed) out += ", float(" + arg(c + 1) + ")";
        if (!extra.empty()) out += ", " + extra;
        return out + ")";
    };
    auto int_coords = [&](size_t c) {
        int n = t.dim == TextureDim::D1 ? 1 : t.dim == TextureDim::D3 ? 3 : 2;
        std::string ty =
            n == 1 && !arrayed ? "int" : "ivec" + std::to_string(n + (arrayed ? 1 : 0));
        return ty + "(" + arg(c) + (arrayed ? ", " + arg(c + 1) : "") + ")";
    };
    size_t coords = first_texture + 2;
    size_t after = coords + 1 + (arrayed ? 1 : 0);  // the first argument after the coordinates
    auto optional = [&](size_t i) { return i < a.size() ? arg(i) : std::string(); };
    std::string depth_suffix = depth ? ".x" : "";

    if (n == "textureSample") {
        std::string offset = optional(after);
        std::string out = offset.empty()
                              ? "texture(" + combined(false) + ", " + float_coords(coords, "") + ")"
                              : "textureOffset(" + combined(false) + ", " +
                                    float_coords(coords, "") + ", " + offset + ")";
        return out + depth_suffix;
    }
    if (n == "textureSampleBias") {
        std::string offset = optional(after + 1);
        return offset.empty()
                   ? "texture(" + combined(false) + ", " + float_coords(coords, "") + ", " +
                         arg(after) + ")"
                   : "textureOffset(" + combined(false) + ", " + float_coords(coords, "") + ", " +
                         offset + ", " + arg(after) + ")";
    }
    if (n == "textureSampleLevel") {
        std::string level = depth ? "float(" + arg(after) + ")" : arg(after);
        std::string offset = optional(after + 1);
        std::string out = offset.empty()
                              ? "textureLod(" + combined(false) + ", " + float_coords(coords, "") +
                                    ", " + level + ")"
                              : "textureLodOffset(" + combined(false) + ", " +
                                    float_coords(coords, "") + ", " + level + ", " + offset + ")";
        return out + depth_suffix;
    }
    if (n == "textureSampleGrad") {
        std::string offset = optional(after + 2);
        std::string grads = arg(after) + ", " + arg(after + 1);
        return offset.empty() ? "textureGrad(" + combined(false) + ", " + float_coords(coords, "") +
                                    ", " + grads + ")"
                              : "textureGradOffset(" + combined(false) + ", " +
                                    float_coords(coords, "") + ", " + grads + ", " + offset + ")";
    }
    if (n == "textureSampleCompare" || n == "textureSampleCompareLevel") {
        std::string reference = arg(after);
        std::string offset = optional(after + 1);
        if (t.dim == TextureDim::CubeArray) {
            if (n == "textureSampleCompareLevel")
                fail(
                    "textureSampleCompareLevel on a cube array is not supported by the SPIR-V back "
                    "end",
                    e.span);
            return "texture(" + combined(true) + ", " + float_coords(coords, "") + ", " +
                   reference + ")";
        }
        std::string c = float_coords(coords, reference);
        if (n == "textureSampleCompare") {
            return offset.empty()
                       ? "texture(" + combined(true) + ", " + c + ")"
                       : "textureOffset(" + combined(true) + ", " + c + ", " + offset + ")";
        }
        if (t.dim == TextureDim::D2) {
            return offset.empty()
                       ? "textureLod(" + combined(true) + ", " + c + ", 0.0)"
                       : "textureLodOffset(" + combined(true) + ", " + c + ", 0.0, " + offset + ")";
        }
        // No explicit-level shadow lookup exists for these in core GLSL; zero gradients select
        // level 0.
        std::string zero = t.dim == TextureDim::D2Array ? "vec2(0.0)" : "vec3(0.0)";
        return offset.empty()
                   ? "textureGrad(" + combined(true) + ", " + c + ", " + zero + ", " + zero + ")"
                   : "textureGradOffset(" + combined(true) + ", " + c + ", " + zero + ", " + zero +
                         ", " + offset + ")";
    }
    if (n == "textureGather") {
        std::string component = first_texture == 1 ? "int(" + arg(0) + ")" : "0";
        std::string offset = optional(after);
        return offset.empty()
                   ? "textureGather(" + combined(false) + ", " + float_coords(coords, "") + ", " +
                         component + ")"
                   : "textureGatherOffset(" + combined(false) + ", " + float_coords(coords, "") +
                         ", " + offset + ", " + component + ")";
    }
    if (n == "textureGatherCompare") {
        std::string offset = optional(after + 1);
        return offset.empty()
                   ? "textureGather(" + combined(true) + ", " + float_coords(coords, "") + ", " +
                         arg(after) + ")"
                   : "textureGatherOffset(" + combined(true) + ", " + float_coords(coords, "") +
                         ", " + arg(after) + ", " + offset + ")";
    }
    if (n == "textureSampleBaseClampToEdge") {
        // Coordinates stay half a texel inside the edges, so filtering never wraps around.
        std::string half = "(vec2(0.5) / vec2(textureSize(" + texture + ", 0)))";
        return "textureLod(" + combined(false) + ", clamp(" + arg(coords) + ", " + half +
               ", vec2(1.0) - " + half + "), 0.0)";
    }
    size_t after_int = first_texture + 2 + (arrayed ? 1 : 0);
    if (n == "textureLoad") {
        std::string c = int_coords(first_texture + 1);
        if (t.texture == TextureKind::Storage) return "imageLoad(" + texture + ", " + c + ")";
        if (t.texture == TextureKind::External) return "texelFetch(" + texture + ", " + c + ", 0)";
        return "texelFetch(" + texture + ", " + c + ", int(" + arg(after_int) + "))" + depth_suffix;
    }
    if (n == "textureStore")
        return "imageStore(" + texture + ", " + int_coords(first_texture + 1) + ", " +
               arg(after_int) + ")";
    bool storage = t.texture == TextureKind::Storage;
    bool multisampled =
        t.texture == TextureKind::Multisampled || t.texture == TextureKind::DepthMultisampled;
    std::string size = storage        ? "imageSize(" + texture + ")"
                       : multisampled ? "textureSize(" + texture + ")"
                                      : "textureSize(" + texture + ", " +
                                            (a.size() > 1 ? "int(" + arg(1) + ")" : "0") + ")";
    if (n == "textureDimensions") {
        if (t.dim == TextureDim::D1) return "uint(" + size + ")";
        if (t.dim == TextureDim::D3) return "uvec3(" + size + ")";
        if (arrayed) return "uvec2(" + size + ".xy)";
        return "uvec2(" + size + ")";
    }
    if (n == "textureNumLayers") return "uint(" + size + ".z)";
    if (n == "textureNumLevels") return "uint(textureQueryLevels(" + texture + "))";
    if (n == "textureNumSamples") return "uint(textureSamples(" + texture + "))";
    fail("built-in function '" + n + "' is not supported by the SPIR-V back end", e.span);
}

void GlslWriter::entry_wrapper() {
    const Function& f = m_.functions[entry_];
    current_ = entry_;
    if (f.stage == Stage::Compute) {
        std::array<uint32_t, 3> size = f.workgroup_size.value_or(std::array<uint32_t, 3>{1, 1, 1});
        if (!f.workgroup_size)
            fail("@workgroup_size must be a constant expression for the SPIR-V back end", f.span);
        line("layout(local_size_x = " + std::to_string(size[0]) + ", local_size_y = " +
             std::to_string(size[1]) + ", local_size_z = " + std::to_string(size[2]) + ") in;");
    }
    auto interpolation = [&](const InterfaceAttributes& io, bool integer) {
        std::string q;
        if (io.interpolation == Interpolation::Flat || integer)
            q = "flat ";
        else if (io.interpolation == Interpolation::Linear)
            q = "noperspective ";
        if (io.sampling == Sampling::Centroid) q += "centroid ";
        if (io.sampling == Sampling::Sample) q += "sample ";
        return q;
    };
    bool vertex_input = f.stage == Stage::Vertex;
    auto input = [&](const InterfaceAttributes& io, TypeId t) -> std::string {
        switch (io.builtin) {
            case Builtin::VertexIndex:
                return "uint(gl_VertexIndex)";
            case Builtin::InstanceIndex:
                return "uint(gl_InstanceIndex)";
            case Builtin::Position:
                return "gl_FragCoord";
            case Builtin::FrontFacing:
                return "gl_FrontFacing";
            case Builtin::SampleIndex:
                return "uint(gl_SampleID)";
            case Builtin::SampleMask:
                return "uint(gl_SampleMaskIn[0])";
            case Builtin::LocalInvocationId:
                return "gl_LocalInvocationID";
            case Builtin::LocalInvocationIndex:
                return "gl_LocalInvocationIndex";
            case Builtin::GlobalInvocationId:
                return "gl_GlobalInvocationID";
            case Builtin::WorkgroupId:
                return "gl_WorkGroupID";
            case Builtin::NumWorkgroups:
                return "gl_NumWorkGroups";
            default:
                break;
        }
        std::string n = "in_" + std::to_string(*io.location);
        ScalarKind k = type(t).scalar;
        bool integer = k == ScalarKind::I32 || k == ScalarKind::U32;
        line("layout(location = " + std::to_string(*io.location) + ") " +
             (vertex_input ? "" : interpolation(io, integer)) + "in " + type_text(t) + " " + n +
             ";");
        return n;
    };
    std::vector<std::string> args;
    for (const Parameter& p : f.parameters) {
        const Type& t = type(p.resolved_type);
        if (t.kind == TypeKind::Struct) {
            const Struct& s = m_.structs[t.struct_index];
            std::string value = struct_name(t.struct_index) + "(";
            for (size_t i = 0; i < s.members.size(); ++i)
                value += (i ? ", " : "") + input(s.members[i].io, s.members[i].resolved_type);
            args.push_back(value + ")");
        } else {
            args.push_back(input(p.io, p.resolved_type));
        }
    }
    std::vector<std::string> stores;
    bool fragment_output = f.stage == Stage::Fragment;
    auto output = [&](const InterfaceAttributes& io, TypeId t, const std::string& value) {
        switch (io.builtin) {
            case Builtin::Position:
                if (io.invariant) line("invariant gl_Position;");
                stores.push_back("gl_Position = " + value + ";");
                return;
            case Builtin::FragDepth:
                stores.push_back("gl_FragDepth = " + value + ";");
                return;
            case Builtin::SampleMask:
                stores.push_back("gl_SampleMask[0] = int(" + value + ");");
                return;
            default:
                break;
        }
        std::string n = "out_" + std::to_string(*io.location);
        ScalarKind k = type(t).scalar;
        bool integer = k == ScalarKind::I32 || k == ScalarKind::U32;
        line("layout(location = " + std::to_string(*io.location) + ") " +
             (fragment_output ? "" : interpolation(io, integer)) + "out " + type_text(t) + " " + n +
             ";");
        stores.push_back(n + " = " + value + ";");
    };
    const Type& rt = type(f.resolved_return);
    if (rt.kind == TypeKind::Struct) {
        for (const StructMember& mem : m_.structs[rt.struct_index].members) {
            output(mem.io, mem.resolved_type, "result." + member_name(mem.name));
        }
    } else if (rt.kind != TypeKind::Void) {
        output(f.return_io, f.resolved_return, "result");
    }
    line("void main() {");
    ++indent_;
    std::set<uint32_t> initialised;
    const std::set<uint32_t> used = used_globals_;
    for (uint32_t g : used) {
        if (is_derived_override(g)) initialise_override(g, initialised);
    }
    std::string call = function_name(entry_) + "(";
    for (size_t i = 0; i < args.size(); ++i)
        call += (i ? ", " : "") + args[i];
    call += ")";
    if (rt.kind == TypeKind::Void) {
        line(call + ";");
    } else {
        line(type_text(f.resolved_return) + " result = " + call + ";");
        for (const std::string& s : stores)
            line(s);
    }
    --indent_;
    line("}");
}

// The ray-query built-ins go through helpers: a call's arguments are then evaluated once, and
// the committed intersection is gathered into one struct value.
std::string GlslWriter::ray_query_builtin(const Expression& call) {
    const std::string& n = expr(call.left).name;
    const std::vector<ExprId>& a = call.arguments;
    std::string query = place(a[0]);
    if (n == "rayQueryProceed") return "rayQueryProceedEXT(" + query + ")";
    if (n == "rayQueryInitialize") {
        std::string desc = type_text(expr(a[2]).type);
        if (helper_names_.insert("w_rayQueryInitialize").second) {
            // The ray made one the device may be given, as the direct back end does: NaN to the
            // lower bound, infinities to the largest float, tmax at least tmin, one flag of each
            // exclusive group.
            helpers_ +=
                "float w_ray_bound(float v, float low) {\n  return v > 3.40282347e38 ? "
                "3.40282347e38 : (v >= low ? v : low);\n}\n"
                "vec3 w_ray_bound(vec3 v) {\n  return vec3(w_ray_bound(v.x, -3.40282347e38), "
                "w_ray_bound(v.y, -3.40282347e38), w_ray_bound(v.z, -3.40282347e38));\n}\n"
                "uint w_ray_flags(uint f) {\n  f &= 0x3ffu;\n"
                "  uint g = f & 0xc3u;\n  f = (f & ~0xc3u) | (g & (0u - g));\n"
                "  g = f & 0x130u;\n  f = (f & ~0x130u) | (g & (0u - g));\n"
                "  g = f & 0x300u;\n  f = (f & ~0x300u) | (g & (0u - g));\n"
                "  return f;\n}\n";
            const std::string m = "d.";
            helpers_ += "void w_rayQueryInitialize(rayQueryEXT q, accelerationStructureEXT a, " +
                        desc + " d) {\n  float tmin = w_ray_bound(" + m + member_name("tmin") +
                        ", 0.0);\n  rayQueryInitializeEXT(q, a, w_ray_flags(" + m +
                        member_name("flags") + "), " + m + member_name("cull_mask") +
                        ", w_ray_bound(" + m + member_name("origin") + "), tmin, w_ray_bound(" +
                        m + member_name("dir") + "), w_ray_bound(" + m + member_name("tmax") +
                        ", tmin));\n}\n";
        }
        return "w_rayQueryInitialize(" + query + ", " + emit(a[1]) + ", " + emit(a[2]) + ")";
    }
    if (n == "rayQueryGetCommittedIntersection") {
        std::string result = type_text(call.type);
        if (helper_names_.insert("w_rayQueryGetCommittedIntersection").second) {
            helpers_ += result + " w_rayQueryGetCommittedIntersection(rayQueryEXT q) {\n  return " +
                        result +
                        "(rayQueryGetIntersectionTypeEXT(q, true), "
                        "rayQueryGetIntersectionTEXT(q, true), "
                        "uint(rayQueryGetIntersectionInstanceCustomIndexEXT(q, true)), "
                        "uint(rayQueryGetIntersectionInstanceIdEXT(q, true)), "
                        "rayQueryGetIntersectionInstanceShaderBindingTableRecordOffsetEXT(q, true), "
                        "uint(rayQueryGetIntersectionGeometryIndexEXT(q, true)), "
                        "uint(rayQueryGetIntersectionPrimitiveIndexEXT(q, true)), "
                        "rayQueryGetIntersectionBarycentricsEXT(q, true), "
                        "rayQueryGetIntersectionFrontFaceEXT(q, true), "
                        "rayQueryGetIntersectionObjectToWorldEXT(q, true), "
                        "rayQueryGetIntersectionWorldToObjectEXT(q, true));\n}\n";
        }
        return "w_rayQueryGetCommittedIntersection(" + query + ")";
    }
    fail("unsupported ray-query built-in '" + n + "'", call.span);
}

}  // namespace
}  // namespace wgsl::detail

namespace wgsl {

Result<std::string> generate_glsl(const Module& module, std::string_view entry_point,
                                  SpirvTarget target) {
    if (!module.validated) return Error{"the module has not been validated", {}, {}};
    for (uint32_t i = 0; i < module.functions.size(); ++i) {
        const Function& f = module.functions[i];
        if (f.name != entry_point) continue;
        if (f.stage == Stage::None)
            return Error{"'" + f.name + "' is not an entry point", f.span, {}};
        try {
            return detail::GlslWriter(module, target).run(i);
        } catch (detail::Failure& failure) {
            return Error{failure.message, failure.span, {"in entry point '" + f.name + "'"}};
        } catch (detail::SpirvTargetLacks& lacks) {
            return Error{lacks.message, lacks.span, {"in entry point '" + f.name + "'"}};
        }
    }
    return Error{"no entry point named '" + std::string(entry_point) + "'", {}, {}};
}

}  // namespace wgsl
