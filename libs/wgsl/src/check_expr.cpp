#include <algorithm>
#include <cmath>
#include <limits>

#include "checker.hpp"

namespace wgsl::detail {

// Names are compared as views: against a literal that checks the length before any byte.
using namespace std::string_view_literals;
namespace {

bool check_expr_is_float_kind(ScalarKind k) {
    return k == ScalarKind::F32 || k == ScalarKind::F16 || k == ScalarKind::AbstractFloat;
}
bool check_expr_is_int_kind(ScalarKind k) {
    return k == ScalarKind::I32 || k == ScalarKind::U32 || k == ScalarKind::AbstractInt;
}

bool scalar_converts(ScalarKind from, ScalarKind to) {
    if (from == to) return true;
    if (from == ScalarKind::AbstractInt) {
        return to != ScalarKind::Bool;
    }
    if (from == ScalarKind::AbstractFloat) return to == ScalarKind::F32 || to == ScalarKind::F16;
    return false;
}

}  // namespace

Checker::Checker(Module& module) : m_(module) {}

void Checker::fail(const std::string& message, SourceSpan span) {
    throw CheckFailure{Error{message, span, causes_}};
}

ScopeEntry Checker::lookup(const std::string& n) const {
    if (const uint32_t* local = scopes_.find(n)) return {RefersTo::Local, *local};
    if (const uint32_t* param = parameters_.find(n)) return {RefersTo::Parameter, *param};
    if (!module_filter_.may_hold(n)) return {RefersTo::Unresolved, kNone};
    auto global = module_scope_.find(n);
    if (global != module_scope_.end()) return global->second;
    return {RefersTo::Unresolved, kNone};
}

uint32_t Checker::add_constant(Constant c) {
    m_.constants.push_back(std::move(c));
    constant_addresses_.push_back(&m_.constants.back());
    return static_cast<uint32_t>(m_.constants.size() - 1);
}

const Constant* Checker::constant(ExprId id) const {
    uint32_t c = m_.expressions[id].constant;
    return c == kNone ? nullptr : constant_addresses_[c];
}

bool Checker::converts_to(TypeId from, TypeId to) const {
    if (from == to) return true;
    const Type& a = type(from);
    const Type& b = type(to);
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case TypeKind::Scalar:
            return scalar_converts(a.scalar, b.scalar);
        case TypeKind::Vector:
            return a.rows == b.rows && scalar_converts(a.scalar, b.scalar);
        case TypeKind::Matrix:
            return a.rows == b.rows && a.columns == b.columns &&
                   scalar_converts(a.scalar, b.scalar);
        case TypeKind::Array:
            return a.count == b.count && converts_to(a.element, b.element);
        default:
            return false;
    }
}

// Converts a constant's scalars to the scalar kind of `to`, keeping its shape.
static void convert_constant(const Checker& c, Constant& k, TypeId to, const Module& m) {
    ScalarKind from = k.type < m.types.size() ? m.types[k.type].scalar : ScalarKind::AbstractInt;
    k.type = to;
    const Type& t = m.types[to];
    if (t.kind == TypeKind::Scalar) {
        if (check_expr_is_float_kind(t.scalar)) {
            if (check_expr_is_int_kind(from)) k.float_value = static_cast<double>(k.int_value);
            if (t.scalar == ScalarKind::F32) k.float_value = static_cast<float>(k.float_value);
        }
        return;
    }
    TypeId element = to;
    if (t.kind == TypeKind::Vector) {
        Type s = t;
        s.kind = TypeKind::Scalar;
        s.rows = 0;
        element =
            static_cast<TypeId>(std::find(m.types.begin(), m.types.end(), s) - m.types.begin());
    } else if (t.kind == TypeKind::Matrix) {
        Type v = t;
        v.kind = TypeKind::Vector;
        v.columns = 0;
        element =
            static_cast<TypeId>(std::find(m.types.begin(), m.types.end(), v) - m.types.begin());
    } else if (t.kind == TypeKind::Array) {
        element = t.element;
    }
    for (Constant& part : k.components)
        convert_constant(c, part, element, m);
}

