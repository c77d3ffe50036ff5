// Compiler: syntax tree to register bytecode, serialized into the format that load.cpp reads.
#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast.hpp"
#include "bytecode.hpp"
#include "luau/api.hpp"
#include "parser.hpp"

namespace luau_compiler {

namespace {

struct CompileError {
    int line;
    std::string message;
};

struct Constant {
    enum Kind : uint8_t { Nil, Boolean, Number, String, Integer } kind;
    bool b = false;
    double n = 0;
    int64_t i = 0;
    std::string_view s = {};
    explicit Constant(Kind k) : kind(k) {}
};

struct LocVarInfo {
    std::string_view name;
    int startpc, endpc, reg;
};

struct Proto {
    std::vector<uint32_t> code;
    std::vector<int> lines;
    std::vector<Constant> k;
    std::vector<int> children;  // proto ids
    std::vector<LocVarInfo> locvars;
    std::vector<std::string_view> upnames;
    std::string_view debugName;
    int maxstack = 2;
    int numparams = 0;
    int nups = 0;
    bool vararg = false;
    int linedefined = 0;
};

const int kMaxRegisters = 255;
const int kMaxUpvalues = 200;

struct LoopInfo {
    std::vector<size_t> breaks;
    std::vector<size_t> continues;
    size_t localsDepth;  // activeLocals size at loop body start
    // repeat loops: the body's own locals active at the current statement. `continue` leaves
    // them open, because the `until` condition still sees them; locals of nested blocks close.
    size_t repeatKeep = SIZE_MAX;
};

struct FuncState {
    AstFunction* ast;
    Proto* proto;
    int protoId;
    FuncState* parent;
    std::vector<AstLocal*> upvals;
    std::unordered_map<AstLocal*, int> upvalIndex;
    std::unordered_map<double, int> numConsts;
    std::unordered_map<int64_t, int> intConsts;
    std::unordered_map<std::string_view, int> strConsts;
    int nilConst = -1, trueConst = -1, falseConst = -1;
    int regTop = 0;
    std::vector<AstLocal*> activeLocals;
    std::vector<size_t> activeLocVar;  // index into proto->locvars per active local
    std::vector<LoopInfo> loops;
};

bool isMulti(AstExpr* e) {
    return e->kind == ExprKind::Call || e->kind == ExprKind::Varargs;
}

class Compiler {
  public:
    Compiler(const lua_CompileOptions* opts) {
        if (opts) {
            debugLevel_ = opts->debugLevel;
            coverageLevel_ = opts->coverageLevel;
            optLevel_ = opts->optimizationLevel;
            for (const char* const* g = opts->mutableGlobals; g && *g; ++g)
                mutableGlobals_.push_back(*g);
            for (const char* const* b = opts->disabledBuiltins; b && *b; ++b)
                disabledBuiltins_.push_back(*b);
        }
    }

    void shareClosures(bool share) { shareClosures_ = share; }

    ~Compiler() {
        for (Proto* p : protos_)
            delete p;
    }

    int compileMain(AstFunction* main) { return compileFunction(main, nullptr); }

    std::string serialize(int mainId);

  private:
    // ------------------------------------------------------------------ emission

    [[noreturn]] void error(int line, const std::string& msg) { throw CompileError{line, msg}; }

    size_t pc() const { return fs_->proto->code.size(); }

    size_t emit(uint32_t insn) {
        fs_->proto->code.push_back(insn);
        fs_->proto->lines.push_back(line_);
        return fs_->proto->code.size() - 1;
    }
    void emitAux(uint32_t aux) { emit(aux); }

    void patchJump(size_t at, size_t target) {
        int32_t offset = int32_t(target) - int32_t(at) - 1;
        if (offset < -32768 || offset > 32767)
            error(line_, "Exceeded jump distance limit; simplify the code to compile");
        uint32_t& insn = fs_->proto->code[at];
        insn = (insn & 0xffff) | (uint32_t(uint16_t(offset)) << 16);
    }
    void patchJumps(const std::vector<size_t>& jumps, size_t target) {
        for (size_t j : jumps)
            patchJump(j, target);
    }
    size_t emitJump(int op, int a = 0) { return emit(insnAD(op, a, 0)); }
    void emitJumpBack(int op, int a, size_t target) {
        size_t at = emit(insnAD(op, a, 0));
        patchJump(at, target);
    }

    int allocReg(int n = 1) {
        int r = fs_->regTop;
        fs_->regTop += n;
        if (fs_->regTop > kMaxRegisters)
            error(line_, "Out of registers when trying to allocate " + std::to_string(n) +
                             " registers: exceeded limit " + std::to_string(kMaxRegisters));
        if (fs_->regTop > fs_->proto->maxstack) fs_->proto->maxstack = fs_->regTop;
        return r;
    }

    void reserveStack(int top) {
        if (top > kMaxRegisters) error(line_, "Out of registers");
        if (top > fs_->proto->maxstack) fs_->proto->maxstack = top;
    }

    struct RegScope {
        Compiler* c;
        int saved;
        explicit RegScope(Compiler* compiler) : c(compiler), saved(compiler->fs_->regTop) {}
        ~RegScope() { c->fs_->regTop = saved; }
    };

    // ------------------------------------------------------------------ constants

    int addConstant(const Constant& k) {
        fs_->proto->k.push_back(k);
        int idx = int(fs_->proto->k.size()) - 1;
        if (idx >= (1 << 23)) error(line_, "Exceeded constant limit; simplify the code to compile");
        return idx;
    }
    int integerConst(int64_t v) {
        auto it = fs_->intConsts.find(v);
        if (it != fs_->intConsts.end()) return it->second;
        Constant k(Constant::Integer);
        k.i = v;
        int idx = addConstant(k);
        fs_->intConsts[v] = idx;
        return idx;
    }
    int numberConst(double n) {
        // key by bit pattern so that 0 and -0 (and NaN) stay distinct
        double key;
        memcpy(&key, &n, sizeof n);
        uint64_t bits;
        memcpy(&bits, &n, 8);
        auto it = fs_->numConsts.find(key);
        if (it != fs_->numConsts.end()) {
            uint64_t other;
            memcpy(&other, &fs_->proto->k[it->second].n, 8);
            if (other == bits) return it->second;
        }
        Constant k(Constant::Number);
        k.n = n;
        int idx = addConstant(k);
        if (n == n) fs_->numConsts[key] = idx;
        return idx;
    }
    int stringConst(std::string_view s) {
        auto it = fs_->strConsts.find(s);
        if (it != fs_->strConsts.end()) return it->second;
        Constant k(Constant::String);
        k.s = s;
        int idx = addConstant(k);
        fs_->strConsts[s] = idx;
        return idx;
    }
    int boolConst(bool b) {
        int& slot = b ? fs_->trueConst : fs_->falseConst;
        if (slot < 0) {
            Constant k(Constant::Boolean);
            k.b = b;
            slot = addConstant(k);
        }
        return slot;
    }
    int nilConst() {
        if (fs_->nilConst < 0) fs_->nilConst = addConstant(Constant(Constant::Nil));
        return fs_->nilConst;
    }

    // ------------------------------------------------------------------ functions

    int compileFunction(AstFunction* f, FuncState* parent) {
        Proto* p = new Proto();
        protos_.push_back(p);
        int id = int(protos_.size()) - 1;
        FuncState fs;
        fs.ast = f;
        fs.proto = p;
        fs.protoId = id;
        fs.parent = parent;
        FuncState* savedFs = fs_;
        int savedLine = line_;
        fs_ = &fs;
        line_ = f->line;
        p->linedefined = f->line;
        p->debugName = f->debugName;
        p->numparams = int(f->params.size);
        p->vararg = f->vararg;
        if (p->numparams > 200) error(f->line, "Too many parameters");
        if (f->vararg) emit(insnABC(LOP_PREPVARARGS, p->numparams, 0, 0));
        for (AstLocal* param : f->params) {
            param->reg = allocReg();
            pushLocal(param);
        }
        compileBlockBody(f->body);
        // implicit return
        line_ = f->endLine;
        if (p->code.empty() || INSN_OP(p->code.back()) != LOP_RETURN ||
            !lastStatementReturns(f->body))
            emit(insnABC(LOP_RETURN, 0, 1, 0));
        popLocals(0);
        p->nups = int(fs.upvals.size());
        for (AstLocal* u : fs.upvals)
            p->upnames.push_back(u->name);
        childUpvals_[id] = fs.upvals;
        fs_ = savedFs;
        line_ = savedLine;
        return id;
    }

    static bool lastStatementReturns(AstStatBlock* b) {
        return b->body.size > 0 && b->body[b->body.size - 1]->kind == StatKind::Return;
    }

