// Register bytecode: 32-bit instructions, opcode in the low byte.
//   ABC: op | A << 8 | B << 16 | C << 24
//   AD:  op | A << 8 | D << 16   (D signed 16 bits)
//   E:   op | E << 8             (E signed 24 bits)
// Some instructions take one extra 32-bit word (AUX) after them.
#pragma once

#include <stdint.h>

#define OPCODES(X)                                                                                 \
    X(NOP)         /* */                                                                           \
    X(BREAK)       /* debugger breakpoint: the original instruction is kept aside */               \
    X(LOADNIL)     /* A: R(A) = nil */                                                             \
    X(LOADB)       /* A B C: R(A) = B != 0; pc += C */                                             \
    X(LOADN)       /* A D: R(A) = D */                                                             \
    X(LOADK)       /* A D: R(A) = K(D) */                                                          \
    X(LOADKX)      /* A AUX: R(A) = K(AUX) */                                                      \
    X(MOVE)        /* A B: R(A) = R(B) */                                                          \
    X(GETGLOBAL)   /* A AUX: R(A) = env[K(AUX)] */                                                 \
    X(SETGLOBAL)   /* A AUX: env[K(AUX)] = R(A) */                                                 \
    X(GETUPVAL)    /* A B: R(A) = U(B) */                                                          \
    X(SETUPVAL)    /* A B: U(B) = R(A) */                                                          \
    X(CLOSEUPVALS) /* A: close upvalues >= R(A) */                                                 \
    X(GETTABLE)    /* A B C: R(A) = R(B)[R(C)] */                                                  \
    X(SETTABLE)    /* A B C: R(B)[R(C)] = R(A) */                                                  \
    X(GETTABLEKS)  /* A B AUX: R(A) = R(B)[K(AUX)] (string) */                                     \
    X(SETTABLEKS)  /* A B AUX: R(B)[K(AUX)] = R(A) */                                              \
    X(GETTABLEN)   /* A B C: R(A) = R(B)[C + 1] */                                                 \
    X(SETTABLEN)   /* A B C: R(B)[C + 1] = R(A) */                                                 \
    X(NEWCLOSURE)  /* A D: R(A) = closure of P(D); CAPTURE pseudo-instructions follow */           \
    X(CAPTURE)     /* A=kind B=index: 0 value of R(B), 1 reference to R(B), 2 upvalue B */         \
    X(NAMECALL)    /* A B AUX: R(A+1) = R(B); R(A) = R(B)[K(AUX)] (method lookup) */               \
    X(CALL)        /* A B C: R(A), ..., R(A+C-2) = R(A)(R(A+1), ..., R(A+B-1)); 0 = multiple */    \
    X(RETURN)      /* A B: return R(A), ..., R(A+B-2); B 0 = up to top */                          \
    X(JUMP)        /* D: pc += D */                                                                \
    X(JUMPBACK)    /* D: pc += D; interrupt point */                                               \
    X(JUMPIF)      /* A D: if R(A) then pc += D */                                                 \
    X(JUMPIFNOT)   /* A D: if not R(A) then pc += D */                                             \
    X(JUMPIFEQ)    /* A D AUX: if R(A) == R(AUX) then pc += D */                                   \
    X(JUMPIFLE)    /* A D AUX: if R(A) <= R(AUX) */                                                \
    X(JUMPIFLT)    /* A D AUX: if R(A) < R(AUX) */                                                 \
    X(JUMPIFNOTEQ) /* */                                                                           \
    X(JUMPIFNOTLE) /* */                                                                           \
    X(JUMPIFNOTLT) /* */                                                                           \
    X(JUMPXEQKNIL) /* A D AUX: if (R(A) == nil) != (AUX >> 31) then pc += D */                     \
    X(JUMPXEQKB)   /* A D AUX: bit 0 of AUX is the boolean */                                      \
    X(JUMPXEQKN)   /* A D AUX: constant number K(AUX & 0xffffff) */                                \
    X(JUMPXEQKS)   /* A D AUX: constant string */                                                  \
    X(JUMPXCMPKN)  /* A D AUX: R(A) <op> K(AUX & 0xffffff), op in bits 24-25 (< <= > >=), bit 31   \
                      negates */                                                                   \
    X(ADD)                                                                                         \
    X(SUB)                                                                                         \
    X(MUL) X(DIV) X(MOD) X(POW) X(IDIV)                          /* A B C: R(A) = R(B) op R(C) */  \
        X(ADDK) X(SUBK) X(MULK) X(DIVK) X(MODK) X(POWK) X(IDIVK) /* A B C: R(A) = R(B) op K(C) */  \
        X(SUBRK) X(DIVRK)                                        /* A B C: R(A) = K(B) op R(C) */  \
        X(AND)                                                   /* A B C: R(A) = R(B) and R(C) */ \
        X(OR)                                                    /* A B C: R(A) = R(B) or R(C) */  \
        X(ANDK)                                                  /* A B C: R(A) = R(B) and K(C) */ \
        X(ORK)                                                   /* A B C: R(A) = R(B) or K(C) */  \
        X(CONCAT)   /* A B C: R(A) = R(B) .. ... .. R(C) */                                        \
        X(NOT)      /* A B: R(A) = not R(B) */                                                     \
        X(MINUS)    /* A B: R(A) = -R(B) */                                                        \
        X(LENGTH)   /* A B: R(A) = #R(B) */                                                        \
        X(NEWTABLE) /* A B AUX: R(A) = {} with 2^(B-1) hash slots (B 0: none) and AUX array slots  \
                     */                                                                            \
        X(SETLIST)  /* A B C AUX: R(A)[AUX + i] = R(B + i) for i in 0..C-2; C 0 = up to top */     \
        X(FORNPREP) /* A D: R(A) limit, R(A+1) step, R(A+2) index; skip loop by D when empty */    \
        X(FORNLOOP) /* A D: index += step; loop back by D while in range */                        \
        X(FORGPREP) /* A D: prepare generic loop over R(A), R(A+1), R(A+2); jump D to FORGLOOP */  \
        X(FORGLOOP) /* A D AUX: R(A+3..A+2+AUX) = R(A)(R(A+1), R(A+2)); loop back by D */          \
        X(GETVARARGS)  /* A B: R(A), ..., R(A+B-2) = vararg; B 0 = all */                          \
        X(PREPVARARGS) /* A: function with A fixed parameters takes varargs */                     \
        X(COVERAGE)    /* E: hit counter of this statement or expression */                        \
        X(GETIMPORT)   /* A AUX: reserved */                                                       \
        X(FASTCALL)    /* A: builtin id; the CALL that follows runs without a call frame when its  \
                          function is that builtin, and is skipped */                              \
        X(DUPCLOSURE)  /* A D: as NEWCLOSURE, but may give the closure it made last when that one  \
                          has the same environment and captures */                                 \
        X(MODKI)       /* A B C: R(A) = R(B) % K(C), K(C) a whole number in 1..2^31-1 */

