#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>

#include "checker.hpp"

namespace wgsl::detail {

// Names are compared as views: against a literal that checks the length before any byte.
using namespace std::string_view_literals;
namespace {

bool is_float_kind(ScalarKind k) {
    return k == ScalarKind::F32 || k == ScalarKind::F16 || k == ScalarKind::AbstractFloat;
}
bool is_int_kind(ScalarKind k) {
    return k == ScalarKind::I32 || k == ScalarKind::U32 || k == ScalarKind::AbstractInt;
}

enum class Family : uint8_t {
    Float1,
    Numeric1,
    Signed1,
    Float2,
    Numeric2,
    Numeric3,
    Float3,
    Mix,
    Int1,
    Length,
    Distance,
    Normalize,
    Dot,
    Cross,
    Reflect,
    Refract,
    Ldexp,
    AllAny,
    Select,
    Determinant,
    Transpose,
    ArrayLength,
    ExtractBits,
    InsertBits,
    Pack,
    Unpack,
    Packed4x8,
    Atomic,
    AtomicLoad,
    AtomicStore,
    Barrier,
    WorkgroupUniformLoad,
    Texture
};

struct BuiltinInfo {
    Family family;
    std::function<double(double)> fold1;
};

const std::unordered_map<std::string, BuiltinInfo>& builtins() {
    static const std::unordered_map<std::string, BuiltinInfo> table = [] {
        std::unordered_map<std::string, BuiltinInfo> t;
        auto f1 = [&](const char* n, double (*f)(double)) { t[n] = {Family::Float1, f}; };
        f1("acos", [](double x) { return std::acos(x); });
        f1("acosh", [](double x) { return std::acosh(x); });
        f1("asin", [](double x) { return std::asin(x); });
        f1("asinh", [](double x) { return std::asinh(x); });
        f1("atan", [](double x) { return std::atan(x); });
        f1("atanh", [](double x) { return std::atanh(x); });
        f1("ceil", [](double x) { return std::ceil(x); });
        f1("cos", [](double x) { return std::cos(x); });
        f1("cosh", [](double x) { return std::cosh(x); });
        f1("degrees", [](double x) { return x * 57.29577951308232; });
        f1("exp", [](double x) { return std::exp(x); });
        f1("exp2", [](double x) { return std::exp2(x); });
        f1("floor", [](double x) { return std::floor(x); });
        f1("fract", [](double x) { return x - std::floor(x); });
        f1("inverseSqrt", [](double x) { return 1.0 / std::sqrt(x); });
        f1("log", [](double x) { return std::log(x); });
        f1("log2", [](double x) { return std::log2(x); });
        f1("radians", [](double x) { return x * 0.017453292519943295; });
        f1("round", [](double x) { return std::nearbyint(x); });
        f1("saturate", [](double x) { return x < 0 ? 0.0 : x > 1 ? 1.0 : x; });
        f1("sin", [](double x) { return std::sin(x); });
        f1("sinh", [](double x) { return std::sinh(x); });
        f1("sqrt", [](double x) { return std::sqrt(x); });
        f1("tan", [](double x) { return std::tan(x); });
        f1("tanh", [](double x) { return std::tanh(x); });
        f1("trunc", [](double x) { return std::trunc(x); });
        f1("quantizeToF16", nullptr);
        for (const char* n : {"dpdx", "dpdxCoarse", "dpdxFine", "dpdy", "dpdyCoarse", "dpdyFine",
                              "fwidth", "fwidthCoarse", "fwidthFine"}) {
            t[n] = {Family::Float1, nullptr};
        }
        t["abs"] = {Family::Numeric1, [](double x) { return std::fabs(x); }};
        t["sign"] = {Family::Signed1, [](double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }};
        for (const char* n : {"atan2", "pow", "step"})
            t[n] = {Family::Float2, nullptr};
        for (const char* n : {"max", "min"})
            t[n] = {Family::Numeric2, nullptr};
        t["clamp"] = {Family::Numeric3, nullptr};
        for (const char* n : {"smoothstep", "fma", "faceForward"})
            t[n] = {Family::Float3, nullptr};
        t["mix"] = {Family::Mix, nullptr};
        for (const char* n : {"countLeadingZeros", "countOneBits", "countTrailingZeros",
                              "firstLeadingBit", "firstTrailingBit", "reverseBits"}) {
            t[n] = {Family::Int1, nullptr};
        }
        t["length"] = {Family::Length, nullptr};
        t["distance"] = {Family::Distance, nullptr};
        t["normalize"] = {Family::Normalize, nullptr};
        t["dot"] = {Family::Dot, nullptr};
        t["cross"] = {Family::Cross, nullptr};
        t["reflect"] = {Family::Reflect, nullptr};
        t["refract"] = {Family::Refract, nullptr};
        t["ldexp"] = {Family::Ldexp, nullptr};
        t["all"] = {Family::AllAny, nullptr};
        t["any"] = {Family::AllAny, nullptr};
        t["select"] = {Family::Select, nullptr};
        t["determinant"] = {Family::Determinant, nullptr};
        t["transpose"] = {Family::Transpose, nullptr};
        t["arrayLength"] = {Family::ArrayLength, nullptr};
        t["extractBits"] = {Family::ExtractBits, nullptr};
        t["insertBits"] = {Family::InsertBits, nullptr};
        for (const char* n :
             {"pack4x8snorm", "pack4x8unorm", "pack2x16snorm", "pack2x16unorm", "pack2x16float"}) {
            t[n] = {Family::Pack, nullptr};
        }
        for (const char* n : {"unpack4x8snorm", "unpack4x8unorm", "unpack2x16snorm",
                              "unpack2x16unorm", "unpack2x16float"}) {
            t[n] = {Family::Unpack, nullptr};
        }
        for (const char* n : {"pack4xI8", "pack4xU8", "pack4xI8Clamp", "pack4xU8Clamp",
                              "unpack4xI8", "unpack4xU8", "dot4I8Packed", "dot4U8Packed"}) {
            t[n] = {Family::Packed4x8, nullptr};
        }
        for (const char* n : {"atomicAdd", "atomicSub", "atomicMax", "atomicMin", "atomicAnd",
                              "atomicOr", "atomicXor", "atomicExchange"}) {
            t[n] = {Family::Atomic, nullptr};
        }
        t["atomicLoad"] = {Family::AtomicLoad, nullptr};
        t["atomicStore"] = {Family::AtomicStore, nullptr};
        for (const char* n : {"workgroupBarrier", "storageBarrier", "textureBarrier"})
            t[n] = {Family::Barrier, nullptr};
        t["workgroupUniformLoad"] = {Family::WorkgroupUniformLoad, nullptr};
        for (const char* n :
             {"textureSample", "textureSampleBias", "textureSampleLevel", "textureSampleGrad",
              "textureSampleCompare", "textureSampleCompareLevel", "textureGather",
              "textureGatherCompare", "textureLoad", "textureStore", "textureDimensions",
              "textureNumLayers", "textureNumLevels", "textureNumSamples",
              "textureSampleBaseClampToEdge"}) {
            t[n] = {Family::Texture, nullptr};
        }
        return t;
    }();
    return table;
}

int coordinate_count(TextureDim d) {
    switch (d) {
        case TextureDim::D1:
            return 1;
        case TextureDim::D2:
        case TextureDim::D2Array:
            return 2;
        default:
            return 3;
    }
}

bool scalar_converts_kind(ScalarKind from, ScalarKind to) {
    if (from == to) return true;
    if (from == ScalarKind::AbstractInt) return to != ScalarKind::Bool;
    if (from == ScalarKind::AbstractFloat) return to == ScalarKind::F32 || to == ScalarKind::F16;
    return false;
}

bool is_arrayed(TextureDim d) {
    return d == TextureDim::D2Array || d == TextureDim::CubeArray;
}

ScalarKind channel_kind(TexelFormat f) {
    switch (f) {
        case TexelFormat::Rgba8Uint:
        case TexelFormat::Rgba16Uint:
        case TexelFormat::R32Uint:
        case TexelFormat::Rg32Uint:
        case TexelFormat::Rgba32Uint:
            return ScalarKind::U32;
        case TexelFormat::Rgba8Sint:
        case TexelFormat::Rgba16Sint:
        case TexelFormat::R32Sint:
        case TexelFormat::Rg32Sint:
        case TexelFormat::Rgba32Sint:
            return ScalarKind::I32;
        default:
            return ScalarKind::F32;
    }
}

// The argument types of the call being checked. Calls nest through their arguments: each
// nesting level keeps one list, and its memory, for the whole validation.
struct ArgumentTypes {
    Checker& c;
    std::vector<TypeId>& list;
    explicit ArgumentTypes(Checker& checker) : c(checker), list(level(checker)) {
        list.clear();
        ++c.call_depth_;
    }
    ~ArgumentTypes() { --c.call_depth_; }
    static std::vector<TypeId>& level(Checker& c) {
        if (c.call_depth_ == c.argument_types_.size()) c.argument_types_.emplace_back();
        return c.argument_types_[c.call_depth_];
    }
};

}  // namespace

TypeId Checker::check_call(ExprId id) {
    ExprId callee = expr(id).left;
    const std::string& callee_name = expr(callee).name;
    SourceSpan span = expr(id).span;
    ScopeEntry entry = lookup(callee_name);
    if (entry.kind == RefersTo::Function) {
        if (in_const_context_)
            fail("function '" + callee_name + "' cannot be called in a constant expression", span);
        resolve_function_signature(entry.index);
        Function& f = m_.functions[entry.index];
        if (f.stage != Stage::None)
            fail("entry point '" + callee_name + "' cannot be called", span);
        const std::vector<ExprId>& args = expr(id).arguments;
        if (args.size() != f.parameters.size()) {
            fail("function '" + callee_name + "' takes " + std::to_string(f.parameters.size()) +
                     " argument" + (f.parameters.size() == 1 ? "" : "s") + ", not " +
                     std::to_string(args.size()),
                 span);
        }
        for (size_t i = 0; i < args.size(); ++i) {
            expect_type(args[i], m_.functions[entry.index].parameters[i].resolved_type, [&] {
                return "argument " + std::to_string(i + 1) + " of '" + callee_name + "'";
            });
        }
        if (current_function_ >= 0) calls_[current_function_].push_back(entry.index);
        Expression& c = expr(callee);
        c.refers_to = RefersTo::Function;
        c.target = entry.index;
        expr(id).refers_to = RefersTo::Function;
        expr(id).target = entry.index;
        expr(id).type = m_.functions[entry.index].resolved_return;
        return expr(id).type;
    }
    if (entry.kind == RefersTo::Local || entry.kind == RefersTo::Parameter ||
        entry.kind == RefersTo::Global) {
        fail("'" + callee_name + "' is not a function", span);
    }
    // Constructors whose type is inferred from the arguments.
    static constexpr std::string_view kInferred[] = {
        "vec2",   "vec3",   "vec4",   "array",  "mat2x2", "mat2x3", "mat2x4",
        "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4"};
    if (entry.kind == RefersTo::Unresolved && expr(callee).template_args.empty()) {
        for (std::string_view n : kInferred) {
            if (callee_name == n) {
                expr(callee).refers_to = RefersTo::Type;
                return check_constructor(id, kNone, callee_name);
            }
        }
    }
    // The name of a built-in function is never also the name of a type: those calls need
    // not go through the type names first.
    const bool builtin_function =
        entry.kind == RefersTo::Unresolved && builtins().count(callee_name) != 0;
    TypeId target = builtin_function ? kNone : resolve_type(callee, false);
    if (target != kNone) return check_constructor(id, target, callee_name);
    if (callee_name == "bitcast"sv) {
        if (expr(callee).template_args.size() != 1)
            fail("bitcast needs one template argument", span);
        TypeId to = resolve_type(expr(callee).template_args[0]);
        if (expr(id).arguments.size() != 1) fail("bitcast takes one argument", span);
        TypeId from = check_value(expr(id).arguments[0]);
        concretize(expr(id).arguments[0]);
        from = expr(expr(id).arguments[0]).type;
        const Type& a = type(from);
        const Type& b = type(to);
        auto bits = [&](const Type& t) {
            int n = t.kind == TypeKind::Vector ? t.rows : 1;
            return (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) &&
                           t.scalar != ScalarKind::Bool
                       ? n * (t.scalar == ScalarKind::F16 ? 16 : 32)
                       : -1;
        };
        if (bits(a) < 0 || bits(a) != bits(b))
            fail("cannot bitcast " + name(from) + " to " + name(to), span);
        expr(callee).refers_to = RefersTo::Builtin;
        expr(id).refers_to = RefersTo::Builtin;
        expr(id).type = to;
        return to;
    }
    if (!expr(callee).template_args.empty())
        fail("'" + callee_name + "' takes no template arguments", span);
    ArgumentTypes nested(*this);
    std::vector<TypeId>& args = nested.list;
    for (ExprId a : expr(id).arguments)
        args.push_back(check(a));
    expr(callee).refers_to = RefersTo::Builtin;
    expr(id).refers_to = RefersTo::Builtin;
    static constexpr std::string_view kFragmentOnly[] = {
        "textureSample", "textureSampleBias", "textureSampleCompare",
        "dpdx",          "dpdxCoarse",        "dpdxFine",
        "dpdy",          "dpdyCoarse",        "dpdyFine",
        "fwidth",        "fwidthCoarse",      "fwidthFine"};
    static constexpr std::string_view kComputeOnly[] = {"workgroupBarrier", "storageBarrier",
                                                        "textureBarrier", "workgroupUniformLoad"};
    auto listed = [&](const auto& list) {
        return std::find(std::begin(list), std::end(list), callee_name) != std::end(list);
    };
    if (current_function_ >= 0) {
        if (listed(kFragmentOnly))
            stage_uses_[current_function_].push_back({callee_name, Stage::Fragment, span});
        if (listed(kComputeOnly))
            stage_uses_[current_function_].push_back({callee_name, Stage::Compute, span});
    }
    TypeId result = check_builtin(id, callee_name, args);
    expr(id).type = result;
    return result;
}

// The built-ins whose results are predeclared structs.
TypeId Checker::check_struct_builtin(ExprId id, const std::string& fname,
                                     std::vector<TypeId>& args) {
    SourceSpan span = expr(id).span;
    const std::vector<ExprId>& ids = expr(id).arguments;
    size_t want = fname == "atomicCompareExchangeWeak"sv ? 3 : 1;
    if (ids.size() != want) {
        fail("'" + fname + "' takes " + std::to_string(want) + " argument" +
                 (want == 1 ? "" : "s") + ", not " + std::to_string(ids.size()),
             span);
    }
    auto bad = [&](size_t i, const std::string& wanted) {
        fail("argument " + std::to_string(i + 1) + " of '" + fname + "' must be " + wanted +
                 ", not " + name(args[i]),
             expr(ids[i]).span);
    };
    if (fname == "atomicCompareExchangeWeak"sv) {
        const Type& p = type(args[0]);
        if (p.kind != TypeKind::Pointer || type(p.element).kind != TypeKind::Atomic)
            bad(0, "a pointer to an atomic");
        if (p.space != AddressSpace::Storage && p.space != AddressSpace::Workgroup)
            bad(0, "a pointer to storage or workgroup memory");
        if (p.access == Access::Read)
            fail("'" + fname + "' needs write access to its atomic", span);
        ScalarKind k = type(p.element).scalar;
        TypeId value = scalar(k);
        expect_type(ids[1], value, "argument 2 of '" + fname + "'");
        expect_type(ids[2], value, "argument 3 of '" + fname + "'");
        std::string suffix = k == ScalarKind::I32 ? "i32" : "u32";
        return predeclared_struct("__atomic_compare_exchange_result_" + suffix,
                                  {{"old_value", value}, {"exchanged", scalar(ScalarKind::Bool)}});
    }
    // modf and frexp of a float scalar or vector; abstract arguments become f32.
    TypeId t = args[0];
    if (scalar_of(t) == ScalarKind::AbstractInt || scalar_of(t) == ScalarKind::AbstractFloat) {
        convert(ids[0], with_scalar(t, ScalarKind::F32));
        t = expr(ids[0]).type;
    }
    const Type ty = type(t);  // a copy: making the result types may grow the type table
    if ((ty.kind != TypeKind::Scalar && ty.kind != TypeKind::Vector) ||
        (ty.scalar != ScalarKind::F32 && ty.scalar != ScalarKind::F16)) {
        args[0] = t;
        bad(0, "a float scalar or vector");
    }
    std::string shape = ty.kind == TypeKind::Vector ? "vec" + std::to_string(ty.rows) + "_" : "";
    std::string element = ty.scalar == ScalarKind::F16 ? "f16" : "f32";
    bool is_modf = fname == "modf"sv;
    TypeId second = is_modf ? t : with_scalar(t, ScalarKind::I32);
    TypeId result =
        predeclared_struct((is_modf ? "__modf_result_" : "__frexp_result_") + shape + element,
                           {{"fract", t}, {is_modf ? "whole" : "exp", second}});
    if (const Constant* c = constant(ids[0])) {
        Constant fract{.type = t}, other{.type = second};
        auto split = [&](const Constant& x, Constant& f, Constant& o) {
            if (is_modf) {
                o.float_value = std::trunc(x.float_value);
                f.float_value = x.float_value - o.float_value;
            } else {
                int e = 0;
                f.float_value = std::frexp(x.float_value, &e);
                o.int_value = e;
            }
        };
        if (c->components.empty()) {
            split(*c, fract, other);
        } else {
            for (const Constant& lane : c->components) {
                Constant f{.type = scalar(ty.scalar)},
                    o{.type = scalar(is_modf ? ty.scalar : ScalarKind::I32)};
                split(lane, f, o);
                fract.components.push_back(f);
                other.components.push_back(o);
            }
        }
        Constant out{.type = result};
        out.components = {fract, other};
        expr(id).constant = add_constant(std::move(out));
    }
    return result;
}

TypeId Checker::check_packed_4x8(ExprId id, const std::string& fname) {
    SourceSpan span = expr(id).span;
    const std::vector<ExprId>& ids = expr(id).arguments;
    bool is_signed = fname.find('I') != std::string::npos;
    bool is_dot = fname.rfind("dot", 0) == 0;
    bool is_pack = fname.rfind("pack", 0) == 0;
    size_t want = is_dot ? 2 : 1;
    if (ids.size() != want) {
        fail("'" + fname + "' takes " + std::to_string(want) + " argument" +
                 (want == 1 ? "" : "s") + ", not " + std::to_string(ids.size()),
             span);
    }
    TypeId u32 = scalar(ScalarKind::U32);
    TypeId lanes = vector(is_signed ? ScalarKind::I32 : ScalarKind::U32, 4);
    TypeId result = is_pack  ? u32
                    : is_dot ? scalar(is_signed ? ScalarKind::I32 : ScalarKind::U32)
                             : lanes;
    for (size_t i = 0; i < ids.size(); ++i) {
        expect_type(ids[i], is_pack ? lanes : u32,
                    "argument " + std::to_string(i + 1) + " of '" + fname + "'");
    }
    for (ExprId a : ids) {
        if (!constant(a)) return result;
    }
    // Byte i of the packed word is lane i; signed lanes are two's complement bytes.
    auto byte_of = [&](int64_t word, int i) -> int64_t {
        int64_t b = (word >> (8 * i)) & 0xff;
        return is_signed && b >= 128 ? b - 256 : b;
    };
    Constant out{.type = result};
    if (is_pack) {
        bool clamp = fname.find("Clamp") != std::string::npos;
        int64_t word = 0;
        const Constant& v = *constant(ids[0]);
        for (int i = 0; i < 4; ++i) {
            int64_t lane = v.components[i].int_value;
            if (clamp)
                lane =
                    is_signed ? std::clamp<int64_t>(lane, -128, 127) : std::min<int64_t>(lane, 255);
            word |= (lane & 0xff) << (8 * i);
        }
        out.int_value = word;
    } else if (is_dot) {
        int64_t a = constant(ids[0])->int_value, b = constant(ids[1])->int_value;
        for (int i = 0; i < 4; ++i)
            out.int_value += byte_of(a, i) * byte_of(b, i);
    } else {
        int64_t word = constant(ids[0])->int_value;
        TypeId lane = scalar(is_signed ? ScalarKind::I32 : ScalarKind::U32);
        for (int i = 0; i < 4; ++i)
            out.components.push_back(Constant{.type = lane, .int_value = byte_of(word, i)});
    }
    expr(id).constant = add_constant(std::move(out));
    return result;
}

TypeId Checker::check_builtin(ExprId id, const std::string& fname, std::vector<TypeId>& args) {
    SourceSpan span = expr(id).span;
    if (fname == "modf"sv || fname == "frexp"sv || fname == "atomicCompareExchangeWeak"sv)
        return check_struct_builtin(id, fname, args);
    if (is_ray_query_builtin(fname)) return check_ray_query_builtin(id, fname, args);
    auto it = builtins().find(fname);
    if (it == builtins().end()) fail("unresolved function '" + fname + "'", span);
    const BuiltinInfo& info = it->second;
    const std::vector<ExprId>& ids = expr(id).arguments;
    auto count = [&](size_t n) {
        if (ids.size() != n) {
            fail("'" + fname + "' takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") +
                     ", not " + std::to_string(ids.size()),
                 span);
        }
    };
    auto bad = [&](size_t i, const std::string& want) {
        fail("argument " + std::to_string(i + 1) + " of '" + fname + "' must be " + want +
                 ", not " + name(expr(ids[i]).type),
             expr(ids[i]).span);
    };
    auto load = [&](size_t i) {
        if (type(expr(ids[i]).type).kind == TypeKind::Void)
            fail("a function without a return value cannot be used as a value", expr(ids[i]).span);
    };
    for (size_t i = 0; i < ids.size(); ++i)
        load(i);
    // Brings all arguments to one type; abstract ints become floats when a float is needed.
    auto same = [&](size_t n, bool need_float) -> TypeId {
        for (size_t i = 1; i < n; ++i) {
            bool ok;
            unify(ids[0], ids[i], ok);
            if (!ok) bad(i, name(expr(ids[0]).type));
        }
        for (size_t i = 1; i < n; ++i) {
            bool ok;
            unify(ids[0], ids[i], ok);
        }
        TypeId t = expr(ids[0]).type;
        if (need_float && scalar_of(t) == ScalarKind::AbstractInt) {
            t = with_scalar(t, ScalarKind::AbstractFloat);
            for (size_t i = 0; i < n; ++i)
                convert(ids[i], t);
        }
        return t;
    };
    auto scalar_or_vector = [&](TypeId t) {
        const Type& ty = type(t);
        return ty.kind == TypeKind::Scalar || ty.kind == TypeKind::Vector;
    };
    // Without a folding rule an abstract result cannot be represented: use concrete types.
    auto settle = [&](TypeId t) {
        if (!is_abstract(t)) return t;
        for (ExprId a : ids)
            concretize(a);
        return concrete_default(t);
    };
    auto fold_componentwise = [&](TypeId t, const std::function<double(double)>& f) {
        const Constant* c = constant(ids[0]);
        if (!f || !c || !is_float_kind(scalar_of(t))) return settle(t);
        Constant out = *c;
        out.type = t;
        auto apply = [&](Constant& k) {
            k.float_value = f(k.float_value);
            if (!std::isfinite(k.float_value))
                fail("'" + fname + "' of a constant gives a value that is not finite", span);
        };
        if (out.components.empty()) apply(out);
        for (Constant& k : out.components)
            apply(k);
        expr(id).constant = add_constant(std::move(out));
        return t;
    };
    // abs of i32 keeps the most negative value, as two's complement negation does.
    auto fold_integers = [&](TypeId t, int64_t (*f)(int64_t)) {
        t = settle(t);
        const Constant* c = constant(ids[0]);
        if (!c) return t;
        Constant out = *c;
        out.type = t;
        auto apply = [&](Constant& k) {
            k.int_value = scalar_of(t) == ScalarKind::I32
                              ? static_cast<int32_t>(static_cast<uint32_t>(f(k.int_value)))
                              : f(k.int_value);
        };
        if (out.components.empty()) apply(out);
        for (Constant& k : out.components)
            apply(k);
        expr(id).constant = add_constant(std::move(out));
        return t;
    };
    auto u32 = [&] { return scalar(ScalarKind::U32); };
    auto f32 = [&] { return scalar(ScalarKind::F32); };