    int getUpval(AstLocal* l) {
        auto it = fs_->upvalIndex.find(l);
        if (it != fs_->upvalIndex.end()) return it->second;
        if (fs_->upvals.size() >= size_t(kMaxUpvalues))
            error(line_, "Out of upvalue registers when trying to allocate " +
                             std::string(l->name) + ": exceeded limit " +
                             std::to_string(kMaxUpvalues));
        int idx = int(fs_->upvals.size());
        fs_->upvals.push_back(l);
        fs_->upvalIndex[l] = idx;
        return idx;
    }

    void compileClosure(AstFunction* f, int target) {
        int id = compileFunction(f, fs_);
        Proto* child = protos_[id];
        // collect child's upvalue list: child compiled with its own FuncState which is gone; we
        // stored captured locals in child upnames order, re-derive from childUpvals_
        auto& ups = childUpvals_[id];
        int childIndex = int(fs_->proto->children.size());
        fs_->proto->children.push_back(id);
        if (childIndex > 32767) error(line_, "Exceeded closure limit");
        // a function value's identity is not promised: one made with the same captures as the
        // last one may be that one, which spares the allocation in loops
        emit(insnAD(optLevel_ >= 1 && shareClosures_ ? LOP_DUPCLOSURE : LOP_NEWCLOSURE, target,
                    childIndex));
        for (AstLocal* l : ups) {
            if (l->owner == fs_->ast) {
                emit(insnABC(LOP_CAPTURE, l->written ? 1 : 0, l->reg, 0));
            } else {
                emit(insnABC(LOP_CAPTURE, 2, getUpval(l), 0));
            }
        }
        (void)child;
    }

    // ------------------------------------------------------------------ locals and blocks

    void pushLocal(AstLocal* l) {
        fs_->activeLocals.push_back(l);
        fs_->activeLocVar.push_back(fs_->proto->locvars.size());
        fs_->proto->locvars.push_back({l->name, int(pc()), -1, l->reg});
    }

    bool needsClose(size_t fromDepth) const {
        for (size_t i = fromDepth; i < fs_->activeLocals.size(); ++i) {
            AstLocal* l = fs_->activeLocals[i];
            if (l->captured && l->written) return true;
        }
        return false;
    }

    int lowestReg(size_t fromDepth) const {
        int r = 255;
        for (size_t i = fromDepth; i < fs_->activeLocals.size(); ++i)
            r = std::min(r, fs_->activeLocals[i]->reg);
        return r;
    }

    void popLocals(size_t depth) {
        while (fs_->activeLocals.size() > depth) {
            fs_->proto->locvars[fs_->activeLocVar.back()].endpc = int(pc());
            fs_->activeLocals.pop_back();
            fs_->activeLocVar.pop_back();
        }
    }

    void compileBlockBody(AstStatBlock* b) {
        for (AstStat* s : b->body)
            compileStat(s);
    }

    void compileBlock(AstStatBlock* b) {
        size_t depth = fs_->activeLocals.size();
        int savedTop = fs_->regTop;
        compileBlockBody(b);
        // a block whose last statement leaves it (return, break, continue) closed its upvalues
        // there; a return nested deeper does not end the block, which can still fall through
        closeBlock(depth, blockEndsInJump(b));
        fs_->regTop = savedTop;
    }

    void closeBlock(size_t depth, bool unreachable = false) {
        if (needsClose(depth) && !unreachable)
            emit(insnABC(LOP_CLOSEUPVALS, lowestReg(depth), 0, 0));
        popLocals(depth);
    }

    // ------------------------------------------------------------------ statements

    void coverage(int line) {
        if (coverageLevel_ >= 1) {
            int saved = line_;
            line_ = line;
            emit(insnE(LOP_COVERAGE, 0));
            line_ = saved;
        }
    }

    void compileStat(AstStat* s) {
        line_ = s->line;
        if (s->kind != StatKind::Block) coverage(s->line);
        switch (s->kind) {
            case StatKind::Block:
                compileBlock(static_cast<AstStatBlock*>(s));
                break;
            case StatKind::Expr: {
                RegScope rs(this);
                AstExpr* e = static_cast<AstStatExpr*>(s)->expr;
                compileCall(static_cast<AstExprCall*>(e), fs_->regTop, 0);
                break;
            }
            case StatKind::Local:
                compileLocal(static_cast<AstStatLocal*>(s));
                break;
            case StatKind::LocalFunction: {
                auto* lf = static_cast<AstStatLocalFunction*>(s);
                int reg = allocReg();
                lf->name->reg = reg;
                pushLocal(lf->name);
                compileClosure(lf->func, reg);
                break;
            }
            case StatKind::Function: {
                auto* fst = static_cast<AstStatFunction*>(s);
                if (fst->name->kind == ExprKind::Local &&
                    !static_cast<AstExprLocal*>(fst->name)->upvalue) {
                    compileClosure(fst->func, static_cast<AstExprLocal*>(fst->name)->local->reg);
                } else {
                    RegScope rs(this);
                    int r = allocReg();
                    compileClosure(fst->func, r);
                    storeTo(fst->name, r);
                }
                break;
            }
            case StatKind::Return:
                compileReturn(static_cast<AstStatReturn*>(s));
                break;
            case StatKind::If:
                compileIf(static_cast<AstStatIf*>(s));
                break;
            case StatKind::While:
                compileWhile(static_cast<AstStatWhile*>(s));
                break;
            case StatKind::Repeat:
                compileRepeat(static_cast<AstStatRepeat*>(s));
                break;
            case StatKind::For:
                compileFor(static_cast<AstStatFor*>(s));
                break;
            case StatKind::ForIn:
                compileForIn(static_cast<AstStatForIn*>(s));
                break;
            case StatKind::Assign:
                compileAssign(static_cast<AstStatAssign*>(s));
                break;
            case StatKind::CompoundAssign:
                compileCompound(static_cast<AstStatCompoundAssign*>(s));
                break;
            case StatKind::Break:
            case StatKind::Continue: {
                if (fs_->loops.empty())
                    error(s->line, s->kind == StatKind::Break
                                       ? "break statement must be inside a loop"
                                       : "continue statement must be inside a loop");
                LoopInfo& loop = fs_->loops.back();
                size_t closeFrom = loop.localsDepth;
                if (s->kind == StatKind::Continue && loop.repeatKeep != SIZE_MAX)
                    closeFrom = loop.repeatKeep;
                if (needsClose(closeFrom))
                    emit(insnABC(LOP_CLOSEUPVALS, lowestReg(closeFrom), 0, 0));
                size_t j = emitJump(LOP_JUMP);
                (s->kind == StatKind::Break ? loop.breaks : loop.continues).push_back(j);
                break;
            }
        }
    }

    void compileLocal(AstStatLocal* s) {
        size_t nvars = s->vars.size;
        size_t nvals = s->values.size;
        int base = fs_->regTop;
        // single local with a simple value
        allocReg(int(nvars));
        fs_->regTop = base;
        for (size_t i = 0; i < nvals; ++i) {
            AstExpr* e = s->values[i];
            bool last = i + 1 == nvals;
            // `local sqrt = math.sqrt`: calls through the local (or an upvalue of it) get the
            // library function's FASTCALL too; the VM still checks what is really called
            if (i < nvars && !s->vars[i]->written) {
                int builtin = builtinOf(e);
                if (builtin >= 0) localBuiltins_[s->vars[i]] = builtin;
            }
            if (last && isMulti(e) && nvars > i) {
                int want = int(nvars - i);
                compileMulti(e, fs_->regTop, want);
                fs_->regTop = base + int(nvars);
                reserveStack(fs_->regTop);
            } else if (i < nvars) {
                int r = allocReg();
                compileExpr(e, r);
            } else {
                RegScope rs(this);
                int r = allocReg();
                compileExpr(e, r);  // evaluated for side effects
            }
        }
        if (fs_->regTop < base + int(nvars)) {
            int from = fs_->regTop;
            allocReg(base + int(nvars) - from);
            emitLoadNils(from, base + int(nvars) - from);
        }
        fs_->regTop = base + int(nvars);
        for (size_t i = 0; i < nvars; ++i) {
            s->vars[i]->reg = base + int(i);
            pushLocal(s->vars[i]);
        }
    }

    void emitLoadNils(int from, int count) {
        for (int i = 0; i < count; ++i)
            emit(insnABC(LOP_LOADNIL, from + i, 0, 0));
    }

