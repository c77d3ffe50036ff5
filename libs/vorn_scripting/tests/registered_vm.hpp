#pragma once
// A VM registered the way the engine registers a world VM (outside the trusted scope) before
// each test, with helpers to read the log.

#include "registered_vm_fixture.hpp"

#include "vorn_log/ring.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vorn::scripting::testing {

// Registered as a world VM before each test, with the log helpers the table tests share.
class WorldVm : public RegisteredVmTest {
  protected:
    void SetUp() override { register_vm(false); }
    void TearDown() override {
        RegisteredVmTest::TearDown();
        vm.reset();
    }

    std::vector<log::LogEntry> entries_with(std::string_view level) {
        auto all = log::log_ring_snapshot();
        std::vector<log::LogEntry> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                     [&](const auto& e) { return e.level == level; });
        return out;
    }
    bool logged(std::string_view level, std::string_view text) {
        for (const auto& e : entries_with(level))
            if (e.message.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace vorn::scripting::testing