    switch (info.family) {
        case Family::Float1: {
            count(1);
            TypeId t = same(1, true);
            if (!scalar_or_vector(t) || !is_float_kind(scalar_of(t)))
                bad(0, "a float scalar or vector");
            return fold_componentwise(t, info.fold1);
        }
        case Family::Numeric1:
        case Family::Signed1: {
            count(1);
            TypeId t = same(1, false);
            ScalarKind k = scalar_of(t);
            if (!scalar_or_vector(t) || k == ScalarKind::Bool ||
                (info.family == Family::Signed1 && k == ScalarKind::U32)) {
                bad(0, "a numeric scalar or vector");
            }
            if (k == ScalarKind::AbstractInt) t = same(1, true);
            if (fname == "abs"sv && is_int_kind(scalar_of(t)))
                return fold_integers(t, [](int64_t x) { return x < 0 ? -x : x; });
            return fold_componentwise(t, info.fold1);
        }
        case Family::Int1: {
            count(1);
            TypeId t = same(1, false);
            if (!scalar_or_vector(t) || !is_int_kind(scalar_of(t)))
                bad(0, "an integer scalar or vector");
            return settle(t);
        }
        case Family::Float2:
        case Family::Float3:
        case Family::Numeric2:
        case Family::Numeric3: {
            size_t n = info.family == Family::Float2 || info.family == Family::Numeric2 ? 2 : 3;
            count(n);
            bool need_float = info.family == Family::Float2 || info.family == Family::Float3;
            TypeId t = same(n, need_float);
            ScalarKind k = scalar_of(t);
            if (!scalar_or_vector(t) || k == ScalarKind::Bool ||
                (need_float && !is_float_kind(k))) {
                bad(0, need_float ? "a float scalar or vector" : "a numeric scalar or vector");
            }
            if (fname == "faceForward"sv && type(t).kind != TypeKind::Vector)
                bad(0, "a float vector");
            return settle(t);
        }
        case Family::Mix: {
            count(3);
            TypeId t =
                type(args[2]).kind == TypeKind::Scalar && type(args[0]).kind == TypeKind::Vector
                    ? same(2, true)
                    : same(3, true);
            if (!scalar_or_vector(t) || !is_float_kind(scalar_of(t)))
                bad(0, "a float scalar or vector");
            if (type(args[2]).kind == TypeKind::Scalar && type(t).kind == TypeKind::Vector) {
                expect_type(ids[2], scalar(scalar_of(t)), "argument 3 of 'mix'");
            }
            return settle(t);
        }
        case Family::Length:
        case Family::Distance:
        case Family::Normalize:
        case Family::Reflect:
        case Family::Cross: {
            size_t n = info.family == Family::Length || info.family == Family::Normalize ? 1 : 2;
            count(n);
            TypeId t = same(n, true);
            const Type& ty = type(t);
            bool vector_only = info.family == Family::Normalize || info.family == Family::Reflect ||
                               info.family == Family::Cross;
            if (!scalar_or_vector(t) || !is_float_kind(ty.scalar) ||
                (vector_only && ty.kind != TypeKind::Vector) ||
                (info.family == Family::Cross && ty.rows != 3)) {
                bad(0, info.family == Family::Cross ? "vec3 of float" : "a float vector");
            }
            TypeId result = info.family == Family::Length || info.family == Family::Distance
                                ? scalar(ty.scalar)
                                : t;
            return settle(result);
        }
        case Family::Refract: {
            count(3);
            TypeId t = same(2, true);
            if (type(t).kind != TypeKind::Vector || !is_float_kind(scalar_of(t)))
                bad(0, "a float vector");
            if (is_abstract(t)) {
                concretize(ids[0]);
                concretize(ids[1]);
                t = expr(ids[0]).type;
            }
            expect_type(ids[2], scalar(scalar_of(t)), "argument 3 of 'refract'");
            return t;
        }
        case Family::Dot: {
            count(2);
            TypeId t = same(2, false);
            if (type(t).kind != TypeKind::Vector || scalar_of(t) == ScalarKind::Bool)
                bad(0, "a numeric vector");
            TypeId result = settle(scalar(scalar_of(t)));
            const Constant* a = constant(ids[0]);
            const Constant* b = constant(ids[1]);
            if (a && b) {
                Constant out{.type = result};
                bool is_float = is_float_kind(scalar_of(result));
                __int128 sum = 0;
                for (size_t i = 0; i < a->components.size(); ++i) {
                    out.float_value += a->components[i].float_value * b->components[i].float_value;
                    sum += __int128(a->components[i].int_value) * b->components[i].int_value;
                }
                if (is_float) {
                    if (scalar_of(result) == ScalarKind::F32)
                        out.float_value = static_cast<float>(out.float_value);
                    if (!std::isfinite(out.float_value))
                        fail("'dot' of constants gives a value that is not finite", span);
                } else {
                    bool fits = scalar_of(result) == ScalarKind::U32
                                    ? sum >= 0 && sum <= UINT32_MAX
                                    : sum >= INT32_MIN && sum <= INT32_MAX;
                    if (!fits) fail("'dot' of constants overflows " + name(result), span);
                    out.int_value = static_cast<int64_t>(sum);
                }
                expr(id).constant = add_constant(std::move(out));
            }
            return result;
        }
        case Family::Ldexp: {
            count(2);
            TypeId t = same(1, true);
            if (!scalar_or_vector(t) || !is_float_kind(scalar_of(t)))
                bad(0, "a float scalar or vector");
            t = settle(t);
            TypeId e = check_value(ids[1]);
            if (!is_int_kind(scalar_of(e)) || scalar_of(e) == ScalarKind::U32 ||
                type(e).rows != type(t).rows)
                bad(1, "i32 of the same shape");
            concretize(ids[1]);
            return t;
        }
        case Family::AllAny: {
            count(1);
            const Type& t = type(args[0]);
            if (!scalar_or_vector(args[0]) || t.scalar != ScalarKind::Bool)
                bad(0, "bool or a vector of bool");
            TypeId result = scalar(ScalarKind::Bool);
            if (const Constant* c = constant(ids[0])) {
                bool all = fname == "all"sv;
                Constant out{.type = result,
                             .bool_value = c->components.empty() ? c->bool_value : all};
                for (const Constant& lane : c->components)
                    out.bool_value =
                        all ? out.bool_value && lane.bool_value : out.bool_value || lane.bool_value;
                expr(id).constant = add_constant(std::move(out));
            }
            return result;
        }
        case Family::Select: {
            count(3);
            TypeId t = same(2, false);
            t = settle(t);
            const Type& ty = type(t);
            const Type& c = type(args[2]);
            if (!scalar_or_vector(t)) bad(0, "a scalar or vector");
            if (c.scalar != ScalarKind::Bool ||
                !(c.kind == TypeKind::Scalar || (c.kind == ty.kind && c.rows == ty.rows))) {
                bad(2, "bool or a bool vector of the same size");
            }
            return t;
        }
        case Family::Determinant:
        case Family::Transpose: {
            count(1);
            TypeId t = settle(args[0]);
            const Type& ty = type(t);
            if (ty.kind != TypeKind::Matrix ||
                (info.family == Family::Determinant && ty.rows != ty.columns)) {
                bad(0, info.family == Family::Determinant ? "a square matrix" : "a matrix");
            }
            if (info.family == Family::Determinant) return scalar(ty.scalar);
            return matrix(ty.scalar, ty.rows, ty.columns);
        }
        case Family::ArrayLength: {
            count(1);
            const Type& p = type(args[0]);
            if (p.kind != TypeKind::Pointer || p.space != AddressSpace::Storage ||
                type(p.element).kind != TypeKind::Array || type(p.element).count != 0) {
                bad(0, "a pointer to a runtime-sized array in storage");
            }
            return u32();
        }
        case Family::ExtractBits:
        case Family::InsertBits: {
            size_t n = info.family == Family::ExtractBits ? 3 : 4;
            count(n);
            size_t values = n - 2;
            TypeId t = settle(same(values, false));
            if (!scalar_or_vector(t) || !is_int_kind(scalar_of(t)))
                bad(0, "an integer scalar or vector");
            expect_type(ids[n - 2], u32(), "offset of '" + fname + "'");
            expect_type(ids[n - 1], u32(), "count of '" + fname + "'");
            return t;
        }
        case Family::Pack: {
            count(1);
            int n = fname[4] == '4' ? 4 : 2;
            expect_type(ids[0], vector(ScalarKind::F32, n), "argument of '" + fname + "'");
            return u32();
        }
        case Family::Unpack: {
            count(1);
            expect_type(ids[0], u32(), "argument of '" + fname + "'");
            return vector(ScalarKind::F32, fname[6] == '4' ? 4 : 2);
        }
        case Family::Packed4x8:
            return check_packed_4x8(id, fname);
        case Family::Atomic:
        case Family::AtomicLoad:
        case Family::AtomicStore: {
            count(info.family == Family::AtomicLoad ? 1 : 2);
            const Type& p = type(args[0]);
            if (p.kind != TypeKind::Pointer || type(p.element).kind != TypeKind::Atomic)
                bad(0, "a pointer to an atomic");
            if (p.space != AddressSpace::Storage && p.space != AddressSpace::Workgroup)
                bad(0, "a pointer to storage or workgroup memory");
            if (info.family != Family::AtomicLoad && p.access == Access::Read) {
                fail("'" + fname + "' needs write access to its atomic", span);
            }
            TypeId value = scalar(type(p.element).scalar);
            if (info.family != Family::AtomicLoad)
                expect_type(ids[1], value, "argument 2 of '" + fname + "'");
            return info.family == Family::AtomicStore ? void_type() : value;
        }
        case Family::Barrier:
            count(0);
            return void_type();
        case Family::WorkgroupUniformLoad: {
            count(1);
            const Type& p = type(args[0]);
            if (p.kind != TypeKind::Pointer || p.space != AddressSpace::Workgroup)
                bad(0, "a pointer to workgroup memory");
            return p.element;
        }
        case Family::Texture:
            break;
    }