    void compileReturn(AstStatReturn* s) {
        RegScope rs(this);
        size_t n = s->list.size;
        if (n == 0) {
            emit(insnABC(LOP_RETURN, 0, 1, 0));
            return;
        }
        if (n == 1 && !isMulti(s->list[0])) {
            int r = compileAny(s->list[0]);
            emit(insnABC(LOP_RETURN, r, 2, 0));
            return;
        }
        int base = fs_->regTop;
        bool multi = false;
        for (size_t i = 0; i < n; ++i) {
            AstExpr* e = s->list[i];
            if (i + 1 == n && isMulti(e)) {
                compileMulti(e, fs_->regTop, -1);
                multi = true;
            } else {
                compileExpr(e, allocReg());
            }
        }
        emit(insnABC(LOP_RETURN, base, multi ? 0 : int(n) + 1, 0));
    }

    void compileIf(AstStatIf* s) {
        std::vector<size_t> elseJumps;
        // `if cond then break end` becomes a conditional jump to the loop exit
        if (!s->otherwise && s->then->body.size == 1 && !fs_->loops.empty() &&
            (s->then->body[0]->kind == StatKind::Break ||
             s->then->body[0]->kind == StatKind::Continue) &&
            !needsClose(fs_->loops.back().localsDepth) && coverageLevel_ == 0) {
            std::vector<size_t> jumps;
            compileCondition(s->cond, true, jumps);
            LoopInfo& loop = fs_->loops.back();
            auto& list = s->then->body[0]->kind == StatKind::Break ? loop.breaks : loop.continues;
            list.insert(list.end(), jumps.begin(), jumps.end());
            return;
        }
        compileCondition(s->cond, false, elseJumps);
        compileBlock(s->then);
        if (s->otherwise) {
            size_t endJump = 0;
            bool needEnd = !blockEndsInJump(s->then);
            if (needEnd) endJump = emitJump(LOP_JUMP);
            patchJumps(elseJumps, pc());
            if (s->otherwise->kind == StatKind::If) {
                line_ = s->otherwise->line;
                compileIf(static_cast<AstStatIf*>(s->otherwise));
            } else {
                compileBlock(static_cast<AstStatBlock*>(s->otherwise));
            }
            if (needEnd) patchJump(endJump, pc());
        } else {
            patchJumps(elseJumps, pc());
        }
    }

    static bool blockEndsInJump(AstStatBlock* b) {
        if (b->body.size == 0) return false;
        StatKind k = b->body[b->body.size - 1]->kind;
        return k == StatKind::Return || k == StatKind::Break || k == StatKind::Continue;
    }

    // Points the jumps a loop condition emitted at the loop's first instruction. A constant
    // condition emits a plain JUMP, which becomes a JUMPBACK so that the back-edge keeps its
    // interrupt; the conditional jumps run the interrupt themselves when they go back.
    void retargetBack(const std::vector<size_t>& jumps, size_t start) {
        for (size_t j : jumps) {
            uint32_t& insn = fs_->proto->code[j];
            if (INSN_OP(insn) == LOP_JUMP) insn = (insn & ~0xffu) | LOP_JUMPBACK;
            patchJump(j, start);
        }
    }

    void compileWhile(AstStatWhile* s) {
        if (s->cond->kind == ExprKind::False || s->cond->kind == ExprKind::Nil) return;
        // the condition is tested at the bottom: one jump per pass instead of a test at the
        // top and a jump back
        size_t entry = emitJump(LOP_JUMP);
        size_t bodyStart = pc();
        fs_->loops.push_back({{}, {}, fs_->activeLocals.size()});
        compileBlock(s->body);
        LoopInfo loop = std::move(fs_->loops.back());
        fs_->loops.pop_back();
        size_t condStart = pc();
        patchJump(entry, condStart);
        line_ = s->line;
        std::vector<size_t> backs;
        compileCondition(s->cond, true, backs);
        retargetBack(backs, bodyStart);
        patchJumps(loop.breaks, pc());
        patchJumps(loop.continues, condStart);
    }

    void compileRepeat(AstStatRepeat* s) {
        size_t start = pc();
        size_t depth = fs_->activeLocals.size();
        int savedTop = fs_->regTop;
        fs_->loops.push_back({{}, {}, depth});
        for (AstStat* st : s->body->body) {
            fs_->loops.back().repeatKeep = fs_->activeLocals.size();
            compileStat(st);
        }
        LoopInfo loop = std::move(fs_->loops.back());
        fs_->loops.pop_back();
        size_t condStart = pc();
        patchJumps(loop.continues, condStart);
        line_ = s->cond->line;
        bool close = needsClose(depth);
        std::vector<size_t> exits;
        AstExpr* cond = stripGroup(s->cond);
        bool never = cond->kind == ExprKind::Nil || cond->kind == ExprKind::False;
        if (!never && !close) {
            // the condition jumps back itself
            std::vector<size_t> backs;
            compileCondition(s->cond, false, backs);
            retargetBack(backs, start);
            popLocals(depth);
            fs_->regTop = savedTop;
            patchJumps(loop.breaks, pc());
            return;
        }
        if (!never) compileCondition(s->cond, true, exits);
        if (close) emit(insnABC(LOP_CLOSEUPVALS, lowestReg(depth), 0, 0));
        emitJumpBack(LOP_JUMPBACK, 0, start);
        patchJumps(exits, pc());
        if (close && !exits.empty()) emit(insnABC(LOP_CLOSEUPVALS, lowestReg(depth), 0, 0));
        popLocals(depth);
        fs_->regTop = savedTop;
        patchJumps(loop.breaks, pc());
    }

    void compileFor(AstStatFor* s) {
        RegScope rs(this);
        int base = allocReg(3);
        compileExpr(s->from, base + 2);
        compileExpr(s->to, base);
        if (s->step)
            compileExpr(s->step, base + 1);
        else
            emit(insnAD(LOP_LOADN, base + 1, 1));
        size_t prep = emitJump(LOP_FORNPREP, base);
        size_t bodyStart = pc();
        size_t depth = fs_->activeLocals.size();
        if (s->var->written) {
            int r = allocReg();
            s->var->reg = r;
            emit(insnABC(LOP_MOVE, r, base + 2, 0));
        } else {
            s->var->reg = base + 2;
        }
        pushLocal(s->var);
        fs_->loops.push_back({{}, {}, fs_->activeLocals.size() - 1});
        compileBlock(s->body);
        LoopInfo loop = std::move(fs_->loops.back());
        fs_->loops.pop_back();
        closeBlock(depth);
        line_ = s->line;
        size_t loopPc = pc();
        patchJumps(loop.continues, loopPc);
        emitJumpBack(LOP_FORNLOOP, base, bodyStart);
        patchJump(prep, pc());
        patchJumps(loop.breaks, pc());
    }

    void compileForIn(AstStatForIn* s) {
        RegScope rs(this);
        int base = allocReg(3);
        // iterator triple
        size_t nvals = s->values.size;
        int filled = 0;
        for (size_t i = 0; i < nvals; ++i) {
            AstExpr* e = s->values[i];
            if (i < 3) {
                if (i + 1 == nvals && isMulti(e)) {
                    fs_->regTop = base + int(i);
                    compileMulti(e, base + int(i), 3 - int(i));
                    fs_->regTop = base + 3;
                    filled = 3;
                } else {
                    compileExpr(e, base + int(i));
                    filled = int(i) + 1;
                }
            } else {
                RegScope inner(this);
                compileExpr(e, allocReg());
            }
        }
        for (int i = filled; i < 3; ++i)
            emit(insnABC(LOP_LOADNIL, base + i, 0, 0));
        size_t prep = emitJump(LOP_FORGPREP, base);
        size_t bodyStart = pc();
        size_t depth = fs_->activeLocals.size();
        int nvars = int(s->vars.size);
        int varBase = allocReg(nvars);
        reserveStack(base + 6);
        for (int i = 0; i < nvars; ++i) {
            s->vars[i]->reg = varBase + i;
            pushLocal(s->vars[i]);
        }
        fs_->loops.push_back({{}, {}, depth});
        compileBlock(s->body);
        LoopInfo loop = std::move(fs_->loops.back());
        fs_->loops.pop_back();
        closeBlock(depth);
        line_ = s->line;
        size_t loopPc = pc();
        patchJump(prep, loopPc);
        patchJumps(loop.continues, loopPc);
        emitJumpBack(LOP_FORGLOOP, base, bodyStart);
        emitAux(uint32_t(nvars));
        patchJumps(loop.breaks, pc());
    }

