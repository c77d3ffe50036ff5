// Loading bytecode from outside: hand-built functions that break one rule each must be refused
// with a load error, and mutated bytecode or source of the conformance scripts must never crash
// the VM (a bounded run of the fuzz entry; the libFuzzer target explores further).
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/fuzz_one.hpp"
#include "bytecode.hpp"
#include "luau/api.hpp"

namespace {

// A function in the serialized form, built by hand.
struct Function {
    int maxstack = 2;
    int numparams = 0;
    int nups = 0;
    bool vararg = false;
    std::vector<uint32_t> code;
    std::vector<double> numbers;    // constants, numbers first
    std::vector<uint32_t> strings;  // then string constants (string table ids, 1-based)
    std::vector<uint32_t> children;
};

void varint(std::string& out, uint32_t v) {
    do {
        uint8_t b = v & 127;
        v >>= 7;
        if (v) b |= 128;
        out += char(b);
    } while (v);
}

std::string serialize(const std::vector<std::string>& strings, const std::vector<Function>& fns,
                      uint32_t mainId) {
    std::string out(1, char(LBC_VERSION));
    varint(out, uint32_t(strings.size()));
    for (const std::string& s : strings) {
        varint(out, uint32_t(s.size()));
        out += s;
    }
    varint(out, uint32_t(fns.size()));
    for (const Function& f : fns) {
        out += char(f.maxstack);
        out += char(f.numparams);
        out += char(f.nups);
        out += char(f.vararg ? 1 : 0);
        varint(out, uint32_t(f.code.size()));
        for (uint32_t insn : f.code)
            out.append(reinterpret_cast<const char*>(&insn), 4);
        varint(out, uint32_t(f.numbers.size() + f.strings.size()));
        for (double n : f.numbers) {
            out += char(2);
            out.append(reinterpret_cast<const char*>(&n), 8);
        }
        for (uint32_t s : f.strings) {
            out += char(3);
            varint(out, s);
        }
        varint(out, uint32_t(f.children.size()));
        for (uint32_t c : f.children)
            varint(out, c);
        varint(out, 0);  // line defined
        varint(out, 0);  // no debug name
        out += char(0);  // no debug information
    }
    varint(out, mainId);
    return out;
}

uint32_t ret(int a, int b) {
    return insnABC(LOP_RETURN, a, b, 0);
}

struct LoadFixture : ::testing::Test {
    lua_State* L = nullptr;
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override { lua_close(L); }
    // Loads; returns "" on success (function left on the stack) or the message.
    std::string load(const std::string& bytecode) {
        int status = luau_load(L, "=bc", bytecode.data(), bytecode.size(), 0);
        if (status == LUA_OK) return "";
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return msg;
    }
};

TEST_F(LoadFixture, AWellFormedHandBuiltFunctionLoadsAndRuns) {
    Function f;
    f.code = {insnAD(LOP_LOADN, 0, 42), ret(0, 2)};
    ASSERT_EQ(load(serialize({}, {f}, 0)), "");
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tonumber(L, -1), 42);
}

TEST_F(LoadFixture, FieldAccessesAcceptAnySlotHintInTheirAuxWord) {
    // the top byte of a field access's AUX word (and its C operand) only guess a hash slot: any
    // value loads, and a wrong guess still finds the field
    Function f;
    f.maxstack = 3;
    f.strings = {1};
    f.code = {insnABC(LOP_NEWTABLE, 0, 2, 0),
              0,
              insnAD(LOP_LOADN, 1, 7),
              insnABC(LOP_SETTABLEKS, 1, 0, 0xcd),
              0xab000000u,
              insnABC(LOP_GETTABLEKS, 2, 0, 0xff),
              0xff000000u,
              ret(2, 2)};
    ASSERT_EQ(load(serialize({"x"}, {f}, 0)), "");
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tonumber(L, -1), 7);
}

