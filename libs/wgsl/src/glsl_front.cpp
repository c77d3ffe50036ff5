// GLSL 450 in: glslang parses and type-checks; the module is built from its tree.
//
// GLSL and WGSL differ in ways that shape this code: GLSL declares locals anywhere and
// lets blocks shadow names, so every local becomes a uniquely named `var` at the top of
// its function; GLSL expressions may assign or call functions with `out` parameters, so
// such parts are hoisted into statements before (and after) the statement that holds them;
// GLSL stage inputs and outputs are globals, so they become private variables that the
// generated entry point fills from its parameters and returns.
#include <glslang/Include/intermediate.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "glslang_process.hpp"
#include "names.hpp"
#include "wgsl/wgsl.hpp"

namespace wgsl {
namespace {

using namespace glslang;

constexpr uint32_t kLooseUniformBinding = 99;
constexpr uint32_t kFirstUnboundSampler = 64;

struct Unsupported {
    std::string message;
    int line;
};

enum class SymbolKind : uint8_t {
    Private,
    Uniform,
    Local,
    Parameter,
    OutParameter,
    CombinedSampler,
    Const
};

struct Symbol {
    std::string name;
    SymbolKind kind = SymbolKind::Private;
    std::string sampler_name;  // combined samplers
    const TType* type = nullptr;
};

struct IoVariable {
    std::string global;  // the private variable
    std::string type_text;
    const TType* type = nullptr;
    int location = -1;
    Builtin builtin = Builtin::None;
    bool flat = false;
    bool linear = false;
};

class GlslBuilder {
  public:
    GlslBuilder(Stage stage) : stage_(stage) {}

    Module run(TIntermNode* root) {
        TIntermAggregate* sequence = root->getAsAggregate();
        if (!sequence) fail("the GLSL tree is empty", 0);
        // Declarations first (linker objects), so that functions can refer to every global.
        for (TIntermNode* node : sequence->getSequence()) {
            TIntermAggregate* a = node->getAsAggregate();
            if (a && a->getOp() == EOpLinkerObjects) {
                for (TIntermNode* object : a->getSequence()) {
                    if (TIntermSymbol* s = object->getAsSymbolNode()) global_symbol(s);
                }
            }
        }
        for (TIntermNode* node : sequence->getSequence()) {
            TIntermAggregate* a = node->getAsAggregate();
            if (a && a->getOp() == EOpFunction) function_names(a);
        }
        for (TIntermNode* node : sequence->getSequence()) {
            TIntermAggregate* a = node->getAsAggregate();
            if (a && a->getOp() == EOpLinkerObjects) continue;
            if (a && a->getOp() == EOpFunction) {
                function(a);
            } else {
                // Global initialisers run at the start of the entry point, as in GLSL.
                current_locals_ = &initializer_locals_;
                statement(node, initializers_);
                current_locals_ = nullptr;
            }
        }
        entry_point();
        return std::move(m_);
    }

    [[noreturn]] static void fail(const std::string& message, int line) {
        throw Unsupported{message, line};
    }

  private:
    // ---- module building ----------------------------------------------------------------
    ExprId add(Expression e) {
        m_.expressions.push_back(std::move(e));
        return static_cast<ExprId>(m_.expressions.size() - 1);
    }
    StmtId add(Statement s) {
        m_.statements.push_back(std::move(s));
        return static_cast<StmtId>(m_.statements.size() - 1);
    }
    ExprId ident(const std::string& name, std::vector<ExprId> templates = {}) {
        Expression e;
        e.kind = ExprKind::Identifier;
        e.name = name;
        e.template_args = std::move(templates);
        return add(std::move(e));
    }
    ExprId call(const std::string& name, std::vector<ExprId> args,
                std::vector<ExprId> templates = {}) {
        Expression e;
        e.kind = ExprKind::Call;
        e.left = ident(name, std::move(templates));
        e.arguments = std::move(args);
        return add(std::move(e));
    }
    ExprId call(ExprId callee, std::vector<ExprId> args) {
        Expression e;
        e.kind = ExprKind::Call;
        e.left = callee;
        e.arguments = std::move(args);
        return add(std::move(e));
    }
    ExprId binary(BinaryOp op, ExprId a, ExprId b) {
        Expression e;
        e.kind = ExprKind::Binary;
        e.binary = op;
        e.left = a;
        e.right = b;
        return add(std::move(e));
    }
    ExprId unary(UnaryOp op, ExprId a) {
        Expression e;
        e.kind = ExprKind::Unary;
        e.unary = op;
        e.left = a;
        return add(std::move(e));
    }
    ExprId member(ExprId base, const std::string& name) {
        Expression e;
        e.kind = ExprKind::Member;
        e.left = base;
        e.name = name;
        return add(std::move(e));
    }
    ExprId index(ExprId base, ExprId i) {
        Expression e;
        e.kind = ExprKind::Index;
        e.left = base;
        e.right = i;
        return add(std::move(e));
    }
    ExprId int_literal(int64_t v, LiteralSuffix suffix) {
        if (v < 0) return unary(UnaryOp::Negate, int_literal(-v, suffix));
        Expression e;
        e.kind = ExprKind::IntLiteral;
        e.int_value = v;
        e.suffix = suffix;
        e.name = std::to_string(v) + (suffix == LiteralSuffix::U   ? "u"
                                      : suffix == LiteralSuffix::I ? "i"
                                                                   : "");
        return add(std::move(e));
    }
    ExprId float_literal(double v) {
        if (std::signbit(v)) return unary(UnaryOp::Negate, float_literal(-v));
        if (!std::isfinite(v)) v = 3.4028234663852886e38;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.9g", v);
        std::string text = buffer;
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        Expression e;
        e.kind = ExprKind::FloatLiteral;
        e.float_value = static_cast<float>(v);
        e.suffix = LiteralSuffix::F;
        e.name = text + "f";
        return add(std::move(e));
    }
    ExprId bool_literal(bool v) {
        Expression e;
        e.kind = ExprKind::BoolLiteral;
        e.bool_value = v;
        e.name = v ? "true" : "false";
        return add(std::move(e));
    }
    StmtId block(std::vector<StmtId> body) {
        Statement s;
        s.kind = StmtKind::Block;
        s.body = std::move(body);
        return add(std::move(s));
    }
    StmtId assign(ExprId target, ExprId value, AssignOp op = AssignOp::Plain) {
        Statement s;
        s.kind = StmtKind::Assign;
        s.expr = target;
        s.value = value;
        s.op = op;
        return add(std::move(s));
    }
    StmtId simple(StmtKind kind, ExprId e = kNone) {
        Statement s;
        s.kind = kind;
        s.expr = e;
        return add(std::move(s));
    }
    Attribute attribute(const std::string& name, std::vector<ExprId> args = {}) {
        Attribute a;
        a.name = name;
        a.arguments = std::move(args);
        return a;
    }

    // ---- names --------------------------------------------------------------------------
    std::string unique(const std::string& raw) {
        std::string n;
        for (char c : raw)
            n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) n = "v" + n;
        if (n.rfind("gl_", 0) == 0 || n.rfind("__", 0) == 0) n = "v" + n;
        if (detail::is_keyword(n)) n += "_";
        std::string candidate = n;
        for (int i = 1; !used_names_.insert(candidate).second; ++i)
            candidate = n + "_" + std::to_string(i);
        return candidate;
    }

    static std::string base_name(const TString& mangled) {
        std::string n(mangled.c_str());
        size_t paren = n.find('(');
        return paren == std::string::npos ? n : n.substr(0, paren);
    }

    // ---- types --------------------------------------------------------------------------
    ExprId scalar_type(TBasicType t, int line) {
        switch (t) {
            case EbtFloat:
                return ident("f32");
            case EbtInt:
                return ident("i32");
            case EbtUint:
                return ident("u32");
            case EbtBool:
                return ident("bool");
            default:
                fail("GLSL type '" + std::string(TType::getBasicString(t)) +
                         "' has no WGSL equivalent",
                     line);
        }
    }

    ExprId type_expr(const TType& t, int line) {
        if (t.isArray()) {
            TType element(t, 0);
            if (t.isUnsizedArray()) return ident("array", {type_expr(element, line)});
            return ident("array", {type_expr(element, line),
                                   int_literal(t.getOuterArraySize(), LiteralSuffix::None)});
        }
        if (t.isStruct()) return ident(struct_name(t, line));
        if (t.getBasicType() == EbtSampler)
            fail("samplers cannot be stored or passed in the WGSL translation", line);
        if (t.isMatrix()) {
            return ident(
                "mat" + std::to_string(t.getMatrixCols()) + "x" + std::to_string(t.getMatrixRows()),
                {scalar_type(t.getBasicType(), line)});
        }
        if (t.isVector())
            return ident("vec" + std::to_string(t.getVectorSize()),
                         {scalar_type(t.getBasicType(), line)});
        return scalar_type(t.getBasicType(), line);
    }

    std::string struct_name(const TType& t, int line) {
        std::string key(t.getTypeName().c_str());
        auto found = struct_names_.find(key);
        if (found != struct_names_.end()) return found->second;
        std::string n = unique(key);
        struct_names_[key] = n;
        Struct s;
        s.name = n;
        for (const TTypeLoc& field : *t.getStruct()) {
            StructMember mem;
            mem.name = unique_member(field.type->getFieldName().c_str());
            mem.type = type_expr(*field.type, line);
            s.members.push_back(std::move(mem));
        }
        m_.declarations.push_back({DeclKind::Struct, static_cast<uint32_t>(m_.structs.size())});
        m_.structs.push_back(std::move(s));
        return n;
    }