    // Stores register r into an assignable expression.
    void storeTo(AstExpr* target, int r) {
        switch (target->kind) {
            case ExprKind::Local: {
                auto* l = static_cast<AstExprLocal*>(target);
                if (l->upvalue)
                    emit(insnABC(LOP_SETUPVAL, r, getUpval(l->local), 0));
                else if (l->local->reg != r)
                    emit(insnABC(LOP_MOVE, l->local->reg, r, 0));
                break;
            }
            case ExprKind::Global: {
                emit(insnABC(LOP_SETGLOBAL, r, 0, 0));
                emitAux(uint32_t(stringConst(static_cast<AstExprGlobal*>(target)->name)));
                break;
            }
            case ExprKind::IndexName: {
                RegScope rs(this);
                auto* ix = static_cast<AstExprIndexName*>(target);
                int obj = compileAny(ix->object);
                emit(insnABC(LOP_SETTABLEKS, r, obj, 0));
                emitAux(uint32_t(stringConst(ix->name)));
                break;
            }
            case ExprKind::IndexExpr: {
                RegScope rs(this);
                auto* ix = static_cast<AstExprIndexExpr*>(target);
                int obj = compileAny(ix->object);
                storeIndex(r, obj, ix->index);
                break;
            }
            default:
                error(target->line, "Assigned expression must be a variable or a field");
        }
    }

    void storeIndex(int value, int obj, AstExpr* key) {
        if (key->kind == ExprKind::String) {
            emit(insnABC(LOP_SETTABLEKS, value, obj, 0));
            emitAux(uint32_t(stringConst(static_cast<AstExprString*>(key)->value)));
            return;
        }
        if (key->kind == ExprKind::Number) {
            double n = static_cast<AstExprNumber*>(key)->value;
            if (n >= 1 && n <= 256 && n == floor(n)) {
                emit(insnABC(LOP_SETTABLEN, value, obj, int(n) - 1));
                return;
            }
        }
        int k = compileAny(key);
        emit(insnABC(LOP_SETTABLE, value, obj, k));
    }

    // An assignment target with its object and key already evaluated.
    struct LValue {
        enum Kind { Local, Upvalue, Global, IndexName, IndexNum, IndexReg } kind;
        int reg = 0;    // local register / object register
        int index = 0;  // upvalue index / constant / number / key register
    };

    LValue evalLValue(AstExpr* target) {
        LValue lv{};
        switch (target->kind) {
            case ExprKind::Local: {
                auto* l = static_cast<AstExprLocal*>(target);
                if (l->upvalue) {
                    lv.kind = LValue::Upvalue;
                    lv.index = getUpval(l->local);
                } else {
                    lv.kind = LValue::Local;
                    lv.reg = l->local->reg;
                }
                break;
            }
            case ExprKind::Global:
                lv.kind = LValue::Global;
                lv.index = stringConst(static_cast<AstExprGlobal*>(target)->name);
                break;
            case ExprKind::IndexName: {
                auto* ix = static_cast<AstExprIndexName*>(target);
                lv.kind = LValue::IndexName;
                lv.reg = compileAny(ix->object);
                lv.index = stringConst(ix->name);
                break;
            }
            case ExprKind::IndexExpr: {
                auto* ix = static_cast<AstExprIndexExpr*>(target);
                lv.reg = compileAny(ix->object);
                if (ix->index->kind == ExprKind::String) {
                    lv.kind = LValue::IndexName;
                    lv.index = stringConst(static_cast<AstExprString*>(ix->index)->value);
                } else if (ix->index->kind == ExprKind::Number &&
                           static_cast<AstExprNumber*>(ix->index)->value >= 1 &&
                           static_cast<AstExprNumber*>(ix->index)->value <= 256 &&
                           static_cast<AstExprNumber*>(ix->index)->value ==
                               floor(static_cast<AstExprNumber*>(ix->index)->value)) {
                    lv.kind = LValue::IndexNum;
                    lv.index = int(static_cast<AstExprNumber*>(ix->index)->value) - 1;
                } else {
                    lv.kind = LValue::IndexReg;
                    lv.index = compileAny(ix->index);
                }
                break;
            }
            default:
                error(target->line, "Assigned expression must be a variable or a field");
        }
        return lv;
    }

    void loadLValue(const LValue& lv, int target) {
        switch (lv.kind) {
            case LValue::Local:
                if (lv.reg != target) emit(insnABC(LOP_MOVE, target, lv.reg, 0));
                break;
            case LValue::Upvalue:
                emit(insnABC(LOP_GETUPVAL, target, lv.index, 0));
                break;
            case LValue::Global:
                emit(insnABC(LOP_GETGLOBAL, target, 0, 0));
                emitAux(lv.index);
                break;
            case LValue::IndexName:
                emit(insnABC(LOP_GETTABLEKS, target, lv.reg, 0));
                emitAux(lv.index);
                break;
            case LValue::IndexNum:
                emit(insnABC(LOP_GETTABLEN, target, lv.reg, lv.index));
                break;
            case LValue::IndexReg:
                emit(insnABC(LOP_GETTABLE, target, lv.reg, lv.index));
                break;
        }
    }

    void storeLValue(const LValue& lv, int value) {
        switch (lv.kind) {
            case LValue::Local:
                if (lv.reg != value) emit(insnABC(LOP_MOVE, lv.reg, value, 0));
                break;
            case LValue::Upvalue:
                emit(insnABC(LOP_SETUPVAL, value, lv.index, 0));
                break;
            case LValue::Global:
                emit(insnABC(LOP_SETGLOBAL, value, 0, 0));
                emitAux(lv.index);
                break;
            case LValue::IndexName:
                emit(insnABC(LOP_SETTABLEKS, value, lv.reg, 0));
                emitAux(lv.index);
                break;
            case LValue::IndexNum:
                emit(insnABC(LOP_SETTABLEN, value, lv.reg, lv.index));
                break;
            case LValue::IndexReg:
                emit(insnABC(LOP_SETTABLE, value, lv.reg, lv.index));
                break;
        }
    }

    // Whether compiling e straight into a local's register is safe although e may read it.
    static bool safeForDirectTarget(AstExpr* e) {
        switch (e->kind) {
            case ExprKind::Nil:
            case ExprKind::True:
            case ExprKind::False:
            case ExprKind::Number:
            case ExprKind::Integer:
            case ExprKind::String:
            case ExprKind::Varargs:
            case ExprKind::Local:
            case ExprKind::Global:
            case ExprKind::IndexName:
            case ExprKind::IndexExpr:
            case ExprKind::Call:
            case ExprKind::Function:
            case ExprKind::Unary:
            case ExprKind::Group:
                return e->kind != ExprKind::Group ||
                       safeForDirectTarget(static_cast<AstExprGroup*>(e)->expr);
            case ExprKind::Binary: {
                BinaryOp op = static_cast<AstExprBinary*>(e)->op;
                return op != BinaryOp::And && op != BinaryOp::Or && op != BinaryOp::Eq &&
                       op != BinaryOp::Ne && op != BinaryOp::Lt && op != BinaryOp::Le &&
                       op != BinaryOp::Gt && op != BinaryOp::Ge;
            }
            default:
                return false;
        }
    }

    void compileAssign(AstStatAssign* s) {
        RegScope rs(this);
        if (s->vars.size == 1 && s->values.size == 1) {
            AstExpr* target = s->vars[0];
            AstExpr* value = s->values[0];
            if (target->kind == ExprKind::Local && !static_cast<AstExprLocal*>(target)->upvalue) {
                int reg = static_cast<AstExprLocal*>(target)->local->reg;
                if (safeForDirectTarget(value)) {
                    compileExpr(value, reg);
                } else {
                    int r = allocReg();
                    compileExpr(value, r);
                    emit(insnABC(LOP_MOVE, reg, r, 0));
                }
                return;
            }
            LValue lv = evalLValue(target);
            int r = compileAny(value);
            storeLValue(lv, r);
            return;
        }
        std::vector<LValue> lvs;
        for (AstExpr* t : s->vars)
            lvs.push_back(evalLValue(t));
        // every target's table and key are read before any target is assigned: a table or key
        // held in a local that is itself a target is copied first (`a[1], a = 43, -1`)
        auto assignedLocal = [&](int reg) {
            for (const LValue& lv : lvs)
                if (lv.kind == LValue::Local && lv.reg == reg) return true;
            return false;
        };
        for (LValue& lv : lvs) {
            bool indexed = lv.kind == LValue::IndexName || lv.kind == LValue::IndexNum ||
                           lv.kind == LValue::IndexReg;
            if (indexed && assignedLocal(lv.reg)) {
                int r = allocReg();
                emit(insnABC(LOP_MOVE, r, lv.reg, 0));
                lv.reg = r;
            }
            if (lv.kind == LValue::IndexReg && assignedLocal(lv.index)) {
                int r = allocReg();
                emit(insnABC(LOP_MOVE, r, lv.index, 0));
                lv.index = r;
            }
        }
        size_t nvars = s->vars.size, nvals = s->values.size;
        int base = fs_->regTop;
        for (size_t i = 0; i < nvals; ++i) {
            AstExpr* e = s->values[i];
            if (i + 1 == nvals && isMulti(e) && i < nvars) {
                compileMulti(e, fs_->regTop, int(nvars - i));
                fs_->regTop = base + int(nvars);
                reserveStack(fs_->regTop);
            } else if (i < nvars) {
                compileExpr(e, allocReg());
            } else {
                RegScope inner(this);
                compileExpr(e, allocReg());
            }
        }
        if (fs_->regTop < base + int(nvars)) {
            int from = fs_->regTop;
            allocReg(base + int(nvars) - from);
            emitLoadNils(from, base + int(nvars) - from);
        }
        for (size_t i = nvars; i-- > 0;)
            storeLValue(lvs[i], base + int(i));
    }

