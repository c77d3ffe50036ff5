#pragma once
// The process start: run() settles the world binding, answers the pack queries, hands the
// options on, provisions folders and logging, builds the runtime and runs a mode.

#include "args.hpp"

#include "result/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::native {

// Ok(status) for an answered query or a refused start (0 or 2); an error value (already in
// its debug form) when a mode or the runtime failed.
Result<int> run(const std::vector<std::string>& argv);

// A text error in its debug form: double quotes, special characters escaped.
Error text_error(const std::string& message);

// The entry's path when its file name has the extension "vpack" in any letter case.
std::optional<std::filesystem::path> pack_path_of_entry(
    const std::filesystem::directory_entry& entry);

// Why an explicitly given pack, development library folder or scene cannot be used, checked
// before anything starts; nothing when all are usable.
std::optional<std::string> unusable_start_input(const Args& args);

// Number of world sources among --offline, --pack and --world-guid (blank values do not count).
int world_source_count(const Args& args);

}  // namespace vorn::native