    static std::string unique_member(const std::string& raw) {
        std::string n;
        for (char c : raw)
            n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        if (n.empty() || detail::is_keyword(n) || n.rfind("__", 0) == 0) n = "m_" + n;
        return n;
    }

    std::string field_name(const TType& block, int index) {
        return unique_member((*block.getStruct())[index].type->getFieldName().c_str());
    }

    // ---- globals ------------------------------------------------------------------------
    uint32_t add_global(GlobalVariable g) {
        m_.declarations.push_back({DeclKind::Global, static_cast<uint32_t>(m_.globals.size())});
        m_.globals.push_back(std::move(g));
        return static_cast<uint32_t>(m_.globals.size() - 1);
    }

    void global_symbol(TIntermSymbol* s) {
        if (symbols_.count(s->getId())) return;
        const TType& t = s->getType();
        const TQualifier& q = t.getQualifier();
        int line = s->getLoc().line;
        std::string raw(s->getName().c_str());
        if (raw.rfind("anon@", 0) == 0) raw = t.getTypeName().c_str();
        bool block =
            t.getBasicType() == EbtBlock && (q.storage == EvqUniform || q.storage == EvqBuffer);
        if (!block && (q.builtIn != EbvNone || raw.rfind("gl_", 0) == 0)) {
            builtin_symbol(s);
            return;
        }
        Symbol sym;
        sym.type = &t;
        switch (q.storage) {
            case EvqVaryingIn:
            case EvqVaryingOut: {
                bool input = q.storage == EvqVaryingIn;
                sym.name = unique(raw);
                GlobalVariable g;
                g.kind = GlobalKind::Var;
                g.name = sym.name;
                g.template_args = {ident("private")};
                g.type = type_expr(t, line);
                add_global(std::move(g));
                IoVariable io;
                io.global = sym.name;
                io.type = &t;
                io.location = q.hasLocation()
                                  ? static_cast<int>(q.layoutLocation)
                                  : static_cast<int>(input ? inputs_.size() : outputs_.size());
                io.flat = q.flat;
                io.linear = q.nopersp;
                (input ? inputs_ : outputs_).push_back(io);
                break;
            }
            case EvqUniform:
            case EvqBuffer: {
                if (t.getBasicType() == EbtSampler) {
                    combined_sampler(s, sym, raw);
                    break;
                }
                if (t.getBasicType() != EbtBlock)
                    fail("uniform '" + raw + "' must be inside a uniform block", line);
                std::string type_name = struct_name(t, line);
                bool anonymous = std::string(s->getName().c_str()).rfind("anon@", 0) == 0;
                sym.name = unique(anonymous ? lower(type_name) : raw);
                sym.kind = SymbolKind::Uniform;
                GlobalVariable g;
                g.kind = GlobalKind::Var;
                g.name = sym.name;
                g.type = ident(type_name);
                g.template_args = {ident(q.storage == EvqUniform ? "uniform" : "storage")};
                if (q.storage == EvqBuffer)
                    g.template_args.push_back(ident(q.isReadOnly() ? "read" : "read_write"));
                g.attributes = {
                    attribute("group",
                              {int_literal(q.hasSet() ? q.layoutSet : 0, LiteralSuffix::None)}),
                    attribute("binding", {int_literal(q.hasBinding() ? q.layoutBinding : 0,
                                                      LiteralSuffix::None)})};
                add_global(std::move(g));
                break;
            }
            case EvqGlobal:
            case EvqConst:
            case EvqTemporary: {
                sym.name = unique(raw);
                GlobalVariable g;
                g.kind = GlobalKind::Var;
                g.name = sym.name;
                g.template_args = {ident("private")};
                g.type = type_expr(t, line);
                if (q.storage == EvqConst && s->getConstArray().size() > 0) {
                    g.initializer = constant(t, s->getConstArray(), line);
                }
                add_global(std::move(g));
                break;
            }
            default:
                fail("GLSL global '" + raw +
                         "' has a storage class the translation does not support",
                     line);
        }
        symbols_[s->getId()] = std::move(sym);
    }

    static std::string lower(std::string n) {
        for (char& c : n)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return n;
    }

    // The WGSL texture type and sampler type a combined GLSL sampler splits into.
    std::pair<ExprId, ExprId> split_sampler_types(const TType& t, const std::string& raw,
                                                  int line) {
        const TSampler& sampler = t.getSampler();
        if (!sampler.isCombined() || sampler.isImage())
            fail("only combined samplers (sampler2D and the like) are supported: '" + raw + "'",
                 line);
        std::string dim;
        switch (sampler.dim) {
            case Esd1D:
                dim = "1d";
                break;
            case Esd2D:
                dim = sampler.arrayed ? "2d_array" : "2d";
                break;
            case Esd3D:
                dim = "3d";
                break;
            case EsdCube:
                dim = sampler.arrayed ? "cube_array" : "cube";
                break;
            default:
                fail("sampler '" + raw + "' has a dimension WGSL does not support", line);
        }
        ExprId texture_type;
        if (sampler.shadow) {
            texture_type = ident("texture_depth_" + dim);
        } else if (sampler.ms) {
            texture_type = ident("texture_multisampled_2d", {scalar_type(sampler.type, line)});
        } else {
            texture_type = ident("texture_" + dim, {scalar_type(sampler.type, line)});
        }
        return {texture_type, ident(sampler.shadow ? "sampler_comparison" : "sampler")};
    }

    void combined_sampler(TIntermSymbol* s, Symbol& sym, const std::string& raw) {
        const TType& t = s->getType();
        int line = s->getLoc().line;
        const TQualifier& q = t.getQualifier();
        auto [texture_type, sampler_type] = split_sampler_types(t, raw, line);
        sym.kind = SymbolKind::CombinedSampler;
        sym.name = unique(raw);
        sym.sampler_name = unique(raw + "_sampler");
        uint32_t group = q.hasSet() ? q.layoutSet : 0;
        uint32_t binding =
            q.hasBinding() ? q.layoutBinding : kFirstUnboundSampler + unbound_samplers_++;
        GlobalVariable texture;
        texture.name = sym.name;
        texture.type = texture_type;
        texture.attributes = {attribute("group", {int_literal(group, LiteralSuffix::None)}),
                              attribute("binding", {int_literal(binding, LiteralSuffix::None)})};
        add_global(std::move(texture));
        GlobalVariable samp;
        samp.name = sym.sampler_name;
        samp.type = sampler_type;
        samp.attributes = {attribute("group", {int_literal(group, LiteralSuffix::None)}),
                           attribute("binding", {int_literal(binding + 100, LiteralSuffix::None)})};
        add_global(std::move(samp));
    }

    // gl_FragCoord, gl_Position and friends: private variables tied to built-in values.
    void builtin_symbol(TIntermSymbol* s) {
        const TType& t = s->getType();
        std::string raw(s->getName().c_str());
        int line = s->getLoc().line;
        if (t.getBasicType() == EbtBlock) {
            // gl_PerVertex: only gl_Position is carried over.
            Symbol sym;
            sym.kind = SymbolKind::Uniform;
            sym.name = "";
            symbols_[s->getId()] = sym;
            per_vertex_block_ = s->getId();
            return;
        }
        Builtin b = Builtin::None;
        bool input = true;
        std::string type = "vec4<f32>";
        switch (t.getQualifier().builtIn) {
            case EbvFragCoord:
                b = Builtin::Position;
                break;
            case EbvFace:
                b = Builtin::FrontFacing;
                type = "bool";
                break;
            case EbvFragDepth:
                b = Builtin::FragDepth;
                input = false;
                type = "f32";
                break;
            case EbvVertexIndex:
                b = Builtin::VertexIndex;
                type = "i32";
                break;
            case EbvInstanceIndex:
                b = Builtin::InstanceIndex;
                type = "i32";
                break;
            case EbvPosition:
                b = Builtin::Position;
                input = false;
                break;
            default:
                fail("built-in variable '" + raw + "' is not supported by the WGSL translation",
                     line);
        }
        Symbol sym;
        sym.name = unique(raw.substr(3));
        sym.type = &t;
        GlobalVariable g;
        g.name = sym.name;
        g.template_args = {ident("private")};
        g.type = type_expr(t, line);
        add_global(std::move(g));
        IoVariable io;
        io.global = sym.name;
        io.type = &t;
        io.builtin = b;
        (input ? inputs_ : outputs_).push_back(io);
        symbols_[s->getId()] = std::move(sym);
    }

    // ---- constants ----------------------------------------------------------------------
    ExprId scalar_constant(const TConstUnion& c, TBasicType t) {
        switch (t) {
            case EbtFloat:
                return float_literal(c.getType() == EbtDouble || c.getType() == EbtFloat
                                         ? c.getDConst()
                                         : c.getIConst());
            case EbtDouble:
                return float_literal(c.getDConst());
            case EbtInt:
                return int_literal(c.getIConst(), LiteralSuffix::I);
            case EbtUint:
                return int_literal(c.getUConst(), LiteralSuffix::U);
            case EbtBool:
                return bool_literal(c.getBConst());
            default:
                fail("a constant of an unsupported type", 0);
        }
    }