    void compileCompound(AstStatCompoundAssign* s) {
        RegScope rs(this);
        LValue lv = evalLValue(s->var);
        if (lv.kind == LValue::Local) {
            if (s->op == BinaryOp::Concat) {
                int base = allocReg(2);
                emit(insnABC(LOP_MOVE, base, lv.reg, 0));
                compileExpr(s->value, base + 1);
                emit(insnABC(LOP_CONCAT, lv.reg, base, base + 1));
            } else {
                compileArith(s->op, nullptr, lv.reg, s->value, lv.reg);
            }
            return;
        }
        if (s->op == BinaryOp::Concat) {
            int base = allocReg(2);
            loadLValue(lv, base);
            compileExpr(s->value, base + 1);
            emit(insnABC(LOP_CONCAT, base, base, base + 1));
            storeLValue(lv, base);
            return;
        }
        int tmp = allocReg();
        loadLValue(lv, tmp);
        compileArith(s->op, nullptr, tmp, s->value, tmp);
        storeLValue(lv, tmp);
    }

    // ------------------------------------------------------------------ expressions

    // Compiles e into any register: a local's own register or a fresh temporary.
    int compileAny(AstExpr* e) {
        if (e->kind == ExprKind::Local && !static_cast<AstExprLocal*>(e)->upvalue)
            return static_cast<AstExprLocal*>(e)->local->reg;
        if (e->kind == ExprKind::Group) return compileAny(static_cast<AstExprGroup*>(e)->expr);
        int r = allocReg();
        compileExpr(e, r);
        return r;
    }

    // Compiles a call or `...` producing `want` values at target (target must be the top of the
    // register stack); want -1 leaves all of them and the top set by the VM.
    void compileMulti(AstExpr* e, int target, int want) {
        if (e->kind == ExprKind::Call) {
            compileCall(static_cast<AstExprCall*>(e), target, want);
        } else {
            if (target >= fs_->regTop) allocReg(target - fs_->regTop + 1);
            reserveStack(target + (want > 0 ? want : 1));
            emit(insnABC(LOP_GETVARARGS, target, want + 1, 0));
        }
    }

    void compileCall(AstExprCall* c, int target, int nresults) {
        int savedLine = line_;
        line_ = c->line;
        RegScope rs(this);
        // a fresh temporary just below the top holds nothing yet: the call can sit there and
        // leave its result in place instead of moving it down
        int base = target == fs_->regTop - 1 && isScratch(target) ? target : allocReg();
        int nargs = int(c->args.size);
        if (c->self) {
            int obj = compileAnyAbove(c->func, base);
            allocReg();  // self slot
            emit(insnABC(LOP_NAMECALL, base, obj, 0));
            emitAux(uint32_t(stringConst(c->method)));
            nargs += 1;
        } else {
            compileExpr(c->func, base);
        }
        bool multi = false;
        for (size_t i = 0; i < c->args.size; ++i) {
            AstExpr* a = c->args[i];
            if (i + 1 == c->args.size && isMulti(a)) {
                compileMulti(a, fs_->regTop, -1);
                multi = true;
            } else {
                compileExpr(a, allocReg());
            }
        }
        line_ = c->line;
        if (nresults > 0) reserveStack(base + nresults);
        if (!c->self) {
            int builtin = builtinOf(c->func);
            if (builtin >= 0) emit(insnABC(LOP_FASTCALL, builtin, 0, 0));
        }
        emit(insnABC(LOP_CALL, base, multi ? 0 : nargs + 1, nresults < 0 ? 0 : nresults + 1));
        if (target != base && nresults == 1) emit(insnABC(LOP_MOVE, target, base, 0));
        line_ = savedLine;
    }

    // The library function a call's function expression names (`type`, `math.floor`), or -1. The
    // VM checks at every call that the value called really is that function; the host can still
    // keep names off the fast path with disabled builtins and mutable globals.
    int builtinOf(AstExpr* f) const {
        if (optLevel_ < 1) return -1;
        std::string_view root, member;
        if (f->kind == ExprKind::Local) {
            auto it = localBuiltins_.find(static_cast<AstExprLocal*>(f)->local);
            return it == localBuiltins_.end() ? -1 : it->second;
        }
        if (f->kind == ExprKind::Global) {
            root = static_cast<AstExprGlobal*>(f)->name;
        } else if (f->kind == ExprKind::IndexName &&
                   static_cast<AstExprIndexName*>(f)->object->kind == ExprKind::Global) {
            root = static_cast<AstExprGlobal*>(static_cast<AstExprIndexName*>(f)->object)->name;
            member = static_cast<AstExprIndexName*>(f)->name;
        } else {
            return -1;
        }
        std::string full(root);
        if (!member.empty()) full.append(".").append(member);
        static const char* const kNames[] = {
#define X(id, name) name,
            BUILTINS(X)
#undef X
        };
        int id = -1;
        for (int i = 0; i < LBF__COUNT; i++)
            if (full == kNames[i]) id = i;
        if (id < 0) return -1;
        for (const std::string& g : mutableGlobals_)
            if (g == root) return -1;
        for (const std::string& b : disabledBuiltins_)
            if (b == full || b == root) return -1;
        return id;
    }

    // Like compileAny, for a NAMECALL object: must not land in `base` itself.
    int compileAnyAbove(AstExpr* e, int base) {
        if (e->kind == ExprKind::Local && !static_cast<AstExprLocal*>(e)->upvalue)
            return static_cast<AstExprLocal*>(e)->local->reg;
        compileExpr(e, base);
        return base;
    }

    static bool isConstant(AstExpr* e) {
        return e->kind == ExprKind::Nil || e->kind == ExprKind::True ||
               e->kind == ExprKind::False || e->kind == ExprKind::Number ||
               e->kind == ExprKind::String;
    }

    int constantIndex(AstExpr* e) {
        switch (e->kind) {
            case ExprKind::Nil:
                return nilConst();
            case ExprKind::True:
                return boolConst(true);
            case ExprKind::False:
                return boolConst(false);
            case ExprKind::Number:
                return numberConst(static_cast<AstExprNumber*>(e)->value);
            case ExprKind::String:
                return stringConst(static_cast<AstExprString*>(e)->value);
            default:
                return -1;
        }
    }

    void loadConstant(int k, int target) {
        if (k <= 32767)
            emit(insnAD(LOP_LOADK, target, k));
        else {
            emit(insnABC(LOP_LOADKX, target, 0, 0));
            emitAux(uint32_t(k));
        }
    }

    static bool foldArith(BinaryOp op, double a, double b, double& out) {
        switch (op) {
            case BinaryOp::Add:
                out = a + b;
                return true;
            case BinaryOp::Sub:
                out = a - b;
                return true;
            case BinaryOp::Mul:
                out = a * b;
                return true;
            case BinaryOp::Div:
                out = a / b;
                return true;
            case BinaryOp::IDiv:
                out = floor(a / b);
                return true;
            case BinaryOp::Mod:
                out = a - floor(a / b) * b;
                return true;
            case BinaryOp::Pow:
                out = pow(a, b);
                return true;
            default:
                return false;
        }
    }

    static int arithOp(BinaryOp op) {
        switch (op) {
            case BinaryOp::Add:
                return LOP_ADD;
            case BinaryOp::Sub:
                return LOP_SUB;
            case BinaryOp::Mul:
                return LOP_MUL;
            case BinaryOp::Div:
                return LOP_DIV;
            case BinaryOp::Mod:
                return LOP_MOD;
            case BinaryOp::Pow:
                return LOP_POW;
            case BinaryOp::IDiv:
                return LOP_IDIV;
            default:
                return -1;
        }
    }

