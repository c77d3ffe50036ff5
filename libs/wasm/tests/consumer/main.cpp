// An outside program on the library: only <wasm/wasm.hpp> (and the shared result header) and
// libwasm.a. A hand-assembled module that calls back into the host, and a trap that leaves the
// store usable.
#include <wasm/wasm.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "wasm consumer: %s\n", what.c_str());
    return 1;
}

// (import "env" "add" (func (param i32 i32) (result i32)))
// (func $fib (export "fib") (param i32) (result i32)
//   (if (result i32) (i32.lt_s (local.get 0) (i32.const 2)) (then (local.get 0))
//     (else (call $add (call $fib (i32.sub (local.get 0) (i32.const 1)))
//                      (call $fib (i32.sub (local.get 0) (i32.const 2)))))))
// (func (export "div") (param i32 i32) (result i32) (i32.div_s (local.get 0) (local.get 1)))
const std::vector<uint8_t> kModule = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
    // types: (i32 i32) -> i32, (i32) -> i32
    0x01, 0x0c, 0x02, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f, 0x60, 0x01, 0x7f, 0x01, 0x7f,
    // import env.add, type 0
    0x02, 0x0b, 0x01, 0x03, 'e', 'n', 'v', 0x03, 'a', 'd', 'd', 0x00, 0x00,
    // functions: fib (type 1), div (type 0)
    0x03, 0x03, 0x02, 0x01, 0x00,
    // exports: fib = func 1, div = func 2
    0x07, 0x0d, 0x02, 0x03, 'f', 'i', 'b', 0x00, 0x01, 0x03, 'd', 'i', 'v', 0x00, 0x02,
    // code
    0x0a, 0x27, 0x02,
    0x1d, 0x00, 0x20, 0x00, 0x41, 0x02, 0x48, 0x04, 0x7f, 0x20, 0x00, 0x05, 0x20, 0x00, 0x41,
    0x01, 0x6b, 0x10, 0x01, 0x20, 0x00, 0x41, 0x02, 0x6b, 0x10, 0x01, 0x10, 0x00, 0x0b, 0x0b,
    0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6d, 0x0b,
};

}  // namespace

int main() {
    auto module = wasm::compile(kModule);
    if (!module) return fail("compile: " + module.error());
    if (wasm::module_exports(**module).size() != 2) return fail("expected two exports");

    wasm::Store store;
    int host_calls = 0;
    wasm::FuncType add_type{{wasm::ValType::I32, wasm::ValType::I32}, {wasm::ValType::I32}};
    wasm::Imports imports;
    imports[{"env", "add"}] =
        store.add_host_func(add_type, [&](wasm::HostCall& call) -> std::optional<std::string> {
            ++host_calls;
            uint64_t sum = static_cast<uint32_t>(call.args[0] + call.args[1]);
            call.results[0] = sum;
            return std::nullopt;
        });
    auto instance = store.instantiate(*module, imports);
    if (!instance) return fail("instantiate: " + instance.error());

    auto fib = store.call(**instance, "fib", {wasm::Value::i32(15)});
    if (!fib) return fail("fib: " + fib.error());
    if (fib->size() != 1 || (*fib)[0].as_i32() != 610 || host_calls != 986) {
        return fail("fib(15) gave " + std::to_string((*fib)[0].as_i32()) + " after " +
                    std::to_string(host_calls) + " host calls");
    }
    auto trapped = store.call(**instance, "div", {wasm::Value::i32(1), wasm::Value::i32(0)});
    if (trapped || trapped.error().find("divide by zero") == std::string::npos) {
        return fail("division by zero did not trap");
    }
    auto divided = store.call(**instance, "div", {wasm::Value::i32(-9), wasm::Value::i32(2)});
    if (!divided || (*divided)[0].as_i32() != -4) return fail("the store is unusable after a trap");
    std::puts("wasm consumer: ok");
    return 0;
}