    ExprId constant(const TType& t, const TConstUnionArray& values, int line) {
        int offset = 0;
        return constant_at(t, values, offset, line);
    }

    ExprId constant_at(const TType& t, const TConstUnionArray& values, int& offset, int line) {
        if (t.isArray()) {
            TType element(t, 0);
            std::vector<ExprId> parts;
            for (int i = 0; i < t.getOuterArraySize(); ++i)
                parts.push_back(constant_at(element, values, offset, line));
            return call(type_expr(t, line), parts);
        }
        if (t.isStruct()) {
            std::vector<ExprId> parts;
            for (const TTypeLoc& field : *t.getStruct())
                parts.push_back(constant_at(*field.type, values, offset, line));
            return call(type_expr(t, line), parts);
        }
        int count = t.isMatrix() ? t.getMatrixCols() * t.getMatrixRows() : t.getVectorSize();
        if (offset + count > values.size()) fail("a constant is shorter than its type", line);
        if (!t.isVector() && !t.isMatrix())
            return scalar_constant(values[offset++], t.getBasicType());
        std::vector<ExprId> parts;
        for (int i = 0; i < count; ++i)
            parts.push_back(scalar_constant(values[offset++], t.getBasicType()));
        return call(type_expr(t, line), parts);
    }

    // ---- functions ----------------------------------------------------------------------
    void function_names(TIntermAggregate* f) {
        std::string base = base_name(f->getName());
        function_names_[f->getName().c_str()] = base == "main" ? unique("glsl_main") : unique(base);
    }

    void function(TIntermAggregate* f) {
        Function fn;
        fn.name = function_names_[f->getName().c_str()];
        if (base_name(f->getName()) == "main") glsl_main_ = fn.name;
        int line = f->getLoc().line;
        const TIntermSequence& parts = f->getSequence();
        std::vector<StmtId> prologue;
        std::vector<Local> locals;
        current_locals_ = &locals;
        if (!parts.empty() && parts[0]->getAsAggregate()) {
            for (TIntermNode* p : parts[0]->getAsAggregate()->getSequence()) {
                TIntermSymbol* s = p->getAsSymbolNode();
                if (!s) continue;
                const TType& t = s->getType();
                TStorageQualifier storage = t.getQualifier().storage;
                Symbol sym;
                sym.type = &t;
                std::string raw(s->getName().c_str());
                Parameter param;
                if (t.getBasicType() == EbtSampler && storage != EvqOut && storage != EvqInOut) {
                    // A combined sampler parameter becomes a texture and a sampler parameter.
                    auto [texture_type, sampler_type] = split_sampler_types(t, raw, line);
                    sym.kind = SymbolKind::CombinedSampler;
                    sym.name = unique_local(raw);
                    sym.sampler_name = unique_local(raw + "_sampler");
                    param.name = sym.name;
                    param.type = texture_type;
                    Parameter sampler_param;
                    sampler_param.name = sym.sampler_name;
                    sampler_param.type = sampler_type;
                    out_parameters_[fn.name].push_back(false);
                    fn.parameters.push_back(std::move(param));
                    fn.parameters.push_back(std::move(sampler_param));
                    symbols_[s->getId()] = std::move(sym);
                    continue;
                }
                if (storage == EvqOut || storage == EvqInOut) {
                    sym.kind = SymbolKind::OutParameter;
                    sym.name = unique_local(raw);
                    param.name = sym.name;
                    param.type = ident("ptr", {ident("function"), type_expr(t, line)});
                } else {
                    // WGSL parameters are immutable; GLSL `in` parameters are not.
                    sym.kind = SymbolKind::Local;
                    sym.name = unique_local(raw);
                    param.name = unique_local(raw + "_in");
                    param.type = type_expr(t, line);
                    locals.push_back({sym.name, StmtKind::Var, kNone, kNone});
                    local_types_[sym.name] = &t;
                    prologue.push_back(assign(ident(sym.name), ident(param.name)));
                }
                out_parameters_[fn.name].push_back(sym.kind == SymbolKind::OutParameter);
                fn.parameters.push_back(std::move(param));
                symbols_[s->getId()] = std::move(sym);
            }
        } else {
            out_parameters_[fn.name];
        }
        if (f->getType().getBasicType() != EbtVoid) fn.return_type = type_expr(f->getType(), line);
        std::vector<StmtId> body;
        if (parts.size() > 1) statement(parts[1], body);
        // Locals are declared at the top, zero-initialised like every WGSL var.
        std::vector<StmtId> declarations;
        for (const Local& local : locals) {
            Statement s;
            s.kind = StmtKind::Var;
            s.name = local.name;
            s.type = type_expr(*local_types_[local.name], line);
            declarations.push_back(add(std::move(s)));
        }
        declarations.insert(declarations.end(), prologue.begin(), prologue.end());
        declarations.insert(declarations.end(), body.begin(), body.end());
        fn.body = block(std::move(declarations));
        current_locals_ = nullptr;
        m_.declarations.push_back({DeclKind::Function, static_cast<uint32_t>(m_.functions.size())});
        m_.functions.push_back(std::move(fn));
    }

    std::string unique_local(const std::string& raw) { return unique(raw); }

    std::string local_symbol(TIntermSymbol* s) {
        auto found = symbols_.find(s->getId());
        if (found != symbols_.end()) return found->second.name;
        const TType& t = s->getType();
        TStorageQualifier storage = t.getQualifier().storage;
        if (storage != EvqTemporary && storage != EvqConst && storage != EvqConstReadOnly) {
            global_symbol(s);
            return symbols_[s->getId()].name;
        }
        if (!current_locals_) fail("a local variable outside a function", s->getLoc().line);
        Symbol sym;
        sym.kind = SymbolKind::Local;
        sym.type = &t;
        sym.name = unique_local(s->getName().c_str());
        current_locals_->push_back({sym.name, StmtKind::Var, kNone, kNone});
        local_types_[sym.name] = &t;
        if (storage == EvqConst && s->getConstArray().size() > 0) {
            pending_const_init_.push_back(
                {sym.name, constant(t, s->getConstArray(), s->getLoc().line)});
        }
        symbols_[s->getId()] = sym;
        return sym.name;
    }

    // ---- statements ---------------------------------------------------------------------
    void flush(std::vector<StmtId>& out, StmtId s) {
        for (auto& [name, value] : pending_const_init_)
            out.push_back(assign(ident(name), value));
        pending_const_init_.clear();
        out.insert(out.end(), pre_.begin(), pre_.end());
        pre_.clear();
        if (s != kNone) out.push_back(s);
        out.insert(out.end(), post_.begin(), post_.end());
        post_.clear();
    }

    bool is_assignment(TOperator op) const { return op >= EOpAssign && op <= EOpRightShiftAssign; }

    void statement(TIntermNode* node, std::vector<StmtId>& out) {
        if (!node) return;
        if (++depth_ > 400) fail("the GLSL is nested too deeply", node->getLoc().line);
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        int line = node->getLoc().line;
        if (TIntermAggregate* a = node->getAsAggregate()) {
            if (a->getOp() == EOpSequence || a->getOp() == EOpScope || a->getOp() == EOpNull) {
                for (TIntermNode* child : a->getSequence())
                    statement(child, out);
                return;
            }
        }
        if (TIntermBinary* b = node->getAsBinaryNode(); b && is_assignment(b->getOp())) {
            assignment(b, out);
            return;
        }
        if (TIntermUnary* u = node->getAsUnaryNode()) {
            TOperator op = u->getOp();
            if (op == EOpPostIncrement || op == EOpPreIncrement || op == EOpPostDecrement ||
                op == EOpPreDecrement) {
                ExprId target = lvalue(u->getOperand());
                bool inc = op == EOpPostIncrement || op == EOpPreIncrement;
                StmtId s = u->getType().getBasicType() == EbtFloat
                               ? assign(target, float_literal(1.0),
                                        inc ? AssignOp::Add : AssignOp::Subtract)
                               : simple(inc ? StmtKind::Increment : StmtKind::Decrement, target);
                flush(out, s);
                return;
            }
        }
        if (TIntermSelection* sel = node->getAsSelectionNode();
            sel && sel->getBasicType() == EbtVoid) {
            Statement s;
            s.kind = StmtKind::If;
            s.expr = expression(sel->getCondition());
            std::vector<StmtId> then_body, else_body;
            std::vector<StmtId> pre = std::move(pre_);
            pre_.clear();
            statement(sel->getTrueBlock(), then_body);
            s.then_block = block(then_body);
            if (sel->getFalseBlock()) {
                statement(sel->getFalseBlock(), else_body);
                s.else_block = block(else_body);
            }
            pre_ = std::move(pre);
            flush(out, add(std::move(s)));
            return;
        }
        if (TIntermLoop* loop = node->getAsLoopNode()) {
            Statement s;
            s.kind = StmtKind::Loop;
            std::vector<StmtId> condition_pre;
            ExprId test = kNone;
            if (loop->getTest()) {
                test = expression(loop->getTest());
                condition_pre = std::move(pre_);
                pre_.clear();
            }
            auto break_unless = [&](ExprId condition) {
                Statement brk;
                brk.kind = StmtKind::If;
                brk.expr = unary(UnaryOp::Not, condition);
                brk.then_block = block({simple(StmtKind::Break)});
                return add(std::move(brk));
            };
            std::vector<StmtId> body;
            if (test != kNone && loop->testFirst()) {
                body.insert(body.end(), condition_pre.begin(), condition_pre.end());
                body.push_back(break_unless(test));
            }
            statement(loop->getBody(), body);
            s.body = body;
            std::vector<StmtId> continuing;
            if (loop->getTerminal()) statement(loop->getTerminal(), continuing);
            if (test != kNone && !loop->testFirst()) {
                continuing.insert(continuing.end(), condition_pre.begin(), condition_pre.end());
                Statement brk;
                brk.kind = StmtKind::BreakIf;
                brk.expr = unary(UnaryOp::Not, test);
                continuing.push_back(add(std::move(brk)));
            }
            if (!continuing.empty()) s.continuing = block(continuing);
            flush(out, add(std::move(s)));
            return;
        }
        if (TIntermBranch* br = node->getAsBranchNode()) {
            switch (br->getFlowOp()) {
                case EOpKill:
                case EOpTerminateInvocation:
                case EOpDemote:
                    flush(out, simple(StmtKind::Discard));
                    return;
                case EOpBreak:
                    flush(out, simple(StmtKind::Break));
                    return;
                case EOpContinue:
                    flush(out, simple(StmtKind::Continue));
                    return;
                case EOpReturn: {
                    ExprId value = br->getExpression() ? expression(br->getExpression()) : kNone;
                    flush(out, simple(StmtKind::Return, value));
                    return;
                }
                default:
                    fail("unsupported GLSL jump", line);
            }
        }
        if (TIntermSwitch* sw = node->getAsSwitchNode()) {
            switch_statement(sw, out);
            return;
        }
        // An expression statement.
        TIntermTyped* typed = node->getAsTyped();
        if (!typed) fail("unsupported GLSL statement", line);
        if (TIntermSymbol* sym = typed->getAsSymbolNode()) {
            local_symbol(sym);  // a declaration without initialiser
            flush(out, kNone);
            return;
        }
        if (typed->getAsConstantUnion()) return;
        ExprId e = expression(typed);
        const Expression& ex = m_.expressions[e];
        if (ex.kind == ExprKind::Call && typed->getBasicType() == EbtVoid) {
            flush(out, simple(StmtKind::Call, e));
        } else if (ex.kind == ExprKind::Call && typed->getAsAggregate() &&
                   typed->getAsAggregate()->getOp() == EOpFunctionCall) {
            flush(out, simple(StmtKind::Call, e));
        } else {
            flush(out, assign(kNone, e));
        }
    }