    // target = left op right; `left` may be null with leftReg given.
    void compileArith(BinaryOp op, AstExpr* left, int leftReg, AstExpr* right, int target) {
        RegScope rs(this);
        int base = arithOp(op);
        if (left && left->kind == ExprKind::Number &&
            (op == BinaryOp::Sub || op == BinaryOp::Div)) {
            int k = numberConst(static_cast<AstExprNumber*>(left)->value);
            if (k <= 255) {
                int rr = compileAny(right);
                emit(insnABC(op == BinaryOp::Sub ? LOP_SUBRK : LOP_DIVRK, target, k, rr));
                return;
            }
        }
        int lr;
        if (!left) {
            lr = leftReg;
        } else if (isScratch(target) && !(stripGroup(left)->kind == ExprKind::Local &&
                                          !static_cast<AstExprLocal*>(stripGroup(left))->upvalue)) {
            // the target is a temporary nobody reads: build the left operand in it, so that long
            // left-associative chains use one register instead of one per level
            compileExpr(left, target);
            lr = target;
        } else {
            lr = compileAny(left);
        }
        if (right->kind == ExprKind::Number) {
            double n = static_cast<AstExprNumber*>(right)->value;
            int k = numberConst(n);
            if (k <= 255) {
                // `i % 8` by a whole divisor: the VM leaves out testing the divisor
                bool wholeDivisor = base == LOP_MOD && n >= 1 && n < 2147483648.0 && n == floor(n);
                emit(insnABC(wholeDivisor ? LOP_MODKI : base - LOP_ADD + LOP_ADDK, target, lr, k));
                return;
            }
        }
        int rr = compileAny(right);
        emit(insnABC(base, target, lr, rr));
    }

    // A register above every active local: no expression refers to it.
    bool isScratch(int reg) const {
        for (AstLocal* l : fs_->activeLocals)
            if (l->reg >= reg) return false;
        return true;
    }

    AstExpr* stripGroup(AstExpr* e) {
        while (e->kind == ExprKind::Group)
            e = static_cast<AstExprGroup*>(e)->expr;
        return e;
    }

    struct DepthGuard {
        Compiler* c;
        explicit DepthGuard(Compiler* compiler) : c(compiler) {
            // long left-associative chains (a + b + c ...) nest deeply without parser recursion
            if (++c->depth_ > 1000)
                c->error(c->line_,
                         "Exceeded allowed recursion depth; simplify your expression to make the "
                         "code compile");
        }
        ~DepthGuard() { --c->depth_; }
    };

    void compileExpr(AstExpr* e, int target) {
        DepthGuard guard(this);
        int savedLine = line_;
        line_ = e->line;
        switch (e->kind) {
            case ExprKind::Nil:
                emit(insnABC(LOP_LOADNIL, target, 0, 0));
                break;
            case ExprKind::True:
                emit(insnABC(LOP_LOADB, target, 1, 0));
                break;
            case ExprKind::False:
                emit(insnABC(LOP_LOADB, target, 0, 0));
                break;
            case ExprKind::Number: {
                double n = static_cast<AstExprNumber*>(e)->value;
                if (n == floor(n) && n >= -32768 && n <= 32767 && !(n == 0 && signbit(n)))
                    emit(insnAD(LOP_LOADN, target, int(n)));
                else
                    loadConstant(numberConst(n), target);
                break;
            }
            case ExprKind::Integer:
                loadConstant(integerConst(static_cast<AstExprInteger*>(e)->value), target);
                break;
            case ExprKind::String:
                loadConstant(stringConst(static_cast<AstExprString*>(e)->value), target);
                break;
            case ExprKind::Varargs:
                emit(insnABC(LOP_GETVARARGS, target, 2, 0));
                break;
            case ExprKind::Local: {
                auto* l = static_cast<AstExprLocal*>(e);
                if (l->upvalue)
                    emit(insnABC(LOP_GETUPVAL, target, getUpval(l->local), 0));
                else if (l->local->reg != target)
                    emit(insnABC(LOP_MOVE, target, l->local->reg, 0));
                break;
            }
            case ExprKind::Global:
                emit(insnABC(LOP_GETGLOBAL, target, 0, 0));
                emitAux(uint32_t(stringConst(static_cast<AstExprGlobal*>(e)->name)));
                break;
            case ExprKind::IndexName: {
                RegScope rs(this);
                auto* ix = static_cast<AstExprIndexName*>(e);
                int obj = compileAny(ix->object);
                line_ = e->line;
                emit(insnABC(LOP_GETTABLEKS, target, obj, 0));
                emitAux(uint32_t(stringConst(ix->name)));
                break;
            }
            case ExprKind::IndexExpr: {
                RegScope rs(this);
                auto* ix = static_cast<AstExprIndexExpr*>(e);
                int obj = compileAny(ix->object);
                AstExpr* key = stripGroup(ix->index);
                line_ = e->line;
                if (key->kind == ExprKind::String) {
                    emit(insnABC(LOP_GETTABLEKS, target, obj, 0));
                    emitAux(uint32_t(stringConst(static_cast<AstExprString*>(key)->value)));
                } else if (key->kind == ExprKind::Number &&
                           static_cast<AstExprNumber*>(key)->value >= 1 &&
                           static_cast<AstExprNumber*>(key)->value <= 256 &&
                           static_cast<AstExprNumber*>(key)->value ==
                               floor(static_cast<AstExprNumber*>(key)->value)) {
                    emit(insnABC(LOP_GETTABLEN, target, obj,
                                 int(static_cast<AstExprNumber*>(key)->value) - 1));
                } else {
                    int k = compileAny(key);
                    line_ = e->line;
                    emit(insnABC(LOP_GETTABLE, target, obj, k));
                }
                break;
            }
            case ExprKind::Call:
                compileCall(static_cast<AstExprCall*>(e), target, 1);
                break;
            case ExprKind::Function:
                compileClosure(static_cast<AstExprFunction*>(e)->func, target);
                break;
            case ExprKind::Table:
                compileTable(static_cast<AstExprTable*>(e), target);
                break;
            case ExprKind::Group:
                compileExpr(static_cast<AstExprGroup*>(e)->expr, target);
                break;
            case ExprKind::Unary: {
                RegScope rs(this);
                auto* u = static_cast<AstExprUnary*>(e);
                if (u->op == UnaryOp::Not && isConstant(u->expr)) {
                    bool falsy = u->expr->kind == ExprKind::Nil || u->expr->kind == ExprKind::False;
                    emit(insnABC(LOP_LOADB, target, falsy ? 1 : 0, 0));
                    break;
                }
                int r = compileAny(u->expr);
                line_ = e->line;
                int op = u->op == UnaryOp::Not     ? LOP_NOT
                         : u->op == UnaryOp::Minus ? LOP_MINUS
                                                   : LOP_LENGTH;
                emit(insnABC(op, target, r, 0));
                break;
            }
            case ExprKind::Binary:
                compileBinary(static_cast<AstExprBinary*>(e), target);
                break;
            case ExprKind::IfElse: {
                auto* ie = static_cast<AstExprIfElse*>(e);
                std::vector<size_t> elseJumps;
                compileCondition(ie->cond, false, elseJumps);
                exprCoverage(ie->then);
                compileExpr(ie->then, target);
                size_t endJump = emitJump(LOP_JUMP);
                patchJumps(elseJumps, pc());
                exprCoverage(ie->otherwise);
                compileExpr(ie->otherwise, target);
                patchJump(endJump, pc());
                break;
            }
            case ExprKind::Interp:
                compileInterp(static_cast<AstExprInterp*>(e), target);
                break;
        }
        line_ = savedLine;
    }

    void exprCoverage(AstExpr* e) {
        if (coverageLevel_ >= 2) coverage(e->line);
    }

    void compileInterp(AstExprInterp* e, int target) {
        if (e->exprs.size == 0) {
            loadConstant(stringConst(e->strings[0]), target);
            return;
        }
        std::string fmt;
        for (size_t i = 0; i < e->strings.size; ++i) {
            for (char c : e->strings[i]) {
                if (c == '%')
                    fmt += "%%";
                else
                    fmt += c;
            }
            if (i < e->exprs.size) fmt += "%*";
        }
        std::string_view stored = arenaStrings_.emplace_back(fmt);
        RegScope rs(this);
        int base = allocReg(2);
        loadConstant(stringConst(stored), base + 1);
        emit(insnABC(LOP_NAMECALL, base, base + 1, 0));
        emitAux(uint32_t(stringConst("format")));
        for (AstExpr* a : e->exprs)
            compileExpr(a, allocReg());
        line_ = e->line;
        emit(insnABC(LOP_CALL, base, int(e->exprs.size) + 2, 2));
        if (target != base) emit(insnABC(LOP_MOVE, target, base, 0));
    }