TEST_F(LoadFixture, BytecodeBreakingARuleIsRefused) {
    struct Case {
        const char* rule;
        std::vector<std::string> strings;
        std::vector<Function> fns;
        uint32_t mainId = 0;
        std::string suffix;  // bytes after the main function id
    };
    auto one = [](std::vector<uint32_t> code, int maxstack = 2) {
        Function f;
        f.code = std::move(code);
        f.maxstack = maxstack;
        return std::vector<Function>{f};
    };
    Function withNumber;
    withNumber.numbers = {1};
    withNumber.code = {insnABC(LOP_GETGLOBAL, 0, 0, 0), 0, ret(0, 1)};
    Function outer, inner;
    outer.code = {insnAD(LOP_NEWCLOSURE, 0, 0), ret(0, 1)};
    outer.children = {1};
    inner.nups = 1;
    inner.code = {ret(0, 1)};
    // the remainder by a whole constant divides as a 32-bit integer: any other divisor would
    // trap or give a wrong value
    auto remainderBy = [](double divisor) {
        Function f;
        f.numbers = {divisor};
        f.code = {insnAD(LOP_LOADN, 0, 5), insnABC(LOP_MODKI, 1, 0, 0), ret(1, 2)};
        return std::vector<Function>{f};
    };
    Function selfParent;
    selfParent.children = {0};
    selfParent.code = {ret(0, 1)};
    Function earlierChild0, earlierChild1;
    earlierChild0.code = {ret(0, 1)};
    earlierChild1.children = {0};
    earlierChild1.code = {ret(0, 1)};

    std::vector<Case> cases = {
        {"register past the frame", {}, one({insnABC(LOP_LOADNIL, 5, 0, 0), ret(0, 1)})},
        {"constant out of range", {}, one({insnAD(LOP_LOADK, 0, 3), ret(0, 1)})},
        {"global name that is not a string", {}, {withNumber}},
        {"generic loop with too many variables",
         {},
         one({insnAD(LOP_FORGPREP, 0, 0), insnAD(LOP_FORGLOOP, 0, -1), 0x40002u, ret(0, 1)}, 8)},
        {"comparison with a register past 255",
         {},
         one({insnAD(LOP_JUMPIFEQ, 0, 1), 300, ret(0, 1)})},
        {"field name out of range under a slot hint",
         {"x"},
         one({insnABC(LOP_NEWTABLE, 0, 0, 0), 0, insnABC(LOP_GETTABLEKS, 0, 0, 0), 0x01000005u,
              ret(0, 1)})},
        {"jump past the end", {}, one({insnAD(LOP_JUMP, 0, 100), ret(0, 1)})},
        {"jump into an AUX word",
         {},
         one({insnAD(LOP_JUMP, 0, 1), insnABC(LOP_NEWTABLE, 0, 0, 0), 0, ret(0, 1)})},
        {"backward jump without interrupt",
         {},
         one({insnABC(LOP_NOP, 0, 0, 0), insnAD(LOP_JUMP, 0, -2), ret(0, 1)})},
        {"call with a stack top nobody set", {}, one({insnABC(LOP_CALL, 0, 0, 1), ret(0, 1)})},
        {"return of a stack top nobody set", {}, one({ret(0, 0)})},
        {"execution runs off the end", {}, one({insnABC(LOP_LOADNIL, 0, 0, 0)})},
        {"breakpoint instruction", {}, one({insnABC(LOP_BREAK, 0, 0, 0), ret(0, 1)})},
        {"unknown opcode", {}, one({200, ret(0, 1)})},
        {"upvalue of a function without upvalues",
         {},
         one({insnABC(LOP_GETUPVAL, 0, 0, 0), ret(0, 1)})},
        {"closure without its captures", {}, {outer, inner}},
        {"function nested in itself", {}, {selfParent}},
        {"child listed before its parent", {}, {earlierChild0, earlierChild1}, 1},
        {"main function out of range", {}, one({ret(0, 1)}), 7},
        {"empty function", {}, one({})},
        {"huge table size", {}, one({insnABC(LOP_NEWTABLE, 0, 60, 0), 0, ret(0, 1)})},
        {"trailing bytes", {}, one({ret(0, 1)}), 0, "xyz"},
        {"whole-number remainder by zero", {}, remainderBy(0)},
        {"whole-number remainder by a fraction", {}, remainderBy(2.5)},
        {"whole-number remainder by a negative number", {}, remainderBy(-3)},
        {"whole-number remainder by 2^31", {}, remainderBy(2147483648.0)},
        {"whole-number remainder by NaN", {}, remainderBy(std::nan(""))},
    };
    for (const Case& c : cases) {
        std::string bytecode = serialize(c.strings, c.fns, c.mainId) + c.suffix;
        std::string msg = load(bytecode);
        EXPECT_NE(msg.find("bc: malformed bytecode"), std::string::npos) << c.rule << ": " << msg;
        EXPECT_EQ(lua_gettop(L), 0) << c.rule;
    }
    // every truncation of a valid function is refused as well
    Function f;
    f.code = {insnAD(LOP_LOADN, 0, 1), ret(0, 2)};
    std::string good = serialize({}, {f}, 0);
    for (size_t n = 1; n < good.size(); n++) {
        EXPECT_NE(load(good.substr(0, n)), "") << "prefix of " << n << " bytes";
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LoadFixture, ListTargetThatIsNotATableIsARuntimeError) {
    // the verifier cannot see which register holds a constructor's table
    Function f;
    f.code = {insnAD(LOP_LOADN, 0, 1), insnAD(LOP_LOADN, 1, 2), insnABC(LOP_SETLIST, 0, 1, 2), 1,
              ret(0, 1)};
    ASSERT_EQ(load(serialize({}, {f}, 0)), "");
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("malformed bytecode"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Mutations of real programs

std::vector<std::string> conformanceSources() {
    std::vector<std::string> sources;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(VORN_TEST_DIR) + "/conformance")) {
        if (entry.path().extension() != ".luau") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        sources.push_back(ss.str());
    }
    return sources;
}

// A small deterministic generator, so that a failure reproduces.
struct Rng {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(state >> 33);
    }
};

TEST(FuzzInputs, MutatedBytecodeAndSourceNeverCrash) {
    Rng rng{12345};
    for (const std::string& source : conformanceSources()) {
        size_t size = 0;
        char* bc = luau_compile(source.data(), source.size(), nullptr, &size);
        std::string bytecode(bc, size);
        free(bc);
        for (int round = 0; round < 60; round++) {
            std::string input = std::string(1, char(1)) + bytecode;
            int edits = 1 + int(rng.next() % 4);
            for (int e = 0; e < edits && input.size() > 1; e++) {
                size_t at = 1 + rng.next() % (input.size() - 1);
                switch (rng.next() % 3) {
                    case 0:
                        input[at] = char(rng.next());
                        break;
                    case 1:
                        input[at] ^= char(1 << (rng.next() % 8));
                        break;
                    default:
                        input.resize(at);
                        break;
                }
            }
            luau_fuzz::runOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        }
        for (int round = 0; round < 20; round++) {
            std::string input = std::string(1, char(2 * (round % 3))) + source;
            size_t at = 1 + rng.next() % (input.size() - 1);
            size_t n = 1 + rng.next() % 16;
            input.erase(at, std::min(n, input.size() - at));
            luau_fuzz::runOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        }
    }
}

}  // namespace