    // WGSL has no fall-through: a case that runs on into the next one gets the following
    // cases' statements appended, up to the first case that leaves the switch.
    void switch_statement(TIntermSwitch* sw, std::vector<StmtId>& out) {
        Statement s;
        s.kind = StmtKind::Switch;
        s.expr = expression(sw->getCondition()->getAsTyped());
        std::vector<StmtId> pre = std::move(pre_);
        pre_.clear();
        struct Group {
            std::vector<TIntermBranch*> labels;
            std::vector<TIntermNode*> nodes;
            bool leaves = false;  // ends in break, return, discard or continue
        };
        std::vector<Group> groups;
        bool open = false;  // statements after a break are unreachable until the next label
        for (TIntermNode* child : sw->getBody()->getSequence()) {
            TIntermBranch* br = child->getAsBranchNode();
            TOperator op = br ? br->getFlowOp() : EOpNull;
            if (op == EOpCase || op == EOpDefault) {
                if (groups.empty() || !groups.back().nodes.empty() || groups.back().leaves)
                    groups.emplace_back();
                groups.back().labels.push_back(br);
                open = true;
                continue;
            }
            if (!open || groups.empty()) continue;
            if (op == EOpBreak) {
                groups.back().leaves = true;
                open = false;
                continue;
            }
            groups.back().nodes.push_back(child);
            if (op == EOpReturn || op == EOpKill || op == EOpContinue) {
                groups.back().leaves = true;
                open = false;
            }
        }
        bool has_default = false;
        for (size_t g = 0; g < groups.size(); ++g) {
            SwitchClause clause;
            for (TIntermBranch* label : groups[g].labels) {
                if (label->getFlowOp() == EOpDefault) {
                    clause.selectors.push_back(kNone);
                    has_default = true;
                } else {
                    clause.selectors.push_back(expression(label->getExpression()));
                }
            }
            std::vector<StmtId> body;
            for (size_t next = g; next < groups.size(); ++next) {
                for (TIntermNode* node : groups[next].nodes)
                    statement(node, body);
                if (groups[next].leaves) break;
            }
            clause.body = block(body);
            s.clauses.push_back(clause);
        }
        if (!has_default) {
            SwitchClause d;
            d.selectors.push_back(kNone);
            d.body = block({});
            s.clauses.push_back(d);
        }
        pre_ = std::move(pre);
        flush(out, add(std::move(s)));
    }

    void assignment(TIntermBinary* b, std::vector<StmtId>& out) {
        TOperator op = b->getOp();
        // A swizzle of several components cannot be assigned in WGSL: assign each component.
        if (TIntermBinary* left = b->getLeft()->getAsBinaryNode();
            left && left->getOp() == EOpVectorSwizzle) {
            std::string lanes = swizzle(left);
            if (lanes.size() > 1) {
                ExprId base = lvalue(left->getLeft());
                ExprId value = expression(b->getRight());
                std::string temp = temporary(left->getType());
                pre_.push_back(
                    assign(ident(temp),
                           op == EOpAssign ? value : binary_for(op, expression(left), value, b)));
                for (size_t i = 0; i < lanes.size(); ++i) {
                    static const char kXyzw[] = "xyzw";
                    post_.push_back(assign(member(base, std::string(1, lanes[i])),
                                           member(ident(temp), std::string(1, kXyzw[i]))));
                }
                flush(out, kNone);
                return;
            }
        }
        ExprId target = lvalue(b->getLeft());
        ExprId value = expression(b->getRight());
        static const std::map<TOperator, AssignOp> kOps = {
            {EOpAssign, AssignOp::Plain},
            {EOpAddAssign, AssignOp::Add},
            {EOpSubAssign, AssignOp::Subtract},
            {EOpMulAssign, AssignOp::Multiply},
            {EOpVectorTimesMatrixAssign, AssignOp::Multiply},
            {EOpVectorTimesScalarAssign, AssignOp::Multiply},
            {EOpMatrixTimesScalarAssign, AssignOp::Multiply},
            {EOpMatrixTimesMatrixAssign, AssignOp::Multiply},
            {EOpDivAssign, AssignOp::Divide},
            {EOpModAssign, AssignOp::Remainder},
            {EOpAndAssign, AssignOp::And},
            {EOpInclusiveOrAssign, AssignOp::Or},
            {EOpExclusiveOrAssign, AssignOp::Xor},
            {EOpLeftShiftAssign, AssignOp::ShiftLeft},
            {EOpRightShiftAssign, AssignOp::ShiftRight}};
        flush(out, assign(target, value, kOps.at(op)));
    }

    ExprId binary_for(TOperator op, ExprId a, ExprId v, TIntermBinary* b) {
        switch (op) {
            case EOpAddAssign:
                return binary(BinaryOp::Add, a, v);
            case EOpSubAssign:
                return binary(BinaryOp::Subtract, a, v);
            case EOpDivAssign:
                return binary(BinaryOp::Divide, a, v);
            case EOpMulAssign:
            case EOpVectorTimesScalarAssign:
            case EOpVectorTimesMatrixAssign:
                return binary(BinaryOp::Multiply, a, v);
            default:
                fail("unsupported compound assignment to a swizzle", b->getLoc().line);
        }
    }

    std::string temporary(const TType& t) {
        if (!current_locals_) fail("a temporary outside a function", 0);
        std::string n = unique("tmp");
        current_locals_->push_back({n, StmtKind::Var, kNone, kNone});
        local_types_[n] = &t;
        return n;
    }

    // ---- expressions --------------------------------------------------------------------
    std::string swizzle(TIntermBinary* b) {
        std::string lanes;
        for (TIntermNode* c : b->getRight()->getAsAggregate()->getSequence()) {
            lanes += "xyzw"[c->getAsConstantUnion()->getConstArray()[0].getIConst()];
        }
        return lanes;
    }

    ExprId lvalue(TIntermTyped* node) {
        if (TIntermSymbol* s = node->getAsSymbolNode()) {
            std::string n = local_symbol(s);
            const Symbol& sym = symbols_[s->getId()];
            if (sym.kind == SymbolKind::OutParameter) return unary(UnaryOp::Deref, ident(n));
            return ident(n);
        }
        return expression(node);
    }