void Checker::convert(ExprId id, TypeId to) {
    Expression& e = expr(id);
    if (e.type == to) return;
    if (!is_abstract(e.type)) return;
    // Make sure the element types of `to` exist in the table for convert_constant.
    const Type& t = type(to);
    if (t.kind == TypeKind::Vector) scalar(t.scalar);
    if (t.kind == TypeKind::Matrix) vector(t.scalar, t.rows);
    if (e.constant != kNone) {
        Constant k = m_.constants[e.constant];
        convert_constant(*this, k, to, m_);
        const Type& tt = type(to);
        if (tt.kind == TypeKind::Scalar) {
            if (tt.scalar == ScalarKind::I32 &&
                (k.int_value < INT32_MIN || k.int_value > INT32_MAX)) {
                fail("value " + std::to_string(k.int_value) + " does not fit in i32", e.span);
            }
            if (tt.scalar == ScalarKind::U32 && (k.int_value < 0 || k.int_value > UINT32_MAX)) {
                fail("value " + std::to_string(k.int_value) + " does not fit in u32", e.span);
            }
            if (tt.scalar == ScalarKind::F32 && std::isinf(k.float_value)) {
                fail("value does not fit in f32", e.span);
            }
        }
        e.constant = add_constant(std::move(k));
    } else if (e.kind == ExprKind::Call || e.kind == ExprKind::Binary ||
               e.kind == ExprKind::Unary) {
        fail("an expression of abstract type could not be evaluated at shader-creation time",
             e.span);
    }
    e.type = to;
}

void Checker::concretize(ExprId id) {
    Expression& e = expr(id);
    if (e.type != kNone && is_abstract(e.type)) convert(id, concrete_default(e.type));
}

void Checker::expect_type(ExprId id, TypeId to, What what) {
    TypeId t = check_value(id);
    if (!converts_to(t, to)) {
        fail(what.str() + " has type " + name(t) + ", expected " + name(to), expr(id).span);
    }
    convert(id, to);
}

int64_t Checker::const_int(ExprId id, const std::string& what) {
    bool saved = in_const_context_;
    in_const_context_ = true;
    TypeId t = check_value(id);
    in_const_context_ = saved;
    const Type& ty = type(t);
    if (ty.kind != TypeKind::Scalar || !check_expr_is_int_kind(ty.scalar)) {
        fail(what + " must be an integer, not " + name(t), expr(id).span);
    }
    const Constant* c = constant(id);
    if (!c) fail(what + " must be a constant expression", expr(id).span);
    return c->int_value;
}

TypeId Checker::unify(ExprId a, ExprId b, bool& ok) {
    TypeId ta = expr(a).type, tb = expr(b).type;
    ok = true;
    if (ta == tb) return ta;
    if (converts_to(ta, tb)) {
        convert(a, tb);
        return tb;
    }
    if (converts_to(tb, ta)) {
        convert(b, ta);
        return ta;
    }
    // abstract-int with abstract-float: both become abstract-float.
    if (is_abstract(ta) && is_abstract(tb)) {
        TypeId fa = with_scalar(ta, ScalarKind::AbstractFloat);
        TypeId fb = with_scalar(tb, ScalarKind::AbstractFloat);
        if (fa == fb) {
            convert(a, fa);
            convert(b, fb);
            return fa;
        }
    }
    ok = false;
    return ta;
}

TypeId Checker::check_value(ExprId id) {
    TypeId t = check(id);
    if (type(t).kind == TypeKind::Void)
        fail("a function without a return value cannot be used as a value", expr(id).span);
    return t;
}

// ---- constant folding -------------------------------------------------------------------

namespace {

Constant make_scalar(TypeId t, ScalarKind k, double f, int64_t i, bool b) {
    Constant c;
    c.type = t;
    if (check_expr_is_float_kind(k))
        c.float_value = f;
    else if (k == ScalarKind::Bool)
        c.bool_value = b;
    else
        c.int_value = i;
    return c;
}

}  // namespace

