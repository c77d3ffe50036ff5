#pragma once
// What start-up asks of world packs. Kept apart from run.cpp because the pack library
// carries its own result type, which must not meet the engine's in one translation unit.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::native {

// Makes the pack key in force the one from VORN_PACK_KEY or "<data root>/pack.key" when
// either is given; the error text when the given key is not usable.
std::optional<std::string> configure_pack_key(
    const std::optional<std::filesystem::path>& data_root);

struct PackScan {
    std::optional<std::filesystem::path> chosen;
    std::vector<std::string> notes;  // one per pack passed over, in scan order
};

// The first candidate, in the order given, sealed to a key this engine carries; the
// candidates after it are never opened.
PackScan scan_packs(const std::vector<std::filesystem::path>& candidates);

// The pack facts printed by --pack-info.
std::string pack_facts_json();

}  // namespace vorn::native