    ExprId expression(TIntermTyped* node) {
        if (++depth_ > 400) fail("the GLSL is nested too deeply", node->getLoc().line);
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        int line = node->getLoc().line;
        if (TIntermConstantUnion* c = node->getAsConstantUnion())
            return constant(c->getType(), c->getConstArray(), line);
        if (TIntermSymbol* s = node->getAsSymbolNode()) {
            if (s->getId() == per_vertex_block_)
                fail("gl_PerVertex can only be used through gl_Position", line);
            std::string n = local_symbol(s);
            const Symbol& sym = symbols_[s->getId()];
            if (sym.kind == SymbolKind::CombinedSampler)
                fail("a combined sampler can only be used in texture functions", line);
            if (sym.kind == SymbolKind::OutParameter) return unary(UnaryOp::Deref, ident(n));
            return ident(n);
        }
        if (TIntermBinary* b = node->getAsBinaryNode()) return binary_expression(b);
        if (TIntermUnary* u = node->getAsUnaryNode()) return unary_expression(u);
        if (TIntermAggregate* a = node->getAsAggregate()) return aggregate(a);
        if (TIntermSelection* sel = node->getAsSelectionNode()) {
            ExprId cond = expression(sel->getCondition());
            ExprId t = expression(sel->getTrueBlock()->getAsTyped());
            ExprId f = expression(sel->getFalseBlock()->getAsTyped());
            return call("select", {f, t, cond});
        }
        fail("unsupported GLSL expression", line);
    }

    ExprId binary_expression(TIntermBinary* b) {
        TOperator op = b->getOp();
        int line = b->getLoc().line;
        if (is_assignment(op)) {
            // An assignment inside an expression: do it first, then use the variable.
            std::vector<StmtId> hoisted;
            assignment(b, hoisted);
            pre_.insert(pre_.end(), hoisted.begin(), hoisted.end());
            return lvalue(b->getLeft());
        }
        if (op == EOpIndexDirectStruct) {
            int field = b->getRight()->getAsConstantUnion()->getConstArray()[0].getIConst();
            const TType& left_type = b->getLeft()->getType();
            TIntermSymbol* s = b->getLeft()->getAsSymbolNode();
            if (s && s->getId() == per_vertex_block_) {
                const TType& ft = *(*left_type.getStruct())[field].type;
                if (ft.getQualifier().builtIn != EbvPosition)
                    fail("only gl_Position of gl_PerVertex is supported", line);
                if (position_name_.empty()) {
                    position_name_ = unique("position");
                    GlobalVariable g;
                    g.name = position_name_;
                    g.template_args = {ident("private")};
                    g.type = ident("vec4", {ident("f32")});
                    add_global(std::move(g));
                    IoVariable io;
                    io.global = position_name_;
                    io.builtin = Builtin::Position;
                    outputs_.push_back(io);
                }
                return ident(position_name_);
            }
            return member(expression(b->getLeft()), field_name(left_type, field));
        }
        if (op == EOpVectorSwizzle) return member(expression(b->getLeft()), swizzle(b));
        if (op == EOpIndexDirect || op == EOpIndexIndirect)
            return index(expression(b->getLeft()), expression(b->getRight()));
        if (op == EOpComma) {
            std::vector<StmtId> hoisted;
            statement(b->getLeft(), hoisted);
            pre_.insert(pre_.end(), hoisted.begin(), hoisted.end());
            return expression(b->getRight());
        }
        ExprId l = expression(b->getLeft());
        ExprId r = expression(b->getRight());
        bool aggregate_compare =
            b->getLeft()->getType().isVector() || b->getLeft()->getType().isMatrix();
        switch (op) {
            case EOpAdd:
                return binary(BinaryOp::Add, l, r);
            case EOpSub:
                return binary(BinaryOp::Subtract, l, r);
            case EOpMul:
            case EOpVectorTimesScalar:
            case EOpVectorTimesMatrix:
            case EOpMatrixTimesVector:
            case EOpMatrixTimesScalar:
            case EOpMatrixTimesMatrix:
                return binary(BinaryOp::Multiply, l, r);
            case EOpDiv:
                return binary(BinaryOp::Divide, l, r);
            case EOpMod:
                if (b->getType().getBasicType() == EbtFloat) {
                    // GLSL mod() floors; WGSL % truncates.
                    return binary(BinaryOp::Subtract, l,
                                  binary(BinaryOp::Multiply, r,
                                         call("floor", {binary(BinaryOp::Divide, l, r)})));
                }
                return binary(BinaryOp::Remainder, l, r);
            case EOpRightShift:
                return binary(BinaryOp::ShiftRight, l, shift_amount(r, b->getRight()));
            case EOpLeftShift:
                return binary(BinaryOp::ShiftLeft, l, shift_amount(r, b->getRight()));
            case EOpAnd:
                return binary(BinaryOp::And, l, r);
            case EOpInclusiveOr:
                return binary(BinaryOp::Or, l, r);
            case EOpExclusiveOr:
                return binary(BinaryOp::Xor, l, r);
            case EOpEqual:
                return aggregate_compare ? call("all", {binary(BinaryOp::Equal, l, r)})
                                         : binary(BinaryOp::Equal, l, r);
            case EOpNotEqual:
                return aggregate_compare ? call("any", {binary(BinaryOp::NotEqual, l, r)})
                                         : binary(BinaryOp::NotEqual, l, r);
            case EOpLessThan:
                return binary(BinaryOp::Less, l, r);
            case EOpGreaterThan:
                return binary(BinaryOp::Greater, l, r);
            case EOpLessThanEqual:
                return binary(BinaryOp::LessEqual, l, r);
            case EOpGreaterThanEqual:
                return binary(BinaryOp::GreaterEqual, l, r);
            case EOpLogicalAnd:
                return binary(BinaryOp::LogicalAnd, l, r);
            case EOpLogicalOr:
                return binary(BinaryOp::LogicalOr, l, r);
            case EOpLogicalXor:
                return binary(BinaryOp::NotEqual, l, r);
            default:
                fail("unsupported GLSL operator", line);
        }
    }

    // WGSL shifts by u32 only.
    ExprId shift_amount(ExprId r, TIntermTyped* node) {
        if (node->getType().getBasicType() == EbtUint) return r;
        const TType& t = node->getType();
        return call(t.isVector() ? "vec" + std::to_string(t.getVectorSize()) : "u32", {r},
                    t.isVector() ? std::vector<ExprId>{ident("u32")} : std::vector<ExprId>{});
    }

    ExprId convert(ExprId value, const TType& to, int line) {
        return call(type_expr(to, line), {value});
    }

    ExprId unary_expression(TIntermUnary* u);
    ExprId aggregate(TIntermAggregate* a);
    ExprId builtin_call(TOperator op, const std::vector<TIntermTyped*>& args, const TType& result,
                        int line);
    ExprId texture_call(TOperator op, const std::vector<TIntermTyped*>& args, const TType& result,
                        int line);
    ExprId constructor(TIntermAggregate* a);
    ExprId matrix_inverse(TIntermTyped* arg, const TType& result, int line);
    void entry_point();