// Folds a unary or binary operator over scalars, broadcasting a scalar against a vector.
static bool fold_binary(Checker& ch, BinaryOp op, const Constant& a, const Constant& b,
                        TypeId result, Constant& out, SourceSpan span) {
    const Type& rt = ch.type(result);
    const Type& at = ch.type(a.type);
    const Type& bt = ch.type(b.type);
    if (rt.kind == TypeKind::Vector || at.kind == TypeKind::Vector || bt.kind == TypeKind::Vector) {
        if (at.kind == TypeKind::Matrix || bt.kind == TypeKind::Matrix) return false;
        size_t n = std::max(a.components.size(), b.components.size());
        TypeId element = rt.kind == TypeKind::Vector ? ch.scalar(rt.scalar) : result;
        out = Constant{};
        out.type = result;
        for (size_t i = 0; i < n; ++i) {
            const Constant& x = a.components.empty() ? a : a.components[i];
            const Constant& y = b.components.empty() ? b : b.components[i];
            Constant part;
            if (!fold_binary(ch, op, x, y, element, part, span)) return false;
            out.components.push_back(std::move(part));
        }
        return true;
    }
    if (rt.kind != TypeKind::Scalar || at.kind != TypeKind::Scalar) return false;
    ScalarKind k = at.scalar;
    ScalarKind rk = rt.scalar;
    double fa = a.float_value, fb = b.float_value;
    int64_t ia = a.int_value, ib = b.int_value;
    bool ba = a.bool_value, bb = b.bool_value;
    auto check_int = [&](__int128 v) -> int64_t {
        if (k == ScalarKind::I32 && (v < INT32_MIN || v > INT32_MAX))
            ch.fail("constant expression overflows i32", span);
        if (k == ScalarKind::U32 && (v < 0 || v > UINT32_MAX))
            ch.fail("constant expression overflows u32", span);
        if (v < INT64_MIN || v > INT64_MAX) ch.fail("constant expression overflows", span);
        return static_cast<int64_t>(v);
    };
    auto check_float = [&](double v) {
        if (k == ScalarKind::F32) v = static_cast<float>(v);
        if (!std::isfinite(v)) ch.fail("constant expression is not finite", span);
        return v;
    };
    bool isf = check_expr_is_float_kind(k);
    switch (op) {
        case BinaryOp::Add:
            out = make_scalar(result, rk, isf ? check_float(fa + fb) : 0,
                              isf ? 0 : check_int(__int128(ia) + ib), false);
            return true;
        case BinaryOp::Subtract:
            out = make_scalar(result, rk, isf ? check_float(fa - fb) : 0,
                              isf ? 0 : check_int(__int128(ia) - ib), false);
            return true;
        case BinaryOp::Multiply:
            out = make_scalar(result, rk, isf ? check_float(fa * fb) : 0,
                              isf ? 0 : check_int(__int128(ia) * ib), false);
            return true;
        case BinaryOp::Divide:
        case BinaryOp::Remainder:
            if (isf) {
                if (fb == 0) ch.fail("division by zero in a constant expression", span);
                out = make_scalar(result, rk,
                                  check_float(op == BinaryOp::Divide ? fa / fb : std::fmod(fa, fb)),
                                  0, false);
            } else {
                if (ib == 0) ch.fail("division by zero in a constant expression", span);
                out = make_scalar(
                    result, rk, 0,
                    check_int(op == BinaryOp::Divide ? __int128(ia) / ib : __int128(ia) % ib),
                    false);
            }
            return true;
        case BinaryOp::And:
        case BinaryOp::Or:
        case BinaryOp::Xor:
            if (k == ScalarKind::Bool) {
                bool v = op == BinaryOp::And  ? (ba && bb)
                         : op == BinaryOp::Or ? (ba || bb)
                                              : (ba != bb);
                out = make_scalar(result, rk, 0, 0, v);
            } else {
                int64_t v = op == BinaryOp::And  ? (ia & ib)
                            : op == BinaryOp::Or ? (ia | ib)
                                                 : (ia ^ ib);
                if (k == ScalarKind::I32) v = static_cast<int32_t>(v);
                out = make_scalar(result, rk, 0, v, false);
            }
            return true;
        case BinaryOp::ShiftLeft:
        case BinaryOp::ShiftRight: {
            if (ib < 0 || ib >= (k == ScalarKind::AbstractInt ? 63 : 32))
                ch.fail("shift amount out of range in a constant expression", span);
            int64_t v;
            if (op == BinaryOp::ShiftRight) {
                v = ia >> ib;
            } else {
                v = static_cast<int64_t>(static_cast<uint64_t>(ia) << ib);
                if (k == ScalarKind::U32) v &= 0xffffffff;
                if (k == ScalarKind::I32) v = static_cast<int32_t>(static_cast<uint32_t>(v));
            }
            out = make_scalar(result, rk, 0, v, false);
            return true;
        }
        case BinaryOp::LogicalAnd:
            out = make_scalar(result, rk, 0, 0, ba && bb);
            return true;
        case BinaryOp::LogicalOr:
            out = make_scalar(result, rk, 0, 0, ba || bb);
            return true;
        default:
            break;
    }
    int cmp;
    if (isf)
        cmp = fa < fb ? -1 : fa > fb ? 1 : 0;
    else if (k == ScalarKind::Bool)
        cmp = ba == bb ? 0 : 1;
    else
        cmp = ia < ib ? -1 : ia > ib ? 1 : 0;
    bool v = false;
    switch (op) {
        case BinaryOp::Equal:
            v = cmp == 0;
            break;
        case BinaryOp::NotEqual:
            v = cmp != 0;
            break;
        case BinaryOp::Less:
            v = cmp < 0;
            break;
        case BinaryOp::LessEqual:
            v = cmp <= 0;
            break;
        case BinaryOp::Greater:
            v = cmp > 0;
            break;
        case BinaryOp::GreaterEqual:
            v = cmp >= 0;
            break;
        default:
            return false;
    }
    out = make_scalar(result, ScalarKind::Bool, 0, 0, v);
    return true;
}