    // ---- textures -------------------------------------------------------------------------
    size_t next = 0;
    auto texture_arg = [&]() -> const Type& {
        if (next >= ids.size()) fail("'" + fname + "' needs a texture argument", span);
        const Type& t = type(args[next]);
        if (t.kind != TypeKind::Texture) bad(next, "a texture");
        ++next;
        return t;
    };
    auto sampler_arg = [&](bool comparison) {
        if (next >= ids.size()) fail("'" + fname + "' needs a sampler argument", span);
        const Type& t = type(args[next]);
        if (t.kind != TypeKind::Sampler || t.comparison != comparison)
            bad(next, comparison ? "a sampler_comparison" : "a sampler");
        ++next;
    };
    auto value_arg = [&](TypeId want, const char* what) {
        if (next >= ids.size())
            fail("'" + fname + "' is missing its " + std::string(what) + " argument", span);
        expect_type(ids[next], want, [&] { return std::string(what) + " of '" + fname + "'"; });
        ++next;
    };
    auto int_arg = [&](const char* what, int components) {
        if (next >= ids.size())
            fail("'" + fname + "' is missing its " + std::string(what) + " argument", span);
        TypeId t = check_value(ids[next]);
        const Type& ty = type(t);
        int n = ty.kind == TypeKind::Vector ? ty.rows : ty.kind == TypeKind::Scalar ? 1 : 0;
        if (n != components || !is_int_kind(ty.scalar)) {
            fail(std::string(what) + " of '" + fname + "' must be " +
                     (components == 1 ? "i32 or u32"
                                      : "vec" + std::to_string(components) + " of i32 or u32") +
                     ", not " + name(t),
                 expr(ids[next]).span);
        }
        concretize(ids[next]);
        ++next;
    };
    auto coords = [&](const Type& t) {
        int n = coordinate_count(t.dim);
        value_arg(n == 1 ? f32() : vector(ScalarKind::F32, n), "coordinates");
        if (is_arrayed(t.dim)) int_arg("array index", 1);
    };
    auto offset = [&](const Type& t) {
        if (next < ids.size() &&
            (t.dim == TextureDim::D2 || t.dim == TextureDim::D2Array || t.dim == TextureDim::D3)) {
            value_arg(vector(ScalarKind::I32, coordinate_count(t.dim)), "offset");
            if (!constant(ids[next - 1]))
                fail("the offset of '" + fname + "' must be a constant expression",
                     expr(ids[next - 1]).span);
        }
    };
    auto finish = [&](TypeId result) {
        if (next != ids.size()) fail("too many arguments to '" + fname + "'", expr(ids[next]).span);
        return result;
    };
    auto vec4_of = [&](const Type& t) { return vector(t.scalar, 4); };
    bool depth_kind = false;