    void compileTable(AstExprTable* t, int target) {
        int nrec = 0, narr = 0;
        for (const AstTableItem& it : t->items) {
            if (it.kind == AstTableItem::List)
                ++narr;
            else
                ++nrec;
        }
        int hashBits = 0;
        if (nrec > 0) {
            int log = 0;
            while ((1 << log) < nrec)
                ++log;
            hashBits = log + 1;
        }
        emit(insnABC(LOP_NEWTABLE, target, hashBits, 0));
        emitAux(uint32_t(narr));
        if (t->items.size == 0) return;
        RegScope rs(this);
        int arrayIndex = 1;
        int pendingBase = -1, pending = 0;
        auto flush = [&](bool multi) {
            if (pending == 0 && !multi) return;
            emit(insnABC(LOP_SETLIST, target, pendingBase, multi ? 0 : pending + 1));
            emitAux(uint32_t(arrayIndex));
            arrayIndex += pending;
            fs_->regTop = pendingBase;
            pending = 0;
            pendingBase = -1;
        };
        for (size_t i = 0; i < t->items.size; ++i) {
            const AstTableItem& it = t->items[i];
            line_ = it.value->line;
            if (it.kind == AstTableItem::List) {
                if (pendingBase < 0) pendingBase = fs_->regTop;
                bool last = i + 1 == t->items.size;
                if (last && isMulti(it.value)) {
                    compileMulti(it.value, fs_->regTop, -1);
                    flush(true);
                } else {
                    compileExpr(it.value, allocReg());
                    ++pending;
                    if (pending == 32) flush(false);
                }
            } else {
                RegScope inner(this);
                if (it.kind == AstTableItem::Record) {
                    int v = compileAny(it.value);
                    emit(insnABC(LOP_SETTABLEKS, v, target, 0));
                    emitAux(uint32_t(stringConst(static_cast<AstExprString*>(it.key)->value)));
                } else {
                    int k = compileAny(it.key);
                    int v = compileAny(it.value);
                    emit(insnABC(LOP_SETTABLE, v, target, k));
                }
            }
        }
        flush(false);
    }

    void flattenConcat(AstExpr* e, std::vector<AstExpr*>& out) {
        if (e->kind == ExprKind::Binary && static_cast<AstExprBinary*>(e)->op == BinaryOp::Concat) {
            flattenConcat(static_cast<AstExprBinary*>(e)->left, out);
            flattenConcat(static_cast<AstExprBinary*>(e)->right, out);
        } else {
            out.push_back(e);
        }
    }

    void compileBinary(AstExprBinary* b, int target) {
        switch (b->op) {
            case BinaryOp::Add:
            case BinaryOp::Sub:
            case BinaryOp::Mul:
            case BinaryOp::Div:
            case BinaryOp::IDiv:
            case BinaryOp::Mod:
            case BinaryOp::Pow: {
                AstExpr* l = stripGroup(b->left);
                AstExpr* r = stripGroup(b->right);
                double folded;
                // optimization level 0 keeps every operation as written
                if (optLevel_ >= 1 && l->kind == ExprKind::Number && r->kind == ExprKind::Number &&
                    foldArith(b->op, static_cast<AstExprNumber*>(l)->value,
                              static_cast<AstExprNumber*>(r)->value, folded)) {
                    AstExprNumber n;
                    n.kind = ExprKind::Number;
                    n.line = b->line;
                    n.value = folded;
                    compileExpr(&n, target);
                    return;
                }
                compileArith(b->op, b->left, 0, b->right, target);
                return;
            }
            case BinaryOp::Concat: {
                RegScope rs(this);
                std::vector<AstExpr*> parts;
                flattenConcat(b, parts);
                int base = allocReg(int(parts.size()));
                for (size_t i = 0; i < parts.size(); ++i)
                    compileExpr(parts[i], base + int(i));
                line_ = b->line;
                emit(insnABC(LOP_CONCAT, target, base, base + int(parts.size()) - 1));
                return;
            }
            case BinaryOp::And:
            case BinaryOp::Or: {
                bool isAnd = b->op == BinaryOp::And;
                AstExpr* r = stripGroup(b->right);
                if (isConstant(r) && coverageLevel_ < 2) {
                    RegScope rs(this);
                    int lr = compileAny(b->left);
                    emit(insnABC(isAnd ? LOP_ANDK : LOP_ORK, target, lr, constantIndex(r)));
                    return;
                }
                if (r->kind == ExprKind::Local && !static_cast<AstExprLocal*>(r)->upvalue &&
                    coverageLevel_ < 2) {
                    RegScope rs(this);
                    int lr = compileAny(b->left);
                    emit(insnABC(isAnd ? LOP_AND : LOP_OR, target, lr,
                                 static_cast<AstExprLocal*>(r)->local->reg));
                    return;
                }
                // short-circuit through the target register
                compileExpr(b->left, target);
                size_t j = emitJump(isAnd ? LOP_JUMPIFNOT : LOP_JUMPIF, target);
                exprCoverage(b->right);
                compileExpr(b->right, target);
                patchJump(j, pc());
                return;
            }
            default: {
                // comparison as a value
                std::vector<size_t> falseJumps;
                compileCondition(b, false, falseJumps);
                emit(insnABC(LOP_LOADB, target, 1, 1));
                patchJumps(falseJumps, pc());
                emit(insnABC(LOP_LOADB, target, 0, 0));
                return;
            }
        }
    }

    // Emits jumps taken when e's truth equals jumpIf; falls through otherwise.
    void compileCondition(AstExpr* e, bool jumpIf, std::vector<size_t>& jumps) {
        DepthGuard guard(this);
        e = stripGroup(e);
        int savedLine = line_;
        line_ = e->line;
        switch (e->kind) {
            case ExprKind::Nil:
            case ExprKind::False:
                if (!jumpIf) jumps.push_back(emitJump(LOP_JUMP));
                line_ = savedLine;
                return;
            case ExprKind::True:
            case ExprKind::Number:
            case ExprKind::String:
            case ExprKind::Integer:
                if (jumpIf) jumps.push_back(emitJump(LOP_JUMP));
                line_ = savedLine;
                return;
            case ExprKind::Unary:
                if (static_cast<AstExprUnary*>(e)->op == UnaryOp::Not) {
                    compileCondition(static_cast<AstExprUnary*>(e)->expr, !jumpIf, jumps);
                    line_ = savedLine;
                    return;
                }
                break;
            case ExprKind::Binary: {
                auto* b = static_cast<AstExprBinary*>(e);
                if (b->op == BinaryOp::And || b->op == BinaryOp::Or) {
                    bool isAnd = b->op == BinaryOp::And;
                    if (isAnd != jumpIf) {
                        // and/false or or/true: either side decides
                        compileCondition(b->left, jumpIf, jumps);
                        exprCoverage(b->right);
                        compileCondition(b->right, jumpIf, jumps);
                    } else {
                        std::vector<size_t> skip;
                        compileCondition(b->left, !jumpIf, skip);
                        exprCoverage(b->right);
                        compileCondition(b->right, jumpIf, jumps);
                        patchJumps(skip, pc());
                    }
                    line_ = savedLine;
                    return;
                }
                if (b->op >= BinaryOp::Eq && b->op <= BinaryOp::Ge) {
                    compileCompare(b, jumpIf, jumps);
                    line_ = savedLine;
                    return;
                }
                break;
            }
            default:
                break;
        }
        RegScope rs(this);
        int r = compileAny(e);
        jumps.push_back(emitJump(jumpIf ? LOP_JUMPIF : LOP_JUMPIFNOT, r));
        line_ = savedLine;
    }

