#include <algorithm>

#include "checker.hpp"

namespace wgsl {

// Names are compared as views: against a literal that checks the length before any byte.
using namespace std::string_view_literals;

namespace {

constexpr std::pair<std::string_view, TexelFormat> kFormats[] = {
    {"rgba8unorm", TexelFormat::Rgba8Unorm},   {"rgba8snorm", TexelFormat::Rgba8Snorm},
    {"rgba8uint", TexelFormat::Rgba8Uint},     {"rgba8sint", TexelFormat::Rgba8Sint},
    {"rgba16uint", TexelFormat::Rgba16Uint},   {"rgba16sint", TexelFormat::Rgba16Sint},
    {"rgba16float", TexelFormat::Rgba16Float}, {"r32uint", TexelFormat::R32Uint},
    {"r32sint", TexelFormat::R32Sint},         {"r32float", TexelFormat::R32Float},
    {"rg32uint", TexelFormat::Rg32Uint},       {"rg32sint", TexelFormat::Rg32Sint},
    {"rg32float", TexelFormat::Rg32Float},     {"rgba32uint", TexelFormat::Rgba32Uint},
    {"rgba32sint", TexelFormat::Rgba32Sint},   {"rgba32float", TexelFormat::Rgba32Float},
    {"bgra8unorm", TexelFormat::Bgra8Unorm}};

constexpr std::pair<std::string_view, TextureDim> kSampledTextures[] = {
    {"texture_1d", TextureDim::D1},
    {"texture_2d", TextureDim::D2},
    {"texture_2d_array", TextureDim::D2Array},
    {"texture_3d", TextureDim::D3},
    {"texture_cube", TextureDim::Cube},
    {"texture_cube_array", TextureDim::CubeArray}};

constexpr std::pair<std::string_view, TextureDim> kStorageTextures[] = {
    {"texture_storage_1d", TextureDim::D1},
    {"texture_storage_2d", TextureDim::D2},
    {"texture_storage_2d_array", TextureDim::D2Array},
    {"texture_storage_3d", TextureDim::D3}};

struct DepthTexture {
    std::string_view name;
    TextureDim dim;
    TextureKind kind;
};
constexpr DepthTexture kDepthTextures[] = {
    {"texture_depth_2d", TextureDim::D2, TextureKind::Depth},
    {"texture_depth_2d_array", TextureDim::D2Array, TextureKind::Depth},
    {"texture_depth_cube", TextureDim::Cube, TextureKind::Depth},
    {"texture_depth_cube_array", TextureDim::CubeArray, TextureKind::Depth},
    {"texture_depth_multisampled_2d", TextureDim::D2, TextureKind::DepthMultisampled}};

const char* scalar_name(ScalarKind k) {
    switch (k) {
        case ScalarKind::Bool:
            return "bool";
        case ScalarKind::I32:
            return "i32";
        case ScalarKind::U32:
            return "u32";
        case ScalarKind::F32:
            return "f32";
        case ScalarKind::F16:
            return "f16";
        case ScalarKind::AbstractInt:
            return "abstract-int";
        case ScalarKind::AbstractFloat:
            return "abstract-float";
    }
    return "?";
}

const char* dim_suffix(TextureDim d) {
    switch (d) {
        case TextureDim::D1:
            return "1d";
        case TextureDim::D2:
            return "2d";
        case TextureDim::D2Array:
            return "2d_array";
        case TextureDim::D3:
            return "3d";
        case TextureDim::Cube:
            return "cube";
        case TextureDim::CubeArray:
            return "cube_array";
    }
    return "?";
}

}  // namespace

std::string space_name(AddressSpace s) {
    switch (s) {
        case AddressSpace::Function:
            return "function";
        case AddressSpace::Private:
            return "private";
        case AddressSpace::Workgroup:
            return "workgroup";
        case AddressSpace::Uniform:
            return "uniform";
        case AddressSpace::Storage:
            return "storage";
        case AddressSpace::Handle:
            return "handle";
        case AddressSpace::None:
            break;
    }
    return "none";
}

std::string access_name(Access a) {
    switch (a) {
        case Access::Read:
            return "read";
        case Access::Write:
            return "write";
        case Access::ReadWrite:
            return "read_write";
        case Access::None:
            break;
    }
    return "none";
}

std::string format_name(TexelFormat f) {
    for (auto [name, format] : kFormats) {
        if (format == f) return std::string(name);
    }
    return "none";
}

std::string type_name(const Module& m, TypeId id) {
    if (id == kNone || id >= m.types.size()) return "<unknown>";
    const Type& t = m.types[id];
    switch (t.kind) {
        case TypeKind::Void:
            return "void";
        case TypeKind::Scalar:
            return scalar_name(t.scalar);
        case TypeKind::Vector:
            return "vec" + std::to_string(t.rows) + "<" + scalar_name(t.scalar) + ">";
        case TypeKind::Matrix:
            return "mat" + std::to_string(t.columns) + "x" + std::to_string(t.rows) + "<" +
                   scalar_name(t.scalar) + ">";
        case TypeKind::Array:
            return "array<" + type_name(m, t.element) +
                   (t.count ? ", " + std::to_string(t.count) : std::string()) + ">";
        case TypeKind::Struct:
            return m.structs[t.struct_index].name;
        case TypeKind::Atomic:
            return std::string("atomic<") + scalar_name(t.scalar) + ">";
        case TypeKind::Pointer:
            return "ptr<" + space_name(t.space) + ", " + type_name(m, t.element) +
                   (t.space == AddressSpace::Storage ? ", " + access_name(t.access)
                                                     : std::string()) +
                   ">";
        case TypeKind::Sampler:
            return t.comparison ? "sampler_comparison" : "sampler";
        case TypeKind::AccelerationStructure:
            return "acceleration_structure";
        case TypeKind::RayQuery:
            return "ray_query";
        case TypeKind::Texture:
            switch (t.texture) {
                case TextureKind::Sampled:
                    return std::string("texture_") + dim_suffix(t.dim) + "<" +
                           scalar_name(t.scalar) + ">";
                case TextureKind::Multisampled:
                    return std::string("texture_multisampled_2d<") + scalar_name(t.scalar) + ">";
                case TextureKind::Depth:
                    return std::string("texture_depth_") + dim_suffix(t.dim);
                case TextureKind::DepthMultisampled:
                    return "texture_depth_multisampled_2d";
                case TextureKind::Storage:
                    return std::string("texture_storage_") + dim_suffix(t.dim) + "<" +
                           format_name(t.format) + ", " + access_name(t.access) + ">";
                case TextureKind::External:
                    return "texture_external";
            }
    }
    return "?";
}

namespace detail {

TypeId Checker::intern(const Type& t) {
    auto it = type_index_.find(t);
    if (it != type_index_.end()) return it->second;
    m_.types.push_back(t);
    TypeId id = static_cast<TypeId>(m_.types.size() - 1);
    type_addresses_.push_back(&m_.types.back());
    type_index_.emplace(t, id);
    return id;
}

// Scalars and vectors are asked for at nearly every expression: they are remembered by
// kind and size rather than looked up each time.
TypeId Checker::scalar(ScalarKind kind) {
    TypeId& known = scalar_ids_[static_cast<size_t>(kind)];
    if (known != kNone) return known;
    Type t;
    t.kind = TypeKind::Scalar;
    t.scalar = kind;
    return known = intern(t);
}

TypeId Checker::vector(ScalarKind kind, int size) {
    bool small = size >= 2 && size <= 4;
    TypeId* known = small ? &vector_ids_[static_cast<size_t>(kind)][size - 2] : nullptr;
    if (known && *known != kNone) return *known;
    Type t;
    t.kind = TypeKind::Vector;
    t.scalar = kind;
    t.rows = static_cast<uint8_t>(size);
    TypeId id = intern(t);
    if (known) *known = id;
    return id;
}

TypeId Checker::matrix(ScalarKind kind, int columns, int rows) {
    Type t;
    t.kind = TypeKind::Matrix;
    t.scalar = kind;
    t.columns = static_cast<uint8_t>(columns);
    t.rows = static_cast<uint8_t>(rows);
    return intern(t);
}

TypeId Checker::array(TypeId element, uint32_t count) {
    Type t;
    t.kind = TypeKind::Array;
    t.element = element;
    t.count = count;
    return intern(t);
}

ScalarKind Checker::scalar_of(TypeId id) const {
    const Type& t = type(id);
    if (t.kind == TypeKind::Array) return scalar_of(t.element);
    return t.scalar;
}

TypeId Checker::with_scalar(TypeId id, ScalarKind kind) {
    const Type& known = type(id);
    // The plain scalars and vectors come from the remembered ones.
    if (known.kind == TypeKind::Scalar && id == scalar(known.scalar)) return scalar(kind);
    if (known.kind == TypeKind::Vector && id == vector(known.scalar, known.rows))
        return vector(kind, known.rows);
    Type t = known;
    if (t.kind == TypeKind::Array) {
        t.element = with_scalar(t.element, kind);
        return intern(t);
    }
    t.scalar = kind;
    return intern(t);
}

bool Checker::is_abstract(TypeId id) const {
    const Type& t = type(id);
    if (t.kind == TypeKind::Array) return is_abstract(t.element);
    if (t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector && t.kind != TypeKind::Matrix)
        return false;
    return t.scalar == ScalarKind::AbstractInt || t.scalar == ScalarKind::AbstractFloat;
}

bool Checker::is_numeric_scalar(TypeId id) const {
    const Type& t = type(id);
    return t.kind == TypeKind::Scalar && t.scalar != ScalarKind::Bool;
}

TypeId Checker::concrete_default(TypeId id) {
    if (!is_abstract(id)) return id;
    ScalarKind k = scalar_of(id);
    return with_scalar(id, k == ScalarKind::AbstractInt ? ScalarKind::I32 : ScalarKind::F32);
}

bool Checker::is_constructible(TypeId id) const {
    const Type& t = type(id);
    switch (t.kind) {
        case TypeKind::Scalar:
        case TypeKind::Vector:
        case TypeKind::Matrix:
            return true;
        case TypeKind::Array:
            return t.count != 0 && is_constructible(t.element);
        case TypeKind::Struct:
            return std::all_of(
                m_.structs[t.struct_index].members.begin(),
                m_.structs[t.struct_index].members.end(),
                [&](const StructMember& m) { return is_constructible(m.resolved_type); });
        default:
            return false;
    }
}

bool Checker::is_host_shareable(TypeId id) const {
    const Type& t = type(id);
    switch (t.kind) {
        case TypeKind::Scalar:
        case TypeKind::Vector:
        case TypeKind::Matrix:
            return t.scalar != ScalarKind::Bool && !is_abstract(id);
        case TypeKind::Atomic:
            return true;
        case TypeKind::Array:
            return is_host_shareable(t.element);
        case TypeKind::Struct:
            return std::all_of(
                m_.structs[t.struct_index].members.begin(),
                m_.structs[t.struct_index].members.end(),
                [&](const StructMember& m) { return is_host_shareable(m.resolved_type); });
        default:
            return false;
    }
}

bool Checker::contains_runtime_array(TypeId id) const {
    const Type& t = type(id);
    if (t.kind == TypeKind::Array) return t.count == 0;
    if (t.kind == TypeKind::Struct) {
        const Struct& s = m_.structs[t.struct_index];
        return !s.members.empty() && contains_runtime_array(s.members.back().resolved_type);
    }
    return false;
}

uint32_t Checker::align_of(TypeId id) const {
    const Type& t = type(id);
    uint32_t s = t.scalar == ScalarKind::F16 ? 2 : 4;
    switch (t.kind) {
        case TypeKind::Scalar:
        case TypeKind::Atomic:
            return s;
        case TypeKind::Vector:
            return t.rows == 2 ? 2 * s : 4 * s;
        case TypeKind::Matrix:
            return t.rows == 2 ? 2 * s : 4 * s;
        case TypeKind::Array:
            return align_of(t.element);
        case TypeKind::Struct:
            return m_.structs[t.struct_index].align;
        default:
            return 0;
    }
}

static uint64_t round_up(uint64_t align, uint64_t n) {
    return align ? (n + align - 1) / align * align : n;
}

uint32_t Checker::size_of(TypeId id) const {
    const Type& t = type(id);
    uint32_t s = t.scalar == ScalarKind::F16 ? 2 : 4;
    switch (t.kind) {
        case TypeKind::Scalar:
        case TypeKind::Atomic:
            return s;
        case TypeKind::Vector:
            return t.rows * s;
        case TypeKind::Matrix: {
            uint32_t column_align = t.rows == 2 ? 2 * s : 4 * s;
            return t.columns * static_cast<uint32_t>(round_up(column_align, t.rows * s));
        }
        case TypeKind::Array: {
            uint64_t stride = round_up(align_of(t.element), size_of(t.element));
            return static_cast<uint32_t>(stride * std::max<uint32_t>(t.count, 1));
        }
        case TypeKind::Struct:
            return m_.structs[t.struct_index].size;
        default:
            return 0;
    }
}

TypeId Checker::predeclared_struct(const std::string& struct_name,
                                   const std::vector<std::pair<std::string, TypeId>>& members) {
    for (uint32_t i = 0; i < m_.structs.size(); ++i) {
        if (m_.structs[i].predeclared && m_.structs[i].name == struct_name)
            return m_.structs[i].type;
    }
    Struct s;
    s.name = struct_name;
    s.predeclared = true;
    uint32_t offset = 0, struct_align = 1;
    for (const auto& [member_name, member_type] : members) {
        StructMember m;
        m.name = member_name;
        m.resolved_type = member_type;
        m.align = align_of(member_type);
        m.size = size_of(member_type);
        offset = (offset + m.align - 1) / m.align * m.align;
        m.offset = offset;
        offset += m.size;
        struct_align = std::max(struct_align, m.align);
        s.members.push_back(std::move(m));
    }
    s.align = struct_align;
    s.size = (offset + struct_align - 1) / struct_align * struct_align;
    uint32_t index = static_cast<uint32_t>(m_.structs.size());
    m_.structs.push_back(std::move(s));
    struct_state_.push_back(State::Done);
    Type t;
    t.kind = TypeKind::Struct;
    t.struct_index = index;
    m_.structs[index].type = intern(t);
    return m_.structs[index].type;
}

void Checker::layout_struct(uint32_t index) {
    Struct& s = m_.structs[index];
    if (struct_state_[index] == State::Done || s.predeclared) return;
    if (struct_state_[index] == State::InProgress) {
        fail("struct '" + s.name + "' contains itself", s.span);
    }
    struct_state_[index] = State::InProgress;
    if (s.members.empty()) fail("struct '" + s.name + "' has no members", s.span);
    uint64_t offset = 0;
    uint32_t struct_align = 1;
    std::unordered_map<std::string, bool> seen;
    for (size_t i = 0; i < s.members.size(); ++i) {
        StructMember& member = s.members[i];
        if (!seen.emplace(member.name, true).second) {
            fail("struct '" + s.name + "' has two members named '" + member.name + "'",
                 member.span);
        }
        member.resolved_type = resolve_type(member.type);
        const Type& mt = type(member.resolved_type);
        if (mt.kind == TypeKind::Array && mt.count == 0 && i + 1 != s.members.size()) {
            fail("a runtime-sized array may only be the last member of a struct ('" + member.name +
                     "')",
                 member.span);
        }
        if (!is_host_shareable(member.resolved_type) && !is_constructible(member.resolved_type)) {
            fail("member '" + member.name + "' of struct '" + s.name + "' has type " +
                     name(member.resolved_type) + ", which cannot be a struct member",
                 member.span);
        }
        uint64_t align = std::max<uint32_t>(align_of(member.resolved_type), 1);
        uint64_t size = size_of(member.resolved_type);
        for (const Attribute& a : member.attributes) {
            if (a.name == "align"sv || a.name == "size"sv) {
                if (a.arguments.size() != 1) fail("@" + a.name + " takes one argument", a.span);
                int64_t v = const_int(a.arguments[0], "@" + a.name);
                if (a.name == "align"sv) {
                    if (v <= 0 || (v & (v - 1)) != 0)
                        fail("@align must be a positive power of two", a.span);
                    align = static_cast<uint64_t>(v);
                } else {
                    if (v < static_cast<int64_t>(size))
                        fail("@size must be at least the member's natural size", a.span);
                    size = static_cast<uint64_t>(v);
                }
            } else if (a.name != "location"sv && a.name != "builtin"sv && a.name != "interpolate"sv &&
                       a.name != "invariant"sv && a.name != "blend_src"sv) {
                fail("unknown attribute @" + a.name + " on a struct member", a.span);
            }
        }
        offset = round_up(align, offset);
        member.offset = static_cast<uint32_t>(offset);
        member.size = static_cast<uint32_t>(size);
        member.align = static_cast<uint32_t>(align);
        offset += size;
        if (offset > kMaxTypeSize) fail("struct '" + s.name + "' is too large", member.span);
        struct_align = std::max<uint32_t>(struct_align, static_cast<uint32_t>(align));
    }
    s.align = struct_align;
    s.size = static_cast<uint32_t>(round_up(struct_align, offset));
    Type t;
    t.kind = TypeKind::Struct;
    t.struct_index = index;
    s.type = intern(t);
    struct_state_[index] = State::Done;
}

void Checker::check_uniform_layout(TypeId id, SourceSpan span, const std::string& what) {
    const Type& t = type(id);
    if (t.kind == TypeKind::Array) {
        if (t.count == 0)
            fail(what + ": the uniform address space does not allow runtime-sized arrays", span);
        uint64_t stride = round_up(align_of(t.element), size_of(t.element));
        if (stride % 16 != 0) {
            fail(what + ": array element stride " + std::to_string(stride) +
                     " is not a multiple of 16, as the uniform address space requires (" +
                     name(id) + ")",
                 span);
        }
        check_uniform_layout(t.element, span, what);
    } else if (t.kind == TypeKind::Struct) {
        const Struct& s = m_.structs[t.struct_index];
        for (size_t i = 0; i < s.members.size(); ++i) {
            const StructMember& member = s.members[i];
            const Type& mt = type(member.resolved_type);
            std::string where = what + ", member '" + member.name + "' of struct '" + s.name + "'";
            if (mt.kind == TypeKind::Struct || mt.kind == TypeKind::Array) {
                if (member.offset % 16 != 0) {
                    fail(where + ": offset " + std::to_string(member.offset) +
                             " is not a multiple of 16, as the uniform address space requires for "
                             "structs and arrays",
                         member.span);
                }
                if (mt.kind == TypeKind::Struct && i + 1 < s.members.size()) {
                    uint32_t gap = s.members[i + 1].offset - member.offset;
                    if (gap < round_up(16, size_of(member.resolved_type))) {
                        fail(where +
                                 ": the next member must start at a multiple of 16 after it in the "
                                 "uniform address space",
                             s.members[i + 1].span);
                    }
                }
            }
            check_uniform_layout(member.resolved_type, member.span, what);
        }
    }
}

TypeId Checker::resolve_type(ExprId id, bool must_be_type) {
    Expression& e = expr(id);
    DepthGuard guard(*this, e.span);
    if (e.kind != ExprKind::Identifier) {
        if (must_be_type) fail("expected a type", e.span);
        return kNone;
    }
    const std::string& n = e.name;
    auto& args = e.template_args;
    auto no_templates = [&] {
        if (!args.empty()) fail("type '" + n + "' takes no template arguments", e.span);
    };
    auto arg_count = [&](size_t lo, size_t hi) {
        if (args.size() < lo || args.size() > hi) {
            fail("type '" + n + "' takes " +
                     (lo == hi ? std::to_string(lo)
                               : std::to_string(lo) + " to " + std::to_string(hi)) +
                     " template argument" + (hi == 1 ? "" : "s"),
                 e.span);
        }
    };
    auto word = [&](ExprId a) -> const std::string& {
        const Expression& w = expr(a);
        if (w.kind != ExprKind::Identifier || !w.template_args.empty())
            fail("expected a name in the template list", w.span);
        return w.name;
    };
    auto element_scalar = [&](ExprId a, bool allow_bool) {
        TypeId st = resolve_type(a);
        const Type& s = type(st);
        if (s.kind != TypeKind::Scalar || (!allow_bool && s.scalar == ScalarKind::Bool)) {
            fail("'" + n + "' needs a " + (allow_bool ? "scalar" : "numeric scalar") +
                     " type, not " + name(st),
                 expr(a).span);
        }
        return s.scalar;
    };
    auto mark = [&](TypeId t) {
        e.refers_to = RefersTo::Type;
        e.type = t;
        return t;
    };

    ScopeEntry entry = lookup(n);
    if (entry.kind == RefersTo::Type) {
        no_templates();
        if (entry.index & 0x80000000u) {
            uint32_t alias = entry.index & 0x7fffffffu;
            if (alias_state_[alias] == State::InProgress)
                fail("alias '" + n + "' refers to itself", e.span);
            if (alias_state_[alias] == State::NotStarted) {
                alias_state_[alias] = State::InProgress;
                m_.aliases[alias].resolved_type = resolve_type(m_.aliases[alias].type);
                alias_state_[alias] = State::Done;
            }
            return mark(m_.aliases[alias].resolved_type);
        }
        layout_struct(entry.index);
        return mark(m_.structs[entry.index].type);
    }
    if (entry.kind != RefersTo::Unresolved) {
        if (must_be_type) fail("'" + n + "' is not a type", e.span);
        return kNone;
    }

    static const std::pair<std::string_view, ScalarKind> kScalars[] = {{"bool", ScalarKind::Bool},
                                                                       {"i32", ScalarKind::I32},
                                                                       {"u32", ScalarKind::U32},
                                                                       {"f32", ScalarKind::F32},
                                                                       {"f16", ScalarKind::F16}};
    for (auto [sname, kind] : kScalars) {
        if (n == sname) {
            no_templates();
            return mark(scalar(kind));
        }
    }
    if (n.size() == 4 && n.compare(0, 3, "vec") == 0 && n[3] >= '2' && n[3] <= '4') {
        arg_count(1, 1);
        return mark(vector(element_scalar(args[0], true), n[3] - '0'));
    }
    if (n.size() == 5 && n.compare(0, 3, "vec") == 0 && n[3] >= '2' && n[3] <= '4') {
        static const std::pair<char, ScalarKind> kSuffix[] = {{'f', ScalarKind::F32},
                                                              {'i', ScalarKind::I32},
                                                              {'u', ScalarKind::U32},
                                                              {'h', ScalarKind::F16}};
        for (auto [c, kind] : kSuffix) {
            if (n[4] == c) {
                no_templates();
                return mark(vector(kind, n[3] - '0'));
            }
        }
    }
    if ((n.size() == 6 || n.size() == 7) && n.compare(0, 3, "mat") == 0 && n[4] == 'x' &&
        n[3] >= '2' && n[3] <= '4' && n[5] >= '2' && n[5] <= '4') {
        int columns = n[3] - '0', rows = n[5] - '0';
        if (n.size() == 6) {
            arg_count(1, 1);
            ScalarKind k = element_scalar(args[0], false);
            if (k != ScalarKind::F32 && k != ScalarKind::F16)
                fail("matrices hold f32 or f16 only", e.span);
            return mark(matrix(k, columns, rows));
        }
        if (n[6] == 'f' || n[6] == 'h') {
            no_templates();
            return mark(matrix(n[6] == 'f' ? ScalarKind::F32 : ScalarKind::F16, columns, rows));
        }
    }
    if (n == "array"sv) {
        arg_count(1, 2);
        TypeId element = resolve_type(args[0]);
        const Type& et = type(element);
        if (et.kind == TypeKind::Array && et.count == 0)
            fail("an array element cannot be a runtime-sized array", e.span);
        if (contains_runtime_array(element))
            fail("an array element cannot contain a runtime-sized array", e.span);
        if (et.kind == TypeKind::Texture || et.kind == TypeKind::Sampler ||
            et.kind == TypeKind::Pointer || et.kind == TypeKind::Void ||
            et.kind == TypeKind::AccelerationStructure || et.kind == TypeKind::RayQuery) {
            fail("an array cannot hold " + name(element), e.span);
        }
        uint32_t count = 0;
        if (args.size() == 2) {
            bool saved = in_const_context_;
            in_const_context_ = true;
            int64_t c = const_int(args[1], "the array element count");
            in_const_context_ = saved;
            if (c <= 0)
                fail("the array element count must be greater than zero, not " + std::to_string(c),
                     expr(args[1]).span);
            uint64_t stride = round_up(align_of(element), size_of(element));
            if (static_cast<uint64_t>(c) > kMaxTypeSize ||
                stride * static_cast<uint64_t>(c) > kMaxTypeSize) {
                fail("array of " + std::to_string(c) + " elements of " + name(element) +
                         " is too large",
                     e.span);
            }
            count = static_cast<uint32_t>(c);
        }
        return mark(array(element, count));
    }
    if (n == "atomic"sv) {
        arg_count(1, 1);
        ScalarKind k = element_scalar(args[0], false);
        if (k != ScalarKind::I32 && k != ScalarKind::U32)
            fail("atomic<T> needs i32 or u32", e.span);
        Type t;
        t.kind = TypeKind::Atomic;
        t.scalar = k;
        return mark(intern(t));
    }
    if (n == "ptr"sv) {
        arg_count(2, 3);
        Type t;
        t.kind = TypeKind::Pointer;
        const std::string& space = word(args[0]);
        static const std::pair<std::string_view, AddressSpace> kSpaces[] = {
            {"function", AddressSpace::Function},
            {"private", AddressSpace::Private},
            {"workgroup", AddressSpace::Workgroup},
            {"uniform", AddressSpace::Uniform},
            {"storage", AddressSpace::Storage}};
        for (auto [sn, sp] : kSpaces) {
            if (space == sn) t.space = sp;
        }
        if (t.space == AddressSpace::None)
            fail("unknown address space '" + space + "'", expr(args[0]).span);
        t.element = resolve_type(args[1]);
        t.access = t.space == AddressSpace::Uniform   ? Access::Read
                   : t.space == AddressSpace::Storage ? Access::Read
                                                      : Access::ReadWrite;
        if (args.size() == 3) {
            if (t.space != AddressSpace::Storage)
                fail("only storage pointers take an access mode", e.span);
            const std::string& access = word(args[2]);
            t.access = access == "read"sv         ? Access::Read
                       : access == "read_write"sv ? Access::ReadWrite
                       : access == "write"sv      ? Access::Write
                                                : Access::None;
            if (t.access == Access::None)
                fail("unknown access mode '" + access + "'", expr(args[2]).span);
        }
        return mark(intern(t));
    }
    if (TypeId ray = ray_query_type(n, e.span); ray != kNone) {
        no_templates();
        return mark(ray);
    }
    if (n == "sampler"sv || n == "sampler_comparison"sv) {
        no_templates();
        Type t;
        t.kind = TypeKind::Sampler;
        t.comparison = n == "sampler_comparison"sv;
        return mark(intern(t));
    }
    if (n.compare(0, 8, "texture_") == 0) {
        Type t;
        t.kind = TypeKind::Texture;
        for (auto [tn, dim] : kSampledTextures) {
            if (n == tn) {
                arg_count(1, 1);
                t.dim = dim;
                t.scalar = element_scalar(args[0], false);
                if (t.scalar == ScalarKind::F16)
                    fail("sampled textures hold f32, i32 or u32", e.span);
                return mark(intern(t));
            }
        }
        if (n == "texture_multisampled_2d"sv) {
            arg_count(1, 1);
            t.texture = TextureKind::Multisampled;
            t.scalar = element_scalar(args[0], false);
            return mark(intern(t));
        }
        for (const DepthTexture& d : kDepthTextures) {
            if (n == d.name) {
                no_templates();
                t.dim = d.dim;
                t.texture = d.kind;
                return mark(intern(t));
            }
        }
        for (auto [tn, dim] : kStorageTextures) {
            if (n == tn) {
                arg_count(2, 2);
                t.dim = dim;
                t.texture = TextureKind::Storage;
                const std::string& format = word(args[0]);
                for (auto [fn, f] : kFormats) {
                    if (format == fn) t.format = f;
                }
                if (t.format == TexelFormat::None)
                    fail("unknown texel format '" + format + "'", expr(args[0]).span);
                const std::string& access = word(args[1]);
                t.access = access == "read"sv         ? Access::Read
                           : access == "write"sv      ? Access::Write
                           : access == "read_write"sv ? Access::ReadWrite
                                                    : Access::None;
                if (t.access == Access::None)
                    fail("unknown access mode '" + access + "'", expr(args[1]).span);
                return mark(intern(t));
            }
        }
        if (n == "texture_external"sv) {
            no_templates();
            t.texture = TextureKind::External;
            return mark(intern(t));
        }
    }
    if (must_be_type) fail("unknown type '" + n + "'", e.span);
    return kNone;
}

}  // namespace detail
}  // namespace wgsl