    Stage stage_;
    Module m_;
    std::set<std::string> used_names_ = {"main", "f32",  "i32",  "u32",  "bool",
                                         "f16",  "vec2", "vec3", "vec4", "array"};
    std::map<long long, Symbol> symbols_;
    std::map<std::string, std::string> struct_names_;
    std::map<std::string, std::string> function_names_;
    std::map<std::string, std::vector<bool>> out_parameters_;
    std::map<std::string, const TType*> local_types_;
    std::vector<IoVariable> inputs_, outputs_;
    std::vector<StmtId> initializers_;
    std::vector<Local> initializer_locals_;
    std::vector<Local>* current_locals_ = nullptr;
    std::vector<StmtId> pre_, post_;
    std::vector<std::pair<std::string, ExprId>> pending_const_init_;
    std::string glsl_main_;
    std::string position_name_;
    long long per_vertex_block_ = -1;
    uint32_t unbound_samplers_ = 0;
    TType float_type_{EbtFloat};  // temporaries keep a pointer to their type
    int depth_ = 0;
};

ExprId GlslBuilder::unary_expression(TIntermUnary* u) {
    TOperator op = u->getOp();
    int line = u->getLoc().line;
    switch (op) {
        case EOpNegative:
            return unary(UnaryOp::Negate, expression(u->getOperand()));
        case EOpLogicalNot:
        case EOpVectorLogicalNot:
            return unary(UnaryOp::Not, expression(u->getOperand()));
        case EOpBitwiseNot:
            return unary(UnaryOp::Complement, expression(u->getOperand()));
        case EOpPreIncrement:
        case EOpPreDecrement:
        case EOpPostIncrement:
        case EOpPostDecrement: {
            ExprId target = lvalue(u->getOperand());
            bool inc = op == EOpPreIncrement || op == EOpPostIncrement;
            bool post = op == EOpPostIncrement || op == EOpPostDecrement;
            std::string old;
            if (post) {
                old = temporary(u->getType());
                pre_.push_back(assign(ident(old), target));
            }
            StmtId step = u->getType().getBasicType() == EbtFloat
                              ? assign(lvalue(u->getOperand()), float_literal(1.0),
                                       inc ? AssignOp::Add : AssignOp::Subtract)
                              : simple(inc ? StmtKind::Increment : StmtKind::Decrement,
                                       lvalue(u->getOperand()));
            pre_.push_back(step);
            return post ? ident(old) : lvalue(u->getOperand());
        }
        case EOpArrayLength: {
            ExprId base = lvalue(u->getOperand());
            return call("i32", {call("arrayLength", {unary(UnaryOp::AddressOf, base)})});
        }
        default:
            break;
    }
    if (op >= EOpConvInt8ToBool && op <= EOpConvDoubleToFloat)
        return convert(expression(u->getOperand()), u->getType(), line);
    return builtin_call(op, {u->getOperand()}, u->getType(), line);
}

ExprId GlslBuilder::aggregate(TIntermAggregate* a) {
    TOperator op = a->getOp();
    int line = a->getLoc().line;
    std::vector<TIntermTyped*> args;
    for (TIntermNode* n : a->getSequence())
        args.push_back(n->getAsTyped());
    if (op == EOpFunctionCall) {
        auto found = function_names_.find(a->getName().c_str());
        if (found == function_names_.end())
            fail("call to a function without a body: " + base_name(a->getName()), line);
        const std::string& callee = found->second;
        std::vector<bool> outs = out_parameters_[callee];
        std::vector<ExprId> values;
        for (size_t i = 0; i < args.size(); ++i) {
            if (i < outs.size() && outs[i]) {
                // `out` and `inout` arguments go through a local, copied back after the call.
                std::string temp = temporary(args[i]->getType());
                ExprId target = lvalue(args[i]);
                pre_.push_back(assign(ident(temp), target));
                post_.push_back(assign(lvalue(args[i]), ident(temp)));
                values.push_back(unary(UnaryOp::AddressOf, ident(temp)));
            } else if (args[i]->getType().getBasicType() == EbtSampler) {
                TIntermSymbol* sampler = args[i]->getAsSymbolNode();
                if (!sampler) fail("a sampler argument must name a sampler variable", line);
                local_symbol(sampler);
                const Symbol& sym = symbols_[sampler->getId()];
                if (sym.kind != SymbolKind::CombinedSampler)
                    fail("a sampler argument must name a combined sampler", line);
                values.push_back(ident(sym.name));
                values.push_back(ident(sym.sampler_name));
            } else {
                values.push_back(expression(args[i]));
            }
        }
        return call(callee, values);
    }
    if (op > EOpConstructGuardStart && op < EOpConstructGuardEnd) return constructor(a);
    if (op > EOpTextureGuardBegin && op < EOpTextureGuardEnd)
        return texture_call(op, args, a->getType(), line);
    return builtin_call(op, args, a->getType(), line);
}

ExprId GlslBuilder::constructor(TIntermAggregate* a) {
    const TType& r = a->getType();
    int line = a->getLoc().line;
    std::vector<TIntermTyped*> args;
    for (TIntermNode* n : a->getSequence())
        args.push_back(n->getAsTyped());
    ExprId type = type_expr(r, line);
    TBasicType scalar = r.getBasicType();
    auto component_count = [](const TType& t) {
        return t.isMatrix() ? t.getMatrixCols() * t.getMatrixRows() : t.getVectorSize();
    };
    auto as_scalar = [&](TIntermTyped* arg) {
        ExprId v = expression(arg);
        const TType& t = arg->getType();
        if (t.isMatrix()) v = index(v, int_literal(0, LiteralSuffix::None));
        if (t.isVector() || t.isMatrix()) v = member(v, "x");
        if (t.getBasicType() != scalar) v = call(scalar_type(scalar, line), {v});
        return v;
    };
    if (r.isStruct() || r.isArray()) {
        std::vector<ExprId> values;
        for (TIntermTyped* arg : args)
            values.push_back(expression(arg));
        return call(type, values);
    }
    if (!r.isVector() && !r.isMatrix()) return as_scalar(args[0]);
    if (r.isVector()) {
        int n = r.getVectorSize();
        if (args.size() == 1 && !args[0]->getType().isVector() && !args[0]->getType().isMatrix())
            return call(type, {as_scalar(args[0])});
        std::vector<ExprId> values;
        int total = 0;
        for (TIntermTyped* arg : args) {
            const TType& t = arg->getType();
            if (t.isMatrix()) fail("building a vector from a matrix is not supported", line);
            ExprId v = expression(arg);
            int count = t.getVectorSize();
            int needed = n - total;
            if (needed <= 0) break;
            if (count > needed) {
                v = member(v, std::string("xyzw").substr(0, needed));
                count = needed;
            }
            if (t.getBasicType() != scalar) {
                v = count == 1
                        ? call(scalar_type(scalar, line), {v})
                        : call("vec" + std::to_string(count), {v}, {scalar_type(scalar, line)});
            }
            values.push_back(v);
            total += count;
        }
        return call(type, values);
    }
    int columns = r.getMatrixCols(), rows = r.getMatrixRows();
    auto column_type = [&] { return ident("vec" + std::to_string(rows), {ident("f32")}); };
    if (args.size() == 1 && !args[0]->getType().isVector() && !args[0]->getType().isMatrix()) {
        // A scalar fills the diagonal.
        std::string diagonal = unique("tmp");
        current_locals_->push_back({diagonal, StmtKind::Var, kNone, kNone});
        local_types_[diagonal] = &args[0]->getType();
        pre_.push_back(assign(ident(diagonal), expression(args[0])));
        std::vector<ExprId> cols;
        for (int c = 0; c < columns; ++c) {
            std::vector<ExprId> parts;
            for (int i = 0; i < rows; ++i)
                parts.push_back(i == c ? call("f32", {ident(diagonal)}) : float_literal(0.0));
            cols.push_back(call(column_type(), parts));
        }
        return call(type, cols);
    }
    if (args.size() == 1 && args[0]->getType().isMatrix()) {
        const TType& src = args[0]->getType();
        std::string source = temporary(src);
        pre_.push_back(assign(ident(source), expression(args[0])));
        std::vector<ExprId> cols;
        for (int c = 0; c < columns; ++c) {
            std::vector<ExprId> parts;
            for (int i = 0; i < rows; ++i) {
                if (c < src.getMatrixCols() && i < src.getMatrixRows()) {
                    parts.push_back(index(index(ident(source), int_literal(c, LiteralSuffix::None)),
                                          int_literal(i, LiteralSuffix::None)));
                } else {
                    parts.push_back(float_literal(i == c ? 1.0 : 0.0));
                }
            }
            cols.push_back(call(column_type(), parts));
        }
        return call(type, cols);
    }
    int total = 0;
    bool all_columns = args.size() == static_cast<size_t>(columns);
    for (TIntermTyped* arg : args) {
        total += component_count(arg->getType());
        if (!arg->getType().isVector() || arg->getType().getVectorSize() != rows)
            all_columns = false;
    }
    std::vector<ExprId> values;
    if (all_columns) {
        for (TIntermTyped* arg : args)
            values.push_back(expression(arg));
    } else {
        if (total != columns * rows) fail("this matrix constructor is not supported", line);
        for (TIntermTyped* arg : args) {
            const TType& t = arg->getType();
            if (t.isMatrix()) fail("this matrix constructor is not supported", line);
            if (!t.isVector()) {
                values.push_back(as_scalar(arg));
                continue;
            }
            std::string temp = temporary(t);
            pre_.push_back(assign(ident(temp), expression(arg)));
            for (int i = 0; i < t.getVectorSize(); ++i)
                values.push_back(member(ident(temp), std::string(1, "xyzw"[i])));
        }
    }
    return call(type, values);
}

ExprId GlslBuilder::builtin_call(TOperator op, const std::vector<TIntermTyped*>& args,
                                 const TType& result, int line) {
    static const std::map<TOperator, const char*> kNames = {{EOpRadians, "radians"},
                                                            {EOpDegrees, "degrees"},
                                                            {EOpSin, "sin"},
                                                            {EOpCos, "cos"},
                                                            {EOpTan, "tan"},
                                                            {EOpAsin, "asin"},
                                                            {EOpAcos, "acos"},
                                                            {EOpSinh, "sinh"},
                                                            {EOpCosh, "cosh"},
                                                            {EOpTanh, "tanh"},
                                                            {EOpAsinh, "asinh"},
                                                            {EOpAcosh, "acosh"},
                                                            {EOpAtanh, "atanh"},
                                                            {EOpPow, "pow"},
                                                            {EOpExp, "exp"},
                                                            {EOpLog, "log"},
                                                            {EOpExp2, "exp2"},
                                                            {EOpLog2, "log2"},
                                                            {EOpSqrt, "sqrt"},
                                                            {EOpInverseSqrt, "inverseSqrt"},
                                                            {EOpAbs, "abs"},
                                                            {EOpSign, "sign"},
                                                            {EOpFloor, "floor"},
                                                            {EOpTrunc, "trunc"},
                                                            {EOpRound, "round"},
                                                            {EOpRoundEven, "round"},
                                                            {EOpCeil, "ceil"},
                                                            {EOpFract, "fract"},
                                                            {EOpMin, "min"},
                                                            {EOpMax, "max"},
                                                            {EOpClamp, "clamp"},
                                                            {EOpStep, "step"},
                                                            {EOpSmoothStep, "smoothstep"},
                                                            {EOpFma, "fma"},
                                                            {EOpLdexp, "ldexp"},
                                                            {EOpLength, "length"},
                                                            {EOpDistance, "distance"},
                                                            {EOpDot, "dot"},
                                                            {EOpCross, "cross"},
                                                            {EOpNormalize, "normalize"},
                                                            {EOpFaceForward, "faceForward"},
                                                            {EOpReflect, "reflect"},
                                                            {EOpRefract, "refract"},
                                                            {EOpDPdx, "dpdx"},
                                                            {EOpDPdy, "dpdy"},
                                                            {EOpFwidth, "fwidth"},
                                                            {EOpDPdxFine, "dpdxFine"},
                                                            {EOpDPdyFine, "dpdyFine"},
                                                            {EOpFwidthFine, "fwidthFine"},
                                                            {EOpDPdxCoarse, "dpdxCoarse"},
                                                            {EOpDPdyCoarse, "dpdyCoarse"},
                                                            {EOpFwidthCoarse, "fwidthCoarse"},
                                                            {EOpTranspose, "transpose"},
                                                            {EOpDeterminant, "determinant"},
                                                            {EOpAny, "any"},
                                                            {EOpAll, "all"},
                                                            {EOpPackSnorm2x16, "pack2x16snorm"},
                                                            {EOpUnpackSnorm2x16, "unpack2x16snorm"},
                                                            {EOpPackUnorm2x16, "pack2x16unorm"},
                                                            {EOpUnpackUnorm2x16, "unpack2x16unorm"},
                                                            {EOpPackSnorm4x8, "pack4x8snorm"},
                                                            {EOpUnpackSnorm4x8, "unpack4x8snorm"},
                                                            {EOpPackUnorm4x8, "pack4x8unorm"},
                                                            {EOpUnpackUnorm4x8, "unpack4x8unorm"},
                                                            {EOpPackHalf2x16, "pack2x16float"},
                                                            {EOpUnpackHalf2x16, "unpack2x16float"},
                                                            {EOpBitCount, "countOneBits"},
                                                            {EOpBitFieldReverse, "reverseBits"},
                                                            {EOpFindMSB, "firstLeadingBit"},
                                                            {EOpFindLSB, "firstTrailingBit"}};
    if (op == EOpMatrixInverse) return matrix_inverse(args[0], result, line);
    std::vector<ExprId> values;
    for (TIntermTyped* a : args)
        values.push_back(expression(a));
    static const std::map<TOperator, BinaryOp> kCompare = {
        {EOpLessThan, BinaryOp::Less},           {EOpGreaterThan, BinaryOp::Greater},
        {EOpLessThanEqual, BinaryOp::LessEqual}, {EOpGreaterThanEqual, BinaryOp::GreaterEqual},
        {EOpVectorEqual, BinaryOp::Equal},       {EOpVectorNotEqual, BinaryOp::NotEqual}};
    if (auto c = kCompare.find(op); c != kCompare.end() && values.size() == 2)
        return binary(c->second, values[0], values[1]);
    if (op == EOpAtan) return values.size() == 2 ? call("atan2", values) : call("atan", values);
    if (op == EOpMix && args.size() == 3 && args[2]->getType().getBasicType() == EbtBool)
        return call("select", values);
    if (op == EOpFloatBitsToInt || op == EOpFloatBitsToUint || op == EOpIntBitsToFloat ||
        op == EOpUintBitsToFloat) {
        return call("bitcast", values, {type_expr(result, line)});
    }
    if (op == EOpBitfieldExtract || op == EOpBitfieldInsert) {
        size_t first = op == EOpBitfieldExtract ? 1 : 2;
        for (size_t i = first; i < values.size(); ++i)
            values[i] = call("u32", {values[i]});
        return call(op == EOpBitfieldExtract ? "extractBits" : "insertBits", values);
    }
    auto found = kNames.find(op);
    if (found == kNames.end() && op != EOpMix)
        fail("this GLSL built-in function has no WGSL translation", line);
    const char* name = op == EOpMix ? "mix" : found->second;
    // GLSL mixes scalars into vector arguments of these; WGSL needs them splatted.
    if (result.isVector() &&
        (op == EOpMin || op == EOpMax || op == EOpClamp || op == EOpStep || op == EOpSmoothStep)) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (!args[i]->getType().isVector())
                values[i] = call(type_expr(result, line), {values[i]});
        }
    }
    ExprId out = call(name, values);
    // WGSL keeps the argument's type where GLSL bit queries return int.
    if ((op == EOpBitCount || op == EOpFindMSB || op == EOpFindLSB) &&
        args[0]->getType().getBasicType() != result.getBasicType()) {
        out = convert(out, result, line);
    }
    return out;
}

