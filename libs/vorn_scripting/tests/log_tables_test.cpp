/*
 * Writes known records to the log ring and checks from Lua how the __logs table orders, filters,
 * counts and clears them. The fixture builds a bare VM, registers the globals and then empties the
 * ring, so the views start from the test's own records. Snippets go through run(), which turns a
 * failure at any stage into text.
 */
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"

#include "vorn_log/log.hpp"
#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

class LogsTable : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        ASSERT_TRUE(register_all_globals(*vm));
        // Comes after registration, so records logged while the globals were installed do not
        // reach the views.
        log::log_ring_clear();
    }
    // Needs the main state, so it runs while vm is still alive; the member is destroyed after
    // TearDown.
    void TearDown() override { forget_installed_binding_modules(vm->main_state()); }
    // Compiles, loads and calls in turn and returns the first error as text, so std::nullopt means
    // that all three worked.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    std::optional<luau::LuauVm> vm;
};

TEST_F(LogsTable, ViewsOverTheRingFollowTheirDocumentedOrderAndFilters) {
    VORN_INFO("logs-table first info");
    VORN_WARN("logs-table a warning");
    VORN_ERROR("logs-table an Error");
    VORN_INFO("logs-table last info");
    // errors() and warnings() put the newest first, and warnings() includes errors; tail() puts
    // the oldest first. find() ignores case. The since filter is exclusive: given the seq of the
    // first of two tail entries, it returns just the second. Counts are compared with >= because
    // lifetime totals survive a clear and may include records from earlier tests.
    EXPECT_EQ(run(R"lua(
        assert(logs == nil and type(__logs) == "table")
        local errors = __logs.errors()
        assert(#errors >= 1 and errors[1].message == "logs-table an Error" and errors[1].level == "ERROR")
        local warnings = __logs.warnings()
        assert(warnings[1].message == "logs-table an Error" and warnings[2].message == "logs-table a warning")
        local found = __logs.find("LOGS-TABLE AN ERROR")
        assert(#found == 1, #found)
        local tail = __logs.tail(2)
        assert(#tail == 2 and tail[2].message == "logs-table last info" and tail[1].seq < tail[2].seq)
        local newest = __logs.query({ level = "warn", newest_first = true, limit = 1 })
        assert(#newest == 1 and newest[1].message == "logs-table an Error")
        local since = __logs.query({ since = tail[1].seq })
        assert(#since == 1 and since[1].message == "logs-table last info")

        local ok, message = pcall(__logs.query, { pattern = "(" })
        assert(not ok and string.find(message, "logs.query", 1, true), message)
        ok, message = pcall(__logs.query, { level = "loud" })
        assert(not ok and string.find(message, "level must be", 1, true), message)

        local counts = __logs.count({ level = "error" })
        assert(counts.matched >= 1 and counts.errors >= 1 and counts.capacity > 0 and counts.by_level.ERROR >= 1)
        local before = counts.errors
        __logs.clear()
        assert(#__logs.tail() == 0 and __logs.count().errors == before, "lifetime counts survive a clear")
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