    if (fname == "textureSample"sv || fname == "textureSampleBias"sv || fname == "textureSampleLevel"sv ||
        fname == "textureSampleGrad"sv) {
        const Type& t = texture_arg();
        depth_kind = t.texture == TextureKind::Depth;
        if ((t.texture != TextureKind::Sampled || t.scalar != ScalarKind::F32) && !depth_kind)
            bad(0, "a sampled texture of f32 or a depth texture");
        if (depth_kind && (fname == "textureSampleBias"sv || fname == "textureSampleGrad"sv))
            bad(0, "a sampled texture of f32");
        sampler_arg(false);
        coords(t);
        if (fname == "textureSampleBias"sv) value_arg(f32(), "bias");
        if (fname == "textureSampleLevel"sv) {
            if (depth_kind)
                int_arg("level", 1);
            else
                value_arg(f32(), "level");
        }
        if (fname == "textureSampleGrad"sv) {
            int n = coordinate_count(t.dim);
            value_arg(n == 1 ? f32() : vector(ScalarKind::F32, n), "ddx");
            value_arg(n == 1 ? f32() : vector(ScalarKind::F32, n), "ddy");
        }
        offset(t);
        return finish(depth_kind ? f32() : vector(ScalarKind::F32, 4));
    }
    if (fname == "textureSampleCompare"sv || fname == "textureSampleCompareLevel"sv ||
        fname == "textureGatherCompare"sv) {
        const Type& t = texture_arg();
        if (t.texture != TextureKind::Depth) bad(0, "a depth texture");
        sampler_arg(true);
        coords(t);
        value_arg(f32(), "depth reference");
        offset(t);
        return finish(fname == "textureGatherCompare"sv ? vector(ScalarKind::F32, 4) : f32());
    }
    if (fname == "textureGather"sv) {
        bool has_component = !ids.empty() && type(args[0]).kind != TypeKind::Texture;
        if (has_component) {
            int64_t c = const_int(ids[0], "the gather component");
            if (c < 0 || c > 3) fail("the gather component must be 0 to 3", expr(ids[0]).span);
            next = 1;
        }
        const Type& t = texture_arg();
        if (t.texture == TextureKind::Depth
                ? has_component
                : (t.texture != TextureKind::Sampled || !has_component)) {
            fail(
                "textureGather needs a component before a sampled texture and none before a depth "
                "texture",
                span);
        }
        if (t.dim == TextureDim::D1 || t.dim == TextureDim::D3)
            bad(next - 1, "a 2d or cube texture");
        sampler_arg(false);
        coords(t);
        offset(t);
        return finish(t.texture == TextureKind::Depth ? vector(ScalarKind::F32, 4) : vec4_of(t));
    }
    if (fname == "textureSampleBaseClampToEdge"sv) {
        const Type& t = texture_arg();
        if (!(t.texture == TextureKind::External ||
              (t.texture == TextureKind::Sampled && t.dim == TextureDim::D2 &&
               t.scalar == ScalarKind::F32))) {
            bad(0, "texture_2d<f32> or texture_external");
        }
        sampler_arg(false);
        value_arg(vector(ScalarKind::F32, 2), "coordinates");
        return finish(vector(ScalarKind::F32, 4));
    }
    if (fname == "textureLoad"sv) {
        const Type& t = texture_arg();
        int n = coordinate_count(t.dim);
        if (t.dim == TextureDim::Cube || t.dim == TextureDim::CubeArray)
            bad(0, "a texture that is not a cube");
        int_arg("coordinates", n);
        if (is_arrayed(t.dim)) int_arg("array index", 1);
        if (t.texture == TextureKind::Storage) {
            if (t.access == Access::Write)
                fail("textureLoad needs a storage texture with read access", span);
            return finish(vector(channel_kind(t.format), 4));
        }
        if (t.texture != TextureKind::External)
            int_arg(t.texture == TextureKind::Multisampled ||
                            t.texture == TextureKind::DepthMultisampled
                        ? "sample index"
                        : "level",
                    1);
        bool depth = t.texture == TextureKind::Depth || t.texture == TextureKind::DepthMultisampled;
        return finish(depth                                ? f32()
                      : t.texture == TextureKind::External ? vector(ScalarKind::F32, 4)
                                                           : vec4_of(t));
    }
    if (fname == "textureStore"sv) {
        const Type& t = texture_arg();
        if (t.texture != TextureKind::Storage || t.access == Access::Read)
            bad(0, "a storage texture with write access");
        int_arg("coordinates", coordinate_count(t.dim));
        if (is_arrayed(t.dim)) int_arg("array index", 1);
        value_arg(vector(channel_kind(t.format), 4), "value");
        return finish(void_type());
    }
    if (fname == "textureDimensions"sv) {
        const Type& t = texture_arg();
        if (next < ids.size()) {
            if (t.texture == TextureKind::Storage || t.texture == TextureKind::Multisampled ||
                t.texture == TextureKind::DepthMultisampled || t.texture == TextureKind::External) {
                fail("textureDimensions takes no level for this texture", span);
            }
            int_arg("level", 1);
        }
        int n = t.dim == TextureDim::D1 ? 1 : t.dim == TextureDim::D3 ? 3 : 2;
        return finish(n == 1 ? u32() : vector(ScalarKind::U32, n));
    }
    const Type& t = texture_arg();
    if (fname == "textureNumLayers"sv && !is_arrayed(t.dim)) bad(0, "an arrayed texture");
    if (fname == "textureNumSamples"sv && t.texture != TextureKind::Multisampled &&
        t.texture != TextureKind::DepthMultisampled) {
        bad(0, "a multisampled texture");
    }
    if (fname == "textureNumLevels"sv && t.texture != TextureKind::Sampled &&
        t.texture != TextureKind::Depth) {
        bad(0, "a sampled or depth texture");
    }
    return finish(u32());
}

