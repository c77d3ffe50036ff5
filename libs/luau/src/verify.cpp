// Checks of loaded bytecode before anything runs it. The interpreter trusts its instructions
// (register numbers, constant kinds, jump targets, the stack top left by multiple results), so
// bytecode from outside (a cache, a file, a peer) is checked here once, and a failure is a load
// error instead of a crash. What our compiler emits always passes.
#include "bytecode.hpp"
#include "core.hpp"

#include <math.h>

#include <vector>

namespace {

// Largest values the interpreter can take without overflowing its own arithmetic.
const uint32_t kMaxArraySize = 1u << 26;
const int kMaxHashLog = 27;
const int kMaxLine = 1 << 24;

struct Verifier {
    Proto* p;
    const char* why = nullptr;

    bool fail(const char* reason) {
        if (!why) why = reason;
        return false;
    }
    bool reg(int r) { return (r >= 0 && r < p->maxstacksize) || fail("register out of range"); }
    bool regs(int first, int count) {
        if (count <= 0) return true;
        return (first >= 0 && first + count <= p->maxstacksize) || fail("register out of range");
    }
    bool konst(uint32_t k) { return k < uint32_t(p->sizek) || fail("constant out of range"); }
    bool kstring(uint32_t k) {
        return (konst(k) && ttisstring(&p->k[k])) || fail("constant is not a string");
    }
    bool knumber(uint32_t k) {
        return (konst(k) && ttisnumber(&p->k[k])) || fail("constant is not a number");
    }