// WGSL has no matrix inverse: the adjugate over the determinant, written out from
// cofactors of a temporary copy (so the argument is evaluated once).
ExprId GlslBuilder::matrix_inverse(TIntermTyped* arg, const TType& result, int line) {
    const TType& t = arg->getType();
    if (!t.isMatrix() || t.getMatrixCols() != t.getMatrixRows())
        fail("inverse() needs a square matrix", line);
    int n = t.getMatrixCols();
    std::string temp = temporary(t);
    pre_.push_back(assign(ident(temp), expression(arg)));
    // A[r][c] in the mathematical sense is column c, row r of the matrix.
    auto element = [&](int r, int c) {
        return index(index(ident(temp), int_literal(c, LiteralSuffix::None)),
                     int_literal(r, LiteralSuffix::None));
    };
    auto det = [&](auto& self, const std::vector<int>& rows,
                   const std::vector<int>& cols) -> ExprId {
        if (rows.size() == 1) return element(rows[0], cols[0]);
        std::vector<int> sub_rows(rows.begin() + 1, rows.end());
        ExprId sum = kNone;
        for (size_t k = 0; k < cols.size(); ++k) {
            std::vector<int> sub_cols;
            for (size_t j = 0; j < cols.size(); ++j) {
                if (j != k) sub_cols.push_back(cols[j]);
            }
            ExprId term = binary(BinaryOp::Multiply, element(rows[0], cols[k]),
                                 self(self, sub_rows, sub_cols));
            if (sum == kNone)
                sum = term;
            else
                sum = binary(k % 2 ? BinaryOp::Subtract : BinaryOp::Add, sum, term);
        }
        return sum;
    };
    std::string inverse_det = temporary(float_type_);
    pre_.push_back(assign(ident(inverse_det), binary(BinaryOp::Divide, float_literal(1.0),
                                                     call("determinant", {ident(temp)}))));
    std::vector<ExprId> values;
    for (int c = 0; c < n; ++c) {
        for (int r = 0; r < n; ++r) {
            // inverse[c][r] is the cofactor of A at (c, r) over the determinant.
            std::vector<int> rows, cols;
            for (int i = 0; i < n; ++i) {
                if (i != c) rows.push_back(i);
                if (i != r) cols.push_back(i);
            }
            ExprId minor = det(det, rows, cols);
            if ((c + r) % 2) minor = unary(UnaryOp::Negate, minor);
            values.push_back(binary(BinaryOp::Multiply, minor, ident(inverse_det)));
        }
    }
    return call(type_expr(result, line), values);
}

ExprId GlslBuilder::texture_call(TOperator op, const std::vector<TIntermTyped*>& args,
                                 const TType& result, int line) {
    TIntermSymbol* s = args[0]->getAsSymbolNode();
    if (!s) fail("texture functions need a sampler variable as their first argument", line);
    local_symbol(s);
    const Symbol& sym = symbols_[s->getId()];
    if (sym.kind != SymbolKind::CombinedSampler)
        fail("texture functions need a combined sampler", line);
    ExprId texture = ident(sym.name);
    ExprId sampler = ident(sym.sampler_name);
    const TSampler& st = s->getType().getSampler();
    std::vector<ExprId> rest;
    for (size_t i = 1; i < args.size(); ++i)
        rest.push_back(expression(args[i]));
    int base = st.dim == EsdCube || st.dim == Esd3D ? 3 : st.dim == Esd1D ? 1 : 2;
    std::string coords_swizzle = std::string("xyzw").substr(0, base);
    auto split = [&](ExprId coords, std::vector<ExprId>& out) {
        // Array layers and depth references travel inside GLSL coordinates.
        std::string temp = temporary(args[1]->getType());
        pre_.push_back(assign(ident(temp), coords));
        out.push_back(base == 1 ? member(ident(temp), "x") : member(ident(temp), coords_swizzle));
        size_t next = base;
        if (st.arrayed)
            out.push_back(call("i32", {member(ident(temp), std::string(1, "xyzw"[next++]))}));
        if (st.shadow && next < 4 && args[1]->getType().getVectorSize() > static_cast<int>(next)) {
            out.push_back(member(ident(temp), std::string(1, "xyzw"[next])));
        }
    };
    switch (op) {
        case EOpTexture:
        case EOpTextureOffset:
        case EOpTextureLod:
        case EOpTextureLodOffset: {
            bool lod = op == EOpTextureLod || op == EOpTextureLodOffset;
            bool offset = op == EOpTextureOffset || op == EOpTextureLodOffset;
            std::vector<ExprId> call_args = {texture, sampler};
            split(rest[0], call_args);
            if (st.shadow) {
                if (st.dim == EsdCube && st.arrayed)
                    call_args.push_back(rest[1]);  // reference passed apart
                if (offset) call_args.push_back(rest.back());
                return call(lod ? "textureSampleCompareLevel" : "textureSampleCompare", call_args);
            }
            ExprId sampled;
            if (lod) {
                call_args.push_back(rest[1]);
                if (offset) call_args.push_back(rest[2]);
                sampled = call("textureSampleLevel", call_args);
            } else if (stage_ == Stage::Vertex) {
                call_args.push_back(float_literal(0.0));
                if (offset) call_args.push_back(rest[1]);
                sampled = call("textureSampleLevel", call_args);
            } else {
                if (offset) call_args.push_back(rest[1]);
                bool bias = rest.size() > (offset ? 2u : 1u);
                if (bias) call_args.insert(call_args.end() - (offset ? 1 : 0), rest.back());
                sampled = call(bias ? "textureSampleBias" : "textureSample", call_args);
            }
            return sampled;
        }
        case EOpTextureGrad: {
            std::vector<ExprId> call_args = {texture, sampler};
            split(rest[0], call_args);
            call_args.push_back(rest[1]);
            call_args.push_back(rest[2]);
            return call("textureSampleGrad", call_args);
        }
        case EOpTextureProj: {
            const TType& ct = args[1]->getType();
            std::string temp = temporary(ct);
            pre_.push_back(assign(ident(temp), rest[0]));
            std::string last(1, "xyzw"[ct.getVectorSize() - 1]);
            ExprId coords = binary(BinaryOp::Divide, member(ident(temp), coords_swizzle),
                                   member(ident(temp), last));
            return call(stage_ == Stage::Vertex ? "textureSampleLevel" : "textureSample",
                        stage_ == Stage::Vertex
                            ? std::vector<ExprId>{texture, sampler, coords, float_literal(0.0)}
                            : std::vector<ExprId>{texture, sampler, coords});
        }
        case EOpTextureFetch: {
            std::vector<ExprId> call_args = {texture};
            if (st.arrayed) {
                std::string temp = temporary(args[1]->getType());
                pre_.push_back(assign(ident(temp), rest[0]));
                call_args.push_back(member(ident(temp), coords_swizzle));
                call_args.push_back(member(ident(temp), std::string(1, "xyzw"[base])));
            } else {
                call_args.push_back(rest[0]);
            }
            call_args.push_back(rest.size() > 1 ? rest[1] : int_literal(0, LiteralSuffix::I));
            ExprId loaded = call("textureLoad", call_args);
            return st.shadow ? call(type_expr(result, line), {loaded}) : loaded;
        }
        case EOpTextureQuerySize: {
            std::vector<ExprId> call_args = {texture};
            if (rest.size() > 0 && !st.ms) call_args.push_back(rest[0]);
            ExprId size = call("textureDimensions", call_args);
            if (st.arrayed) {
                // GLSL reports the layer count as the last component.
                return call(type_expr(result, line),
                            {call("vec" + std::to_string(base), {size}, {ident("i32")}),
                             call("i32", {call("textureNumLayers", {texture})})});
            }
            return convert(size, result, line);
        }
        case EOpTextureQueryLevels:
            return call("i32", {call("textureNumLevels", {texture})});
        case EOpTextureGather: {
            std::vector<ExprId> call_args;
            if (!st.shadow)
                call_args.push_back(rest.size() > 1 ? rest[1]
                                                    : int_literal(0, LiteralSuffix::None));
            call_args.push_back(texture);
            call_args.push_back(sampler);
            split(rest[0], call_args);
            if (st.shadow)
                return call("textureGatherCompare", {texture, sampler, call_args[2], rest[1]});
            return call("textureGather", call_args);
        }
        default:
            fail("this GLSL texture function has no WGSL translation", line);
    }
}

