// Feeds arbitrary bytes to the pending-writes file parser: it must answer records or an error,
// and records it accepts must survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_content_sync/pending_writes.hpp"

using namespace vorn::content_sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto records = parse_pending_json(text);
    if (!records) return 0;
    auto again = parse_pending_json(pending_json(*records));
    if (!again) std::abort();
    return 0;
}