    bool run() {
        int n = p->sizecode;
        if (n <= 0) return fail("empty function");
        if (p->numparams > p->maxstacksize) return fail("parameters exceed the frame");
        // pass 1: instruction starts (AUX words and captures are not), their lengths
        std::vector<uint8_t> start(size_t(n), 0);
        for (int pc = 0; pc < n;) {
            Instruction insn = p->code[pc];
            int op = INSN_OP(insn);
            if (op >= LOP__COUNT) return fail("unknown opcode");
            int len = 1 + (opHasAux(op) ? 1 : 0);
            if (op == LOP_NEWCLOSURE || op == LOP_DUPCLOSURE) {
                int d = INSN_D(insn);
                if (d < 0 || d >= p->sizep) return fail("function index out of range");
                len += p->p[d]->nups;
            }
            if (pc + len > n) return fail("instruction runs past the end");
            start[size_t(pc)] = 1;
            pc += len;
        }
        auto target = [&](int pc, int d, bool backward) {
            int t = pc + 1 + d;
            if (t < 0 || t >= n || !start[size_t(t)])
                return fail("jump target is not an instruction");
            // only instructions that run the interrupt may jump back, so that every loop can be
            // stopped by the host
            if (!backward && t <= pc) return fail("backward jump without interrupt");
            return true;
        };
        std::vector<uint8_t> isTarget(size_t(n), 0);
        // pass 2: operands
        int prevMultret =
            -1;  // first register of the values left by the previous instruction, or -1
        for (int pc = 0; pc < n;) {
            Instruction insn = p->code[pc];
            int op = INSN_OP(insn);
            int a = INSN_A(insn), b = INSN_B(insn), c = INSN_C(insn), d = INSN_D(insn);
            uint32_t aux = opHasAux(op) ? p->code[pc + 1] : 0;
            int len = 1 + (opHasAux(op) ? 1 : 0);
            int multret = -1;
            bool fallsThrough = true;
            switch (op) {
                case LOP_NOP:
                case LOP_COVERAGE:
                    break;
                case LOP_BREAK:
                case LOP_CAPTURE:
                case LOP_GETIMPORT:
                    return fail("reserved instruction");
                case LOP_FASTCALL:
                    // the call it stands for must follow; its operands are checked there
                    if (a >= LBF__COUNT) return fail("unknown builtin");
                    if (pc + 1 >= n || INSN_OP(p->code[pc + 1]) != LOP_CALL)
                        return fail("fast call without its call");
                    multret = isTarget[size_t(pc)]
                                  ? -1
                                  : prevMultret;  // the call's arguments pass through
                    break;
                case LOP_PREPVARARGS:
                    if (pc != 0 || !p->is_vararg || a != p->numparams)
                        return fail("misplaced vararg prologue");
                    break;
                case LOP_LOADNIL:
                case LOP_LOADN:
                case LOP_CLOSEUPVALS:
                    if (!reg(a)) return false;
                    break;
                case LOP_LOADB:
                    if (!reg(a)) return false;
                    if (c && !target(pc, c, false)) return false;
                    if (c) isTarget[size_t(pc + 1 + c)] = 1;
                    break;
                case LOP_LOADK:
                    if (!reg(a) || !konst(uint32_t(d))) return false;
                    break;
                case LOP_LOADKX:
                    if (!reg(a) || !konst(aux)) return false;
                    break;
                case LOP_MOVE:
                case LOP_NOT:
                case LOP_MINUS:
                case LOP_LENGTH:
                    if (!reg(a) || !reg(b)) return false;
                    break;
                case LOP_GETGLOBAL:
                case LOP_SETGLOBAL:
                    if (!reg(a) || !kstring(aux)) return false;
                    break;
                case LOP_GETUPVAL:
                case LOP_SETUPVAL:
                    if (!reg(a)) return false;
                    if (b >= p->nups) return fail("upvalue out of range");
                    break;
                case LOP_GETTABLE:
                case LOP_SETTABLE:
                case LOP_ADD:
                case LOP_SUB:
                case LOP_MUL:
                case LOP_DIV:
                case LOP_MOD:
                case LOP_POW:
                case LOP_IDIV:
                case LOP_AND:
                case LOP_OR:
                    if (!reg(a) || !reg(b) || !reg(c)) return false;
                    break;
                case LOP_GETTABLEKS:
                case LOP_SETTABLEKS:
                    // the top byte of AUX is a lookup hint, free to hold anything
                    if (!reg(a) || !reg(b) || !kstring(aux & 0xffffff)) return false;
                    break;
                case LOP_GETTABLEN:
                case LOP_SETTABLEN:
                    if (!reg(a) || !reg(b)) return false;
                    break;
                case LOP_ADDK:
                case LOP_SUBK:
                case LOP_MULK:
                case LOP_DIVK:
                case LOP_MODK:
                case LOP_POWK:
                case LOP_IDIVK:
                    if (!reg(a) || !reg(b) || !knumber(uint32_t(c))) return false;
                    break;
                case LOP_MODKI: {
                    if (!reg(a) || !reg(b) || !knumber(uint32_t(c))) return false;
                    // the VM divides by it as a 32-bit integer
                    double n = nvalue(&p->k[c]);
                    if (!(n >= 1 && n < 2147483648.0 && n == floor(n)))
                        return fail("divisor is not a whole number in range");
                    break;
                }
                case LOP_SUBRK:
                case LOP_DIVRK:
                    if (!reg(a) || !knumber(uint32_t(b)) || !reg(c)) return false;
                    break;
                case LOP_ANDK:
                case LOP_ORK:
                    if (!reg(a) || !reg(b) || !konst(uint32_t(c))) return false;
                    break;
                case LOP_CONCAT:
                    if (!reg(a) || b > c || !regs(b, c - b + 1)) return false;
                    break;
                case LOP_NEWCLOSURE:
                case LOP_DUPCLOSURE: {
                    if (!reg(a)) return false;
                    Proto* child = p->p[d];
                    for (int i = 0; i < child->nups; i++) {
                        Instruction cap = p->code[pc + 1 + i];
                        if (INSN_OP(cap) != LOP_CAPTURE) return fail("missing capture");
                        int kind = INSN_A(cap), index = INSN_B(cap);
                        if (kind == 0 || kind == 1) {
                            if (!reg(index)) return false;
                        } else if (kind == 2) {
                            if (index >= p->nups) return fail("upvalue out of range");
                        } else {
                            return fail("unknown capture kind");
                        }
                    }
                    len += child->nups;
                    break;
                }
                case LOP_NAMECALL:
                    if (!regs(a, 2) || !reg(b) || !kstring(aux & 0xffffff)) return false;
                    break;
                case LOP_CALL:
                    if (!reg(a)) return false;
                    if (b == 0) {
                        if (prevMultret < a + 1 || isTarget[size_t(pc)])
                            return fail("call arguments without a stack top");
                    } else if (!regs(a, b)) {
                        return false;
                    }
                    if (c == 0)
                        multret = a;
                    else if (!regs(a, c - 1))
                        return false;
                    break;
                case LOP_RETURN:
                    if (b == 0) {
                        if (prevMultret < a || isTarget[size_t(pc)])
                            return fail("return without a stack top");
                    } else if (!regs(a, b - 1)) {
                        return false;
                    }
                    fallsThrough = false;
                    break;
                case LOP_JUMP:
                    if (!target(pc, d, false)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    fallsThrough = false;
                    break;
                case LOP_JUMPBACK:
                    if (!target(pc, d, true)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    fallsThrough = false;
                    break;
                // conditional jumps run the interrupt when they jump back (loop conditions)
                case LOP_JUMPIF:
                case LOP_JUMPIFNOT:
                    if (!reg(a) || !target(pc, d, true)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    break;
                case LOP_JUMPIFEQ:
                case LOP_JUMPIFLE:
                case LOP_JUMPIFLT:
                case LOP_JUMPIFNOTEQ:
                case LOP_JUMPIFNOTLE:
                case LOP_JUMPIFNOTLT:
                    if (aux > 255) return fail("register out of range");
                    if (!reg(a) || !reg(int(aux)) || !target(pc, d, true)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    break;
                case LOP_JUMPXEQKNIL:
                case LOP_JUMPXEQKB:
                    if (!reg(a) || !target(pc, d, true)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    break;
                case LOP_JUMPXEQKN:
                case LOP_JUMPXCMPKN:
                    if (!reg(a) || !knumber(aux & 0xffffff) || !target(pc, d, true)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    break;
                case LOP_JUMPXEQKS:
                    if (!reg(a) || !kstring(aux & 0xffffff) || !target(pc, d, true)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    break;
                case LOP_NEWTABLE:
                    if (!reg(a)) return false;
                    if (b > kMaxHashLog || aux > kMaxArraySize)
                        return fail("table size out of range");
                    break;
                case LOP_SETLIST:
                    if (!reg(a) || !reg(b)) return false;
                    if (aux < 1 || aux > kMaxArraySize) return fail("list index out of range");
                    if (c == 0) {
                        if (prevMultret < b || isTarget[size_t(pc)])
                            return fail("list without a stack top");
                    } else if (!regs(b, c - 1)) {
                        return false;
                    }
                    break;
                case LOP_FORNPREP:
                    if (!regs(a, 3) || !target(pc, d, false)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    break;
                case LOP_FORNLOOP:
                    if (!regs(a, 3) || !target(pc, d, true)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    break;
                case LOP_FORGPREP:
                    if (!regs(a, 3) || !target(pc, d, false)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    break;
                case LOP_FORGLOOP:
                    // the generator is called from a copy of the triple above it
                    if (aux < 1 || aux > 200) return fail("loop variable count out of range");
                    if (!regs(a, 6) || !regs(a, 3 + int(aux)) || !target(pc, d, true)) return false;
                    isTarget[size_t(pc + 1 + d)] = 1;
                    break;
                case LOP_GETVARARGS:
                    if (!p->is_vararg) return fail("varargs outside a vararg function");
                    if (b == 0) {
                        if (!reg(a)) return false;
                        multret = a;
                    } else if (!regs(a, b - 1)) {
                        return false;
                    }
                    break;
                default:
                    return fail("unknown opcode");
            }
            if (fallsThrough && pc + len >= n) return fail("execution runs past the end");
            prevMultret = multret;
            pc += len;
        }
        // a consumer of the stack top must not be reachable by a jump that skips its producer:
        // targets found after the consumer was checked are caught here
        for (int pc = 0; pc < n; pc++) {
            if (!start[size_t(pc)] || !isTarget[size_t(pc)]) continue;
            Instruction insn = p->code[pc];
            int op = INSN_OP(insn);
            if ((op == LOP_CALL && INSN_B(insn) == 0) || (op == LOP_RETURN && INSN_B(insn) == 0) ||
                (op == LOP_SETLIST && INSN_C(insn) == 0))
                return fail("jump to a consumer of the stack top");
        }
        if (p->lineinfo) {
            for (int i = 0; i < p->sizelineinfo; i++)
                if (p->lineinfo[i] < 0 || p->lineinfo[i] > kMaxLine)
                    return fail("line out of range");
        }
        for (int i = 0; i < p->sizelocvars; i++) {
            const LocVar& v = p->locvars[i];
            if (v.reg >= p->maxstacksize || v.startpc < 0 || v.startpc > v.endpc || v.endpc > n)
                return fail("local variable out of range");
        }
        return true;
    }
};

}  // namespace

const char* luaU_verify(Proto* p) {
    Verifier v{p};
    // every refusal must come back as one: a check that forgot its reason still refuses
    return v.run() ? nullptr : v.why ? v.why : "invalid operand";
}
