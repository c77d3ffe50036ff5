#include <algorithm>
#include <set>
#include <type_traits>

#include "checker.hpp"

namespace wgsl::detail {

// Names are compared as views: against a literal that checks the length before any byte.
using namespace std::string_view_literals;

static_assert(std::is_nothrow_move_constructible_v<Expression>);
static_assert(std::is_nothrow_move_constructible_v<Statement>);

namespace {

struct CauseGuard {
    Checker& c;
    CauseGuard(Checker& checker, std::string cause) : c(checker) {
        c.causes_.push_back(std::move(cause));
    }
    ~CauseGuard() { c.causes_.pop_back(); }
};

struct BuiltinRule {
    std::string_view name;
    Builtin builtin;
    Stage stage;
    bool input;
    const char* type;  // WGSL spelling of the required type
};

constexpr BuiltinRule kBuiltinRules[] = {
    {"vertex_index", Builtin::VertexIndex, Stage::Vertex, true, "u32"},
    {"instance_index", Builtin::InstanceIndex, Stage::Vertex, true, "u32"},
    {"position", Builtin::Position, Stage::Vertex, false, "vec4<f32>"},
    {"position", Builtin::Position, Stage::Fragment, true, "vec4<f32>"},
    {"front_facing", Builtin::FrontFacing, Stage::Fragment, true, "bool"},
    {"frag_depth", Builtin::FragDepth, Stage::Fragment, false, "f32"},
    {"sample_index", Builtin::SampleIndex, Stage::Fragment, true, "u32"},
    {"sample_mask", Builtin::SampleMask, Stage::Fragment, true, "u32"},
    {"sample_mask", Builtin::SampleMask, Stage::Fragment, false, "u32"},
    {"local_invocation_id", Builtin::LocalInvocationId, Stage::Compute, true, "vec3<u32>"},
    {"local_invocation_index", Builtin::LocalInvocationIndex, Stage::Compute, true, "u32"},
    {"global_invocation_id", Builtin::GlobalInvocationId, Stage::Compute, true, "vec3<u32>"},
    {"workgroup_id", Builtin::WorkgroupId, Stage::Compute, true, "vec3<u32>"},
    {"num_workgroups", Builtin::NumWorkgroups, Stage::Compute, true, "vec3<u32>"},
};

const char* stage_name(Stage s) {
    return s == Stage::Vertex     ? "vertex"
           : s == Stage::Fragment ? "fragment"
           : s == Stage::Compute  ? "compute"
                                  : "none";
}

}  // namespace

// ---- module scope -------------------------------------------------------------------------

void Checker::run() {
    // Checking appends one probe expression at a time (an alias name, a compound
    // assignment's operation) and removes it again: with room for it, references into the
    // arena stay valid while the checks hold them.
    m_.expressions.reserve(m_.expressions.size() + 1);
    m_.types.clear();
    type_addresses_.clear();
    constant_addresses_.clear();
    m_.constants.clear();
    for (Expression& e : m_.expressions) {
        e.type = kNone;
        e.is_reference = false;
        e.space = AddressSpace::None;
        e.access = Access::None;
        e.refers_to = RefersTo::Unresolved;
        e.target = kNone;
        e.constant = kNone;
    }
    for (Function& f : m_.functions) {
        f.locals.clear();
        f.stage = Stage::None;
        f.workgroup_size.reset();
    }
    for (const Directive& d : m_.directives) {
        for (const std::string& n : d.names) {
            if (d.kind == DirectiveKind::Enable && n != "f16"sv && n != "ray_query"sv)
                fail("unsupported extension '" + n + "'", d.span);
            if (d.kind == DirectiveKind::Requires &&
                n != "readonly_and_readwrite_storage_textures"sv &&
                n != "packed_4x8_integer_dot_product"sv && n != "unrestricted_pointer_parameters"sv &&
                n != "pointer_composite_access"sv) {
                fail("unsupported language feature '" + n + "'", d.span);
            }
            if (d.kind == DirectiveKind::Diagnostic) break;
        }
    }
    auto declare = [&](const std::string& n, ScopeEntry entry, SourceSpan span) {
        if (!module_scope_.emplace(n, entry).second)
            fail("'" + n + "' is declared more than once at module scope", span);
        module_filter_.add(n);
    };
    for (uint32_t i = 0; i < m_.structs.size(); ++i) {
        if (!m_.structs[i].predeclared)
            declare(m_.structs[i].name, {RefersTo::Type, i}, m_.structs[i].span);
    }
    for (uint32_t i = 0; i < m_.aliases.size(); ++i) {
        declare(m_.aliases[i].name, {RefersTo::Type, i | 0x80000000u}, m_.aliases[i].span);
    }
    for (uint32_t i = 0; i < m_.globals.size(); ++i)
        declare(m_.globals[i].name, {RefersTo::Global, i}, m_.globals[i].span);
    for (uint32_t i = 0; i < m_.functions.size(); ++i) {
        declare(m_.functions[i].name, {RefersTo::Function, i}, m_.functions[i].span);
    }
    struct_state_.assign(m_.structs.size(), State::NotStarted);
    alias_state_.assign(m_.aliases.size(), State::NotStarted);
    global_state_.assign(m_.globals.size(), State::NotStarted);
    function_state_.assign(m_.functions.size(), State::NotStarted);
    calls_.assign(m_.functions.size(), {});
    uses_globals_.assign(m_.functions.size(), {});
    stage_uses_.assign(m_.functions.size(), {});

    for (const Declaration& d : m_.declarations) {
        switch (d.kind) {
            case DeclKind::Struct: {
                CauseGuard cause(*this, "in struct '" + m_.structs[d.index].name + "'");
                layout_struct(d.index);
                break;
            }
            case DeclKind::Alias: {
                Expression probe;
                ExprId id = static_cast<ExprId>(m_.expressions.size());
                probe.kind = ExprKind::Identifier;
                probe.name = m_.aliases[d.index].name;
                probe.span = m_.aliases[d.index].span;
                m_.expressions.push_back(probe);
                resolve_type(id);
                m_.expressions.pop_back();
                break;
            }
            case DeclKind::Global:
                resolve_global(d.index);
                break;
            case DeclKind::Function:
                resolve_function_signature(d.index);
                break;
            case DeclKind::ConstAssert: {
                const ConstAssert& c = m_.const_asserts[d.index];
                bool saved = in_const_context_;
                in_const_context_ = true;
                expect_type(c.condition, scalar(ScalarKind::Bool), "const_assert condition");
                in_const_context_ = saved;
                const Constant* k = constant(c.condition);
                if (!k) fail("const_assert needs a constant expression", c.span);
                if (!k->bool_value) fail("const_assert failed", c.span);
                break;
            }
        }
    }
    for (uint32_t i = 0; i < m_.functions.size(); ++i)
        check_function(i);

    // Recursion is not allowed: look for a cycle in the call graph.
    std::vector<int> mark(m_.functions.size(), 0);
    std::vector<uint32_t> path;
    auto visit = [&](auto& self, uint32_t f) -> void {
        if (mark[f] == 2) return;
        if (mark[f] == 1) {
            std::string chain;
            auto start = std::find(path.begin(), path.end(), f);
            for (auto it = start; it != path.end(); ++it)
                chain += m_.functions[*it].name + " -> ";
            fail("recursion is not allowed: " + chain + m_.functions[f].name, m_.functions[f].span);
        }
        mark[f] = 1;
        path.push_back(f);
        for (uint32_t callee : calls_[f])
            self(self, callee);
        path.pop_back();
        mark[f] = 2;
    };
    for (uint32_t i = 0; i < m_.functions.size(); ++i)
        visit(visit, i);

    for (uint32_t i = 0; i < m_.functions.size(); ++i) {
        if (m_.functions[i].stage != Stage::None) check_entry_point(i);
    }
    check_uniformity();
    m_.validated = true;
}

void Checker::resolve_global(uint32_t index) {
    GlobalVariable& g = m_.globals[index];
    if (global_state_[index] == State::Done) return;
    if (global_state_[index] == State::InProgress)
        fail("the declaration of '" + g.name + "' depends on itself", g.span);
    global_state_[index] = State::InProgress;
    CauseGuard cause(*this, "in the declaration of '" + g.name + "'");
    // Module-scope declarations are resolved outside any function.
    int saved_function = current_function_;
    auto saved_scopes = std::move(scopes_);
    auto saved_parameters = std::move(parameters_);
    bool saved_const = in_const_context_;
    current_function_ = -1;
    scopes_.clear();
    parameters_.clear();

    TypeId declared = g.type != kNone ? resolve_type(g.type) : kNone;
    TypeId init = kNone;
    if (g.initializer != kNone) {
        in_const_context_ = g.kind == GlobalKind::Const;
        init = check_value(g.initializer);
        in_const_context_ = false;
        if (g.kind == GlobalKind::Const && !constant(g.initializer)) {
            fail("the initializer of const '" + g.name + "' is not a constant expression",
                 expr(g.initializer).span);
        }
        if (declared != kNone) {
            if (!converts_to(init, declared)) {
                fail("'" + g.name + "' is declared as " + name(declared) +
                         " but initialized with " + name(init),
                     expr(g.initializer).span);
            }
            convert(g.initializer, declared);
        } else if (g.kind != GlobalKind::Const) {
            concretize(g.initializer);
            declared = expr(g.initializer).type;
        } else {
            declared = init;
        }
    }
    if (declared == kNone) fail("'" + g.name + "' needs a type or an initializer", g.span);
    g.resolved_type = declared;

    for (const Attribute& a : g.attributes) {
        if (a.name == "group"sv || a.name == "binding"sv || a.name == "id"sv) {
            if (a.arguments.size() != 1) fail("@" + a.name + " takes one argument", a.span);
            int64_t v = const_int(a.arguments[0], "@" + a.name);
            if (v < 0 || v > 0xffff)
                fail("@" + a.name + " value " + std::to_string(v) + " is out of range", a.span);
            if (a.name == "group"sv) g.group = static_cast<uint32_t>(v);
            if (a.name == "binding"sv) g.binding = static_cast<uint32_t>(v);
            if (a.name == "id"sv) g.override_id = static_cast<uint32_t>(v);
        } else {
            fail("attribute @" + a.name + " is not allowed on a module-scope variable", a.span);
        }
    }
    const Type& t = type(declared);
    if (g.kind == GlobalKind::Override) {
        if (t.kind != TypeKind::Scalar || is_abstract(declared))
            fail("an override must have a concrete scalar type", g.span);
        if (g.group || g.binding) fail("an override cannot have @group or @binding", g.span);
    } else if (g.kind == GlobalKind::Const) {
        if (g.group || g.binding || g.override_id) fail("a const cannot have attributes", g.span);
    } else {
        if (g.override_id) fail("@id is only allowed on an override", g.span);
        bool handle = t.kind == TypeKind::Texture || t.kind == TypeKind::Sampler ||
                      t.kind == TypeKind::AccelerationStructure;
        if (handle) {
            if (!g.template_args.empty()) {
                fail(t.kind == TypeKind::AccelerationStructure
                         ? "acceleration structures take no address space"
                         : "textures and samplers take no address space",
                     g.span);
            }
            g.space = AddressSpace::Handle;
            g.access = t.kind == TypeKind::Texture && t.texture == TextureKind::Storage
                           ? t.access
                           : Access::Read;
        } else {
            if (g.template_args.empty())
                fail("a module-scope var needs an address space, as in var<private>", g.span);
            const Expression& se = expr(g.template_args[0]);
            static const std::pair<std::string_view, AddressSpace> kSpaces[] = {
                {"private", AddressSpace::Private},
                {"workgroup", AddressSpace::Workgroup},
                {"uniform", AddressSpace::Uniform},
                {"storage", AddressSpace::Storage},
                {"function", AddressSpace::Function}};
            for (auto [sn, sp] : kSpaces) {
                if (se.name == sn) g.space = sp;
            }
            if (g.space == AddressSpace::None)
                fail("unknown address space '" + se.name + "'", se.span);
            if (g.space == AddressSpace::Function)
                fail("the function address space is not allowed at module scope", se.span);
            g.access = g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage
                           ? Access::Read
                           : Access::ReadWrite;
            if (g.template_args.size() > 1) {
                if (g.space != AddressSpace::Storage)
                    fail("only storage variables take an access mode", g.span);
                const std::string& access = expr(g.template_args[1]).name;
                g.access = access == "read"sv         ? Access::Read
                           : access == "read_write"sv ? Access::ReadWrite
                                                    : Access::None;
                if (access == "write"sv)
                    fail("storage buffers cannot be write-only", expr(g.template_args[1]).span);
                if (g.access == Access::None)
                    fail("unknown access mode '" + access + "'", expr(g.template_args[1]).span);
            }
            if (g.template_args.size() > 2) fail("too many template arguments for var", g.span);
        }
        bool resource = g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage ||
                        g.space == AddressSpace::Handle;
        if (resource && (!g.group || !g.binding))
            fail("resource variable '" + g.name + "' needs @group and @binding", g.span);
        if (!resource && (g.group || g.binding))
            fail("only resource variables may have @group or @binding", g.span);
        if (g.initializer != kNone && g.space != AddressSpace::Private) {
            fail("only private variables may have an initializer at module scope", g.span);
        }
        switch (g.space) {
            case AddressSpace::Uniform:
                if (!is_host_shareable(declared) || !is_constructible(declared)) {
                    fail("type " + name(declared) + " cannot be used in the uniform address space",
                         g.span);
                }
                check_uniform_layout(declared, g.span, "uniform '" + g.name + "'");
                break;
            case AddressSpace::Storage:
                if (!is_host_shareable(declared))
                    fail("type " + name(declared) + " cannot be used in the storage address space",
                         g.span);
                break;
            case AddressSpace::Private:
                if (!is_constructible(declared))
                    fail("type " + name(declared) + " cannot be used in the private address space",
                         g.span);
                break;
            case AddressSpace::Workgroup:
                if (contains_runtime_array(declared) ||
                    (!is_constructible(declared) && !is_host_shareable(declared))) {
                    fail(
                        "type " + name(declared) + " cannot be used in the workgroup address space",
                        g.span);
                }
                break;
            default:
                break;
        }
        if (g.space != AddressSpace::Storage && g.space != AddressSpace::Handle &&
            contains_runtime_array(declared)) {
            fail("runtime-sized arrays are only allowed in the storage address space", g.span);
        }
        if (g.space != AddressSpace::Storage && g.space != AddressSpace::Workgroup) {
            auto has_atomic = [&](auto& self, TypeId id) -> bool {
                const Type& ty = type(id);
                if (ty.kind == TypeKind::Atomic) return true;
                if (ty.kind == TypeKind::Array) return self(self, ty.element);
                if (ty.kind == TypeKind::Struct) {
                    for (const StructMember& m : m_.structs[ty.struct_index].members) {
                        if (self(self, m.resolved_type)) return true;
                    }
                }
                return false;
            };
            if (has_atomic(has_atomic, declared))
                fail("atomics are only allowed in storage and workgroup memory", g.span);
        }
    }
    in_const_context_ = saved_const;
    current_function_ = saved_function;
    scopes_ = std::move(saved_scopes);
    parameters_ = std::move(saved_parameters);
    global_state_[index] = State::Done;
}

// ---- functions ---------------------------------------------------------------------------

static InterfaceAttributes interface_attributes(Checker& c, const std::vector<Attribute>& attrs,
                                                bool allow_other) {
    InterfaceAttributes io;
    for (const Attribute& a : attrs) {
        if (a.name == "location"sv) {
            if (a.arguments.size() != 1) c.fail("@location takes one argument", a.span);
            int64_t v = c.const_int(a.arguments[0], "@location");
            if (v < 0 || v > 0xffff) c.fail("@location value out of range", a.span);
            io.location = static_cast<uint32_t>(v);
        } else if (a.name == "builtin"sv) {
            if (a.arguments.size() != 1 || c.expr(a.arguments[0]).kind != ExprKind::Identifier) {
                c.fail("@builtin takes the name of a built-in value", a.span);
            }
            const std::string& n = c.expr(a.arguments[0]).name;
            for (const BuiltinRule& r : kBuiltinRules) {
                if (r.name == n) io.builtin = r.builtin;
            }
            if (io.builtin == Builtin::None) c.fail("unknown built-in value '" + n + "'", a.span);
        } else if (a.name == "interpolate"sv) {
            if (a.arguments.empty() || a.arguments.size() > 2)
                c.fail("@interpolate takes one or two arguments", a.span);
            const std::string& t = c.expr(a.arguments[0]).name;
            io.has_interpolate = true;
            io.interpolation = t == "flat"sv     ? Interpolation::Flat
                               : t == "linear"sv ? Interpolation::Linear
                                               : Interpolation::Perspective;
            if (t != "flat"sv && t != "linear"sv && t != "perspective"sv)
                c.fail("unknown interpolation type '" + t + "'", a.span);
            if (a.arguments.size() == 2) {
                const std::string& s = c.expr(a.arguments[1]).name;
                static const std::pair<std::string_view, Sampling> kSampling[] = {
                    {"center", Sampling::Center},
                    {"centroid", Sampling::Centroid},
                    {"sample", Sampling::Sample},
                    {"first", Sampling::First},
                    {"either", Sampling::Either}};
                for (auto [sn, sv] : kSampling) {
                    if (s == sn) io.sampling = sv;
                }
                if (io.sampling == Sampling::None)
                    c.fail("unknown interpolation sampling '" + s + "'", a.span);
            }
        } else if (a.name == "invariant"sv) {
            io.invariant = true;
        } else if (!allow_other) {
            c.fail("attribute @" + a.name + " is not allowed here", a.span);
        }
    }
    if (io.location && io.builtin != Builtin::None)
        c.fail("@location and @builtin cannot be combined", attrs.front().span);
    return io;
}

void Checker::resolve_function_signature(uint32_t index) {
    Function& f = m_.functions[index];
    if (function_state_[index] != State::NotStarted) return;
    function_state_[index] = State::InProgress;
    CauseGuard cause(*this, "in function '" + f.name + "'");
    int saved_function = current_function_;
    auto saved_scopes = std::move(scopes_);
    auto saved_parameters = std::move(parameters_);
    current_function_ = -1;
    scopes_.clear();
    parameters_.clear();
    // Parameter lists are short: a name is compared with those before it, and only a long
    // list gets a set.
    std::set<std::string_view> seen;
    const bool long_list = f.parameters.size() > 16;
    for (size_t i = 0; i < f.parameters.size(); ++i) {
        Parameter& p = f.parameters[i];
        bool twice = false;
        if (long_list) {
            twice = !seen.insert(p.name).second;
        } else {
            for (size_t j = 0; j < i && !twice; ++j)
                twice = f.parameters[j].name == p.name;
        }
        if (twice) fail("parameter '" + p.name + "' is declared twice", p.span);
        p.resolved_type = resolve_type(p.type);
        const Type& t = type(p.resolved_type);
        if (t.kind == TypeKind::Pointer) {
            if (t.space != AddressSpace::Function && t.space != AddressSpace::Private &&
                t.space != AddressSpace::Storage && t.space != AddressSpace::Uniform &&
                t.space != AddressSpace::Workgroup) {
                fail(
                    "pointer parameter '" + p.name + "' has an address space parameters cannot use",
                    p.span);
            }
        } else if (!is_constructible(p.resolved_type) && t.kind != TypeKind::Texture &&
                   t.kind != TypeKind::Sampler) {
            fail("parameter '" + p.name + "' has type " + name(p.resolved_type) +
                     ", which parameters cannot have",
                 p.span);
        }
        p.io = interface_attributes(*this, p.attributes, false);
    }
    f.resolved_return = f.return_type != kNone ? resolve_type(f.return_type) : void_type();
    if (f.return_type != kNone && !is_constructible(f.resolved_return)) {
        fail("function '" + f.name + "' cannot return " + name(f.resolved_return),
             expr(f.return_type).span);
    }
    f.return_io = interface_attributes(*this, f.return_attributes, false);
    for (const Attribute& a : f.attributes) {
        Stage s = a.name == "vertex"sv     ? Stage::Vertex
                  : a.name == "fragment"sv ? Stage::Fragment
                  : a.name == "compute"sv  ? Stage::Compute
                                         : Stage::None;
        if (s != Stage::None) {
            if (f.stage != Stage::None)
                fail("function '" + f.name + "' has more than one stage attribute", a.span);
            f.stage = s;
        } else if (a.name == "workgroup_size"sv) {
            if (a.arguments.empty() || a.arguments.size() > 3)
                fail("@workgroup_size takes one to three arguments", a.span);
            std::array<uint32_t, 3> size = {1, 1, 1};
            bool known = true;
            TypeId first = kNone;
            for (size_t i = 0; i < a.arguments.size(); ++i) {
                TypeId t = check_value(a.arguments[i]);
                if (!is_numeric_scalar(t) ||
                    (scalar_of(t) != ScalarKind::I32 && scalar_of(t) != ScalarKind::U32 &&
                     scalar_of(t) != ScalarKind::AbstractInt)) {
                    fail("@workgroup_size arguments must be integers", expr(a.arguments[i]).span);
                }
                concretize(a.arguments[i]);
                TypeId ct = expr(a.arguments[i]).type;
                if (first == kNone)
                    first = ct;
                else if (ct != first && !is_abstract(t))
                    fail("@workgroup_size arguments must have the same type", a.span);
                const Constant* c = constant(a.arguments[i]);
                if (!c) {
                    known = false;
                    continue;
                }
                if (c->int_value < 1 || c->int_value > 1024)
                    fail("@workgroup_size values must be between 1 and 1024", a.span);
                size[i] = static_cast<uint32_t>(c->int_value);
            }
            if (known) {
                if (uint64_t(size[0]) * size[1] * size[2] > 1024)
                    fail("a workgroup may hold at most 1024 invocations", a.span);
                f.workgroup_size = size;
            }
        } else if (a.name != "must_use"sv && a.name != "diagnostic"sv) {
            fail("attribute @" + a.name + " is not allowed on a function", a.span);
        }
    }
    if (f.stage == Stage::Compute &&
        !std::any_of(f.attributes.begin(), f.attributes.end(),
                     [](const Attribute& a) { return a.name == "workgroup_size"sv; })) {
        fail("compute entry point '" + f.name + "' needs @workgroup_size", f.span);
    }
    current_function_ = saved_function;
    scopes_ = std::move(saved_scopes);
    parameters_ = std::move(saved_parameters);
    function_state_[index] = State::Done;
}

// Whether control can leave the statement through its end ("behaviour Next").
static bool falls_through(Checker& c, StmtId id);

static bool block_falls_through(Checker& c, const std::vector<StmtId>& body) {
    for (StmtId s : body) {
        if (!falls_through(c, s)) return false;
    }
    return true;
}

static bool has_break(Checker& c, StmtId id) {
    const Statement& s = c.stmt(id);
    switch (s.kind) {
        case StmtKind::Break:
            return true;
        case StmtKind::Block:
            return std::any_of(s.body.begin(), s.body.end(),
                               [&](StmtId b) { return has_break(c, b); });
        case StmtKind::If:
            return has_break(c, s.then_block) ||
                   (s.else_block != kNone && has_break(c, s.else_block));
        default:
            return false;  // loops and switches own their breaks
    }
}

static bool falls_through(Checker& c, StmtId id) {
    const Statement& s = c.stmt(id);
    switch (s.kind) {
        case StmtKind::Return:
            return false;
        case StmtKind::Break:
        case StmtKind::Continue:
            return false;
        case StmtKind::Block:
            return block_falls_through(c, s.body);
        case StmtKind::If:
            return s.else_block == kNone || falls_through(c, s.then_block) ||
                   falls_through(c, s.else_block);
        case StmtKind::Switch:
            return std::any_of(s.clauses.begin(), s.clauses.end(), [&](const SwitchClause& cl) {
                return falls_through(c, cl.body) || has_break(c, cl.body);
            });
        case StmtKind::Loop: {
            bool breaks = std::any_of(s.body.begin(), s.body.end(),
                                      [&](StmtId b) { return has_break(c, b); });
            return breaks || s.continuing != kNone;
        }
        default:
            return true;
    }
}

void Checker::check_function(uint32_t index) {
    resolve_function_signature(index);
    Function& f = m_.functions[index];
    CauseGuard cause(*this, "in function '" + f.name + "'");
    current_function_ = static_cast<int>(index);
    parameters_.clear();
    parameters_.push();
    for (uint32_t i = 0; i < f.parameters.size(); ++i)
        parameters_.declare(f.parameters[i].name, i);
    scopes_.clear();
    check_block(f.body);
    if (type(f.resolved_return).kind != TypeKind::Void && falls_through(*this, f.body)) {
        fail("function '" + f.name + "' must return a value on every path", f.span);
    }
    current_function_ = -1;
    parameters_.clear();
}

void Checker::check_block(StmtId id, bool new_scope) {
    if (new_scope) scopes_.push();
    // Checking appends expressions, never statements: references into the statement
    // arena stay valid.
    const std::vector<StmtId>& body = stmt(id).body;
    for (StmtId s : body)
        check_statement(s);
    if (new_scope) scopes_.pop();
}

void Checker::check_statement(StmtId id) {
    DepthGuard guard(*this, stmt(id).span);
    const Statement& s = stmt(id);  // checking appends expressions, never statements
    Function& f = m_.functions[current_function_];
    auto declare_local = [&](StmtKind kind, TypeId t, uint32_t constant_value) {
        if (scopes_.depth() == 1 && parameters_.find(s.name)) {
            fail("'" + s.name + "' is already declared as a parameter", s.span);
        }
        if (scopes_.declared_innermost(s.name))
            fail("'" + s.name + "' is already declared in this scope", s.span);
        Function& fn = m_.functions[current_function_];
        fn.locals.push_back({s.name, kind, t, constant_value});
        uint32_t local = static_cast<uint32_t>(fn.locals.size() - 1);
        scopes_.declare(s.name, local);
        stmt(id).local = local;
    };
    switch (s.kind) {
        case StmtKind::Block:
            check_block(id);
            return;
        case StmtKind::Return: {
            TypeId want = f.resolved_return;
            if (s.expr == kNone) {
                if (type(want).kind != TypeKind::Void)
                    fail("return needs a value of type " + name(want), s.span);
            } else {
                if (type(want).kind == TypeKind::Void)
                    fail("function '" + f.name + "' does not return a value", s.span);
                expect_type(s.expr, want, "the returned value");
            }
            if (in_continuing_) fail("return is not allowed in a continuing block", s.span);
            return;
        }
        case StmtKind::If:
            expect_type(s.expr, scalar(ScalarKind::Bool), "the if condition");
            check_block(s.then_block);
            if (s.else_block != kNone) check_statement(s.else_block);
            return;
        case StmtKind::While:
            expect_type(s.expr, scalar(ScalarKind::Bool), "the while condition");
            ++loop_depth_;
            check_block(s.then_block);
            --loop_depth_;
            return;
        case StmtKind::For: {
            scopes_.push();
            if (s.init != kNone) check_statement(s.init);
            if (s.expr != kNone) expect_type(s.expr, scalar(ScalarKind::Bool), "the for condition");
            if (s.update != kNone) check_statement(s.update);
            ++loop_depth_;
            check_block(s.then_block);
            --loop_depth_;
            scopes_.pop();
            return;
        }
        case StmtKind::Loop: {
            // The continuing block sees the declarations of the loop body.
            scopes_.push();
            ++loop_depth_;
            bool saved_continuing = in_continuing_;
            for (StmtId b : s.body)
                check_statement(b);
            --loop_depth_;
            if (s.continuing != kNone) {
                in_continuing_ = true;
                ++loop_depth_;
                check_block(s.continuing);
                --loop_depth_;
            }
            in_continuing_ = saved_continuing;
            scopes_.pop();
            return;
        }
        case StmtKind::Switch: {
            TypeId t = check_value(s.expr);
            if (!is_numeric_scalar(t) ||
                (scalar_of(t) != ScalarKind::I32 && scalar_of(t) != ScalarKind::U32 &&
                 scalar_of(t) != ScalarKind::AbstractInt)) {
                fail("the switch selector must be i32 or u32, not " + name(t), expr(s.expr).span);
            }
            // Case values and the selector share one type.
            TypeId common = t;
            for (const SwitchClause& c : s.clauses) {
                for (ExprId sel : c.selectors) {
                    if (sel == kNone) continue;
                    bool saved = in_const_context_;
                    in_const_context_ = true;
                    TypeId st = check_value(sel);
                    in_const_context_ = saved;
                    if (!constant(sel))
                        fail("a case selector must be a constant expression", expr(sel).span);
                    if (converts_to(common, st) && is_abstract(common))
                        common = st;
                    else if (!converts_to(st, common))
                        fail("case selector of type " + name(st) +
                                 " does not match the switch selector " + name(common),
                             expr(sel).span);
                }
            }
            if (is_abstract(common)) common = concrete_default(common);
            convert(s.expr, common);
            std::set<int64_t> values;
            int defaults = 0;
            for (const SwitchClause& c : s.clauses) {
                for (ExprId sel : c.selectors) {
                    if (sel == kNone) {
                        ++defaults;
                        continue;
                    }
                    convert(sel, common);
                    if (!values.insert(constant(sel)->int_value).second) {
                        fail("case value " + std::to_string(constant(sel)->int_value) +
                                 " appears more than once",
                             expr(sel).span);
                    }
                }
            }
            if (defaults != 1)
                fail(defaults == 0 ? "a switch needs a default clause"
                                   : "a switch may have only one default clause",
                     s.span);
            ++switch_depth_;
            for (const SwitchClause& c : s.clauses)
                check_block(c.body);
            --switch_depth_;
            return;
        }
        case StmtKind::Break:
            if (loop_depth_ == 0 && switch_depth_ == 0)
                fail("break is only allowed in a loop or switch", s.span);
            if (in_continuing_)
                fail("break is not allowed in a continuing block; use 'break if'", s.span);
            return;
        case StmtKind::BreakIf:
            expect_type(s.expr, scalar(ScalarKind::Bool), "the break if condition");
            return;
        case StmtKind::Continue:
            if (loop_depth_ == 0) fail("continue is only allowed in a loop", s.span);
            if (in_continuing_) fail("continue is not allowed in a continuing block", s.span);
            return;
        case StmtKind::Discard:
            stage_uses_[current_function_].push_back({"discard", Stage::Fragment, s.span});
            return;
        case StmtKind::ConstAssert: {
            bool saved = in_const_context_;
            in_const_context_ = true;
            expect_type(s.expr, scalar(ScalarKind::Bool), "const_assert condition");
            in_const_context_ = saved;
            const Constant* k = constant(s.expr);
            if (!k) fail("const_assert needs a constant expression", s.span);
            if (!k->bool_value) fail("const_assert failed", s.span);
            return;
        }
        case StmtKind::Const:
        case StmtKind::Let:
        case StmtKind::Var: {
            TypeId declared = s.type != kNone ? resolve_type(s.type) : kNone;
            TypeId t = declared;
            if (s.kind == StmtKind::Var && !s.template_args.empty()) {
                if (expr(s.template_args[0]).name != "function"sv || s.template_args.size() > 1) {
                    fail("a var inside a function must be in the function address space", s.span);
                }
            }
            if (s.expr != kNone) {
                bool saved = in_const_context_;
                in_const_context_ = s.kind == StmtKind::Const;
                TypeId init = check_value(s.expr);
                in_const_context_ = saved;
                if (s.kind == StmtKind::Const && !constant(s.expr)) {
                    fail("the initializer of const '" + s.name + "' is not a constant expression",
                         expr(s.expr).span);
                }
                if (declared != kNone) {
                    if (!converts_to(init, declared)) {
                        fail("'" + s.name + "' is declared as " + name(declared) +
                                 " but initialized with " + name(init),
                             expr(s.expr).span);
                    }
                    convert(s.expr, declared);
                } else if (s.kind != StmtKind::Const) {
                    concretize(s.expr);
                    t = expr(s.expr).type;
                } else {
                    t = init;
                }
            }
            if (t == kNone) fail("'" + s.name + "' needs a type or an initializer", s.span);
            const Type& ty = type(t);
            // A ray query is state the device keeps: it is declared, then driven through
            // pointers, and never copied.
            bool ray_query_var =
                s.kind == StmtKind::Var && ty.kind == TypeKind::RayQuery && s.expr == kNone;
            if (s.kind == StmtKind::Let ? !(is_constructible(t) || ty.kind == TypeKind::Pointer)
                                        : !is_constructible(t) && !ray_query_var) {
                fail("'" + s.name + "' cannot have type " + name(t), s.span);
            }
            declare_local(s.kind, t, s.kind == StmtKind::Const ? expr(s.expr).constant : kNone);
            return;
        }
        case StmtKind::Assign: {
            if (s.expr == kNone) {
                TypeId t = check_value(s.value);
                const Type& ty = type(t);
                if (!is_constructible(t) && ty.kind != TypeKind::Pointer &&
                    ty.kind != TypeKind::Texture && ty.kind != TypeKind::Sampler) {
                    fail("cannot assign a value of type " + name(t) + " to '_'", s.span);
                }
                concretize(s.value);
                return;
            }
            TypeId target = check(s.expr);
            const Expression& lhs = expr(s.expr);
            if (!lhs.is_reference)
                fail("the left side of an assignment must be a variable or memory location",
                     lhs.span);
            if (lhs.access == Access::Read) fail("cannot assign to read-only memory", lhs.span);
            if (!is_constructible(target))
                fail("cannot assign a value of type " + name(target), lhs.span);
            if (s.op == AssignOp::Plain) {
                expect_type(s.value, target, "the assigned value");
                return;
            }
            // Compound assignment: check `lhs op rhs` and that the result fits the target.
            static const BinaryOp kOps[] = {
                BinaryOp::Add,    BinaryOp::Add,       BinaryOp::Subtract,  BinaryOp::Multiply,
                BinaryOp::Divide, BinaryOp::Remainder, BinaryOp::And,       BinaryOp::Or,
                BinaryOp::Xor,    BinaryOp::ShiftLeft, BinaryOp::ShiftRight};
            Expression bin;
            bin.kind = ExprKind::Binary;
            bin.binary = kOps[static_cast<int>(s.op)];
            bin.left = s.expr;
            bin.right = s.value;
            bin.span = s.span;
            m_.expressions.push_back(bin);
            ExprId b = static_cast<ExprId>(m_.expressions.size() - 1);
            TypeId result = check_value(b);
            if (result != target)
                fail("the compound assignment gives " + name(result) +
                         ", which cannot be stored in " + name(target),
                     s.span);
            m_.expressions.pop_back();
            return;
        }
        case StmtKind::Increment:
        case StmtKind::Decrement: {
            TypeId t = check(s.expr);
            const Expression& e = expr(s.expr);
            if (!e.is_reference || e.access == Access::Read)
                fail("only a writable variable can be incremented or decremented", e.span);
            if (t != scalar(ScalarKind::I32) && t != scalar(ScalarKind::U32)) {
                fail("only i32 and u32 can be incremented or decremented, not " + name(t), e.span);
            }
            return;
        }
        case StmtKind::Call: {
            check(s.expr);
            const Expression& call = expr(s.expr);
            if (call.refers_to == RefersTo::Type)
                fail("a value constructor cannot be a statement", call.span);
            if (call.refers_to == RefersTo::Builtin) {
                const std::string& n = expr(call.left).name;
                bool statement_ok = n.rfind("atomic", 0) == 0 ||
                                    n.find("Barrier") != std::string::npos || n == "textureStore"sv ||
                                    n == "rayQueryInitialize"sv;
                if (!statement_ok)
                    fail("the result of built-in function '" + n + "' must be used", call.span);
            }
            return;
        }
    }
}

// ---- entry points ------------------------------------------------------------------------

void Checker::check_entry_point(uint32_t index) {
    Function& f = m_.functions[index];
    CauseGuard cause(*this,
                     std::string("in ") + stage_name(f.stage) + " entry point '" + f.name + "'");
    std::set<uint32_t> input_locations, output_locations;
    std::set<Builtin> input_builtins, output_builtins;
    bool has_position = false;
    auto check_io = [&](const InterfaceAttributes& io, TypeId t, bool input, SourceSpan span,
                        const std::string& what) {
        if (io.builtin != Builtin::None) {
            const BuiltinRule* rule = nullptr;
            for (const BuiltinRule& r : kBuiltinRules) {
                if (r.builtin == io.builtin && r.stage == f.stage && r.input == input) rule = &r;
            }
            if (!rule) {
                std::string bname;
                for (const BuiltinRule& r : kBuiltinRules) {
                    if (r.builtin == io.builtin) bname = r.name;
                }
                fail("built-in '" + bname + "' is not available as " +
                         (input ? "an input" : "an output") + " of a " + stage_name(f.stage) +
                         " entry point",
                     span);
            }
            if (name(t) != rule->type) {
                fail("built-in '" + std::string(rule->name) + "' must have type " + rule->type +
                         ", not " + name(t),
                     span);
            }
            if (!(input ? input_builtins : output_builtins).insert(io.builtin).second) {
                fail("built-in '" + std::string(rule->name) + "' appears more than once", span);
            }
            if (io.builtin == Builtin::Position && !input) has_position = true;
            return;
        }
        if (!io.location) fail(what + " needs a @location or @builtin attribute", span);
        if (f.stage == Stage::Compute)
            fail("compute entry points have no user-defined inputs or outputs", span);
        const Type& ty = type(t);
        bool numeric = (ty.kind == TypeKind::Scalar || ty.kind == TypeKind::Vector) &&
                       ty.scalar != ScalarKind::Bool;
        if (!numeric)
            fail(what + " has type " + name(t) +
                     "; user-defined inputs and outputs must be numeric scalars or vectors",
                 span);
        bool integer = ty.scalar == ScalarKind::I32 || ty.scalar == ScalarKind::U32;
        bool interpolated =
            (f.stage == Stage::Vertex && !input) || (f.stage == Stage::Fragment && input);
        if (integer && interpolated && io.interpolation != Interpolation::Flat) {
            fail(what + " is an integer and needs @interpolate(flat)", span);
        }
        if (!(input ? input_locations : output_locations).insert(*io.location).second) {
            fail("@location(" + std::to_string(*io.location) + ") is used more than once", span);
        }
    };
    auto check_value_io = [&](TypeId t, const InterfaceAttributes& io, bool input, SourceSpan span,
                              const std::string& what) {
        const Type& ty = type(t);
        if (ty.kind == TypeKind::Struct) {
            if (io.location || io.builtin != Builtin::None)
                fail(what + " is a struct and cannot have @location or @builtin", span);
            Struct& s = m_.structs[ty.struct_index];
            for (StructMember& m : s.members) {
                m.io = interface_attributes(*this, m.attributes, true);
                if (type(m.resolved_type).kind == TypeKind::Struct)
                    fail("nested structs are not allowed in entry point interfaces", m.span);
                check_io(m.io, m.resolved_type, input, m.span,
                         "member '" + m.name + "' of '" + s.name + "'");
            }
            return;
        }
        check_io(io, t, input, span, what);
    };
    for (const Parameter& p : f.parameters) {
        check_value_io(p.resolved_type, p.io, true, p.span, "parameter '" + p.name + "'");
    }
    if (type(f.resolved_return).kind != TypeKind::Void) {
        if (f.stage == Stage::Compute) fail("compute entry points cannot return a value", f.span);
        check_value_io(f.resolved_return, f.return_io, false, f.span, "the return value");
    }
    if (f.stage == Stage::Vertex && !has_position)
        fail("a vertex entry point must output @builtin(position)", f.span);

    // Every function the entry point reaches, and the resources they use.
    std::vector<uint32_t> stack = {index};
    std::set<uint32_t> reached;
    std::set<uint32_t> globals;
    while (!stack.empty()) {
        uint32_t fn = stack.back();
        stack.pop_back();
        if (!reached.insert(fn).second) continue;
        for (uint32_t g : uses_globals_[fn])
            globals.insert(g);
        for (uint32_t callee : calls_[fn])
            stack.push_back(callee);
    }
    for (uint32_t fn : reached) {
        for (const StageUse& use : stage_uses_[fn]) {
            if (use.stage != f.stage) {
                fail("'" + use.what + "' can only be used in a " + stage_name(use.stage) +
                         " entry point, but " +
                         (fn == index ? "it" : "function '" + m_.functions[fn].name + "'") +
                         " is reached from " + stage_name(f.stage) + " entry point '" + f.name +
                         "'",
                     use.span);
            }
        }
    }
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> bindings;
    for (uint32_t g : globals) {
        const GlobalVariable& v = m_.globals[g];
        if (v.space == AddressSpace::Workgroup && f.stage != Stage::Compute) {
            fail("workgroup variable '" + v.name + "' is used by a " + stage_name(f.stage) +
                     " entry point",
                 v.span);
        }
        if (v.space == AddressSpace::Storage && v.access == Access::ReadWrite &&
            f.stage == Stage::Vertex) {
            fail("storage buffer '" + v.name +
                     "' is read_write, which vertex entry points cannot use",
                 v.span);
        }
        if (!v.group || !v.binding) continue;
        auto [it, inserted] = bindings.emplace(std::make_pair(*v.group, *v.binding), g);
        if (!inserted) {
            fail("'" + m_.globals[it->second].name + "' and '" + v.name + "' share @group(" +
                     std::to_string(*v.group) + ") @binding(" + std::to_string(*v.binding) + ")",
                 v.span);
        }
    }
}

}  // namespace wgsl::detail

namespace wgsl {

std::string Error::text() const {
    std::string out;
    if (span.line) out = std::to_string(span.line) + ":" + std::to_string(span.column) + ": ";
    out += "error: " + message;
    for (auto it = causes.rbegin(); it != causes.rend(); ++it)
        out += "\n  " + *it;
    return out;
}

Result<void> validate(Module& module) {
    module.validated = false;
    try {
        detail::Checker checker(module);
        checker.run();
    } catch (detail::CheckFailure& failure) {
        return std::move(failure.error);
    }
    return {};
}

Result<Module> compile_wgsl(std::string_view source) {
    Result<Module> parsed = parse_wgsl(source);
    if (!parsed) return parsed;
    if (auto valid = validate(*parsed); !valid) return std::move(valid.error());
    return parsed;
}

}  // namespace wgsl
