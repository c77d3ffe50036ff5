// The core WAT fixtures run by our interpreter and by the reference interpreter (wabt's
// wasm-interp): every export, in order, on one instance, with the same printed results.

#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

// Builds a text transcript of our interpreter running a fixture's exports and compares it with the
// transcript of wasm-interp. Our side is printed in the reference's format, while the reference's
// trap messages are rewritten into our wording. Exports run in module order on one instance, so
// state left by one, even by one that trapped, is seen by the next on both sides. A compile or
// instantiation failure becomes the transcript itself and so shows up in the comparison.
std::string format_value(const Value& v) {
    char buf[512];
    switch (v.type) {
        case ValType::I32:
            // Integers print unsigned, so an i32 of -1 appears as 4294967295.
            snprintf(buf, sizeof buf, "i32:%u", v.as_u32());
            break;
        case ValType::I64:
            snprintf(buf, sizeof buf, "i64:%llu", static_cast<unsigned long long>(v.bits));
            break;
        case ValType::F32:
            snprintf(buf, sizeof buf, "f32:%f", static_cast<double>(v.as_f32()));
            break;
        case ValType::F64:
            // The largest double has 309 digits before the point; with sign, prefix and six
            // decimals that is about 320 characters, which the buffer of 512 holds.
            snprintf(buf, sizeof buf, "f64:%f", v.as_f64());
            break;
        case ValType::FuncRef:
            snprintf(buf, sizeof buf, "funcref:%llu", static_cast<unsigned long long>(v.bits));
            break;
        default:
            snprintf(buf, sizeof buf, "externref:%llu", static_cast<unsigned long long>(v.bits));
            break;
    }
    return buf;
}

// The reference interpreter words some traps differently; the meaning is the same.
std::string reference_trap_text(std::string text) {
    static const std::pair<const char*, const char*> same[] = {
        {"unreachable executed", "unreachable"},
        {"uninitialized table element", "uninitialized element"},
        {"undefined table index", "undefined element"},
        {"indirect call signature mismatch", "indirect call type mismatch"},
    };
    // The whole message has to match here; text with details after a colon falls through to the
    // cut below.
    for (auto [theirs, ours] : same)
        if (text == theirs) return ours;
    // and it adds the access's details after a colon
    auto colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(0, colon);
}

std::string run_ours(const std::string& path) {
    auto bytes = read_bytes(path);
    auto module = compile(bytes);
    if (!module) return "compile error: " + module.error();
    Store store;
    auto inst = store.instantiate(*module, {});
    if (!inst) return "instantiation error: " + inst.error();
    std::ostringstream out;
    for (const auto& e : module_exports(**module)) {
        // Exports with parameters are passed over, since there are no arguments to give them.
        if (e.kind != ExternKind::Func || !e.func->params.empty()) continue;
        out << e.name << "() =>";
        auto r = store.call(**inst, e.name, {});
        if (!r) {
            out << " error: " << r.error();
        } else {
            for (size_t i = 0; i < r->size(); i++)
                out << (i ? ", " : " ") << format_value((*r)[i]);
        }
        out << "\n";
    }
    return out.str();
}

// Rewrites the error lines of the reference and copies the rest. Each line gets a newline back, as
// getline removes it.
std::string normalise_reference(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        auto at = line.find("=> error: ");
        // The marker "=> error: " is 10 characters long, so at + 10 is where the trap text starts.
        if (at != std::string::npos)
            line = line.substr(0, at) + "=> error: " + reference_trap_text(line.substr(at + 10));
        out << line << "\n";
    }
    return out.str();
}

class CoreOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(CoreOracle, SameResultsAsTheReferenceInterpreter) {
    std::string path = fixture_path(std::string("core/") + GetParam() + ".wasm");
    // Our run comes before the skip, so the fixture is still executed where the reference is not
    // installed.
    std::string ours = run_ours(path);
    if (std::string(WASM_REFERENCE_INTERP).empty()) GTEST_SKIP() << "wasm-interp not installed";
    auto theirs = run_command(std::string(WASM_REFERENCE_INTERP) + " --run-all-exports " + path);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(ours, normalise_reference(*theirs));
    // Guards against two empty transcripts counting as equal: at least one export must have been
    // run.
    EXPECT_NE(ours.find("=>"), std::string::npos);
    if (getenv("WASM_SHOW")) printf("%s", ours.c_str());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CoreOracle,
                         ::testing::Values("numeric", "control", "memory", "tables", "fused"));

}  // namespace
}  // namespace wasm::test
