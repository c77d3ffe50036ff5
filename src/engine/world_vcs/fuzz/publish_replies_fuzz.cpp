// Feeds arbitrary text to the readers of what the module and the online service answer a
// publish with: the resolve_literals request and the missing-blob report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn_engine/resolve_literals.hpp"
#include "vorn_engine/world_vcs_publish.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace vorn::engine;
    if (auto request = read_resolve_literals_request(text)) {
        ResolveLiteralsResponse response{request->merged_state_digest, {}, {}};
        for (const auto& p : request->pending)
            response.still_broken.push_back({p.source_path, p.literal, p.via, p.line, "r"});
        (void)write_resolve_literals_response(response);
    }
    const auto missing = missing_digests_from_error(text);
    const auto paths = paths_by_checksum(text, {missing.begin(), missing.end()});
    for (const auto& digest : missing)
        (void)describe_blob(digest, paths);
    return 0;
}