void GlslBuilder::entry_point() {
    if (glsl_main_.empty()) fail("the GLSL has no main function", 0);
    Function fn;
    fn.name = "main";
    fn.attributes = {attribute(stage_ == Stage::Vertex ? "vertex" : "fragment")};
    std::vector<StmtId> body;
    for (const Local& local : initializer_locals_) {
        Statement s;
        s.kind = StmtKind::Var;
        s.name = local.name;
        s.type = type_expr(*local_types_[local.name], 0);
        body.push_back(add(std::move(s)));
    }
    auto interface_attributes = [&](const IoVariable& io, bool interpolated) {
        std::vector<Attribute> attrs;
        if (io.builtin != Builtin::None) {
            static const std::map<Builtin, const char*> kNames = {
                {Builtin::Position, "position"},
                {Builtin::FrontFacing, "front_facing"},
                {Builtin::FragDepth, "frag_depth"},
                {Builtin::VertexIndex, "vertex_index"},
                {Builtin::InstanceIndex, "instance_index"}};
            attrs.push_back(attribute("builtin", {ident(kNames.at(io.builtin))}));
            return attrs;
        }
        attrs.push_back(attribute("location", {int_literal(io.location, LiteralSuffix::None)}));
        bool integer =
            io.type && (io.type->getBasicType() == EbtInt || io.type->getBasicType() == EbtUint);
        if (interpolated && (io.flat || integer))
            attrs.push_back(attribute("interpolate", {ident("flat")}));
        if (interpolated && io.linear && !io.flat && !integer)
            attrs.push_back(attribute("interpolate", {ident("linear")}));
        return attrs;
    };
    for (const IoVariable& io : inputs_) {
        Parameter p;
        p.name = unique(io.global + "_in");
        p.attributes = interface_attributes(io, stage_ == Stage::Fragment);
        bool index = io.builtin == Builtin::VertexIndex || io.builtin == Builtin::InstanceIndex;
        p.type = index ? ident("u32") : type_expr(*io.type, 0);
        body.push_back(
            assign(ident(io.global), index ? call("i32", {ident(p.name)}) : ident(p.name)));
        fn.parameters.push_back(std::move(p));
    }
    body.insert(body.end(), initializers_.begin(), initializers_.end());
    body.push_back(simple(StmtKind::Call, call(glsl_main_, {})));
    bool needs_struct = outputs_.size() > 1 || stage_ == Stage::Vertex;
    if (needs_struct && !outputs_.empty()) {
        Struct out;
        out.name = unique(stage_ == Stage::Vertex ? "VertexOutput" : "FragmentOutput");
        std::vector<ExprId> values;
        for (const IoVariable& io : outputs_) {
            StructMember mem;
            mem.name = io.global;
            mem.attributes = interface_attributes(io, stage_ == Stage::Vertex);
            mem.type = io.type ? type_expr(*io.type, 0) : ident("vec4", {ident("f32")});
            out.members.push_back(std::move(mem));
            values.push_back(ident(io.global));
        }
        fn.return_type = ident(out.name);
        body.push_back(simple(StmtKind::Return, call(out.name, values)));
        m_.declarations.push_back({DeclKind::Struct, static_cast<uint32_t>(m_.structs.size())});
        m_.structs.push_back(std::move(out));
    } else if (!outputs_.empty()) {
        fn.return_attributes = interface_attributes(outputs_[0], false);
        fn.return_type = type_expr(*outputs_[0].type, 0);
        body.push_back(simple(StmtKind::Return, ident(outputs_[0].global)));
    }
    fn.body = block(std::move(body));
    m_.declarations.push_back({DeclKind::Function, static_cast<uint32_t>(m_.functions.size())});
    m_.functions.push_back(std::move(fn));
}

// glslang reports "ERROR: 0:12: 'x' : undeclared identifier"; keep "12: 'x' : undeclared
// identifier".
std::vector<std::string> glslang_messages(const char* log) {
    std::vector<std::string> out;
    std::string text(log ? log : "");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("ERROR: ", 0) != 0) continue;
        line = line.substr(7);
        if (line.rfind("0:", 0) == 0) line = line.substr(2);
        if (line.find("compilation terminated") != std::string::npos) continue;
        if (line.find("compilation errors") != std::string::npos ||
            line.find("No code generated") != std::string::npos)
            continue;
        out.push_back(line);
    }
    if (out.empty() && !text.empty()) out.push_back(text);
    return out;
}

}  // namespace

Result<Module> parse_glsl(std::string_view source, Stage stage,
                          const std::vector<GlslDefine>& defines) {
    if (stage != Stage::Vertex && stage != Stage::Fragment)
        return Error{"GLSL input is supported for vertex and fragment stages", {}, {}};
    detail::ensure_glslang();
    EShLanguage language = stage == Stage::Vertex ? EShLangVertex : EShLangFragment;
    TShader shader(language);
    std::string text(source);
    const char* strings[] = {text.c_str()};
    shader.setStrings(strings, 1);
    std::string preamble;
    for (const GlslDefine& d : defines)
        preamble += "#define " + d.name + " " + d.value + "\n";
    shader.setPreamble(preamble.c_str());
    shader.setEnvInput(EShSourceGlsl, language, EShClientVulkan, 100);
    shader.setEnvInputVulkanRulesRelaxed();
    // Uniforms declared outside any block are gathered into one block of their own.
    shader.setGlobalUniformBlockName("Globals");
    shader.setGlobalUniformSet(0);
    shader.setGlobalUniformBinding(kLooseUniformBinding);
    shader.setEnvClient(EShClientVulkan, EShTargetVulkan_1_1);
    shader.setEnvTarget(EShTargetSpv, EShTargetSpv_1_3);
    shader.setAutoMapLocations(true);
    shader.setAutoMapBindings(true);
    EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    if (!shader.parse(GetDefaultResources(), 450, false, messages)) {
        std::vector<std::string> lines = glslang_messages(shader.getInfoLog());
        std::string joined;
        for (const std::string& l : lines)
            joined += (joined.empty() ? "" : "\n") + l;
        Error error{joined, {}, {}};
        if (!lines.empty()) error.span.line = static_cast<uint32_t>(std::atoi(lines[0].c_str()));
        return error;
    }
    try {
        return GlslBuilder(stage).run(shader.getIntermediate()->getTreeRoot());
    } catch (Unsupported& u) {
        return Error{u.message, {static_cast<uint32_t>(std::max(u.line, 0)), 0}, {}};
    }
}

}  // namespace wgsl