TypeId Checker::check_constructor(ExprId id, TypeId target, const std::string& shape) {
    SourceSpan span = expr(id).span;
    const std::vector<ExprId>& ids = expr(id).arguments;
    ArgumentTypes nested(*this);
    std::vector<TypeId>& args = nested.list;
    for (ExprId a : ids)
        args.push_back(check_value(a));
    expr(id).refers_to = RefersTo::Type;

    // Inferred element types: unify the scalar kinds of the arguments.
    if (target == kNone) {
        if (ids.empty())
            fail("'" + shape + "' without template arguments needs at least one argument", span);
        if (shape == "array"sv) {
            for (size_t i = 1; i < ids.size(); ++i) {
                bool ok;
                unify(ids[0], ids[i], ok);
                if (!ok)
                    fail("array elements have different types: " + name(args[0]) + " and " +
                             name(args[i]),
                         expr(ids[i]).span);
            }
            for (size_t i = 1; i < ids.size(); ++i) {
                bool ok;
                unify(ids[0], ids[i], ok);
            }
            target = array(expr(ids[0]).type, static_cast<uint32_t>(ids.size()));
        } else {
            ScalarKind k = scalar_of(args[0]);
            for (TypeId a : args) {
                ScalarKind ak = scalar_of(a);
                if (ak == k || scalar_converts_kind(ak, k)) continue;
                if (scalar_converts_kind(k, ak))
                    k = ak;
                else if (is_abstract(a) &&
                         (k == ScalarKind::AbstractInt || k == ScalarKind::AbstractFloat))
                    k = ScalarKind::AbstractFloat;
                else
                    fail("'" + shape + "' arguments have different element types", span);
            }
            if (shape[0] == 'v') {
                const Type& a0 = type(args[0]);
                if (ids.size() == 1 && a0.kind == TypeKind::Vector) k = a0.scalar;
                target = vector(k, shape[3] - '0');
            } else {
                // Abstract matrices are not folded, so they become f32 right away.
                if (k == ScalarKind::AbstractInt || k == ScalarKind::AbstractFloat)
                    k = ScalarKind::F32;
                target = matrix(k, shape[3] - '0', shape[5] - '0');
            }
        }
    }

    const Type t = type(target);
    expr(id).type = target;
    auto all_constant = [&] {
        for (ExprId a : ids) {
            if (!constant(a)) return false;
        }
        return true;
    };
    auto zero = [&](auto& self, TypeId ty) -> Constant {
        Constant c;
        c.type = ty;
        const Type& tt = type(ty);
        int n = tt.kind == TypeKind::Vector   ? tt.rows
                : tt.kind == TypeKind::Matrix ? tt.columns
                : tt.kind == TypeKind::Array  ? static_cast<int>(tt.count)
                                              : 0;
        TypeId element = tt.kind == TypeKind::Vector   ? scalar(tt.scalar)
                         : tt.kind == TypeKind::Matrix ? vector(tt.scalar, tt.rows)
                         : tt.kind == TypeKind::Array  ? tt.element
                                                       : kNone;
        if (tt.kind == TypeKind::Struct) {
            for (const StructMember& mem : m_.structs[tt.struct_index].members)
                c.components.push_back(self(self, mem.resolved_type));
        }
        if (n > 4096)
            fail("zero value of " + name(ty) + " is too large to build at shader-creation time",
                 span);
        for (int i = 0; i < n; ++i)
            c.components.push_back(self(self, element));
        return c;
    };
    if (!is_constructible(target)) fail("type " + name(target) + " cannot be constructed", span);
    if (ids.empty()) {
        if (is_constructible(target) && size_of(target) <= 4096)
            expr(id).constant = add_constant(zero(zero, target));
        return target;
    }
    switch (t.kind) {
        case TypeKind::Scalar: {
            if (ids.size() != 1) fail("a scalar conversion takes one argument", span);
            const Type& a = type(args[0]);
            if (a.kind != TypeKind::Scalar)
                fail("cannot convert " + name(args[0]) + " to " + name(target), span);
            if (const Constant* c = constant(ids[0])) {
                Constant k;
                k.type = target;
                bool from_float = is_float_kind(a.scalar);
                double f = from_float                     ? c->float_value
                           : a.scalar == ScalarKind::Bool ? (c->bool_value ? 1 : 0)
                                                          : double(c->int_value);
                int64_t i = from_float                     ? static_cast<int64_t>(std::trunc(
                                                                 std::clamp(c->float_value, -9.2e18, 9.2e18)))
                            : a.scalar == ScalarKind::Bool ? (c->bool_value ? 1 : 0)
                                                           : c->int_value;
                switch (t.scalar) {
                    case ScalarKind::Bool:
                        k.bool_value = from_float ? f != 0 : i != 0;
                        break;
                    case ScalarKind::I32:
                        k.int_value = from_float ? std::clamp<int64_t>(i, INT32_MIN, INT32_MAX)
                                                 : static_cast<int32_t>(i);
                        break;
                    case ScalarKind::U32:
                        k.int_value = from_float ? std::clamp<int64_t>(i, 0, UINT32_MAX)
                                                 : static_cast<uint32_t>(i);
                        break;
                    default:
                        k.float_value = t.scalar == ScalarKind::F32 ? static_cast<float>(f) : f;
                        break;
                }
                expr(id).constant = add_constant(std::move(k));
            }
            concretize(ids[0]);
            return target;
        }
        case TypeKind::Vector: {
            int total = 0;
            for (size_t i = 0; i < ids.size(); ++i) {
                const Type& a = type(args[i]);
                if (a.kind == TypeKind::Scalar) {
                    total += 1;
                } else if (a.kind == TypeKind::Vector) {
                    total += a.rows;
                } else {
                    fail("cannot build " + name(target) + " from " + name(args[i]),
                         expr(ids[i]).span);
                }
                // A single vector argument of another element type is a conversion.
                bool conversion = ids.size() == 1 && a.kind == TypeKind::Vector;
                if (!conversion) {
                    TypeId want =
                        a.kind == TypeKind::Vector ? vector(t.scalar, a.rows) : scalar(t.scalar);
                    if (!converts_to(args[i], want)) {
                        fail("argument " + std::to_string(i + 1) + " of " + name(target) +
                                 " has type " + name(args[i]) + ", expected " + name(want),
                             expr(ids[i]).span);
                    }
                    convert(ids[i], want);
                } else {
                    concretize(ids[i]);
                }
            }
            if (!(total == t.rows || (ids.size() == 1 && total == 1))) {
                fail(name(target) + " needs " + std::to_string(t.rows) + " components, got " +
                         std::to_string(total),
                     span);
            }
            if (all_constant() && !(ids.size() == 1 && type(args[0]).kind == TypeKind::Vector &&
                                    type(args[0]).scalar != t.scalar)) {
                Constant k;
                k.type = target;
                k.components.reserve(t.rows);
                for (ExprId a : ids) {
                    const Constant* c = constant(a);
                    if (c->components.empty())
                        k.components.push_back(*c);
                    else
                        k.components.insert(k.components.end(), c->components.begin(),
                                            c->components.end());
                }
                while (static_cast<int>(k.components.size()) < t.rows)
                    k.components.push_back(k.components[0]);
                expr(id).constant = add_constant(std::move(k));
            }
            return target;
        }
        case TypeKind::Matrix: {
            TypeId column = vector(t.scalar, t.rows);
            TypeId element = scalar(t.scalar);
            auto round = [&](double v) {
                return t.scalar == ScalarKind::F32 ? static_cast<double>(static_cast<float>(v)) : v;
            };
            if (ids.size() == 1 && type(args[0]).kind == TypeKind::Matrix) {
                const Type& a = type(args[0]);
                if (a.rows != t.rows || a.columns != t.columns)
                    fail("cannot convert " + name(args[0]) + " to " + name(target), span);
                concretize(ids[0]);
                if (const Constant* c = constant(ids[0])) {
                    Constant k = *c;
                    k.type = target;
                    for (Constant& col : k.components) {
                        col.type = column;
                        for (Constant& x : col.components) {
                            x.type = element;
                            x.float_value = round(x.float_value);
                        }
                    }
                    expr(id).constant = add_constant(std::move(k));
                }
                return target;
            }
            bool by_columns = ids.size() == t.columns;
            if (!by_columns && ids.size() != static_cast<size_t>(t.columns * t.rows)) {
                fail(name(target) + " needs " + std::to_string(t.columns) + " column vectors or " +
                         std::to_string(t.columns * t.rows) + " scalars",
                     span);
            }
            TypeId want = by_columns ? column : scalar(t.scalar);
            for (size_t i = 0; i < ids.size(); ++i)
                expect_type(ids[i], want, [&] {
                    return "argument " + std::to_string(i + 1) + " of " + name(target);
                });
            if (all_constant()) {
                Constant k;
                k.type = target;
                for (int c = 0; c < t.columns; ++c) {
                    if (by_columns) {
                        k.components.push_back(*constant(ids[c]));
                        continue;
                    }
                    Constant col{.type = column};
                    for (int r = 0; r < t.rows; ++r)
                        col.components.push_back(*constant(ids[c * t.rows + r]));
                    k.components.push_back(std::move(col));
                }
                expr(id).constant = add_constant(std::move(k));
            }
            return target;
        }
        case TypeKind::Array: {
            if (ids.size() != t.count) {
                fail(name(target) + " needs " + std::to_string(t.count) + " elements, got " +
                         std::to_string(ids.size()),
                     span);
            }
            for (size_t i = 0; i < ids.size(); ++i)
                expect_type(ids[i], t.element, [&] {
                    return "element " + std::to_string(i + 1) + " of " + name(target);
                });
            if (all_constant()) {
                Constant k;
                k.type = target;
                for (ExprId a : ids)
                    k.components.push_back(*constant(a));
                expr(id).constant = add_constant(std::move(k));
            }
            return target;
        }
        case TypeKind::Struct: {
            const Struct& s = m_.structs[t.struct_index];
            if (ids.size() != s.members.size()) {
                fail("struct '" + s.name + "' has " + std::to_string(s.members.size()) +
                         " members, got " + std::to_string(ids.size()) + " arguments",
                     span);
            }
            for (size_t i = 0; i < ids.size(); ++i) {
                expect_type(ids[i], m_.structs[t.struct_index].members[i].resolved_type,
                            "member '" + m_.structs[t.struct_index].members[i].name + "' of '" +
                                m_.structs[t.struct_index].name + "'");
            }
            if (all_constant()) {
                Constant k;
                k.type = target;
                for (ExprId a : ids)
                    k.components.push_back(*constant(a));
                expr(id).constant = add_constant(std::move(k));
            }
            return target;
        }
        default:
            break;
    }
    fail("type " + name(target) + " cannot be constructed", span);
}

}  // namespace wgsl::detail