enum LuauOpcode : uint8_t {
#define X(name) LOP_##name,
    OPCODES(X)
#undef X
        LOP__COUNT
};

#define INSN_OP(i) ((i)&0xff)
#define INSN_A(i) (((i) >> 8) & 0xff)
#define INSN_B(i) (((i) >> 16) & 0xff)
#define INSN_C(i) (((i) >> 24) & 0xff)
#define INSN_D(i) (int32_t(i) >> 16)
#define INSN_E(i) (int32_t(i) >> 8)

inline uint32_t insnABC(int op, int a, int b, int c) {
    return uint32_t(op) | (uint32_t(a) << 8) | (uint32_t(b) << 16) | (uint32_t(c) << 24);
}
inline uint32_t insnAD(int op, int a, int d) {
    return uint32_t(op) | (uint32_t(a) << 8) | (uint32_t(uint16_t(d)) << 16);
}
inline uint32_t insnE(int op, int e) {
    return uint32_t(op) | (uint32_t(e) << 8);
}

// Library functions that a call can reach without a call frame: the compiler marks a call whose
// function expression names one of them with FASTCALL, and the VM takes the fast path only when the
// called value really is that library function.
#define BUILTINS(X)                                                                               \
    X(TYPE, "type")                                                                               \
    X(TYPEOF, "typeof")                                                                           \
    X(MATH_ABS, "math.abs") X(MATH_FLOOR, "math.floor") X(MATH_CEIL, "math.ceil")                 \
        X(MATH_SQRT, "math.sqrt") X(MATH_SIN, "math.sin") X(MATH_COS, "math.cos")                 \
            X(MATH_TAN, "math.tan") X(MATH_EXP, "math.exp") X(MATH_LOG, "math.log")               \
                X(MATH_POW, "math.pow") X(MATH_FMOD, "math.fmod") X(MATH_ATAN2, "math.atan2")     \
                    X(MATH_MIN, "math.min") X(MATH_MAX, "math.max") X(MATH_CLAMP, "math.clamp")   \
                        X(MATH_SIGN, "math.sign") X(MATH_ROUND, "math.round")                     \
                            X(BIT32_BAND, "bit32.band") X(BIT32_BOR, "bit32.bor")                 \
                                X(BIT32_BXOR, "bit32.bxor") X(BIT32_LSHIFT, "bit32.lshift")       \
                                    X(BIT32_RSHIFT, "bit32.rshift") X(STRING_BYTE, "string.byte") \
                                        X(STRING_LEN, "string.len")                               \
                                            X(SETMETATABLE, "setmetatable")

enum LuauBuiltin : uint8_t {
#define X(id, name) LBF_##id,
    BUILTINS(X)
#undef X
        LBF__COUNT
};

// Whether an opcode takes an AUX word.
inline bool opHasAux(int op) {
    switch (op) {
        case LOP_LOADKX:
        case LOP_GETGLOBAL:
        case LOP_SETGLOBAL:
        case LOP_GETTABLEKS:
        case LOP_SETTABLEKS:
        case LOP_NAMECALL:
        case LOP_JUMPIFEQ:
        case LOP_JUMPIFLE:
        case LOP_JUMPIFLT:
        case LOP_JUMPIFNOTEQ:
        case LOP_JUMPIFNOTLE:
        case LOP_JUMPIFNOTLT:
        case LOP_JUMPXEQKNIL:
        case LOP_JUMPXEQKB:
        case LOP_JUMPXEQKN:
        case LOP_JUMPXEQKS:
        case LOP_JUMPXCMPKN:
        case LOP_NEWTABLE:
        case LOP_SETLIST:
        case LOP_FORGLOOP:
        case LOP_GETIMPORT:
            return true;
        default:
            return false;
    }
}

// Serialized format: "LVB1" magic after a version byte (first byte 0 is a compile error).
#define LBC_VERSION 3