    void compileCompare(AstExprBinary* b, bool jumpIf, std::vector<size_t>& jumps) {
        RegScope rs(this);
        AstExpr* l = stripGroup(b->left);
        AstExpr* r = stripGroup(b->right);
        if (b->op == BinaryOp::Eq || b->op == BinaryOp::Ne) {
            bool eq = (b->op == BinaryOp::Eq) == jumpIf;  // jump when equal?
            if (isConstant(l) && !isConstant(r)) std::swap(l, r);
            if (isConstant(r)) {
                int lr = compileAny(l);
                line_ = b->line;
                uint32_t notBit = eq ? 0 : 0x80000000u;
                switch (r->kind) {
                    case ExprKind::Nil:
                        jumps.push_back(emitJump(LOP_JUMPXEQKNIL, lr));
                        emitAux(notBit);
                        return;
                    case ExprKind::True:
                    case ExprKind::False:
                        jumps.push_back(emitJump(LOP_JUMPXEQKB, lr));
                        emitAux(notBit | (r->kind == ExprKind::True ? 1 : 0));
                        return;
                    case ExprKind::Number: {
                        int k = numberConst(static_cast<AstExprNumber*>(r)->value);
                        jumps.push_back(emitJump(LOP_JUMPXEQKN, lr));
                        emitAux(notBit | uint32_t(k));
                        return;
                    }
                    default: {
                        int k = stringConst(static_cast<AstExprString*>(r)->value);
                        jumps.push_back(emitJump(LOP_JUMPXEQKS, lr));
                        emitAux(notBit | uint32_t(k));
                        return;
                    }
                }
            }
            int lr = compileAny(l);
            int rr = compileAny(r);
            line_ = b->line;
            jumps.push_back(emitJump(eq ? LOP_JUMPIFEQ : LOP_JUMPIFNOTEQ, lr));
            emitAux(uint32_t(rr));
            return;
        }
        // comparison with a number constant: no register for the constant
        if (l->kind == ExprKind::Number || r->kind == ExprKind::Number) {
            bool constRight = r->kind == ExprKind::Number;
            AstExpr* var = constRight ? l : r;
            AstExpr* kexpr = constRight ? r : l;
            if (var->kind != ExprKind::Number) {
                int k = numberConst(static_cast<AstExprNumber*>(kexpr)->value);
                if (k < (1 << 24)) {
                    // kinds: 0 <, 1 <=, 2 >, 3 >= with the register on the left
                    int kind;
                    switch (b->op) {
                        case BinaryOp::Lt:
                            kind = constRight ? 0 : 2;
                            break;
                        case BinaryOp::Le:
                            kind = constRight ? 1 : 3;
                            break;
                        case BinaryOp::Gt:
                            kind = constRight ? 2 : 0;
                            break;
                        default:
                            kind = constRight ? 3 : 1;
                            break;
                    }
                    int reg = compileAny(var);
                    line_ = b->line;
                    jumps.push_back(emitJump(LOP_JUMPXCMPKN, reg));
                    emitAux(uint32_t(k) | (uint32_t(kind) << 24) | (jumpIf ? 0 : 0x80000000u));
                    return;
                }
            }
        }
        int lr = compileAny(l);
        int rr = compileAny(r);
        line_ = b->line;
        int op;
        int a = lr, c = rr;
        switch (b->op) {
            case BinaryOp::Lt:
                op = LOP_JUMPIFLT;
                break;
            case BinaryOp::Le:
                op = LOP_JUMPIFLE;
                break;
            case BinaryOp::Gt:
                op = LOP_JUMPIFLT;
                std::swap(a, c);
                break;
            default:
                op = LOP_JUMPIFLE;
                std::swap(a, c);
                break;
        }
        if (!jumpIf) op = op == LOP_JUMPIFLT ? LOP_JUMPIFNOTLT : LOP_JUMPIFNOTLE;
        jumps.push_back(emitJump(op, a));
        emitAux(uint32_t(c));
    }

  public:
    std::vector<Proto*> protos_;
    std::unordered_map<int, std::vector<AstLocal*>> childUpvals_;

  private:
    FuncState* fs_ = nullptr;
    int line_ = 1;
    int depth_ = 0;
    int debugLevel_ = 1;
    int coverageLevel_ = 0;
    int optLevel_ = 1;
    bool shareClosures_ = false;
    std::unordered_map<const AstLocal*, int> localBuiltins_;  // locals holding a library function
    std::vector<std::string> mutableGlobals_;
    std::vector<std::string> disabledBuiltins_;
    struct StringStore {
        std::vector<std::unique_ptr<std::string>> items;
        std::string_view emplace_back(const std::string& s) {
            items.push_back(std::make_unique<std::string>(s));
            return *items.back();
        }
    } arenaStrings_;

  public:
    int debugLevel() const {
        return debugLevel_;
    }
};

// ---------------------------------------------------------------------------------------------
// Serialization

void writeVarInt(std::string& out, uint32_t v) {
    do {
        uint8_t byte = v & 127;
        v >>= 7;
        if (v) byte |= 128;
        out += char(byte);
    } while (v);
}

void writeU32(std::string& out, uint32_t v) {
    out.append((const char*)&v, 4);
}

std::string Compiler::serialize(int mainId) {
    std::string out;
    out += char(LBC_VERSION);
    // string table
    std::unordered_map<std::string_view, uint32_t> strings;
    std::vector<std::string_view> stringList;
    auto addString = [&](std::string_view s) -> uint32_t {
        auto it = strings.find(s);
        if (it != strings.end()) return it->second;
        uint32_t id = uint32_t(stringList.size()) + 1;
        strings[s] = id;
        stringList.push_back(s);
        return id;
    };
    bool debug = debugLevel_ >= 1;
    for (Proto* p : protos_) {
        for (const Constant& k : p->k)
            if (k.kind == Constant::String) addString(k.s);
        if (!p->debugName.empty()) addString(p->debugName);
        if (debug) {
            for (auto& lv : p->locvars)
                addString(lv.name);
            for (auto& u : p->upnames)
                addString(u);
        }
    }
    writeVarInt(out, uint32_t(stringList.size()));
    for (std::string_view s : stringList) {
        writeVarInt(out, uint32_t(s.size()));
        out.append(s.data(), s.size());
    }
    writeVarInt(out, uint32_t(protos_.size()));
    for (Proto* p : protos_) {
        out += char(p->maxstack);
        out += char(p->numparams);
        out += char(p->nups);
        out += char(p->vararg ? 1 : 0);
        writeVarInt(out, uint32_t(p->code.size()));
        for (uint32_t insn : p->code)
            writeU32(out, insn);
        writeVarInt(out, uint32_t(p->k.size()));
        for (const Constant& k : p->k) {
            out += char(k.kind);
            switch (k.kind) {
                case Constant::Nil:
                    break;
                case Constant::Boolean:
                    out += char(k.b ? 1 : 0);
                    break;
                case Constant::Number:
                    out.append((const char*)&k.n, 8);
                    break;
                case Constant::String:
                    writeVarInt(out, strings[k.s]);
                    break;
                case Constant::Integer:
                    out.append((const char*)&k.i, 8);
                    break;
            }
        }
        writeVarInt(out, uint32_t(p->children.size()));
        for (int c : p->children)
            writeVarInt(out, uint32_t(c));
        writeVarInt(out, uint32_t(p->linedefined));
        writeVarInt(out, p->debugName.empty() ? 0 : strings[p->debugName]);
        if (debug) {
            out += char(1);
            int prev = 0;
            for (int line : p->lines) {
                int delta = line - prev;
                writeVarInt(out, uint32_t((delta << 1) ^ (delta >> 31)));
                prev = line;
            }
            writeVarInt(out, uint32_t(p->locvars.size()));
            for (auto& lv : p->locvars) {
                writeVarInt(out, strings[lv.name]);
                writeVarInt(out, uint32_t(lv.startpc));
                writeVarInt(out, uint32_t(lv.endpc < 0 ? int(p->code.size()) : lv.endpc));
                out += char(lv.reg);
            }
            writeVarInt(out, uint32_t(p->upnames.size()));
            for (auto& u : p->upnames)
                writeVarInt(out, strings[u]);
        } else {
            out += char(0);
        }
    }
    writeVarInt(out, uint32_t(mainId));
    return out;
}

}  // namespace

// The child function's captured locals are needed by the parent when it emits CAPTURE
// instructions; compileFunction keeps them here.
std::string compileToBytecode(const char* source, size_t size, const lua_CompileOptions* options) {
    Arena arena;
    try {
        AstFunction* main = parseChunk(arena, source, size);
        Compiler c(options);
        // a closure may be shared only where no code can give it an environment of its own
        std::string_view text(source, size);
        c.shareClosures(text.find("getfenv") == std::string_view::npos &&
                        text.find("setfenv") == std::string_view::npos);
        int id = c.compileMain(main);
        return c.serialize(id);
    } catch (ParseError& e) {
        return std::string(1, '\0') + ":" + std::to_string(e.line) + ": " + e.message;
    } catch (CompileError& e) {
        return std::string(1, '\0') + ":" + std::to_string(e.line) + ": " + e.message;
    }
}

}  // namespace luau_compiler

extern "C" char* luau_compile(const char* source, size_t size, lua_CompileOptions* options,
                              size_t* outsize) {
    std::string bc = luau_compiler::compileToBytecode(source, size, options);
    char* out = (char*)malloc(bc.size());
    if (!out) return nullptr;
    memcpy(out, bc.data(), bc.size());
    if (outsize) *outsize = bc.size();
    return out;
}