static void fold_unary(Checker& ch, UnaryOp op, const Constant& a, TypeId result, Constant& out) {
    out = a;
    out.type = result;
    const Type& t = ch.type(result);
    if (t.kind == TypeKind::Vector) {
        TypeId element = ch.scalar(t.scalar);
        for (size_t i = 0; i < out.components.size(); ++i)
            fold_unary(ch, op, a.components[i], element, out.components[i]);
        return;
    }
    switch (op) {
        case UnaryOp::Negate:
            out.float_value = -a.float_value;
            out.int_value =
                t.scalar == ScalarKind::I32 && a.int_value == INT32_MIN ? INT32_MIN : -a.int_value;
            break;
        case UnaryOp::Not:
            out.bool_value = !a.bool_value;
            break;
        case UnaryOp::Complement:
            out.int_value =
                t.scalar == ScalarKind::U32 ? (~a.int_value & 0xffffffff) : ~a.int_value;
            break;
        default:
            break;
    }
}

// ---- expressions ------------------------------------------------------------------------

TypeId Checker::check(ExprId id) {
    Expression& e0 = expr(id);
    if (e0.type != kNone) return e0.type;
    DepthGuard guard(*this, e0.span);
    SourceSpan span = e0.span;
    switch (e0.kind) {
        case ExprKind::BoolLiteral: {
            e0.type = scalar(ScalarKind::Bool);
            Constant c;
            c.type = e0.type;
            c.bool_value = e0.bool_value;
            expr(id).constant = add_constant(std::move(c));
            return expr(id).type;
        }
        case ExprKind::IntLiteral: {
            ScalarKind k = e0.suffix == LiteralSuffix::I   ? ScalarKind::I32
                           : e0.suffix == LiteralSuffix::U ? ScalarKind::U32
                                                           : ScalarKind::AbstractInt;
            TypeId t = scalar(k);
            Constant c;
            c.type = t;
            c.int_value = expr(id).int_value;
            uint32_t ci = add_constant(std::move(c));
            expr(id).type = t;
            expr(id).constant = ci;
            return t;
        }
        case ExprKind::FloatLiteral: {
            ScalarKind k = e0.suffix == LiteralSuffix::F   ? ScalarKind::F32
                           : e0.suffix == LiteralSuffix::H ? ScalarKind::F16
                                                           : ScalarKind::AbstractFloat;
            if (k == ScalarKind::F16) {
                bool enabled = false;
                for (const Directive& d : m_.directives) {
                    for (const std::string& n : d.names)
                        enabled |= d.kind == DirectiveKind::Enable && n == "f16"sv;
                }
                if (!enabled) fail("f16 literals need 'enable f16;'", span);
            }
            TypeId t = scalar(k);
            Constant c;
            c.type = t;
            c.float_value =
                k == ScalarKind::F32 ? static_cast<float>(e0.float_value) : e0.float_value;
            if (!std::isfinite(c.float_value))
                fail("float literal " + e0.name + " is out of range", span);
            uint32_t ci = add_constant(std::move(c));
            expr(id).type = t;
            expr(id).constant = ci;
            return t;
        }
        case ExprKind::Identifier: {
            ScopeEntry entry = lookup(e0.name);
            Expression& e = expr(id);
            switch (entry.kind) {
                case RefersTo::Unresolved:
                    if (resolve_type(id, false) != kNone)
                        fail("type '" + e.name + "' cannot be used as a value", span);
                    fail("unresolved identifier '" + e.name + "'", span);
                case RefersTo::Type:
                    fail("type '" + e.name + "' cannot be used as a value", span);
                case RefersTo::Function:
                    fail("function '" + e.name + "' cannot be used as a value", span);
                case RefersTo::Local: {
                    if (!e.template_args.empty())
                        fail("'" + e.name + "' takes no template arguments", span);
                    const Local& local = m_.functions[current_function_].locals[entry.index];
                    e.refers_to = RefersTo::Local;
                    e.target = entry.index;
                    e.type = local.type;
                    if (local.kind == StmtKind::Var) {
                        e.is_reference = true;
                        e.space = AddressSpace::Function;
                        e.access = Access::ReadWrite;
                    } else if (local.kind == StmtKind::Const) {
                        expr(id).constant = local.constant;
                    } else if (in_const_context_) {
                        fail(
                            "'" + e.name + "' is a let and cannot be used in a constant expression",
                            span);
                    }
                    return expr(id).type;
                }
                case RefersTo::Parameter: {
                    if (in_const_context_)
                        fail("parameter '" + e.name + "' cannot be used in a constant expression",
                             span);
                    const Parameter& p = m_.functions[current_function_].parameters[entry.index];
                    e.refers_to = RefersTo::Parameter;
                    e.target = entry.index;
                    e.type = p.resolved_type;
                    return e.type;
                }
                case RefersTo::Global: {
                    resolve_global(entry.index);
                    Expression& ge = expr(id);
                    const GlobalVariable& g = m_.globals[entry.index];
                    ge.refers_to = RefersTo::Global;
                    ge.target = entry.index;
                    ge.type = g.resolved_type;
                    if (g.kind == GlobalKind::Const) {
                        ge.constant = expr(g.initializer).constant;
                    } else {
                        if (in_const_context_)
                            fail("'" + g.name + "' cannot be used in a constant expression", span);
                        if (current_function_ >= 0)
                            uses_globals_[current_function_].push_back(entry.index);
                        if (g.kind == GlobalKind::Var) {
                            if (g.space != AddressSpace::Handle) {
                                ge.is_reference = true;
                                ge.space = g.space;
                                ge.access = g.access;
                            }
                        }
                    }
                    return ge.type;
                }
                default:
                    break;
            }
            fail("unresolved identifier '" + e.name + "'", span);
        }
        case ExprKind::Call:
            return check_call(id);
        case ExprKind::Member: {
            ExprId base = e0.left;
            TypeId bt = check(base);
            Expression& b = expr(base);
            bool is_ref = b.is_reference;
            AddressSpace space = b.space;
            Access access = b.access;
            const Type* t = &type(bt);
            if (t->kind == TypeKind::Pointer) {
                is_ref = true;
                space = t->space;
                access = t->access;
                bt = t->element;
                t = &type(bt);
            }
            Expression& e = expr(id);
            if (t->kind == TypeKind::Struct) {
                const Struct& s = m_.structs[t->struct_index];
                for (uint32_t i = 0; i < s.members.size(); ++i) {
                    if (s.members[i].name == e.name) {
                        e.type = s.members[i].resolved_type;
                        e.target = i;
                        e.is_reference = is_ref;
                        e.space = space;
                        e.access = access;
                        if (const Constant* c = constant(base)) {
                            if (i < c->components.size())
                                e.constant = add_constant(c->components[i]);
                        }
                        return expr(id).type;
                    }
                }
                fail("invalid field accessor '" + e.name + "': struct '" + s.name +
                         "' has no member of that name",
                     span);
            }
            if (t->kind == TypeKind::Vector) {
                const std::string& sw = e.name;
                std::string_view xyzw = "xyzw", rgba = "rgba";
                bool use_xyzw = !sw.empty() && xyzw.find(sw[0]) != std::string_view::npos;
                std::string_view set = use_xyzw ? xyzw : rgba;
                if (sw.empty() || sw.size() > 4) fail("invalid vector swizzle '" + sw + "'", span);
                std::vector<int> lanes;
                for (char c : sw) {
                    size_t lane = set.find(c);
                    if (lane == std::string_view::npos)
                        fail("invalid vector swizzle '" + sw + "'", span);
                    if (lane >= t->rows) {
                        fail("swizzle '" + sw + "' reaches past the end of " + name(bt), span);
                    }
                    lanes.push_back(static_cast<int>(lane));
                }
                ScalarKind k = t->scalar;
                TypeId rt =
                    lanes.size() == 1 ? scalar(k) : vector(k, static_cast<int>(lanes.size()));
                Expression& e2 = expr(id);
                e2.type = rt;
                if (lanes.size() == 1 && is_ref) {
                    e2.is_reference = true;
                    e2.space = space;
                    e2.access = access;
                }
                if (const Constant* c = constant(base)) {
                    Constant out;
                    out.type = rt;
                    for (int lane : lanes)
                        out.components.push_back(c->components[lane]);
                    if (lanes.size() == 1) out = out.components[0];
                    expr(id).constant = add_constant(std::move(out));
                }
                return rt;
            }
            fail("type " + name(bt) + " has no members (accessing '" + e.name + "')", span);
        }
        case ExprKind::Index: {
            ExprId base = e0.left, index = e0.right;
            TypeId bt = check(base);
            bool is_ref = expr(base).is_reference;
            AddressSpace space = expr(base).space;
            Access access = expr(base).access;
            if (type(bt).kind == TypeKind::Pointer) {
                const Type& p = type(bt);
                is_ref = true;
                space = p.space;
                access = p.access;
                bt = p.element;
            }
            TypeId it = check_value(index);
            const Type& itt = type(it);
            if (itt.kind != TypeKind::Scalar || !check_expr_is_int_kind(itt.scalar)) {
                fail("an index must be i32 or u32, not " + name(it), expr(index).span);
            }
            concretize(index);
            Type t = type(bt);
            TypeId element;
            uint32_t count;
            if (t.kind == TypeKind::Array) {
                element = t.element;
                count = t.count;
            } else if (t.kind == TypeKind::Vector) {
                element = scalar(t.scalar);
                count = t.rows;
            } else if (t.kind == TypeKind::Matrix) {
                element = vector(t.scalar, t.rows);
                count = t.columns;
            } else {
                fail("type " + name(bt) + " cannot be indexed", span);
            }
            const Constant* ci = constant(index);
            if (ci && (ci->int_value < 0 || (count != 0 && ci->int_value >= count))) {
                fail("index " + std::to_string(ci->int_value) + " is out of bounds for " + name(bt),
                     expr(index).span);
            }
            Expression& e = expr(id);
            e.type = element;
            e.is_reference = is_ref;
            e.space = space;
            e.access = access;
            const Constant* cb = constant(base);
            if (cb && ci && static_cast<size_t>(ci->int_value) < cb->components.size()) {
                expr(id).constant = add_constant(cb->components[ci->int_value]);
            } else if (!is_ref && is_abstract(element)) {
                // A runtime index into an abstract array makes it concrete first.
                concretize(base);
                expr(id).type = type(expr(base).type).kind == TypeKind::Array
                                    ? type(expr(base).type).element
                                    : concrete_default(element);
            }
            return expr(id).type;
        }
        case ExprKind::Unary: {
            UnaryOp op = e0.unary;
            ExprId operand = e0.left;
            if (op == UnaryOp::AddressOf) {
                TypeId st = check(operand);
                const Expression& o = expr(operand);
                if (!o.is_reference)
                    fail("cannot take the address of a value that is not in memory", span);
                if (o.kind == ExprKind::Member &&
                    type(expr(o.left).type).kind == TypeKind::Vector) {
                    fail("cannot take the address of a vector component", span);
                }
                if (o.kind == ExprKind::Index && type(expr(o.left).type).kind == TypeKind::Vector) {
                    fail("cannot take the address of a vector component", span);
                }
                Type p;
                p.kind = TypeKind::Pointer;
                p.space = o.space;
                p.element = st;
                p.access = o.space == AddressSpace::Storage   ? o.access
                           : o.space == AddressSpace::Uniform ? Access::Read
                                                              : Access::ReadWrite;
                TypeId pt = intern(p);
                expr(id).type = pt;
                return pt;
            }
            if (op == UnaryOp::Deref) {
                TypeId pt = check_value(operand);
                const Type& p = type(pt);
                if (p.kind != TypeKind::Pointer)
                    fail("cannot dereference a value of type " + name(pt), span);
                Expression& e = expr(id);
                e.type = p.element;
                e.is_reference = true;
                e.space = p.space;
                e.access = p.access;
                return e.type;
            }
            TypeId t = check_value(operand);
            const Type& ty = type(t);
            bool ok = false;
            if (ty.kind == TypeKind::Scalar || ty.kind == TypeKind::Vector) {
                if (op == UnaryOp::Negate)
                    ok = ty.scalar != ScalarKind::Bool && ty.scalar != ScalarKind::U32;
                if (op == UnaryOp::Not) ok = ty.scalar == ScalarKind::Bool;
                if (op == UnaryOp::Complement) ok = check_expr_is_int_kind(ty.scalar);
            }
            if (!ok) {
                const char* sym = op == UnaryOp::Negate ? "-" : op == UnaryOp::Not ? "!" : "~";
                fail(std::string("operator '") + sym + "' cannot be applied to " + name(t), span);
            }
            Expression& e = expr(id);
            e.type = t;
            if (const Constant* c = constant(operand)) {
                Constant out;
                fold_unary(*this, op, *c, t, out);
                expr(id).constant = add_constant(std::move(out));
            }
            return t;
        }
        case ExprKind::Binary: {
            BinaryOp op = e0.binary;
            ExprId l = e0.left, r = e0.right;
            TypeId lt = check_value(l);
            TypeId rt = check_value(r);
            static const char* kSymbols[] = {"+",  "-",  "*",  "/",  "%",  "&", "|",  "^", "<<",
                                             ">>", "&&", "||", "==", "!=", "<", "<=", ">", ">="};
            auto bad = [&]() {
                fail(std::string("operator '") + kSymbols[static_cast<int>(op)] +
                         "' cannot be applied to " + name(lt) + " and " + name(rt),
                     span);
            };
            TypeId result = kNone;
            if (op == BinaryOp::ShiftLeft || op == BinaryOp::ShiftRight) {
                const Type& a = type(lt);
                const Type& b = type(rt);
                if ((a.kind != TypeKind::Scalar && a.kind != TypeKind::Vector) ||
                    !check_expr_is_int_kind(a.scalar))
                    bad();
                if (b.kind != a.kind || b.rows != a.rows || !check_expr_is_int_kind(b.scalar) ||
                    b.scalar == ScalarKind::I32)
                    bad();
                convert(r, with_scalar(rt, ScalarKind::U32));
                if (is_abstract(lt) && !constant(r)) concretize(l);
                result = expr(l).type;
            } else if (op == BinaryOp::LogicalAnd || op == BinaryOp::LogicalOr) {
                if (lt != scalar(ScalarKind::Bool) || rt != lt) bad();
                result = lt;
            } else {
                const Type& a = type(lt);
                const Type& b = type(rt);
                auto numeric_shape = [](const Type& t) {
                    return t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector ||
                           t.kind == TypeKind::Matrix;
                };
                if (!numeric_shape(a) || !numeric_shape(b)) bad();
                bool arithmetic = op <= BinaryOp::Remainder;
                bool matrix_op = a.kind == TypeKind::Matrix || b.kind == TypeKind::Matrix;
                // Scalar kinds first: abstract operands take the other side's kind.
                ScalarKind ka = a.scalar, kb = b.scalar;
                ScalarKind k = ka;
                if (ka != kb) {
                    if (scalar_converts(ka, kb))
                        k = kb;
                    else if (scalar_converts(kb, ka))
                        k = ka;
                    else if (is_abstract(lt) && is_abstract(rt))
                        k = ScalarKind::AbstractFloat;
                    else
                        bad();
                }
                TypeId la = with_scalar(lt, k), rb = with_scalar(rt, k);
                convert(l, la);
                convert(r, rb);
                const Type& A = type(la);
                const Type& B = type(rb);
                if (matrix_op) {
                    if (!arithmetic || !check_expr_is_float_kind(k)) bad();
                    if (op == BinaryOp::Add || op == BinaryOp::Subtract) {
                        if (la != rb) bad();
                        result = la;
                    } else if (op != BinaryOp::Multiply) {
                        bad();
                    } else if (A.kind == TypeKind::Scalar) {
                        result = rb;
                    } else if (B.kind == TypeKind::Scalar) {
                        result = la;
                    } else if (A.kind == TypeKind::Matrix && B.kind == TypeKind::Vector) {
                        if (A.columns != B.rows) bad();
                        result = vector(k, A.rows);
                    } else if (A.kind == TypeKind::Vector && B.kind == TypeKind::Matrix) {
                        if (A.rows != B.rows) bad();
                        result = vector(k, B.columns);
                    } else {
                        if (A.columns != B.rows) bad();
                        result = matrix(k, B.columns, A.rows);
                    }
                    // Matrix arithmetic is not folded: an abstract matrix product must not reach
                    // here.
                    expr(id).type = result;
                    if (is_abstract(result))
                        fail("matrix arithmetic on abstract values is not supported", span);
                    return result;
                }
                if (A.kind == TypeKind::Vector && B.kind == TypeKind::Vector && A.rows != B.rows)
                    bad();
                if (A.kind != B.kind && !arithmetic) bad();
                TypeId shape = A.kind == TypeKind::Vector ? la : rb;
                if (arithmetic) {
                    if (k == ScalarKind::Bool) bad();
                    result = shape;
                } else if (op == BinaryOp::And || op == BinaryOp::Or || op == BinaryOp::Xor) {
                    if (check_expr_is_float_kind(k) ||
                        (k == ScalarKind::Bool && op == BinaryOp::Xor))
                        bad();
                    result = shape;
                } else {
                    if (k == ScalarKind::Bool && op != BinaryOp::Equal && op != BinaryOp::NotEqual)
                        bad();
                    result = with_scalar(shape, ScalarKind::Bool);
                }
            }
            expr(id).type = result;
            const Constant* a = constant(l);
            const Constant* b = constant(r);
            if (a && b) {
                Constant out;
                if (fold_binary(*this, op, *a, *b, result, out, span))
                    expr(id).constant = add_constant(std::move(out));
            }
            return expr(id).type;
        }
    }
    fail("unsupported expression", span);
}

}  // namespace wgsl::detail
