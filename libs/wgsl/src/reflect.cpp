#include <algorithm>
#include <functional>
#include <set>

#include "wgsl/wgsl.hpp"

namespace wgsl {
namespace {

uint32_t align_of(const Module& m, TypeId id) {
    const Type& t = m.types[id];
    uint32_t s = t.scalar == ScalarKind::F16 ? 2 : 4;
    switch (t.kind) {
        case TypeKind::Vector:
        case TypeKind::Matrix:
            return t.rows == 2 ? 2 * s : 4 * s;
        case TypeKind::Array:
            return align_of(m, t.element);
        case TypeKind::Struct:
            return m.structs[t.struct_index].align;
        default:
            return s;
    }
}

uint32_t size_of(const Module& m, TypeId id) {
    const Type& t = m.types[id];
    uint32_t s = t.scalar == ScalarKind::F16 ? 2 : 4;
    switch (t.kind) {
        case TypeKind::Scalar:
        case TypeKind::Atomic:
            return s;
        case TypeKind::Vector:
            return t.rows * s;
        case TypeKind::Matrix:
            return t.columns * (t.rows == 2 ? 2 * s : 4 * s);
        case TypeKind::Array: {
            uint32_t align = align_of(m, t.element);
            uint32_t element = size_of(m, t.element);
            uint32_t stride = (element + align - 1) / align * align;
            return stride * std::max<uint32_t>(t.count, 1);
        }
        case TypeKind::Struct:
            return m.structs[t.struct_index].size;
        default:
            return 0;
    }
}

BindingKind binding_kind(const GlobalVariable& g, const Type& t) {
    if (g.space == AddressSpace::Uniform) return BindingKind::UniformBuffer;
    if (g.space == AddressSpace::Storage) {
        return g.access == Access::Read ? BindingKind::ReadOnlyStorageBuffer
                                        : BindingKind::StorageBuffer;
    }
    if (t.kind == TypeKind::AccelerationStructure) return BindingKind::AccelerationStructure;
    if (t.kind == TypeKind::Sampler)
        return t.comparison ? BindingKind::ComparisonSampler : BindingKind::Sampler;
    switch (t.texture) {
        case TextureKind::Multisampled:
            return BindingKind::MultisampledTexture;
        case TextureKind::Depth:
        case TextureKind::DepthMultisampled:
            return BindingKind::DepthTexture;
        case TextureKind::Storage:
            return BindingKind::StorageTexture;
        default:
            return BindingKind::SampledTexture;
    }
}

// The globals that an entry point reaches through its calls.
std::set<uint32_t> reached_globals(const Module& m, uint32_t entry) {
    std::set<uint32_t> globals;
    std::set<uint32_t> functions;
    std::function<void(ExprId)> walk_expr;
    std::function<void(StmtId)> walk_stmt;
    std::function<void(uint32_t)> visit = [&](uint32_t f) {
        if (!functions.insert(f).second) return;
        walk_stmt(m.functions[f].body);
    };
    walk_expr = [&](ExprId id) {
        if (id == kNone) return;
        const Expression& e = m.expressions[id];
        if (e.kind == ExprKind::Identifier && e.refers_to == RefersTo::Global)
            globals.insert(e.target);
        if (e.kind == ExprKind::Call && e.refers_to == RefersTo::Function) visit(e.target);
        if (e.kind != ExprKind::Call) walk_expr(e.left);
        walk_expr(e.right);
        for (ExprId a : e.arguments)
            walk_expr(a);
    };
    walk_stmt = [&](StmtId id) {
        if (id == kNone) return;
        const Statement& s = m.statements[id];
        walk_expr(s.expr);
        walk_expr(s.value);
        for (StmtId b : s.body)
            walk_stmt(b);
        for (StmtId b : {s.then_block, s.else_block, s.init, s.update, s.continuing})
            walk_stmt(b);
        for (const SwitchClause& c : s.clauses)
            walk_stmt(c.body);
    };
    visit(entry);
    return globals;
}

void add_interface(const Module& m, std::vector<InterfaceVariable>& list, const std::string& name,
                   TypeId type, const InterfaceAttributes& io) {
    const Type& t = m.types[type];
    if (t.kind == TypeKind::Struct) {
        for (const StructMember& member : m.structs[t.struct_index].members) {
            list.push_back(
                {name + "." + member.name, type_name(m, member.resolved_type), member.io});
        }
        return;
    }
    list.push_back({name, type_name(m, type), io});
}

}  // namespace

Reflection reflect(const Module& m) {
    Reflection r;
    if (!m.validated) return r;
    std::vector<uint32_t> binding_of_global(m.globals.size(), kNone);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < m.globals.size(); ++i) {
        if (m.globals[i].group && m.globals[i].binding && m.globals[i].kind == GlobalKind::Var)
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::make_pair(*m.globals[a].group, *m.globals[a].binding) <
               std::make_pair(*m.globals[b].group, *m.globals[b].binding);
    });
    for (uint32_t i : order) {
        const GlobalVariable& g = m.globals[i];
        const Type& t = m.types[g.resolved_type];
        BindingInfo b;
        b.group = *g.group;
        b.binding = *g.binding;
        b.name = g.name;
        b.kind = binding_kind(g, t);
        b.type = type_name(m, g.resolved_type);
        if (g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage) {
            b.size = size_of(m, g.resolved_type);
            b.access = g.access;
            if (t.kind == TypeKind::Struct) {
                const Struct& s = m.structs[t.struct_index];
                StructLayout layout{s.name, s.size, s.align, {}};
                for (const StructMember& member : s.members) {
                    layout.members.push_back({member.name, member.offset, member.size, member.align,
                                              type_name(m, member.resolved_type)});
                }
                b.layout = std::move(layout);
            }
        }
        if (t.kind == TypeKind::Texture) {
            b.dim = t.dim;
            b.format = t.format;
            b.access = t.texture == TextureKind::Storage ? t.access : Access::Read;
        }
        binding_of_global[i] = static_cast<uint32_t>(r.bindings.size());
        r.bindings.push_back(std::move(b));
    }
    for (uint32_t f = 0; f < m.functions.size(); ++f) {
        const Function& fn = m.functions[f];
        if (fn.stage == Stage::None) continue;
        EntryPointInfo e;
        e.name = fn.name;
        e.stage = fn.stage;
        e.workgroup_size = fn.workgroup_size;
        for (const Parameter& p : fn.parameters)
            add_interface(m, e.inputs, p.name, p.resolved_type, p.io);
        if (m.types[fn.resolved_return].kind != TypeKind::Void) {
            add_interface(m, e.outputs, "return", fn.resolved_return, fn.return_io);
        }
        for (uint32_t g : reached_globals(m, f)) {
            if (binding_of_global[g] != kNone) e.bindings.push_back(binding_of_global[g]);
        }
        std::sort(e.bindings.begin(), e.bindings.end());
        r.entry_points.push_back(std::move(e));
    }
    return r;
}

}  // namespace wgsl
